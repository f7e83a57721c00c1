/*
 * Connects the page to its sources and reacts to what they report. activate() subscribes to the
 * gate, the store and the account; a report is queued through later() with a copy of its value and
 * ends in one of the DidChange handlers. An enabled configuration that leaves no gate standing
 * starts refresh(), which loads the catalog, then the wallet, then the conversations. The turn
 * handler compares each snapshot with the one before, kept in Held, so its spoken notices and
 * toasts follow from transitions, not from states.
 */
#include "ai_page_activation.h"

#include <set>

#include <QMetaObject>

#include <memory>

#include "ai_conversation_list.h"
#include "ai_gate_consent.h"
#include "ai_vector_progress_rules.h"
#include "l10n.h"
#include "log.h"

namespace kelvane {

using l10n::localizedString;

namespace {

bool isActive(AITurnPhase phase) {
  return phase == AITurnPhase::thinking || phase == AITurnPhase::typing || phase == AITurnPhase::drawing;
}

// The QPointer is taken by value because the coroutine may outlive its caller. The model is not
// touched after the wait, so one check is enough.
QCoro::Task<> reloadSessions(QPointer<AIImageViewModel> model) {
  if (!model) co_return;
  QCoro::Task<> loaded = model->store().loadSessions(std::nullopt);
  co_await std::move(loaded);
}

void startRefresh(AIImageViewModel& model) {
  QCoro::Task<> task = refresh(QPointer(&model));
  Q_UNUSED(task);
}

// Runs `handle` from the event loop, unless the view model is gone by then.
template <class Handle>
void later(AIImageViewModel* model, Handle handle) {
  // Queued even on the same thread: the handler runs after the emitting call has returned and can
  // itself change the store, as storeToastDidChange() does.
  QMetaObject::invokeMethod(
      model,
      [self = QPointer(model), handle = std::move(handle)] {
        if (self) handle(*self);
      },
      Qt::QueuedConnection);
}

}  // namespace

void AIImageViewModel::activate(AIAccountProfileSource& account) {
  if (activated_) return;
  activated_ = true;
  // Takes the place of a source given in Parts; accountProfile() reads this one from now on.
  account_ = &account;
  AIImageFeatureGate* gate = gate_;
  AIImageStore* store = store_.get();
  // The configuration: every fetch, and the one there is now.
  auto tellConfig = [this, gate] {
    // The configuration is copied now, so the handler sees this value even if the gate has moved
    // on before the event loop gets there.
    later(this, [config = gate->config()](AIImageViewModel& model) { configDidChange(model, config); });
  };
  cancellables_.push_back(connect(gate, &AIImageFeatureGate::configChanged, this, tellConfig));
  tellConfig();
  // The turn map: each new value of it, and the one there is now.
  auto turnsSeen = std::make_shared<std::optional<std::map<QString, AITurnUIState>>>();
  auto tellTurns = [this, store, turnsSeen] {
    // changed() is not specific to turns, so an equal map is dropped here. turnsSeen starts unset,
    // which equals no map: the first call goes through even with no turns.
    if (*turnsSeen == store->turns()) return;
    *turnsSeen = store->turns();
    // Each queued call carries its own snapshot and they run in order, so a phase that lasts for a
    // single change is still compared.
    later(this, [turns = store->turns()](AIImageViewModel& model) { turnsDidChange(model, turns); });
  };
  cancellables_.push_back(connect(store, &AIImageStore::changed, this, tellTurns));
  tellTurns();
  // The toast signal: each new value, and the one there is now.
  auto toastSeen = std::make_shared<std::optional<std::optional<AIStoreToast>>>();
  auto tellToast = [this, store, toastSeen] {
    if (*toastSeen == store->toast()) return;
    *toastSeen = store->toast();
    later(this, [toast = store->toast()](AIImageViewModel& model) { storeToastDidChange(model, toast); });
  };
  cancellables_.push_back(connect(store, &AIImageStore::changed, this, tellToast));
  tellToast();
  // The account: changes of the signed-in profile's masked number only, the present one skipped.
  auto maskOf = [](const std::optional<KVAccountEntitlement>& profile) -> std::optional<QString> {
    if (!profile) return std::nullopt;
    return profile->phoneMask;
  };
  // Only recorded: running accountDidChange() here would wipe the state of the account already
  // signed in.
  held_.followedAccount = maskOf(account.profile());
  cancellables_.push_back(connect(&account, &AIAccountProfileSource::profileChanged, this, [this, maskOf] {
    if (!account_) return;
    const std::optional<QString> mask = maskOf(account_->profile());
    // A profile change that keeps the mask ends here. The outer optional tells whether an account
    // is followed yet, the inner one whether somebody is signed in.
    if (held_.followedAccount && *held_.followedAccount == mask) return;
    held_.followedAccount = mask;
    later(this, [mask](AIImageViewModel& model) { accountDidChange(model, mask); });
  }));
}

void configDidChange(AIImageViewModel& model, const std::optional<AIConfig>& config) {
  if (!config || !config->enabled) return;
  model.publish([&](AIImageViewModel::Published& state) {
    // With a limit of 20, 20 used marks the quota as spent and 19 lifts the mark again. A
    // configuration without a quota leaves the mark alone.
    if (config->chatQuota) state.chatQuotaExhausted = config->chatQuota->used >= config->chatQuota->limit;
    if (config->gate) {
      // Once the service reports ready, the acceptances noted locally are dropped and its own
      // state counts.
      if (config->gate->state == QLatin1String("ready")) {
        state.consentAccepted = false;
        state.crossBorderAcceptedLocally = false;
      }
      const auto& crossBorder = config->gate->crossBorder;
      // The demand survives only while the configuration says required and not granted; a missing
      // cross-border section drops it too.
      if (!(crossBorder && crossBorder->required && !crossBorder->granted)) state.crossBorderDemanded = false;
    } else {
      state.crossBorderDemanded = false;
    }
    // Until paramsTouched is set the ratio follows each configuration; a missing or unknown word
    // gives autoRatio.
    if (!state.composer.paramsTouched)
      state.composer.ratio = config->defaultRatio
                                 ? aijson::parseWord<AIRatio>(*config->defaultRatio).value_or(AIRatio::autoRatio)
                                 : AIRatio::autoRatio;
  });
  if (!gateKind(model)) startRefresh(model);
}

void turnsDidChange(AIImageViewModel& model, const std::map<QString, AITurnUIState>& turns) {
  const WallTime now = model.clock().now();
  model.publish([&](AIImageViewModel::Published& state) {
    // The start is set when a turn is first seen drawing and then kept, so later snapshots do not
    // restart drawElapsed(). A turn already drawing at first sight counts from now.
    for (const auto& [key, turn] : turns)
      if (turn.phase == AITurnPhase::drawing && !state.drawStarts.contains(key)) state.drawStarts.emplace(key, now);
  });
  // Vectorisation progress and completion, spoken for the turns seen before; a vectorisation that
  // is done says so in its own words, in place of the general notice below.
  std::set<QString> spokenDone;
  for (const auto& [key, turn] : turns) {
    const auto before = model.held().lastTurnStates.find(key);
    // A turn absent from the last snapshot, such as one just loaded, has nothing to compare with
    // and stays silent.
    if (before == model.held().lastTurnStates.end()) continue;
    const std::optional<AIVectorText> said = vectorA11yAnnouncement(before->second, turn);
    if (!said) continue;
    model.announce(said->resolved());
    if (turn.phase == AITurnPhase::done) spokenDone.insert(key);
  }
  model.held().lastTurnStates = turns;
  std::map<QString, AITurnPhase>& lastPhases = model.held().lastPhases;
  bool reload = false;
  for (const auto& [key, turn] : turns) {
    const auto before = lastPhases.find(key);
    // Goes on only for a known turn that has left an active phase. Drawing to done passes; a first
    // sight of done does not, so loaded history is silent. Thinking to typing also passes, but
    // ends in the default case.
    if (before == lastPhases.end() || before->second == turn.phase || !isActive(before->second)) continue;
    switch (turn.phase) {
      case AITurnPhase::chatdone:
        if (turn.chatQuota && turn.chatQuota->used >= turn.chatQuota->limit)
          model.publish([](AIImageViewModel::Published& state) { state.chatQuotaExhausted = true; });
        break;
      case AITurnPhase::failed: model.announce(localizedString(QStringLiteral("desktop.aiimage.a11y.failed"))); break;
      case AITurnPhase::blocked: model.announce(localizedString(QStringLiteral("desktop.aiimage.a11y.blocked"))); break;
      case AITurnPhase::stopped:
        // The refund is named only for a stop in the image stage that gave points back; with 0
        // points the plain text is shown.
        if (turn.cancelStage == QStringLiteral("image") && turn.refundedPoints > 0)
          model.pushToast(AIToast::Kind::info,
                          localizedString(QStringLiteral("desktop.aiimage.toast.stoppedRefund"),
                                          {QString::number(turn.refundedPoints)}),
                          AIImageViewModel::kToastShort);
        else
          model.pushToast(AIToast::Kind::info, localizedString(QStringLiteral("desktop.aiimage.toast.stoppedText")),
                          AIImageViewModel::kToastShort);
        break;
      case AITurnPhase::done:
        if (!spokenDone.contains(key))
          model.announce(
              localizedString(QStringLiteral("desktop.aiimage.a11y.done"), {QString::number(turn.chargedPoints)}));
        // Only noted here, so several turns finishing in one snapshot share a single reload after
        // the loop.
        reload = true;
        break;
      default: break;
    }
  }
  // Rebuilt rather than updated: a turn that left the map is forgotten and counts as new if it
  // returns.
  lastPhases.clear();
  for (const auto& [key, turn] : turns) lastPhases.emplace(key, turn.phase);
  if (reload) {
    QCoro::Task<> task = reloadSessions(QPointer(&model));
    Q_UNUSED(task);
  }
}

void storeToastDidChange(AIImageViewModel& model, const std::optional<AIStoreToast>& toast) {
  if (!toast) return;
  if (*toast == AIStoreToast::loginRequired)
    model.gate().refetch(true);
  else
    model.pushToast(AIToast::Kind::success, localizedString(QStringLiteral("desktop.aiimage.toast.reconnected")),
                    AIImageViewModel::kToastShort);
  // Uses the signal up, whichever branch handled it. An empty toast returns at the top, so
  // clearing cannot make this handler run in circles.
  model.store().clearToast();
}

void accountDidChange(AIImageViewModel& model, const std::optional<QString>& phoneMask) {
  // The store, its disk cache and the wallet; the cache then belongs to the new account.
  model.store().reset();
  // After a sign-out there is no mask, and the emptied store is adopted for nobody.
  if (phoneMask) model.store().adoptAccount(*phoneMask);
  model.publish([](AIImageViewModel::Published& state) {
    state.echoes.clear();
    state.drawStarts.clear();
  });
  model.publish([](AIImageViewModel::Published& state) { state.composer = AIComposerDraft{}; });
  updateSearchQuery(model, QString());
  model.publish([](AIImageViewModel::Published& state) {
    state.searchResults.clear();
    state.modal.reset();
    state.lightbox.reset();
    state.consentAccepted = false;
    state.crossBorderAcceptedLocally = false;
    state.crossBorderDemanded = false;
  });
  AIImageViewModel::Held& held = model.held();
  // Held turns and uploads carry the former account's drafts and references, so they must not wait
  // on into the next account.
  held.pendingCrossBorderResend.reset();
  held.pendingCrossBorderUploads.clear();
  held.pendingCrossBorderVectorUploads.clear();
  held.pendingVectorResend.reset();
  model.vectorController().reset();
  held.lastTurnStates.clear();
  held.pendingPortraitResend.reset();
  // Lets the next refresh() load the conversations again, now for the new account.
  held.sessionsLoaded = false;
  held.portraitRememberedLocally = false;
}

QCoro::Task<> refresh(QPointer<AIImageViewModel> model, KVCancelToken token) {
  if (!model || token.cancelled()) co_return;
  // The service asks for a login although this machine has a signed-in profile, so the
  // configuration is fetched anew. If the gate still stands, the check below ends this run; a new
  // configuration without a gate starts another through configDidChange().
  if (gateKind(*model) == AIGateKind::login && isSignedIn(model->accountProfile())) {
    appLog(KVLogLevel::warn, QStringLiteral("AI 生图门槛与本机登录态不一致（服务端 login_required），强制重拉配置"),
           QStringLiteral("aiimage"));
    model->gate().refetch(true);
  }
  if (gateKind(*model)) co_return;
  QCoro::Task<> catalog = loadCatalog(model);
  co_await std::move(catalog);
  // Repeated after each wait, since the model may be gone or the token cancelled by then.
  if (!model || token.cancelled()) co_return;
  QCoro::Task<> wallet = model->wallet().refresh();
  co_await std::move(wallet);
  if (!model || token.cancelled() || model->held().sessionsLoaded) co_return;
  // Set first: a refresh that overlaps this one loads nothing more.
  model->held().sessionsLoaded = true;
  QCoro::Task<> sessions = model->store().loadSessions(std::nullopt);
  co_await std::move(sessions);
}

QCoro::Task<> loadCatalog(QPointer<AIImageViewModel> model) {
  if (!model) co_return;
  const auto& config = model->gate().config();
  // Copied before the wait, so the version noted afterwards is the one this request was made for,
  // even if the configuration changes meanwhile.
  const std::optional<QString> wanted = config ? config->catalogVersion : std::nullopt;
  const bool loaded = model->published().catalog.has_value();
  // Two absent versions count as equal, so a loaded catalog is not fetched again when the
  // configuration names none.
  if (loaded && wanted == model->held().loadedCatalogVersion) co_return;
  // A copy in the coroutine's own frame, so the client lasts through the request even if the model
  // does not.
  const AIImageClient client = model->client();
  // The held version is sent only when a catalog is there to keep; otherwise an unchanged answer
  // would leave the page with none.
  AITask<std::optional<AICatalog>> pending =
      client.catalog(l10n::appLanguageCode(), loaded ? model->held().loadedCatalogVersion : std::nullopt);
  const AIResult<std::optional<AICatalog>> answer = co_await std::move(pending);
  if (!model) co_return;
  // Catalog and version stay as they were, so a later refresh() still sees the mismatch and asks
  // again.
  if (!answer) {
    appLog(KVLogLevel::warn, QStringLiteral("AI 生图目录拉取失败：") + describe(answer.error()),
           QStringLiteral("aiimage"));
    co_return;
  }
  // The outer level tells failure, the inner one whether a catalog came. Holding "v6" with "v7"
  // wanted, an empty answer keeps the catalog but notes "v7", and the next call returns early.
  if (*answer) {
    const AICatalog& catalog = **answer;
    // A catalog without a version of its own is noted under the wanted one; noting the empty text
    // would not match a named version and would cause another fetch.
    model->held().loadedCatalogVersion = catalog.version.isEmpty() ? wanted : std::optional(catalog.version);
    model->publish([&](AIImageViewModel::Published& state) { state.catalog = catalog; });
  } else {
    // The service confirmed the catalog there is.
    model->held().loadedCatalogVersion = wanted;
  }
}

}  // namespace kelvane
