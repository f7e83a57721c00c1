// The program's own capture on the X display of scripts/x11-session, for the desktop tests: the
// live screenshot controller and actions, with Alt+Shift+A bound through the X11 hot-key backend
// to a region capture; and the pointer and keys driven with xdotool.
#pragma once

#include <QCursor>
#include <QPoint>
#include <QString>

#include <memory>

#include "desktop_testing.h"
#include "global_hotkeys.h"
#include "screenshot_actions.h"
#include "screenshot_controller.h"

namespace kelvane::live_fixtures {

inline bool pointerTo(QPoint to) {
  if (QCursor::pos() == to) return true;
  return test::xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())}) &&
         test::waitUntil([&] { return QCursor::pos() == to; }, 5000);
}

inline bool key(const QString& keys) { return test::xdotool({QStringLiteral("key"), keys}); }

struct DesktopCapture {
  std::unique_ptr<ScreenshotController> controller;
  std::unique_ptr<ScreenshotActions> actions;
  std::unique_ptr<GlobalHotKeyBackend> keys;

  // False when Alt+Shift+A could not be bound.
  bool start() {
    controller = std::make_unique<ScreenshotController>(ScreenshotControllerServices::live());
    actions = std::make_unique<ScreenshotActions>(*controller, ScreenshotActionServices::live());
    actions->attach();
    keys = makeX11HotKeyBackend();
    if (!keys) return false;
    bool granted = false;
    keys->bind({{1, QStringLiteral("regionCapture"), QStringLiteral("region"), {0, kModifierOption | kModifierShift}}},
               [&](std::vector<HotKeyOutcome> outcomes) { granted = outcomes.size() == 1 && outcomes[0].granted; });
    if (!test::waitUntil([&] { return granted; }, 5000)) return false;
    ScreenshotController* target = controller.get();
    QObject::connect(keys.get(), &GlobalHotKeyBackend::activated, target,
                     [target](std::uint64_t) { target->start(KVCaptureMode::region); });
    return true;
  }
  // The hot key first, the controller last.
  void stop() {
    keys.reset();
    actions.reset();
    controller.reset();
  }
};

}  // namespace kelvane::live_fixtures
