// The main window's root view over fakes of the session, message centre and updater: the layers'
// order and backdrops, the signed-out notice, the gate, the records request, the theme preference
// and the header's indicators and actions.
#include <QTest>

#include "../../ai/session/tests/ai_session_fakes.h"
#include "account_sheet_shell.h"
#include "ai_image_view.h"
#include "ai_image_window_layer.h"
#include "console_testing.h"
#include "history_database.h"
#include "l10n.h"
#include "preferences.h"
#include "restore_view.h"
#include "unavailable_card.h"

namespace kelvane {
namespace {

using test::ConsoleModels;

// Builds the main window over fake services, then changes a model or clicks a widget and checks
// that the other side followed. The shell state is the hub: clicks set its flags, tab and feature,
// and the console shows its pages and layers from them. The view keeps references to the models,
// so the models are declared first and destroyed last. Flags change at once while layers and the
// sidebar may still be moving, which is why some checks wait. This helper sends its click straight
// to the given layer, whatever lies above it, so stacking is checked separately.
void clickBackdrop(ModalLayer* layer) {
  // A corner of the window, away from every card.
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(8, 8));
}

TEST(ConsoleView, LayersStackInOrderAndEachBackdropClearsOnlyItsFlag) {
  ConsoleModels m;
  auto console = m.console();
  console->show();
  const std::vector<ModalLayer*> layers = console->layers();
  ASSERT_EQ(layers.size(), 4u);
  // Back to front: settings, sign-in, account sheet, the signed-out notice, all above the page.
  const QObjectList children = console->children();
  std::vector<qsizetype> at;
  // Qt keeps sibling widgets in their parent's child list from back to front, so the positions in
  // it are the stacking order. A layer that is not a child would give -1; once the list is known
  // to be sorted, the comparison of its first entry with the page's position catches that.
  for (ModalLayer* layer : layers) at.push_back(children.indexOf(layer));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_GT(at.front(), children.indexOf(console->sidebar()->parentWidget()));
  EXPECT_EQ(layers[0], console->settingsLayer());
  EXPECT_EQ(layers[1], console->loginLayer());

  // Both flags are set together to show that the layers are independent: closing one must leave
  // the other up.
  m.shell.setShowSettings(true);
  m.shell.setShowLogin(true);
  EXPECT_TRUE(console->settingsLayer()->isPresented());
  EXPECT_TRUE(console->loginLayer()->isPresented());
  ASSERT_NE(console->settingsModal(), nullptr);
  // The sign-in card is above settings: its backdrop takes the click and closes only sign-in.
  EXPECT_EQ(console->childAt(8, 8), console->loginLayer());
  clickBackdrop(console->loginLayer());
  EXPECT_FALSE(m.shell.showLogin());
  EXPECT_TRUE(m.shell.showSettings());
  // A click on the settings card is the card's, not the backdrop's.
  const QPoint onCard = console->settingsModal()->geometry().center();
  // The event goes to the layer itself at a point over the card, so it is the layer that has to
  // tell the card from its backdrop.
  QTest::mouseClick(console->settingsLayer(), Qt::LeftButton, {}, onCard);
  EXPECT_TRUE(m.shell.showSettings());
  clickBackdrop(console->settingsLayer());
  EXPECT_FALSE(m.shell.showSettings());

  m.shell.setAccountSheet(KVAccountSheet::avatar);
  EXPECT_TRUE(console->accountSheetLayer()->isPresented());
  clickBackdrop(console->accountSheetLayer());
  EXPECT_EQ(m.shell.accountSheet(), std::nullopt);
  // The sheet's flag is cleared at once, but the layer stays visible until it has moved out, so
  // its disappearance is waited for.
  EXPECT_TRUE(test::waitUntil([&] { return !console->accountSheetLayer()->isVisible(); }, 60000));
}

TEST(ConsoleView, ShowingArmsTheMessageCentre) {
  ConsoleModels m;
  auto console = m.console();
  // Making the view must not arm the centre; only showing it does.
  EXPECT_FALSE(m.center.armed());
  console->show();
  EXPECT_TRUE(m.center.armed());
}

// The overlay follows the session: setRevoked() emits changed(), and clearSessionRevoked() goes
// back through setRevoked(false). Each way out is therefore checked by the session's own flag, and
// only the sign-in button may also open the sign-in layer.
TEST(ConsoleView, SignedOutNoticeDismissesOrLeavesTheSignInCardOpen) {
  ConsoleModels m;
  auto console = m.console();
  console->show();
  SessionKickedOverlay* overlay = console->sessionKickedOverlay();
  EXPECT_FALSE(overlay->isPresented());
  m.session.setRevoked(true);
  EXPECT_TRUE(overlay->isPresented());
  // The picture the layer moves in and out is clear around the card: no box behind it.
  EXPECT_EQ(qAlpha(overlay->modal()->grab().toImage().pixel(1, 1)), 0);
  overlay->modal()->gotItButton()->click();
  EXPECT_FALSE(m.session.sessionRevoked());
  EXPECT_FALSE(m.shell.showLogin());

  m.session.setRevoked(true);
  overlay->modal()->reloginButton()->click();
  EXPECT_FALSE(m.session.sessionRevoked());
  EXPECT_FALSE(overlay->isPresented());
  EXPECT_TRUE(m.shell.showLogin());
  EXPECT_TRUE(console->loginLayer()->isPresented());

  // The backdrop clears the flag too.
  m.session.setRevoked(true);
  clickBackdrop(overlay);
  EXPECT_FALSE(m.session.sessionRevoked());
}

// The cloud image page's view model over a service that answers nothing and a cache in the test's
// folder, following a signed-in account.
struct CloudImageModel {
  // The gate is borrowed from the console's models, so that one setEnabled() reaches both the
  // console and this view model. The ConsoleModels object must therefore outlive this one.
  explicit CloudImageModel(ConsoleModels& m) {
    AIImageViewModel::Parts parts;
    parts.gate = &m.gate;
    parts.client = service.client();
    parts.cache = &cache;
    parts.account = &account;
    model = std::make_unique<AIImageViewModel>(std::move(parts));
  }
  // Starts from the common fake services and adds borrowed pointers to the model and the account.
  // A console made with them must be destroyed first, which declaring it after this object
  // ensures.
  ConsoleServices services() {
    ConsoleServices s = ConsoleModels::services();
    s.aiImageModel = model.get();
    s.aiAccount = &account;
    return s;
  }
  // Declared before the cache, whose path is built from it when the members are initialised in
  // order.
  QTemporaryDir folder;
  test::FakeAIImageClient service;
  test::FakeAccountProfile account;
  AIImageCache cache{folder.path() + QStringLiteral("/AIImage"), 1 << 20, 50, test::offlineFetcher()};
  // Declared last and so destroyed first, while the cache, the account and the service it was
  // given still exist.
  std::unique_ptr<AIImageViewModel> model;
};

TEST(ConsoleView, TheCloudPageAndItsLayerShowWhileTheFeatureIsChosenAndTheGateOpen) {
  ConsoleModels m;
  CloudImageModel cloud(m);
  m.gate.setEnabled(true);
  auto console = m.console(nullptr, cloud.services());
  console->show();
  m.shell.setActiveFeature(KVFeature::autoCompress);
  EXPECT_EQ(console->currentPage(), console->autoCompressPage());
  EXPECT_EQ(console->aiImageLayer(), nullptr);
  m.shell.setActiveFeature(KVFeature::aiImage);
  // A QPointer turns null when its object is deleted. The later checks thus show that the page and
  // its layer are really destroyed, not merely hidden.
  QPointer<AIImageView> page = console->aiImagePage();
  QPointer<AIImageWindowLayer> layer = console->aiImageLayer();
  ASSERT_TRUE(page && layer);
  EXPECT_EQ(console->currentPage(), page);
  EXPECT_TRUE(cloud.model->activated());
  // The layer covers the whole window above the sidebar and the header, under the shell's layers.
  EXPECT_EQ(layer->geometry(), console->rect());
  const QObjectList children = console->children();
  EXPECT_GT(children.indexOf(layer), children.indexOf(console->sidebar()->parentWidget()));
  EXPECT_LT(children.indexOf(layer), children.indexOf(console->settingsLayer()));
  // The page's sign-in and phone actions reach the shell.
  cloud.model->onLogin();
  EXPECT_TRUE(m.shell.showLogin());
  cloud.model->onBindPhone();
  EXPECT_EQ(m.shell.accountSheet(), KVAccountSheet::rebind);
  // Both are cleared again so that the next steps begin with no shell layer up.
  m.shell.setShowLogin(false);
  m.shell.setAccountSheet(std::nullopt);

  // Another page takes both away; the view model keeps its state.
  cloud.model->pushToast(AIToast::Kind::info, QStringLiteral("提示"), AIImageViewModel::kToastShort);
  // No event loop runs between this and the checks, so both objects have to be deleted during the
  // switch itself; a deleteLater() would leave the pointers set.
  m.shell.setActiveFeature(KVFeature::workbench);
  EXPECT_FALSE(page);
  EXPECT_FALSE(layer);
  EXPECT_EQ(console->currentPage(), console->workspacePage());
  // The toast was pushed before the page went away, so finding it shows that the state lives in
  // the model and not in the page.
  EXPECT_EQ(cloud.model->published().toasts.size(), 1u);

  // The gate closing on the cloud page returns to the workspace.
  m.shell.setActiveFeature(KVFeature::aiImage);
  EXPECT_NE(console->aiImagePage(), nullptr);
  m.gate.setEnabled(false);
  // Closing the gate rewrites the chosen feature itself, not just the page on screen. That is why
  // opening it again later has nothing to return to.
  EXPECT_EQ(m.shell.activeFeature(), KVFeature::workbench);
  EXPECT_EQ(console->aiImagePage(), nullptr);
  EXPECT_EQ(console->aiImageLayer(), nullptr);
  EXPECT_EQ(console->currentPage(), console->workspacePage());
  // Opening the gate again changes nothing.
  m.shell.setActiveFeature(KVFeature::autoCompress);
  m.gate.setEnabled(true);
  EXPECT_EQ(m.shell.activeFeature(), KVFeature::autoCompress);
  // While the gate is shut the chosen feature shows the workspace and no layer.
  m.gate.setEnabled(false);
  m.shell.setActiveFeature(KVFeature::aiImage);
  EXPECT_EQ(console->currentPage(), console->workspacePage());
  EXPECT_EQ(console->aiImageLayer(), nullptr);
}

TEST(ConsoleView, TheCutoutPageLivesWhileItsFeatureIsShown) {
  ConsoleModels m;
  auto console = m.console();
  // The console is not shown in this test: pages are made and deleted by the feature alone,
  // whether or not the window is visible.
  m.shell.setActiveFeature(KVFeature::cutout);
  QPointer<cutout::CutoutView> page = console->cutoutPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(console->currentPage(), page);
  EXPECT_EQ(page->model().stage(), cutout::CutoutModel::Stage::empty);
  m.shell.setActiveFeature(KVFeature::workbench);
  EXPECT_FALSE(page);
  EXPECT_EQ(console->cutoutPage(), nullptr);
  m.shell.setActiveFeature(KVFeature::cutout);
  // The first page is gone, so coming back has to make another one.
  EXPECT_NE(console->cutoutPage(), nullptr);
}

// The id also names the file, so "run-1" is listed as "run-1.png". The run holds one file with
// default values and carries the present time.
KVArchivedTask recordedRun(const QString& id) {
  KVArchivedTask task;
  task.id = id;
  task.createdAt = std::chrono::system_clock::now();
  task.displayName = id + QStringLiteral(".png");
  task.files.push_back(KVArchivedFile{});
  return task;
}

TEST(ConsoleView, RecordsRequestOpensTheRecycleBinOnlyOnAChange) {
  // The second round puts a plain file where the history folder should be, so the database cannot
  // be opened. The request must still lead to the recycle bin, which then shows its empty state.
  for (bool withHistory : {true, false}) {
    SCOPED_TRACE(withHistory ? "history" : "no history");
    ConsoleModels m(withHistory);
    // A request already present when the console is made is not answered.
    m.vm->setPendingNavigation(KVConsoleNavigation::records);
    auto console = m.console();
    console->show();
    EXPECT_FALSE(m.shell.showSettings());
    // Back to nothing first: setting the same request a second time would not be a change, and
    // only a change is answered.
    m.vm->setPendingNavigation(std::nullopt);

    KVRecordStore& store = m.vm->recordStore();
    if (withHistory) {
      // The run is written into the archive after the console was made, and the store's list is
      // checked only after the request.
      ASSERT_TRUE(store.archive.db());
      ASSERT_TRUE(store.archive.record(recordedRun(QStringLiteral("run-1"))));
    }
    // Starts on another tab, so that the switch to the recycle bin can be seen.
    m.shell.setSettingsTab(KVSettingsTab::general);
    m.vm->setPendingNavigation(KVConsoleNavigation::records);
    // The console takes the request away once it has answered it, which lets the same request
    // count as a change the next time.
    EXPECT_EQ(m.vm->pendingNavigation(), std::nullopt);
    EXPECT_EQ(m.shell.settingsTab(), KVSettingsTab::recycleBin);
    EXPECT_TRUE(m.shell.showSettings());
    EXPECT_EQ(store.tasks().size(), withHistory ? 1u : 0u);
    SettingsModal* modal = console->settingsModal();
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->shownPane(), KVSettingsPane::recycleBin);
    // The cast gives null for any other kind of pane, so this also proves which view was built.
    auto* restore = qobject_cast<RestoreView*>(modal->pane());
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->titleText(), l10n::localizedString(QStringLiteral("desktop.settings.recycleBinTitle")));
    EXPECT_EQ(restore->showsEmptyState(), !withHistory);
  }
}

// For "light" and "dark" the desktop has the opposite scheme, so the result can only come from the
// preference. "Dark" with a capital is an unknown value: on a light desktop it must stay light,
// which a comparison ignoring case would get wrong.
TEST(ConsoleView, ThemePreferenceChoosesTheSchemeAndUnknownValuesFollowTheDesktop) {
  const struct {
    const char* stored;
    ui::ColorScheme desktop;
    ui::ColorScheme shown;
  } cases[] = {
      {"light", ui::ColorScheme::dark, ui::ColorScheme::light}, {"dark", ui::ColorScheme::light, ui::ColorScheme::dark},
      {"system", ui::ColorScheme::dark, ui::ColorScheme::dark}, {"", ui::ColorScheme::dark, ui::ColorScheme::dark},
      {"Dark", ui::ColorScheme::light, ui::ColorScheme::light},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The order matters: the models' constructor removes the stored theme, so the preference is
    // written after it, and the console comes last because it has to find the value when it is
    // made.
    ConsoleModels m(true, c.desktop);
    Preferences::standard().setString(QStringLiteral("ai.kelvane.theme"), QString::fromLatin1(c.stored));
    auto console = m.console();
    EXPECT_EQ(m.theme->scheme(), c.shown);
    // The preference changes only the scheme shown; what the desktop asked for stays known, so
    // that "system" can return to it.
    EXPECT_EQ(m.theme->systemScheme(), c.desktop);
  }
}

// ---- header ----

TEST(HeaderBar, BadgeCountText) {
  // The edges are what count: 0 and below give no text, 99 is the last number written out and 100
  // the first to become "99+".
  const std::pair<int, const char*> cases[] = {{-1, ""}, {0, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {5000, "99+"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(badgeCountText(count), QString::fromLatin1(text)) << count;
}

TEST(HeaderBar, BellShowsTheUnreadCountAndTogglesTheMessages) {
  ConsoleModels m;
  auto console = m.console();
  console->show();
  HeaderIconButton* bell = console->header()->bellButton();
  EXPECT_EQ(bell->indicator(), HeaderIconButton::Indicator::none);
  EXPECT_EQ(bell->toolTip(), l10n::localizedString(QStringLiteral("desktop.header.notifications")));
  // The bell keeps the true count on both sides of the limit: for 100 both badgeCount() and the
  // tooltip say 100, and only the badge's text is shortened.
  for (int unread : {99, 100}) {
    m.center.setUnread(unread);
    EXPECT_EQ(bell->indicator(), HeaderIconButton::Indicator::count);
    EXPECT_EQ(bell->badgeCount(), unread);
    EXPECT_EQ(bell->toolTip(),
              l10n::localizedString(QStringLiteral("desktop.msg.bellUnread"), {QString::number(unread)}));
  }
  m.center.setUnread(0);
  EXPECT_EQ(bell->indicator(), HeaderIconButton::Indicator::none);

  // The click sets the shell's flag, and the popover and the button's active look follow from it.
  // Closing the popover has to travel the same way back.
  bell->click();
  EXPECT_TRUE(m.shell.showNotifications());
  EXPECT_TRUE(bell->isActive());
  ASSERT_NE(console->header()->notificationPopover(), nullptr);
  // The popover closing itself clears the flag.
  console->header()->notificationPopover()->close();
  EXPECT_FALSE(m.shell.showNotifications());
  EXPECT_FALSE(bell->isActive());
}

TEST(HeaderBar, SettingsButtonFollowsTheUpdaterAndFeedbackReplies) {
  // Declared before the console, which holds a plain pointer to the service and must be destroyed
  // before it.
  test::TestUpdater updater;
  ConsoleModels m;
  int replies = 1;
  ConsoleServices services = ConsoleModels::services();
  // The count is read through a reference whenever the header asks for it. Changing the variable
  // alone announces nothing, so the header needs some other change before it looks again.
  services.header.unreadFeedbackReplyCount = [&] { return replies; };
  auto console = m.console(updater.service.get(), services);
  HeaderBar* header = console->header();
  HeaderIconButton* settings = header->settingsButton();
  // Unread replies alone: the red dot; settings opens on the general tab.
  m.center.setUnread(0);  // the model announces a change
  EXPECT_EQ(settings->indicator(), HeaderIconButton::Indicator::badgeDot);
  EXPECT_EQ(settings->toolTip(), l10n::localizedString(QStringLiteral("desktop.header.settings")));
  // Set to a tab that the button does not lead to, so that the click visibly has to choose the
  // general one.
  m.shell.setSettingsTab(KVSettingsTab::recycleBin);
  settings->click();
  EXPECT_EQ(m.shell.settingsTab(), KVSettingsTab::general);
  EXPECT_TRUE(m.shell.showSettings());
  EXPECT_TRUE(settings->isActive());
  // Settings are closed again so that the next click has to open them itself.
  m.shell.setShowSettings(false);

  // An update ready as well: only the green dot; settings opens on about.
  updater.readyToInstall();
  // One reply is still unread here, so this shows that a finished update takes precedence over the
  // red dot.
  EXPECT_EQ(settings->indicator(), HeaderIconButton::Indicator::readyDot);
  EXPECT_EQ(settings->toolTip(), l10n::localizedString(QStringLiteral("desktop.header.settingsUpdateReady")));
  settings->click();
  EXPECT_EQ(m.shell.settingsTab(), KVSettingsTab::about);
  EXPECT_TRUE(m.shell.showSettings());
  // Neither: nothing.
  replies = 0;
  // The first console goes before a second is made over the same models. The new one has no
  // updater, which leaves neither reason for a dot.
  console.reset();
  auto plain = m.console(nullptr, services);
  EXPECT_EQ(plain->header()->settingsButton()->indicator(), HeaderIconButton::Indicator::none);
}

TEST(HeaderBar, ThemeButtonWritesTheOppositeOfWhatIsOnScreen) {
  ConsoleModels m(true, ui::ColorScheme::dark);  // a dark desktop, no preference yet
  auto console = m.console();
  QAbstractButton* toggle = console->header()->themeToggle();
  // Nothing is stored yet, so the opposite has to be taken from the dark scheme on screen: the
  // first click writes "light" and the second "dark".
  toggle->click();
  EXPECT_EQ(Preferences::standard().string(QStringLiteral("ai.kelvane.theme")), QStringLiteral("light"));
  EXPECT_EQ(m.theme->scheme(), ui::ColorScheme::light);
  toggle->click();
  EXPECT_EQ(Preferences::standard().string(QStringLiteral("ai.kelvane.theme")), QStringLiteral("dark"));
  EXPECT_EQ(m.theme->scheme(), ui::ColorScheme::dark);
}

TEST(HeaderBar, SidebarToggleAnimatesUnlessMotionIsReduced) {
  for (bool reduce : {false, true}) {
    SCOPED_TRACE(reduce ? "reduced" : "animated");
    // The variable must be set before the models are made, because their theme watcher is built in
    // the constructor. It is removed right after that, so later tests do not inherit it.
    if (reduce) qputenv("KELVANE_REDUCE_MOTION", "1");
    ConsoleModels m;
    qunsetenv("KELVANE_REDUCE_MOTION");
    auto console = m.console();
    console->show();
    HeaderIconButton* toggle = console->header()->sidebarToggle();
    // Only the beginning is compared because the tooltip goes on with the shortcut.
    EXPECT_TRUE(toggle->toolTip().startsWith(l10n::localizedString(QStringLiteral("desktop.sidebar.collapse"))));
    toggle->click();
    EXPECT_TRUE(m.shell.sidebarCollapsed());
    EXPECT_EQ(Preferences::standard().boolean(QString::fromLatin1(AppShellState::kSidebarCollapsedKey)), true);
    // Read directly after the click, before an event loop could finish the movement: with reduced
    // motion none may have started at all.
    EXPECT_EQ(console->isSidebarAnimating(), !reduce);
    // Both rounds must end at the same width, whether it is reached by animation or in one step.
    EXPECT_TRUE(test::waitUntil([&] { return console->sidebar()->width() == Sidebar::kCollapsedWidth; }, 60000));
    EXPECT_TRUE(toggle->toolTip().startsWith(l10n::localizedString(QStringLiteral("desktop.sidebar.expand"))));
    EXPECT_TRUE(toggle->toolTip().endsWith(QStringLiteral("Ctrl+Super+S")));
  }
}

TEST(HeaderBar, AccountEntryNamesTheProfileOrOffersSignIn) {
  const QString fallback = l10n::localizedString(QStringLiteral("desktop.account.fallbackName"));
  // The cases run from a phone number alone, over a nickname kept with its spaces, to a blank
  // nickname that falls back to the general name. In the third case only the avatar address has
  // content, and that is enough to count as signed in; in the last one everything is blank, so the
  // entry offers sign-in.
  const struct {
    KVAccountProfile profile;
    bool signedIn;
    QString name;
  } cases[] = {
      {{QStringLiteral("138****0000"), std::nullopt, std::nullopt}, true, QStringLiteral("138****0000")},
      {{QStringLiteral("138****0000"), QStringLiteral(" Mei "), std::nullopt}, true, QStringLiteral(" Mei ")},
      // (An avatar the client refuses to fetch: the test reaches no server.)
      {{QString(), QStringLiteral("  "), QStringLiteral("data:image/png;base64,AAAA")}, true, fallback},
      {{QStringLiteral("   "), std::nullopt, QString()}, false, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    int logins = 0;
    AccountEntry entry(
        c.profile, [&] { ++logins; }, nullptr);
    EXPECT_EQ(entry.isSignedIn(), c.signedIn);
    if (c.signedIn) {
      EXPECT_EQ(entry.displayName(), c.name);
      ASSERT_NE(entry.avatar(), nullptr);
      // The initial is the first character of the name without trimming: "138****0000" gives "1",
      // and " Mei " gives a space.
      EXPECT_EQ(entry.avatar()->initial(), c.name.left(1).toUpper());
      EXPECT_TRUE(entry.avatar()->showsPlaceholder());
      entry.click();
      EXPECT_TRUE(entry.menuOpen());
      // For a signed-in account the click belongs to the menu and must not ask for a sign-in as
      // well.
      EXPECT_EQ(logins, 0);
    } else {
      entry.click();
      EXPECT_EQ(logins, 1);
    }
  }
}

TEST(HeaderBar, SignInButtonOpensTheSignInLayer) {
  ConsoleModels m;
  auto console = m.console();
  console->show();
  AccountEntry* entry = console->header()->accountEntry();
  // The common services set no profile, so the entry starts in its signed-out form.
  EXPECT_FALSE(entry->isSignedIn());
  entry->click();
  EXPECT_TRUE(m.shell.showLogin());
  EXPECT_NE(qobject_cast<UnavailableCard*>(console->loginLayer()->content()), nullptr);
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

TEST(HeaderBar, AccountMenuEntriesCloseTheMenuThenSwitchTheShell) {
  // An empty tab means that the entry leads to no settings page; sheet is set for the entry that
  // opens the sign-out sheet instead.
  struct Case {
    KVAccountMenuEntry entry;
    std::optional<KVSettingsTab> tab;
    bool sheet;
  };
  const Case cases[] = {{KVAccountMenuEntry::summary, KVSettingsTab::account, false},
                        {KVAccountMenuEntry::accountSettings, KVSettingsTab::account, false},
                        {KVAccountMenuEntry::appSettings, KVSettingsTab::general, false},
                        {KVAccountMenuEntry::signOut, std::nullopt, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.entry));
    test::ConsoleModels m;
    // No case leads to the about tab, so choosing an entry with a tab always changes it and the
    // signal is sure to be emitted.
    m.shell.setSettingsTab(KVSettingsTab::about);
    ConsoleServices services = test::ConsoleModels::services();
    services.header.profile = [] {
      return std::optional<KVAccountProfile>(
          KVAccountProfile{QStringLiteral("138****0000"), QStringLiteral("Ann"), std::nullopt});
    };
    auto console = m.console(nullptr, std::move(services));
    console->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(console.get(), 60000));
    AccountEntry* entry = console->header()->accountEntry();
    ASSERT_TRUE(entry->isSignedIn());
    std::vector<std::string> events;
    // Only closing is recorded; the opening by the click below would otherwise stand first in the
    // list.
    QObject::connect(entry, &AccountEntry::menuOpenChanged, [&](bool open) {
      if (!open) events.push_back("menu closed");
    });
    QObject::connect(&m.shell, &AppShellState::settingsTabChanged, [&] { events.push_back("tab"); });
    QObject::connect(&m.shell, &AppShellState::showSettingsChanged, [&] { events.push_back("settings"); });
    QObject::connect(&m.shell, &AppShellState::accountSheetChanged, [&] { events.push_back("sheet"); });
    QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
    auto* menu = qobject_cast<AccountMenu*>(console->header()->accountMenu());
    ASSERT_TRUE(menu);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, 60000));
    QAbstractButton* button = menu->entryButton(c.entry);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    // The order is part of the rule: the menu closes first, and the tab is chosen before settings
    // open, so that the card appears on the right page from the start.
    const std::vector<std::string> expected = c.sheet ? std::vector<std::string>{"menu closed", "sheet"}
                                                      : std::vector<std::string>{"menu closed", "tab", "settings"};
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(entry->menuOpen());
    if (c.tab) {
      EXPECT_EQ(m.shell.settingsTab(), *c.tab);
    }
    // Settings and the sign-out sheet exclude each other: every entry opens exactly one of them.
    EXPECT_EQ(m.shell.showSettings(), !c.sheet);
    EXPECT_EQ(m.shell.accountSheet() == KVAccountSheet::signOut, c.sheet);
  }
}

TEST(ConsoleView, EachAccountSheetHasItsFrameAndClosesFromItsButtonOrTheDimmer) {
  struct Case {
    KVAccountSheet sheet;
    int width;
    bool close;
  };
  // The sign-out sheet is the narrowest and the only one without a close button, so the step with
  // that button is skipped for it.
  const Case cases[] = {{KVAccountSheet::avatar, 420, true},
                        {KVAccountSheet::rebind, 480, true},
                        {KVAccountSheet::deleteAccount, 480, true},
                        {KVAccountSheet::signOut, 400, false}};
  // One console serves all four cases, so each round has to leave the sheet closed and its layer
  // at rest.
  test::ConsoleModels m;
  auto console = m.console();
  console->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(console.get(), 60000));
  // Sets the sheet and waits until the layer has stopped moving, so that the clicks and the
  // picture below meet the card in its final place.
  const auto present = [&](KVAccountSheet sheet) {
    m.shell.setAccountSheet(sheet);
    return test::waitUntil([&] { return !console->accountSheetLayer()->isAnimating(); }, 60000);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sheet));
    ASSERT_TRUE(present(c.sheet));
    auto* shell = qobject_cast<AccountSheetShell*>(console->accountSheetLayer()->content());
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->cardWidth(), c.width);
    EXPECT_EQ(shell->closeButton() != nullptr, c.close);
    // The picture the layer moves in and out is clear around the card: no box behind it.
    EXPECT_EQ(qAlpha(shell->grab().toImage().pixel(1, 1)), 0);
    // A click in the card's padding keeps the sheet.
    const QPoint padding = shell->cardRect().topLeft().toPoint() + QPoint(10, 10);
    // The click goes to the shell 10 pixels inside the card's corner, where it must not be passed
    // on as a click on the dimmer.
    QTest::mouseClick(shell, Qt::LeftButton, {}, padding);
    EXPECT_EQ(m.shell.accountSheet(), c.sheet);
    if (c.close) {
      shell->closeButton()->click();
      EXPECT_EQ(m.shell.accountSheet(), std::nullopt);
      // The close button has just removed the sheet, so it is presented again to give the dimmer
      // something to close.
      ASSERT_TRUE(present(c.sheet));
    }
    // The dimmer closes every sheet.
    clickBackdrop(console->accountSheetLayer());
    EXPECT_EQ(m.shell.accountSheet(), std::nullopt);
    // The next sheet may come only after this one has finished moving out; otherwise the two
    // movements would overlap.
    ASSERT_TRUE(test::waitUntil([&] { return !console->accountSheetLayer()->isAnimating(); }, 60000));
  }
}

}  // namespace
}  // namespace kelvane
