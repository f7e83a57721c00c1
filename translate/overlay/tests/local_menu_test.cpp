// The local engine's language menu, offscreen: where its panel goes beside the chip, the two lists
// with their rows (the target checked, the single source greyed and inert, the followed download's
// progress with every other available row locked, the notice under its language with its buttons),
// what each click calls, the catalog-less menu, and the controller's opening, closing and refit on
// a change of the content's size. Screens of the menu in both schemes go to
// build/screenshots/translate/local/.
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "l10n.h"
#include "local_controls_testing.h"
#include "local_menu_panel.h"
#include "local_parts.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_local_menu_test", [] { test::programHome(); });

using test::click;
using test::FakeLangPacks;
using test::RecordedActions;
using Notice = TranslateLocalMenuNotice;

TEST(TranslateLocalMenu, PanelFrameBesideTheChip) {
  const QRect visible(0, 25, 1280, 775);  // a top bar of 25
  const QSize size(302, 300);             // the panel, the card 266 by 264 inside its margin of 18
  struct Case {
    const char* what;
    QRect anchor;
    QRect frame;
  };
  const std::vector<Case> cases = {
      // Room above: the card's bottom 10 over the chip, its left edge at the chip's.
      {"above", QRect(400, 500, 90, 28), QRect(382, 500 - 10 - 300 + 18, 302, 300)},
      // Near the top: below the chip, the card 10 under it.
      {"below", QRect(400, 60, 90, 28), QRect(382, 88 + 10 - 18, 302, 300)},
      // Room neither way: the card's bottom rests on the visible bottom, over the chip.
      {"bottom", QRect(400, 400, 90, 28), QRect(382, 800 - 500 + 18, 302, 500)},
      // At the right edge: the card's right edge stops at the visible right edge.
      {"right", QRect(1250, 500, 90, 28), QRect(1280 - 302 + 18, 208, 302, 300)},
      // At the left edge: not left of the visible frame.
      {"left", QRect(-20, 500, 90, 28), QRect(-18, 208, 302, 300)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TranslateLocalMenuController::panelFrame(c.frame.size(), c.anchor, visible, 18), c.frame) << c.what;
  // Wider than the visible frame: the right edge wins.
  const QRect narrow(100, 0, 200, 800);
  EXPECT_EQ(TranslateLocalMenuController::panelFrame(size, QRect(150, 500, 90, 28), narrow, 18).right() - 18,
            narrow.right());
  // Without a shadow margin the card is the panel.
  EXPECT_EQ(TranslateLocalMenuController::panelFrame(QSize(266, 300), QRect(400, 500, 90, 28), visible, 0),
            QRect(400, 190, 266, 300));
}

struct MenuRig {
  FakeLangPacks packs;
  TranslateLocalSession session;
  RecordedActions recorded;

  MenuRig() {
    test::fourLanguages(packs);
    packs.install(QStringLiteral("zh-Hans"));
    packs.install(QStringLiteral("de"));
    session.setTarget(QStringLiteral("de"));
    session.setSoleSource(QStringLiteral("zh-Hans"));
  }
  std::unique_ptr<TranslateLocalMenuView> view(ui::ColorScheme scheme = ui::ColorScheme::light, int margin = 18) {
    auto made = std::make_unique<TranslateLocalMenuView>(&session, &packs, recorded.actions(), scheme, margin);
    made->show();
    return made;
  }
  // The texts of the visible labels inside `widget`, in layout order.
  static QStringList texts(QWidget* widget) {
    QStringList all;
    for (QLabel* label : widget->findChildren<QLabel*>())
      if (label->isVisibleTo(widget)) all << label->text();
    return all;
  }
  static QStringList rowNames(QWidget* within, const QString& prefix) {
    QStringList names;
    for (QWidget* child : within->findChildren<QWidget*>())
      if (child->objectName().startsWith(prefix) && child->isVisibleTo(within))
        names << child->objectName().mid(prefix.size());
    return names;
  }
};

TEST(TranslateLocalMenu, RowsAndWhatTheirClicksCall) {
  MenuRig rig;
  auto view = rig.view();
  EXPECT_EQ(MenuRig::rowNames(view.get(), QStringLiteral("downloaded:")),
            (QStringList{QStringLiteral("zh-Hans"), QStringLiteral("en"), QStringLiteral("de")}));
  EXPECT_EQ(MenuRig::rowNames(view.get(), QStringLiteral("available:")),
            (QStringList{QStringLiteral("ja"), QStringLiteral("fr")}));
  // The single source is grey, tagged and does nothing; the target is checked and still picks.
  QWidget* source = view->part(QStringLiteral("downloaded:zh-Hans"));
  EXPECT_FALSE(source->isEnabled());
  EXPECT_TRUE(MenuRig::texts(source).contains(
      l10n::localizedString(QStringLiteral("desktop.screenshot.translate.local.menuSourceTag"))));
  click(source);
  click(view->part(QStringLiteral("downloaded:de")));
  click(view->part(QStringLiteral("downloaded:en")));
  click(view->part(QStringLiteral("available:fr")));
  click(view->part(QStringLiteral("manage")));
  EXPECT_EQ(rig.recorded.calls, (QStringList{QStringLiteral("pick de"), QStringLiteral("pick en"),
                                             QStringLiteral("download fr"), QStringLiteral("manage")}));
  EXPECT_TRUE(MenuRig::texts(view->part(QStringLiteral("available:fr"))).contains(QStringLiteral("0 MB")));
  EXPECT_EQ(view->part(QStringLiteral("availableList"))->height(), 60);
  EXPECT_EQ(view->cardRect().width(), TranslateLocalMenuView::kCardWidth);
  EXPECT_TRUE(test::saveShot(view.get(), QStringLiteral("menu-light")));
}

TEST(TranslateLocalMenu, NoticesUnderTheirRow) {
  MenuRig rig;
  const QString ja = QStringLiteral("ja");
  rig.session.setMenuNotice(Notice{Notice::Metered{ja, 40'000'000}});
  auto view = rig.view(ui::ColorScheme::dark);
  QWidget* notice = view->part(QStringLiteral("notice"));
  ASSERT_NE(notice, nullptr);
  // Under the Japanese row, before the French one.
  EXPECT_GT(notice->y(), view->part(QStringLiteral("available:ja"))->y());
  EXPECT_LT(notice->y(), view->part(QStringLiteral("available:fr"))->y());
  EXPECT_TRUE(MenuRig::texts(notice).join(QString()).contains(QStringLiteral("40 MB")));
  EXPECT_EQ(view->part(QStringLiteral("availableList"))->height(), 130);
  EXPECT_TRUE(test::saveShot(view.get(), QStringLiteral("menu-metered-dark")));
  click(view->part(QStringLiteral("noticeConfirm")));
  click(view->part(QStringLiteral("noticeCancel")));
  EXPECT_EQ(rig.recorded.calls, (QStringList{QStringLiteral("confirmMetered ja"), QStringLiteral("dismissNotice")}));

  rig.recorded.calls.clear();
  rig.session.setMenuNotice(Notice{Notice::Offline{ja}});
  view->rebuild();
  click(view->part(QStringLiteral("noticeAction")));
  EXPECT_EQ(rig.recorded.calls, QStringList{QStringLiteral("openGeneral")});
  EXPECT_TRUE(test::saveShot(view.get(), QStringLiteral("menu-offline-dark")));

  // The disk-full notice has no button; a notice for another language shows nowhere.
  rig.session.setMenuNotice(Notice{Notice::DiskFull{ja, 2'500'000'000}});
  view->rebuild();
  EXPECT_EQ(view->part(QStringLiteral("noticeCancel")), nullptr);
  EXPECT_TRUE(MenuRig::texts(view->part(QStringLiteral("notice"))).join(QString()).contains(QStringLiteral("2.5 GB")));
  rig.session.setMenuNotice(Notice{Notice::Offline{QStringLiteral("de")}});
  view->rebuild();
  EXPECT_EQ(view->part(QStringLiteral("notice")), nullptr);
}

TEST(TranslateLocalMenu, FollowedDownloadLocksTheOtherRows) {
  MenuRig rig;
  const QString ja = QStringLiteral("ja");
  rig.session.setDownloading(ja);
  rig.packs.setState(ja, LangPackState::downloading(30'000'000, 40'000'000));
  rig.session.setMenuNotice(Notice{Notice::Offline{ja}});
  auto view = rig.view();
  QWidget* busy = view->part(QStringLiteral("available:ja"));
  EXPECT_NE(local_parts::findPart<local_parts::ThinProgressBar>(busy), nullptr);
  EXPECT_DOUBLE_EQ(local_parts::findPart<local_parts::ThinProgressBar>(busy)->fraction(), 0.75);
  EXPECT_TRUE(MenuRig::texts(busy).contains(QStringLiteral("75%")));
  QWidget* locked = view->part(QStringLiteral("available:fr"));
  EXPECT_EQ(locked->toolTip(),
            l10n::localizedString(QStringLiteral("desktop.screenshot.translate.local.menuBusyHelp")));
  EXPECT_EQ(view->part(QStringLiteral("notice")), nullptr);
  click(busy);
  click(locked);
  click(view->part(QStringLiteral("downloaded:en")));
  EXPECT_EQ(rig.recorded.calls, QStringList{QStringLiteral("pick en")});
  EXPECT_TRUE(test::saveShot(view.get(), QStringLiteral("menu-downloading-light")));

  // Past the total: a full bar at 100 %; verifying: its text; interrupted: rows downloadable again.
  rig.packs.setState(ja, LangPackState::downloading(50, 40));
  view->rebuild();
  EXPECT_TRUE(MenuRig::texts(view->part(QStringLiteral("available:ja"))).contains(QStringLiteral("100%")));
  rig.packs.setState(ja, LangPackState::verifying());
  view->rebuild();
  EXPECT_TRUE(MenuRig::texts(view->part(QStringLiteral("available:ja")))
                  .contains(l10n::localizedString(QStringLiteral("desktop.screenshot.translate.local.menuVerifying"))));
  rig.packs.setState(ja, LangPackState::interrupted(LangPackState::InterruptReason::network, std::nullopt, 1, 2));
  view->rebuild();
  click(view->part(QStringLiteral("available:fr")));
  EXPECT_EQ(rig.recorded.calls.last(), QStringLiteral("download fr"));
}

TEST(TranslateLocalMenu, WithoutACatalogOnlyTheDownloadedSection) {
  MenuRig rig;
  rig.packs.hasCatalog = false;
  rig.packs.catalogFailed = true;
  auto view = rig.view();
  EXPECT_EQ(view->part(QStringLiteral("availableList")), nullptr);
  EXPECT_EQ(MenuRig::rowNames(view.get(), QStringLiteral("downloaded:")),
            (QStringList{QStringLiteral("zh-Hans"), QStringLiteral("en"), QStringLiteral("de")}));
  EXPECT_NE(view->part(QStringLiteral("manage")), nullptr);
}

TEST(TranslateLocalMenu, ControllerOpensClosesAndFollowsTheSize) {
  MenuRig rig;
  QWidget overlay;
  overlay.setGeometry(300, 300, 400, 300);
  overlay.show();
  TranslateLocalMenuController controller(&rig.packs, ui::ColorScheme::light, true);
  QSignalSpy menuFlag(&rig.session, &TranslateLocalSession::menuOpenChanged);
  controller.close();
  EXPECT_EQ(menuFlag.count(), 0);

  const QRect chip(400, 500, 90, 28);
  controller.show(&rig.session, rig.recorded.actions(), &overlay, QGuiApplication::primaryScreen(), chip);
  ASSERT_NE(controller.panel(), nullptr);
  EXPECT_TRUE(rig.session.menuOpen());
  const QRect first = controller.panel()->geometry();
  EXPECT_EQ(first.x(), chip.x() - 18);
  EXPECT_FALSE(controller.panel()->isActiveWindow());

  // A notice makes the content taller: the panel follows within a turn of the event loop.
  rig.session.setMenuNotice(Notice{Notice::Metered{QStringLiteral("ja"), 1}});
  ASSERT_TRUE(test::waitUntil([&] { return controller.panel()->height() > first.height(); }));
  // A change that keeps the size moves nothing.
  const QRect grown = controller.panel()->geometry();
  rig.packs.setState(QStringLiteral("fr"), LangPackState::notInstalled());
  test::settle();
  EXPECT_EQ(controller.panel()->geometry(), grown);

  QPointer<TranslateLocalMenuPanel> panel = controller.panel();
  controller.close();
  controller.close();
  EXPECT_FALSE(rig.session.menuOpen());
  EXPECT_FALSE(rig.session.menuNotice());
  EXPECT_EQ(menuFlag.count(), 2);
  EXPECT_EQ(controller.panel(), nullptr);
  ASSERT_FALSE(panel.isNull());
  EXPECT_FALSE(panel->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(panel.isNull());
}

TEST(TranslateLocalMenu, APanelThatGoesAwayByItselfClosesTheMenu) {
  // As a Wayland compositor closes a popup on a click elsewhere.
  MenuRig rig;
  QWidget overlay;
  overlay.show();
  TranslateLocalMenuController controller(&rig.packs, ui::ColorScheme::dark, false);
  controller.show(&rig.session, rig.recorded.actions(), &overlay, QGuiApplication::primaryScreen(),
                  QRect(400, 500, 90, 28));
  ASSERT_NE(controller.panel(), nullptr);
  rig.session.setMenuNotice(Notice{Notice::Offline{QStringLiteral("ja")}});
  controller.panel()->hide();
  ASSERT_TRUE(test::waitUntil([&] { return controller.panel() == nullptr; }));
  EXPECT_FALSE(rig.session.menuOpen());
  EXPECT_FALSE(rig.session.menuNotice());
}

}  // namespace
}  // namespace kelvane
