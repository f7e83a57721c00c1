/*
 * Turns what the user does in the composer or on an earlier turn into drafts for the store. A
 * click or Return passes the vector confirmation check, then send copies the composer, empties it
 * and hands the draft on; again and retry build theirs from an existing turn and look at the
 * points first. These paths meet in sendTurn, whose refusals go to handleSendFailure, which may
 * park the turn in held() until the user answers. The published composer and echoes are shared
 * state that can change during a wait, so what happens after a wait is decided on values read
 * again.
 */
#include "ai_send_flow.h"

#include <algorithm>

#include "ai_composer_state.h"
#include "ai_error_catalog.h"
#include "ai_gate_consent.h"
#include "ai_reference_intake.h"
#include "ai_turn_display.h"
#include "ai_vector_flow.h"
#include "l10n.h"
#include "text_units.h"

namespace kelvane {

using l10n::localizedString;

namespace {

void toast(AIImageViewModel& model, AIToast::Kind kind, const QString& text) {
  model.pushToast(kind, text, AIImageViewModel::kToastShort);
}

// A balance that has not arrived counts as 0, so again and retry refuse any turn with a price
// above 0 until the wallet has one.
qint64 availablePoints(const AIImageViewModel& model) {
  const auto& balance = model.wallet().balance();
  return balance ? balance->available : 0;
}

// Reports and answers in one step: true means the info toast has already been pushed, so again and
// retry just leave. The placeholder of a turn still being created can count as running too.
bool busyConversation(AIImageViewModel& model) {
  if (!runningTurnKey(model)) return false;
  toast(model, AIToast::Kind::info, localizedString(QStringLiteral("desktop.aiimage.toast.busyConversation")));
  return true;
}

qint64 tierPrice(const AIPrices& prices, AITier tier) {
  switch (tier) {
    case AITier::fast: return prices.fast;
    case AITier::hd: return prices.hd;
    case AITier::standard: break;
  }
  return prices.standard;
}

// Only the first reference matters to a vector turn. Checks are looked up by the composer
// reference's own id, not by the id of its input.
std::optional<AIVectorPrecheckStatus> firstPrecheck(const AIImageViewModel& model) {
  const auto& refs = model.published().composer.refs;
  if (refs.empty()) return std::nullopt;
  return model.vectorController().precheckStatus(refs.front().id);
}

// Confirmations are kept by input id, unlike the checks. A reference rebuilt by reuseTurnInput
// gets a new composer id but the same input, so an earlier confirmation still holds for it while
// its check does not carry over.
bool firstSourceConfirmed(const AIImageViewModel& model) {
  const auto& refs = model.published().composer.refs;
  return !refs.empty() && refs.front().input &&
         model.vectorController().confirmedSources().contains(refs.front().input->id);
}

AITurnMode turnMode(AIComposerMode mode) {
  switch (mode) {
    case AIComposerMode::templateMode: return AITurnMode::templateTurn;
    case AIComposerMode::direct: return AITurnMode::direct;
    case AIComposerMode::chat: break;
  }
  return AITurnMode::chat;
}

// Takes the pointer by value because the coroutine outlives the call in sendTurn that starts it.
QCoro::Task<> reloadSessions(QPointer<AIImageViewModel> model) {
  if (!model) co_return;
  QCoro::Task<> loaded = model->store().loadSessions(std::nullopt);
  co_await std::move(loaded);
}

}  // namespace

// The snapshot has to be copied before this runs; ratio and count are left alone, so the next turn
// starts with the same settings.
void clearComposerInput(AIImageViewModel& model) {
  changeComposerDraft(model, [](AIComposerDraft& draft) { draft.text.clear(); });
  changeComposerDraft(model, [](AIComposerDraft& draft) { draft.templateId.reset(); });
  changeComposerDraft(model, [](AIComposerDraft& draft) { draft.refs.clear(); });
}

void restoreComposer(AIImageViewModel& model, const std::optional<AIComposerDraft>& snapshot) {
  if (!snapshot) return;
  // A single filled field is enough to drop the snapshot. If the user typed one letter while the
  // turn was being refused, that letter stays and the old text, template and references are not
  // merged in.
  const AIComposerDraft& now = model.published().composer;
  // The user typed or picked something meanwhile: that stays.
  if (!now.text.isEmpty() || !now.refs.empty() || now.templateId) return;
  changeComposerDraft(model, [&](AIComposerDraft& draft) { draft = *snapshot; });
}

// Passes the points, the price, the first check and the limits of the moment, so the result is a
// picture of now and has to be built again after any composer change.
std::optional<AIVectorComposerState> vectorComposerState(const AIImageViewModel& model) {
  const auto chosen = selectedTemplate(model);
  if (!chosen || chosen->kind != QLatin1String("vector")) return std::nullopt;
  const AIComposerDraft& draft = model.published().composer;
  return AIVectorComposerState::make(static_cast<qint64>(draft.refs.size()), text::characterCount(draft.text),
                                     availablePoints(model), composerEstimate(model), firstPrecheck(model),
                                     maxRefs(model), maxTextLength(model));
}

QCoro::Task<> send(QPointer<AIImageViewModel> model) {
  if (!model) co_return;
  // confirmVector comes here straight from its dialog without asking for a verdict, so the check
  // has to stand here as well as in the callers.
  if (!sendInputs(*model).verdict().as<AISendVerdict::Ready>()) co_return;
  // A vector template has conditions of its own beyond the general verdict; without one selected
  // there is no state and this check lets the turn through.
  if (const auto vector = vectorComposerState(*model); vector && !vector->sendEnabled) co_return;
  // Held as a copy because clearing the composer below resets the template id, after which
  // selectedTemplate would find nothing.
  const std::optional<AITemplate> chosen = selectedTemplate(*model);
  const AIComposerDraft& composer = model->published().composer;
  AITurnDraft draft;
  draft.mode = turnMode(composerMode(*model));
  draft.text = text::trimmedWhitespaceAndNewlines(composer.text);
  // A reference without an input has nothing the service could refer to, so it is left out of the
  // draft; the echo below still lists it.
  for (const AIComposerRef& ref : composer.refs)
    if (ref.input) draft.refs.push_back(*ref.input);
  draft.params = AITurnParams{AITier::standard, composer.ratio, composer.count};
  if (chosen) {
    if (chosen->kind == QLatin1String("vector")) {
      // A vector turn goes out without tier, ratio and count, which is why retry has a separate
      // branch to price it.
      draft.params.reset();
      QMap<QString, QString> vars = chosen->defaultsByKey();
      // Inserting into a QMap replaces an existing value, so the defaults go in first and the
      // user's choices win. With defaults a=1, b=2 and a choice b=5, the turn gets a=1, b=5.
      for (const auto& [key, value] : model->vectorController().composerVars()) vars.insert(key, value);
      draft.templateInput = AITemplateInput{chosen->id, vars};
      draft.vectorAck = vectorAckForSend(*model);
    } else {
      draft.templateInput = AITemplateInput{chosen->id, defaultVariableValues(*chosen)};
    }
  }
  AIUserEcho echo;
  echo.text = draft.text;
  if (chosen) {
    echo.templateId = chosen->id;
    echo.templateName = chosen->name;
    echo.templateIcon = selectedTemplateIcon(*model);
  }
  for (const AIComposerRef& ref : composer.refs)
    echo.refs.push_back(
        AIEchoRef{ref.thumbnail, ref.thumbURL, ref.input, false, ref.source == AIComposerRef::Source::result});
  echo.sentAt = model->clock().now();
  // The echo takes its copy only once the draft is complete and before the draft is moved away
  // below. retryDraft later returns exactly this copy.
  echo.draft = draft;
  // A real copy, not a reference: composer refers to the published state, which the next line
  // empties.
  const AIComposerDraft snapshot = composer;
  clearComposerInput(*model);
  QCoro::Task<> sent = sendTurn(model, std::move(draft), std::move(echo), snapshot);
  co_await std::move(sent);
}

// Draft, echo and snapshot are taken by value so that they live in the coroutine and can still be
// used for the refusal after the wait. Passing no echo is allowed; the turn is then shown from
// what the store knows. Passing no snapshot means a refusal gives nothing back to the composer.
QCoro::Task<> sendTurn(QPointer<AIImageViewModel> model, AITurnDraft draft, std::optional<AIUserEcho> echo,
                       std::optional<AIComposerDraft> snapshot) {
  if (!model) co_return;
  const QString local = AIImageStore::kLocalKey;
  // Published before the store is asked, so the message is visible while the turn is being
  // created. Without an echo the entry is removed, or the previous send's message would appear
  // above this turn.
  model->publish([&](AIImageViewModel::Published& state) {
    if (echo)
      state.echoes.insert_or_assign(local, *echo);
    else
      state.echoes.erase(local);
  });
  QCoro::Task<bool> created = model->store().send(draft, l10n::appLanguageCode());
  const bool accepted = co_await std::move(created);
  // The page may have closed during the wait; the QPointer is then null and nothing below may
  // touch the model.
  if (!model) co_return;
  const auto& echoes = model->published().echoes;
  const auto kept = echoes.find(local);
  // Another send may have put its own echo there meanwhile.
  const bool stillOurs = kept == echoes.end() ? !echo : (echo && kept->second == *echo);
  const std::optional<QString> turnId = model->store().lastCreatedTurnId();
  // Both are needed: without an id there is no key to move the echo to.
  if (accepted && turnId) {
    model->publish([&](AIImageViewModel::Published& state) {
      // With no echo, an entry under the new id is removed so that userEcho falls back to the turn
      // stored for it.
      if (echo)
        state.echoes.insert_or_assign(*turnId, *echo);
      else
        state.echoes.erase(*turnId);
      // Erasing without this test would take away the message of another send that is still
      // waiting under the same key.
      if (stillOurs) state.echoes.erase(local);
    });
    // A QCoro task starts running when called and goes on after its handle is dropped, so the
    // session list refreshes on its own and sendTurn ends without waiting for it.
    QCoro::Task<> task = reloadSessions(model);
    Q_UNUSED(task);
    co_return;
  }
  // A failed placeholder keeps the user's message above its card.
  if (stillOurs && !model->store().turns().contains(local))
    model->publish([&](AIImageViewModel::Published& state) { state.echoes.erase(local); });
  if (const auto failure = model->store().lastSendFailure()) handleSendFailure(*model, *failure, draft, echo, snapshot);
}

// Picks the reaction by the catalogue state of the error code, not by the HTTP status. Most
// branches first give the composer back, because send emptied it before the answer was known; the
// states that leave a failed card do not, since the message stays with that card and can be
// retried from there.
void handleSendFailure(AIImageViewModel& model, const AISendFailure& failure, const AITurnDraft& draft,
                       const std::optional<AIUserEcho>& echo, const std::optional<AIComposerDraft>& snapshot) {
  const QString code = failure.body.error;
  const AIErrorSpec& row = AIErrorSpec::forCode(code);
  using State = AIErrorUIState;
  switch (row.uiState) {
    case State::gateLogin:
    case State::home:
    case State::gatePhone:
    case State::gateRegion:
    case State::gateSuspended:
      restoreComposer(model, snapshot);
      // These five states show no message here; the gate is asked again instead.
      model.gate().refetch(true);
      return;
    case State::consent: {
      restoreComposer(model, snapshot);
      // An absent kind equals neither word and so takes the last branch, which withdraws the
      // accepted consent and asks the gate again.
      const std::optional<QString>& kind = failure.body.consentKind;
      if (kind == QStringLiteral("portrait")) {
        model.held().pendingPortraitResend = AIHeldTurn{draft, echo, std::nullopt};
        model.publish([](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::Portrait{}}; });
      } else if (kind == QStringLiteral("cross_border")) {
        model.held().pendingCrossBorderResend = AIHeldTurn{draft, echo, snapshot};
        demandCrossBorderConsent(model);
      } else {
        model.publish([](AIImageViewModel::Published& state) { state.consentAccepted = false; });
        model.gate().refetch(true);
      }
      return;
    }
    case State::toast:
      restoreComposer(model, snapshot);
      toast(model, AIToast::Kind::warning, aiErrorTitle(code));
      return;
    case State::autoSubscribe:
      restoreComposer(model, snapshot);
      // With the active turn's id the store follows that turn: nothing to say.
      if (!failure.body.activeTurnId) toast(model, AIToast::Kind::info, aiErrorTitle(code));
      return;
    case State::banner:
      restoreComposer(model, snapshot);
      // The toast passes, while this flag stays in the published state after it.
      model.publish([](AIImageViewModel::Published& state) { state.chatQuotaExhausted = true; });
      toast(model, AIToast::Kind::info,
            localizedString(QStringLiteral("desktop.aiimage.error.chat_quota_exceeded.body")));
      return;
    case State::blocked:
    case State::nofunds:
    case State::failed:
    case State::busy:
      // The failed turn's card is the report; the composer stays empty.
      return;
    case State::attachmentCheck:
      restoreComposer(model, snapshot);
      // Must follow the restore: the updated check is attached to the composer's first reference,
      // and with the composer still empty it would be dropped.
      applyVectorCheckUpdate(model, failure);
      toast(model, AIToast::Kind::warning,
            localizedFormat(row.keyPrefixForReason(failure.body.reason) + QStringLiteral(".title"), row.titleArgs, {}));
      return;
    case State::confirmDialog: {
      restoreComposer(model, snapshot);
      applyVectorCheckUpdate(model, failure);
      // Holds the whole turn so that confirmVector can send this very draft again with only the
      // acknowledgement added, whatever the composer contains by then.
      model.held().pendingVectorResend = AIHeldTurn{draft, echo, snapshot};
      const auto plan = AIVectorCreateTurnErrorPlan::make(failure.status, failure.body);
      // The dialog needs both its texts and the acknowledgement to send back; if either is
      // missing, none is opened.
      if (!plan || !plan->confirmKey || !plan->resendAck) return;
      AIVectorConfirmRequest request;
      request.keyPrefix = *plan->confirmKey;
      request.ack = *plan->resendAck;
      // confirmVector marks this input as confirmed, so it comes from the refused draft and not
      // from the composer, which may hold other references now.
      if (!draft.refs.empty()) request.ref = draft.refs.front();
      request.resend = true;
      model.publish(
          [&](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::VectorConfirm{request}}; });
      return;
    }
  }
}

std::optional<AIUserEcho> resendEcho(const AIImageViewModel& model, const QString& turnKey, const AITurnDraft& draft) {
  std::optional<AIUserEcho> echo = userEcho(model, turnKey);
  if (!echo) return std::nullopt;
  echo->sentAt = model.clock().now();
  // The echo must carry the draft that is really sent, since retryDraft reads it from there. After
  // an again, a retry therefore repeats the again and not the original turn.
  echo->draft = draft;
  return echo;
}

void showInsufficientPoints(AIImageViewModel& model, qint64 needed) {
  toast(model, AIToast::Kind::warning,
        localizedString(QStringLiteral("desktop.aiimage.toast.insufficient"),
                        {QString::number(needed), QString::number(availablePoints(model))}));
}

// Asks the service to repeat one image by its id, so the draft has neither text nor references.
// The price check comes before the lightbox is closed: with too few points the user stays where
// they were.
QCoro::Task<> again(QPointer<AIImageViewModel> model, QString turnKey, AIImageInfo image) {
  if (!model || busyConversation(*model)) co_return;
  const qint64 needed = estimatePoints(*model, turnKey, image);
  if (availablePoints(*model) < needed) {
    showInsufficientPoints(*model, needed);
    co_return;
  }
  model->publish([](AIImageViewModel::Published& state) { state.lightbox.reset(); });
  AITurnDraft draft;
  draft.mode = AITurnMode::again;
  draft.againOf = image.imageId;
  std::optional<AIUserEcho> echo = resendEcho(*model, turnKey, draft);
  QCoro::Task<> sent = sendTurn(model, std::move(draft), std::move(echo), std::nullopt);
  co_await std::move(sent);
}

// Uses the turn's own draft, not the composer, and passes no snapshot, so a refusal leaves the
// composer as it is.
QCoro::Task<> retry(QPointer<AIImageViewModel> model, QString turnKey) {
  if (!model || busyConversation(*model)) co_return;
  std::optional<AITurnDraft> draft = retryDraft(*model, turnKey);
  if (!draft) co_return;
  std::optional<AITemplate> chosen;
  if (draft->templateInput) {
    // Looks for the template among those offered now; if it has gone, the turn is still sent but
    // is not treated as a vector turn here.
    for (const AITemplate& offered : visibleTemplates(*model))
      if (offered.id == draft->templateInput->id) chosen = offered;
  }
  if (chosen && chosen->kind == QLatin1String("vector")) {
    // An unknown vector price counts as 0, which any balance that is not negative covers.
    const qint64 needed = vectorPoints(*model).value_or(0);
    if (availablePoints(*model) < needed) {
      showInsufficientPoints(*model, needed);
      co_return;
    }
  } else if (draft->mode != AITurnMode::chat && draft->params) {
    const AIPrices prices = displayPrices(*model);
    // The first reference is free and each further one costs extra, once for the turn and not per
    // image. With 3 images at 10 points, 3 references and 2 points per extra one, that is 3 * 10 +
    // 2 * 2 = 34.
    const qint64 needed = std::max<qint64>(draft->params->count, 0) * tierPrice(prices, draft->params->tier) +
                          std::max<qint64>(static_cast<qint64>(draft->refs.size()) - 1, 0) * prices.extraRefPoints;
    if (availablePoints(*model) < needed) {
      showInsufficientPoints(*model, needed);
      co_return;
    }
  }
  std::optional<AIUserEcho> echo = resendEcho(*model, turnKey, *draft);
  QCoro::Task<> sent = sendTurn(model, std::move(*draft), std::move(echo), std::nullopt);
  co_await std::move(sent);
}

QCoro::Task<> stop(QPointer<AIImageViewModel> model) {
  if (!model) co_return;
  const std::optional<QString> running = runningTurnKey(*model);
  // The placeholder has no turn on the service yet.
  if (!running || *running == AIImageStore::kLocalKey) co_return;
  QCoro::Task<> cancelled = stopTurn(model, *running);
  co_await std::move(cancelled);
}

QCoro::Task<> stopTurn(QPointer<AIImageViewModel> model, QString turnId) {
  if (!model) co_return;
  // The client is kept in the coroutine, so the request does not need the view model to outlive
  // the wait.
  const AIImageClient client = model->client();
  AITask<AICancelResponse> pending = client.cancelTurn(turnId);
  // The turn's stream reports the cancellation; the answer itself is not shown.
  co_await std::move(pending);
}

void resumeFollowing(AIImageViewModel& model, const QString& turnKey) {
  const auto& turns = model.store().turns();
  const auto found = turns.find(turnKey);
  if (found == turns.end()) return;
  // Goes on after the last event seen: a lastSeq of 7 is passed as "7", while 0 means nothing was
  // seen and the stream is followed without a starting point.
  const qint64 seq = found->second.lastSeq;
  model.store().follow(turnKey, seq >= 1 ? std::optional(QString::number(seq)) : std::nullopt);
}

// Replaces the composer's text, template and references even if the user has begun something else;
// ratio and count stay. Without an echo nothing changes.
void reuseTurnInput(AIImageViewModel& model, const QString& turnKey) {
  const std::optional<AIUserEcho> echo = userEcho(model, turnKey);
  if (!echo) return;
  changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.text = echo->text; });
  std::optional<qint64> templateId;
  if (echo->templateId) {
    const auto offered = visibleTemplates(model);
    // A template that is no longer offered is dropped, and the composer then has none selected.
    if (std::ranges::any_of(offered, [&](const AITemplate& t) { return t.id == *echo->templateId; }))
      templateId = echo->templateId;
  }
  changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.templateId = templateId; });
  const auto& config = model.gate().config();
  const qint64 limit = config && config->limits ? config->limits->maxRefs : AILimits::builtIn().maxRefs;
  std::vector<AIComposerRef> refs;
  // The limit counts places in the echo, so a skipped reference uses one up: with a limit of 4 and
  // the second of five expired, three come back.
  for (std::size_t i = 0; i < echo->refs.size() && static_cast<qint64>(i) < limit; ++i) {
    const AIEchoRef& sent = echo->refs[i];
    if (!sent.input || sent.expired) continue;
    AIComposerRef ref;
    ref.id = QUuid::createUuid();
    ref.source = sent.fromResult ? AIComposerRef::Source::result : AIComposerRef::Source::upload;
    ref.status = AIComposerRef::Status::ready;
    ref.input = sent.input;
    ref.thumbnail = sent.thumbnail;
    ref.thumbURL = sent.thumbURL;
    refs.push_back(std::move(ref));
  }
  // The references are moved out, so this change may run only once.
  changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.refs = std::move(refs); });
  model.publish([](AIImageViewModel::Published& state) { ++state.focusToken; });
}

// Returning false means there is nothing to ask, not that sending is allowed; send still makes its
// own checks. A check that is pending or absent opens no dialog.
bool confirmVectorIfNeeded(AIImageViewModel& model) {
  const auto vector = vectorComposerState(model);
  if (!vector || !vector->needsConfirm) return false;
  const auto& refs = model.published().composer.refs;
  if (refs.empty()) return false;
  const auto status = firstPrecheck(model);
  if (!status || status->isPending()) return false;
  if (firstSourceConfirmed(model)) return false;
  const AIVectorCheckDisplay display = AIVectorCheckDisplay::make(*status);
  AIVectorConfirmRequest request;
  // Without a key of its own the check takes the catalogue's default confirmation texts.
  request.keyPrefix = display.confirmKey.value_or(
      AIErrorSpec::forCode(QStringLiteral("vector_confirm_required")).keyPrefixForReason(std::nullopt));
  request.ack = display.ack.value_or(QStringLiteral("complex"));
  request.ref = refs.front().input;
  request.resend = false;
  model.publish([&](AIImageViewModel::Published& state) { state.modal = AIModal{AIModal::VectorConfirm{request}}; });
  return true;
}

// Gives an acknowledgement only when the finished check asks for confirmation and the user has
// confirmed that source. The pending test comes first because the check's result is read right
// after it.
std::optional<QString> vectorAckForSend(const AIImageViewModel& model) {
  const auto status = firstPrecheck(model);
  if (!status || status->isPending() || status->checked->action != QLatin1String("confirm")) return std::nullopt;
  if (!firstSourceConfirmed(model)) return std::nullopt;
  return AIVectorCheckDisplay::make(*status).ack;
}

void confirmVector(AIImageViewModel& model, const AIVectorConfirmRequest& request) {
  model.publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
  // Has to happen before send below, which reads the confirmed sources through vectorAckForSend to
  // decide whether an acknowledgement goes along.
  if (request.ref) model.vectorController().confirmSource(request.ref->id);
  if (request.resend && model.held().pendingVectorResend) {
    // The slot is emptied before sending: the new attempt may be refused in turn and put its own
    // held turn there, which must not be wiped afterwards.
    AIHeldTurn held = *std::exchange(model.held().pendingVectorResend, std::nullopt);
    held.draft.vectorAck = request.ack;
    // The refusal gave the input back to the composer. If it is still the same it is cleared, as
    // it is now being sent; if the user has changed it, it stays.
    if (held.restore && model.published().composer == *held.restore) clearComposerInput(model);
    QCoro::Task<> task =
        sendTurn(QPointer(&model), std::move(held.draft), std::move(held.echo), std::move(held.restore));
    Q_UNUSED(task);
    return;
  }
  // The first confirmation, before anything was sent, ends here, and so does a resend whose held
  // turn is gone.
  QCoro::Task<> task = send(QPointer(&model));
  Q_UNUSED(task);
}

void chooseAnotherVectorSource(AIImageViewModel& model, const std::function<void(bool multiple)>& openPanel) {
  model.publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
  // The refused turn is given up, so a later confirmation cannot send it with the old source.
  model.held().pendingVectorResend.reset();
  const auto chosen = selectedTemplate(model);
  if (!chosen || chosen->kind != QLatin1String("vector")) {
    for (const AITemplate& offered : visibleTemplates(model)) {
      if (offered.kind != QLatin1String("vector")) continue;
      changeComposerDraft(model, [&](AIComposerDraft& draft) { draft.templateId = offered.id; });
      // The template's defaults are filled in only when no variables are set, so choices already
      // made survive the change of source.
      if (model.vectorController().composerVars().empty())
        model.vectorController().setComposerVars(offered.defaultsByKey().toStdMap());
      break;
    }
  }
  const auto& refs = model.published().composer.refs;
  // With no reference the target is cleared, so that one left from before does not steer the next
  // pick.
  model.vectorController().setReplaceTarget(refs.empty() ? std::nullopt : std::optional(refs.front().id));
  pickReferenceImages(model, openPanel);
}

void applyVectorCheckUpdate(AIImageViewModel& model, const AISendFailure& failure) {
  const auto plan = AIVectorCreateTurnErrorPlan::make(failure.status, failure.body);
  const auto& refs = model.published().composer.refs;
  if (!plan || !plan->updatedCheck || refs.empty()) return;
  model.vectorController().setPrecheck(refs.front().id, AIVectorPrecheckStatus::of(*plan->updatedCheck));
}

// The action is worked out afresh from the model at the click, so it follows the current state and
// not what the button showed when it was last drawn.
void performSendButtonAction(AIImageViewModel& model, const std::function<void(bool multiple)>& openPanel) {
  const AISendButtonModel button = composerSendButton(model);
  switch (button.action) {
    case AISendButtonModel::Action::stop: {
      QCoro::Task<> task = stop(QPointer(&model));
      Q_UNUSED(task);
      return;
    }
    case AISendButtonModel::Action::pickImage: {
      const auto chosen = selectedTemplate(model);
      const auto& refs = model.published().composer.refs;
      // For a vector template with an image already there, the pick replaces that image instead of
      // adding a second one.
      if (chosen && chosen->kind == QLatin1String("vector") && !refs.empty())
        model.vectorController().setReplaceTarget(refs.front().id);
      pickReferenceImages(model, openPanel);
      return;
    }
    case AISendButtonModel::Action::send: {
      if (confirmVectorIfNeeded(model)) return;
      QCoro::Task<> task = send(QPointer(&model));
      Q_UNUSED(task);
      return;
    }
    case AISendButtonModel::Action::idle: return;
  }
}

void sendFromComposer(AIImageViewModel& model) {
  if (submitComposer(model) != AIComposerSubmit::send) return;
  if (confirmVectorIfNeeded(model)) return;
  QCoro::Task<> task = send(QPointer(&model));
  Q_UNUSED(task);
}

}  // namespace kelvane
