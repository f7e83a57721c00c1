// The sign-in modal over the program's own session against the fake account service: a WeChat QR
// sign-in moved along by the service's control routes, and a phone sign-in for a number the
// service wants a captcha for. The development codes the service echoes are used because the base
// address points at it.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>

#include "../../../client/tests/account_client_testing.h"
#include "../../tests/views_testing.h"
#include "account_session.h"
#include "api_cookie_jar.h"
#include "fake_account_api.h"
#include "fake_api_qt.h"
#include "frosted_field.h"
#include "login_form_fields.h"
#include "login_modal.h"
#include "session_token_store.h"
#include "wechat_login_pane.h"

namespace kelvane {
namespace {

using State = WechatLoginPane::State;
using test::waitUntil;

struct SignIn {
  SignIn()
      : api(server, test::FakeAccountApi::Options{true, true, 0}, test::kAccountFixture),
        theme(test::pinnedTheme(ui::ColorScheme::light)) {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
    Preferences::standard().remove(QStringLiteral("ai.kelvane.account.profile.v1"));
    KVAccountSessionServices services = KVAccountSessionServices::live();
    services.tokenStore = &tokens;
    services.openBrowser = [](const QUrl&) { return false; };
    session = std::make_unique<KVAccountSessionModel>(std::move(services));
    area.resize(900, 760);
    modal = new LoginModal(
        *session, [this] { ++closes; }, theme.get(), &area);
    modal->setGeometry(area.rect());
    area.show();
    shown = QTest::qWaitForWindowExposed(&area);
  }
  ~SignIn() {
    delete modal;
    session.reset();
    clearApiCookies();
    Preferences::standard().remove(QStringLiteral("ai.kelvane.apiBaseURL.v1"));
  }
  static void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }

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
  QSignalSpy settled(pane, &WechatLoginPane::codeSettled);
  s.modal->appear();
  ASSERT_TRUE(waitUntil([&] { return settled.count() > 0; }, 60000));
  ASSERT_EQ(pane->state(), State::pending);
  EXPECT_EQ(pane->codeLook(), WechatLoginPane::CodeLook::picture);
  const QRegularExpressionMatch ticket =
      QRegularExpression(QStringLiteral("/_fake/wechat/([^/]+)/qr\\.png$")).match(s.session->wechatQrURL()->toString());
  ASSERT_TRUE(ticket.hasMatch());
  ASSERT_TRUE(s.api.moveWechat(ticket.captured(1).toStdString(), "scan"));
  ASSERT_TRUE(waitUntil([&] { return pane->state() == State::scanned; }, 60000));
  test::saveGrab(&s.area, QStringLiteral("signin-fake-service-scanned"));
  ASSERT_TRUE(s.api.moveWechat(ticket.captured(1).toStdString(), "confirm", 1));
  ASSERT_TRUE(waitUntil([&] { return pane->state() == State::success; }, 60000));
  ASSERT_TRUE(waitUntil([&] { return s.closes > 0; }, 60000));
  EXPECT_EQ(s.closes, 1);
  ASSERT_TRUE(s.session->account().has_value());
  EXPECT_EQ(s.session->account()->nickname, QStringLiteral("Ann"));
  EXPECT_EQ(loadStoredProfile(Preferences::standard()), s.session->account());
}

TEST(SignInAgainstTheFakeService, AFlaggedPhoneAnswersTheCaptchaThenSignsInWithTheEchoedCode) {
  SignIn s;
  ASSERT_TRUE(s.shown);
  s.modal->appear();
  KVLoginFormFields* form = s.modal->phoneForm();
  QTest::keyClicks(form->phoneEdit(), QStringLiteral("13700000000"));
  SignIn::click(form->smsButton());
  // The service wants a captcha first: the row shows with its picture.
  ASSERT_TRUE(waitUntil([&] { return form->captchaButton()->isVisible() && !s.session->busy(); }, 60000));
  ASSERT_TRUE(s.session->loginMessage().has_value());
  EXPECT_FALSE(s.session->loginMessage()->ok);
  test::saveGrab(&s.area, QStringLiteral("signin-fake-service-captcha"));
  const std::optional<std::string> answer = s.api.captchaAnswer(s.session->captcha()->captchaId.toStdString());
  ASSERT_TRUE(answer);
  QTest::keyClicks(form->captchaEdit(), QString::fromStdString(*answer));
  SignIn::click(form->smsButton());
  ASSERT_TRUE(waitUntil([&] { return !form->smsEdit()->text().isEmpty(); }, 60000));
  EXPECT_EQ(form->smsEdit()->text().toStdString(), s.api.lastCode("13700000000").value_or("none"));
  EXPECT_GT(s.session->smsCountdown(), 0);
  SignIn::click(form->submitButton());
  ASSERT_TRUE(waitUntil([&] { return s.closes > 0; }, 60000));
  EXPECT_TRUE(s.session->isSignedIn());
}

}  // namespace
}  // namespace kelvane
