// The translate tab's local page over a language-pack manager on its test rig (a temporary store,
// virtual time, the fake pack storage on a loopback server, a job runner the test ends): the list
// and its search, the rows following the manager through a download, the catalog's loading and
// unavailable states with a working retry, the switch and the reveal, a read-only manager and a
// missing kernel.
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "buttons.h"
#include "l10n.h"
#include "langpack_manager_testing.h"
#include "langpack_texts.h"
#include "language_detector.h"
#include "local_translate_pane.h"
#include "settings_testing.h"
#include "shell_state.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using langpack_rows::TextActionButton;
using Kind = LangPackState::Kind;

// Expected texts come from the same lookup the page's texts are compared with, so the tests pin
// which text is shown and with which arguments, not its wording. The suffix is read as Latin-1.
QString paneKey(const char* suffix, const QStringList& arguments = {}) {
  return langpack_rows::paneText(QString::fromLatin1(suffix), arguments);
}

// Keeps the order of the input and any duplicates, so comparing two results also checks the order.
std::vector<QString> codesOf(const std::vector<LangPackInfo>& infos) {
  std::vector<QString> out;
  for (const LangPackInfo& info : infos) out.push_back(info.code);
  return out;
}

// Each case pairs a query with the codes expected in list order. Spaces around a query are
// dropped: " de " finds German, and a query of spaces alone filters nothing, just like an empty
// one.
TEST(LocalTranslatePane, SearchMatchesNamesCodesAndEnglishNamesAsPlainSubstrings) {
  // These entries carry only a code and an English name. The matches for "德", "deutsch" and "日本"
  // therefore rest on names that filterPacks gets from somewhere other than its input.
  const std::vector<LangPackInfo> infos{{QStringLiteral("zh-Hant"), QStringLiteral("Chinese (Traditional)"), {}, 1, 1},
                                        {QStringLiteral("ja"), QStringLiteral("Japanese"), {}, 1, 1},
                                        {QStringLiteral("de"), QStringLiteral("German"), {}, 1, 1},
                                        {QStringLiteral("fr"), QStringLiteral("French"), {}, 1, 1},
                                        {QStringLiteral("tlh"), QStringLiteral("Klingon"), {}, 1, 1}};
  const std::vector<std::pair<const char*, std::vector<QString>>> cases{
      {"ZH", {"zh-Hant"}},
      {"zh", {"zh-Hant"}},
      {"   ", {"zh-Hant", "ja", "de", "fr", "tlh"}},
      {"", {"zh-Hant", "ja", "de", "fr", "tlh"}},
      {"德", {"de"}},
      {" de ", {"de"}},
      {"GERMAN", {"de"}},
      {"deutsch", {"de"}},
      {"日本", {"ja"}},
      {"klingon", {"tlh"}},
      // No folding of accents and no word starts: "francais" is not "français".
      {"francais", {}},
      {"nothing like it", {}}};
  // The queries hold characters outside Latin-1, so they have to be decoded as UTF-8. The streamed
  // query tells which case failed.
  for (const auto& [query, expected] : cases)
    EXPECT_EQ(codesOf(filterPacks(infos, QString::fromUtf8(query))), expected) << query;
}

// Members are destroyed in reverse order, so the rig, which holds the manager used by most tests,
// outlives the shell and the theme. The panes are locals of the test bodies and are gone before
// any of them.
class LocalTranslatePaneTest : public ::testing::Test {
 protected:
  test::ManagerRig rig;
  AppShellState shell;
  // A connection name that was never opened gives a disconnected bus, so the desktop's own colour
  // scheme can't reach the page through it.
  ui::ThemeWatcher theme{QDBusConnection(QStringLiteral("none"))};
  std::vector<QString> revealed;

  // Clock, preferences path and reveal are overwritten here whatever the caller passed; other
  // inputs, such as kernelFailure, go through. The pane comes back already shown, which can start
  // a catalog refresh, so a test has to wait for the manager before it looks at the rows.
  std::unique_ptr<LocalTranslateSettingsPane> makePane(LangPackManager& manager, LocalTranslatePaneInputs inputs = {}) {
    inputs.clock = &rig.clock;
    // The same preferences file the rig reads, which lets a test check what a click on the page
    // wrote.
    inputs.preferencesPath = rig.preferencesPath();
    inputs.reveal = [this](const QString& folder) { revealed.push_back(folder); };
    auto pane = std::make_unique<LocalTranslateSettingsPane>(manager, shell, std::move(inputs), &theme);
    pane->resize(550, 540);
    pane->show();
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which doesn't compile in a
    // function that returns the pane.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get(), 60000));
    return pane;
  }

  // The rows as displayed, after the search has been applied and in their order on the page,
  // unlike otherPacks(), which the first test uses for the unfiltered set.
  std::vector<QString> listed(const LocalTranslateSettingsPane& pane) {
    std::vector<QString> out;
    for (auto* row : pane.languageRows()) out.push_back(row->code());
    return out;
  }
};

TEST_F(LocalTranslatePaneTest, TheListAndItsRowsFollowTheManagerThroughADownload) {
  LangPackManager& manager = rig.startCached();
  auto pane = makePane(manager);
  // Shown: a refresh runs (the cached catalog has never been fetched by this run).
  ASSERT_TRUE(rig.waitFor([&] { return !manager.refreshing(); }));
  ASSERT_TRUE(manager.catalog());

  // Every catalog language but the base one and English, in the manager's order.
  const std::vector<QString> others = codesOf(pane->otherPacks());
  EXPECT_EQ(others.size(), 3u);
  EXPECT_EQ(std::ranges::count(others, QStringLiteral("zh-Hans")), 0);
  EXPECT_EQ(std::ranges::count(others, QStringLiteral("en")), 0);
  // The expected order is built from the manager's own, leaving out the two codes that get no row
  // in the list.
  std::vector<QString> ordered;
  for (const QString& code : manager.orderedCodes())
    if (code != QLatin1String("zh-Hans") && code != QLatin1String("en")) ordered.push_back(code);
  EXPECT_EQ(listed(*pane), ordered);
  // Separators stand between rows only: three rows give two, and the single row left by the search
  // below gives none.
  EXPECT_EQ(pane->separatorCount(), 2);
  EXPECT_EQ(pane->searchField()->placeholderText(), paneKey("searchPlaceholder", {"3"}));
  EXPECT_EQ(pane->diskText(), paneKey("diskTotal", {"0 MB"}));
  EXPECT_TRUE(pane->baseRow()->isVisible());
  // The virtual clock stands still between the page's update and this call, so a hint that depends
  // on the time comes out the same.
  EXPECT_EQ(pane->baseHintText(),
            langpack_rows::makeBaseRowModel(manager.state("zh-Hans"), manager.info("zh-Hans"), rig.clock.now()).hint);

  // Search as the user types.
  QTest::keyClicks(pane->searchField(), QStringLiteral("DE"));
  EXPECT_EQ(listed(*pane), std::vector<QString>{"de"});
  EXPECT_EQ(pane->separatorCount(), 0);
  // setText emits textChanged but not textEdited, so the filter has to follow programmatic changes
  // as well as the typed ones above.
  pane->searchField()->setText(QStringLiteral("   "));
  EXPECT_EQ(listed(*pane), ordered);
  pane->searchField()->setText(QStringLiteral("no such language"));
  // A search without a hit keeps the list area in place and shows its empty state there.
  EXPECT_TRUE(pane->listArea()->isVisible());
  EXPECT_TRUE(pane->showsEmptyList());
  EXPECT_TRUE(listed(*pane).empty());
  pane->searchField()->clear();
  EXPECT_FALSE(pane->showsEmptyList());

  // Download German: queued, then the bar, then ready with its size on disk; the disk total grows
  // by as much.
  auto* german = pane->languageRow("de");
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(german->note()->text(), paneKey("rowSize", {formatPackSize(manager.info("de")->downloadBytes)}));
  ASSERT_NE(german->button(), nullptr);
  QTest::mouseClick(german->button(), Qt::LeftButton);
  ASSERT_TRUE(rig.waitFor(
      [&] { return std::ranges::any_of(rig.runner.started, [](const test::Job& job) { return job.code == "de"; }); }));
  // Taken while the job is still running, so it leaves German out. Both the growth after the
  // install and the return after the delete are measured from it.
  const int64_t before = manager.installedDiskBytes();
  // Progress is published at most every 0.2 s.
  rig.clock.advance(1s);
  manager.publishRunningState(QStringLiteral("de"), LangPackState::downloading(60, 120));
  ASSERT_EQ(manager.state("de"), LangPackState::downloading(60, 120));
  // Looked up afresh after the state change. From here on the same pointer is used through ready
  // and the delete, so the row has to be updated in place and not replaced.
  german = pane->languageRow("de");
  ASSERT_NE(german, nullptr);
  EXPECT_TRUE(german->progressBar()->isVisible());
  EXPECT_DOUBLE_EQ(german->progressBar()->fraction(), 0.5);
  // 60 of 120 bytes is a fraction of 0.5, hence 50%, while both amounts are far below one megabyte
  // and are shown as 0.
  EXPECT_EQ(german->progressLine()->text(), QStringLiteral("50% · 0 / 0 MB"));
  // The fake job runs until an outcome is set for its code; virtual time then has to move inside
  // the wait for the manager to reach ready.
  rig.runner.outcomes["de"] = test::installedOutcome();
  ASSERT_TRUE(rig.waitFor([&] {
    rig.advance(1s);
    return manager.state("de").kind == Kind::ready;
  }));
  const int64_t germanBytes = manager.state("de").diskBytes;
  EXPECT_GT(germanBytes, 0);
  EXPECT_EQ(manager.installedDiskBytes() - before, germanBytes);
  EXPECT_EQ(pane->diskText(), paneKey("diskTotal", {formatPackSize(manager.installedDiskBytes())}));
  EXPECT_EQ(german->note()->text(), paneKey("rowReady", {formatPackSize(germanBytes)}));

  // Deleting happens on the first click and brings the row back to its size and download button.
  auto* remove = qobject_cast<TextActionButton*>(german->button());
  ASSERT_NE(remove, nullptr);
  QTest::mouseClick(remove, Qt::LeftButton);
  // Checked without waiting: the state has to change within the click itself.
  EXPECT_EQ(manager.state("de").kind, Kind::notInstalled);
  EXPECT_EQ(german->note()->text(), paneKey("rowSize", {formatPackSize(manager.info("de")->downloadBytes)}));
  EXPECT_EQ(pane->diskText(), paneKey("diskTotal", {formatPackSize(before)}));
}

TEST_F(LocalTranslatePaneTest, TheBasePackPausesAndResumesAndItsOfflineButtonOpensGeneral) {
  LangPackManager& manager = rig.startCached();
  auto pane = makePane(manager);
  ASSERT_TRUE(rig.waitFor([&] { return !manager.refreshing(); }));
  auto* base = pane->baseRow();
  ASSERT_NE(base->button(), nullptr);
  QTest::mouseClick(base->button(), Qt::LeftButton);
  ASSERT_TRUE(rig.waitFor([&] {
    return std::ranges::any_of(rig.runner.started, [](const test::Job& job) { return job.code == "zh-Hans"; });
  }));
  rig.clock.advance(1s);
  manager.publishRunningState(QStringLiteral("zh-Hans"), LangPackState::downloading(30, 120));
  ASSERT_EQ(manager.state("zh-Hans"), LangPackState::downloading(30, 120));
  EXPECT_EQ(base->model().kind, langpack_rows::StatusKind::run);
  EXPECT_TRUE(base->progressBar()->isVisible());
  // The button's type tells the two actions apart: secondary while the download runs, where a
  // click pauses, and primary once paused, where a click resumes.
  ASSERT_TRUE(qobject_cast<ui::KVSecondaryButton*>(base->button()));
  QTest::mouseClick(base->button(), Qt::LeftButton);
  ASSERT_TRUE(rig.waitFor([&] { return manager.state("zh-Hans").kind == Kind::waiting; }));
  EXPECT_EQ(manager.state("zh-Hans").waitReason, LangPackState::WaitReason::userPaused);
  EXPECT_EQ(pane->baseHintText(), paneKey("hintPaused"));
  ASSERT_TRUE(qobject_cast<ui::KVPrimaryButton*>(base->button()));
  // An earlier zh-Hans job is already in the list, so searching by code would succeed at once.
  // Only a list longer than this count proves that the resume started a new job.
  const size_t runs = rig.runner.started.size();
  QTest::mouseClick(base->button(), Qt::LeftButton);
  ASSERT_TRUE(rig.waitFor([&] { return rig.runner.started.size() > runs; }));
  EXPECT_EQ(rig.runner.started.back().code, QStringLiteral("zh-Hans"));

  // Offline mode on: the base pack's job waits, and its button opens the General tab.
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
  // The preference was written behind the manager's back, so it has to be told to read it again.
  manager.defaultsDidChange();
  ASSERT_TRUE(rig.waitFor([&] {
    const LangPackState state = manager.state("zh-Hans");
    return state.kind == Kind::waiting && state.waitReason == LangPackState::WaitReason::offline;
  }));
  ASSERT_NE(base->button(), nullptr);
  EXPECT_EQ(base->button()->accessibleName(), paneKey("actGoOffline"));
  // Set to another tab first, so that General below can only come from the click.
  shell.setSettingsTab(KVSettingsTab::translate);
  QTest::mouseClick(base->button(), Qt::LeftButton);
  EXPECT_EQ(shell.settingsTab(), KVSettingsTab::general);
}

TEST_F(LocalTranslatePaneTest, ACatalogThatCannotBeLoadedShowsItsStateWithAWorkingRetry) {
  // Nothing cached, nothing served: the refresh of the shown page fails.
  LangPackManager& manager = rig.make();
  manager.start();
  auto pane = makePane(manager);
  ASSERT_TRUE(rig.waitFor([&] { return manager.catalogStatus() == LangPackManager::CatalogStatus::failed; }));
  EXPECT_TRUE(pane->showsCatalogUnavailable());
  EXPECT_FALSE(pane->searchField()->isVisible());
  EXPECT_TRUE(pane->languageRows().empty());
  // Served now: the retry refreshes at once and the list replaces the row.
  rig.serve(10);
  ASSERT_NE(pane->catalogRetryButton(), nullptr);
  QTest::mouseClick(pane->catalogRetryButton(), Qt::LeftButton);
  // Both conditions are needed: the catalog has to be there and the refresh over before the list
  // is compared.
  ASSERT_TRUE(rig.waitFor([&] { return manager.catalog().has_value() && !manager.refreshing(); }));
  EXPECT_FALSE(pane->showsCatalogUnavailable());
  EXPECT_TRUE(pane->searchField()->isVisible());
  EXPECT_EQ(pane->languageRows().size(), 3u);
}

TEST_F(LocalTranslatePaneTest, OfflineWithNoCatalogTheListKeepsLoading) {
  // Set before the manager exists, so that it is offline from its start and showing the page
  // triggers no refresh.
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
  LangPackManager& manager = rig.make();
  manager.start();
  auto pane = makePane(manager);
  QCoreApplication::processEvents();
  EXPECT_FALSE(manager.refreshing());
  // The status stays none and not failed, which is what separates the loading row from the
  // unavailable one with its retry.
  EXPECT_EQ(manager.catalogStatus(), LangPackManager::CatalogStatus::none);
  EXPECT_TRUE(pane->showsCatalogLoading());
  EXPECT_EQ(rig.storage().count("latest.json"), 0);
}

TEST_F(LocalTranslatePaneTest, TheSwitchWritesThePreferenceAndTheRevealMakesTheFoldersFirst) {
  LangPackManager& manager = rig.startCached();
  auto pane = makePane(manager);
  // Unset reads as on.
  EXPECT_TRUE(pane->meteredSwitch()->isChecked());
  QTest::mouseClick(pane->meteredSwitch(), Qt::LeftButton);
  EXPECT_FALSE(pane->meteredSwitch()->isChecked());
  EXPECT_EQ(rig.preferences().boolean(QStringLiteral("ai.kelvane.translate.noAutoDownloadOnMetered.v1")), false);
  EXPECT_FALSE(manager.noAutoDownloadOnMetered());
  QTest::mouseClick(pane->meteredSwitch(), Qt::LeftButton);
  EXPECT_EQ(rig.preferences().boolean(QStringLiteral("ai.kelvane.translate.noAutoDownloadOnMetered.v1")), true);

  // With one folder removed, the check below shows that the click created it again.
  QDir(rig.storeRoot() + QStringLiteral("/downloads")).removeRecursively();
  QTest::mouseClick(pane->revealButton(), Qt::LeftButton);
  EXPECT_EQ(revealed, std::vector<QString>{rig.storeRoot()});
  for (const char* folder : {"catalog", "models", "staging", "downloads"})
    EXPECT_TRUE(QDir(rig.storeRoot() + QLatin1Char('/') + QLatin1String(folder)).exists()) << folder;
}

TEST_F(LocalTranslatePaneTest, AReadOnlyManagerCannotDelete) {
  // This process's first manager holds the store and installs German; a second one runs read-only.
  LangPackManager& owner = rig.startCached();
  test::FakeJobRunner::install(owner, QStringLiteral("de"));
  // Opened on the same root while the owner is alive, which is what makes it read-only.
  LangPackManager second(rig.storeRoot(), rig.environment());
  second.start();
  ASSERT_TRUE(second.readOnly());
  ASSERT_EQ(second.state("de").kind, Kind::ready);
  auto pane = makePane(second);
  auto* german = pane->languageRow("de");
  ASSERT_NE(german, nullptr);
  ASSERT_NE(german->button(), nullptr);
  EXPECT_FALSE(german->button()->isEnabled());
  EXPECT_EQ(german->button()->toolTip(), paneKey("readOnlyHint"));
  // A disabled button ignores the click, so German stays ready in both managers.
  QTest::mouseClick(german->button(), Qt::LeftButton);
  EXPECT_EQ(second.state("de").kind, Kind::ready);
  EXPECT_EQ(owner.state("de").kind, Kind::ready);
  // The pane refers to the second manager and has to be gone before it.
  pane.reset();
}

TEST_F(LocalTranslatePaneTest, WithoutAKernelOnlyTheUnavailableCardShows) {
  LangPackManager& manager = rig.startCached();
  const QString failure = QStringLiteral("<b>libkelvane_translator.so</b>: cannot open shared object file");
  auto pane = makePane(manager, {.kernelFailure = failure});
  EXPECT_TRUE(pane->showsUnavailableCard());
  // In this state there is no base row at all, so code that uses baseRow() must expect null.
  EXPECT_EQ(pane->baseRow(), nullptr);
  EXPECT_TRUE(pane->findChildren<QAbstractButton*>().empty());
  QStringList texts;
  for (auto* text : pane->findChildren<panes::PaneText*>()) texts << text->text();
  EXPECT_TRUE(texts.contains(paneKey("kernelUnavailable")));
  EXPECT_TRUE(texts.contains(failure));  // as it stands: no markup is read
  EXPECT_TRUE(texts.contains(paneKey("kernelMissing")));
  // Nothing asked of the manager.
  EXPECT_EQ(rig.storage().count("latest.json"), 0);
}

}  // namespace
}  // namespace kelvane
