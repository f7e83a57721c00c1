/*
 * Records new hot-key combinations, checks and stores them, and publishes the state that the
 * settings show. Recording suspends the registry and filters the application's events; the first
 * usable key press goes to handleRecordedKey(), which cancels, refuses or saves it. After a save
 * the registry registers everything again, reload() rebuilds the published maps, and a bubble
 * reports the outcome. Timed bubbles and ghosts carry a token, so a timer clears only the item it
 * was started for.
 */
#include "hotkey_panel_model.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

#include <chrono>

#include "announce.h"
#include "key_table.h"
#include "l10n.h"
#include "log.h"
#include "x11_keymap.h"

namespace kelvane {

namespace {

const QString kCategory = QStringLiteral("screenshot");
constexpr std::uint16_t kEscapeKeyCode = 53;
// Shift is left out, so Shift with a letter doesn't count as a valid combination.
constexpr std::uint64_t kStrongModifiers = kModifierControl | kModifierOption | kModifierCommand;

// The unshifted keysym of a Qt key, for presses that carry no X keycode (synthetic events).
std::uint32_t keysymOfQtKey(int key) {
  // Printable keys have their ASCII code as Qt key, with letters in upper case: Key_A is 0x41 and
  // becomes 0x61, the keysym of the small letter.
  if (key >= 0x20 && key <= 0x7E) return QChar(key).toLower().unicode();
  // Both numberings run without gaps, so F5 becomes XKB_KEY_F1 + 4.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return XKB_KEY_F1 + std::uint32_t(key - Qt::Key_F1);
  static const std::map<int, std::uint32_t> special = {
      {Qt::Key_Escape, XKB_KEY_Escape},       {Qt::Key_Tab, XKB_KEY_Tab},       {Qt::Key_Backtab, XKB_KEY_Tab},
      {Qt::Key_Backspace, XKB_KEY_BackSpace}, {Qt::Key_Return, XKB_KEY_Return}, {Qt::Key_Enter, XKB_KEY_KP_Enter},
      {Qt::Key_Delete, XKB_KEY_Delete},       {Qt::Key_Home, XKB_KEY_Home},     {Qt::Key_End, XKB_KEY_End},
      {Qt::Key_PageUp, XKB_KEY_Prior},        {Qt::Key_PageDown, XKB_KEY_Next}, {Qt::Key_Left, XKB_KEY_Left},
      {Qt::Key_Right, XKB_KEY_Right},         {Qt::Key_Up, XKB_KEY_Up},         {Qt::Key_Down, XKB_KEY_Down},
  };
  const auto it = special.find(key);
  // 0 stands for no keysym.
  return it == special.end() ? 0 : it->second;
}

QString rawOf(KVHotKeyAction action) { return hotkeys::rawValue(action); }

// Meant for combinations whose only strong modifier is Command; the caller checks that. Shift
// selects a separate list, so code 4 is reserved without Shift and free with it, and code 20 the
// other way round.
bool reservedBySystem(std::uint16_t keyCode, bool shift) {
  if (shift) return keyCode == 20 || keyCode == 21 || keyCode == 23;
  for (std::uint16_t reserved : {4, 12, 13, 46, 48, 49})
    if (keyCode == reserved) return true;
  return false;
}

}  // namespace

bool isModifierOnlyKey(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch: return true;
    default: return false;
  }
}

// The keycode's base keysym is preferred, with the Qt key as fallback when there is no keycode or
// no keysym for it. The modifiers are mapped crosswise: Qt's Control sets kModifierCommand and
// Meta sets kModifierControl, so Control+Shift+A yields kModifierCommand | kModifierShift. A key
// without a key code gives nullopt.
std::optional<KVRecordedKey> recordedKeyOf(const QKeyEvent& event) {
  std::uint32_t keysym = event.nativeScanCode() != 0 ? x11BaseKeysym(event.nativeScanCode()) : 0;
  if (keysym == 0) keysym = keysymOfQtKey(event.key());
  const auto code = keyCodeForKeysym(keysym);
  if (!code) return std::nullopt;
  const Qt::KeyboardModifiers mods = event.modifiers();
  std::uint64_t flags = 0;
  if (mods & Qt::ShiftModifier) flags |= kModifierShift;
  if (mods & Qt::MetaModifier) flags |= kModifierControl;
  if (mods & Qt::AltModifier) flags |= kModifierOption;
  if (mods & Qt::ControlModifier) flags |= kModifierCommand;
  return KVRecordedKey{{*code, keysym}, flags};
}

KVHotKeyPanelModel::KVHotKeyPanelModel(QObject* parent)
    : KVHotKeyPanelModel(KVGlobalHotKey::shared(), Scheduler::system(), &ui::announceAccessibilityText, parent) {}

// The registry and the scheduler are held by reference and must outlive the model; the destructor
// may still resume the registry. announce may be empty and is tested before each use.
KVHotKeyPanelModel::KVHotKeyPanelModel(KVGlobalHotKey& registry, Scheduler& scheduler, Announce announce,
                                       QObject* parent)
    : QObject(parent), registry_(registry), scheduler_(scheduler), announce_(std::move(announce)) {}

// A model destroyed in the middle of a recording still takes its filter off and resumes the
// registry.
KVHotKeyPanelModel::~KVHotKeyPanelModel() { removeKeyMonitor(); }

// Builds both maps aside and then replaces the old ones, so entries that no longer apply
// disappear. An action without a combination has no entry in combos_. A registration that failed
// because the desktop doesn't support it is left out of regOK_ and raises desktopUnsupported_
// instead, so it isn't shown as an ordinary failure.
void KVHotKeyPanelModel::reload() {
  std::map<QString, KVKeyCombo> combos;
  for (KVHotKeyAction action : hotkeys::allCases())
    if (const auto combo = KVHotKeyPref::effectiveCombo(action)) combos[rawOf(action)] = *combo;
  combos_ = std::move(combos);
  std::map<QString, bool> regOK;
  bool unsupported = false;
  for (const auto& [action, ok] : registry_.registrationOK()) {
    if (!ok && unboundByDesktop(action)) {
      unsupported = true;
      continue;
    }
    regOK[rawOf(action)] = ok;
  }
  regOK_ = std::move(regOK);
  desktopUnsupported_ = unsupported;
  emit changed();
}

void KVHotKeyPanelModel::startRecording(KVHotKeyAction action) {
  if (recording_) stopRecording();
  removeKeyMonitor();
  recording_ = action;
  bubble_ = KVHotKeyBubble{rawOf(action), KVHotKeyBubbleKind::recording()};
  // A timer still pending from an earlier bubble now holds an old token and can't clear the
  // recording bubble.
  ++bubbleToken_;
  // Paired with the resume() in removeKeyMonitor(); monitoring_ records that one is owed.
  registry_.suspend();
  QCoreApplication::instance()->installEventFilter(this);
  monitoring_ = true;
  emit changed();
}

void KVHotKeyPanelModel::stopRecording() {
  removeKeyMonitor();
  recording_.reset();
  // Only the recording bubble goes away here. A saved or rejected one stays until its own timer
  // ends.
  if (bubble_ && bubble_->kind.tag == KVHotKeyBubbleKind::Tag::recording) {
    bubble_.reset();
    ++bubbleToken_;
  }
  emit changed();
}

void KVHotKeyPanelModel::removeKeyMonitor() {
  // The flag lets this be called at any time while resuming the registry just once per recording.
  // The application object is tested because the model may be destroyed after it.
  if (!monitoring_) return;
  monitoring_ = false;
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  registry_.resume();
}

bool KVHotKeyPanelModel::eventFilter(QObject* watched, QEvent* event) {
  if (!monitoring_ || !recording_) return QObject::eventFilter(watched, event);
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
    return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Modifiers pass through without ending the recording, which waits for the key pressed with
  // them.
  if (isModifierOnlyKey(key->key())) return false;
  // An accepted shortcut check means "no shortcut": the press then comes as a key press, taken here.
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  // Taken at the first object it reaches (the window), so no widget sees it after.
  if (const auto recorded = recordedKeyOf(*key)) handleRecordedKey(*recorded, *recording_);
  return true;
}

// The checks run in a fixed order: cancel, missing modifier, reserved by the system, conflict with
// another action. The first that applies ends the recording, and only a key that passes them all
// is saved.
void KVHotKeyPanelModel::handleRecordedKey(const KVRecordedKey& key, KVHotKeyAction action) {
  const std::uint64_t flags = key.modifierFlags;
  const std::uint16_t code = key.key.keyCode;
  const bool shift = (flags & kModifierShift) != 0;
  // Only a bare Escape cancels. With Shift it goes on to the modifier check and is refused there;
  // with a strong modifier it can be recorded.
  if (code == kEscapeKeyCode && (flags & kModifierMask) == 0) {
    stopRecording();
    return;
  }
  const KVKeyCombo candidate{code, flags & kModifierMask, KVKeyCombo::keyLabelFor(key.key)};
  const QString pressed = QStringLiteral(" 按下=");
  const QString shiftGlyph = shift ? QStringLiteral("⇧") : QString();

  if ((flags & kStrongModifiers) == 0) {
    appLog(KVLogLevel::info,
           QStringLiteral("热键录制拒绝（缺强修饰键）：") + rawOf(action) + pressed + shiftGlyph + candidate.keyLabel,
           kCategory);
    reject(action, candidate, l10n::localizedString(QStringLiteral("desktop.settings.hotkeys.needModifier")));
    return;
  }
  // Applies when Command is the only strong modifier: code 12 with Command is refused, but with
  // Command and Option it goes on to the conflict check.
  if ((flags & kStrongModifiers) == kModifierCommand && reservedBySystem(code, shift)) {
    appLog(KVLogLevel::info,
           QStringLiteral("热键录制拒绝（系统占用）：") + rawOf(action) + pressed + shiftGlyph + QStringLiteral("⌘") +
               candidate.keyLabel,
           kCategory);
    reject(action, candidate, l10n::localizedString(QStringLiteral("desktop.settings.hotkeys.systemReserved")));
    return;
  }
  if (const auto other = KVHotKeyPref::conflictingAction(code, candidate.modifierFlagsRaw, action)) {
    appLog(KVLogLevel::info,
           QStringLiteral("热键录制拒绝（与 ") + rawOf(*other) + QStringLiteral(" 冲突）：") + rawOf(action) + pressed +
               candidate.glyphText(),
           kCategory);
    reject(action, candidate,
           l10n::localizedString(QStringLiteral("desktop.settings.hotkeys.conflict"),
                                 {l10n::localizedString(hotkeys::title(*other))}));
    return;
  }
  // Saved before registerAll() and reload(), so that both work from the new preference.
  KVHotKeyPref::save(candidate, action);
  // The grabs come back before the new set is registered, so that the outcome below is the new one.
  stopRecording();
  registry_.registerAll();
  reload();
  confirmSaved(action, candidate);
}

// stopRecording() comes first, so the recording bubble is gone before the refusal appears. The
// ghost lasts 600 ms and the bubble 4 s, each with its own token; showBubble() emits the change
// for both.
void KVHotKeyPanelModel::reject(KVHotKeyAction action, const KVKeyCombo& combo, const QString& reason) {
  stopRecording();
  rejectedGhost_ = KVHotKeyRejectedGhost{rawOf(action), combo};
  const int token = ++ghostToken_;
  scheduler_.schedule(std::chrono::milliseconds(600), [self = QPointer(this), token] {
    // With refusals at 0 and 400 ms, the first timer fires at 600 with an old token and does
    // nothing, and the second clears the ghost at 1000.
    if (self.isNull() || self->ghostToken_ != token) return;
    self->rejectedGhost_.reset();
    emit self->changed();
  });
  showBubble(rawOf(action), KVHotKeyBubbleKind::rejected(reason), 4.0);
  if (announce_) announce_(reason);
}

bool KVHotKeyPanelModel::unboundByDesktop(KVHotKeyAction action) const {
  const std::optional<HotKeyOutcome> refusal = registry_.refusal(action);
  return refusal && refusal->refusal == HotKeyRefusal::unsupported;
}

// Reads the registry's latest outcomes, so registerAll() must have run. Only a failure other than
// an unsupported desktop shows savedOccupied; an action with no outcome counts as saved.
void KVHotKeyPanelModel::confirmSaved(KVHotKeyAction action, const KVKeyCombo& combo) {
  const auto& outcomes = registry_.registrationOK();
  const auto it = outcomes.find(action);
  if (it != outcomes.end() && !it->second && !unboundByDesktop(action)) {
    showBubble(rawOf(action), KVHotKeyBubbleKind::savedOccupied(), 5.0);
    if (announce_) announce_(l10n::localizedString(QStringLiteral("desktop.settings.hotkeys.bubble.savedOccupied")));
    return;
  }
  showBubble(rawOf(action), KVHotKeyBubbleKind::saved(), 2.5);
  if (announce_)
    announce_(l10n::localizedString(QStringLiteral("desktop.settings.hotkeys.bubble.saved")) + QLatin1Char(' ') +
              combo.displayText());
}

// Replaces the current bubble and outdates its timer. Without seconds the bubble stays until
// something else replaces or clears it; 2.5 becomes a timer of 2500 ms.
void KVHotKeyPanelModel::showBubble(const QString& action, const KVHotKeyBubbleKind& kind,
                                    std::optional<double> seconds) {
  bubble_ = KVHotKeyBubble{action, kind};
  const int token = ++bubbleToken_;
  emit changed();
  if (!seconds) return;
  scheduler_.schedule(std::chrono::milliseconds(std::llround(*seconds * 1000.0)), [self = QPointer(this), token] {
    if (self.isNull() || self->bubbleToken_ != token) return;
    self->bubble_.reset();
    emit self->changed();
  });
}

// The preference changes first, then the registration, then the published maps, each step reading
// the one before. No bubble is shown.
void KVHotKeyPanelModel::resetToDefault(KVHotKeyAction action) {
  KVHotKeyPref::restoreDefault(action);
  registry_.registerAll();
  reload();
}

void KVHotKeyPanelModel::clearCombo(KVHotKeyAction action) {
  // Saving nullopt records that the action has no combination, as opposed to restoreDefault(),
  // which brings the default back.
  KVHotKeyPref::save(std::nullopt, action);
  registry_.registerAll();
  reload();
}

}  // namespace kelvane
