// The account menu over a session with a kept profile: its entries, the names and initials it
// shows, and a sign-out elsewhere while it is open.
#include <gtest/gtest.h>

#include <QLabel>

#include "../../session/tests/session_testing.h"
#include "account_avatar.h"
#include "account_menu.h"
#include "fake_api_qt.h"
#include "views_testing.h"

namespace kelvane {
namespace {

using test::pinnedTheme;
using test::profileOf;
using test::SessionRig;
using test::Stage;

// Turns an entry into the word used in the event log and in failure traces. The switch has no
// default, so a compiler that checks enum switches can point out an entry added later without a
// name.
const char* entryName(KVAccountMenuEntry entry) {
  switch (entry) {
    case KVAccountMenuEntry::summary: return "summary";
    case KVAccountMenuEntry::accountSettings: return "account settings";
    case KVAccountMenuEntry::appSettings: return "app settings";
    case KVAccountMenuEntry::signOut: return "sign out";
  }
  return "?";
}

// Shows a real menu and records what it reports, in order. The callbacks hold this object's
// address and a reference to the rig, so the object must stay where it was built and the rig must
// outlive it; the tests declare the rig first for that reason.
struct OpenMenu {
  explicit OpenMenu(SessionRig& rig, ui::ThemeWatcher* theme) {
    AccountMenu::Inputs inputs;
    inputs.profile = [&rig] { return rig.session->account(); };
    inputs.session = rig.session.get();
    inputs.act = [this](KVAccountMenuEntry entry) { events.push_back(entryName(entry)); };
    inputs.onClose = [this] { events.push_back("closed"); };
    menu = new AccountMenu(std::move(inputs), theme);
    // Closing the menu deletes it, which is why the pointer to it is a QPointer: it turns null by
    // itself, and the destructor's delete then does nothing. With a raw pointer that delete would
    // free the menu twice.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->move(40, 40);
    menu->show();
    shown = QTest::qWaitForWindowExposed(menu, 60000);
  }
  ~OpenMenu() { delete menu; }
  QPointer<AccountMenu> menu;
  std::vector<std::string> events;
  bool shown = false;
};

TEST(AccountMenu, EveryEntryClosesTheMenuBeforeItActs) {
  for (const KVAccountMenuEntry entry : {KVAccountMenuEntry::summary, KVAccountMenuEntry::accountSettings,
                                         KVAccountMenuEntry::appSettings, KVAccountMenuEntry::signOut}) {
    SCOPED_TRACE(entryName(entry));
    SessionRig rig(profileOf("138****0000", "Ann"));
    auto theme = pinnedTheme(ui::ColorScheme::light);
    OpenMenu open(rig, theme.get());
    ASSERT_TRUE(open.shown);
    QAbstractButton* button = open.menu->entryButton(entry);
    QTest::mouseClick(button, Qt::LeftButton, {}, test::centreOf(button));
    // Both callbacks write to one list, so comparing the whole list checks the order as well as
    // the count. For the sign-out entry it must be "closed", then "sign out".
    EXPECT_EQ(open.events, (std::vector<std::string>{"closed", entryName(entry)}));
    // The menu may be gone or merely hidden at this point, so the null check has to come before
    // the visibility check.
    EXPECT_TRUE(test::waitUntil([&] { return !open.menu || !open.menu->isVisible(); }, 60000));
    // The sign-out entry only opens the sheet: the user is still signed in.
    EXPECT_TRUE(rig.session->isSignedIn());
  }
}

TEST(AccountMenu, TheSummaryNamesTheUserWithItsInitialAndMask) {
  const QString fallback = test::text("desktop.account.fallbackName");
  struct Case {
    const char* name;
    std::optional<KVAccountEntitlement> profile;
    QString shownName, initial;
    bool maskLine;
  };
  // A nickname of spaces counts as none: the mask takes its place as the name, so
  // "a***@example.com" gives the initial "A". Without a profile the localised fallback name is
  // shown and the mask line is hidden.
  const Case cases[] = {
      {"nickname", profileOf("138****0000", "ann"), QStringLiteral("ann"), QStringLiteral("A"), true},
      {"nickname of spaces", profileOf("a***@example.com", "   "), QStringLiteral("a***@example.com"),
       QStringLiteral("A"), true},
      {"no mask", profileOf("", "Bo"), QStringLiteral("Bo"), QStringLiteral("B"), false},
      {"chinese name", profileOf("138****0000", "张三"), QStringLiteral("张三"), QStringLiteral("张"), true},
      {"emoji with a skin tone", profileOf("138****0000", "👍🏽 fan"), QStringLiteral("👍🏽 fan"),
       QStringLiteral("👍🏽"), true},
      {"no profile", std::nullopt, fallback, fallback.left(1).toUpper(), false},
  };
  auto theme = pinnedTheme(ui::ColorScheme::light);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountSummaryHeader summary(44, theme.get());
    summary.setProfile(c.profile);
    EXPECT_EQ(summary.name(), c.shownName);
    EXPECT_EQ(summary.avatar()->initial(), c.initial);
    EXPECT_TRUE(summary.avatar()->showsPlaceholder());
    // The header itself is never shown here, so isVisible() would be false in all cases.
    // isVisibleTo() tells whether the label would appear once its parent does.
    EXPECT_EQ(summary.maskLabel()->isVisibleTo(&summary), c.maskLine);
    if (c.maskLine) {
      EXPECT_EQ(summary.maskLabel()->text(), c.profile->phoneMask);
    }
  }
}

TEST(AccountMenu, MarkupInANicknameShowsAsTyped) {
  auto theme = pinnedTheme(ui::ColorScheme::light);
  AccountSummaryHeader summary(44, theme.get());
  summary.setProfile(profileOf("138****0000", "<b>Ann</b><img src=x>"));
  const auto labels = summary.findChildren<QLabel*>();
  // A QLabel left on its default format guesses whether its text is rich text and would render
  // these tags, so the format is checked on all labels and not just on the name.
  for (QLabel* label : labels) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(summary.name(), QStringLiteral("<b>Ann</b><img src=x>"));
}

TEST(AccountMenu, FollowsTheProfileAndClosesWithoutActingWhenItIsCleared) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  auto theme = pinnedTheme(ui::ColorScheme::light);
  OpenMenu open(rig, theme.get());
  ASSERT_TRUE(open.shown);
  EXPECT_EQ(open.menu->summary()->name(), QStringLiteral("Ann"));
  // The answer has to be scripted before the call that uses it. The open menu must then show
  // "Annie" without being reopened, which proves that it follows the session and does not keep the
  // profile it started with.
  rig.fake.updateNickname.answer = profileOf("138****0000", "Annie");
  EXPECT_TRUE(test::finish(rig.session->updateNickname(QStringLiteral("Annie"))));
  EXPECT_EQ(open.menu->summary()->name(), QStringLiteral("Annie"));
  test::finish(rig.session->logout());
  // The log holds "closed" alone: losing the account closes the menu through the same callback as
  // a click does, but no entry's action may follow.
  EXPECT_EQ(open.events, std::vector<std::string>{"closed"});
  EXPECT_TRUE(test::waitUntil([&] { return !open.menu || !open.menu->isVisible(); }, 60000));
}

TEST(AccountMenu, DrawnInBothSchemes) {
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    const bool dark = scheme == ui::ColorScheme::dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    SessionRig rig(profileOf("138****0000", "Ann"));
    auto theme = pinnedTheme(scheme);
    OpenMenu open(rig, theme.get());
    ASSERT_TRUE(open.shown);
    const QImage image = open.menu->grab().toImage();
    // The background, and the sign-out row's red symbol.
    EXPECT_TRUE(test::near(image.pixelColor(open.menu->width() - 4, 4), QColor(dark ? "#131A24" : "#FFFFFF")));
    QAbstractButton* signOut = open.menu->entryButton(KVAccountMenuEntry::signOut);
    // The symbol's box is 18 x 15, starts 12 from the row's left edge and is centred in its
    // height. The grab is of the whole menu, so the point is mapped from the button to the menu
    // before pixels are read.
    const QRect symbol(signOut->mapTo(open.menu.data(), QPoint(12, (signOut->height() - 15) / 2)), QSize(18, 15));
    // One matching pixel is enough. A thin symbol leaves much of its box as background, and
    // smoothed edges blend the two colours, hence the search over the box and the tolerance of 30.
    bool red = false;
    for (int y = symbol.top(); y <= symbol.bottom(); ++y)
      for (int x = symbol.left(); x <= symbol.right(); ++x)
        red = red || test::near(image.pixelColor(x, y), QColor(dark ? "#F97066" : "#D92D20"), 30);
    EXPECT_TRUE(red);
    EXPECT_EQ(open.menu->width(), AccountMenu::kWidth);
    test::saveGrab(open.menu.data(), QString::fromLatin1(dark ? "menu-dark" : "menu-light"));
  }
}

}  // namespace
}  // namespace kelvane
