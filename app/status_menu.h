// The tray item and its menu: show the main window, undo the last in-place run, the recycle bin,
// every kind of capture, recording, the colour picker and quit. The menu is made anew each time it
// opens and whenever the global hot keys or the translation capability change (a menu shown over
// D-Bus does not always say that it opens), so its shortcut hints follow the user's hot keys and
// the translate item is there only while screenshot translation is available.
#pragma once

#include <QKeySequence>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "capture_types.h"
#include "hotkey_prefs.h"

class QMenu;
class QSystemTrayIcon;

namespace kelvane {

struct KVStatusMenuActions {
  std::function<void()> showMainWindow;
  std::function<void()> undoLast;
  std::function<void()> openRecords;
  std::function<void(KVCaptureMode, bool record, int delaySeconds, std::optional<ScreenshotAction>)> startCapture;
  std::function<void()> startColorPick;
  std::function<bool()> translationAvailable;
  std::function<void()> quit;
};

// The shortcut hint of a menu item bound to `action`, from the action's stored preference (none
// stored: the default, which only region capture and colour pick have; stored but cleared: none).
// Space is the space bar; otherwise only a one-character key label gives a hint. Modifiers use the
// desktop's names: Option is Alt, Command is Ctrl, Control is Meta (Super).
QKeySequence statusMenuHint(KVHotKeyAction action, const std::optional<KVHotKeyPref>& stored);
QKeySequence statusMenuHint(KVHotKeyAction action);

class KVStatusItem : public QObject {
  Q_OBJECT
 public:
  explicit KVStatusItem(KVStatusMenuActions actions, QObject* parent = nullptr);
  ~KVStatusItem() override;

  QMenu* menu() const { return menu_.get(); }
  QSystemTrayIcon* trayIcon() const { return tray_; }
  // Makes the items anew.
  void rebuild();

  // The monochrome tray picture, 18 x 18 at the given device pixel ratio.
  static QIcon trayPicture();

 private:
  KVStatusMenuActions actions_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* tray_;
};

}  // namespace kelvane
