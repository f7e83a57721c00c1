/*
 * Brings one picture into the composer as a vectorisation source, has the service check it, and
 * later answers what a vector turn was made from and how to repeat it. A new picture goes through
 * addVectorSources, loadVectorSource on the compression pool and precheckVectorSource, which
 * uploads it; an input the service already holds goes straight to precheckVectorInput. The
 * composer draft and the vector controller are tied by the reference's id, and dropVectorSource
 * clears both. The coroutines that change the composer hold the model by QPointer and test it
 * again after waiting.
 */
#include "ai_vector_flow.h"

#include <QFileInfo>

#include <algorithm>
#include <set>

#include "ai_composer_state.h"
#include "ai_gate_consent.h"
#include "ai_turn_display.h"
#include "compress_queue.h"
#include "l10n.h"

namespace kelvane {

using l10n::localizedString;

namespace {

constexpr qint64 kVectorMiB = 1 << 20;

void vectorWarn(AIImageViewModel& model, const QString& text) {
  model.pushToast(AIToast::Kind::warning, text, AIImageViewModel::kToastShort);
}

QString multiImageText() { return localizedString(QStringLiteral("desktop.aiimage.vector.composer.multiImage")); }

// The title of an error code's catalogue row, with its arguments and no values.
QString vectorCodeTitle(const QString& code) {
  const AIErrorSpec& row = AIErrorSpec::forCode(code);
  return localizedFormat(row.keyPrefix() + QStringLiteral(".title"), row.titleArgs, {});
}

// False without a template too, so the result of selectedTemplate() can be passed in unchecked.
bool isVectorTemplateKind(const std::optional<AITemplate>& templ) {
  return templ && templ->kind == QLatin1String("vector");
}

// Only the last suffix counts, in any letter case: "logo.SVG" and "a.b.svgz" match, "logo.svg.png"
// does not. An empty name, as a sample has, does not match.
bool hasSvgFileExtension(const QString& name) {
  const QString suffix = QFileInfo(name).suffix().toLower();
  return suffix == QLatin1String("svg") || suffix == QLatin1String("svgz");
}

// The pointer leads into the published state: use it at once and do not keep it across a publish
// or a wait. Null when no echo was kept for the turn.
const AIUserEcho* keptVectorEcho(const AIImageViewModel& model, const QString& turnKey) {
  const auto& echoes = model.published().echoes;
  const auto found = echoes.find(turnKey);
  return found == echoes.end() ? nullptr : &found->second;
}

const AITurnInfo* storedVectorTurn(const AIImageViewModel& model, const QString& turnKey) {
  const auto& infos = model.store().turnInfos();
  const auto found = infos.find(turnKey);
  return found == infos.end() ? nullptr : &found->second;
}

// Any other kind gives none, which lets vectorSourceRef go on to the echo.
std::optional<AIRefInput> vectorRefInputOf(const AIRefView& view) {
  if (view.kind == QLatin1String("upload")) return AIRefInput{AIRefKind::upload, view.id};
  if (view.kind == QLatin1String("image")) return AIRefInput{AIRefKind::image, view.id};
  return std::nullopt;
}

// The work of the compression pool for one source.
struct VectorPreparation {
  std::optional<AIVectorPreparedSource> prepared;
  QImage thumbnail;
  std::optional<AIVectorSourceError> error;  // none with nothing prepared: the bytes could not be read
};

// Runs on the pool, so it is given plain values and a loader and never the model; reading the
// bytes happens here too, off the GUI thread. A missing loader counts as unreadable bytes.
VectorPreparation prepareVectorSourceWork(const std::function<std::optional<QByteArray>()>& load, const QString& name,
                                          qint64 byteLimit) {
  VectorPreparation result;
  const std::optional<QByteArray> bytes = load ? load() : std::nullopt;
  if (!bytes) return result;
  auto prepared = AIReferencePreprocessor::prepareVectorSource(
      *bytes, name.isEmpty() ? std::nullopt : std::optional(name), kVectorSourceMaxEdge, byteLimit);
  if (!prepared) {
    result.error = prepared.error();
    return result;
  }
  // The thumbnail comes before the move below, which takes the prepared data away.
  result.thumbnail = thumbnailImage(prepared->data, kVectorThumbnailSide);
  result.prepared = std::move(*prepared);
  return result;
}

}  // namespace

// Stands in for a verdict the service did not give: "allow" lets the source through, and the
// fallback mark tells it apart from a real answer. Used for an upload answered without a check and
// for a precheck that failed.
AIVectorCheck fallbackVectorCheck() {
  AIVectorCheck check;
  check.action = QStringLiteral("allow");
  check.fallback = true;
  return check;
}

// The first vector template in catalog order, whichever one the draft has selected.
std::optional<AITemplate> vectorTemplate(const AIImageViewModel& model) {
  for (const AITemplate& offered : visibleTemplates(model))
    if (offered.kind == QLatin1String("vector")) return offered;
  return std::nullopt;
}

// 1 without a vector template; otherwise the template's own maximum, and the service's when the
// template names none.
qint64 vectorSourceLimit(const AIImageViewModel& model) {
  const std::optional<AITemplate> templ = vectorTemplate(model);
  if (!templ) return 1;
  return templ->maxRefs.value_or(serviceLimits(model).maxRefs);
}

QString vectorSourceErrorMessage(const AIVectorSourceError& error) {
  if (const auto* input = std::get_if<AIVectorInputError>(&error)) {
    return localizedString(*input == AIVectorInputError::tooSmall
                               ? QStringLiteral("desktop.aiimage.vector.precheck.tooSmall")
                               : QStringLiteral("desktop.aiimage.vector.input.svgRejected"));
  }
  const auto& reference = std::get<AIReferenceError>(error);
  if (reference.kind == AIReferenceError::Kind::tooLarge) {
    // Whole MiB, rounded down but at least 1: a limit of 10485760 bytes reads 10, 1572864 reads 1,
    // and 524288 reads 1 instead of 0.
    const qint64 mib = reference.limitBytes < kVectorMiB ? 1 : reference.limitBytes / kVectorMiB;
    return localizedString(QStringLiteral("desktop.aiimage.toast.tooLargeUnnamed"), {QString::number(mib)});
  }
  return localizedString(QStringLiteral("desktop.aiimage.toast.readFailed"));
}

// Has the composer's single reference checked as a vector source. It does nothing with no
// reference or several, or while the one there is not ready.
void startVectorMode(AIImageViewModel& model) {
  const auto& refs = model.published().composer.refs;
  if (refs.size() != 1) return;
  // A copy, because addVectorSources below removes this reference from the list that refs looks
  // into.
  const AIComposerRef only = refs.front();
  if (only.status != AIComposerRef::Status::ready || !only.input) return;
  // A settled verdict is not asked for again; a pending one does not stop the call.
  if (const auto status = model.vectorController().precheckStatus(only.id); status && !status->isPending()) return;
  // The coroutine starts on the call and runs on after its task object is dropped; its arguments
  // are taken by value, so nothing in it refers back to this function.
  const auto precheckAsItIs = [&] {
    QCoro::Task<> task = precheckVectorInput(QPointer(&model), only.id);
    Q_UNUSED(task);
  };
  // A delivered image, or an upload already made for vectorisation, needs only the check. An
  // ordinary upload is instead prepared again from its original file, where that can still be
  // read.
  if (only.input->kind == AIRefKind::image || only.vectorUpload) {
    precheckAsItIs();
    return;
  }
  if (only.sourceURL && only.sourceURL->isLocalFile()) {
    const QString path = only.sourceURL->toLocalFile();
    if (const QFileInfo file(path); file.isFile() && file.isReadable()) {
      // The path is captured by value, as the pool calls the loader after this function may have
      // returned.
      AIRefSourceItem item{only.name, [path] { return readReferenceFile(path, kReferenceFileLimit); }, only.sourceURL};
      // Passing the old id makes the new source take the old reference's place instead of joining
      // it.
      addVectorSources(model, {std::move(item)}, AIComposerRef::Source::upload, only.id);
      return;
    }
  }
  // Reached when the original has no local address or its file is gone or unreadable: the input
  // already uploaded is judged instead.
  precheckAsItIs();
}

// Puts one source into the draft as preparing and starts its loading. Of several items only the
// first is taken, with a warning.
void addVectorSources(AIImageViewModel& model, std::vector<AIRefSourceItem> items, AIComposerRef::Source source,
                      std::optional<QUuid> replace) {
  // All of this is tested before anything is warned about or changed, so a blocked page stays
  // silent. The test for no items must also precede front(), which is undefined on an empty list.
  if (gateKind(model) || !consentInputs(model).prompt().as<AIConsentPrompt::NotNeeded>() || model.store().isOffline() ||
      items.empty())
    return;
  if (items.size() > 1) vectorWarn(model, multiImageText());
  AIRefSourceItem item = std::move(items.front());
  // Refused before the replaced reference is removed, so a rejected pick leaves the old one
  // standing.
  if (hasSvgFileExtension(item.name)) {
    vectorWarn(model, localizedString(QStringLiteral("desktop.aiimage.vector.input.svgRejected")));
    return;
  }
  const qint64 limit = vectorSourceLimit(model);
  // The end of the list, unless the replaced reference is found; an id that is no longer there
  // makes this a plain addition.
  std::size_t place = model.published().composer.refs.size();
  if (replace) {
    const auto& refs = model.published().composer.refs;
    if (const auto found = std::ranges::find(refs, *replace, &AIComposerRef::id); found != refs.end()) {
      // The index is worked out before removeRef, which changes the list the iterator points into.
      place = static_cast<std::size_t>(found - refs.begin());
      removeRef(model, *replace);
    }
  }
  // Counted after the removal: with a limit of 1 and one reference there, replacing it passes (0
  // left) while adding a second is stopped (1 is not below 1).
  if (static_cast<qint64>(model.published().composer.refs.size()) >= limit) {
    vectorWarn(model, multiImageText());
    return;
  }
  AIComposerRef ref;
  // This id links the draft entry, its precheck and the background work, which finds the reference
  // again by it after each wait.
  ref.id = QUuid::createUuid();
  ref.source = source;
  ref.status = AIComposerRef::Status::preparing;
  ref.name = item.name;
  ref.sourceURL = item.url;
  ref.vectorUpload = true;
  changeComposerDraft(model, [&](AIComposerDraft& draft) {
    // The place is clamped to the list's present length, so the insertion point cannot lie past
    // the end.
    draft.refs.insert(draft.refs.begin() + static_cast<std::ptrdiff_t>(std::min(place, draft.refs.size())), ref);
  });
  // Pending from the start, so the reference counts as being checked while it is still being
  // prepared.
  model.vectorController().setPrecheck(ref.id, AIVectorPrecheckStatus::pending());
  QCoro::Task<> task = loadVectorSource(QPointer(&model), std::move(item.load), item.name,
                                        serviceLimits(model).maxUploadBytes, ref.id, source);
  Q_UNUSED(task);
}

QCoro::Task<> useVectorSample(QPointer<AIImageViewModel> model, QString address) {
  if (!model) co_return;
  const auto readFailed = [&] {
    model->pushToast(AIToast::Kind::error, localizedString(QStringLiteral("desktop.aiimage.toast.readFailed")),
                     AIImageViewModel::kToastLong);
  };
  // Only a sample the service names over https is fetched: a local file or another scheme in a
  // catalogue record would have the program upload a picture the user never chose. Such an address
  // counts as no sample, as for every other template.
  if (QUrl(address).scheme() != QLatin1String("https")) co_return;
  AIImageCache& cache = model->store().cache();
  QCoro::Task<std::expected<AIImageBytes, AIClientError>> pending = cache.load(address, std::nullopt, std::nullopt);
  const auto loaded = co_await std::move(pending);
  if (!model) co_return;
  if (!loaded) {
    readFailed();
    co_return;
  }
  const QByteArray bytes = loaded->data;
  // Read after the download, since the composer may have changed meanwhile. A single reference is
  // replaced; with none or several the sample is an addition and addVectorSources applies the
  // limit.
  const auto& refs = model->published().composer.refs;
  const std::optional<QUuid> replace = refs.size() == 1 ? std::optional(refs.front().id) : std::nullopt;
  // The loader only hands back the bytes already fetched. The empty name passes the suffix test
  // and keeps a name from being recorded for the sample.
  addVectorSources(*model, {{QString(), [bytes]() -> std::optional<QByteArray> { return bytes; }, std::nullopt}},
                   AIComposerRef::Source::sample, replace);
}

// Takes a reference from preparing to uploading: the pool reads and converts the picture, then the
// GUI side stores the thumbnail and hands the prepared bytes to precheckVectorSource.
QCoro::Task<> loadVectorSource(QPointer<AIImageViewModel> model, std::function<std::optional<QByteArray>()> load,
                               QString name, qint64 byteLimit, QUuid id, AIComposerRef::Source source) {
  // The work and its task are made before the wait: a temporary inside the awaited expression
  // would be destroyed twice.
  auto work = [load = std::move(load), name, byteLimit] { return prepareVectorSourceWork(load, name, byteLimit); };
  QCoro::Task<VectorPreparation> pending = runOnCompressQueue(std::move(work));
  VectorPreparation result = co_await std::move(pending);
  if (!model) co_return;
  if (!result.prepared) {
    // A preparation error has its own message; neither an error nor a result means the bytes could
    // not be read.
    dropVectorSource(*model, id,
                     result.error ? vectorSourceErrorMessage(*result.error)
                                  : localizedString(QStringLiteral("desktop.aiimage.toast.readFailed")));
    co_return;
  }
  // Removed while it was prepared: the result is discarded and nothing is uploaded.
  if (!findComposerRef(model->published().composer, id)) co_return;
  // The thumbnail goes in before the upload, so the picture can be shown while that runs.
  changeComposerDraft(*model, [&](AIComposerDraft& draft) {
    if (AIComposerRef* ref = findComposerRef(draft, id)) {
      ref->status = AIComposerRef::Status::uploading;
      ref->thumbnail = result.thumbnail;
    }
  });
  model->vectorController().setFirstFrameOnly(result.prepared->firstFrameOnly, id);
  QCoro::Task<> upload = precheckVectorSource(model, id, std::move(name), source, std::move(*result.prepared));
  co_await std::move(upload);
}

// Uploads the prepared picture and takes the verdict from the same answer, so no separate precheck
// follows. It sets uploading and pending itself, and so does not depend on the state the caller
// left.
QCoro::Task<> precheckVectorSource(QPointer<AIImageViewModel> model, QUuid id, QString name,
                                   AIComposerRef::Source source, AIVectorPreparedSource prepared) {
  if (!model || !findComposerRef(model->published().composer, id)) co_return;
  changeComposerDraft(*model, [&](AIComposerDraft& draft) {
    if (AIComposerRef* ref = findComposerRef(draft, id)) ref->status = AIComposerRef::Status::uploading;
  });
  model->vectorController().setPrecheck(id, AIVectorPrecheckStatus::pending());
  const AIImageClient client = model->client();
  AITask<AIUploadResult> pending =
      client.vectorUpload(prepared.data, QStringLiteral("source.png"), model->store().currentSessionId());
  const AIResult<AIUploadResult> uploaded = co_await std::move(pending);
  if (!model) co_return;
  if (uploaded) {
    // Removed during the upload: no name is recorded and no precheck entry is made for an id the
    // draft no longer has.
    if (!findComposerRef(model->published().composer, id)) co_return;
    changeComposerDraft(*model, [&](AIComposerDraft& draft) {
      if (AIComposerRef* ref = findComposerRef(draft, id)) {
        ref->status = AIComposerRef::Status::ready;
        ref->input = AIRefInput{AIRefKind::upload, uploaded->uploadId};
        ref->thumbURL = uploaded->thumbUrl;
        ref->vectorUpload = true;
      }
    });
    // Only a picture the user uploaded has its name kept; vectorSourceName and redoVector look it
    // up by upload id.
    if (source == AIComposerRef::Source::upload && !name.isEmpty())
      model->store().cache().sourceNames().record(uploaded->uploadId, name);
    model->vectorController().setPrecheck(
        id, AIVectorPrecheckStatus::of(uploaded->vectorCheck.value_or(fallbackVectorCheck())));
    co_return;
  }
  const AIClientError& error = uploaded.error();
  if (error.kind == AIClientError::Kind::api && error.body.error == QLatin1String("consent_required") &&
      error.body.consentKind == QStringLiteral("cross_border")) {
    // Held, uploading and pending, until the cross-border consent is given.
    model->held().pendingCrossBorderVectorUploads.insert_or_assign(id, std::tuple(name, source, prepared));
    demandCrossBorderConsent(*model);
    co_return;
  }
  // An error that did not come from the service's API carries no usable code, so it gets the
  // generic title.
  dropVectorSource(
      *model, id,
      vectorCodeTitle(error.kind == AIClientError::Kind::api ? error.body.error : QStringLiteral("generic")));
}

// Asks for a verdict on an input the service already holds, without uploading. A reference that is
// gone or has no input yet is left alone.
QCoro::Task<> precheckVectorInput(QPointer<AIImageViewModel> model, QUuid id) {
  if (!model) co_return;
  const AIComposerRef* ref = findComposerRef(model->published().composer, id);
  if (!ref || !ref->input) co_return;
  // Copied out, because ref points into the draft and may not outlive the changes and the wait
  // below.
  const AIRefInput input = *ref->input;
  model->vectorController().setPrecheck(id, AIVectorPrecheckStatus::pending());
  const AIImageClient client = model->client();
  AITask<AIVectorPrecheckResponse> pending = client.vectorPrecheck(input);
  const AIResult<AIVectorPrecheckResponse> answer = co_await std::move(pending);
  if (!model) co_return;
  if (answer) {
    // Tested again because setPrecheck adds an entry for any id, and a late verdict would bring
    // back one for a removed reference.
    if (findComposerRef(model->published().composer, id))
      model->vectorController().setPrecheck(id, AIVectorPrecheckStatus::of(answer->vectorCheck));
    co_return;
  }
  const AIClientError& error = answer.error();
  // These two codes mean the picture itself is gone, so letting it pass would be no use: the
  // source is dropped with the code's title.
  if (error.kind == AIClientError::Kind::api &&
      (error.body.error == QLatin1String("image_expired") || error.body.error == QLatin1String("not_found"))) {
    dropVectorSource(*model, id, vectorCodeTitle(error.body.error));
    co_return;
  }
  // The service could not judge it (network, decoding, any other refusal): it passes.
  if (findComposerRef(model->published().composer, id))
    model->vectorController().setPrecheck(id, AIVectorPrecheckStatus::of(fallbackVectorCheck()));
}

// Removes the reference from the draft, then its entries in the controller, and shows the text as
// a warning. An id already gone from the draft changes nothing there, but the warning still
// appears.
void dropVectorSource(AIImageViewModel& model, const QUuid& id, const QString& text) {
  changeComposerDraft(model, [&](AIComposerDraft& draft) {
    std::erase_if(draft.refs, [&](const AIComposerRef& ref) { return ref.id == id; });
  });
  model.vectorController().clearPrecheck(id);
  if (model.vectorController().firstFrameOnly().contains(id)) model.vectorController().setFirstFrameOnly(false, id);
  vectorWarn(model, text);
}

// A reference without a precheck entry is shown as pending.
AIVectorCheckDisplay vectorCheckDisplay(const AIImageViewModel& model, const QUuid& id) {
  return AIVectorCheckDisplay::make(
      model.vectorController().precheckStatus(id).value_or(AIVectorPrecheckStatus::pending()));
}

// The variable is returned only with at least one option, which backgroundSelection relies on when
// it takes the first.
std::optional<AITemplateVariable> backgroundVariable(const AIImageViewModel& model) {
  const std::optional<AITemplate> chosen = selectedTemplate(model);
  if (!isVectorTemplateKind(chosen)) return std::nullopt;
  for (const AITemplateVariable& variable : chosen->variables)
    if (variable.key == QLatin1String("background") && variable.type == QLatin1String("enum") && variable.options &&
        !variable.options->empty())
      return variable;
  return std::nullopt;
}

// The composer's own choice comes first, then the template's default, then the first option; the
// string is empty when the selected template has no such variable.
QString backgroundSelection(const AIImageViewModel& model) {
  const std::optional<AITemplateVariable> variable = backgroundVariable(model);
  if (!variable) return {};
  const auto& vars = model.vectorController().composerVars();
  if (const auto found = vars.find(variable->key); found != vars.end()) return found->second;
  if (variable->defaultValue) return *variable->defaultValue;
  return variable->options->front().value;
}

// None means the price is unknown, which a caller can tell apart from a price of 0.
std::optional<qint64> vectorPoints(const AIImageViewModel& model) {
  const auto& config = model.gate().config();
  if (config && config->featurePoints && config->featurePoints->vectorize) return config->featurePoints->vectorize;
  if (const auto& prices = model.wallet().prices(); prices && prices->vectorize) return prices->vectorize;
  return std::nullopt;
}

// Exactly the limit shows no banner: with a maximum of 1, the second reference brings it up.
bool showsVectorMultiImageBanner(const AIImageViewModel& model) {
  return isVectorTemplateKind(selectedTemplate(model)) &&
         static_cast<qint64>(model.published().composer.refs.size()) > maxRefs(model);
}

// Id and icon are looked up separately, each from the echo first and then from the stored turn, so
// one may come from either. The icon is what is passed on as the kind.
bool isVectorTurn(const AIImageViewModel& model, const QString& turnKey) {
  std::optional<AITurnUIState> state;
  if (const auto found = model.store().turns().find(turnKey); found != model.store().turns().end())
    state = found->second;
  const AIUserEcho* echo = keptVectorEcho(model, turnKey);
  const AITurnInfo* stored = storedVectorTurn(model, turnKey);
  std::optional<qint64> templateId = echo ? echo->templateId : std::nullopt;
  if (!templateId && stored && stored->templateInfo) templateId = stored->templateInfo->id;
  std::optional<QString> templateKind = echo ? echo->templateIcon : std::nullopt;
  if (!templateKind && stored && stored->templateInfo) templateKind = stored->templateInfo->icon;
  return vectorTurnMatches(state, templateId, templateKind, visibleTemplates(model));
}

// The stored turn decides when there is one; the echo serves only for a turn not stored yet. None
// when neither exists.
std::optional<AIVectorRedoPlan> vectorRedoPlan(const AIImageViewModel& model, const QString& turnKey) {
  QMap<QString, QString> base;
  if (const auto templ = vectorTemplate(model)) base = templ->defaultsByKey();
  if (const AITurnInfo* stored = storedVectorTurn(model, turnKey)) return AIVectorRedoPlan::make(*stored, base);
  const AIUserEcho* echo = keptVectorEcho(model, turnKey);
  if (!echo) return std::nullopt;
  const AITurnDraft& draft = echo->draft;
  std::optional<AIRefInput> source;
  // The references of the request that was sent come before those the echo displays.
  if (!draft.refs.empty())
    source = draft.refs.front();
  else if (!echo->refs.empty())
    source = echo->refs.front().input;
  AIVectorRedoPlan plan;
  // Needs a source that the echo does not mark as expired; an echo without references has nothing
  // to mark, so the draft's reference is enough.
  plan.enabled = source.has_value() && (echo->refs.empty() || !echo->refs.front().expired);
  if (!plan.enabled) plan.disabledKey = QStringLiteral("desktop.aiimage.vector.card.sourceExpired");
  if (source) plan.refs = {*source};
  plan.templateId = draft.templateInput ? std::optional(draft.templateInput->id) : echo->templateId;
  plan.text = draft.text;
  // The defaults go in first and the turn's values over them: with a default background of "keep"
  // and "remove" in the turn, the plan has "remove", while a variable the turn lacks keeps its
  // default.
  plan.vars = base;
  if (draft.templateInput)
    for (auto it = draft.templateInput->vars.begin(); it != draft.templateInput->vars.end(); ++it)
      plan.vars.insert(it.key(), it.value());
  plan.pointsSource = QStringLiteral("feature_points.vectorize");
  return plan;
}

// Fills the composer with the turn's source, text and options and starts a new precheck; it does
// not send the turn.
void redoVector(AIImageViewModel& model, const QString& turnKey) {
  const std::optional<AIVectorRedoPlan> plan = vectorRedoPlan(model, turnKey);
  if (!plan || !plan->enabled || plan->refs.empty()) return;
  std::optional<AITemplate> templ;
  // The turn's own template is used if it is still offered as a vector one; otherwise the first
  // visible vector template takes over.
  if (plan->templateId)
    for (const AITemplate& offered : visibleTemplates(model))
      if (offered.id == *plan->templateId && offered.kind == QLatin1String("vector")) {
        templ = offered;
        break;
      }
  if (!templ) templ = vectorTemplate(model);
  if (!templ) {
    vectorWarn(model, vectorCodeTitle(QStringLiteral("not_found")));
    return;
  }
  // From here on the redo goes through; the cases that give up have returned above with the
  // lightbox and the draft untouched.
  model.publish([](AIImageViewModel::Published& state) { state.lightbox.reset(); });
  QImage thumbnail;
  std::optional<QString> thumbURL;
  if (const AIUserEcho* echo = keptVectorEcho(model, turnKey); echo && !echo->refs.empty()) {
    thumbnail = echo->refs.front().thumbnail;
    thumbURL = echo->refs.front().thumbURL;
  }
  changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.templateId = templ->id; });
  changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.text = plan->text; });
  const AIRefInput input = plan->refs.front();
  AIComposerRef ref;
  ref.id = QUuid::createUuid();
  ref.source = input.kind == AIRefKind::image ? AIComposerRef::Source::result : AIComposerRef::Source::upload;
  ref.status = AIComposerRef::Status::ready;
  ref.input = input;
  ref.thumbnail = thumbnail;
  ref.thumbURL = thumbURL;
  if (input.kind == AIRefKind::upload)
    ref.name = model.store().cache().sourceNames().name(input.id).value_or(QString());
  ref.vectorUpload = input.kind == AIRefKind::upload;
  // The whole list is replaced, so whatever the composer held before is gone.
  changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.refs = {ref}; });
  // Drops the prechecks of the references just replaced, and the replace target if it named one of
  // them.
  model.vectorController().pruneSources({ref.id});
  model.vectorController().setComposerVars(plan->vars.toStdMap());
  // A counter and not a flag, so that a second redo changes the value again.
  model.publish([](AIImageViewModel::Published& state) { ++state.focusToken; });
  model.pushToast(AIToast::Kind::info, localizedString(QStringLiteral("desktop.aiimage.vector.toast.redo")),
                  AIImageViewModel::kToastShort);
  // The reference is ready but its id is new and has no verdict yet, so the input is judged once
  // more.
  QCoro::Task<> task = precheckVectorInput(QPointer(&model), ref.id);
  Q_UNUSED(task);
}

// Makes at most two passes: the first with the image as given, and after a missing file, an empty
// address or a failed load, one more with a record fetched anew from the service.
QCoro::Task<AIVectorFetchOutcome> fetchVectorFile(QPointer<AIImageViewModel> model, AIImageInfo image,
                                                  AIVectorFormat format) {
  if (!model) co_return AIVectorFetchOutcome::failed(std::nullopt);
  const AIImageClient client = model->client();
  AIImageCache& cache = model->store().cache();
  const std::optional<QString> sessionId = model->store().currentSessionId();
  AIImageInfo current = image;
  bool refreshed = false;
  AIVectorFetchOutcome outcome;
  for (;;) {
    const std::optional<AIVectorFile> file =
        current.vector ? vectorFile(current.vector->formats, format) : std::optional<AIVectorFile>();
    if (file && !file->url.isEmpty()) {
      QCoro::Task<std::expected<AIImageBytes, AIClientError>> pending =
          cache.load(file->url, current.expiresAt, sessionId);
      const auto loaded = co_await std::move(pending);
      if (loaded) {
        if (vectorPayloadMatches(loaded->data, format)) {
          outcome = AIVectorFetchOutcome::ok(loaded->data, current);
        } else {
          // An error page or another format under the file's name: it must not be served again.
          cache.remove(file->url);
          outcome = AIVectorFetchOutcome::broken();
        }
        break;
      }
    }
    // The fresh record has had its try, so the loop ends here and cannot ask the service again and
    // again.
    if (refreshed) {
      outcome = AIVectorFetchOutcome::failed(current);
      break;
    }
    refreshed = true;
    AITask<AIImageDetail> detail = client.image(image.imageId);
    const AIResult<AIImageDetail> fresh = co_await std::move(detail);
    // Without a fresh record there is nothing to try again with and nothing new for the store.
    if (!fresh) co_return AIVectorFetchOutcome::failed(std::nullopt);
    current = fresh->image;
  }
  // The model may have gone during the waits; the caller gets the outcome either way. The store is
  // touched only when the record differs from the one passed in.
  if (model && outcome.image && *outcome.image != image) model->store().updateImage(*outcome.image);
  co_return outcome;
}

QCoro::Task<> prefetchVectorFiles(QPointer<AIImageViewModel> model, AIImageInfo image) {
  if (!model) co_return;
  AIImageCache& cache = model->store().cache();
  QCoro::Task<> pending = cache.prefetchVectorFiles(std::move(image), model->store().currentSessionId());
  co_await std::move(pending);
}

// The first reference of the stored turn, else the echo's. A stored reference of an unknown kind
// falls through to the echo as well.
std::optional<AIRefInput> vectorSourceRef(const AIImageViewModel& model, const QString& turnKey) {
  if (const AITurnInfo* stored = storedVectorTurn(model, turnKey); stored && !stored->user.refs.empty())
    if (auto input = vectorRefInputOf(stored->user.refs.front())) return input;
  if (const AIUserEcho* echo = keptVectorEcho(model, turnKey); echo && !echo->refs.empty())
    return echo->refs.front().input;
  return std::nullopt;
}

// Names are recorded by upload id, so a source that is a delivered image has none.
std::optional<QString> vectorSourceName(const AIImageViewModel& model, const QString& turnKey) {
  const std::optional<AIRefInput> source = vectorSourceRef(model, turnKey);
  if (!source || source->kind != AIRefKind::upload) return std::nullopt;
  return model.store().cache().sourceNames().name(source->id);
}

// Searches in turn order and returns the first turn with the image in a slot; keys without a state
// are skipped.
std::optional<QString> turnKeyForImage(const AIImageViewModel& model, const QString& imageId) {
  const auto& turns = model.store().turns();
  for (const QString& key : model.store().turnOrder()) {
    const auto found = turns.find(key);
    if (found == turns.end()) continue;
    if (std::ranges::any_of(found->second.imageSlots,
                            [&](const AISlotUI& slot) { return slot.image && slot.image->imageId == imageId; }))
      return key;
  }
  return std::nullopt;
}

// A stored turn with a template decides alone, even if its values lack the background; the echo is
// asked only otherwise. A missing value reads as an empty string and so gives false.
bool vectorBackgroundChoice(const AIImageViewModel& model, const QString& turnKey) {
  std::optional<QMap<QString, QString>> vars;
  if (const AITurnInfo* stored = storedVectorTurn(model, turnKey); stored && stored->templateInfo)
    vars = stored->templateInfo->vars;
  else if (const AIUserEcho* echo = keptVectorEcho(model, turnKey); echo && echo->draft.templateInput)
    vars = echo->draft.templateInput->vars;
  return vars && vars->value(QStringLiteral("background")) == QLatin1String("remove");
}

}  // namespace kelvane
