/*
 * Turns pictures from files, pasted or dropped data, a template's sample or a delivered image into
 * references of the composer's draft. The intake functions build source items and hand them to
 * addReferenceSources, which applies the limit on their number and starts one prepareReference
 * task per item; that task runs prepare on the compression pool and passes the result to
 * uploadReference. A reference goes from preparing through uploading to ready, or is erased with a
 * warning. An upload refused for want of cross-border consent is parked in the model's held() and
 * continues through resumeReferenceUpload. While a vector template is selected, items go to the
 * vector flow instead.
 */
#include "ai_reference_intake.h"

#include <QFile>
#include <QMimeDatabase>

#include <algorithm>
#include <set>

#include "ai_composer_state.h"
#include "ai_gate_consent.h"
#include "ai_turn_display.h"
#include "ai_vector_flow.h"
#include "capped_image.h"
#include "compress_queue.h"
#include "l10n.h"

namespace kelvane {

using l10n::localizedString;

namespace {

constexpr qint64 kMiB = 1 << 20;

bool holdsRef(const AIImageViewModel& model, const QUuid& id) {
  return findComposerRef(model.published().composer, id) != nullptr;
}

void warn(AIImageViewModel& model, const QString& text) {
  model.pushToast(AIToast::Kind::warning, text, AIImageViewModel::kToastShort);
}

QString refsFull(qint64 limit) {
  return localizedString(QStringLiteral("desktop.aiimage.toast.refsFull"), {QString::number(limit)});
}

// What the content says, else the name: an image type.
bool isImageFile(const QUrl& url) {
  // A remote URL has no local path to examine, so it is refused before the type lookup. A type not
  // named image/ itself still passes when one of its ancestors is.
  if (!url.isLocalFile()) return false;
  const QMimeType type = QMimeDatabase().mimeTypeForFile(url.toLocalFile());
  if (type.name().startsWith(QLatin1String("image/"))) return true;
  return std::ranges::any_of(type.allAncestors(),
                             [](const QString& name) { return name.startsWith(QLatin1String("image/")); });
}

std::vector<QUrl> fileUrls(const QMimeData& data) {
  // Remote URLs are left out, so a dragged or pasted web link yields an empty list and the callers
  // go on to look for image data.
  std::vector<QUrl> urls;
  if (!data.hasUrls()) return urls;
  for (const QUrl& url : data.urls())
    if (url.isLocalFile()) urls.push_back(url);
  return urls;
}

std::optional<QByteArray> imageData(const QMimeData& data) {
  // The order is a preference: a picture offered both as PNG and as TIFF gives one reference, made
  // from the PNG. The bytes are returned undecoded, so broken data is only noticed in prepare.
  for (const char* type : {"image/png", "image/jpeg", "image/tiff"}) {
    const QString name = QString::fromLatin1(type);
    if (data.hasFormat(name)) return data.data(name);
  }
  return std::nullopt;
}

// The work of the compression pool for one reference.
struct Preparation {
  std::optional<AIPreparedReference> prepared;
  QImage thumbnail;
  std::optional<AIReferenceError> error;  // none with no prepared bytes: the bytes could not be read
};

// Runs on the pool and therefore works on its arguments alone, never on the view model. It reports
// by what it fills in: prepared bytes, or an error from decoding or encoding, or neither when the
// loader gave nothing. An empty loader counts as unreadable, since calling one would throw.
Preparation prepare(const std::function<std::optional<QByteArray>()>& load, qint64 maxEdge, qint64 maxBytes) {
  Preparation result;
  const std::optional<QByteArray> bytes = load ? load() : std::nullopt;
  if (!bytes) return result;
  const auto decoded = AIReferencePreprocessor::decode(*bytes, maxEdge);
  if (!decoded) {
    result.error = AIReferenceError::undecodable();
    return result;
  }
  auto encoded = AIReferencePreprocessor::encode(*decoded, maxBytes);
  if (!encoded) {
    result.error = encoded.error();
    return result;
  }
  // Made from the encoded bytes, so it has to precede the move below. A null thumbnail does not
  // fail the preparation.
  result.thumbnail = thumbnailImage(encoded->data, kReferenceThumbnailSide);
  result.prepared = std::move(*encoded);
  return result;
}

// The arguments are taken by value because the coroutine outlives the call that started it. The
// model may be destroyed during the wait, so it is tested again afterwards before anything is
// published.
QCoro::Task<> uploadReference(QPointer<AIImageViewModel> model, QUuid id, QString name, AIPreparedReference prepared) {
  if (!model) co_return;
  if (holdsRef(*model, id)) {
    changeComposerDraft(*model, [&](AIComposerDraft& draft) {
      if (AIComposerRef* ref = findComposerRef(draft, id)) ref->status = AIComposerRef::Status::uploading;
    });
  }
  // The service gets a neutral name that matches the encoded type; the user's own file name is not
  // part of the upload call and is only recorded in the local cache further down.
  const QString fileName =
      prepared.mime == QLatin1String("image/png") ? QStringLiteral("reference.png") : QStringLiteral("reference.jpg");
  const AIImageClient client = model->client();
  const std::optional<QString> sessionId = model->store().currentSessionId();
  AIResult<AIUploadResult> uploaded;
  // The limits are read afresh here, while the preparation used those of the moment the picture
  // was added. A size equal to the limit still passes. The refusal is shaped like the service's
  // own 413, so the error handling below serves both cases.
  if (static_cast<qint64>(prepared.data.size()) > serviceLimits(*model).maxUploadBytes) {
    // The preparation kept within the limit; a limit that shrank meanwhile refuses here.
    AIErrorBody body;
    body.error = QStringLiteral("payload_too_large");
    uploaded = std::unexpected(AIClientError::api(413, std::move(body), std::nullopt));
  } else {
    // The prepared bytes are not moved into the call, because the consent branch below stores them
    // for a second attempt.
    AITask<AIUploadResult> pending = client.upload(prepared.data, prepared.mime, fileName, sessionId);
    uploaded = co_await std::move(pending);
  }
  if (!model) co_return;
  if (uploaded) {
    // Overwritten with the reference's real source when it is still in the draft; if it was
    // removed meanwhile, the starting value stands and the name is recorded all the same.
    AIComposerRef::Source source = AIComposerRef::Source::upload;
    changeComposerDraft(*model, [&](AIComposerDraft& draft) {
      if (AIComposerRef* ref = findComposerRef(draft, id)) {
        ref->status = AIComposerRef::Status::ready;
        ref->input = AIRefInput{AIRefKind::upload, uploaded->uploadId};
        ref->thumbURL = uploaded->thumbUrl;
        source = ref->source;
      }
    });
    // Pasted data has no name to record, and a template's sample is excluded by its source.
    if (!name.isEmpty() && source == AIComposerRef::Source::upload)
      model->store().cache().sourceNames().record(uploaded->uploadId, name);
    co_return;
  }
  const AIClientError& error = uploaded.error();
  // Only the cross-border kind is parked; a demand for any other consent falls through and fails
  // the reference like other errors.
  if (error.kind == AIClientError::Kind::api && error.body.error == QLatin1String("consent_required") &&
      error.body.consentKind == QStringLiteral("cross_border")) {
    // Held until the cross-border consent is given; the reference stays uploading.
    model->held().pendingCrossBorderUploads.insert_or_assign(id, std::pair(name, prepared));
    demandCrossBorderConsent(*model);
    co_return;
  }
  // Errors that did not come from the service's API have no code of their own and use the text of
  // the generic row.
  const QString code = error.kind == AIClientError::Kind::api ? error.body.error : QStringLiteral("generic");
  const AIErrorSpec& row = AIErrorSpec::forCode(code);
  failReference(*model, id, localizedFormat(row.keyPrefix() + QStringLiteral(".title"), row.titleArgs, {}));
}

// Carries one reference from its source to the end of its upload. The pool work captures only the
// loader and the two limits, so nothing of the model is touched off the GUI thread; the model and
// the reference are both looked up again after the wait.
QCoro::Task<> prepareReference(QPointer<AIImageViewModel> model, QUuid id, QString name,
                               std::function<std::optional<QByteArray>()> load, qint64 maxEdge, qint64 maxBytes) {
  // The work and its task are made before the wait: a temporary inside the awaited expression
  // would be destroyed twice.
  auto work = [load, maxEdge, maxBytes] { return prepare(load, maxEdge, maxBytes); };
  QCoro::Task<Preparation> pending = runOnCompressQueue(std::move(work));
  Preparation result = co_await std::move(pending);
  if (!model) co_return;
  if (!result.prepared) {
    failReference(*model, id,
                  result.error ? referenceErrorMessage(*result.error, name)
                               : localizedString(QStringLiteral("desktop.aiimage.toast.readFailed")));
    co_return;
  }
  // Removed while it was prepared: nothing is uploaded.
  if (!holdsRef(*model, id)) co_return;
  // Publishes the thumbnail before the upload starts, so the picture shows while it is being sent.
  // uploadReference sets the same status again, which matters when it is entered from
  // resumeReferenceUpload.
  changeComposerDraft(*model, [&](AIComposerDraft& draft) {
    if (AIComposerRef* ref = findComposerRef(draft, id)) {
      ref->status = AIComposerRef::Status::uploading;
      ref->thumbnail = result.thumbnail;
    }
  });
  QCoro::Task<> upload = uploadReference(model, id, name, std::move(*result.prepared));
  co_await std::move(upload);
}

}  // namespace

// The size is checked before reading, so an oversized file is not loaded. Reading one byte past
// the limit catches a file that grew in between: with a limit of 100 and a file now 150 long, 101
// bytes arrive and the result is none.
std::optional<QByteArray> readReferenceFile(const QString& path, qint64 limit) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > limit) return std::nullopt;
  QByteArray bytes = file.read(limit + 1);
  if (file.error() != QFileDevice::NoError || bytes.size() > limit) return std::nullopt;
  return bytes;
}

QString referenceErrorMessage(const AIReferenceError& error, const QString& name) {
  if (error.kind != AIReferenceError::Kind::tooLarge)
    return localizedString(QStringLiteral("desktop.aiimage.toast.readFailed"));
  // Whole MiB, rounded down: a limit of 5,767,168 bytes (5.5 MiB) is shown as 5, and one of
  // 500,000 bytes as 1 instead of 0.
  const qint64 mib = error.limitBytes < kMiB ? 1 : error.limitBytes / kMiB;
  if (name.isEmpty())
    return localizedString(QStringLiteral("desktop.aiimage.toast.tooLargeUnnamed"), {QString::number(mib)});
  return localizedString(QStringLiteral("desktop.aiimage.toast.tooLarge"), {name, QString::number(mib)});
}

QImage thumbnailImage(const QByteArray& bytes, int side) {
  QImage image = decodeImageDataCapped(bytes);
  if (image.isNull()) return {};
  // Only ever scales down, keeping the proportions: with a side of 160, a picture of 640 by 320
  // becomes 160 by 80, and one of 100 by 50 stays as it is.
  if (image.width() > side || image.height() > side)
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

// Erases by id, not by position, because other references may have been added or removed while
// this one was being worked on.
void failReference(AIImageViewModel& model, const QUuid& id, const QString& message) {
  changeComposerDraft(
      model, [&](AIComposerDraft& draft) { std::erase_if(draft.refs, [&](const auto& ref) { return ref.id == id; }); });
  warn(model, message);
}

// Also drops the parked uploads of this id, so that a consent given later does not send a picture
// the user has removed. The set of remaining ids must be built after the erase, or the vector
// controller would still be told to keep this one.
void removeRef(AIImageViewModel& model, const QUuid& id) {
  changeComposerDraft(
      model, [&](AIComposerDraft& draft) { std::erase_if(draft.refs, [&](const auto& ref) { return ref.id == id; }); });
  model.held().pendingCrossBorderUploads.erase(id);
  model.held().pendingCrossBorderVectorUploads.erase(id);
  std::set<QUuid> remaining;
  for (const AIComposerRef& ref : model.published().composer.refs) remaining.insert(ref.id);
  model.vectorController().pruneSources(remaining);
  if (const auto chosen = selectedTemplate(model); chosen && chosen->kind == QLatin1String("vector"))
    startVectorMode(model);
}

// The parked entry is erased before the upload starts; if the service demands consent again,
// uploadReference can park the reference anew without this erase removing it. The name and bytes
// are by-value parameters, so they do not depend on the erased entry.
QCoro::Task<> resumeReferenceUpload(QPointer<AIImageViewModel> model, QUuid id, QString name,
                                    AIPreparedReference prepared) {
  if (!model) co_return;
  model->held().pendingCrossBorderUploads.erase(id);
  QCoro::Task<> upload = uploadReference(model, id, std::move(name), std::move(prepared));
  co_await std::move(upload);
}

void addReferenceSources(AIImageViewModel& model, std::vector<AIRefSourceItem> items, AIComposerRef::Source source) {
  // In vectorisation mode the pictures are vectorisation sources, in the place of the one the
  // picker was opened to replace.
  if (const auto chosen = selectedTemplate(model); chosen && chosen->kind == QLatin1String("vector")) {
    // Taken and cleared before the hand-over, so the replacement applies to this one intake and
    // not to the next.
    const std::optional<QUuid> replace = model.vectorController().replaceTarget();
    if (replace) model.vectorController().setReplaceTarget(std::nullopt);
    addVectorSources(model, std::move(items), source, replace);
    return;
  }
  const AILimits limits = serviceLimits(model);
  // Signed on purpose: the limit can be below the present count, which makes the room negative.
  // With a limit of 4, three references present and three items offered, the room is 1: the first
  // item is kept and the warning names 4 and 1.
  const qint64 room = limits.maxRefs - static_cast<qint64>(model.published().composer.refs.size());
  if (room <= 0) {
    warn(model, refsFull(limits.maxRefs));
    return;
  }
  if (room < static_cast<qint64>(items.size())) {
    warn(model, localizedString(QStringLiteral("desktop.aiimage.toast.refsTrimmed"),
                                {QString::number(limits.maxRefs), QString::number(room)}));
    items.resize(static_cast<std::size_t>(room));
  }
  // Has to be read before the loop, which fills the draft.
  const bool wasEmpty = model.published().composer.refs.empty();
  std::vector<QUuid> added;
  for (AIRefSourceItem& item : items) {
    AIComposerRef ref;
    ref.id = QUuid::createUuid();
    ref.source = source;
    ref.status = AIComposerRef::Status::preparing;
    ref.name = item.name;
    ref.sourceURL = item.url;
    added.push_back(ref.id);
    // The reference enters the draft before its task starts, so that the task finds it by id when
    // it publishes progress or a failure.
    changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.refs.push_back(ref); });
    // A QCoro task starts running when it is called, and dropping the task object does not stop
    // it; from here the coroutine reports only through the model.
    QCoro::Task<> task = prepareReference(QPointer(&model), ref.id, item.name, std::move(item.load), limits.refMaxEdge,
                                          limits.maxUploadBytes);
    Q_UNUSED(task);
  }
  const auto& config = model.gate().config();
  // A missing configuration counts as not remembered, so the confirmation is shown.
  const bool remembered = config && config->portraitConsent == QStringLiteral("remember");
  if (wasEmpty && !added.empty() && !model.held().portraitRememberedLocally && !remembered)
    model.publish([&](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::Portrait{added}}; });
}

// Files are only typed here, on the GUI thread; reading them is left to the loader, which runs on
// the pool. In a mixed selection the files that are not images are dropped without a message.
void addReferences(AIImageViewModel& model, const std::vector<QUrl>& urls, qint64 fileLimit) {
  if (!composerIsOpen(model)) return;
  std::vector<AIRefSourceItem> items;
  for (const QUrl& url : urls) {
    if (!isImageFile(url)) continue;
    const QString path = url.toLocalFile();
    items.push_back({url.fileName(), [path, fileLimit] { return readReferenceFile(path, fileLimit); }, url});
  }
  if (items.empty()) {
    warn(model, localizedString(QStringLiteral("desktop.aiimage.toast.notImage")));
    return;
  }
  addReferenceSources(model, std::move(items), AIComposerRef::Source::upload);
}

void addReferences(AIImageViewModel& model, const std::vector<QByteArray>& datas) {
  if (!composerIsOpen(model) || datas.empty()) return;
  std::vector<AIRefSourceItem> items;
  for (const QByteArray& bytes : datas)
    items.push_back({QString(), [bytes]() -> std::optional<QByteArray> { return bytes; }, std::nullopt});
  addReferenceSources(model, std::move(items), AIComposerRef::Source::upload);
}

// The result depends on the composer's state alone, not on whether the data held a usable picture.
bool acceptDrop(AIImageViewModel& model, const QMimeData& data, qint64 fileLimit) {
  if (!composerIsOpen(model)) return false;
  const std::vector<QUrl> urls = fileUrls(data);
  if (!urls.empty()) addReferences(model, urls, fileLimit);
  if (const auto bytes = imageData(data)) addReferences(model, std::vector<QByteArray>{*bytes});
  return true;
}

bool pasteReferences(AIImageViewModel& model, const QMimeData& data, qint64 fileLimit) {
  if (const std::vector<QUrl> urls = fileUrls(data); !urls.empty()) {
    std::vector<QUrl> images;
    // Filtered before addReferences is called, since that would warn about files that are not
    // images; here the paste is instead left to the input. Once local files are present, image
    // data beside them is not considered.
    std::ranges::copy_if(urls, std::back_inserter(images), isImageFile);
    if (images.empty()) return false;
    addReferences(model, images, fileLimit);
    return true;
  }
  const auto bytes = imageData(data);
  if (!bytes) return false;
  addReferences(model, std::vector<QByteArray>{*bytes});
  return true;
}

void pickReferenceImages(AIImageViewModel& model, const std::function<void(bool multiple)>& openPanel) {
  if (!composerIsOpen(model)) return;
  const auto chosen = selectedTemplate(model);
  const bool vector = chosen && chosen->kind == QLatin1String("vector");
  AIVectorController& controller = model.vectorController();
  const auto& refs = model.published().composer.refs;
  // A vector template with exactly one reference present means the pick replaces that reference,
  // unless a target was already set.
  if (vector && !controller.replaceTarget() && refs.size() == 1) controller.setReplaceTarget(refs.front().id);
  // A replacement takes the place of an existing reference, so a full list does not bar it.
  if (static_cast<qint64>(refs.size()) >= maxRefs(model) && !(vector && controller.replaceTarget())) {
    warn(model, refsFull(maxRefs(model)));
    return;
  }
  openPanel(!vector);
}

void referencePanelDidEnd(AIImageViewModel& model, const std::optional<std::vector<QUrl>>& chosen, qint64 fileLimit) {
  // No list means the panel was cancelled, and the target must not linger until a later intake. An
  // empty list is not a cancel: it reaches addReferences and gives the "notImage" warning.
  if (!chosen) {
    model.vectorController().setReplaceTarget(std::nullopt);
    return;
  }
  addReferences(model, *chosen, fileLimit);
}

QCoro::Task<> useTemplateSample(QPointer<AIImageViewModel> model) {
  if (!model) co_return;
  const std::optional<QString> address = selectedTemplateIcon(*model);
  if (const auto chosen = selectedTemplate(*model); address && chosen && chosen->kind == QLatin1String("vector")) {
    QCoro::Task<> sample = useVectorSample(model, *address);
    co_await std::move(sample);
    co_return;
  }
  // Only a sample the service names over https is fetched; a local file or another scheme in a
  // service record counts as no sample.
  if (!address || QUrl(*address).scheme() != QLatin1String("https")) co_return;
  AIImageCache& cache = model->store().cache();
  QCoro::Task<std::expected<AIImageBytes, AIClientError>> pending = cache.load(*address, std::nullopt, std::nullopt);
  const auto loaded = co_await std::move(pending);
  if (!model) co_return;
  if (!loaded) {
    model->pushToast(AIToast::Kind::error, localizedString(QStringLiteral("desktop.aiimage.toast.readFailed")),
                     AIImageViewModel::kToastLong);
    co_return;
  }
  const QByteArray bytes = loaded->data;
  // The fetched bytes take the same road as a user's picture, with the limit, preparation and
  // upload; the empty name and the sample source keep it out of the recorded names.
  addReferenceSources(*model, {{QString(), [bytes]() -> std::optional<QByteArray> { return bytes; }, std::nullopt}},
                      AIComposerRef::Source::sample);
}

// The lightbox closes even when the list turns out to be full, so the warning appears over the
// page. The service already holds the image, so its id serves as the input and no bytes are sent.
void editAsReference(AIImageViewModel& model, const AIImageInfo& image) {
  model.publish([](AIImageViewModel::Published& state) { state.lightbox.reset(); });
  const qint64 limit = serviceLimits(model).maxRefs;
  if (static_cast<qint64>(model.published().composer.refs.size()) >= limit) {
    warn(model, refsFull(limit));
    return;
  }
  AIComposerRef ref;
  ref.id = QUuid::createUuid();
  ref.source = AIComposerRef::Source::result;
  ref.status = AIComposerRef::Status::ready;
  ref.input = AIRefInput{AIRefKind::image, image.imageId};
  ref.thumbURL = image.thumbUrl ? image.thumbUrl : image.url;
  changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.refs.push_back(ref); });
  // A counter, not a flag: each call gives a new value, so a repeated request for focus is still
  // seen as a change.
  model.publish([](AIImageViewModel::Published& state) { ++state.focusToken; });
  model.pushToast(AIToast::Kind::info, localizedString(QStringLiteral("desktop.aiimage.toast.editAdded")),
                  AIImageViewModel::kToastShort);
}

}  // namespace kelvane
