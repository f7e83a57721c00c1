// The account screens of the main window on the test display, over the program's own account
// session signed in against the fake account service (its cookie in gnome-keyring on a private
// bus): the header's avatar and menu in both schemes, the menu's account settings and sign-out
// entries, and a session the server revokes, noticed at the next request (the device list), with
// the notice's two ways on. Screenshots go to build/screenshots/account/.
#include "account_console_testing.h"
#include "account_sheet_shell.h"

namespace kelvane {
namespace {

using test::AccountConsole;
using test::waitUntil;

TEST(AccountScreens, MenuEntriesAndARevokedSessionOnTheMainWindow) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  AccountConsole app(keyring);
  ASSERT_TRUE(app.signIn());
  app.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.console.get(), 60000));

  // The header shows the signed-in user; the menu names them with the identifier the service masked
  // (signed in by e-mail: the masked address).
  ASSERT_TRUE(app.entry()->isSignedIn());
  ASSERT_NE(app.entry()->avatar(), nullptr);
  EXPECT_EQ(app.entry()->avatar()->initial(), QStringLiteral("A"));
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    app.theme->pinScheme(scheme);
    AccountMenu* menu = app.openMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->summary()->name(), QStringLiteral("Ann"));
    EXPECT_EQ(menu->summary()->maskLabel()->text(), QStringLiteral("a***@example.com"));
    app.shot(app.console.get(), scheme == ui::ColorScheme::dark ? "main-menu-dark" : "main-menu-light");
    app.shot(menu, scheme == ui::ColorScheme::dark ? "menu-popover-dark" : "menu-popover-light");
    menu->choose(std::nullopt);
  }
  app.theme->pinScheme(ui::ColorScheme::light);

  // "Account settings" opens the settings at the account tab.
  AccountMenu* menu = app.openMenu();
  ASSERT_TRUE(menu);
  AccountConsole::press(menu->entryButton(KVAccountMenuEntry::accountSettings));
  EXPECT_TRUE(app.shell.showSettings());
  EXPECT_EQ(app.shell.settingsTab(), KVSettingsTab::account);
  ASSERT_TRUE(app.settled(app.console->settingsLayer(), true));
  app.shot(app.console.get(), "menu-account-settings");
  app.shell.setShowSettings(false);

  // "Sign out" opens the sign-out sheet's frame; the user is still signed in.
  menu = app.openMenu();
  ASSERT_TRUE(menu);
  AccountConsole::press(menu->entryButton(KVAccountMenuEntry::signOut));
  EXPECT_EQ(app.shell.accountSheet(), KVAccountSheet::signOut);
  ASSERT_TRUE(app.settled(app.console->accountSheetLayer(), true));
  auto* sheet = qobject_cast<AccountSheetShell*>(app.console->accountSheetLayer()->content());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->cardWidth(), 400);
  EXPECT_EQ(sheet->closeButton(), nullptr);
  EXPECT_TRUE(app.session->isSignedIn());
  app.shot(app.console.get(), "menu-sign-out-sheet");
  app.shell.setAccountSheet(std::nullopt);
  ASSERT_TRUE(app.settled(app.console->accountSheetLayer(), false));

  // Revoked: the notice over the main window; "got it" leaves the sign-in button in the header.
  ASSERT_TRUE(app.revokeAndAskForDevices());
  app.shot(app.console.get(), "kicked-notice-main-window");
  AccountConsole::press(app.console->sessionKickedOverlay()->modal()->gotItButton());
  ASSERT_TRUE(app.settled(app.console->sessionKickedOverlay(), false));
  EXPECT_FALSE(app.entry()->isSignedIn());
  EXPECT_FALSE(app.shell.showLogin());
  app.shot(app.console.get(), "kicked-notice-got-it");

  // Signed in again and revoked again: "sign in again" opens the sign-in card.
  ASSERT_TRUE(app.signIn());
  ASSERT_TRUE(waitUntil([&] { return app.entry()->isSignedIn(); }, 60000));
  ASSERT_TRUE(app.revokeAndAskForDevices());
  AccountConsole::press(app.console->sessionKickedOverlay()->modal()->reloginButton());
  EXPECT_TRUE(app.shell.showLogin());
  ASSERT_TRUE(app.settled(app.console->loginLayer(), true));
  EXPECT_FALSE(app.console->sessionKickedOverlay()->isPresented());
  app.shot(app.console.get(), "kicked-notice-sign-in-again");
}

}  // namespace
}  // namespace kelvane
