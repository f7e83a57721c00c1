// The settings card inside the main window's root view: which tabs it lists and which pane each
// tab shows, the translate badge and the unread dot, the card's feedback form across tab switches
// and reopening, the backdrop and the header's settings button.
#include <QLineEdit>
#include <QTest>

#include "about_update_section.h"
#include "console_testing.h"
#include "feedback_form_model.h"
#include "global_hotkey.h"
#include "l10n.h"
#include "preferences.h"

namespace kelvane {
namespace {

using test::ConsoleModels;
using P = KVSettingsPane;
using T = KVSettingsTab;

// The fixture clears this key and the badge test expects it to become true, so it has to equal the
// key the settings code writes; otherwise the clearing would touch another entry and the checks
// would fail.
const QString kSeenKey = QStringLiteral("ai.kelvane.translate.settingsTabSeen.v1");

// Fills the profile by position: phone, nickname, avatar. A missing nickname or avatar (nullopt)
// stays distinct from an empty or blank one, and the table below uses both.
KVAccountProfile profile(QString phone, std::optional<QString> nickname, std::optional<QString> avatar) {
  return {std::move(phone), std::move(nickname), std::move(avatar)};
}

// Runs every profile and mode pair in the table through both functions, so the list of rows and
// the choice of pane cannot drift apart: a tab left out of the list has to fall back to the
// general pane.
TEST(SettingsTabs, VisibleTabsAndPaneChoice) {
  const std::vector<T> all = {T::account, T::general, T::hotkeys, T::translate, T::recycleBin, T::feedback, T::about};
  const std::vector<T> noAccount = {T::general, T::hotkeys, T::translate, T::recycleBin, T::feedback, T::about};
  const std::vector<T> neither = {T::general, T::hotkeys, T::recycleBin, T::feedback, T::about};
  const std::vector<T> noTranslate = {T::account, T::general, T::hotkeys, T::recycleBin, T::feedback, T::about};
  // The last two fields are the panes expected for the account and translate tabs. In mode, 0
  // means the system translator, 1 the local one and 2 none, which removes the translate tab.
  struct Case {
    const char* name;
    std::optional<KVAccountProfile> profile;
    int mode;
    std::vector<T> tabs;
    P account;
    P translate;
  };
  // Whitespace counts as blank, and one non-blank field is enough to list the account tab. For
  // example, phone " " with avatar "a.png" in mode 2 gives noTranslate and the account pane, while
  // phone "   " with an empty avatar gives neither tab and the general pane twice.
  const std::vector<Case> cases = {
      {"signed out, no engine", std::nullopt, 2, neither, P::general, P::general},
      {"signed out, local", std::nullopt, 1, noAccount, P::general, P::localTranslate},
      {"signed out, system", std::nullopt, 0, noAccount, P::general, P::systemTranslate},
      {"blank phone, no nickname, empty avatar", profile("   ", std::nullopt, ""), 2, neither, P::general, P::general},
      {"blank nickname, no avatar", profile("", QStringLiteral(" \t"), std::nullopt), 1, noAccount, P::general,
       P::localTranslate},
      {"blank but an avatar", profile(" ", std::nullopt, QStringLiteral("a.png")), 2, noTranslate, P::account,
       P::general},
      {"a phone", profile("138****0000", std::nullopt, std::nullopt), 0, all, P::account, P::systemTranslate},
      {"a nickname", profile("", QStringLiteral("小林"), std::nullopt), 1, all, P::account, P::localTranslate},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settingsVisibleTabs(c.profile, c.mode), c.tabs) << c.name;
    EXPECT_EQ(settingsPaneFor(T::account, c.profile, c.mode), c.account) << c.name;
    EXPECT_EQ(settingsPaneFor(T::translate, c.profile, c.mode), c.translate) << c.name;
    // These five tabs show their own pane whatever the profile and mode are, so they are checked
    // again for each case.
    const std::vector<std::pair<T, P>> fixed = {{T::general, P::general},
                                                {T::hotkeys, P::hotkeys},
                                                {T::recycleBin, P::recycleBin},
                                                {T::feedback, P::feedback},
                                                {T::about, P::about}};
    for (const auto& [tab, pane] : fixed) EXPECT_EQ(settingsPaneFor(tab, c.profile, c.mode), pane) << c.name;
  }
}

TEST(SettingsTabs, TranslateModeFromTheCapability) {
  using E = KVTranslateEngineChoice;
  EXPECT_EQ(screenshotTranslateMode({}), 2);
  EXPECT_EQ(screenshotTranslateMode({.choice = E::system, .systemTranslationAvailable = true}), 0);
  EXPECT_EQ(screenshotTranslateMode({.choice = E::system, .systemTranslationAvailable = false}), 2);
  EXPECT_EQ(screenshotTranslateMode({.choice = E::local, .localTranslatorLoaded = true}), 1);
  // A local choice without a loaded translator gives 2 even though system translation is
  // available: the chosen engine is not swapped for the other one.
  EXPECT_EQ(screenshotTranslateMode({.choice = E::local, .systemTranslationAvailable = true}), 2);
}

// Drives the card through the shell state in m_, as the window does, with stub panes and callbacks
// in place of real services. Tests change profile_, mode_ or services_ and then look at the rows
// and the shown pane.
class SettingsModalTest : public ::testing::Test {
 protected:
  SettingsModalTest() {
    // The preference outlives a single test, so a value left by an earlier one would hide the
    // badge from the start.
    Preferences::standard().remove(kSeenKey);
    services_ = ConsoleModels::services();
    // This callback and the next read the members at call time, so a test can change them after
    // the view is built. They capture the fixture, which outlives the views because those are
    // locals of the test bodies.
    services_.settings.profile = [this] { return profile_; };
    services_.settings.translateMode = [this] { return mode_; };
    services_.settings.feedbackClient = [] { return KVFeedback{}; };
    // The form model holds the text and the field only mirrors it: a new field is filled from the
    // form, and typing writes back. textEdited fires for user edits but not for setText, so the
    // initial fill is not sent back to the form.
    services_.settings.feedbackPane = [](FeedbackFormModel& form) {
      auto* field = new QLineEdit;
      field->setObjectName(QStringLiteral("feedbackText"));
      field->setText(form.content());
      QObject::connect(field, &QLineEdit::textEdited, &form, &FeedbackFormModel::setContent);
      return static_cast<QWidget*>(field);
    };
    services_.settings.localTranslatePane = [] { return new QWidget; };
    services_.settings.systemTranslatePane = [] { return new QWidget; };
    services_.settings.accountPane = [] { return new QWidget; };
  }
  std::unique_ptr<ConsoleView> console(KVUpdaterService* updater = nullptr) {
    auto view = m_.console(updater, services_);
    view->show();
    return view;
  }
  // The tab is set before the card is shown so that it opens on that tab. Call it again after
  // closing and use the new pointer, since the earlier card may be gone; the result can be null if
  // no card appeared.
  SettingsModal* open(ConsoleView& view, T tab) {
    m_.shell.setSettingsTab(tab);
    m_.shell.setShowSettings(true);
    return view.settingsModal();
  }
  std::vector<T> listed(SettingsModal* modal) {
    std::vector<T> tabs;
    for (SettingsTabRow* row : modal->rows()) tabs.push_back(row->tab());
    return tabs;
  }

  ConsoleModels m_;
  ConsoleServices services_;
  std::optional<KVAccountProfile> profile_;
  // With the default mode and an empty profile_, a test starts signed out with neither the account
  // nor the translate row.
  int mode_ = 2;
};

TEST_F(SettingsModalTest, AHiddenSelectedTabShowsGeneralWithNoRowHighlighted) {
  auto view = console();
  SettingsModal* modal = open(*view, T::account);
  ASSERT_NE(modal, nullptr);
  EXPECT_EQ(listed(modal), (std::vector{T::general, T::hotkeys, T::recycleBin, T::feedback, T::about}));
  // Only the pane falls back to general. The shell still holds account as its tab, and with no row
  // for it nothing is highlighted.
  EXPECT_EQ(modal->shownPane(), P::general);
  for (SettingsTabRow* row : modal->rows()) EXPECT_FALSE(row->isSelected());
  // Signing in while the card is shown lists the account row and shows its pane.
  profile_ = profile("138****0000", std::nullopt, std::nullopt);
  // profile_ is a plain member, so the card learns of the sign-in only through this signal. The
  // shell's tab was account all along, so the account pane appears without a click.
  emit m_.vm->changed();
  EXPECT_EQ(modal->shownPane(), P::account);
  ASSERT_NE(modal->row(T::account), nullptr);
  EXPECT_TRUE(modal->row(T::account)->isSelected());
  // Rows switch tabs; the close button keeps the tab.
  modal->row(T::recycleBin)->click();
  EXPECT_EQ(m_.shell.settingsTab(), T::recycleBin);
  EXPECT_EQ(modal->shownPane(), P::recycleBin);
  modal->closeButton()->click();
  EXPECT_FALSE(m_.shell.showSettings());
  EXPECT_EQ(m_.shell.settingsTab(), T::recycleBin);
}

TEST_F(SettingsModalTest, TheTranslateBadgeShowsUntilATranslatePaneHasBeenSeen) {
  mode_ = 1;
  auto view = console();
  SettingsModal* modal = open(*view, T::general);
  ASSERT_NE(modal->row(T::translate), nullptr);
  EXPECT_TRUE(modal->row(T::translate)->showsNewBadge());
  modal->row(T::translate)->click();
  EXPECT_EQ(modal->shownPane(), P::localTranslate);
  EXPECT_EQ(Preferences::standard().boolean(kSeenKey), true);
  // The selected row never carries the badge, so the test leaves the translate tab first; only
  // then does a missing badge prove that the stored preference hides it.
  modal->row(T::general)->click();
  EXPECT_FALSE(modal->row(T::translate)->showsNewBadge());

  // Never on the selected row, even before the preference is set.
  Preferences::standard().remove(kSeenKey);
  mode_ = 0;
  // Both views share one shell, so the card is closed before the second view is built and opened
  // again by open().
  m_.shell.setShowSettings(false);
  // Unset, the tab shows the system service's languages, not the "not in this build" card.
  services_.settings.systemTranslatePane = nullptr;
  view = console();
  modal = open(*view, T::translate);
  EXPECT_EQ(modal->shownPane(), P::systemTranslate);
  ASSERT_NE(modal->pane(), nullptr);
  EXPECT_EQ(modal->pane()->objectName(), QStringLiteral("systemTranslateSettingsPane"));
  EXPECT_FALSE(modal->row(T::translate)->showsNewBadge());
  // Opening the card straight on the translate tab counts as seeing it; no row click is needed.
  EXPECT_EQ(Preferences::standard().boolean(kSeenKey), true);
}

TEST_F(SettingsModalTest, AnUnreadReplyPutsTheDotOnTheFeedbackRowSelectedOrNot) {
  auto view = console();
  SettingsModal* modal = open(*view, T::general);
  EXPECT_FALSE(modal->row(T::feedback)->showsUnreadDot());
  m_.center.setUnreadReplies(1);
  // Pending events run before the new count is read. The return to zero further down is checked
  // without this step.
  QCoreApplication::processEvents();
  ASSERT_EQ(m_.center.unreadFeedbackReplyCount(), 1);
  EXPECT_TRUE(modal->row(T::feedback)->showsUnreadDot());
  modal->row(T::feedback)->click();
  EXPECT_TRUE(modal->row(T::feedback)->isSelected());
  EXPECT_TRUE(modal->row(T::feedback)->showsUnreadDot());
  for (SettingsTabRow* row : modal->rows()) {
    EXPECT_EQ(row->showsUnreadDot(), row->tab() == T::feedback) << shell::rawValue(row->tab()).toStdString();
  }
  m_.center.setUnreadReplies(0);
  EXPECT_FALSE(modal->row(T::feedback)->showsUnreadDot());
}

TEST_F(SettingsModalTest, FeedbackTextSurvivesATabSwitchAndIsGoneAfterReopening) {
  auto view = console();
  SettingsModal* modal = open(*view, T::feedback);
  auto* field = modal->pane()->findChild<QLineEdit*>(QStringLiteral("feedbackText"));
  // findChild searches below the pane and not the pane itself, and the stub returns the bare
  // field, so the pane is also tried directly.
  if (!field) field = qobject_cast<QLineEdit*>(modal->pane());
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, QStringLiteral("crash after a capture"));
  modal->row(T::about)->click();
  EXPECT_EQ(modal->shownPane(), P::about);
  modal->row(T::feedback)->click();
  // The pane is fetched again after the switch because the old field pointer may no longer be the
  // one shown. The text comes back through the form model.
  field = qobject_cast<QLineEdit*>(modal->pane());
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("crash after a capture"));

  m_.shell.setShowSettings(false);
  QCoreApplication::processEvents();
  modal = open(*view, T::feedback);
  field = qobject_cast<QLineEdit*>(modal->pane());
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->text().isEmpty());
  // Checks the model as well as the field, since a field is filled from the form and leftover
  // content would return with the next pane.
  EXPECT_TRUE(modal->feedbackForm().content().isEmpty());
}

TEST_F(SettingsModalTest, TheBackdropClosesAndKeepsTheTab) {
  auto view = console();
  open(*view, T::about);
  // The point has to lie outside the card, near the layer's top left corner; a click on the card
  // itself would not test the backdrop.
  QTest::mouseClick(view->settingsLayer(), Qt::LeftButton, {}, QPoint(8, 8));
  EXPECT_FALSE(m_.shell.showSettings());
  EXPECT_EQ(m_.shell.settingsTab(), T::about);
}

TEST_F(SettingsModalTest, TheHeaderButtonOpensAboutWithAnUpdateReadyElseGeneral) {
  // Declared before the view so that it is destroyed after it.
  test::TestUpdater updater;
  auto view = console(updater.service.get());
  view->header()->settingsButton()->click();
  ASSERT_NE(view->settingsModal(), nullptr);
  // An updater is present but has nothing ready, so its mere presence does not lead to the about
  // tab.
  EXPECT_EQ(view->settingsModal()->shownPane(), P::general);
  m_.shell.setShowSettings(false);
  updater.readyToInstall();
  view->header()->settingsButton()->click();
  ASSERT_NE(view->settingsModal(), nullptr);
  EXPECT_EQ(view->settingsModal()->shownPane(), P::about);
  auto* about = qobject_cast<AboutPane*>(view->settingsModal()->pane());
  ASSERT_NE(about, nullptr);
  ASSERT_NE(about->updateSection(), nullptr);
  EXPECT_EQ(about->updateSection()->restartCapsules().size(), 2u);
  // Closes the card and runs pending events while the view and the updater still exist.
  m_.shell.setShowSettings(false);
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace kelvane
