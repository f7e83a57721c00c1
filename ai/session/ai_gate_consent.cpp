/*
 * Works out which gate, if any, covers the page, and carries the consents to the service. The
 * consent cards and the withdrawal each raise an in-flight flag in the published state, await the
 * answer and then publish the outcome. An accepted notice or cross-border consent ends in
 * completeConsent, which fetches the configuration again and restarts the work parked in
 * model->held(). The model can disappear during an await, so the QPointer is tested again before
 * it is dereferenced. A path that ended with its flag still up would block the next submission.
 */
#include "ai_gate_consent.h"

#include <qcoro/qcorosignal.h>

#include <algorithm>

#include "ai_composer_state.h"
#include "ai_consent_records.h"
#include "ai_page_activation.h"
#include "ai_reference_intake.h"
#include "ai_send_flow.h"
#include "ai_vector_flow.h"
#include "l10n.h"

namespace kelvane {

using l10n::localizedString;

namespace {

void setFlags(AIImageViewModel& model, const std::function<void(AIImageViewModel::Published&)>& change) {
  model.publish(change);
}

void toast(AIImageViewModel& model, AIToast::Kind kind, const char* key, std::chrono::milliseconds duration) {
  model.pushToast(kind, localizedString(QString::fromLatin1(key)), duration);
}

// Ends once no fetch of the gate runs, a fetch chained after the one awaited included.
QCoro::Task<> gateSettled(QPointer<AIImageViewModel> model) {
  // The condition is tested again after each signal, because configChanged may announce one fetch
  // while a chained one is already running. With no fetch in flight the loop ends without waiting,
  // and a model destroyed meanwhile ends it through the QPointer.
  while (model && model->gate().inFlight()) {
    AIImageFeatureGate* gate = &model->gate();
    co_await qCoro(gate, &AIImageFeatureGate::configChanged);
  }
}

// The consent card's last steps: the configuration fetched again, the guard lifted, the page
// refreshed, held work resumed and the composer focused.
QCoro::Task<> completeConsent(QPointer<AIImageViewModel> model) {
  QCoro::Task<> settled = refetchGateAndWait(model);
  co_await std::move(settled);
  if (!model) co_return;
  // The guard falls only after the forced fetch is over, so the card cannot be submitted a second
  // time before that. The refresh and the held work run with the guard already down.
  setFlags(*model, [](AIImageViewModel::Published& state) { state.consentSubmitting = false; });
  QCoro::Task<> refreshed = refresh(model);
  co_await std::move(refreshed);
  QCoro::Task<> resumed = resumeAfterConsent(model);
  co_await std::move(resumed);
  if (!model) co_return;
  setFlags(*model, [](AIImageViewModel::Published& state) { ++state.focusToken; });
}

// The cross-border consent while the guard is up, then the completion; a refusal lifts the guard.
QCoro::Task<> crossBorderThenComplete(QPointer<AIImageViewModel> model) {
  QCoro::Task<bool> crossBorder = submitCrossBorderConsent(model);
  const bool given = co_await std::move(crossBorder);
  if (!model) co_return;
  if (!given) {
    setFlags(*model, [](AIImageViewModel::Published& state) { state.consentSubmitting = false; });
    co_return;
  }
  QCoro::Task<> completed = completeConsent(model);
  co_await std::move(completed);
}

QCoro::Task<> sendPortraitConsent(QPointer<AIImageViewModel> model, bool remember, std::optional<AIHeldTurn> held) {
  if (!model) co_return;
  // The client is a copy in the coroutine's own frame, so the request does not use the model
  // across the await.
  const AIImageClient client = model->client();
  AITask<AIConsentResponse> pending = client.consent(AIConsentRequest::portrait(remember));
  // Whatever the service answered, the held turn goes again.
  co_await std::move(pending);
  if (!model || !held) co_return;
  QCoro::Task<> sent = sendTurn(model, std::move(held->draft), std::move(held->echo), std::nullopt);
  co_await std::move(sent);
}

}  // namespace

std::optional<AIGateKind> gateKind(const AIImageViewModel& model) {
  const auto& config = model.gate().config();
  // A gate record settles the answer even when it names no gate: the profile is not looked at
  // then.
  if (config && config->gate) return configGateKind(config);
  if (!isSignedIn(model.accountProfile())) return AIGateKind::login;
  return std::nullopt;
}

bool crossBorderConsentGranted(const AIImageViewModel& model) {
  // Consent counts only on a page without a gate, with the transfer marked as required and no
  // prompt needed. With required true and granted false, the local flag set by
  // submitCrossBorderConsent still gives true; with required false the answer is false whatever
  // the flags say.
  if (gateKind(model)) return false;
  const auto& config = model.gate().config();
  if (!config || !config->gate || !config->gate->crossBorder || !config->gate->crossBorder->required) return false;
  if (!consentInputs(model).prompt().as<AIConsentPrompt::NotNeeded>()) return false;
  return config->gate->crossBorder->granted || model.published().crossBorderAcceptedLocally;
}

bool hasServiceInfo(const AIImageViewModel& model) {
  const auto& config = model.gate().config();
  if (config && config->disclosure && (!config->disclosure->lines.empty() || !config->disclosure->title.isEmpty()))
    return true;
  return crossBorderConsentGranted(model);
}

QCoro::Task<> refetchGateAndWait(QPointer<AIImageViewModel> model) {
  // A fetch begun before the consent could bring back the old state, so it is waited out first and
  // the forced fetch starts after it.
  QCoro::Task<> before = gateSettled(model);
  co_await std::move(before);
  if (!model) co_return;
  model->gate().refetch(true);
  QCoro::Task<> after = gateSettled(model);
  co_await std::move(after);
}

QCoro::Task<> submitConsent(QPointer<AIImageViewModel> model, bool withCrossBorder) {
  // Test and raise happen without an await between them, so on the one thread a second call finds
  // the flag up and returns.
  if (!model || model->published().consentSubmitting) co_return;
  setFlags(*model, [](AIImageViewModel::Published& state) { state.consentSubmitting = true; });
  // After a cross-border refusal the notice is already accepted; a new attempt skips it and goes
  // straight on.
  if (!model->published().consentAccepted) {
    const AIImageClient client = model->client();
    AITask<AIConsentResponse> pending =
        client.consent(AIConsentRequest::notice(model->gate().config(), installIdentifier()));
    const AIResult<AIConsentResponse> answer = co_await std::move(pending);
    if (!model) co_return;
    if (!answer) {
      setFlags(*model, [](AIImageViewModel::Published& state) { state.consentSubmitting = false; });
      toast(*model, AIToast::Kind::error, "desktop.aiimage.toast.consentFailed", AIImageViewModel::kToastLong);
      co_return;
    }
    setFlags(*model, [](AIImageViewModel::Published& state) { state.consentAccepted = true; });
    if (answer->balance) model->wallet().setBalance(answer->balance);
  }
  QCoro::Task<> completed = withCrossBorder ? crossBorderThenComplete(model) : completeConsent(model);
  co_await std::move(completed);
}

QCoro::Task<bool> submitCrossBorderConsent(QPointer<AIImageViewModel> model) {
  if (!model) co_return false;
  const AIImageClient client = model->client();
  AITask<AIConsentResponse> pending =
      client.consent(AIConsentRequest::crossBorder(model->gate().config(), installIdentifier()));
  const AIResult<AIConsentResponse> answer = co_await std::move(pending);
  if (!model) co_return false;
  if (answer) {
    setFlags(*model, [](AIImageViewModel::Published& state) {
      state.crossBorderAcceptedLocally = true;
      state.crossBorderDemanded = false;
    });
    co_return true;
  }
  const AIClientError& error = answer.error();
  // Only status 400 with the field "version" means outdated text; 400 on another field, or a 500,
  // gets the plain failure toast. The refetch ends before false is returned, so a caller's guard
  // stays up until it is over.
  if (error.kind == AIClientError::Kind::api && error.status == 400 && error.body.field == QStringLiteral("version")) {
    // The service has a newer version of the text: the card shows it after the new configuration.
    toast(*model, AIToast::Kind::warning, "desktop.aiimage.toast.crossBorderOutdated", AIImageViewModel::kToastShort);
    QCoro::Task<> settled = refetchGateAndWait(model);
    co_await std::move(settled);
    co_return false;
  }
  toast(*model, AIToast::Kind::error, "desktop.aiimage.toast.consentFailed", AIImageViewModel::kToastLong);
  co_return false;
}

QCoro::Task<> acceptCrossBorderConsent(QPointer<AIImageViewModel> model) {
  if (!model || model->published().consentSubmitting) co_return;
  setFlags(*model, [](AIImageViewModel::Published& state) { state.consentSubmitting = true; });
  QCoro::Task<> completed = crossBorderThenComplete(model);
  co_await std::move(completed);
}

QCoro::Task<> resumeAfterConsent(QPointer<AIImageViewModel> model) {
  if (!model) co_return;
  const auto holds = [&](const QUuid& id) {
    return std::ranges::any_of(model->published().composer.refs,
                               [&](const AIComposerRef& ref) { return ref.id == id; });
  };
  // Each store is emptied before its entries are restarted, so work held again meanwhile lands in
  // the emptied store and does not disturb the loop.
  auto uploads = std::exchange(model->held().pendingCrossBorderUploads, {});
  for (auto& [id, entry] : uploads) {
    // The reference may have left the composer while its upload was held; such an entry is
    // dropped.
    if (!holds(id)) continue;
    // A QCoro task starts at the call and runs on after its Task object is gone, so the uploads
    // proceed side by side without being awaited.
    QCoro::Task<> task = resumeReferenceUpload(model, id, entry.first, entry.second);
    Q_UNUSED(task);
  }
  auto vectorUploads = std::exchange(model->held().pendingCrossBorderVectorUploads, {});
  for (auto& [id, entry] : vectorUploads) {
    if (!holds(id)) continue;
    auto& [name, source, prepared] = entry;
    QCoro::Task<> task = precheckVectorSource(model, id, name, source, prepared);
    Q_UNUSED(task);
  }
  std::optional<AIHeldTurn> held = std::exchange(model->held().pendingCrossBorderResend, std::nullopt);
  if (!held) co_return;
  // The composer is cleared only if it still equals the snapshot held with the turn. Input changed
  // since then is not part of that turn and stays.
  if (held->restore && model->published().composer == *held->restore) clearComposerInput(*model);
  QCoro::Task<> sent = sendTurn(model, std::move(held->draft), std::move(held->echo), std::move(held->restore));
  co_await std::move(sent);
}

void demandCrossBorderConsent(AIImageViewModel& model) {
  // Read before the publish below overwrites it: of several refusals in a row only the first
  // starts a refetch.
  const bool already = model.published().crossBorderDemanded;
  setFlags(model, [](AIImageViewModel::Published& state) {
    state.crossBorderDemanded = true;
    state.crossBorderAcceptedLocally = false;
  });
  if (already) return;
  QCoro::Task<> task = refetchGateAndWait(QPointer(&model));
  Q_UNUSED(task);
}

QCoro::Task<bool> withdrawCrossBorderConsent(QPointer<AIImageViewModel> model) {
  if (!model || model->published().withdrawSubmitting) co_return false;
  setFlags(*model, [](AIImageViewModel::Published& state) { state.withdrawSubmitting = true; });
  const AIImageClient client = model->client();
  AITask<AIConsentResponse> pending = client.revokeConsent(QStringLiteral("cross_border"));
  const AIResult<AIConsentResponse> answer = co_await std::move(pending);
  if (!model) co_return false;
  if (!answer) {
    toast(*model, AIToast::Kind::error, "desktop.aiimage.toast.withdrawFailed", AIImageViewModel::kToastLong);
    setFlags(*model, [](AIImageViewModel::Published& state) { state.withdrawSubmitting = false; });
    co_return false;
  }
  setFlags(*model, [](AIImageViewModel::Published& state) {
    state.modal.reset();
    state.crossBorderAcceptedLocally = false;
    state.crossBorderDemanded = false;
  });
  toast(*model, AIToast::Kind::success, "desktop.aiimage.toast.crossBorderWithdrawn", AIImageViewModel::kToastShort);
  // The withdrawal guard stays up until the refetch is over. If the model dies meanwhile the
  // result is still true, since the service took the withdrawal.
  QCoro::Task<> settled = refetchGateAndWait(model);
  co_await std::move(settled);
  if (!model) co_return true;
  setFlags(*model, [](AIImageViewModel::Published& state) { state.withdrawSubmitting = false; });
  co_return true;
}

void confirmPortrait(AIImageViewModel& model, bool remember) {
  setFlags(model, [](AIImageViewModel::Published& state) { state.modal.reset(); });
  if (remember) model.held().portraitRememberedLocally = true;
  // Moved out so that the held turn is sent at most once. The focus request below does not wait
  // for the service.
  std::optional<AIHeldTurn> held = std::exchange(model.held().pendingPortraitResend, std::nullopt);
  QCoro::Task<> task = sendPortraitConsent(QPointer(&model), remember, std::move(held));
  Q_UNUSED(task);
  setFlags(model, [](AIImageViewModel::Published& state) { ++state.focusToken; });
}

void removePortraitRefs(AIImageViewModel& model, const std::vector<QUuid>& refIds) {
  setFlags(model, [](AIImageViewModel::Published& state) { state.modal.reset(); });
  // The held turn is discarded, not sent; the user goes on from the composer without these
  // references.
  model.held().pendingPortraitResend.reset();
  for (const QUuid& id : refIds)
    if (std::ranges::any_of(model.published().composer.refs, [&](const AIComposerRef& ref) { return ref.id == id; }))
      removeRef(model, id);
}

}  // namespace kelvane
