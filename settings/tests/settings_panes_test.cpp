// The general, about and recycle-bin panes and the about page's update section, offscreen, over
// fakes of launch at login, the integration's status, the folder chooser, the diagnostics tools and
// the updater's installing driver. The about pane's credits are held against what readelf reads
// from the built program and its modules.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "../../app/tests/console_testing.h"
#include "about_credits.h"
#include "about_pane.h"
#include "about_update_section.h"
#include "buttons.h"
#include "general_pane.h"
#include "l10n.h"
#include "locations.h"
#include "pane_parts.h"
#include "preferences.h"
#include "restore_view.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using Kind = KVUpdatePhase::Kind;

// Expected strings are looked up by key through the localizer, so a change of wording in the
// string table needs no change here. The overload below passes its one argument on for the
// placeholder.
QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }
QString text(const char* key, const QString& argument) {
  return l10n::localizedString(QString::fromLatin1(key), {argument});
}
// The tests write this key to the shared standard preferences, not to a fake, so a value left
// behind would be seen by the next test that builds a pane. Tests that set it remove it before
// they end.
const QString kRetention = QString::fromLatin1(SettingsGeneralPane::kRetentionKey);

// Three rounds, because an event handled in one round may post another that only a later round
// delivers. It does not wait: a timer that is not yet due does not fire here.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// ---- General pane

class GeneralPaneTest : public ::testing::Test {
 protected:
  // The console's fake services are the base, and each one these tests steer is replaced by a
  // lambda over a fixture field. A test changes the field and the pane meets the new value at its
  // next read. The lambdas hold the fixture's address, so a pane must not outlive it; the panes
  // are locals of the test bodies and go first.
  GeneralPaneTest() {
    Preferences::standard().remove(kRetention);
    services_ = test::ConsoleModels::services().settings.general;
    services_.launchAtLoginEnabled = [this] { return loginItem_; };
    services_.setLaunchAtLogin = [this](bool on) {
      // A refusal returns before loginItem_ is touched, so the service still reports its former
      // state and a test can tell that state from the one the user asked for.
      if (refuse_) return false;
      loginItem_ = on;
      return true;
    };
    services_.finderStatus = {[this] { return enabled_; }, [this] { return hasExtension_; }};
    services_.chooseFolder = [this](QWidget*) { return picked_; };
    // Writing a folder is only recorded: storedFolder_ keeps its value, so a label that changes
    // after a choice cannot have got it by reading the store again. Writing a mode changes mode_
    // as well as recording it.
    services_.directoryStore = KVDirectorySettingsStore{
        [this] { return storedFolder_; }, [this](const std::optional<QUrl>& url) { folderSaves_.push_back(url); },
        [this] { return mode_; },
        [this](KVRightClickSaveMode mode) {
          mode_ = mode;
          modeSaves_.push_back(mode);
        }};
  }
  // Each call builds a new pane over the same fields. Tests call it again to see what a pane shows
  // when it starts from a changed preference or store.
  std::unique_ptr<SettingsGeneralPane> pane() {
    auto pane = std::make_unique<SettingsGeneralPane>(*models_.vm, services_, models_.theme.get());
    pane->resize(550, 700);
    return pane;
  }
  // The search is recursive and counts stopped timers too, so an expected 0 means the poll's timer
  // has been destroyed and not merely stopped.
  int timers(SettingsGeneralPane& pane) { return static_cast<int>(pane.findChildren<QTimer*>().size()); }

  test::ConsoleModels models_;
  GeneralPaneServices services_;
  bool loginItem_ = false;
  bool refuse_ = false;
  bool enabled_ = true;
  bool hasExtension_ = true;
  // Without a value the folder chooser answers as if it had been cancelled.
  std::optional<QUrl> picked_;
  std::optional<QUrl> storedFolder_ = QUrl::fromLocalFile(QStringLiteral("/srv/out"));
  // Each write is kept in order, so a test can tell storing the same value again from not storing
  // at all.
  std::vector<std::optional<QUrl>> folderSaves_;
  KVRightClickSaveMode mode_ = KVRightClickSaveMode::overwriteInPlace;
  std::vector<KVRightClickSaveMode> modeSaves_;
};

TEST_F(GeneralPaneTest, LaunchAtLoginFollowsTheServiceAndARefusalShowsTheRealState) {
  loginItem_ = true;
  // The service is already on when the pane is built, so the checked switch below shows that the
  // pane read the service and did not start from a default of off.
  auto p = pane();
  p->show();
  EXPECT_TRUE(p->launchSwitch()->isChecked());
  // Off, accepted.
  QTest::mouseClick(p->launchSwitch(), Qt::LeftButton);
  EXPECT_FALSE(loginItem_);
  EXPECT_FALSE(p->launchSwitch()->isChecked());
  // isVisible() is false for any child of a hidden window, so these checks on the failure text
  // mean something only because the pane was shown first.
  EXPECT_FALSE(p->failureText()->isVisible());
  // On, refused: the failure text, and the switch back where the service is.
  refuse_ = true;
  QTest::mouseClick(p->launchSwitch(), Qt::LeftButton);
  EXPECT_TRUE(p->launchFailed());
  EXPECT_TRUE(p->failureText()->isVisible());
  EXPECT_EQ(p->failureText()->text(), text("desktop.settings.launchFailed"));
  // The service was off and the click asked for on. After the refusal the switch must be back at
  // off, in step with launchAtLogin(), or it would claim a state the service does not have.
  EXPECT_FALSE(p->launchSwitch()->isChecked());
  EXPECT_FALSE(p->launchAtLogin());
  // A later accepted change clears it.
  refuse_ = false;
  QTest::mouseClick(p->launchSwitch(), Qt::LeftButton);
  // The same click that was refused above now goes through, which shows that a failure does not
  // block the next attempt.
  EXPECT_TRUE(loginItem_);
  EXPECT_FALSE(p->failureText()->isVisible());
}

TEST_F(GeneralPaneTest, ThePollLivesWhileShownOnceAndNotWithoutTheHelper) {
  auto p = pane();
  p->show();
  EXPECT_TRUE(p->isPolling());
  p->appear();  // appearing again without going away
  // show() has started the poll already, so a second timer here would mean that appear() does not
  // check for a running one.
  EXPECT_EQ(timers(*p), 1);
  p->hide();
  EXPECT_FALSE(p->isPolling());
  EXPECT_EQ(timers(*p), 0);

  // The field is changed before the second pane is built. That pane is shown like the first, so
  // the missing extension is the one difference that can keep its poll from starting.
  hasExtension_ = false;
  auto bare = pane();
  bare->show();
  EXPECT_FALSE(bare->isPolling());
  EXPECT_EQ(timers(*bare), 0);
}

TEST_F(GeneralPaneTest, TheIntegrationSectionComesAndGoesWithTheStatus) {
  enabled_ = false;
  int onboardings = 0;
  // The callback holds a reference to a local counter, while the view model belongs to the fixture
  // and outlives the test body. It is therefore cleared on the last line, before a later call
  // could reach the dead counter.
  models_.vm->onShowOnboarding = [&] { ++onboardings; };
  auto p = pane();
  p->show();
  settle();
  // These are assertions because the click below uses the button's pointer; with a null one the
  // test has to stop here.
  ASSERT_TRUE(p->finderNeedsSetup());
  ASSERT_NE(p->finderCard(), nullptr);
  ASSERT_NE(p->reviewOnboardingButton(), nullptr);
  QTest::mouseClick(p->reviewOnboardingButton(), Qt::LeftButton);
  EXPECT_EQ(onboardings, 1);
  // Enabled elsewhere: gone at the next tick.
  enabled_ = true;
  // Calling the refresh directly stands in for the poll's tick, so the test need not wait for real
  // time to pass.
  p->refreshFinderStatus();
  settle();
  EXPECT_FALSE(p->finderNeedsSetup());
  EXPECT_EQ(p->finderCard(), nullptr);
  // The poll goes on after the section has gone, so that a later change of the status is noticed
  // as well.
  EXPECT_TRUE(p->isPolling());
  models_.vm->onShowOnboarding = nullptr;
}

TEST_F(GeneralPaneTest, ChipsStoreOnEveryTapAndAnUnknownRetentionSelectsNone) {
  // 14 is a valid number of days but belongs to no chip, so no chip may claim it. The stored value
  // is left alone until a chip is pressed.
  Preferences::standard().setInteger(kRetention, 14);
  auto p = pane();
  p->show();
  for (panes::ChoiceChip* chip : p->retentionChips()) EXPECT_FALSE(chip->isSelected());
  QTest::mouseClick(p->retentionChips()[2], Qt::LeftButton);
  // The third chip stands for 90 days. The press replaces the 14 stored above, and the selection
  // moves to that chip alone.
  EXPECT_EQ(Preferences::standard().integer(kRetention), 90);
  EXPECT_TRUE(p->retentionChips()[2]->isSelected());
  EXPECT_FALSE(p->retentionChips()[1]->isSelected());

  ASSERT_TRUE(p->modeChips()[0]->isSelected());
  QTest::mouseClick(p->modeChips()[0], Qt::LeftButton);  // the selected one stores again
  QTest::mouseClick(p->modeChips()[1], Qt::LeftButton);
  // Two entries are expected: the first from pressing the chip that was already selected, the
  // second from the real change. A pane that skipped a press on the selected chip would leave one.
  EXPECT_EQ(modeSaves_, (std::vector{KVRightClickSaveMode::overwriteInPlace, KVRightClickSaveMode::toSaveDirectory}));
  EXPECT_TRUE(p->modeChips()[1]->isSelected());
  EXPECT_FALSE(p->modeChips()[0]->isSelected());

  // Zero and negative values count as stored, so they select no chip. They are not treated like a
  // missing key, which selects the second chip as the default below.
  for (qint64 stored : {0, -5}) {
    Preferences::standard().setInteger(kRetention, stored);
    auto again = pane();
    for (panes::ChoiceChip* chip : again->retentionChips()) EXPECT_FALSE(chip->isSelected()) << stored;
  }
  // Removing the key lets the default show, and it also leaves the shared preferences as the
  // fixture's constructor had set them.
  Preferences::standard().remove(kRetention);
  EXPECT_TRUE(pane()->retentionChips()[1]->isSelected());
}

TEST_F(GeneralPaneTest, TheFolderChangesOnlyThroughAChoice) {
  auto p = pane();
  EXPECT_EQ(p->folderText()->text(), QStringLiteral("/srv/out"));
  p->chooseFolder();  // cancelled
  EXPECT_TRUE(folderSaves_.empty());
  picked_ = QUrl::fromLocalFile(QStringLiteral("/srv/out"));
  p->chooseFolder();  // the same folder stores again
  picked_ = QUrl::fromLocalFile(QStringLiteral("/home/u/压缩"));
  p->chooseFolder();
  // The cancelled choice adds nothing, choosing /srv/out again adds one entry and the new folder
  // adds another, which makes two.
  ASSERT_EQ(folderSaves_.size(), 2u);
  EXPECT_EQ(folderSaves_.back(), picked_);
  EXPECT_EQ(p->folderText()->text(), QStringLiteral("/home/u/压缩"));

  // The store now holds no folder. Only a new pane is asked, as the one above already shows the
  // folder that was chosen in it.
  storedFolder_.reset();
  EXPECT_EQ(pane()->folderText()->text(), text("desktop.settings.saveDirUnset"));
}

// ---- About pane

class AboutPaneTest : public ::testing::Test {
 protected:
  // Two services are built to control time. Background work is put in a list and runs when the
  // test calls it, and the scheduler is a virtual clock that moves only through advance(). Neither
  // the export nor the copy button's reset can then finish by itself in the middle of a check.
  AboutPaneTest() {
    services_ = test::ConsoleModels::services().settings.about;
    services_.engineVersion = [this] { return engine_; };
    services_.appVersion = [] { return QStringLiteral("1.4.2"); };
    services_.installId = [] { return QStringLiteral("0f8c2a6e-5b1d-4c3a-9e7f-2d4b6a8c0e1f"); };
    services_.exportDiagnostics = [this] { ++exports_; };
    services_.runInBackground = [this](std::function<void()> work) { held_.push_back(std::move(work)); };
    services_.copyText = [this](const QString& copied) { copies_.push_back(copied); };
    services_.scheduler = &clock_;
  }
  std::unique_ptr<AboutPane> pane() { return std::make_unique<AboutPane>(nullptr, services_, models_.theme.get()); }

  test::ConsoleModels models_;
  AboutPaneServices services_;
  // A plain C string pointer, since the engine may return null instead of a text; one test sets it
  // to null to cover that.
  const char* engine_ = "0.1.0";
  int exports_ = 0;
  // Work handed over for the background, in order of arrival. Its size is the number of exports
  // started, while exports_ counts those that have run.
  std::vector<std::function<void()>> held_;
  QStringList copies_;
  VirtualClock clock_{WallTime(std::chrono::seconds(1'800'000'000))};
};

TEST_F(AboutPaneTest, VersionsAndTheEngineWithoutText) {
  auto p = pane();
  EXPECT_EQ(p->versionLine(), text("desktop.settings.currentVersion", QStringLiteral("1.4.2")));
  EXPECT_EQ(p->engineLine(), text("desktop.settings.engineVersion", QStringLiteral("0.1.0")));
  EXPECT_EQ(p->deviceCode(), QStringLiteral("0f8c2a6e-5b1d-4c3a-9e7f-2d4b6a8c0e1f"));
  // The pane asks for the engine's version when it is built, so a second pane is needed to see the
  // null. It must show the word unknown in place of the number.
  engine_ = nullptr;
  EXPECT_EQ(pane()->engineLine(), text("desktop.settings.engineVersion", QStringLiteral("unknown")));
}

TEST_F(AboutPaneTest, ExportPressedTwiceStartsOneExport) {
  auto p = pane();
  p->exportButton()->click();
  p->exportButton()->click();
  // The first export is still held when the second click comes, so one entry in the list means
  // that the second click started nothing.
  ASSERT_EQ(held_.size(), 1u);
  EXPECT_TRUE(p->exporting());
  EXPECT_EQ(p->exportButton()->inputs().title, text("desktop.settings.exporting"));
  // Running the held work calls the export. The events are processed before the button is checked,
  // because the news that the work has ended may reach the pane through the event loop.
  held_.front()();
  settle();
  EXPECT_EQ(exports_, 1);
  EXPECT_FALSE(p->exporting());
  EXPECT_EQ(p->exportButton()->inputs().title, text("desktop.settings.exportDiagnostics"));
  // An export that ends after the pane has gone changes nothing.
  p->exportButton()->click();
  ASSERT_EQ(held_.size(), 2u);
  // The pane is destroyed while its work is still in the list. The work then has to run to its end
  // without touching the pane, and the export itself is still counted.
  p.reset();
  held_.back()();
  settle();
  EXPECT_EQ(exports_, 2);
}

TEST_F(AboutPaneTest, CopyAtZeroAndOneSecondEndsAtOnePointSix) {
  auto p = pane();
  // Presses come at 0 and 1000 ms, and each plans a reset 1600 ms later, so at 1600 and 2600 ms.
  // The first reset decides: at 1599 ms the button still says copied, at 1600 ms it does not. A
  // second press does not lengthen the notice.
  p->copyButton()->click();
  EXPECT_EQ(copies_, QStringList{QStringLiteral("0f8c2a6e-5b1d-4c3a-9e7f-2d4b6a8c0e1f")});
  EXPECT_EQ(p->copyButton()->inputs().title, text("desktop.settings.diagCopied"));
  EXPECT_EQ(p->copyButton()->inputs().systemImage, QStringLiteral("checkmark"));
  clock_.advance(1000ms);
  p->copyButton()->click();
  clock_.advance(599ms);
  EXPECT_TRUE(p->copied());
  clock_.advance(1ms);
  EXPECT_FALSE(p->copied());
  EXPECT_EQ(p->copyButton()->inputs().title, text("desktop.settings.diagCopy"));
  EXPECT_EQ(p->copyButton()->inputs().systemImage, QStringLiteral("doc.on.doc"));
  // The second press's reset runs too and changes nothing; a pane that goes leaves none behind.
  clock_.advance(1000ms);
  EXPECT_FALSE(p->copied());
  p->copyButton()->click();
  p.reset();
  // The press just before planned another reset. An empty queue shows that the pane's destruction
  // cancelled it, so the clock cannot call into a pane that no longer exists.
  EXPECT_EQ(clock_.pendingCount(), 0u);
}

// The shared libraries `file` needs, as readelf reads them from its dynamic section.
QStringList neededLibraries(const QString& file) {
  QProcess readelf;
  readelf.start(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), QStringLiteral("--wide"), file});
  // waitForFinished() also returns false when readelf could not be started. The function returns a
  // list, so it cannot use a fatal assertion; it records the failure and returns an empty list,
  // which the caller reports for that file too.
  if (!readelf.waitForFinished(60000) || readelf.exitCode() != 0) {
    ADD_FAILURE() << "readelf " << file.toStdString() << ": " << readelf.readAllStandardError().toStdString();
    return {};
  }
  // From a line such as (NEEDED) Shared library: [libz.so.1] this captures libz.so.1. Entries of
  // other kinds in the dynamic section do not match.
  static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
  QStringList out;
  const QString dump = QString::fromUtf8(readelf.readAllStandardOutput());
  for (auto m = needed.globalMatch(dump); m.hasNext();) out << m.next().captured(1);
  return out;
}

// Every library the launcher, the program and its back-end modules link is credited on the pane
// with a licence, and every credit on it is for a library they link.
TEST_F(AboutPaneTest, CreditsEachLibraryTheProgramAndItsModulesLink) {
  const QString program = QString::fromUtf8(test::location("KELVANE_FULL_PROGRAM"));
  QStringList files{QString::fromUtf8(test::location("KELVANE_PROGRAM")), program};
  const QStringList modules =
      QDir(QFileInfo(program).path()).entryList({QStringLiteral("kelvane-module-*.so")}, QDir::Files, QDir::Name);
  // Matting, OCR, MP4 and video.
  ASSERT_GE(modules.size(), 4) << modules.join(' ').toStdString();
  // entryList() gives bare file names, so the program's directory is put in front of each before
  // readelf gets it.
  for (const QString& module : modules) files << QFileInfo(program).path() + QLatin1Char('/') + module;

  auto p = pane();
  QStringList shown;
  // The names are read from the pane's own labels and not from the credits table, so an entry that
  // the pane fails to show does not count as credited.
  for (auto* name : p->findChildren<panes::PaneText*>(QStringLiteral("libraryCreditName"))) shown << name->text();
  const auto licences = p->findChildren<panes::PaneText*>(QStringLiteral("libraryCreditLicence"));
  ASSERT_EQ(licences.size(), shown.size());
  for (auto* licence : licences) EXPECT_FALSE(licence->text().isEmpty());

  // Collects the credits that matched at least one library. The loops check that every library has
  // a credit; this set serves the opposite check afterwards.
  QSet<QString> used;
  for (const QString& file : files) {
    const QStringList needed = neededLibraries(file);
    EXPECT_FALSE(needed.isEmpty()) << file.toStdString();
    for (const QString& soname : needed) {
      if (soname.startsWith(QLatin1String("libkelvane"))) continue;  // our own
      const auto credit = std::ranges::find_if(
          libraryCredits(), [&](const LibraryCredit& c) { return c.covers(soname) && shown.contains(c.name); });
      // Not fatal, so one run lists every library without a credit. That is why the next line
      // tests for the end iterator again before it is dereferenced.
      EXPECT_NE(credit, libraryCredits().end())
          << soname.toStdString() << " (linked by " << QFileInfo(file).fileName().toStdString() << ") has no credit";
      if (credit != libraryCredits().end()) used.insert(credit->name);
    }
  }
  for (const QString& name : shown) EXPECT_TRUE(used.contains(name)) << name.toStdString() << " is linked by nothing";

  // The weights' credit names the package and version that set-up fetches.
  const QString script = test::readText(QString::fromUtf8(test::location("KELVANE_SOURCE_DIR")) +
                                        QStringLiteral("/scripts/matte-weights"));
  // With the multiline option ^ and $ match at each line of the script, so only whole lines that
  // assign PACKAGE or VERSION a quoted value are taken.
  const QRegularExpression assignment(QStringLiteral("^(PACKAGE|VERSION)=\"([^\"]+)\"$"),
                                      QRegularExpression::MultilineOption);
  QMap<QString, QString> fetched;
  for (auto m = assignment.globalMatch(script); m.hasNext();) {
    const auto match = m.next();
    fetched[match.captured(1)] = match.captured(2);
  }
  // Both keys must be there. Otherwise the lookups below would give empty strings, and the credit
  // would be compared with less than a package and its version.
  ASSERT_EQ(fetched.size(), 2);
  auto* matte = p->findChild<panes::PaneText*>(QStringLiteral("matteWeightsCredit"));
  ASSERT_NE(matte, nullptr);
  EXPECT_TRUE(matte->text().contains(fetched["PACKAGE"] + QLatin1Char('@') + fetched["VERSION"]))
      << matte->text().toStdString();
}

TEST(RecycleBinPane, TheSubtitleNamesTheStoredRetention) {
  test::ConsoleModels models;
  // Builds a new pane for each question, so each subtitle comes from the preference as it is
  // stored at that moment.
  const auto subtitle = [&] {
    std::unique_ptr<QWidget> pane(makeRecycleBinPane(models.vm->recordStore()));
    return static_cast<RestoreView*>(pane.get())->subtitleText();
  };
  const QString key = QString::fromLatin1(SettingsGeneralPane::kRetentionKey);
  Preferences::standard().setInteger(key, 7);
  EXPECT_EQ(subtitle(), text("desktop.settings.recycleBinSubtitle", QStringLiteral("7")));
  // Zero and negative values fall back to 30 days here, as a missing key does. The general pane
  // differs: for such values it selects no chip.
  for (qint64 stored : {0, -3}) {
    Preferences::standard().setInteger(key, stored);
    EXPECT_EQ(subtitle(), text("desktop.settings.recycleBinSubtitle", QStringLiteral("30")));
  }
  Preferences::standard().remove(key);
  EXPECT_EQ(subtitle(), text("desktop.settings.recycleBinSubtitle", QStringLiteral("30")));
}

// ---- Update section

KVUpdateManifest manifest(const QString& version, std::uint64_t size = 0) {
  KVUpdateManifest m;
  m.hasUpdate = true;
  m.version = version;
  m.size = size;
  return m;
}

TEST(AboutUpdateSection, PhaseTable) {
  using T = AboutPhaseRow::Tile;
  using G = AboutPhaseRow::Glyph;
  using A = AboutPhaseRow::Action;
  const WallTime checked = std::chrono::system_clock::from_time_t(1'800'000'000);
  // The expected text comes from the same formatter as the row's, so the table does not depend on
  // the time zone or language of the machine.
  const QString lastCheck = aboutLastCheckText(checked);
  // Guards the table: if a real time also gave the never-checked text, the rows could not show
  // which of the two a phase uses.
  ASSERT_NE(lastCheck, text("desktop.about.neverChecked"));
  struct Case {
    KVUpdatePhase phase;
    std::optional<WallTime> lastCheck;
    AboutPhaseRow row;
  };
  // Each row gives a phase, the last check and the whole expected result. The size 3 * 1024 * 1024
  // must read 3.0 MB and a size of 0 reads 0 B. Verifying shares the downloading text, and the
  // failed phases return to the neutral tile with the last check's time and the check action.
  const std::vector<Case> cases = {
      {KVUpdatePhase::found(manifest("1.2.0", 3 * 1024 * 1024)),
       checked,
       {T::brand, G::sparkles, "S", text("desktop.about.foundDesc", QStringLiteral("3.0 MB")), A::viewAndUpdate}},
      {KVUpdatePhase::found(manifest("1.2.0", 0)),
       checked,
       {T::brand, G::sparkles, "S", text("desktop.about.foundDesc", QStringLiteral("0 B")), A::viewAndUpdate}},
      {KVUpdatePhase::of(Kind::checking),
       checked,
       {T::brand, G::spinner, "S", text("desktop.about.checkingDesc"), A::busy}},
      {KVUpdatePhase::downloading(0.5, 5, 10),
       checked,
       {T::brand, G::spinner, "S", text("desktop.about.downloadingDesc"), A::busy}},
      {KVUpdatePhase::of(Kind::verifying),
       checked,
       {T::brand, G::spinner, "S", text("desktop.about.downloadingDesc"), A::busy}},
      {KVUpdatePhase::of(Kind::readyToInstall),
       checked,
       {T::success, G::checkmark, "S", text("desktop.about.readyDesc"), A::restart}},
      {KVUpdatePhase::of(Kind::upToDate), checked, {T::success, G::checkmark, "S", lastCheck, A::check}},
      {KVUpdatePhase::of(Kind::idle),
       std::nullopt,
       {T::neutral, G::circlepath, "S", text("desktop.about.neverChecked"), A::check}},
      {KVUpdatePhase::failedDownload(12), checked, {T::neutral, G::circlepath, "S", lastCheck, A::check}},
      {KVUpdatePhase::of(Kind::failedVerify), checked, {T::neutral, G::circlepath, "S", lastCheck, A::check}},
      {KVUpdatePhase::of(Kind::failedApplyReverted), checked, {T::neutral, G::circlepath, "S", lastCheck, A::check}},
  };
  for (const Case& c : cases) {
    AboutUpdateState state;
    state.phase = c.phase;
    state.lastCheck = c.lastCheck;
    // A marker for the status text. Finding it in the expected row shows that the title is passed
    // through unchanged.
    state.statusText = QStringLiteral("S");
    EXPECT_EQ(aboutPhaseRow(state), c.row) << c.phase.logDescription().toStdString();
  }
  // A copy that cannot replace itself says where its updates come from, by where it runs.
  for (const auto& [origin, key] : std::vector<std::pair<KVInstallOrigin, const char*>>{
           {KVInstallOrigin::buildTree, "desktop.about.selfBuildTreeDesc"},
           {KVInstallOrigin::packageManager, "desktop.about.selfPackageDesc"},
           {KVInstallOrigin::elsewhere, "desktop.about.selfElsewhereDesc"}}) {
    AboutUpdateState state;
    state.phase = KVUpdatePhase::selfUpdateUnavailable(manifest("1.2.0"));
    state.statusText = QStringLiteral("S");
    state.place = {origin, QStringLiteral("/x")};
    EXPECT_EQ(aboutPhaseRow(state), (AboutPhaseRow{T::neutral, G::info, "S", text(key), A::howToUpdate})) << key;
  }
}

TEST(AboutUpdateSection, VersionLabel) {
  EXPECT_EQ(aboutVersionLabel(manifest("1.2.0")), QStringLiteral("v1.2.0"));
  EXPECT_EQ(aboutVersionLabel(manifest("v1.2.0")), QStringLiteral("v1.2.0"));
  // The test for an existing prefix is case-sensitive, so a capital V does not count as one and a
  // small v is put before it.
  EXPECT_EQ(aboutVersionLabel(manifest("V1.2.0")), QStringLiteral("vV1.2.0"));
  EXPECT_EQ(aboutVersionLabel(manifest("")), text("desktop.update.newVersionFallback"));
  EXPECT_EQ(aboutVersionLabel(std::nullopt), text("desktop.update.newVersionFallback"));
}

class UpdateSectionTest : public ::testing::Test {
 protected:
  // The updater gets a function that answers each check. It reads offered_ when called, so a test
  // can let the first check find nothing and the second find version 2.0.0. It uses checks_ and
  // offered_ of this fixture, which are declared before updater_ and so are ready when it is
  // built.
  UpdateSectionTest()
      : updater_([this] {
          ++checks_;
          KVUpdateManifest m = test::TestUpdater::silentOffer();
          m.hasUpdate = offered_;
          m.version = QStringLiteral("2.0.0");
          m.updatePolicy = KVUpdatePolicy::soft;
          m.size = 2048;
          return m;
        }),
        installer_(updater_.installer) {
    section_ = std::make_unique<KVAboutUpdateSection>(updater_.service.get(), theme_.get());
  }
  // The section was given a plain pointer to the service, so it goes first and the service after
  // it. The events are run last, while the fixture's other members still exist, for whatever the
  // two left queued.
  ~UpdateSectionTest() override {
    section_.reset();
    updater_.service.reset();
    settle();
  }

  std::unique_ptr<ui::ThemeWatcher> theme_ = test::offBusTheme(ui::ColorScheme::light);
  int checks_ = 0;
  bool offered_ = false;
  test::TestUpdater updater_;
  // Shares the updater's installer, so a test can count the installs that the buttons set off.
  std::shared_ptr<test::HeldInstaller> installer_;
  std::unique_ptr<KVAboutUpdateSection> section_;
};

TEST_F(UpdateSectionTest, CheckNowRunsACheckAndTheSwitchWritesAutomaticChecks) {
  ASSERT_EQ(section_->phaseRow()->action, AboutPhaseRow::Action::check);
  EXPECT_EQ(section_->phaseRow()->detail, text("desktop.about.neverChecked"));
  section_->actionControl()->click();
  settle();
  EXPECT_EQ(checks_, 1);
  ASSERT_EQ(updater_.service->phase().kind, Kind::upToDate);
  // The expected text is made from the time the service itself recorded, so the test does not
  // depend on when it runs.
  EXPECT_EQ(section_->phaseRow()->detail, aboutLastCheckText(updater_.service->lastCheck()));

  ASSERT_TRUE(section_->autoCheckSwitch()->isChecked());
  section_->autoCheckSwitch()->click();
  // The service changes with the click itself. The switch is looked at again after the events, to
  // see that redrawing the section from the service keeps it off.
  EXPECT_FALSE(updater_.service->autoCheckEnabled());
  settle();
  EXPECT_FALSE(section_->autoCheckSwitch()->isChecked());

  // A found update offers the modal.
  offered_ = true;
  section_->actionControl()->click();
  settle();
  ASSERT_EQ(updater_.service->phase().kind, Kind::found);
  ASSERT_EQ(section_->phaseRow()->action, AboutPhaseRow::Action::viewAndUpdate);
  section_->actionControl()->click();
  EXPECT_TRUE(updater_.service->showUpdateModal());
}

TEST_F(UpdateSectionTest, ReadyToInstallShowsTwoRestartCapsulesThatBothInstall) {
  // Starts from the service's real state and replaces the phase and manifest, so the ready state
  // can be shown without a download. Only the section gets this state; the service stays in its
  // own phase.
  AboutUpdateState state = AboutUpdateState::of(*updater_.service);
  state.phase = KVUpdatePhase::of(Kind::readyToInstall);
  state.manifest = manifest("2.0.0");
  section_->present(state);
  ASSERT_NE(section_->silentReadyCard(), nullptr);
  EXPECT_EQ(section_->silentReadyCard()->accessibleName(),
            text("desktop.about.silentReadyTitle", QStringLiteral("v2.0.0")));
  const std::vector<BrandCapsule*> restarts = section_->restartCapsules();
  ASSERT_EQ(restarts.size(), 2u);
  // The card's (smaller, no glow) above the status card's.
  EXPECT_EQ(restarts[0]->capsuleHeight(), 32);
  EXPECT_FALSE(restarts[0]->hasGlow());
  EXPECT_EQ(restarts[1]->capsuleHeight(), 36);
  EXPECT_TRUE(restarts[1]->hasGlow());
  for (BrandCapsule* restart : restarts) restart->click();
  // One install per capsule. Had either button been drawn without being connected, the count would
  // stop at 1.
  EXPECT_EQ(installer_->installs, 2);
}

TEST_F(UpdateSectionTest, OfflineShowsOnlyTheNoticeInEveryPhase) {
  for (Kind kind : {Kind::found, Kind::downloading, Kind::failedDownload, Kind::idle, Kind::checking, Kind::upToDate,
                    Kind::verifying, Kind::readyToInstall, Kind::failedVerify, Kind::failedApplyReverted,
                    Kind::selfUpdateUnavailable}) {
    // Each phase is given along with a manifest, so there is something to offer in each. Ready to
    // install, for one, shows two restart capsules when online and must show none here.
    AboutUpdateState state;
    state.offlineMode = true;
    state.phase = KVUpdatePhase::of(kind);
    state.manifest = manifest("2.0.0");
    section_->present(state);
    const auto name = KVUpdatePhase::of(kind).logDescription().toStdString();
    ASSERT_NE(section_->offlineNotice(), nullptr) << name;
    EXPECT_EQ(section_->statusCard(), nullptr) << name;
    EXPECT_EQ(section_->silentReadyCard(), nullptr) << name;
    EXPECT_TRUE(section_->restartCapsules().empty()) << name;
    ASSERT_NE(section_->pausedCheckButton(), nullptr);
    EXPECT_FALSE(section_->pausedCheckButton()->isEnabled());
    EXPECT_TRUE(section_->pausedCheckButton()->testAttribute(Qt::WA_TransparentForMouseEvents));
  }
  // The updater's own offline mode does the same.
  updater_.service->setOfflineMode(true);
  EXPECT_NE(section_->offlineNotice(), nullptr);
  // No events are run between the switch and the checks, so the section has to follow the
  // service's change at once in both directions.
  updater_.service->setOfflineMode(false);
  EXPECT_EQ(section_->offlineNotice(), nullptr);
  EXPECT_NE(section_->statusCard(), nullptr);
}

TEST_F(UpdateSectionTest, TheBusyButtonTakesNoClick) {
  AboutUpdateState state = AboutUpdateState::of(*updater_.service);
  state.phase = KVUpdatePhase::of(Kind::checking);
  section_->present(state);
  QAbstractButton* busy = section_->actionControl();
  EXPECT_FALSE(busy->isEnabled());
  EXPECT_TRUE(busy->testAttribute(Qt::WA_TransparentForMouseEvents));
  // The cast relies on the busy action being drawn as a secondary button. Other actions may use
  // another class, so this holds only after the checking state was presented.
  EXPECT_EQ(static_cast<ui::KVSecondaryButton*>(busy)->inputs().title, text("desktop.about.checking"));
}

}  // namespace
}  // namespace kelvane
