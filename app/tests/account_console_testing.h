// The main window over the program's own account session against the fake account service (its
// cookie kept in gnome-keyring on a private bus), for the account screens' desktop tests: signing
// in by the echoed e-mail code, the header's entry and menu, the layers and their screenshots under
// build/screenshots/account/. A browser sign-in opens its address with the test's `browser`, or
// with the desktop's browser as the program does when `systemBrowser` is set.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "../../account/client/tests/account_client_testing.h"
#include "../../account/tests/keyring_testing.h"
#include "account_menu.h"
#include "account_session.h"
#include "api_cookie_jar.h"
#include "console_testing.h"
#include "fake_account_api.h"
#include "fake_api_qt.h"
#include "session_token_store.h"

namespace kelvane::test {

struct AccountConsole {
  explicit AccountConsole(test::Keyring&, bool wechat = true)
      : api(server, FakeAccountApi::Options{true, wechat, 0}, test::kAccountFixture),
        theme(test::offBusTheme(ui::ColorScheme::light)) {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
    keepApiCookiesInSecretService();
    KVAccountSessionServices services = KVAccountSessionServices::live();
    services.tokenStore = &tokens;
    // The browser of a browser sign-in is the test's (none opens by default) or the desktop's.
    services.openBrowser = [this, live = services.openBrowser](const QUrl& address) {
      if (systemBrowser) return live(address);
      return browser && browser(address);
    };
    session = new KVAccountSessionModel(std::move(services));
    KVWorkspaceEnvironment env;
    env.archiveStore = KVArchiveStore{[root = dir.filePath(QStringLiteral("history"))] { return root; }};
    vm = std::make_unique<WorkspaceViewModel>(KVDirectorySettingsStore::live(), session, &center, env);
    session->setParent(vm.get());
    manager = test::quietManager(dir.filePath(QStringLiteral("support")));
  }
  AccountConsole(const AccountConsole&) = delete;
  AccountConsole& operator=(const AccountConsole&) = delete;
  ~AccountConsole() {
    console.reset();
    vm.reset();
    clearApiCookies();
  }

  // The e-mail sign-in with the code the service echoes.
  bool signIn() {
    test::finish(session->sendEmailCode(QStringLiteral("ann@example.com")));
    if (!session->devCode()) return false;
    test::finish(session->emailLogin(QStringLiteral("ann@example.com"), *session->devCode()));
    return session->isSignedIn();
  }

  void open(QSize size = QSize(1180, 780), LoginModal::Form loginForm = LoginModal::builtForm()) {
    ConsoleServices services = test::ConsoleModels::services();
    services.loginForm = loginForm;
    console = std::make_unique<ConsoleView>(*vm, *manager, nullptr, shell, gate, std::move(services), theme.get());
    console->resize(size);
    console->show();
    console->activateWindow();
  }

  AccountEntry* entry() const { return console->header()->accountEntry(); }
  AccountMenu* openMenu() {
    QTest::mouseClick(entry(), Qt::LeftButton, {}, entry()->rect().center());
    auto* menu = qobject_cast<AccountMenu*>(console->header()->accountMenu());
    return menu && QTest::qWaitForWindowExposed(menu, 60000) ? menu : nullptr;
  }
  static void press(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }
  bool settled(ModalLayer* layer, bool presented) {
    return waitUntil([&] { return layer->isPresented() == presented && !layer->isAnimating(); }, 60000);
  }
  // The server revokes the session; the next request the program sends finds out.
  bool revokeAndAskForDevices() {
    api.revokeSessions(1);
    test::finish(session->loadDevices());
    return settled(console->sessionKickedOverlay(), true);
  }
  bool shot(QWidget* window, const char* name) {
    // What is on screen is the last frame painted: paint the present one first.
    window->repaint();
    QCoreApplication::processEvents();
    return test::saveWindowScreenshot(window, QStringLiteral("account"), QString::fromLatin1(name));
  }

  std::function<bool(const QUrl&)> browser;
  bool systemBrowser = false;
  QTemporaryDir dir;
  test::FakeApiServer server;
  FakeAccountApi api;
  SecretServiceTokenStore tokens;
  KVAccountSessionModel* session = nullptr;
  test::FakeMessageCenter center;
  std::unique_ptr<WorkspaceViewModel> vm;
  std::unique_ptr<AutoCompressManager> manager;
  AppShellState shell;
  AIImageFeatureGate gate;
  std::unique_ptr<ui::ThemeWatcher> theme;
  std::unique_ptr<ConsoleView> console;
};

}  // namespace kelvane::test
