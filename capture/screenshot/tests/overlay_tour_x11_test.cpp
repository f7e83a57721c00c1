// A capture as a user sees it on a real X server (scripts/x11-session: Xvfb with openbox), with
// xlogo, xclock and an xterm on a grey desktop: Alt+Shift+A through the X11 hot-key grab opens the
// region overlay; hovering outlines a window with its class label; a drag shows the border, the
// handles and the pixel size; the mode bar switches to window and full mode; Escape closes. Each
// step is saved as the root window shows it, under build/screenshots/capture-overlay/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QProcess>
#include <QTest>

#include "desktop_testing.h"
#include "global_hotkeys.h"
#include "overlay_window.h"
#include "screenshot_controller.h"
#include "x11_clients.h"

namespace kelvane {
namespace {

using x11_clients::Client;

// The screen as the X server has it, saved as step `name`.
void dumpRoot(const QString& name) {
  QTest::qWait(150);
  const QString path = test::screenshotPath(QStringLiteral("capture-overlay"), name);
  EXPECT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}), 0);
}

bool pointerTo(QPoint to) {
  return test::xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())}) &&
         test::waitUntil([&] { return QCursor::pos() == to; }, 5000);
}

TEST(OverlayTourX11, HotKeyHoverDragModesAndEscape) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xlogo", "xclock", "xterm", "wmctrl", "xprop", "xwininfo", "xdotool", "import", "xsetroot");
  test::programHome();
  KVScreenCapture::useBackend(nullptr);
  ASSERT_EQ(QProcess::execute(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#5B6470")}), 0);
  Client logo(QStringLiteral("xlogo"), QStringLiteral("XLogo"),
              {QStringLiteral("-geometry"), QStringLiteral("320x320+160+180")});
  Client clock(QStringLiteral("xclock"), QStringLiteral("XClock"),
               {QStringLiteral("-geometry"), QStringLiteral("260x260+760+220")});
  Client term(QStringLiteral("xterm"), QStringLiteral("XTerm"),
              {QStringLiteral("-geometry"), QStringLiteral("70x20+1180+460")});
  const std::uint32_t logoWindow = logo.window(), clockWindow = clock.window(), termWindow = term.window();
  ASSERT_NE(logoWindow, 0u);
  ASSERT_NE(clockWindow, 0u);
  ASSERT_NE(termWindow, 0u);
  ASSERT_TRUE(test::xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(logoWindow),
                             QStringLiteral("160"), QStringLiteral("180")}));
  ASSERT_TRUE(test::xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(clockWindow),
                             QStringLiteral("760"), QStringLiteral("220")}));
  ASSERT_TRUE(test::xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(termWindow),
                             QStringLiteral("1180"), QStringLiteral("460")}));
  ASSERT_TRUE(pointerTo(QPoint(1700, 950)));
  QTest::qWait(300);

  ScreenshotControllerServices services = ScreenshotControllerServices::live();
  services.handleAction = [](KVOverlayModel&, ScreenshotAction) {};
  ScreenshotController controller(services);
  std::unique_ptr<GlobalHotKeyBackend> keys = makeX11HotKeyBackend();
  ASSERT_TRUE(keys);
  bool granted = false;
  keys->bind({{1, QStringLiteral("regionCapture"), QStringLiteral("region"), {0, kModifierOption | kModifierShift}}},
             [&](std::vector<HotKeyOutcome> outcomes) { granted = outcomes.size() == 1 && outcomes[0].granted; });
  ASSERT_TRUE(test::waitUntil([&] { return granted; }, 5000));
  QObject::connect(keys.get(), &GlobalHotKeyBackend::activated, &controller,
                   [&](std::uint64_t) { controller.start(KVCaptureMode::region); });

  // Alt+Shift+A while the xterm has the keyboard.
  ASSERT_TRUE(test::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(termWindow)}));
  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+a")}));
  ASSERT_TRUE(test::waitUntil([&] { return !controller.overlays().empty(); }, 5000));
  auto* surface = dynamic_cast<KVOverlayWindowSurface*>(controller.overlays()[0].surface.get());
  ASSERT_TRUE(surface && QTest::qWaitForWindowExposed(surface->window(), 60000));
  KVOverlayModel& model = *controller.overlays()[0].model;
  dumpRoot(QStringLiteral("tour-1-hotkey-region"));

  // Hovering the clock outlines it with its class.
  ASSERT_TRUE(pointerTo(QPoint(880, 360)));
  ASSERT_TRUE(test::waitUntil([&] { return model.hoveredWindowID() == clockWindow; }, 5000));
  EXPECT_EQ(model.hoveredWindow()->ownerName, QStringLiteral("XClock"));
  dumpRoot(QStringLiteral("tour-2-hover-xclock"));

  // A drag across the logo and the clock.
  ASSERT_TRUE(pointerTo(QPoint(300, 250)));
  ASSERT_TRUE(test::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
  ASSERT_TRUE(pointerTo(QPoint(600, 400)));
  ASSERT_TRUE(pointerTo(QPoint(900, 560)));
  ASSERT_TRUE(test::waitUntil([&] { return model.selection() == QRectF(300, 250, 600, 310); }, 5000));
  dumpRoot(QStringLiteral("tour-3-drag"));
  ASSERT_TRUE(test::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
  ASSERT_TRUE(test::waitUntil([&] { return model.subState() == KVOverlayModel::SubState::annotating; }, 5000));
  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_TRUE(test::waitUntil([&] { return controller.overlays().empty(); }, 5000));

  // Again by hot key; the mode bar's window segment, then hovering the logo.
  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+a")}));
  ASSERT_TRUE(test::waitUntil([&] { return !controller.overlays().empty(); }, 5000));
  surface = dynamic_cast<KVOverlayWindowSurface*>(controller.overlays()[0].surface.get());
  ASSERT_TRUE(surface && QTest::qWaitForWindowExposed(surface->window(), 60000));
  KVOverlayModel& again = *controller.overlays()[0].model;
  const auto segments = surface->window()->modeBarSegments();
  ASSERT_EQ(segments.size(), 5u);
  const QPoint windowSegment = segments[3].rect.center().toPoint(), fullSegment = segments[4].rect.center().toPoint();
  ASSERT_TRUE(pointerTo(windowSegment));
  ASSERT_TRUE(test::xdotool({QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(test::waitUntil([&] { return again.mode() == KVCaptureMode::window; }, 5000));
  ASSERT_TRUE(pointerTo(QPoint(250, 400)));
  ASSERT_TRUE(test::waitUntil([&] { return again.hoveredWindowID() == logoWindow; }, 5000));
  dumpRoot(QStringLiteral("tour-4-window-mode"));

  ASSERT_TRUE(pointerTo(fullSegment));
  ASSERT_TRUE(test::xdotool({QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(test::waitUntil([&] { return again.mode() == KVCaptureMode::full; }, 5000));
  dumpRoot(QStringLiteral("tour-5-full-mode"));

  // Escape: the overlay goes and the xterm has the keyboard again.
  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_TRUE(test::waitUntil([&] { return controller.overlays().empty(); }, 5000));
  dumpRoot(QStringLiteral("tour-6-escape"));
  EXPECT_TRUE(test::waitUntil([&] {
    return x11_clients::output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed().toUInt() ==
           termWindow;
  }));
}

const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-overlay-tour-x11-test");

}  // namespace
}  // namespace kelvane
