// The sign-in card's e-mail and browser form on the test display, over the program's own account
// session against the fake account service: opened from the header's sign-in button in both
// schemes, an address typed and the echoed code filling the six boxes (refused once as wrong, then
// taken), a GitHub sign-in through the desktop's browser (BROWSER: a script that follows the
// service's redirect to the loopback with curl), and a Google sign-in whose browser never answers,
// cancelled. In every state the card holds the form whole. Screenshots go to
// build/screenshots/account/.
#include <QFile>
#include <QLayout>
#include <QTemporaryDir>

#include "account_console_testing.h"
#include "global_login_pane.h"
#include "l10n.h"
#include "login_modal.h"

namespace kelvane {
namespace {

using test::AccountConsole;
using test::waitUntil;

GlobalLoginPane* openEmailSignIn(AccountConsole& app) {
  AccountConsole::press(app.entry());
  if (!app.shell.showLogin() || !app.settled(app.console->loginLayer(), true)) return nullptr;
  auto* modal = qobject_cast<LoginModal*>(app.console->loginLayer()->content());
  return modal ? modal->globalPane() : nullptr;
}

// What is wrong with the form's layout as shown: a part outside the card or outside its parent,
// two parts of one parent over each other, or a part lower than its content needs at its width.
QStringList layoutFaults(GlobalLoginPane* pane) {
  QWidget* card = pane->parentWidget();
  QStringList faults;
  const auto named = [](const QWidget* part) {
    const QString name = part->accessibleName().isEmpty() ? part->objectName() : part->accessibleName();
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(part->metaObject()->className()), name);
  };
  const auto inCard = [card](const QWidget* part) { return QRect(part->mapTo(card, QPoint(0, 0)), part->size()); };
  const auto check = [&](const QWidget* part) {
    if (!card->rect().contains(inCard(part))) faults << named(part) + QStringLiteral(" leaves the card");
    if (const QLayout* layout = part->layout()) {
      const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(part->width())
                                                     : layout->totalMinimumSize().height();
      if (part->height() < needed)
        faults << named(part) + QStringLiteral(" is %1 high for %2").arg(part->height()).arg(needed);
    }
  };
  check(pane);
  std::function<void(const QWidget*)> visit = [&](const QWidget* parent) {
    QList<const QWidget*> shown;
    for (const QObject* child : parent->children())
      if (const auto* part = qobject_cast<const QWidget*>(child); part && part->isVisible() && !part->isWindow())
        shown << part;
    for (qsizetype i = 0; i < shown.size(); ++i) {
      const QWidget* part = shown[i];
      check(part);
      if (!parent->rect().contains(part->geometry())) faults << named(part) + QStringLiteral(" leaves its parent");
      for (qsizetype j = 0; j < i; ++j)
        if (part->geometry().intersects(shown[j]->geometry()))
          faults << named(part) + QStringLiteral(" lies over ") + named(shown[j]);
      visit(part);
    }
  };
  visit(pane);
  return faults;
}

// A screenshot of the window with the form in its present state, which must be laid out whole.
void shotWhole(AccountConsole& app, GlobalLoginPane* pane, const char* name) {
  app.shot(app.console.get(), name);
  EXPECT_EQ(layoutFaults(pane).join(QLatin1Char('\n')), QString()) << name;
}

bool providersEnabled(GlobalLoginPane* pane) {
  return pane->providerButton(KVOAuthProvider::google)->isEnabled() &&
         pane->providerButton(KVOAuthProvider::github)->isEnabled();
}

TEST(EmailSignInScreens, AnEchoedCodeThenGithubThroughTheBrowserThenACancelledGoogleSignIn) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE(test::missing_tools({"curl", "xdg-open"}));
  REQUIRE_KEYRING();
  AccountConsole app(keyring);
  app.open(QSize(1180, 780), LoginModal::Form::global);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.console.get(), 60000));

  // The header's button opens the card with the e-mail form, in both schemes.
  for (const ui::ColorScheme scheme : {ui::ColorScheme::dark, ui::ColorScheme::light}) {
    app.theme->pinScheme(scheme);
    GlobalLoginPane* pane = openEmailSignIn(app);
    ASSERT_TRUE(pane);
    shotWhole(app, pane, scheme == ui::ColorScheme::dark ? "signin-email-dark" : "signin-email-light");
    if (scheme == ui::ColorScheme::light) break;
    app.shell.setShowLogin(false);
    ASSERT_TRUE(app.settled(app.console->loginLayer(), false));
  }
  auto* modal = qobject_cast<LoginModal*>(app.console->loginLayer()->content());
  GlobalLoginPane* pane = modal->globalPane();

  // An address, Continue: the code step, the boxes fill from the echoed code and go off. The
  // service refuses the code once as it refuses a wrong one: the line under the boxes, the digits
  // kept; Continue sends them again.
  const std::string login = "/api/auth/email/login";
  app.api.force(login, test::FakeResponse::json(R"({"message":"验证码错误或已过期"})", 401));
  QTest::mouseClick(pane->emailEdit(), Qt::LeftButton);
  QTest::keyClicks(pane->emailEdit(), QStringLiteral("user@example.com"));
  AccountConsole::press(pane->emailContinue());
  ASSERT_TRUE(waitUntil([&] { return pane->showsCodeError() && !app.session->busy(); }, 60000));
  EXPECT_EQ(pane->code().joined().size(), 6);
  shotWhole(app, pane, "signin-email-wrong-code");
  app.api.restore(login);
  AccountConsole::press(pane->codeContinue());
  ASSERT_TRUE(waitUntil([&] { return pane->showsSuccess(); }, 60000));
  shotWhole(app, pane, "signin-email-success");
  ASSERT_TRUE(app.settled(app.console->loginLayer(), false));
  ASSERT_TRUE(waitUntil([&] { return app.entry()->isSignedIn(); }, 60000));
  EXPECT_NE(app.entry()->avatar(), nullptr);
  app.shot(app.console.get(), "signin-email-signed-in");

  // Signed out; GitHub through the desktop's browser, which BROWSER names: a script that fetches
  // the address with curl, following the service's redirect to the loopback, and notes that it got
  // there.
  test::finish(app.session->logout());
  ASSERT_TRUE(waitUntil([&] { return !app.entry()->isSignedIn(); }, 60000));
  QTemporaryDir scripts;
  const QString reached = scripts.filePath(QStringLiteral("reached"));
  const auto script = [&](const char* name, const QString& body) {
    const QString path = scripts.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((QStringLiteral("#!/bin/sh\n") + body + QLatin1Char('\n')).toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  };
  const QString fetching =
      script("fetching-browser", QStringLiteral("curl -s -L -o /dev/null \"$1\" && echo reached >>'%1'").arg(reached));
  const QString idle = script("idle-browser", QStringLiteral("exit 0"));
  app.systemBrowser = true;
  qputenv("BROWSER", fetching.toUtf8());
  pane = openEmailSignIn(app);
  ASSERT_TRUE(pane);
  AccountConsole::press(pane->providerButton(KVOAuthProvider::github));
  EXPECT_EQ(pane->card(), GlobalLoginPane::Card::waiting);
  shotWhole(app, pane, "signin-email-browser-wait");
  ASSERT_TRUE(app.settled(app.console->loginLayer(), false));
  ASSERT_TRUE(waitUntil([&] { return app.entry()->isSignedIn(); }, 60000));
  bool exchanged = false;
  for (const test::FakeRequest& request : app.server.requests())
    exchanged = exchanged || (request.method == "POST" && request.path == "/api/auth/desktop/token");
  EXPECT_TRUE(exchanged) << "the token exchange";
  ASSERT_TRUE(waitUntil([&] { return test::readText(reached) == QStringLiteral("reached\n"); }, 60000))
      << "the browser reached the loopback once";

  // Signed out again; Google with a browser that never answers, then Cancel.
  test::finish(app.session->logout());
  ASSERT_TRUE(waitUntil([&] { return !app.entry()->isSignedIn(); }, 60000));
  qputenv("BROWSER", idle.toUtf8());
  pane = openEmailSignIn(app);
  ASSERT_TRUE(pane);
  AccountConsole::press(pane->providerButton(KVOAuthProvider::google));
  ASSERT_EQ(pane->card(), GlobalLoginPane::Card::waiting);
  EXPECT_FALSE(providersEnabled(pane));
  AccountConsole::press(pane->cancelButton());
  ASSERT_TRUE(waitUntil([&] { return !app.session->oauthInProgress(); }, 60000));
  EXPECT_EQ(pane->card(), GlobalLoginPane::Card::message);
  EXPECT_EQ(pane->cardText()->text(), l10n::localizedString(QStringLiteral("desktop.login.oauthErrorCanceled")));
  EXPECT_TRUE(providersEnabled(pane));
  EXPECT_TRUE(app.console->loginLayer()->isPresented());
  shotWhole(app, pane, "signin-email-browser-cancelled");
}

}  // namespace
}  // namespace kelvane
