// The updater service in virtual time with a fake feed and a fake driver: when checks happen,
// what each policy shows, skipped versions, the download rounds over several sources, progress,
// the once-per-version toast, offline mode, and the log lines these steps write.

#include <QRegularExpression>

#include "fake_updater.h"
#include "l10n.h"
#include "log.h"
#include "preferences.h"
#include "update_testing.h"
#include "updater_service.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using Kind = KVUpdatePhase::Kind;

using test::FakeDriver;
using test::FakeFeed;
using test::offer;
using test::Round;

// Each test gets a new feed, driver and clock. A test sets feed.next to choose the answer to a
// check, builds a service with make(), and then plays the driver by calling the callbacks stored
// in driver->rounds. These members outlive a service held in a local of the test body.
class UpdaterService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Preferences stay behind between tests of one process, so the keys the service uses are
    // removed to begin from the defaults.
    Preferences prefs = Preferences::standard();
    for (const char* key : {"ai.kelvane.autoCheckUpdates.v1", "ai.kelvane.offlineMode.v1",
                            "ai.kelvane.lastUpdateCheck.v1", "ai.kelvane.skippedUpdateVersions.v1"})
      prefs.remove(QString::fromLatin1(key));
    // The log is shared by the whole process. Remembering its length now lets updateLines() leave
    // out what earlier tests wrote.
    logStart_ = test::loggedText(test::programHome()).size();
  }
  std::unique_ptr<KVUpdaterService> make() {
    // One virtual clock serves both clock parameters, so a single advance() moves the time the
    // service reads and fires its timers.
    auto service = std::make_unique<KVUpdaterService>(feed.feed(), QStringLiteral("stable"), driver, clock, clock);
    return service;
  }
  // The update lines written since the test began, without time stamps.
  QStringList updateLines() {
    const QString text = test::loggedText(test::programHome()).mid(logStart_);
    QStringList lines;
    // Takes a line made of two fields without spaces, a level and the tag [update], and keeps the
    // level and the message: "<date> <time> [INFO] [update] text" becomes "INFO text". Lines with
    // other tags do not match and are dropped.
    static const QRegularExpression prefix(QStringLiteral("^\\S+ \\S+ \\[(\\w+)\\] \\[update\\] (.*)$"));
    for (const QString& line : text.split(QLatin1Char('\n')))
      if (auto match = prefix.match(line); match.hasMatch())
        lines << match.captured(1) + QLatin1Char(' ') + match.captured(2);
    return lines;
  }
  // Emits the application's signal by hand, so no real window has to gain focus.
  void activate() { emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); }

  FakeFeed feed;
  std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
  // A fixed starting moment keeps the results independent of the real time.
  VirtualClock clock{WallTime(std::chrono::seconds(1'800'000'000))};
  qsizetype logStart_ = 0;
};

// Traced from the launch check at 0 s: an activation at 599 s asks nothing, one at 600 s asks, and
// the timer asks at 1800 s and 3600 s.
TEST_F(UpdaterService, ChecksAtLaunchOnActivationAfter600SecondsAndEvery1800) {
  auto service = make();
  service->startupCheck();
  EXPECT_EQ(feed.calls, 1);
  EXPECT_EQ(service->phase().kind, Kind::upToDate);
  EXPECT_EQ(service->lastCheck(), clock.now());
  EXPECT_TRUE(service->hasRecheckTimer());

  // One second short of the gap. The activation after the next second comes at exactly 600 s,
  // which already counts as enough.
  clock.advance(599s);
  activate();
  EXPECT_EQ(feed.calls, 1);
  clock.advance(1s);
  activate();
  EXPECT_EQ(feed.calls, 2);

  // The timer: 1800 s after it was armed at launch, with no time condition.
  clock.advance(1200s);
  // 600 s + 1200 s = 1800 s after launch. The check made on activation only 1200 s ago did not
  // push the timer back.
  EXPECT_EQ(feed.calls, 3);
  // Not while an update is offered.
  feed.next = offer("2.0.0", KVUpdatePolicy::soft);
  // The second firing, 3600 s after launch, finds the offer and moves the phase to `found`.
  clock.advance(1800s);
  EXPECT_EQ(feed.calls, 4);
  EXPECT_EQ(service->phase().kind, Kind::found);
  // Three more periods pass, and then an activation far beyond the 600 s gap. Neither may replace
  // the offer on screen, so the count stays at 4.
  clock.advance(1800s * 3);
  clock.advance(0s);
  activate();
  EXPECT_EQ(feed.calls, 4);
  EXPECT_EQ(service->phase().kind, Kind::found);

  const QStringList lines = updateLines();
  // One activation got through, at 600 s, and the timer asked twice, at 1800 s and 3600 s. The
  // refused attempts leave no such line.
  EXPECT_EQ(lines.count(QStringLiteral("INFO App 激活自动复检触发")), 1);
  EXPECT_EQ(lines.count(QStringLiteral("INFO 周期自动复检触发")), 2);
}

// A launch check that gets no answer is not asked again by the activation of the first window; the
// activation gap runs from the last question, answered or not.
TEST_F(UpdaterService, AnUnansweredLaunchCheckIsNotRepeatedOnActivation) {
  feed.next = std::unexpected(KVUpdateCheckError{KVUpdateCheckError::BadResponse{503}});
  auto service = make();
  service->startupCheck();
  EXPECT_EQ(feed.calls, 1);
  EXPECT_EQ(service->phase().kind, Kind::idle);
  // lastCheck records answered checks only. It is empty here, so the activation gap has to be
  // measured from a moment kept apart from it.
  EXPECT_EQ(service->lastCheck(), std::nullopt);
  clock.advance(400ms);
  activate();
  EXPECT_EQ(feed.calls, 1);
  // Now 600.4 s after the unanswered question, so the gap has passed and the activation asks
  // again.
  clock.advance(600s);
  activate();
  EXPECT_EQ(feed.calls, 2);
}

// Launch, activation, an hour of timer time and a manual check are tried in turn while offline,
// and the feed must not be asked once.
TEST_F(UpdaterService, StartsNothingWhileOfflineAndRearmsWhenAutomaticChecksComeBack) {
  Preferences::standard().setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
  // The preference is written before the service exists, so it is offline from its first moment
  // and not through setOfflineMode.
  auto service = make();
  service->startupCheck();
  activate();
  clock.advance(3600s);
  service->checkNow();
  EXPECT_EQ(feed.calls, 0);
  EXPECT_FALSE(service->hasRecheckTimer());
  const QStringList lines = updateLines();
  EXPECT_TRUE(lines.contains(QStringLiteral("INFO 启动更新检查跳过：离线模式已开启")));
  EXPECT_TRUE(lines.contains(QStringLiteral("INFO 手动更新检查跳过：离线模式已开启")));

  // Automatic checks switched back on while online and up to date check at once.
  service->setOfflineMode(false);
  // Switching automatic checks off drops the timer, which makes the later switch a real change
  // from off to on.
  service->setAutoCheckEnabled(false);
  EXPECT_FALSE(service->hasRecheckTimer());
  service->setAutoCheckEnabled(true);
  // The count covers all three switches since the service was offline: together they ask the feed
  // just once.
  EXPECT_EQ(feed.calls, 1);
  EXPECT_TRUE(service->hasRecheckTimer());
  EXPECT_EQ(Preferences::standard().boolean(QStringLiteral("ai.kelvane.autoCheckUpdates.v1")), true);
}

// The same soft offer is shown twice: a launch check raises the banner, and a manual one raises
// the modal in its place.
TEST_F(UpdaterService, SoftUpdateShowsTheBannerWhenAutomaticAndTheModalWhenManual) {
  feed.next = offer("1.2", KVUpdatePolicy::soft);
  auto service = make();
  service->startupCheck();
  EXPECT_TRUE(service->showSoftBanner());
  EXPECT_FALSE(service->showUpdateModal());
  // Putting the update off returns the phase to idle but keeps the manifest, so the service still
  // knows what was offered.
  service->remindLater();
  EXPECT_EQ(service->phase().kind, Kind::idle);
  EXPECT_TRUE(service->manifest());
  service->checkNow();
  EXPECT_FALSE(service->showSoftBanner());
  EXPECT_TRUE(service->showUpdateModal());
  EXPECT_EQ(service->phase(), KVUpdatePhase::found(*feed.next));
  // A soft update waits for the user: neither check has started a download.
  EXPECT_TRUE(driver->rounds.empty());

  // Skipping stores the exact version text: "v1.2" is another version.
  service->skipVersion();
  // The tip shows the version with a "v" in front, although the stored text is "1.2".
  EXPECT_EQ(service->transientTip(),
            l10n::localizedString(QStringLiteral("desktop.updater.skippedTip"), {QStringLiteral("v1.2")}));
  service->checkNow();
  // A skip holds for manual checks too. The phase goes to idle, yet the manifest is still the one
  // just fetched.
  EXPECT_EQ(service->phase().kind, Kind::idle);
  EXPECT_EQ(service->manifest()->version, QStringLiteral("1.2"));
  feed.next = offer("v1.2", KVUpdatePolicy::soft);
  service->checkNow();
  EXPECT_EQ(service->phase().kind, Kind::found);
  EXPECT_TRUE(updateLines().contains(QStringLiteral("INFO 发现更新但已跳过该版本 version=1.2")));
}

// `forced` outranks the policy: a silent offer would normally download by itself, but a forced one
// opens the modal and waits for updateNow().
TEST_F(UpdaterService, ForcedManifestWithSilentPolicyOpensTheModalAndDownloadsNothing) {
  feed.next = offer("3.0.0", KVUpdatePolicy::silent, true);
  auto service = make();
  service->startupCheck();
  EXPECT_TRUE(service->showUpdateModal());
  EXPECT_TRUE(driver->rounds.empty());
  EXPECT_TRUE(service->isForcedBlocking());
  // Hiding the modal does not lift the block, because blocking follows the phase and not the
  // modal's visibility.
  service->setShowUpdateModal(false);
  EXPECT_TRUE(service->isForcedBlocking());  // still `found`
  service->updateNow();
  ASSERT_EQ(driver->rounds.size(), 1u);
  EXPECT_TRUE(updateLines().contains(QStringLiteral("INFO 发现强制更新 version=3.0.0 policy=silent")));
}

TEST_F(UpdaterService, FailedManualCheckRestoresThePhaseAndTellsTheUser) {
  auto service = make();
  service->startupCheck();
  ASSERT_EQ(service->phase().kind, Kind::upToDate);
  const auto before = service->lastCheck();
  // The clock moves on so that a failed check that wrongly stored its time would give a lastCheck
  // different from `before`.
  clock.advance(10s);
  feed.next = std::unexpected(KVUpdateCheckError{KVUpdateCheckError::BadResponse{503}});
  service->checkNow();
  // The phase goes back to what it was before the check, here upToDate, and not simply to idle.
  EXPECT_EQ(service->phase().kind, Kind::upToDate);
  EXPECT_EQ(service->lastCheck(), before);
  const QString text = KVUpdateCheckError{KVUpdateCheckError::BadResponse{503}}.userText();
  EXPECT_EQ(service->transientTip(), text);
  EXPECT_TRUE(
      updateLines().contains(QStringLiteral("ERROR 更新检查失败 manual=true restored_phase=upToDate \u2014 ") + text));
  // An automatic failure shows nothing.
  service->setTransientTip(std::nullopt);
  // At 1810 s after launch the 1800 s timer has fired and met the same 503, but the tip cleared
  // above must stay empty.
  clock.advance(1800s);
  EXPECT_FALSE(service->transientTip());
}

TEST_F(UpdaterService, SilentRoundsTryEachSourceAndLogEveryStep) {
  KVUpdateManifest m = offer("1.0.1", KVUpdatePolicy::silent);
  // The empty entry is no source. With the manifest's own address that leaves three, in the order
  // a.example, b.example, c.example, which is the sources=3 in the log below.
  m.mirrorUrls = {QStringLiteral("https://b.example/p"), QStringLiteral(""), QStringLiteral("https://c.example/p")};
  feed.next = m;
  auto service = make();
  service->startupCheck();
  ASSERT_EQ(driver->rounds.size(), 1u);
  // Before any byte arrives, the phase already shows the manifest's size of 1000 as the expected
  // total.
  EXPECT_EQ(service->phase(), KVUpdatePhase::downloading(0, 0, 1000));
  // The test ends the round by hand. A failed download makes the service start the next source
  // within this same call, so the second round can be checked straight away.
  driver->rounds[0].completion(KVInstallOutcome::downloadFailed(10));
  ASSERT_EQ(driver->rounds.size(), 2u);
  EXPECT_EQ(driver->rounds[1].source, QUrl(QStringLiteral("https://b.example/p")));
  driver->rounds[1].completion(KVInstallOutcome::downloadFailed(20));
  ASSERT_EQ(driver->rounds.size(), 3u);
  // The third source: expected total 0 falls back to the manifest's 1000 bytes.
  driver->rounds[2].progress(250, 0);
  // 250 of 1000 bytes gives the fraction 0.25.
  EXPECT_EQ(service->phase(), KVUpdatePhase::downloading(0.25, 250, 1000));
  driver->rounds[2].progress(5000, 4000);
  // 5000 / 4000 would be 1.25, so the fraction is capped at 1.0, while both byte counts are passed
  // on as reported.
  EXPECT_EQ(service->phase(), KVUpdatePhase::downloading(1.0, 5000, 4000));
  driver->rounds[2].verifying();
  EXPECT_EQ(service->phase().kind, Kind::verifying);
  driver->rounds[2].completion(KVInstallOutcome::ready());
  EXPECT_EQ(service->phase().kind, Kind::readyToInstall);
  EXPECT_TRUE(service->showSilentReadyToast());
  EXPECT_EQ(service->statusText(),
            l10n::localizedString(QStringLiteral("desktop.updater.statusReady"), {QStringLiteral("v1.0.1")}));

  // The same version ready again in this run: no second toast, the modal stays hidden.
  service->setShowSilentReadyToast(false);
  // The modal is opened on purpose, to show that a silent round ending ready closes it.
  service->setShowUpdateModal(true);
  // A new download of the same manifest begins again with the first source, a.example, and not
  // with the one that worked last.
  service->startDownload(true);
  driver->rounds.back().completion(KVInstallOutcome::ready());
  EXPECT_FALSE(service->showSilentReadyToast());
  EXPECT_FALSE(service->showUpdateModal());

  // The lists are compared as a whole, so an extra, missing or reordered update line fails the
  // test. The last three lines are the repeated round, which has no toast line.
  const QStringList expected = {
      QStringLiteral("INFO 更新检查开始 manual=false platform=linux-x64 current=") + appVersionString() +
          QStringLiteral(" channel=stable"),
      QStringLiteral("INFO 更新检查响应 has_update=true version=1.0.1 policy=silent forced=false size=1000"),
      QStringLiteral("INFO 发现 silent 更新，进入后台下载 version=1.0.1"),
      QStringLiteral("INFO 更新下载准备 version=1.0.1 sources=3 silent=true"),
      QStringLiteral("INFO 更新下载开始 version=1.0.1 source=a.example silent=true"),
      QStringLiteral("WARN 更新下载源失败，切换备用源 version=1.0.1 received=10"),
      QStringLiteral("INFO 更新下载开始 version=1.0.1 source=b.example silent=true"),
      QStringLiteral("WARN 更新下载源失败，切换备用源 version=1.0.1 received=20"),
      QStringLiteral("INFO 更新下载开始 version=1.0.1 source=c.example silent=true"),
      QStringLiteral("INFO 更新已下载并校验完成 version=1.0.1 silent=true"),
      QStringLiteral("INFO silent 更新就绪 toast 展示 version=1.0.1"),
      QStringLiteral("INFO 更新下载准备 version=1.0.1 sources=3 silent=true"),
      QStringLiteral("INFO 更新下载开始 version=1.0.1 source=a.example silent=true"),
      QStringLiteral("INFO 更新已下载并校验完成 version=1.0.1 silent=true"),
  };
  EXPECT_EQ(updateLines(), expected);
}

TEST_F(UpdaterService, EndsOfVisibleAndSilentRoundsOpenTheModalAsTheyShould) {
  // `silent` picks both the policy and the way the round starts, and `modal` is what must be
  // visible after the outcome. Of the silent cases only applyReverted opens the modal; the visible
  // ones listed all do.
  struct Case {
    bool silent;
    KVInstallOutcome outcome;
    Kind phase;
    bool modal;
  } cases[] = {
      {true, KVInstallOutcome::verifyFailed(), Kind::failedVerify, false},
      {false, KVInstallOutcome::verifyFailed(), Kind::failedVerify, true},
      {true, KVInstallOutcome::applyReverted(), Kind::failedApplyReverted, true},
      {true, KVInstallOutcome::downloadFailed(7), Kind::failedDownload, false},
      {false, KVInstallOutcome::downloadFailed(7), Kind::failedDownload, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome.logName().toStdString() + (c.silent ? " silent" : " visible"));
    feed.next = offer("1.0.1", c.silent ? KVUpdatePolicy::silent : KVUpdatePolicy::soft);
    auto service = make();
    service->checkNow();
    // A silent offer has started its round inside checkNow() already. A soft one needs the user's
    // consent, which updateNow() stands for.
    if (!c.silent) service->updateNow();
    // Hidden first, so that a modal seen afterwards can only come from the outcome.
    service->setShowUpdateModal(false);
    // The driver is shared by all cases and keeps their rounds, so back() is the one this case has
    // just started.
    driver->rounds.back().completion(c.outcome);
    EXPECT_EQ(service->phase().kind, c.phase);
    if (c.phase == Kind::failedDownload) {
      EXPECT_EQ(service->phase().received, 7u);
    }
    EXPECT_EQ(service->showUpdateModal(), c.modal);
  }
  // No usable source at all.
  KVUpdateManifest none = offer("1.0.1", KVUpdatePolicy::soft);
  // With no address to try, the update fails at once with 0 bytes received, and the modal opens
  // because the user asked for it.
  none.url.clear();
  feed.next = none;
  auto service = make();
  service->checkNow();
  service->setShowUpdateModal(false);
  service->updateNow();
  EXPECT_EQ(service->phase(), KVUpdatePhase::failedDownload(0));
  EXPECT_TRUE(service->showUpdateModal());
}

// A copy that cannot replace itself (it does not run from the user install) starts no round: the
// phase says so, a visible update opens the modal on it, a silent one stays quiet, and the log
// says why nothing was downloaded. A round its driver refuses ends the same way.
TEST_F(UpdaterService, ACopyThatCannotReplaceItselfStartsNoRoundAndSaysSo) {
  // The fake driver reports a build tree as its place. The folder given here reappears in the
  // expected log line.
  driver->place = {KVInstallOrigin::buildTree, QStringLiteral("/src/build/app")};
  // Both ways into a download are tried: the visible pass goes through updateNow(), the silent one
  // through checkNow() alone.
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "visible");
    feed.next = offer("1.0.1", silent ? KVUpdatePolicy::silent : KVUpdatePolicy::soft);
    auto service = make();
    service->checkNow();
    service->setShowUpdateModal(false);
    if (!silent) service->updateNow();
    EXPECT_TRUE(driver->rounds.empty());
    // The phase carries the manifest, so the interface can still name the version that was not
    // downloaded.
    EXPECT_EQ(service->phase(), KVUpdatePhase::selfUpdateUnavailable(*service->manifest()));
    EXPECT_EQ(service->showUpdateModal(), !silent);
    EXPECT_FALSE(service->showSilentReadyToast());
    EXPECT_EQ(service->statusText(),
              l10n::localizedString(QStringLiteral("desktop.updater.statusSelfUpdateUnavailable"),
                                    {QStringLiteral("v1.0.1")}));
    // Retrying changes nothing.
    service->retryDownload();
    EXPECT_TRUE(driver->rounds.empty());
  }
  // These lines cover both passes. The text looked for ends in silent=false and so comes from the
  // visible one, while the absence of a download start holds for both.
  const QStringList lines = updateLines();
  EXPECT_TRUE(lines.contains(QStringLiteral(
      "WARN 本程序无法自行更新，未下载 version=1.0.1 origin=buildTree folder=/src/build/app silent=false")))
      << lines.join('\n').toStdString();
  EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("更新下载开始")));

  // A forced update keeps the modal up on it.
  feed.next = offer("1.0.2", KVUpdatePolicy::soft, true);
  // A new service meets the same driver, which still reports the build tree.
  auto forced = make();
  forced->checkNow();
  forced->updateNow();
  EXPECT_EQ(forced->phase().kind, Kind::selfUpdateUnavailable);
  EXPECT_TRUE(forced->isForcedBlocking());

  // The driver refuses a round it was asked for.
  driver->place = {};
  // With the place reset, the service does ask the driver for a round. It is the first in this
  // test, so the size below also confirms that the earlier attempts started none.
  feed.next = offer("1.0.1", KVUpdatePolicy::soft);
  auto refused = make();
  refused->checkNow();
  refused->updateNow();
  ASSERT_EQ(driver->rounds.size(), 1u);
  // The refusal comes through the completion callback, the same path a finished download takes.
  driver->rounds.back().completion(KVInstallOutcome::notInstallable());
  EXPECT_EQ(refused->phase().kind, Kind::selfUpdateUnavailable);
  EXPECT_TRUE(refused->showUpdateModal());
}

// Going offline is tried in both states: during a download, which is cancelled, and after one is
// ready, which survives.
TEST_F(UpdaterService, OfflineModeCancelsARoundButKeepsAStagedUpdate) {
  feed.next = offer("1.0.1", KVUpdatePolicy::silent);
  auto service = make();
  service->startupCheck();
  ASSERT_EQ(service->phase().kind, Kind::downloading);
  service->setOfflineMode(true);
  EXPECT_EQ(driver->cancels, 1);
  // The download is gone, but the manifest stays, so startDownload can use it below without
  // another check.
  EXPECT_EQ(service->phase().kind, Kind::idle);
  EXPECT_TRUE(service->manifest());

  service->setOfflineMode(false);
  // Coming back online does not resume the cancelled round by itself. The test starts a new one.
  service->startDownload(true);
  driver->rounds.back().completion(KVInstallOutcome::ready());
  ASSERT_EQ(service->phase().kind, Kind::readyToInstall);
  service->setShowUpdateModal(true);
  service->setOfflineMode(true);
  // A staged update needs no network to install, so its phase stays. Only the toast, modal and
  // banner are taken down.
  EXPECT_EQ(service->phase().kind, Kind::readyToInstall);
  EXPECT_FALSE(service->showSilentReadyToast());
  EXPECT_FALSE(service->showUpdateModal());
  EXPECT_FALSE(service->showSoftBanner());
}

TEST_F(UpdaterService, RefusesACheckWhileDownloadingAndDropsCallbacksOfAGoneService) {
  feed.next = offer("1.0.1", KVUpdatePolicy::silent);
  auto service = make();
  service->startupCheck();
  service->checkNow();
  // The manual check was refused because a download is running. The one call is the launch check.
  EXPECT_EQ(feed.calls, 1);
  EXPECT_TRUE(updateLines().contains(QStringLiteral("INFO 更新检查跳过：下载进行中 manual=true")));
  // A copy of the round keeps its callbacks callable after the service is destroyed.
  Round round = driver->rounds.back();
  service.reset();
  round.progress(1, 2);
  round.completion(KVInstallOutcome::ready());  // nothing to reach, nothing breaks
}

}  // namespace
}  // namespace kelvane
