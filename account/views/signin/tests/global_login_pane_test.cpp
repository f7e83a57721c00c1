// The e-mail and browser sign-in pane over a session whose client answers from a script on a
// virtual clock, driven with the keyboard and the pointer: the e-mail step and its refusals, the
// code step with its boxes (typing, Delete, a paste, the echoed code), the browser wait and its
// cancel, the way back to the e-mail step, the agreement line, the frames of the inputs in both
// schemes and the success view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QTextDocument>

#include "../../../session/tests/session_testing.h"
#include "../../tests/views_testing.h"
#include "fake_api_qt.h"
#include "global_login_pane.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::SessionRig;
using test::Stage;
using test::waitUntil;
using Kind = KVAccountError::Kind;

const QString kBaseKey = QStringLiteral("ai.kelvane.apiBaseURL.v1");

// The API base address pointed at a test server (echoed codes count), or left built in.
struct BaseAddress {
  explicit BaseAddress(bool overridden) {
    if (overridden)
      Preferences::standard().setString(kBaseKey, QStringLiteral("http://127.0.0.1:9"));
    else
      Preferences::standard().remove(kBaseKey);
  }
  ~BaseAddress() { Preferences::standard().remove(kBaseKey); }
};

struct Pane {
  explicit Pane(SessionRig& rig, ui::ColorScheme scheme = ui::ColorScheme::light)
      : session(*rig.session),
        fake(rig.fake),
        theme(test::pinnedTheme(scheme)),
        pane(new GlobalLoginPane(*rig.session, theme.get(), nullptr,
                                 [this](const QUrl& url) {
                                   opened.push_back(url);
                                   return true;
                                 })),
        stage(pane) {}

  static void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }
  void typeAddress(const QString& address) {
    QTest::mouseClick(pane->emailEdit(), Qt::LeftButton);
    QTest::keyClicks(pane->emailEdit(), address);
  }
  // Sends a code for `address` with the scripted answer and lets the pane settle on its result.
  void sendCode(const QString& address, KVAccountResult<KVSmsSendResult> answer) {
    fake.sendEmailCode.answer = std::move(answer);
    typeAddress(address);
    click(pane->emailContinue());
    settle();
  }
  // Lets queued reactions (the echoed code, the deferred focus) run.
  void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  QString digits() const { return pane->code().joined(); }
  // Types `keys` one by one into whichever input has the focus, as a user at the keyboard does.
  static void typeKeys(const QString& keys) {
    for (const QChar key : keys) QTest::keyClicks(QApplication::focusWidget(), QString(key));
  }
  // The colour on screen at `at` in `widget`.
  QColor shownAt(QWidget* widget, QPoint at) {
    return stage.window.grab().toImage().pixelColor(widget->mapTo(&stage.window, at));
  }
  bool focusIn(int box) {
    return waitUntil([&] { return pane->codeBox(box)->hasFocus(); }, 60000);
  }

  KVAccountSessionModel& session;
  test::FakeClient& fake;
  std::unique_ptr<ui::ThemeWatcher> theme;
  std::vector<QUrl> opened;
  GlobalLoginPane* pane;
  Stage stage;
};

// What a label shows, as a reader sees it.
QString shownText(const QLabel* label) {
  if (label->textFormat() == Qt::PlainText) return label->text();
  QTextDocument document;
  document.setHtml(label->text());
  return document.toPlainText();
}

TEST(GlobalLoginPane, AnAddressOfSpacesIsSentAsTypedAndItsRefusalShowsUnderTheField) {
  SessionRig rig;
  Pane p(rig);
  ASSERT_TRUE(p.stage.shown);
  EXPECT_FALSE(p.pane->emailContinue()->isEnabled()) << "nothing typed";
  EXPECT_FALSE(p.pane->inCodeStep());
  EXPECT_EQ(p.pane->card(), GlobalLoginPane::Card::none);
  p.sendCode(QStringLiteral("   "), std::unexpected(KVAccountError::of(Kind::invalidPhone)));
  EXPECT_EQ(p.fake.log, std::vector<std::string>{"sendEmailCode    "});
  ASSERT_TRUE(p.pane->emailError());
  EXPECT_TRUE(p.pane->emailErrorLine()->isVisible());
  EXPECT_EQ(p.pane->emailErrorLine()->text(), test::text("desktop.login.errEmailInvalid"));
  EXPECT_EQ(p.pane->card(), GlobalLoginPane::Card::none);
  EXPECT_FALSE(p.pane->inCodeStep());
  // The field's frame turns red and keeps no glow while it has the focus.
  p.pane->emailEdit()->setFocus();
  ASSERT_TRUE(waitUntil([&] { return p.pane->focus() == GlobalLoginField::emailField(); }, 60000));
  QWidget* field = p.pane->emailEdit()->parentWidget();
  EXPECT_TRUE(test::near(p.shownAt(field, QPoint(field->width() / 2, 0)), QColor("#D92D20"), 30));
  EXPECT_TRUE(test::near(p.shownAt(field, QPoint(field->width() / 2, -2)), QColor("#808080"), 3))
      << "no glow above the field";
  test::saveGrab(p.pane, QStringLiteral("global-pane-email-error"));
}

TEST(GlobalLoginPane, RefusedRequestsDoNothing) {
  struct Case {
    const char* name;
    std::function<void(Pane&)> before;
  };
  const Case cases[] = {
      {"a countdown from the phone's SMS code still runs",
       [](Pane& p) {
         p.fake.sendSms.answer = KVSmsSendResult{60, std::nullopt};
         test::finish(p.session.sendLoginCode(QStringLiteral("13800000000"), QString()));
       }},
      {"too frequent: the red card, Continue stays enabled",
       [](Pane& p) {
         p.sendCode(QStringLiteral("a@example.com"), std::unexpected(KVAccountError::smsTooFrequent(5)));
         EXPECT_EQ(p.pane->card(), GlobalLoginPane::Card::message);
         EXPECT_EQ(p.pane->cardText()->text(), test::text("desktop.login.errTooFrequent"));
         EXPECT_FALSE(p.pane->inCodeStep());
         p.pane->emailEdit()->clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    Pane p(rig);
    c.before(p);
    const int calls = p.fake.sendEmailCode.calls;
    p.typeAddress(QStringLiteral("b@example.com"));
    EXPECT_TRUE(p.pane->emailContinue()->isEnabled());
    Pane::click(p.pane->emailContinue());
    QTest::keyClick(p.pane->emailEdit(), Qt::Key_Return);
    p.settle();
    EXPECT_EQ(p.fake.sendEmailCode.calls, calls);
    // Once the countdown has run out, Return sends.
    p.fake.sendEmailCode.answer = KVSmsSendResult{60, std::nullopt};
    p.fake.clock.advance(61s);
    QTest::keyClick(p.pane->emailEdit(), Qt::Key_Return);
    p.settle();
    EXPECT_EQ(p.fake.sendEmailCode.calls, calls + 1);
    EXPECT_TRUE(p.pane->inCodeStep());
  }
}

TEST(GlobalLoginPane, ASentCodeOpensTheCodeStepWhereTypingMovesOnAndTheSixthDigitSubmits) {
  SessionRig rig;
  Pane p(rig);
  p.sendCode(QStringLiteral("<b>x</b>@example.com"), KVSmsSendResult{60, std::nullopt});
  ASSERT_TRUE(p.pane->inCodeStep());
  EXPECT_EQ(p.pane->card(), GlobalLoginPane::Card::message);
  EXPECT_EQ(p.pane->cardText()->text(), test::text("desktop.login.emailSent"));
  EXPECT_EQ(shownText(p.pane->sentToLine()),
            test::text("desktop.login.sentToPre") + QStringLiteral(" <b>x</b>@example.com"));
  EXPECT_TRUE(p.pane->resendCountdown()->isVisible());
  EXPECT_FALSE(p.pane->resendButton()->isVisible());
  EXPECT_EQ(shownText(p.pane->resendCountdown()), test::text("desktop.login.resendPre") + QStringLiteral(" 60s"));
  p.fake.clock.advance(1s);
  EXPECT_EQ(shownText(p.pane->resendCountdown()), test::text("desktop.login.resendPre") + QStringLiteral(" 59s"));
  ASSERT_TRUE(p.focusIn(0));
  EXPECT_FALSE(p.pane->codeContinue()->isEnabled());

  // A letter stays out; each digit moves on; Delete in an empty box empties the one before.
  Pane::typeKeys(QStringLiteral("a"));
  EXPECT_EQ(p.digits(), QString());
  ASSERT_TRUE(p.focusIn(0));
  Pane::typeKeys(QStringLiteral("123"));
  EXPECT_EQ(p.digits(), QStringLiteral("123"));
  ASSERT_TRUE(p.focusIn(3));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
  EXPECT_EQ(p.digits(), QStringLiteral("12"));
  ASSERT_TRUE(p.focusIn(2));
  // Delete in a filled box empties it and stays.
  Pane::typeKeys(QStringLiteral("3"));
  ASSERT_TRUE(p.focusIn(3));
  p.pane->codeBox(2)->setFocus();
  ASSERT_TRUE(p.focusIn(2));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
  EXPECT_EQ(p.pane->code().digits[2], QString());
  ASSERT_TRUE(p.focusIn(2));
  Pane::typeKeys(QStringLiteral("3456"));
  EXPECT_EQ(p.fake.emailLogin.calls, 1);
  EXPECT_EQ(p.fake.log.back(), "emailLogin <b>x</b>@example.com 123456");
  EXPECT_EQ(p.pane->focus(), std::nullopt);
  EXPECT_FALSE(p.pane->codeBox(5)->hasFocus());
}

TEST(GlobalLoginPane, APasteSpreadsFromItsBoxAndAWrongCodeKeepsTheDigits) {
  SessionRig rig;
  Pane p(rig);
  p.sendCode(QStringLiteral("a@example.com"), KVSmsSendResult{60, std::nullopt});
  ASSERT_TRUE(p.focusIn(0));
  p.fake.emailLogin.answer = std::unexpected(KVAccountError::of(Kind::codeWrongOrExpired));
  QGuiApplication::clipboard()->setText(QStringLiteral("12 34 56 78"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
  p.settle();
  EXPECT_EQ(p.digits(), QStringLiteral("123456"));
  EXPECT_EQ(p.fake.log.back(), "emailLogin a@example.com 123456");
  ASSERT_TRUE(waitUntil([&] { return p.pane->showsCodeError(); }, 60000));
  EXPECT_TRUE(p.pane->codeErrorLine()->isVisible());
  EXPECT_EQ(p.pane->card(), GlobalLoginPane::Card::none);
  EXPECT_EQ(p.digits(), QStringLiteral("123456")) << "the digits stay";
  // The focused box in error: a red border with the glow around it.
  p.pane->codeBox(1)->setFocus();
  ASSERT_TRUE(p.focusIn(1));
  QWidget* box = p.pane->codeBox(1);
  EXPECT_TRUE(test::near(p.shownAt(box, QPoint(box->width() / 2, 0)), QColor("#D92D20"), 30));
  EXPECT_FALSE(test::near(p.shownAt(box, QPoint(box->width() / 2, -2)), QColor("#808080"), 6)) << "the glow";
  // An unfocused box in error has the red border and no glow.
  QWidget* other = p.pane->codeBox(4);
  EXPECT_TRUE(test::near(p.shownAt(other, QPoint(other->width() / 2, 0)), QColor("#D92D20"), 30));
  EXPECT_TRUE(test::near(p.shownAt(other, QPoint(other->width() / 2, -2)), QColor("#808080"), 3));
  test::saveGrab(p.pane, QStringLiteral("global-pane-code-error"));

  // Back to the e-mail step: the address stays, the boxes and the card go, the field has the focus.
  Pane::click(p.pane->changeEmailButton());
  EXPECT_FALSE(p.pane->inCodeStep());
  EXPECT_EQ(p.pane->emailEdit()->text(), QStringLiteral("a@example.com"));
  EXPECT_EQ(p.digits(), QString());
  EXPECT_EQ(p.pane->card(), GlobalLoginPane::Card::none);
  EXPECT_TRUE(waitUntil([&] { return p.pane->emailEdit()->hasFocus(); }, 60000));
}

TEST(GlobalLoginPane, AnEchoedCodeFillsAndSubmitsOnlyWithSixDigitsFromAnOverriddenServer) {
  const struct {
    const char* name;
    bool overridden;
    const char* echoed;
    bool submitted;
  } cases[] = {
      {"six digits, test server", true, "654321", true},
      {"four digits", true, "4321", false},
      {"six digits, the real service", false, "654321", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseAddress base(c.overridden);
    SessionRig rig;
    Pane p(rig);
    p.fake.emailLogin.delay = 1s;
    p.sendCode(QStringLiteral("a@example.com"), KVSmsSendResult{60, QString::fromLatin1(c.echoed)});
    ASSERT_TRUE(p.pane->inCodeStep());
    EXPECT_EQ(p.fake.emailLogin.calls, c.submitted ? 1 : 0);
    EXPECT_EQ(p.digits(), c.submitted ? QString::fromLatin1(c.echoed) : QString());
    if (c.submitted) {
      EXPECT_EQ(p.fake.log.back(), "emailLogin a@example.com 654321");
      EXPECT_EQ(p.pane->focus(), std::nullopt);
      // While it runs, nothing else can start.
      EXPECT_FALSE(p.pane->codeContinue()->isEnabled());
      EXPECT_EQ(p.pane->codeContinue()->text(), test::text("desktop.login.submitting"));
      for (const KVOAuthProvider provider : {KVOAuthProvider::google, KVOAuthProvider::github})
        EXPECT_FALSE(p.pane->providerButton(provider)->isEnabled());
    }
  }
}

TEST(GlobalLoginPane, ABrowserSignInWaitsInTheCardUntilCancelled) {
  SessionRig rig;
  Pane p(rig);
  p.typeAddress(QStringLiteral("a@example.com"));
  Pane::click(p.pane->providerButton(KVOAuthProvider::github));
  ASSERT_TRUE(waitUntil([&] { return p.session.oauthInProgress(); }, 60000));
  ASSERT_EQ(rig.opened.size(), 1u);
  EXPECT_EQ(rig.opened[0].path(), QStringLiteral("/api/auth/oauth/github/start"));
  EXPECT_EQ(p.pane->card(), GlobalLoginPane::Card::waiting);
  EXPECT_EQ(p.pane->cardText()->text(), test::text("desktop.login.oauthWaiting"));
  EXPECT_TRUE(p.pane->cancelButton()->isVisible());
  for (const KVOAuthProvider provider : {KVOAuthProvider::google, KVOAuthProvider::github})
    EXPECT_FALSE(p.pane->providerButton(provider)->isEnabled());
  EXPECT_FALSE(p.pane->emailContinue()->isEnabled());
  test::saveGrab(p.pane, QStringLiteral("global-pane-browser-wait"));
  Pane::click(p.pane->cancelButton());
  ASSERT_TRUE(waitUntil([&] { return !p.session.oauthInProgress(); }, 60000));
  EXPECT_EQ(p.pane->card(), GlobalLoginPane::Card::message);
  EXPECT_EQ(p.pane->cardText()->text(), test::text("desktop.login.oauthErrorCanceled"));
  EXPECT_FALSE(p.pane->cancelButton()->isVisible());
  for (const KVOAuthProvider provider : {KVOAuthProvider::google, KVOAuthProvider::github})
    EXPECT_TRUE(p.pane->providerButton(provider)->isEnabled());
  EXPECT_TRUE(p.pane->emailContinue()->isEnabled());
}

TEST(GlobalLoginPane, TheAgreementLineOpensTheTermsPage) {
  SessionRig rig;
  Pane p(rig);
  QLabel* line = p.pane->agreementLine();
  EXPECT_EQ(shownText(line), test::text("desktop.login.agreePre") + test::text("desktop.login.agreeTerms") +
                                 test::text("desktop.login.agreeMid") + test::text("desktop.login.agreePrivacy"));
  QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(4, line->height() / 2));
  ASSERT_EQ(p.opened.size(), 1u);
  EXPECT_EQ(p.opened[0], QUrl(QStringLiteral("https://kelvane.ai/legal/terms")));
}

TEST(GlobalLoginPane, AnEnabledContinueCastsItsGlowBesideIt) {
  SessionRig rig;
  Pane p(rig);
  ASSERT_TRUE(p.stage.shown);
  p.typeAddress(QStringLiteral("a@example.com"));
  QAbstractButton* button = p.pane->emailContinue();
  ASSERT_TRUE(button->isEnabled());
  // Beside the button's ends the glow tints the grey behind the pane: it is not cut at the pane.
  for (const QPoint beside :
       {QPoint(-8, button->height() / 2 + 6), QPoint(button->width() + 7, button->height() / 2 + 6)})
    EXPECT_FALSE(test::near(p.shownAt(button, beside), QColor(0x80, 0x80, 0x80), 2)) << beside.x();
}

TEST(GlobalLoginPane, BothSchemesShowEveryTextFromTheTableAndTheSuccessView) {
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    const bool dark = scheme == ui::ColorScheme::dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    SessionRig rig;
    Pane p(rig, scheme);
    for (const QLabel* label : p.pane->findChildren<QLabel*>()) {
      EXPECT_FALSE(shownText(label).contains(QStringLiteral("desktop."))) << shownText(label).toStdString();
      // Every wrapping text has the height of all its lines.
      if (label->wordWrap() && label->isVisible()) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << shownText(label).toStdString();
      }
    }
    for (const QAbstractButton* button : p.pane->findChildren<QAbstractButton*>())
      EXPECT_FALSE(button->text().startsWith(QStringLiteral("desktop."))) << button->text().toStdString();
    // The GitHub button's face: white, or deep blue-grey in the dark.
    QAbstractButton* github = p.pane->providerButton(KVOAuthProvider::github);
    EXPECT_TRUE(test::near(test::pixelAt(github, QPoint(github->width() - 30, github->height() / 2)),
                           QColor(dark ? "#131A24" : "#FFFFFF"), 4));
    test::saveGrab(&p.stage.window, QStringLiteral("global-pane-email-%1").arg(dark ? "dark" : "light"));
    p.sendCode(QStringLiteral("a@example.com"), KVSmsSendResult{60, std::nullopt});
    test::saveGrab(&p.stage.window, QStringLiteral("global-pane-code-%1").arg(dark ? "dark" : "light"));

    // Signed in: the success view takes the form's place, grown in to its full size.
    rig.fake.emailLogin.answer = KVDesktopAuthResult{QStringLiteral("token"), {}};
    rig.fake.entitlement.answer = test::profileOf("138****0000", "Ann");
    ASSERT_TRUE(p.focusIn(0));
    Pane::typeKeys(QStringLiteral("123456"));
    ASSERT_TRUE(waitUntil([&] { return p.pane->showsSuccess(); }, 60000));
    EXPECT_FALSE(p.pane->form()->isVisible());
    EXPECT_TRUE(p.pane->successView()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return p.pane->successProgress() == 1.0; }, 60000));
    // The badge: the brand gradient left of the tick.
    QWidget* view = p.pane->successView();
    const QColor badge = p.shownAt(view, QPoint(view->width() / 2 - 26, 40 + 36));
    EXPECT_TRUE(test::near(badge, QColor("#4E9BF8"), 40) || test::near(badge, QColor("#26C0D2"), 40))
        << badge.name().toStdString();
    test::saveGrab(&p.stage.window, QStringLiteral("global-pane-success-%1").arg(dark ? "dark" : "light"));
  }
}

}  // namespace
}  // namespace kelvane
