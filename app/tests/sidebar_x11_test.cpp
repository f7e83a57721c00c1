// The sidebar beside the main atmosphere in a real window at 1180 x 780, driven with xdotool:
// screenshots expanded and collapsed, light and dark, watched folders active and idle; clicks on
// the rows switch the feature; the clouds drift between two grabs unless motion is reduced.
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QTest>

#include "atmosphere.h"
#include "desktop_testing.h"
#include "preferences.h"
#include "sidebar_testing.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using test::xdotool;

// Members are built in the order of their declaration and destroyed in reverse, so the shell, the
// activity and the gate exist before the sidebar that points to them and outlive it. The theme
// belongs to the caller and must outlive the whole struct.
struct TestWindow {
  explicit TestWindow(ui::ThemeWatcher* theme) : sidebar(&shell, &activity, &gate, nullptr, theme) {
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Created without a parent; adding it to the window's layout makes the window its owner.
    background = new ui::AtmosphereBackground(nullptr, theme);
    layout->addWidget(&sidebar);
    // The stretch of 1 gives the background the width that the sidebar leaves: 980 of 1180 px
    // beside an expanded sidebar of 200, 1100 beside a collapsed one of 80.
    layout->addWidget(background, 1);
    window.setFixedSize(1180, 780);
    window.show();
    window.activateWindow();
  }

  AppShellState shell;
  test::FakeWatchActivity activity;
  AIImageFeatureGate gate;
  QWidget window;
  Sidebar sidebar;  // destroyed before the window that holds it
  ui::AtmosphereBackground* background = nullptr;
};

// What the X server shows of the background.
QImage grabBackground(TestWindow& w) {
  // grabWindow takes its offsets relative to the window, so the origin is mapped to the window and
  // not to the screen. Beside the expanded sidebar it is (200, 0), which keeps the sidebar out of
  // the picture.
  const QPoint origin = w.background->mapTo(&w.window, QPoint(0, 0));
  return QGuiApplication::primaryScreen()
      ->grabWindow(w.window.winId(), origin.x(), origin.y(), w.background->width(), w.background->height())
      .toImage();
}

// Moves the display's real pointer instead of sending Qt an event. With --sync xdotool waits for
// the move to take effect, and if the move fails there is no click.
bool clickAt(QWidget* widget) {
  const QPoint global = widget->mapToGlobal(widget->rect().center());
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}) &&
         xdotool({"click", "1"});
}

class SidebarX11Test : public ::testing::Test {
 protected:
  SidebarX11Test() {
    test::programHome();
    // Runs before the test body builds its AppShellState, so a collapsed flag stored by an earlier
    // run isn't there to be read.
    Preferences::standard().remove(QString::fromLatin1(AppShellState::kSidebarCollapsedKey));
  }
};

TEST_F(SidebarX11Test, ScreenshotsAndClicksSwitchTheFeature) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  auto theme = test::pinnedTheme(ui::ColorScheme::light);
  TestWindow w(theme.get());
  // Without the open gate there would be no aiImage row to click below.
  w.gate.setEnabled(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window, 60000));

  // Two schemes, two widths and two activity states make eight screenshots, with names such as
  // "dark-collapsed-idle".
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    theme->pinScheme(scheme);
    const QString schemeName = scheme == ui::ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    for (bool collapsed : {false, true}) {
      w.shell.setSidebarCollapsed(collapsed);
      for (bool active : {true, false}) {
        w.activity.setActive(active);
        ASSERT_TRUE(test::waitUntil([&] { return w.sidebar.width() == (collapsed ? 80 : 200); }, 3000));
        // The right width doesn't mean that the content is painted, so the picture waits a little
        // longer.
        QTest::qWait(150);
        const QString name = QStringLiteral("%1-%2-%3")
                                 .arg(schemeName, collapsed ? QStringLiteral("collapsed") : QStringLiteral("expanded"),
                                      active ? QStringLiteral("watching") : QStringLiteral("idle"));
        EXPECT_TRUE(test::saveWindowScreenshot(&w.window, QStringLiteral("sidebar"), name)) << name.toStdString();
      }
    }
  }

  // The loops end dark and collapsed; the clicks start from light and expanded.
  theme->pinScheme(ui::ColorScheme::light);
  w.shell.setSidebarCollapsed(false);
  ASSERT_TRUE(test::waitUntil([&] { return w.sidebar.width() == 200; }, 3000));
  w.window.raise();
  w.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  // Each feature differs from the one before it, so the second and third waits can't be met by the
  // previous selection.
  for (KVFeature feature : {KVFeature::autoCompress, KVFeature::aiImage, KVFeature::workbench}) {
    // Searched for in each pass, because a selection rebuilds the rows and an earlier pointer may
    // no longer be valid.
    SidebarRow* target = nullptr;
    for (SidebarRow* row : w.sidebar.rows())
      if (row->feature() == feature) target = row;
    ASSERT_NE(target, nullptr);
    QTest::qWait(200);  // the rebuilt rows are laid out
    ASSERT_TRUE(clickAt(target));
    // The click comes back through the X server, so the new feature is awaited rather than read at
    // once.
    EXPECT_TRUE(test::waitUntil([&] { return w.shell.activeFeature() == feature; }, 3000))
        << shell::rawValue(feature).toStdString();
  }
  // The last click left workbench active, so the feature is set directly for this picture.
  w.shell.setActiveFeature(KVFeature::autoCompress);
  QTest::qWait(150);
  EXPECT_TRUE(
      test::saveWindowScreenshot(&w.window, QStringLiteral("sidebar"), QStringLiteral("clicked-auto-compress")));
}

TEST_F(SidebarX11Test, CloudsDriftBetweenGrabsUnlessMotionIsReduced) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  for (bool reduce : {false, true}) {
    // Has to be set before pinnedTheme builds the watcher and is removed right after it, so the
    // setting reaches this theme and no later one.
    if (reduce) qputenv("KELVANE_REDUCE_MOTION", "1");
    auto theme = test::pinnedTheme(ui::ColorScheme::light);
    qunsetenv("KELVANE_REDUCE_MOTION");
    TestWindow w(theme.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window, 60000));
    // Lets the first painting finish, so that it isn't taken for drift between the two grabs.
    QTest::qWait(300);
    const QImage first = grabBackground(w);
    QTest::qWait(2000);
    const QImage second = grabBackground(w);
    // Two null images compare equal, so failed grabs would otherwise pass as clouds standing
    // still.
    ASSERT_FALSE(first.isNull());
    if (reduce)
      EXPECT_EQ(first, second);
    else
      EXPECT_NE(first, second);
    EXPECT_TRUE(test::saveWindowScreenshot(&w.window, QStringLiteral("sidebar"),
                                           reduce ? QStringLiteral("reduce-motion") : QStringLiteral("drifting")));
  }
}

}  // namespace
}  // namespace kelvane
