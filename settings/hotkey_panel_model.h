// The model of the hot-key settings: the combination in force for each action, the outcome of the
// last registration, the row being recorded, the one feedback bubble and a refused combination
// shown for a moment. While a row records, an application-wide filter takes every key press (and
// the shortcut check before it), so no window and no shortcut sees it, and the registry's grabs are
// released, so that a combination the program already holds reaches the recorder instead of
// running its action. GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "clock.h"
#include "global_hotkey.h"
#include "hotkey_prefs.h"

class QKeyEvent;

namespace kelvane {

struct KVHotKeyBubbleKind {
  enum class Tag { rejected, recording, saved, savedOccupied };
  Tag tag = Tag::recording;
  QString reason;  // the rejection's text, already localised

  static KVHotKeyBubbleKind rejected(QString text) { return {Tag::rejected, std::move(text)}; }
  static KVHotKeyBubbleKind recording() { return {Tag::recording, {}}; }
  static KVHotKeyBubbleKind saved() { return {Tag::saved, {}}; }
  static KVHotKeyBubbleKind savedOccupied() { return {Tag::savedOccupied, {}}; }
  bool operator==(const KVHotKeyBubbleKind&) const = default;
};

struct KVHotKeyBubble {
  QString action;  // raw value of the row's action
  KVHotKeyBubbleKind kind;
  bool operator==(const KVHotKeyBubble&) const = default;
};

struct KVHotKeyRejectedGhost {
  QString action;
  KVKeyCombo combo;
  bool operator==(const KVHotKeyRejectedGhost&) const = default;
};

// A key press as the recorder judges it: the key in the stored format and the key-event modifier
// bits (Ctrl is Command, Alt Option, Super Control).
struct KVRecordedKey {
  KVKeyEvent key;
  std::uint64_t modifierFlags = 0;
};
// None for a key that has no code in the stored format.
std::optional<KVRecordedKey> recordedKeyOf(const QKeyEvent& event);
// Shift, Ctrl, Alt, Super, the lock keys: presses the recorder lets through.
bool isModifierOnlyKey(int qtKey);

class KVHotKeyPanelModel : public QObject {
  Q_OBJECT
 public:
  using Announce = std::function<void(const QString&)>;
  // Over the program's registry, the system's timers and the desktop's announcements.
  explicit KVHotKeyPanelModel(QObject* parent = nullptr);
  KVHotKeyPanelModel(KVGlobalHotKey& registry, Scheduler& scheduler, Announce announce, QObject* parent = nullptr);
  ~KVHotKeyPanelModel() override;

  const std::map<QString, KVKeyCombo>& combos() const { return combos_; }
  // Whether each action's combination was bound; an action the desktop could not bind because it
  // binds none at all is left out (nothing else holds its combination).
  const std::map<QString, bool>& regOK() const { return regOK_; }
  // True when the desktop binds no global hot keys at all (no X11 display and no GlobalShortcuts
  // portal, as under a Wayland compositor without one).
  bool desktopUnsupported() const { return desktopUnsupported_; }
  std::optional<KVHotKeyAction> recording() const { return recording_; }
  const std::optional<KVHotKeyBubble>& bubble() const { return bubble_; }
  const std::optional<KVHotKeyRejectedGhost>& rejectedGhost() const { return rejectedGhost_; }
  bool monitoring() const { return monitoring_; }
  int bubbleToken() const { return bubbleToken_; }
  int ghostToken() const { return ghostToken_; }

  void reload();
  void startRecording(KVHotKeyAction action);
  void stopRecording();
  // Without a duration the bubble stays until another replaces it.
  void showBubble(const QString& action, const KVHotKeyBubbleKind& kind, std::optional<double> seconds = {});
  void resetToDefault(KVHotKeyAction action);
  void clearCombo(KVHotKeyAction action);

  // The recorder's rules for one key press while `action` records.
  void handleRecordedKey(const KVRecordedKey& key, KVHotKeyAction action);

 signals:
  // Any published value changed.
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void removeKeyMonitor();
  void reject(KVHotKeyAction action, const KVKeyCombo& combo, const QString& reason);
  void confirmSaved(KVHotKeyAction action, const KVKeyCombo& combo);
  // True when the registry's refusal of the action is the desktop binding no hot keys at all.
  bool unboundByDesktop(KVHotKeyAction action) const;

  KVGlobalHotKey& registry_;
  Scheduler& scheduler_;
  Announce announce_;
  std::map<QString, KVKeyCombo> combos_;
  std::map<QString, bool> regOK_;
  bool desktopUnsupported_ = false;
  std::optional<KVHotKeyAction> recording_;
  std::optional<KVHotKeyBubble> bubble_;
  std::optional<KVHotKeyRejectedGhost> rejectedGhost_;
  bool monitoring_ = false;
  int bubbleToken_ = 0;
  int ghostToken_ = 0;
};

}  // namespace kelvane
