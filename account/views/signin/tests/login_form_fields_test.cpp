// The phone form over a session whose client answers from a script on a virtual clock: the
// captcha picture, the SMS button through sending and its countdown, the submit button, the
// echoed development code and the legal links.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QLabel>

#include "../../../session/tests/session_testing.h"
#include "../../tests/views_testing.h"
#include "fake_api_qt.h"
#include "frosted_field.h"
#include "login_form_fields.h"
#include "text.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::SessionRig;
using test::Stage;

QByteArray pngBytes() {
  QImage image(80, 30, QImage::Format_RGB32);
  image.fill(QColor("#3366CC"));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Points the API base address at a test server, or back at the built-in one.
struct BaseOverride {
  // The false case removes the key instead of leaving it alone, so a value left in the preferences
  // by an earlier run cannot pass for the built-in address.
  explicit BaseOverride(bool on) {
    const QString key = QStringLiteral("ai.kelvane.apiBaseURL.v1");
    if (on)
      Preferences::standard().setString(key, QStringLiteral("http://127.0.0.1:9"));
    else
      Preferences::standard().remove(key);
  }
  ~BaseOverride() { Preferences::standard().remove(QStringLiteral("ai.kelvane.apiBaseURL.v1")); }
};

// The order of the members matters, since they are initialised as declared: the constructor hands
// the theme to the form, then the form to the stage. On destruction the stage goes first, while
// the theme is still alive. The opener captures this, so a Form has to stay where it was built.
struct Form {
  explicit Form(SessionRig& rig, ui::ColorScheme scheme = ui::ColorScheme::light)
      : theme(test::pinnedTheme(scheme)),
        form(new KVLoginFormFields(*rig.session, theme.get(), nullptr,
                                   [this](const QUrl& url) {
                                     opened.push_back(url);
                                     return true;
                                   })),
        stage(form) {
    form->setFixedWidth(340);
  }
  // Sends key events instead of calling setText, so the field reacts as it does to a user. The
  // keys go in at the cursor, so a second call on a filled field adds to its text.
  void type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClicks(edit, text);
  }
  static void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }
  std::unique_ptr<ui::ThemeWatcher> theme;
  std::vector<QUrl> opened;
  KVLoginFormFields* form;
  Stage stage;
};

TEST(PhoneForm, TheCaptchaPictureShowsOnlyWhenItsDataUrlDecodes) {
  const QString png = QString::fromLatin1(pngBytes().toBase64());
  struct Case {
    const char* name;
    QString url;
    bool picture;
  };
  // The broken cases fail at different steps. The stray characters go in after the twentieth one
  // and leave the rest intact: a lenient decoder would skip them and still find the picture, so
  // this case needs strict decoding. The text case is valid base64 and fails only as an image.
  const Case cases[] = {
      {"valid png", QStringLiteral("data:image/png;base64,") + png, true},
      {"no comma", QStringLiteral("data:image/png;base64") + png, false},
      {"bad base64", QStringLiteral("data:image/png;base64,") + png.left(20) + QStringLiteral("*#") + png.mid(20),
       false},
      {"unpadded base64", QStringLiteral("data:image/png;base64,") + QString(png).remove(QLatin1Char('=')), false},
      {"text bytes",
       QStringLiteral("data:text/plain;base64,") + QString::fromLatin1(QByteArray("hello there").toBase64()), false},
  };
  ASSERT_TRUE(png.endsWith(QLatin1Char('=')));  // the unpadded case must differ from the valid one
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!captchaPicture(c.url).isNull(), c.picture);
    SessionRig rig;
    rig.fake.captcha.answer = KVCaptchaChallenge{QStringLiteral("c1"), c.url};
    Form f(rig);
    ASSERT_TRUE(f.stage.shown);
    EXPECT_FALSE(f.form->captchaRow()->isVisible());
    test::finish(rig.session->refreshCaptcha());
    // The row and its edit appear once a challenge has arrived, even when its picture cannot be
    // read; only the picture button depends on decoding.
    EXPECT_TRUE(f.form->captchaRow()->isVisible());
    EXPECT_TRUE(f.form->captchaEdit()->isVisible());
    EXPECT_EQ(f.form->captchaButton()->isVisible(), c.picture);
    if (c.picture) {
      EXPECT_EQ(f.form->captchaButton()->height(), 40);
      // A click on the picture asks for another.
      Form::click(f.form->captchaButton());
      // One call came from refreshCaptcha above, the second from the click, which starts its
      // request at once.
      EXPECT_EQ(rig.fake.captcha.calls, 2);
    }
  }
}

TEST(PhoneForm, TheSmsButtonFollowsThePhoneTheRequestAndTheCountdown) {
  SessionRig rig;
  rig.fake.sendSms.answer = KVSmsSendResult{0, std::nullopt};
  // The delay holds the request open until the clock is moved, so the sending state can be looked
  // at.
  rig.fake.sendSms.delay = 1s;
  Form f(rig);
  ASSERT_TRUE(f.stage.shown);
  QAbstractButton* sms = f.form->smsButton();
  const QString getCode = test::text("desktop.cnlogin.getCode");
  // No phone: disabled and muted, and the submit button does nothing.
  EXPECT_FALSE(sms->isEnabled());
  EXPECT_EQ(sms->text(), getCode);
  EXPECT_TRUE(f.form->submitInactive());
  Form::click(f.form->submitButton());
  EXPECT_EQ(rig.fake.login.calls, 0);
  // A number with spaces and a plus goes to the server as typed; the empty captcha goes as none.
  f.type(f.form->phoneEdit(), QStringLiteral("+86 138 0000 0000"));
  EXPECT_TRUE(sms->isEnabled());
  Form::click(sms);
  ASSERT_EQ(rig.fake.log.size(), 1u);
  EXPECT_EQ(rig.fake.log[0], "sendSms +86 138 0000 0000 - -");
  // Sending: both buttons say so and take no clicks.
  EXPECT_TRUE(rig.session->busy());
  EXPECT_EQ(sms->text(), test::text("desktop.cnlogin.sending"));
  EXPECT_FALSE(sms->isEnabled());
  EXPECT_EQ(f.form->submitButton()->text(), test::text("desktop.cnlogin.submitting"));
  EXPECT_FALSE(f.form->submitButton()->isEnabled());
  // Sent: the countdown in the monospaced face, down to 1, then the default title again.
  rig.fake.clock.advance(1s);
  EXPECT_FALSE(rig.session->busy());
  // The countdown starts at 60 when the answer arrives, so 59 seconds later it stands at 1, the
  // last value before the button is free again.
  rig.fake.clock.advance(59s);
  ASSERT_EQ(rig.session->smsCountdown(), 1);
  EXPECT_EQ(sms->text(), l10n::localizedString(QStringLiteral("desktop.cnlogin.resendIn"), {QStringLiteral("1")}));
  EXPECT_EQ(sms->font(), ui::uiFont(14, QFont::Medium, true));
  EXPECT_FALSE(sms->isEnabled());
  // Kept for the comparison at the end: text and font could be right while the button still shows
  // its old pixels.
  const QImage counting = sms->grab().toImage();
  rig.fake.clock.advance(1s);
  EXPECT_EQ(rig.session->smsCountdown(), 0);
  EXPECT_EQ(sms->text(), getCode);
  EXPECT_TRUE(sms->isEnabled());
  EXPECT_EQ(sms->font(), ui::uiFont(14, QFont::Medium));
  EXPECT_NE(sms->grab().toImage(), counting);
  test::saveGrab(&f.stage.window, QStringLiteral("signin-phone-form-light"));
}

TEST(PhoneForm, SubmitNeedsBothTextsAndSendsThemAsTyped) {
  SessionRig rig;
  // The refusal carries tags on purpose: a label reading rich text would turn them into bold type,
  // so the checks at the end ask for the plain format and the tags unchanged.
  rig.fake.login.answer = std::unexpected(KVAccountError::network(QStringLiteral("<b>离线</b>")));
  Form f(rig);
  ASSERT_TRUE(f.stage.shown);
  f.type(f.form->phoneEdit(), QStringLiteral("13800000000"));
  EXPECT_TRUE(f.form->submitInactive());
  Form::click(f.form->submitButton());
  EXPECT_EQ(rig.fake.login.calls, 0);
  f.type(f.form->smsEdit(), QStringLiteral(" 1234 "));
  EXPECT_FALSE(f.form->submitInactive());
  // Return submits nothing.
  QTest::keyClick(f.form->smsEdit(), Qt::Key_Return);
  // Both fields are filled by now, so the count stays at 0 because of the key, not because the
  // form was incomplete.
  EXPECT_EQ(rig.fake.login.calls, 0);
  Form::click(f.form->submitButton());
  ASSERT_EQ(rig.fake.login.calls, 1);
  // Of the two spaces before the digits, one separates the logged values and the other was typed.
  // With the trailing one it shows that the code is not trimmed.
  EXPECT_EQ(rig.fake.log.back(), "login 13800000000  1234 ");
  ASSERT_TRUE(test::waitUntil([&] { return f.form->messageLabel()->isVisible(); }, 60000));
  // The server's refusal in the message line, as plain text.
  EXPECT_EQ(f.form->messageLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(f.form->messageLabel()->text(), rig.session->loginMessage()->text);
  EXPECT_TRUE(f.form->messageLabel()->text().contains(QStringLiteral("<b>")));
}

TEST(PhoneForm, TheFocusedFieldShowsItsFocus) {
  SessionRig rig;
  Form f(rig);
  ASSERT_TRUE(f.stage.shown);
  f.form->phoneEdit()->setFocus();
  // Focus may need the window to become active first, so the test waits for it instead of reading
  // it straight after setFocus.
  ASSERT_TRUE(test::waitUntil([&] { return f.form->field(KVLoginFormFields::Field::phone)->focused(); }, 60000));
  EXPECT_FALSE(f.form->field(KVLoginFormFields::Field::sms)->focused());
  f.form->smsEdit()->setFocus();
  ASSERT_TRUE(test::waitUntil([&] { return f.form->field(KVLoginFormFields::Field::sms)->focused(); }, 60000));
  EXPECT_FALSE(f.form->field(KVLoginFormFields::Field::phone)->focused());
  EXPECT_EQ(f.form->focus(), KVLoginFormFields::Field::sms);
  // The gradient border at the box's left edge.
  FrostedField* field = f.form->field(KVLoginFormFields::Field::sms);
  const QImage image = field->grab().toImage();
  const QColor edge = image.pixelColor(qRound(field->boxRect().left()), field->height() / 2);
  // A difference, not an exact colour: a grey edge has equal red and blue and fails, while the
  // gradient's precise shade is left open.
  EXPECT_GT(edge.blue(), edge.red() + 40) << edge.name().toStdString();
}

TEST(PhoneForm, AnEchoedCodeFillsTheFieldOnlyFromAnOverriddenServer) {
  for (const bool overridden : {true, false}) {
    SCOPED_TRACE(overridden ? "overridden base" : "built-in base");
    // Built before the rig and destroyed after it, so the setting is in place for the whole life
    // of the session and the form.
    BaseOverride base(overridden);
    SessionRig rig;
    rig.fake.sendSms.answer = KVSmsSendResult{0, QStringLiteral("246810")};
    Form f(rig);
    ASSERT_TRUE(f.stage.shown);
    f.type(f.form->phoneEdit(), QStringLiteral("13800000000"));
    // Text typed beforehand makes both outcomes visible: an echoed code replaces it whole, giving
    // 246810 and not 999246810, and an ignored one leaves 999 standing.
    f.type(f.form->smsEdit(), QStringLiteral("999"));
    Form::click(f.form->smsButton());
    // The session holds the echoed code with either base, so the base decides only whether it
    // reaches the field. The answer has no delay and is there when the click returns.
    ASSERT_EQ(rig.session->devCode(), QStringLiteral("246810"));
    EXPECT_EQ(f.form->smsEdit()->text(), overridden ? QStringLiteral("246810") : QStringLiteral("999"));
  }
}

TEST(PhoneForm, TheLegalLinksOpenTheSitesPages) {
  SessionRig rig;
  Form f(rig);
  ASSERT_TRUE(f.stage.shown);
  Form::click(f.form->termsLink());
  Form::click(f.form->privacyLink());
  ASSERT_EQ(f.opened.size(), 2u);
  EXPECT_EQ(f.opened[0].scheme(), QStringLiteral("https"));
  EXPECT_EQ(f.opened[0].path(), QStringLiteral("/legal/terms"));
  EXPECT_EQ(f.opened[1].path(), QStringLiteral("/legal/privacy"));
  // The link and webPageURL must agree on the whole address, including the host, which the checks
  // above leave out.
  EXPECT_EQ(webPageURL(QStringLiteral("/legal/terms")), f.opened[0]);
}

}  // namespace
}  // namespace kelvane
