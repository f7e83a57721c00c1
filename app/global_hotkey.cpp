/*
 * Turns the stored key combinations into requests to a backend and its presses into captures,
 * colour picking or other actions. registerAll() builds the requests of the actions,
 * sendBindings() sends them together with the temporary keys, and the answer fills the maps that
 * dispatch(), refusal() and displayCombo() read. Tokens from one counter tie a request, its
 * outcome and its presses together, for actions and temporary keys alike. A generation number,
 * raised with each new set, makes late answers to an older set count for nothing.
 */
#include "global_hotkey.h"

#include <QPointer>

#include <algorithm>

#include "annotation_canvas.h"
#include "annotation_toolbar.h"
#include "app_delegate.h"
#include "color_pick_controller.h"
#include "dev_system_translation.h"
#include "l10n.h"
#include "log.h"
#include "notification_hub.h"
#include "screenshot_actions.h"
#include "screenshot_controller.h"
#include "shell_state.h"
#include "system_engine.h"
#include "temp_esc_hotkey.h"
#include "translate_controller.h"

namespace kelvane {

namespace {

const QString kCategory = QStringLiteral("screenshot");

// The end of the warn line of a refused action.
QString refusalNote(HotKeyRefusal refusal) {
  switch (refusal) {
    case HotKeyRefusal::occupied: return QStringLiteral("（可能被其他 App 占用）");
    case HotKeyRefusal::noSuchKey: return QStringLiteral("（当前键盘布局中没有这个键）");
    case HotKeyRefusal::notBound: return QStringLiteral("（桌面门户未绑定这个快捷键）");
    case HotKeyRefusal::duplicate: return QStringLiteral("（与另一个热键的组合相同）");
    case HotKeyRefusal::unsupported: return QStringLiteral("（当前桌面不支持全局热键）");
  }
  // A value without a case adds no note; the status number in the log line still tells what came
  // back.
  return {};
}

}  // namespace

// Empty until it is set from outside; perform() then ignores the key.
std::function<void()> KVGlobalHotKey::onFinderCompress;

KVHotKeyServices KVHotKeyServices::live() {
  // The picker joins the screenshot flow (its busy state, picking inside a capture) before any
  // hot key can start either.
  installColorPicking();
  // Every capture overlay gets its annotation canvas.
  AnnotationCanvas::install();
  // And its annotation toolbar.
  toolbar::AnnotationToolbarHost::install();
  // What a finished or delayed capture turns into.
  installScreenshotActions();
#ifdef KELVANE_DEV_FAKE_SYSTEM_TRANSLATION
  // A developer build: the scripted service stands for the system's, before anything asks for it.
  static const bool scripted = [] {
    // Inside the initialiser of a static, so it runs once however often live() is called.
    installDevelopmentSystemTranslation(makeDevelopmentSystemTranslation());
    return true;
  }();
  (void)scripted;
#endif
  // The system engine's road through the translate overlay. The program's service is the absent
  // one, so the engine choice never applies it.
  static const auto* systemEngine =
      new TranslateSystemEngine(&TranslateController::shared(), TranslateSystemEngineServices::live());
  (void)systemEngine;
  // The translate overlay's language settings open the settings card of the main window.
  TranslateController::shared().setOpenSettings([](TranslateSettingsTab tab) {
    // Without an application delegate there is no window to show, and the request is dropped.
    AppDelegate* app = AppDelegate::current();
    if (!app) return;
    // The tab is chosen before the card is shown, so it opens on the right one; every tab other
    // than translate leads to general.
    app->shell().setSettingsTab(tab == TranslateSettingsTab::translate ? KVSettingsTab::translate
                                                                       : KVSettingsTab::general);
    app->shell().setShowSettings(true);
    app->showMainWindow();
  });
  return {
      .startScreenshot =
          [](KVCaptureMode mode, bool record, int delay, std::optional<ScreenshotAction> action) {
            ScreenshotController::shared().start(mode, record, delay, action);
          },
      .startColorPick = [] { ColorPickController::shared().start(); },
      // Undecided until the translation engines are part of the build.
      .translateCapability = [] { return currentTranslateCapability(); },
  };
}

// Made on first use and never deleted, so its destructor does not run at exit. The first call also
// runs live() and with it the installs above.
KVGlobalHotKey& KVGlobalHotKey::shared() {
  static KVGlobalHotKey* registry = new KVGlobalHotKey(makeGlobalHotKeyBackend(), KVHotKeyServices::live());
  return *registry;
}

// Only listens to the backend; no key is bound until registerAll() is called.
KVGlobalHotKey::KVGlobalHotKey(std::unique_ptr<GlobalHotKeyBackend> backend, KVHotKeyServices services, QObject* parent)
    : QObject(parent), backend_(std::move(backend)), services_(std::move(services)) {
  connect(backend_.get(), &GlobalHotKeyBackend::activated, this, &KVGlobalHotKey::dispatch);
}

KVGlobalHotKey::~KVGlobalHotKey() = default;

// Builds the requests from the preferences anew and may be called at any time. While suspended the
// new list is only kept, and resume() sends it, without the log lines.
void KVGlobalHotKey::registerAll() {
  actionRequests_.clear();
  requestedAction_.clear();
  const bool translationAvailable =
      services_.translateCapability && screenshotTranslationAvailable(services_.translateCapability());
  for (KVHotKeyAction action : hotkeys::allCases()) {
    const auto pref = KVHotKeyPref::load(action);
    // A stored preference goes before the default, which counts only when nothing is stored.
    std::optional<KVKeyCombo> combo = pref ? pref->combo : hotkeys::defaultCombo(action);
    // Without translation the combination is not requested at all, which leaves it free for other
    // programs.
    if (action == KVHotKeyAction::translateCapture && !translationAvailable) combo.reset();
    if (!combo) continue;
    // Tokens are not used again: if two actions were bound as 5 and 6, a reload binds them as 7
    // and 8, and a late press of 5 finds no request in dispatch().
    const std::uint64_t token = nextToken_++;
    actionRequests_.push_back({.token = token,
                               .name = hotkeys::rawValue(action),
                               .description = l10n::localizedString(hotkeys::title(action)),
                               .chord = combo->chord()});
    requestedAction_[token] = action;
  }
  sendBindings(true);
}

void KVGlobalHotKey::suspend() {
  // The exchange makes a second call do nothing; calls are not counted, so one resume() ends the
  // suspension.
  if (std::exchange(suspended_, true)) return;
  // A late answer to the bindings before belongs to them, not to the empty set.
  ++generation_;
  // A press still under way now finds no action. registrationOK_ and refusals_ stay, so the last
  // known results can still be read while suspended.
  idToAction_.clear();
  backend_->bind({}, [](std::vector<HotKeyOutcome>) {});
}

void KVGlobalHotKey::resume() {
  if (!std::exchange(suspended_, false)) return;
  sendBindings(false);
}

void KVGlobalHotKey::sendBindings(bool logOutcome) {
  // Leaves before anything is cleared. Keys pushed or removed while suspended change only the
  // list, and resume() sends the result.
  if (suspended_) return;
  // If set 7 is followed by set 8 before its answer arrives, the answer to 7 no longer matches and
  // is dropped. The number is raised and the maps are cleared before bind, so an answer given
  // during the call is kept.
  const std::uint64_t generation = ++generation_;
  idToAction_.clear();
  registrationOK_.clear();
  refusals_.clear();

  // A temporary key whose combination an action already asks for rides on that binding: the
  // press searches the stack first.
  std::vector<HotKeyRequest> requests = actionRequests_;
  // Newest first, and each is compared with those already added: of two temporary keys on the same
  // combination only the newer is requested. The older one is requested once the newer is removed
  // and the set is sent again.
  for (auto it = temporaries_.rbegin(); it != temporaries_.rend(); ++it) {
    const auto same = [&](const HotKeyRequest& r) { return r.chord == it->chord; };
    if (std::ranges::none_of(requests, same))
      requests.push_back({.token = it->token,
                          .name = QStringLiteral("temporary%1").arg(it->token),
                          .description = {},
                          .chord = it->chord});
  }

  backend_->bind(std::move(requests), [this, generation, logOutcome](std::vector<HotKeyOutcome> outcomes) {
    if (generation != generation_) return;
    for (const HotKeyOutcome& outcome : outcomes) {
      const auto it = requestedAction_.find(outcome.token);
      // The map holds the tokens of actions alone, so one that is missing belongs to a temporary
      // key.
      if (it == requestedAction_.end()) {
        noteTemporaryOutcome(outcome);
        continue;
      }
      const KVHotKeyAction action = it->second;
      // Refused actions get an entry too, with false; no entry means no answer yet, which
      // displayCombo() relies on.
      registrationOK_[action] = outcome.granted;
      if (outcome.granted) {
        idToAction_[outcome.token] = action;
        continue;
      }
      refusals_[action] = outcome;
      if (logOutcome)
        appLog(KVLogLevel::warn,
               QStringLiteral("全局热键注册失败 ") + hotkeys::rawValue(action) + QStringLiteral(" status=") +
                   QString::number(outcome.status) + refusalNote(outcome.refusal),
               kCategory);
    }
    if (logOutcome) {
      // Counts actions only, as temporary keys have no entry in this map.
      const auto granted = std::ranges::count(registrationOK_, true, [](const auto& entry) { return entry.second; });
      QStringList entries;
      for (KVHotKeyAction action : hotkeys::allCases())
        if (const auto entry = displayCombo(action)) entries << *entry;
      appLog(KVLogLevel::info,
             QStringLiteral("全局热键已重载（成功 ") + QString::number(granted) + QStringLiteral(" 个）：") +
                 entries.join(QLatin1Char(' ')),
             kCategory);
    }
    emit registrationFinished();
  });
}

void KVGlobalHotKey::noteTemporaryOutcome(const HotKeyOutcome& outcome) {
  // An outcome whose key is no longer on the stack must not change the flag for those that are.
  if (std::ranges::none_of(temporaries_, [&](const Temporary& t) { return t.token == outcome.token; })) return;
  // Every change of the bindings binds the temporary keys again: one line for a stretch of
  // refusals, until the key is granted once more.
  if (outcome.granted) {
    temporaryRefusalLogged_ = false;
    return;
  }
  // One flag serves all temporary keys. Outcomes of refused, refused, granted, refused write a
  // line for the first and the last.
  if (std::exchange(temporaryRefusalLogged_, true)) return;
  appLog(KVLogLevel::warn,
         QStringLiteral("临时 Esc 热键注册失败 status=") + QString::number(outcome.status) +
             refusalNote(outcome.refusal) + QStringLiteral("，请用面板上的按钮结束"),
         kCategory);
}

void KVGlobalHotKey::followTranslationCapability() {
  // A second observer would make each change reload the keys twice.
  if (std::exchange(following_, true)) return;
  NotificationHub::shared().observe(QString::fromLatin1(kTranslateCapabilityDidChange), this,
                                    [this](const QVariant&) { registerAll(); });
}

// Goes from the token to its combination and from there to the newest temporary key with the same
// one. This way a press that arrives under an action's token still reaches a temporary key riding
// on that binding.
void KVGlobalHotKey::dispatch(std::uint64_t token) {
  std::optional<KeyChord> chord;
  for (const HotKeyRequest& request : actionRequests_)
    if (request.token == token) chord = request.chord;
  for (const Temporary& temporary : temporaries_)
    if (temporary.token == token) chord = temporary.chord;
  if (!chord) return;
  for (auto it = temporaries_.rbegin(); it != temporaries_.rend(); ++it)
    if (it->chord == *chord) {
      // Copied because the callback may remove its own key, which would destroy the stored
      // function while it runs.
      const auto run = it->run;
      run();
      return;
    }
  // A temporary key takes every press while it is bound.
  if (!temporaries_.empty()) return;
  // Only granted actions of the current set are in this map.
  if (const auto it = idToAction_.find(token); it != idToAction_.end()) perform(it->second);
}

// Most actions are one screenshot call with other arguments. A service that was not supplied makes
// its key do nothing.
void KVGlobalHotKey::perform(KVHotKeyAction action) const {
  const auto screenshot = [this](KVCaptureMode mode, bool record, int delay, std::optional<ScreenshotAction> direct) {
    if (services_.startScreenshot) services_.startScreenshot(mode, record, delay, direct);
  };
  switch (action) {
    case KVHotKeyAction::regionCapture: return screenshot(KVCaptureMode::region, false, 0, std::nullopt);
    case KVHotKeyAction::fullscreenCapture: return screenshot(KVCaptureMode::full, false, 0, std::nullopt);
    case KVHotKeyAction::windowCapture: return screenshot(KVCaptureMode::window, false, 0, std::nullopt);
    case KVHotKeyAction::record: return screenshot(KVCaptureMode::region, true, 0, std::nullopt);
    // A region capture like the first, with a delay of 3.
    case KVHotKeyAction::delayed: return screenshot(KVCaptureMode::region, false, 3, std::nullopt);
    case KVHotKeyAction::translateCapture:
      return screenshot(KVCaptureMode::region, false, 0, ScreenshotAction::translate);
    case KVHotKeyAction::scrollCapture: return screenshot(KVCaptureMode::region, false, 0, ScreenshotAction::scroll);
    case KVHotKeyAction::colorPick:
      if (services_.startColorPick) services_.startColorPick();
      return;
    case KVHotKeyAction::finderCompress:
      if (onFinderCompress) onFinderCompress();
      return;
  }
}

// Absent both for a granted action and for one without an answer; the entries are cleared whenever
// a new set is sent.
std::optional<HotKeyOutcome> KVGlobalHotKey::refusal(KVHotKeyAction action) const {
  const auto it = refusals_.find(action);
  if (it == refusals_.end()) return std::nullopt;
  return it->second;
}

// Gives name=combination, with the mark added after a refusal of whatever kind. If the preference
// changed since the last reload, the text shows the new combination beside the result of the old
// one.
std::optional<QString> KVGlobalHotKey::displayCombo(KVHotKeyAction action) const {
  const auto it = registrationOK_.find(action);
  if (it == registrationOK_.end()) return std::nullopt;
  // The text is read again from the preferences, as the log shows what is stored now.
  const auto pref = KVHotKeyPref::load(action);
  const std::optional<KVKeyCombo> combo = pref ? pref->combo : hotkeys::defaultCombo(action);
  return hotkeys::rawValue(action) + QLatin1Char('=') + (combo ? combo->glyphText() : QStringLiteral("?")) +
         (it->second ? QString() : QStringLiteral("✗被占用"));
}

// The token doubles as the handle for removeTemporaryKey(). The last key pushed wins when
// combinations are equal.
std::uint64_t KVGlobalHotKey::pushTemporaryKey(const KeyChord& chord, std::function<void()> run) {
  const std::uint64_t token = nextToken_++;
  temporaries_.push_back({token, chord, std::move(run)});
  sendBindings(false);
  return token;
}

void KVGlobalHotKey::removeTemporaryKey(std::uint64_t handle) {
  const auto erased = std::erase_if(temporaries_, [&](const Temporary& t) { return t.token == handle; });
  // A handle that is unknown or already removed changes nothing, so the bindings are not sent
  // again.
  if (erased > 0) sendBindings(false);
}

void KVGlobalHotKey::hostTemporaryEscKeys() {
  // The host's callbacks may outlive the registry; the guarded pointer turns them into calls
  // without effect.
  const QPointer<KVGlobalHotKey> self(this);
  KVTempEscHotKey::installHost({
      .push = [self](const KeyChord& chord, std::function<void()> run) -> std::optional<std::uint64_t> {
        // With the portal backend the key is declined before it reaches the stack, so the caller
        // gets no handle.
        if (!self || self->backend().kind() == QStringLiteral("portal")) return std::nullopt;
        return self->pushTemporaryKey(chord, std::move(run));
      },
      .remove =
          [self](std::uint64_t handle) {
            if (self) self->removeTemporaryKey(handle);
          },
  });
}

}  // namespace kelvane
