// The sign-in modal over a session whose client answers from a script on a virtual clock: its
// two layouts, clicks on and off the card, opening and closing, and what survives a reopening; the
// card's other form with the e-mail and browser sign-in pane.
#include <gtest/gtest.h>

#include "../../../session/tests/session_testing.h"
#include "../../tests/views_testing.h"
#include "fake_api_qt.h"
#include "global_login_pane.h"
#include "login_form_fields.h"
#include "login_modal.h"
#include "wechat_login_pane.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::SessionRig;

// The modal filling an area of the given width, as the main window's layer hosts it.
struct Host {
  Host(SessionRig& rig, int width, ui::ColorScheme scheme = ui::ColorScheme::light,
       LoginModal::Form form = LoginModal::Form::cn)
      : theme(test::pinnedTheme(scheme)) {
    area.resize(width, 760);
    modal = new LoginModal(
        *rig.session, [this] { ++closes; }, theme.get(), &area, form);
    // Nothing here ties the modal to the area's size, so a test that resizes the area sets the
    // modal's geometry again itself.
    modal->setGeometry(area.rect());
    area.show();
    // A fatal gtest assertion cannot be used in a constructor, so the result is kept and the tests
    // assert it.
    shown = QTest::qWaitForWindowExposed(&area, 60000);
  }
  // The event goes to the modal itself, in its own coordinates, even where a child lies at that
  // point.
  void click(QPoint at) { QTest::mouseClick(modal, Qt::LeftButton, {}, at); }
  std::unique_ptr<ui::ThemeWatcher> theme;
  // Declared after the theme and so destroyed before it, while the theme pointer handed to the
  // modal is still good.
  QWidget area;
  LoginModal* modal = nullptr;
  // Closing is only counted. The modal stays in place after the callback, so a test can go on
  // using it.
  int closes = 0;
  bool shown = false;
};

TEST(LoginModal, TheAreasWidthChoosesTheLayout) {
  struct Case {
    int width;
    bool wide;
    int card;
  };
  // The limit is 680: at 679 the layout is narrow. At 680 the card is 720 wide all the same and
  // reaches 20 beyond the area on either side, its middle still on the area's.
  for (const Case& c : {Case{680, true, 720}, Case{679, false, 380}, Case{1000, true, 720}, Case{500, false, 380}}) {
    SCOPED_TRACE(c.width);
    SessionRig rig;
    Host host(rig, c.width);
    ASSERT_TRUE(host.shown);
    EXPECT_EQ(host.modal->isWide(), c.wide);
    EXPECT_EQ(host.modal->cardRect().width(), c.card);
    // QRect::center works in whole pixels, hence the tolerance of 1.
    EXPECT_LE(std::abs(host.modal->cardRect().center().x() - host.area.rect().center().x()), 1);
    // Wide: both ways at once; narrow: the WeChat tab alone.
    EXPECT_NE(host.modal->wechatPane(), nullptr);
    EXPECT_EQ(host.modal->phoneForm() != nullptr, c.wide);
    EXPECT_EQ(host.modal->tabs() != nullptr, !c.wide);
  }
}

TEST(LoginModal, SwitchingLayoutOrTabMakesThePanesAfresh) {
  SessionRig rig;
  Host host(rig, 900);
  ASSERT_TRUE(host.shown);
  // The typed digits serve as a marker: if the form were carried over into the other layout, they
  // would come along.
  QTest::keyClicks(host.modal->phoneForm()->phoneEdit(), QStringLiteral("138"));
  host.area.resize(600, 760);
  host.modal->setGeometry(host.area.rect());
  ASSERT_FALSE(host.modal->isWide());
  // The tab bar outlives a change of tab and can be held. The form is replaced, so it is fetched
  // from the modal again for each use.
  NarrowTabs* tabs = host.modal->tabs();
  EXPECT_EQ(tabs->tab(), NarrowTabs::Tab::wechat);
  QTest::mouseClick(tabs->tabButton(NarrowTabs::Tab::phone), Qt::LeftButton);
  ASSERT_NE(host.modal->phoneForm(), nullptr);
  EXPECT_TRUE(host.modal->phoneForm()->isVisible());
  EXPECT_EQ(host.modal->wechatPane(), nullptr);
  EXPECT_TRUE(host.modal->phoneForm()->phoneEdit()->text().isEmpty());
  QTest::keyClicks(host.modal->phoneForm()->phoneEdit(), QStringLiteral("139"));
  // The phone tab is already selected, and choosing it again still gives an empty form.
  QTest::mouseClick(tabs->tabButton(NarrowTabs::Tab::phone), Qt::LeftButton);
  EXPECT_TRUE(host.modal->phoneForm()->phoneEdit()->text().isEmpty());
  test::saveGrab(&host.area, QStringLiteral("signin-modal-narrow-phone"));
}

TEST(LoginModal, AClickOnTheCardStaysAndOneBesideItCloses) {
  SessionRig rig;
  Host host(rig, 900);
  ASSERT_TRUE(host.shown);
  const QRect card = host.modal->cardRect();
  // The title's row, the foot's row and a corner inside the rounding's reach of the card.
  for (const QPoint at : {card.topLeft() + QPoint(card.width() / 2, 12),
                          card.bottomLeft() + QPoint(card.width() / 2, -6), card.topLeft() + QPoint(30, 30)}) {
    host.click(at);
    EXPECT_EQ(host.closes, 0) << at.x() << "," << at.y();
  }
  QAbstractButton* close = host.modal->closeButton();
  // QRect::topRight lies on the last pixel inside the card, so 1 is added to reach the true edge.
  // With the card's left at 90 and a width of 720, right is 809 and the edge 810, and the button
  // must end at 790, 20 inside.
  EXPECT_EQ(close->mapTo(host.modal, QPoint(close->width(), 0)), card.topRight() + QPoint(-20 + 1, 20));
  QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(1, 1));
  EXPECT_EQ(host.closes, 1);
  host.click(QPoint(4, 4));
  EXPECT_EQ(host.closes, 2);
}

TEST(LoginModal, OpeningSignedInClosesAtOnceAndStartsNoWechatSignIn) {
  SessionRig rig(test::profileOf("138****0000", "Ann"));
  Host host(rig, 900);
  ASSERT_TRUE(host.shown);
  // An account already present closes the modal inside this call, before a WeChat code is
  // requested.
  host.modal->appear();
  EXPECT_EQ(host.closes, 1);
  EXPECT_EQ(rig.fake.wechatQrcode.calls, 0);
}

TEST(LoginModal, AProfileArrivingClosesIt) {
  SessionRig rig;
  rig.fake.wechatQrcode.answer = KVWechatQrCode{QStringLiteral("t"), QStringLiteral("http://127.0.0.1:9/qr.png"), 300};
  // The first check succeeds, but the profile comes from a separate answer, and the modal waits
  // for that: the check at 1500 ms leaves it open, and the next 800 ms bring the account and the
  // close.
  rig.fake.wechatCheck.answer = KVWechatCheckResult{KVWechatCheckResult::Success{}};
  rig.fake.entitlement.answer = test::profileOf("138****0000", "Ann");
  Host host(rig, 900);
  ASSERT_TRUE(host.shown);
  host.modal->appear();
  EXPECT_EQ(rig.fake.wechatQrcode.calls, 1);
  EXPECT_EQ(host.closes, 0);
  rig.fake.clock.advance(1500ms);
  EXPECT_EQ(host.closes, 0);  // signed in, the profile not yet there
  rig.fake.clock.advance(800ms);
  EXPECT_TRUE(rig.session->account().has_value());
  EXPECT_EQ(host.closes, 1);
}

TEST(LoginModal, GoingAwayStopsTheWechatPollingAndCancelsTheBrowserSignIn) {
  SessionRig rig;
  rig.fake.wechatQrcode.answer = KVWechatQrCode{QStringLiteral("t"), QStringLiteral("http://127.0.0.1:9/qr.png"), 300};
  rig.fake.wechatCheck.answer = KVWechatCheckResult{KVWechatCheckResult::Pending{}};
  auto host = std::make_unique<Host>(rig, 900);
  ASSERT_TRUE(host->shown);
  host->modal->appear();
  rig.fake.clock.advance(1500ms);
  EXPECT_EQ(rig.fake.wechatCheck.calls, 1);
  // Started on the session directly, so the modal has to cancel a sign-in that did not begin with
  // a click in it.
  rig.session->startOAuth(KVOAuthProvider::github);
  ASSERT_TRUE(test::waitUntil([&] { return rig.session->oauthFlow() != nullptr && !rig.opened.empty(); }, 60000));
  host->modal->disappear();
  // Much longer than the 1500 ms before the first check, so polling that still ran would raise the
  // count above 1.
  rig.fake.clock.advance(10s);
  EXPECT_EQ(rig.fake.wechatCheck.calls, 1);
  // The flow may end after disappear has returned, so the test waits for that before reading the
  // message.
  ASSERT_TRUE(test::waitUntil([&] { return !rig.session->oauthInProgress(); }, 60000));
  EXPECT_EQ(rig.session->loginMessage(), test::failure("desktop.login.oauthErrorCanceled"));
  // Reopened: a new WeChat sign-in.
  host->modal->appear();
  EXPECT_EQ(rig.fake.wechatQrcode.calls, 2);
}

TEST(LoginModal, AReopenedModalShowsTheRunningCountdownButNotTheTypedText) {
  SessionRig rig;
  rig.fake.sendSms.answer = KVSmsSendResult{0, std::nullopt};
  auto host = std::make_unique<Host>(rig, 900);
  ASSERT_TRUE(host->shown);
  host->modal->appear();
  KVLoginFormFields* form = host->modal->phoneForm();
  QTest::keyClicks(form->phoneEdit(), QStringLiteral("13800000000"));
  QTest::mouseClick(form->smsButton(), Qt::LeftButton, {}, form->smsButton()->rect().center());
  // The scripted answer has no delay, so the countdown stands at its full 60 as soon as the click
  // returns.
  ASSERT_EQ(rig.session->smsCountdown(), 60);
  // This destroys the modal with its form, so the form pointer must not be used from here on. The
  // session belongs to the rig and goes on counting: 60 less the 5 seconds spent closed gives the
  // 55 below.
  host.reset();
  rig.fake.clock.advance(5s);
  Host again(rig, 900);
  ASSERT_TRUE(again.shown);
  again.modal->appear();
  EXPECT_TRUE(again.modal->phoneForm()->phoneEdit()->text().isEmpty());
  EXPECT_EQ(again.modal->phoneForm()->smsButton()->text(),
            l10n::localizedString(QStringLiteral("desktop.cnlogin.resendIn"), {QStringLiteral("55")}));
  test::saveGrab(&again.area, QStringLiteral("signin-modal-wide-countdown"));
}

TEST(LoginModal, TheOtherFormShowsTheEmailPaneAloneAndStartsNoWechatSignIn) {
  // One width on either side of the limit, so both card sizes are covered, the narrow one in the
  // dark scheme.
  for (const int width : {900, 600}) {
    SCOPED_TRACE(width);
    SessionRig rig;
    Host host(rig, width, width > 700 ? ui::ColorScheme::light : ui::ColorScheme::dark, LoginModal::Form::global);
    ASSERT_TRUE(host.shown);
    EXPECT_EQ(host.modal->form(), LoginModal::Form::global);
    GlobalLoginPane* pane = host.modal->globalPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(host.modal->wechatPane(), nullptr);
    EXPECT_EQ(host.modal->phoneForm(), nullptr);
    EXPECT_EQ(host.modal->tabs(), nullptr);
    EXPECT_EQ(host.modal->cardRect().width(), width >= LoginModal::kWideFrom ? 720 : 380);
    // The pane in the middle of the card, 40 below its top and 32 above its bottom, as high as
    // its content at its own width.
    const auto placedWhole = [&] {
      const QRect placed(pane->mapTo(host.modal, QPoint(0, 0)), pane->size());
      EXPECT_LE(std::abs(placed.center().x() - host.modal->cardRect().center().x()), 1);
      EXPECT_EQ(placed.top() - host.modal->cardRect().top(), 40);
      // Both bottoms are the last pixel inside their rectangles, so the difference is the gap
      // itself, with no correction by 1.
      EXPECT_EQ(host.modal->cardRect().bottom() - placed.bottom(), 32);
      EXPECT_EQ(pane->height(), pane->heightForWidth(pane->width()));
    };
    placedWhole();
    host.modal->appear();
    rig.fake.clock.advance(10s);
    EXPECT_EQ(rig.fake.wechatQrcode.calls, 0);
    test::saveGrab(&host.area, QStringLiteral("signin-modal-email-form-%1").arg(width));
    // A browser sign-in waiting when the modal goes away ends as cancelled. The waiting card grows
    // the card before the next frame is painted.
    QTest::mouseClick(pane->providerButton(KVOAuthProvider::google), Qt::LeftButton);
    ASSERT_TRUE(rig.session->oauthInProgress());
    // One pass over the pending events lets a posted layout request run. There is no longer wait,
    // because the card must already fit when the next frame is painted.
    QCoreApplication::processEvents();
    placedWhole();
    host.modal->disappear();
    ASSERT_TRUE(test::waitUntil([&] { return !rig.session->oauthInProgress(); }, 60000));
    EXPECT_EQ(rig.session->loginMessage(), test::failure("desktop.login.oauthErrorCanceled"));
  }
}

}  // namespace
}  // namespace kelvane
