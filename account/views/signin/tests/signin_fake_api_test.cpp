// The sign-in modal over the program's own session against the fake account service: a WeChat QR
// sign-in moved along by the service's control routes, a phone sign-in for a number the service
// wants a captcha for, and, in the card's other form, the e-mail sign-in with the echoed code or a
// typed wrong one, an unreadable answer to the code request, and the browser sign-in through a
// browser that follows the service's redirect to the loopback. The development codes the service
// echoes are used because the base address points at it.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>

#include "../../../client/tests/account_client_testing.h"
#include "../../tests/views_testing.h"
#include "account_session.h"
#include "api_cookie_jar.h"
#include "fake_account_api.h"
#include "fake_api_qt.h"
#include "frosted_field.h"
#include "global_login_pane.h"
#include "l10n.h"
#include "login_form_fields.h"
#include "login_modal.h"
#include "session_token_store.h"
#include "wechat_login_pane.h"

namespace kelvane {
namespace {

using State = WechatLoginPane::State;
using test::waitUntil;

// Test harness holding the fake server, the real session model and the modal on a shown window.
// Member order matters: `api` is built from `server`, and `tokens` is declared ahead of the
// `session` that points at it. Tests check `shown` first, because a constructor cannot hold a
// gtest ASSERT.
struct SignIn {
  explicit SignIn(LoginModal::Form form = LoginModal::Form::cn, bool devCodes = true)
      : api(server, test::FakeAccountApi::Options{devCodes, true, 0}, test::kAccountFixture),
        theme(test::pinnedTheme(ui::ColorScheme::light)) {
    // The address is stored before the services and the session are made, so whatever they read
    // while being built already names the fake server.
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
    // Drops a profile left by an earlier run, so a later comparison with the stored profile is
    // about what this test stored.
    Preferences::standard().remove(QStringLiteral("ai.kelvane.account.profile.v1"));
    KVAccountSessionServices services = KVAccountSessionServices::live();
    // The session gets a plain pointer to the in-memory store, so `tokens` has to outlive it.
    services.tokenStore = &tokens;
    // `browser` is looked up when an address is opened, not here, so a test may set it after the
    // session exists. While it is empty the answer is false, meaning that nothing was opened.
    services.openBrowser = [this](const QUrl& address) { return browser && browser(address); };
    session = std::make_unique<KVAccountSessionModel>(std::move(services));
    area.resize(900, 760);
    modal = new LoginModal(
        *session, [this] { ++closes; }, theme.get(), &area, form);
    modal->setGeometry(area.rect());
    area.show();
    shown = QTest::qWaitForWindowExposed(&area, 60000);
  }
  ~SignIn() {
    // The modal holds a reference to the session, so it goes first. Left to its parent `area`, it
    // would be deleted after the reset below, when the session is already gone.
    delete modal;
    session.reset();
    // Cookies and the base address outlive this object, so both are cleared to keep them from
    // reaching the next test.
    clearApiCookies();
    Preferences::standard().remove(QStringLiteral("ai.kelvane.apiBaseURL.v1"));
  }
  static void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }

  // What opening an address in the browser does (nothing by default).
  std::function<bool(const QUrl&)> browser;
  test::FakeApiServer server;
  test::FakeAccountApi api;
  InMemoryTokenStore tokens;
  std::unique_ptr<ui::ThemeWatcher> theme;
  std::unique_ptr<KVAccountSessionModel> session;
  QWidget area;
  LoginModal* modal = nullptr;
  int closes = 0;
  bool shown = false;
};

TEST(SignInAgainstTheFakeService, AWechatCodeScannedAndConfirmedSignsIn) {
  SignIn s;
  ASSERT_TRUE(s.shown);
  WechatLoginPane* pane = s.modal->wechatPane();
  // The spy is attached before `appear()` starts the attempt, so the signal cannot slip by
  // unnoticed.
  QSignalSpy settled(pane, &WechatLoginPane::codeSettled);
  s.modal->appear();
  ASSERT_TRUE(waitUntil([&] { return settled.count() > 0; }, 60000));
  ASSERT_EQ(pane->state(), State::pending);
  EXPECT_EQ(pane->codeLook(), WechatLoginPane::CodeLook::picture);
  // The ticket is the path segment before `/qr.png`: an address ending in
  // `/_fake/wechat/abc/qr.png` gives `abc`. The control routes below need it to name this attempt.
  const QRegularExpressionMatch ticket =
      QRegularExpression(QStringLiteral("/_fake/wechat/([^/]+)/qr\\.png$")).match(s.session->wechatQrURL()->toString());
  ASSERT_TRUE(ticket.hasMatch());
  ASSERT_TRUE(s.api.moveWechat(ticket.captured(1).toStdString(), "scan"));
  // The control call changes the service's side; the pane learns of it through the session, hence
  // the wait rather than a direct check.
  ASSERT_TRUE(waitUntil([&] { return pane->state() == State::scanned; }, 60000));
  test::saveGrab(&s.area, QStringLiteral("signin-fake-service-scanned"));
  ASSERT_TRUE(s.api.moveWechat(ticket.captured(1).toStdString(), "confirm", 1));
  ASSERT_TRUE(waitUntil([&] { return pane->state() == State::success; }, 60000));
  // Success shows on the pane before the modal asks to close, so the close has its own wait. The
  // count must then be exactly 1, which catches a close that is reported twice.
  ASSERT_TRUE(waitUntil([&] { return s.closes > 0; }, 60000));
  EXPECT_EQ(s.closes, 1);
  ASSERT_TRUE(s.session->account().has_value());
  EXPECT_EQ(s.session->account()->nickname, QStringLiteral("Ann"));
  // The profile kept in the preferences must match the one in memory.
  EXPECT_EQ(loadStoredProfile(Preferences::standard()), s.session->account());
}

TEST(SignInAgainstTheFakeService, AFlaggedPhoneAnswersTheCaptchaThenSignsInWithTheEchoedCode) {
  SignIn s;
  ASSERT_TRUE(s.shown);
  s.modal->appear();
  KVLoginFormFields* form = s.modal->phoneForm();
  QTest::keyClicks(form->phoneEdit(), QStringLiteral("13700000000"));
  // This first press carries no captcha answer and is expected to be refused; the press after the
  // captcha is typed repeats the request.
  SignIn::click(form->smsButton());
  // The service wants a captcha first: the row shows with its picture.
  ASSERT_TRUE(waitUntil([&] { return form->captchaButton()->isVisible() && !s.session->busy(); }, 60000));
  ASSERT_TRUE(s.session->loginMessage().has_value());
  EXPECT_FALSE(s.session->loginMessage()->ok);
  test::saveGrab(&s.area, QStringLiteral("signin-fake-service-captcha"));
  // The picture cannot be read by the test, so the answer is asked of the fake service by the
  // captcha's id.
  const std::optional<std::string> answer = s.api.captchaAnswer(s.session->captcha()->captchaId.toStdString());
  ASSERT_TRUE(answer);
  QTest::keyClicks(form->captchaEdit(), QString::fromStdString(*answer));
  SignIn::click(form->smsButton());
  // Nothing types into the code field here: it fills from the echoed code, and that is what the
  // wait watches for.
  ASSERT_TRUE(waitUntil([&] { return !form->smsEdit()->text().isEmpty(); }, 60000));
  // With no code on record the comparison is against "none", so the test fails with a readable
  // difference instead of reading an empty optional.
  EXPECT_EQ(form->smsEdit()->text().toStdString(), s.api.lastCode("13700000000").value_or("none"));
  EXPECT_GT(s.session->smsCountdown(), 0);
  SignIn::click(form->submitButton());
  ASSERT_TRUE(waitUntil([&] { return s.closes > 0; }, 60000));
  EXPECT_TRUE(s.session->isSignedIn());
}

// Types into whichever input has the focus, key by key.
void typeKeys(const QString& keys) {
  // The focused widget is looked up again for each character, because the focus moves from box to
  // box as digits go in. Some input must have the focus before the first key.
  for (const QChar key : keys) QTest::keyClicks(QApplication::focusWidget(), QString(key));
}

TEST(SignInAgainstTheFakeService, TheEmailFormSignsInWithTheEchoedCodeThenThroughTheBrowser) {
  SignIn s(LoginModal::Form::global);
  ASSERT_TRUE(s.shown);
  s.modal->appear();
  GlobalLoginPane* pane = s.modal->globalPane();
  ASSERT_TRUE(pane);
  QTest::mouseClick(pane->emailEdit(), Qt::LeftButton);
  QTest::keyClicks(pane->emailEdit(), QStringLiteral("ann@example.com"));
  // Return submits the address here; the tests below use the continue button, so both ways are
  // covered.
  QTest::keyClick(pane->emailEdit(), Qt::Key_Return);
  // The echoed code fills the six boxes and goes off by itself.
  ASSERT_TRUE(waitUntil([&] { return pane->showsSuccess(); }, 60000));
  // What the boxes sent is what the service accepted.
  const std::string code = pane->code().joined().toStdString();
  EXPECT_EQ(code.size(), 6u);
  // Counts the sign-in requests, since boxes that submit by themselves could do so twice. The code
  // is searched for with its quotes, so 012345 has to be sent as a string: a bare number would
  // lose the leading zero and fail.
  int codeSignIns = 0;
  for (const test::FakeRequest& request : s.server.requests())
    if (request.path == "/api/auth/email/login") {
      ++codeSignIns;
      EXPECT_NE(request.body.find("\"" + code + "\""), std::string::npos) << request.body;
    }
  EXPECT_EQ(codeSignIns, 1);
  test::saveGrab(&s.area, QStringLiteral("signin-fake-service-email-success"));
  ASSERT_TRUE(waitUntil([&] { return s.closes > 0; }, 60000));
  ASSERT_TRUE(s.session->account().has_value());
  EXPECT_EQ(s.session->account()->nickname, QStringLiteral("Ann"));
  EXPECT_EQ(loadStoredProfile(Preferences::standard()), s.session->account());

  // Signed out, a browser sign-in with GitHub: the browser follows the service's redirect to the
  // loopback, the code is exchanged for the session.
  test::finish(s.session->logout());
  ASSERT_FALSE(s.session->account().has_value());
  // The first modal is done with, so a fresh one takes its place in `s.modal`, where the harness's
  // destructor will find and delete it.
  delete s.modal;
  s.modal = new LoginModal(
      *s.session, [&s] { ++s.closes; }, s.theme.get(), &s.area, LoginModal::Form::global);
  s.modal->setGeometry(s.area.rect());
  // A child added to a window that is already visible stays hidden until it is shown, so `show()`
  // is needed here though the constructor did without it.
  s.modal->show();
  s.modal->appear();
  pane = s.modal->globalPane();
  ASSERT_TRUE(pane);
  EXPECT_FALSE(pane->showsSuccess());
  QNetworkAccessManager browser;
  std::vector<QNetworkReply*> pages;
  // Stands in for the system browser. It captures `browser` and `pages` by reference, so both must
  // exist for as long as an address may be opened; returning true reports that the browser took
  // it.
  s.browser = [&](const QUrl& address) {
    QNetworkRequest request(address);
    // This policy follows redirects but refuses one that leads from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    pages.push_back(browser.get(request));
    return true;
  };
  // The e-mail sign-in has already raised the count, so the wait compares with this starting value
  // rather than with zero.
  const int closes = s.closes;
  SignIn::click(pane->providerButton(KVOAuthProvider::github));
  ASSERT_TRUE(waitUntil([&] { return s.closes > closes; }, 60000));
  EXPECT_TRUE(s.session->isSignedIn());
  EXPECT_FALSE(s.session->oauthInProgress());
  bool exchanged = false;
  for (const test::FakeRequest& request : s.server.requests())
    exchanged = exchanged || (request.method == "POST" && request.path == "/api/auth/desktop/token");
  EXPECT_TRUE(exchanged) << "the token exchange";
  // Waits for the page loads to end, so that none is still running when the local access manager
  // is destroyed.
  ASSERT_TRUE(
      waitUntil([&] { return std::ranges::all_of(pages, [](QNetworkReply* r) { return r->isFinished(); }); }, 60000));
  for (QNetworkReply* page : pages) page->deleteLater();
}

TEST(SignInAgainstTheFakeService, AWrongEmailCodeKeepsTheDigitsAndSaysSo) {
  // A service that echoes no code: the user types one.
  SignIn s(LoginModal::Form::global, false);
  ASSERT_TRUE(s.shown);
  s.modal->appear();
  GlobalLoginPane* pane = s.modal->globalPane();
  QTest::mouseClick(pane->emailEdit(), Qt::LeftButton);
  QTest::keyClicks(pane->emailEdit(), QStringLiteral("ann@example.com"));
  SignIn::click(pane->emailContinue());
  // Being in the code step is not enough: `typeKeys` sends to the focused widget, so the first box
  // must have the focus too.
  ASSERT_TRUE(waitUntil([&] { return pane->inCodeStep() && pane->codeBox(0)->hasFocus(); }, 60000));
  // An absent code becomes an empty string, which the length check below turns into a plain
  // failure.
  const std::string sent = s.api.lastCode("ann@example.com").value_or("");
  ASSERT_EQ(sent.size(), 6u);
  // Picks digits sure to differ from the code sent: 111111 if that was 000000, otherwise 000000.
  const QString wrong = sent == "000000" ? QStringLiteral("111111") : QStringLiteral("000000");
  typeKeys(wrong);
  ASSERT_TRUE(waitUntil([&] { return pane->showsCodeError(); }, 60000));
  // The rejected digits stay in the boxes and the error shows there, with no card raised over the
  // form.
  EXPECT_EQ(pane->code().joined(), wrong);
  EXPECT_EQ(pane->card(), GlobalLoginPane::Card::none);
  EXPECT_FALSE(s.session->isSignedIn());
  test::saveGrab(&s.area, QStringLiteral("signin-fake-service-email-wrong-code"));
}

TEST(SignInAgainstTheFakeService, AnUnreadableAnswerToTheCodeRequestKeepsTheEmailStep) {
  // Each mode gets its own harness, so no state carries over, and the trace names the mode in a
  // failure.
  for (const char* mode : {"garbage", "html", "empty", "status=500"}) {
    SCOPED_TRACE(mode);
    SignIn s(LoginModal::Form::global);
    ASSERT_TRUE(s.shown);
    // The mode is set before the form is submitted, so the first code request already meets it.
    ASSERT_TRUE(s.api.setMode("/api/auth/email/code", mode));
    s.modal->appear();
    GlobalLoginPane* pane = s.modal->globalPane();
    QTest::mouseClick(pane->emailEdit(), Qt::LeftButton);
    QTest::keyClicks(pane->emailEdit(), QStringLiteral("ann@example.com"));
    SignIn::click(pane->emailContinue());
    // Waits for the session to be idle as well as for the card, because the check that the button
    // is enabled holds only once the request is over.
    ASSERT_TRUE(waitUntil([&] { return pane->card() == GlobalLoginPane::Card::message && !s.session->busy(); }, 60000));
    EXPECT_EQ(pane->cardText()->text(), l10n::localizedString(QStringLiteral("desktop.login.errDefault")));
    EXPECT_FALSE(pane->inCodeStep());
    // The fault lies in the answer, not in the address, so the field is not marked, keeps its
    // text, and the user can press continue again.
    EXPECT_FALSE(pane->emailError());
    EXPECT_EQ(pane->emailEdit()->text(), QStringLiteral("ann@example.com"));
    EXPECT_TRUE(pane->emailContinue()->isEnabled());
  }
}

}  // namespace
}  // namespace kelvane
