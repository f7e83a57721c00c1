// The sign-in dialogue on the test display, over the program's own account session against the
// fake account service: opened from the header's sign-in button in both layouts and schemes, a
// WeChat sign-in moved along by the service (scanned, expired, refreshed, confirmed), a phone
// sign-in for a number that needs the captcha, and a service without WeChat sign-in. Screenshots
// go to build/screenshots/account/.
#include <QRegularExpression>
#include <QSignalSpy>

#include "account_console_testing.h"
#include "login_form_fields.h"
#include "login_modal.h"
#include "wechat_login_pane.h"

namespace kelvane {
namespace {

using State = WechatLoginPane::State;
using test::AccountConsole;
using test::waitUntil;

// Opens the sign-in modal with the header's button and waits until it stands.
LoginModal* openSignIn(AccountConsole& app) {
  AccountConsole::press(app.entry());
  // The press must have set the flag by the time it returns; after that the layer gets time to
  // settle. If either fails the result is null, which the callers assert on.
  if (!app.shell.showLogin() || !app.settled(app.console->loginLayer(), true)) return nullptr;
  // The cast gives null as well when the layer holds something other than a LoginModal.
  return qobject_cast<LoginModal*>(app.console->loginLayer()->content());
}

// Waits up to a minute for a code that can be scanned: the pane is pending and shows the picture.
// The pane is fetched at each poll and may be null, so a change of layout during the wait does no
// harm.
bool codeShown(LoginModal* modal) {
  return waitUntil(
      [&] {
        WechatLoginPane* pane = modal->wechatPane();
        return pane && pane->state() == State::pending && pane->codeLook() == WechatLoginPane::CodeLook::picture;
      },
      60000);
}

// Takes the ticket out of the address of the code's picture: a path ending in
// /_fake/wechat/abc/qr.png gives "abc". Without an address, or with one of another form, the
// result is empty.
QString ticketOf(const KVAccountSessionModel& session) {
  const QString address = session.wechatQrURL() ? session.wechatQrURL()->toString() : QString();
  return QRegularExpression(QStringLiteral("/_fake/wechat/([^/]+)/qr\\.png$")).match(address).captured(1);
}

TEST(SignInScreens, WechatSignInFromTheHeaderInBothLayoutsAndSchemes) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  AccountConsole app(keyring);
  app.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.console.get(), 60000));
  ASSERT_FALSE(app.entry()->isSignedIn());

  // Each pass opens the modal, shows it wide and then narrow, and closes it again, so the next
  // press of the header's button starts from a closed layer.
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    const QString name = QLatin1String(scheme == ui::ColorScheme::dark ? "dark" : "light");
    app.theme->pinScheme(scheme);
    // The previous pass left the window narrow.
    app.console->resize(1180, 780);
    LoginModal* modal = openSignIn(app);
    ASSERT_TRUE(modal);
    EXPECT_TRUE(modal->isWide());
    EXPECT_EQ(modal->cardRect().width(), LoginModal::kWideCard);
    ASSERT_TRUE(codeShown(modal));
    app.shot(app.console.get(), qPrintable(QStringLiteral("signin-wide-") + name));
    // A narrower window: the narrow card with its tabs.
    const int narrow = std::max(app.console->minimumWidth(), 640);
    app.console->resize(narrow, 780);
    // The window can't go below its minimum width. If that minimum isn't under kWideFrom, the
    // narrow card can't be reached and this part is passed over.
    if (narrow < LoginModal::kWideFrom) {
      ASSERT_TRUE(waitUntil([&] { return !modal->isWide(); }, 60000));
      EXPECT_EQ(modal->cardRect().width(), LoginModal::kNarrowCard);
      // The code is awaited again after the change of layout, so the picture shows it and not a
      // loading state.
      ASSERT_TRUE(codeShown(modal));
      app.shot(app.console.get(), qPrintable(QStringLiteral("signin-narrow-") + name));
    }
    app.shell.setShowLogin(false);
    ASSERT_TRUE(app.settled(app.console->loginLayer(), false));
  }
  // From here on a single sign-in is followed through its states, in the light scheme and the wide
  // layout.
  app.theme->pinScheme(ui::ColorScheme::light);
  app.console->resize(1180, 780);

  LoginModal* modal = openSignIn(app);
  ASSERT_TRUE(modal);
  ASSERT_TRUE(codeShown(modal));
  // The ticket names this code to the fake service, which is how the test moves it along in place
  // of a phone.
  const QString first = ticketOf(*app.session);
  ASSERT_FALSE(first.isEmpty());
  ASSERT_TRUE(app.api.moveWechat(first.toStdString(), "scan"));
  // The service changes state on its side and the pane learns of it later, so each move is
  // followed by a wait.
  ASSERT_TRUE(waitUntil([&] { return modal->wechatPane()->state() == State::scanned; }, 60000));
  app.shot(app.console.get(), "signin-qr-scanned");
  // The same ticket goes from scanned to expired, so a code that was already scanned must still be
  // able to lapse.
  ASSERT_TRUE(app.api.moveWechat(first.toStdString(), "expire"));
  ASSERT_TRUE(waitUntil([&] { return modal->wechatPane()->state() == State::expired; }, 60000));
  app.shot(app.console.get(), "signin-qr-expired");
  // Refresh: a new code with a new ticket.
  AccountConsole::press(modal->wechatPane()->refreshButton());
  // Reading the ticket before the new picture is up could return the old one.
  ASSERT_TRUE(codeShown(modal));
  const QString second = ticketOf(*app.session);
  EXPECT_NE(second, first);
  // Confirms the second ticket, since the first has expired.
  ASSERT_TRUE(app.api.moveWechat(second.toStdString(), "confirm", 1));
  // The success state is awaited before the layer's closing, because it is shown in the modal that
  // then goes away.
  ASSERT_TRUE(waitUntil([&] { return modal->wechatPane()->state() == State::success; }, 60000));
  app.shot(app.console.get(), "signin-qr-success");
  // The profile arrives: the modal closes by itself and the header shows the avatar.
  ASSERT_TRUE(app.settled(app.console->loginLayer(), false));
  EXPECT_FALSE(app.shell.showLogin());
  ASSERT_TRUE(waitUntil([&] { return app.entry()->isSignedIn(); }, 60000));
  // Being signed in isn't enough: the header must also have its avatar.
  EXPECT_NE(app.entry()->avatar(), nullptr);
  app.shot(app.console.get(), "signin-qr-signed-in");
}

TEST(SignInScreens, APhoneThatNeedsTheCaptchaSignsIn) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  AccountConsole app(keyring);
  app.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.console.get(), 60000));
  LoginModal* modal = openSignIn(app);
  ASSERT_TRUE(modal);
  KVLoginFormFields* form = modal->phoneForm();
  ASSERT_TRUE(form);
  form->phoneEdit()->setFocus();
  // The fake service asks for a captcha for this number, so the first press of the SMS button
  // brings up the captcha instead of sending a code.
  QTest::keyClicks(form->phoneEdit(), QStringLiteral("13700000000"));
  AccountConsole::press(form->smsButton());
  // Also waits until the session is idle, so that the second press doesn't meet a request that is
  // still running.
  ASSERT_TRUE(waitUntil([&] { return form->captchaButton()->isVisible() && !app.session->busy(); }, 60000));
  app.shot(app.console.get(), "signin-phone-captcha");
  // The fake service gives the answer for the captcha's id, so the test needn't read the picture.
  // An id without an answer gives an empty optional and ends the test here.
  const std::optional<std::string> answer = app.api.captchaAnswer(app.session->captcha()->captchaId.toStdString());
  ASSERT_TRUE(answer);
  form->captchaEdit()->setFocus();
  QTest::keyClicks(form->captchaEdit(), QString::fromStdString(*answer));
  // The same button again, now with the captcha filled in, asks for the code itself.
  AccountConsole::press(form->smsButton());
  // The test types no code: the field is filled by the program, and any text in it shows that the
  // code has arrived.
  ASSERT_TRUE(waitUntil([&] { return !form->smsEdit()->text().isEmpty(); }, 60000));
  app.shot(app.console.get(), "signin-phone-code");
  AccountConsole::press(form->submitButton());
  // The modal must close by itself after the submission; the header's state is checked after that.
  ASSERT_TRUE(app.settled(app.console->loginLayer(), false));
  ASSERT_TRUE(waitUntil([&] { return app.entry()->isSignedIn(); }, 60000));
  app.shot(app.console.get(), "signin-phone-signed-in");
}

TEST(SignInScreens, WithoutWechatSignInTheCardSaysSo) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  // The second argument sets up the account service without WeChat sign-in.
  AccountConsole app(keyring, false);
  app.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.console.get(), 60000));
  LoginModal* modal = openSignIn(app);
  ASSERT_TRUE(modal);
  // The pane exists here too and learns from the service that there is no code to show. Once its
  // state has changed, the look must agree with it without another wait.
  ASSERT_TRUE(waitUntil([&] { return modal->wechatPane()->state() == State::unavailable; }, 60000));
  EXPECT_EQ(modal->wechatPane()->codeLook(), WechatLoginPane::CodeLook::unavailable);
  app.shot(app.console.get(), "signin-qr-unavailable");
}

}  // namespace
}  // namespace kelvane
