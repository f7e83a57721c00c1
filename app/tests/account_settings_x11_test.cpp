// The account tab and its sheets on the main window, on the test display, over the program's own
// account session signed in against the fake account service (development codes on, the cookie and
// the token in gnome-keyring on a private bus) with the fake cloud image service's wallet beside
// it: the tab with three devices in both schemes, a rename with Return, avatar 7 from the service's
// stock pictures, a phone change with the echoed code, another device signed out (one revoke in the
// service's log) and the deletion, after which the header offers the sign-in and secret-tool finds
// no item of ours. Screenshots go to build/screenshots/account/settings/.
#include <QInputMethodEvent>

#include <QLineEdit>
#include <algorithm>

#include "account_console_testing.h"
#include "account_devices_section.h"
#include "account_screens.h"
#include "account_settings_pane.h"
#include "account_sheet_shell.h"
#include "account_sheets.h"
#include "danger_controls.h"
#include "fake_ai_api.h"
#include "l10n.h"

namespace kelvane {
namespace {

using test::AccountConsole;
using test::waitUntil;

bool shot(QWidget* window, const char* name) {
  window->repaint();
  QCoreApplication::processEvents();
  return test::saveWindowScreenshot(window, QStringLiteral("account/settings"), QString::fromLatin1(name));
}

// Chinese text arrives as an input method's committed string, as it does from a desktop's IME.
void commitText(QWidget* field, const QString& text) {
  QInputMethodEvent event;
  event.setCommitString(text);
  QCoreApplication::sendEvent(field, &event);
}

template <class Sheet>
Sheet* shownSheet(AccountConsole& app) {
  if (!app.settled(app.console->accountSheetLayer(), true)) return nullptr;
  auto* shell = qobject_cast<AccountSheetShell*>(app.console->accountSheetLayer()->content());
  return shell ? qobject_cast<Sheet*>(shell->content()) : nullptr;
}

int requestsTo(const test::FakeApiServer& server, const std::string& method, const std::string& pathPart) {
  int count = 0;
  for (const test::FakeRequest& request : server.requests())
    if (request.method == method && request.path.find(pathPart) != std::string::npos) ++count;
  return count;
}

TEST(AccountSettingsDesktop, TheAccountTabAndItsSheetsAgainstTheFakeService) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  REQUIRE_KEYRING();
  AccountConsole app(keyring);
  test::FakeAIApi ai(app.server, R"({"wallet": {"balance": {"available": 12000, "frozen": 345}}})");
  ASSERT_TRUE(app.signIn());
  app.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.console.get(), 60000));

  // The menu's account settings: the tab with the profile, the identifiers and three devices.
  AccountMenu* menu = app.openMenu();
  ASSERT_TRUE(menu);
  AccountConsole::press(menu->entryButton(KVAccountMenuEntry::accountSettings));
  ASSERT_TRUE(app.settled(app.console->settingsLayer(), true));
  AccountSettingsPane* pane = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (pane = app.console->settingsModal()->findChild<AccountSettingsPane*>()); }, 60000));
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto rows = pane->devicesSection()->rows();
        return rows.size() == 3 && std::all_of(rows.begin(), rows.end(),
                                               [](QWidget* row) { return row->isVisible() && row->height() > 0; });
      },
      60000));
  EXPECT_EQ(pane->nameText(), QStringLiteral("Ann"));
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    app.theme->pinScheme(scheme);
    EXPECT_TRUE(shot(app.console.get(), scheme == ui::ColorScheme::dark ? "desktop-tab-dark" : "desktop-tab-light"));
  }
  app.theme->pinScheme(ui::ColorScheme::light);

  // Rename with Return: the card and the header follow.
  AccountConsole::press(pane->editButton());
  QLineEdit* field = pane->nicknameField();
  ASSERT_TRUE(waitUntil([&] { return field->isVisible() && field->hasFocus(); }, 60000));
  field->selectAll();
  commitText(field, QStringLiteral("新名字"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !pane->editing(); }, 60000));
  EXPECT_EQ(pane->nameText(), QStringLiteral("新名字"));
  EXPECT_EQ(app.api.nicknameOf(1), std::optional<std::string>("新名字"));
  ASSERT_TRUE(waitUntil(
      [&] { return app.entry()->avatar() && app.entry()->avatar()->initial() == QStringLiteral("新"); }, 60000));
  EXPECT_TRUE(shot(app.console.get(), "desktop-renamed"));

  // Avatar 7: the picker shows the service's pictures; the header shows the chosen one.
  AccountConsole::press(pane->avatarButton());
  auto* picker = shownSheet<AccountAvatarPicker>(app);
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->selected(), avatars::currentNumber(app.session->account()->avatar));
  ASSERT_TRUE(waitUntil([&] { return !picker->cellAvatar(25)->showsPlaceholder(); }, 60000));
  AccountConsole::press(picker->cell(7));
  EXPECT_TRUE(shot(app.console.get(), "desktop-avatar-picker"));
  AccountConsole::press(picker->saveButton());
  ASSERT_TRUE(app.settled(app.console->accountSheetLayer(), false));
  EXPECT_EQ(app.api.avatarOf(1), std::optional<std::string>("/avatars/avatar-7.webp"));
  ASSERT_TRUE(waitUntil([&] { return app.entry()->avatar() && !app.entry()->avatar()->showsPlaceholder(); }, 60000));
  ASSERT_TRUE(waitUntil([&] { return !pane->avatar()->showsPlaceholder(); }, 60000));

  // The phone: a code is asked for, the echoed code fills in, the sheet closes 0.7 s after success.
  AccountConsole::press(pane->phoneButton());
  auto* rebind = shownSheet<AccountRebindSheet>(app);
  ASSERT_TRUE(rebind);
  EXPECT_FALSE(rebind->isBindMode());
  rebind->phoneField()->setFocus();
  QTest::keyClicks(rebind->phoneField(), QStringLiteral("13911112222"));
  AccountConsole::press(rebind->codeButton());
  ASSERT_TRUE(waitUntil([&] { return !rebind->codeField()->text().isEmpty(); }, 60000));
  EXPECT_EQ(rebind->codeField()->text().toStdString(), app.api.lastCode("13911112222").value_or("?"));
  EXPECT_TRUE(shot(app.console.get(), "desktop-phone-code"));
  AccountConsole::press(rebind->confirmButton());
  ASSERT_TRUE(waitUntil([&] { return rebind->showsSuccess(); }, 60000));
  EXPECT_TRUE(shot(app.console.get(), "desktop-phone-done"));
  ASSERT_TRUE(app.settled(app.console->accountSheetLayer(), false));
  EXPECT_EQ(app.api.phoneOf(1), std::optional<std::string>("13911112222"));
  // The fixture's user has an e-mail address, whose mask the profile keeps over the phone's.
  EXPECT_EQ(pane->phoneValue(), app.session->account()->phoneMask);

  // Another device signed out: its row goes, the service saw one revoke.
  AccountDeviceRow* other = nullptr;
  for (AccountDeviceRow* row : pane->devicesSection()->rows())
    if (row->signOutButton()) other = row;
  ASSERT_TRUE(other);
  const qint64 otherId = other->device().id;
  AccountConsole::press(other->signOutButton());
  ASSERT_TRUE(waitUntil([&] { return pane->devicesSection()->rows().size() == 2; }, 60000));
  EXPECT_EQ(requestsTo(app.server, "POST", "/revoke"), 1);
  for (AccountDeviceRow* row : pane->devicesSection()->rows()) EXPECT_NE(row->device().id, otherId);

  // Deletion: the wallet's points in the list, the word and the tick, done, the sheet closes and
  // the header offers the sign-in; nothing of ours is left in the keyring.
  AccountConsole::press(pane->deleteRow());
  auto* remove = shownSheet<AccountDeleteSheet>(app);
  ASSERT_TRUE(remove);
  ASSERT_TRUE(waitUntil([&] { return remove->consequences().has_value(); }, 60000));
  EXPECT_EQ(remove->consequences()->aiPoints, std::optional<qint64>(12345));
  EXPECT_TRUE(remove->consequenceTexts().first().contains(QStringLiteral("12,345")));
  remove->typedField()->setFocus();
  commitText(remove->typedField(), l10n::localizedString(QStringLiteral("desktop.account.deleteConfirmWord")));
  QTest::mouseClick(remove->acknowledgement(), Qt::LeftButton, {}, QPoint(8, remove->acknowledgement()->height() / 2));
  ASSERT_TRUE(remove->canDelete());
  EXPECT_TRUE(shot(app.console.get(), "desktop-delete-confirm"));
  AccountConsole::press(remove->deleteButton());
  ASSERT_TRUE(waitUntil([&] { return remove->finalButton()->isVisible(); }, 60000));
  AccountConsole::press(remove->finalButton());
  ASSERT_TRUE(waitUntil([&] { return remove->step() == AccountDeleteSheet::Step::done; }, 60000));
  EXPECT_TRUE(shot(app.console.get(), "desktop-delete-done"));
  ASSERT_TRUE(app.settled(app.console->accountSheetLayer(), false));
  EXPECT_FALSE(app.api.hasUser(1));
  ASSERT_TRUE(waitUntil([&] { return !app.entry()->isSignedIn(); }, 60000));
  EXPECT_EQ(keyring.secrets(std::nullopt), QStringList());
  EXPECT_TRUE(shot(app.console.get(), "desktop-signed-out"));
}

// The deletion sheet's points: available and frozen of the wallet, none (never 0) when the wallet
// cannot be read.
TEST(AccountSettingsDesktop, WalletPointsAreUnknownWhenTheWalletFails) {
  test::FakeApiServer server;
  test::FakeAIApi ai(server, R"({"wallet": {"balance": {"available": 12000, "frozen": 345}}})");
  Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                    QString::fromStdString(server.baseUrl()));
  EXPECT_EQ(test::finish(walletPoints()), std::optional<qint64>(12345));
  for (const char* mode : {"status=500", "garbage", "html", "401"}) {
    SCOPED_TRACE(mode);
    ai.mode(mode);
    EXPECT_EQ(test::finish(walletPoints()), std::nullopt);
  }
  Preferences::standard().remove(QStringLiteral("ai.kelvane.apiBaseURL.v1"));
}

}  // namespace
}  // namespace kelvane
