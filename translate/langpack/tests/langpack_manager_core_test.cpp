// The manager's start and policies: one start only, read-only beside another process that holds
// the store's lock, the network monitor's filtering, the network's and offline mode's effects on
// running and interrupted jobs, preference changes from this process and from another, and when
// the start-up idle check begins.

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include "file_environment.h"
#include "langpack_manager_testing.h"
#include "preferences_watch.h"

namespace kelvane {
namespace {

using namespace test;

// A namespace-scope constant whose only purpose is its initialiser, which runs before the test
// bodies do. The rig needs a QCoreApplication: waits run its event loop, and the server, the
// processes and the queued signals depend on it.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

TEST(LangPackManagerCore, StartsOnceAndRunsReadOnlyBesideTheLockHolder) {
  {
    // The first rig lives in its own block, so its manager and temporary store are gone before the
    // second half starts with a new store.
    ManagerRig rig;
    // The served pointer and catalog are written into the store's cache before the manager exists,
    // which is why start() can report the catalog as ready straight away.
    rig.cache(rig.serve(10));
    LangPackManager& manager = rig.make();
    EXPECT_FALSE(manager.isBaseReady());
    EXPECT_TRUE(manager.states().empty());
    manager.start();
    ASSERT_TRUE(manager.started());
    EXPECT_FALSE(manager.readOnly());
    EXPECT_EQ(manager.catalogStatus(), LangPackManager::CatalogStatus::ready);
    EXPECT_TRUE(rig.logged(QStringLiteral("语言包管理器启动：已装方向 []，基础包 zh-Hans 就绪=false，只读=false")));
    // The line count is taken and the signals are connected only after the first start, so
    // whatever they record can come only from the second one.
    const auto lines = rig.lines.size();
    int published = 0;
    QObject::connect(&manager, &LangPackManager::statesChanged, [&] { ++published; });
    QObject::connect(&manager, &LangPackManager::startedChanged, [&] { ++published; });
    QObject::connect(&manager, &LangPackManager::installedChanged, [&] { ++published; });
    manager.start();
    EXPECT_EQ(rig.lines.size(), lines);
    EXPECT_EQ(published, 0);
  }
  ManagerRig rig;
  rig.cache(rig.serve(10));
  // The lock must be taken before start(). The holder counts as held once its child process has
  // printed a line from under the lock. Being declared after the rig, it is destroyed first and
  // lets go before the temporary store is removed.
  LockHolder holder(rig.storeRoot());
  ASSERT_TRUE(holder.held());
  LangPackManager& manager = rig.make();
  manager.start();
  EXPECT_TRUE(manager.readOnly());
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：另一个 Kelvane 正在管理语言包，本进程只读")));
  manager.download(QStringLiteral("ja"), false, false);
  // This passes the 30 virtual seconds of the idle check and waits for its refresh to end; the
  // five seconds after it give a wrongly queued job time to reach the runner, which records every
  // job it is handed.
  rig.passIdleCheck();
  rig.advance(std::chrono::seconds(5));
  EXPECT_TRUE(rig.runner.started.empty());
  EXPECT_FALSE(manager.activeJob());
  // The read-only manager caches nothing and records nothing of the refresh.
  EXPECT_FALSE(QFileInfo::exists(rig.storeRoot() + QStringLiteral("/state.json")));
}

TEST(LangPackManagerCore, TheNetworkMonitorPassesOnlyChangesOn) {
  KVNetworkMonitor monitor;
  std::vector<std::pair<bool, bool>> calls;
  monitor.onChange = [&](bool satisfied, bool metered) { calls.emplace_back(satisfied, metered); };
  // A new monitor already stands at satisfied and unmetered, so even the first of these updates
  // repeats the known state and is not reported.
  monitor.pathUpdate(true, false);
  monitor.pathUpdate(true, false);
  EXPECT_TRUE(calls.empty());
  monitor.pathUpdate(true, true);
  monitor.pathUpdate(true, true);
  monitor.pathUpdate(false, true);
  // Five updates give two calls: (true, true) when metering begins and (false, true) when the
  // network goes. The three repeats add nothing.
  EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
  EXPECT_FALSE(monitor.satisfied());
  EXPECT_TRUE(monitor.metered());
  // A test run follows no system backend, whatever the machine's network: usable and unmetered.
  ASSERT_EQ(qEnvironmentVariable("KELVANE_TEST_HOST"), QStringLiteral("1"));
  KVNetworkMonitor system;
  system.start();
  EXPECT_TRUE(system.satisfied());
  EXPECT_FALSE(system.metered());
}

TEST(LangPackManagerCore, ANetworkComingBackRequeuesNetworkAndServerInterruptionsOnly) {
  ManagerRig rig;
  LangPackManager& manager = rig.startCached();
  const struct {
    const char* code;
    LangPackState::InterruptReason reason;
    bool requeued;
  } cases[] = {{"ja", LangPackState::InterruptReason::network, true},
               {"de", LangPackState::InterruptReason::server, true},
               {"fr", LangPackState::InterruptReason::io, false}};
  for (const auto& c : cases) {
    const QString code = QString::fromLatin1(c.code);
    // The outcome is set before the download, so the runner finds it on its first look, one
    // virtual second in. The runner also erases it on use: a job that is queued again later finds
    // no outcome and keeps running, which the check of the active job below relies on.
    rig.runner.outcomes[code] = failedOutcome(c.reason);
    manager.download(code, false, false);
    ASSERT_TRUE(ManagerRig::waitFor([&] {
      // The condition itself moves the virtual clock, since waiting alone never would and the
      // runner looks only once a virtual second.
      rig.advance(std::chrono::seconds(1));
      return manager.state(code).kind == Kind::interrupted;
    })) << c.code;
    EXPECT_EQ(manager.attempts().at(code), 1);
  }
  // The network has to go before it can come back, because the monitor drops an update that
  // changes nothing. Waiting for the log line makes sure the manager has handled the loss before
  // the return is sent.
  rig.network.pathUpdate(false, false);
  ASSERT_TRUE(
      ManagerRig::waitFor([&] { return rig.logged(QStringLiteral("语言包：网络变化 可用=false 计费=false")); }));
  rig.network.pathUpdate(true, false);
  ASSERT_TRUE(ManagerRig::waitFor([&] { return rig.logged(QStringLiteral("语言包：网络变化 可用=true 计费=false")); }));
  for (const auto& c : cases) {
    const QString code = QString::fromLatin1(c.code);
    EXPECT_EQ(manager.interruptedJobs().contains(code), !c.requeued) << c.code;
    EXPECT_EQ(manager.attempts().contains(code), !c.requeued) << c.code;
    EXPECT_EQ(manager.state(code).kind == Kind::interrupted, !c.requeued) << c.code;
  }
  // The first of the requeued ones runs again; the other waits behind it.
  ASSERT_TRUE(manager.activeJob());
  EXPECT_EQ(manager.activeJob()->code, QStringLiteral("ja"));
  // The total is the packed size of both directions: 2 × 100 for German, as the vocabulary counts
  // zero. In the same way Japanese gives 400 and zh-Hans 600 in the other tests.
  EXPECT_EQ(manager.state(QStringLiteral("de")), LangPackState::waiting(Reason::queued, 0, 200));
}

TEST(LangPackManagerCore, AMeteredOrLostNetworkStopsTheRunningJobAndQueuesItAgain) {
  ManagerRig rig;
  LangPackManager& manager = rig.startCached();
  manager.download(QStringLiteral("ja"), false, false);
  ASSERT_TRUE(manager.activeJob());
  rig.network.pathUpdate(true, true);
  // No virtual time passes during this wait, so the job ends through its cancel token and not
  // through the runner's look once a second.
  ASSERT_TRUE(ManagerRig::waitFor([&] { return !manager.activeJob(); }));
  EXPECT_EQ(rig.runner.cancelled, std::vector<QString>{QStringLiteral("ja")});
  EXPECT_EQ(manager.state(QStringLiteral("ja")), LangPackState::waiting(Reason::metered, 0, 400));
  // Confirmed for metered networks it runs; a lost network then stops it and it waits offline.
  manager.startDownload(QStringLiteral("ja"));
  ASSERT_TRUE(manager.activeJob());
  // Only the first value changes here; the network stays metered, so the wait reason moves to
  // offline because of the loss alone.
  rig.network.pathUpdate(false, true);
  ASSERT_TRUE(ManagerRig::waitFor([&] { return !manager.activeJob(); }));
  EXPECT_EQ(manager.state(QStringLiteral("ja")), LangPackState::waiting(Reason::offline, 0, 400));
  ASSERT_EQ(manager.jobs().size(), 1u);
  // The confirmation has to survive in the queued job. Without it the return of a still metered
  // network below would leave the job waiting.
  EXPECT_TRUE(manager.jobs()[0].meteredConfirmed);
  rig.network.pathUpdate(true, true);
  ASSERT_TRUE(ManagerRig::waitFor([&] { return manager.activeJob().has_value(); }));
  // Three starts of the same job: the first download, the confirmed one, and the one after the
  // network came back.
  EXPECT_EQ(rig.runner.started.size(), 3u);
}

TEST(LangPackManagerCore, OfflineModeStopsTheRunningJobAndLeavingItRefreshesAndResumes) {
  ManagerRig rig;
  LangPackManager& manager = rig.startCached();
  manager.download(QStringLiteral("de"), false, false);
  ASSERT_TRUE(manager.activeJob());
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
  ASSERT_TRUE(ManagerRig::waitFor([&] { return !manager.activeJob(); }));
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：离线模式 开启")));
  EXPECT_EQ(manager.state(QStringLiteral("de")), LangPackState::waiting(Reason::offline, 0, 200));
  // Offline: neither a refresh nor a job.
  const int pointerRequests = rig.storage().count("latest.json");
  test::finish(manager.performCatalogRefresh());
  EXPECT_EQ(rig.storage().count("latest.json"), pointerRequests);
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), false);
  // Waits for the job and for the end of the refresh, as the two run side by side and the request
  // count is final only when the refresh is over.
  ASSERT_TRUE(ManagerRig::waitFor([&] { return manager.activeJob().has_value() && !manager.refreshing(); }));
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：离线模式 关闭")));
  EXPECT_EQ(rig.storage().count("latest.json"), pointerRequests + 1);
  EXPECT_EQ(manager.activeJob()->code, QStringLiteral("de"));
  EXPECT_EQ(manager.state(QStringLiteral("de")).kind, Kind::downloading);
}

TEST(LangPackManagerCore, ASetterAndAnotherProcessesRewriteEachReportOneChange) {
  ManagerRig rig;
  const QString path = rig.preferencesPath();
  Preferences preferences(path);
  preferences.setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), false);
  // The watch is created after the starting value is written, so that the first change it has to
  // report is the setter's.
  PreferencesWatch watch(path);
  // What each report saw: the offline value at that moment.
  std::vector<bool> seen;
  QObject::connect(&watch, &PreferencesWatch::changed, [&] {
    seen.push_back(preferences.boolean(QStringLiteral("ai.kelvane.offlineMode.v1")).value_or(false));
  });
  preferences.setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
  // Checked without running the event loop: the setter's report must have arrived by the time the
  // call returns.
  ASSERT_EQ(seen, std::vector<bool>{true});
  // Another process replaces the file as QSettings does: a new file renamed over the old one.
  const ToolRun rewrite =
      runTool(QStringLiteral("sh"), {QStringLiteral("-c"),
                                     QStringLiteral("printf '[General]\\nai.kelvane.offlineMode.v1=false\\n' "
                                                    "> \"$0.new\" && mv \"$0.new\" \"$0\""),
                                     path});
  ASSERT_EQ(rewrite.exitCode, 0) << rewrite.err.toStdString();
  // Reports arrive in the order of the writes: the setter's own write, had it been reported again,
  // would come before the other process's.
  ASSERT_TRUE(ManagerRig::waitFor([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  // The manager hears the other process's change.
  LangPackManager& manager = rig.make();
  // The file says false at this point, so the manager starts online and the rewrite to true is a
  // real change for it.
  manager.start();
  const ToolRun on =
      runTool(QStringLiteral("sh"), {QStringLiteral("-c"),
                                     QStringLiteral("printf '[General]\\nai.kelvane.offlineMode.v1=true\\n' "
                                                    "> \"$0.new\" && mv \"$0.new\" \"$0\""),
                                     path});
  ASSERT_EQ(on.exitCode, 0);
  ASSERT_TRUE(ManagerRig::waitFor([&] { return rig.logged(QStringLiteral("语言包：离线模式 开启")); }));
  // The prefix matches both the on and the off line, so a repeated report or a brief flip back
  // would raise the count above one.
  EXPECT_EQ(rig.loggedCount(QStringLiteral("语言包：离线模式")), 1);
}

TEST(LangPackManagerCore, TheIdleCheckWaitsWhileTheForegroundIsBusy) {
  const struct {
    bool busy;
    int beginsAt;
  } cases[] = {{false, 30}, {true, 330}};
  for (const auto& c : cases) {
    ManagerRig rig;
    rig.cache(rig.serve(10));
    LangPackManager& manager = rig.make();
    manager.foregroundBusy = [&] { return c.busy; };
    manager.start();
    EXPECT_EQ(manager.state(QStringLiteral("zh-Hans")), LangPackState::waiting(Reason::pendingStart, 0, 600));
    // Stops one second short, at 29 or 329, so that the next single step pins the exact second at
    // which the check begins.
    rig.advance(std::chrono::seconds(c.beginsAt - 1));
    EXPECT_FALSE(manager.idleStarted()) << c.busy;
    rig.advance(std::chrono::seconds(1));
    EXPECT_TRUE(manager.idleStarted()) << c.busy;
    EXPECT_TRUE(rig.logged(QStringLiteral("语言包：启动空闲检查开始")));
    ASSERT_TRUE(ManagerRig::waitFor([&] { return !manager.refreshing(); }));
    // The refresh found the cached catalog current; the base language is queued and runs.
    EXPECT_TRUE(rig.logged(QStringLiteral("语言包：基础包 zh-Hans 排队自动下载")));
    ASSERT_TRUE(manager.activeJob());
    EXPECT_EQ(manager.activeJob()->code, QStringLiteral("zh-Hans"));
    // Nobody asked for this download: the job comes from the idle check, and its origin tells it
    // apart from one started by the user.
    EXPECT_EQ(manager.activeJob()->origin, Origin::automatic);
  }
}

}  // namespace
}  // namespace kelvane
