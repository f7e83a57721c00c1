// The shell state: initial values, the stored sidebar flag, signals and the three enumerations.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "desktop_testing.h"
#include "l10n.h"
#include "preferences.h"
#include "shell_state.h"
#include "symbols.h"

namespace kelvane {
namespace {

// Each test builds its own AppShellState, and a new object stands for a new launch. Preferences
// are the only link between two of them.
class ShellStateTest : public ::testing::Test {
 protected:
  ShellStateTest() {
    test::programHome();
    // Without this, a flag stored by an earlier test would make the next state start collapsed and
    // break the first launch checks.
    Preferences::standard().remove(QString::fromLatin1(AppShellState::kSidebarCollapsedKey));
  }
};

TEST_F(ShellStateTest, FirstLaunchStartsOnTheWorkbenchWithEverythingClosed) {
  AppShellState state;
  EXPECT_EQ(state.activeFeature(), KVFeature::workbench);
  EXPECT_FALSE(state.sidebarCollapsed());
  EXPECT_FALSE(state.showSettings());
  EXPECT_EQ(state.settingsTab(), KVSettingsTab::general);
  EXPECT_FALSE(state.showNotifications());
  EXPECT_FALSE(state.showLogin());
  EXPECT_EQ(state.accountSheet(), std::nullopt);
  EXPECT_EQ(state.pendingFeedbackThreadID(), std::nullopt);
  EXPECT_FALSE(state.pendingDevicesFocus());
}

// Writes the flag with one object and reads it with others. The feature and the settings tab are
// changed as well, to show that they return to workbench and general.
TEST_F(ShellStateTest, SidebarFlagSurvivesARelaunchAndNothingElseDoes) {
  const QString key = QString::fromLatin1(AppShellState::kSidebarCollapsedKey);
  {
    // The inner scope destroys this object before the next one is built, so whatever the second
    // one knows came from the preferences.
    AppShellState state;
    QSignalSpy collapsed(&state, &AppShellState::sidebarCollapsedChanged);
    state.setSidebarCollapsed(true);
    EXPECT_EQ(collapsed.count(), 1);
    // The value is already stored while the object is alive; saving does not wait for its
    // destruction.
    EXPECT_EQ(Preferences::standard().boolean(key), true);
    state.setActiveFeature(KVFeature::cutout);
    state.setSettingsTab(KVSettingsTab::about);
  }
  AppShellState relaunched;
  EXPECT_TRUE(relaunched.sidebarCollapsed());
  EXPECT_EQ(relaunched.activeFeature(), KVFeature::workbench);
  EXPECT_EQ(relaunched.settingsTab(), KVSettingsTab::general);

  relaunched.setSidebarCollapsed(false);
  // Expanding stores an explicit false and does not remove the entry.
  EXPECT_EQ(Preferences::standard().boolean(key), false);
  EXPECT_FALSE(AppShellState().sidebarCollapsed());

  // A stored value that is not a Boolean reads as expanded.
  Preferences::standard().setString(key, QStringLiteral("yes"));
  EXPECT_FALSE(AppShellState().sidebarCollapsed());
}

// Setting the same value twice must signal once. The repeated aiImage and the repeated 42 each
// count as one change.
TEST_F(ShellStateTest, EachPropertySignalsOnlyRealChanges) {
  AppShellState state;
  QSignalSpy feature(&state, &AppShellState::activeFeatureChanged);
  QSignalSpy sheet(&state, &AppShellState::accountSheetChanged);
  QSignalSpy thread(&state, &AppShellState::pendingFeedbackThreadIDChanged);
  state.setActiveFeature(KVFeature::aiImage);
  state.setActiveFeature(KVFeature::aiImage);
  state.setAccountSheet(KVAccountSheet::signOut);
  state.setAccountSheet(std::nullopt);
  state.setPendingFeedbackThreadID(42);
  state.setPendingFeedbackThreadID(42);
  EXPECT_EQ(feature.count(), 1);
  // The signal carries the new value as its first argument.
  EXPECT_EQ(feature.at(0).at(0).value<KVFeature>(), KVFeature::aiImage);
  // Two real changes: from no sheet to signOut, then back to none.
  EXPECT_EQ(sheet.count(), 2);
  EXPECT_EQ(thread.count(), 1);
  EXPECT_EQ(state.pendingFeedbackThreadID(), 42);
}

// Every feature must survive the trip to its raw name and back, and have a title in the string
// table.
TEST_F(ShellStateTest, FeaturesListInOrderAndParseExactly) {
  QStringList raws;
  for (KVFeature feature : shell::allFeatures()) {
    raws << shell::rawValue(feature);
    EXPECT_EQ(shell::featureFromRaw(shell::rawValue(feature)), feature);
    EXPECT_TRUE(l10n::hasKey(shell::titleKey(feature))) << shell::titleKey(feature).toStdString();
    // A title equal to its key would mean that the key is displayed in place of a text.
    EXPECT_NE(shell::title(feature), shell::titleKey(feature));
  }
  // Joining the names checks their order, spelling and number in one comparison, so a new feature
  // has to be added here too.
  EXPECT_EQ(raws.join(QLatin1Char(',')), QStringLiteral("workbench,autoCompress,cutout,aiImage"));
  EXPECT_EQ(shell::titleKey(KVFeature::cutout), QStringLiteral("desktop.cutout.navTitle"));
  // Parsing is exact: other letter case, a trailing space and an empty string all give nullopt
  // instead of a nearby match.
  for (const char* bad : {"Workbench", "WORKBENCH", "workbench ", "", "autocompress"})
    EXPECT_EQ(shell::featureFromRaw(QString::fromLatin1(bad)), std::nullopt) << bad;
}

TEST_F(ShellStateTest, SettingsTabsListInOrderWithTitlesAndSymbols) {
  QStringList raws, icons;
  for (KVSettingsTab tab : shell::allSettingsTabs()) {
    raws << shell::rawValue(tab);
    icons << shell::icon(tab);
    EXPECT_EQ(shell::settingsTabFromRaw(shell::rawValue(tab)), tab);
    EXPECT_TRUE(l10n::hasKey(shell::titleKey(tab))) << shell::titleKey(tab).toStdString();
  }
  EXPECT_EQ(raws.join(QLatin1Char(',')), QStringLiteral("account,general,hotkeys,translate,recycleBin,feedback,about"));
  // The icons follow the tab order above. The translate entry is computed with the same symbol
  // check, so this comparison holds whichever name is picked; the separate check below requires it
  // to be "translate".
  EXPECT_EQ(icons,
            (QStringList{QStringLiteral("person.crop.circle"), QStringLiteral("gearshape"), QStringLiteral("command"),
                         shell::translateSymbol(&ui::hasSymbol), QStringLiteral("trash"),
                         QStringLiteral("exclamationmark.bubble"), QStringLiteral("info.circle")}));
  for (const QString& icon : icons) EXPECT_TRUE(ui::hasSymbol(icon)) << icon.toStdString();
  EXPECT_EQ(shell::icon(KVSettingsTab::translate), QStringLiteral("translate"));
  EXPECT_EQ(shell::titleKey(KVSettingsTab::recycleBin), QStringLiteral("desktop.settings.tabRecycleBin"));
  for (const char* bad : {"General", "ABOUT", "recycle_bin", "x"})
    EXPECT_EQ(shell::settingsTabFromRaw(QString::fromLatin1(bad)), std::nullopt) << bad;
}

// The predicate stands in for the symbol set, so each outcome can be forced. The last two cases
// expect the same name for different reasons: in one it is the known name, in the other nothing is
// known and the last candidate is returned anyway.
TEST_F(ShellStateTest, TranslateSymbolTakesTheFirstKnownNameElseTheLast) {
  struct Case {
    bool (*has)(const QString&);
    const char* expected;
  } cases[] = {
      {[](const QString&) { return true; }, "translate"},
      {[](const QString& n) { return n == QLatin1String("character.bubble"); }, "character.bubble"},
      {[](const QString&) { return false; }, "character.bubble"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::translateSymbol(c.has), QString::fromLatin1(c.expected));
}

// The identity matches the enumerator's name except for deleteAccount, which gives "delete", a
// reserved word in C++ that cannot name an enumerator.
TEST_F(ShellStateTest, AccountSheetsAreIdentifiedByTheirNames) {
  const std::pair<KVAccountSheet, const char*> sheets[] = {{KVAccountSheet::rebind, "rebind"},
                                                           {KVAccountSheet::avatar, "avatar"},
                                                           {KVAccountSheet::signOut, "signOut"},
                                                           {KVAccountSheet::deleteAccount, "delete"}};
  for (const auto& [sheet, name] : sheets) EXPECT_EQ(shell::identity(sheet), QString::fromLatin1(name));
}

}  // namespace
}  // namespace kelvane
