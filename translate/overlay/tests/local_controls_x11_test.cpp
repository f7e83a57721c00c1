// The local engine's controls on the X display of scripts/x11-session, driven with xdotool as a
// user would. A stand-in overlay window holds the target chip with the actions wired as the overlay
// wires them over fake packs (a metered network): a click on the chip opens the language menu
// beside it while the overlay keeps the keyboard, a click on Japanese shows the metered notice
// under it and its download button starts the download and closes the menu. The corner toast
// stands in the lower-right corner of the available area, a click on it reaches the window below,
// and a second toast hides the first at once, whose timer then does nothing. Screens go to
// build/screenshots/translate/local/.
#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "clock.h"
#include "corner_toast.h"
#include "desktop_testing.h"
#include "key_panel.h"
#include "local_actions.h"
#include "local_controls_testing.h"
#include "local_menu_panel.h"
#include "local_target_chip.h"
#include "screen_capture.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_local_controls_x11_test", [] { test::programHome(); });

using test::FakeLangPacks;
using Precheck = TranslateLangPacks::Precheck;

void dumpRoot(const QString& name) {
  EXPECT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                         test::screenshotPath(test::kLocalTopic, name)}),
            0);
}

bool clickAt(QPoint global) {
  return test::xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())}) &&
         test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

QPoint centreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

// A window that counts the presses it receives.
class Target : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(TranslateLocalControlsDesktop, ChipOpensTheMenuBesideItAndAMeteredDownloadAsksFirst) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  FakeLangPacks packs;
  test::fourLanguages(packs);
  packs.install(QStringLiteral("zh-Hans"));
  packs.precheck = Precheck{Precheck::Kind::metered, 40'000'000};
  TranslateLocalSession session;
  session.setTarget(QStringLiteral("en"));
  TranslateAnchor anchor;

  KVKeyPanel overlay;
  overlay.setObjectName(QStringLiteral("standInOverlay"));
  overlay.setStyleSheet(QStringLiteral("#standInOverlay { background: #F4F6FA; }"));
  overlay.setGeometry(200, 400, 420, 120);
  TranslateLocalMenuController menu(&packs, ui::ColorScheme::light);
  TranslateLocalActionHooks hooks;
  hooks.menuShown = [&] { return menu.panel() != nullptr; };
  hooks.closeMenu = [&] { menu.close(); };
  hooks.toggleMenu = [&] {
    if (menu.panel()) {
      menu.close();
      return;
    }
    if (const auto rect = anchor.globalRect()) {
      session.setMenuNotice(std::nullopt);
      menu.show(&session, makeTranslateLocalActions(&session, &packs, hooks), &overlay, overlay.screen(), *rect);
    }
  };
  const TranslateLocalActions actions = makeTranslateLocalActions(&session, &packs, hooks);
  auto* chip = new LocalTargetChip(&session, &packs, ui::ColorScheme::light, actions, &anchor, &overlay);
  auto* layout = new QVBoxLayout(&overlay);
  layout->addWidget(chip, 0, Qt::AlignCenter);
  overlay.makeKeyAndOrderFront();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay, 60000));
  ASSERT_TRUE(test::waitUntil([&] { return overlay.isActiveWindow(); }));
  // The click is aimed from Qt's idea of where the window is, which the window manager's first
  // notices can hold at the origin for a while after the window is shown and active.
  ASSERT_TRUE(test::waitForWindowPlaced(&overlay, QSize(420, 120)));

  ASSERT_TRUE(clickAt(centreOf(chip)));
  ASSERT_TRUE(test::waitUntil([&] { return menu.panel() && menu.panel()->isVisible(); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.panel(), 60000));
  const auto panelPlaced = [&] { return test::serverGeometry(menu.panel()) == menu.panel()->geometry(); };
  ASSERT_TRUE(test::waitUntil(panelPlaced));
  EXPECT_TRUE(session.menuOpen());
  // Beside the chip: its card's left edge at the chip's, its bottom 10 above it (room above here).
  // Without a compositor (Xvfb has none) the card is the whole panel, with no shadow margin.
  const int margin = menu.panel()->view()->margin();
  EXPECT_EQ(margin, desktopCompositing() ? 18 : 0);
  const QRect card = menu.panel()->geometry().adjusted(margin, margin, -margin, -margin);
  const QRect chipRect(chip->mapToGlobal(QPoint(0, 0)), chip->size());
  EXPECT_EQ(card.left(), chipRect.left());
  EXPECT_EQ(card.bottom() + 1 + 10, chipRect.top());
  EXPECT_TRUE(overlay.isActiveWindow());
  dumpRoot(QStringLiteral("show-menu-open"));

  QWidget* japanese = menu.panel()->view()->part(QStringLiteral("available:ja"));
  ASSERT_NE(japanese, nullptr);
  ASSERT_TRUE(clickAt(centreOf(japanese)));
  ASSERT_TRUE(test::waitUntil([&] { return menu.panel() && menu.panel()->view()->part(QStringLiteral("notice")); }));
  ASSERT_TRUE(test::waitUntil([&] { return menu.panel()->height() > card.height() + 2 * margin + 60; }));
  ASSERT_TRUE(test::waitUntil(panelPlaced));
  EXPECT_TRUE(overlay.isActiveWindow());
  EXPECT_TRUE(packs.calls.empty());
  test::settle();
  dumpRoot(QStringLiteral("show-menu-metered"));

  QWidget* confirm = menu.panel()->view()->part(QStringLiteral("noticeConfirm"));
  ASSERT_NE(confirm, nullptr);
  ASSERT_TRUE(clickAt(centreOf(confirm)));
  ASSERT_TRUE(test::waitUntil([&] { return menu.panel() == nullptr; }));
  EXPECT_EQ(packs.calls,
            (std::vector<FakeLangPacks::Call>{{QStringLiteral("download"), QStringLiteral("ja"), true, true}}));
  EXPECT_EQ(session.downloading(), QStringLiteral("ja"));
  EXPECT_FALSE(session.menuOpen());
  // The chip follows the download.
  packs.setState(QStringLiteral("ja"), LangPackState::downloading(10'000'000, 40'000'000));
  ASSERT_TRUE(test::waitUntil([&] { return chip->form() == TranslateLocalDownloadPhase::Kind::progress; }));
  test::settle();
  dumpRoot(QStringLiteral("show-chip-downloading"));
}

TEST(TranslateLocalControlsDesktop, CornerToastStandsInTheCornerAndLetsClicksThrough) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  VirtualClock clock(WallTime(std::chrono::seconds(1800000000)));
  KVCornerToast::useScheduler(&clock);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect visible = screen->availableGeometry();

  Target below;
  below.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  below.setStyleSheet(QStringLiteral("background: #D8E4F0;"));
  const QRect placed(visible.right() - 400, visible.bottom() - 200, 400, 200);
  below.setGeometry(placed);
  below.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&below, 60000));
  // The window manager configures the window, takes it into its frame, which first stands at 0,0,
  // and only then moves the frame where the window asked to be. Qt does not trust the position in
  // a notice of configuration and asks the server instead: when it reads that first notice after
  // the window went into the frame (a loaded machine), the answer is 0,0 and stays Qt's geometry,
  // for the window manager, to which the window never moved, sends no notice of the final place.
  // Once the server has the window in place, asking for that place again brings the notice the
  // window manager sends in answer to every request. The pointer is aimed only when Qt has the
  // window where the server has it.
  ASSERT_TRUE(test::waitUntil([&] { return test::serverGeometry(&below) == placed; }))
      << test::rectText(test::serverGeometry(&below));
  if (below.geometry() != placed) below.setGeometry(placed);
  ASSERT_TRUE(test::waitUntil([&] { return below.geometry() == placed && test::serverGeometry(&below) == placed; }))
      << test::rectText(below.geometry());

  // Without a compositor (Xvfb has none) the window is the capsule and there is no fade.
  KVCornerToast::assumeCompositing(false);
  KVCornerToast::show(QStringLiteral("第一条"), nullptr, 3.6);
  QPointer<KVCornerToastPill> first = KVCornerToast::current();
  ASSERT_TRUE(first);
  clock.advance(std::chrono::milliseconds(1000));
  KVCornerToast::show(QStringLiteral("德语语言包已就绪"), nullptr, 3.6);
  KVCornerToastPill* toast = KVCornerToast::current();
  ASSERT_NE(toast, first.data());
  // The first one went at once.
  EXPECT_TRUE(first.isNull() || !first->isVisible());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(toast, 60000));
  const QSize size = toast->size();
  EXPECT_EQ(toast->geometry().topLeft(), QPoint(visible.x() + visible.width() - size.width() - 4,
                                                visible.y() + visible.height() - size.height() - 4));
  ASSERT_TRUE(test::waitUntil([&] { return test::serverGeometry(toast) == toast->geometry(); }));
  dumpRoot(QStringLiteral("show-corner-toast"));

  // A click on the capsule reaches the window below.
  const QPoint onPill = toast->mapToGlobal(toast->capsuleRect().center().toPoint());
  ASSERT_TRUE(below.geometry().contains(onPill));
  ASSERT_TRUE(clickAt(onPill));
  ASSERT_TRUE(test::waitUntil([&] { return below.presses == 1; }));
  EXPECT_FALSE(toast->isActiveWindow());

  // The first toast's time comes and goes without effect; the second keeps its full 3.6 s.
  clock.advance(std::chrono::milliseconds(2600));
  EXPECT_EQ(KVCornerToast::current(), toast);
  EXPECT_TRUE(toast->isVisible());
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(KVCornerToast::current(), nullptr);
  KVCornerToast::assumeCompositing(std::nullopt);
  KVCornerToast::useScheduler(nullptr);
}

}  // namespace
}  // namespace kelvane
