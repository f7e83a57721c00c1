// The published per-language states: the base language before and after the idle check, the
// removed-base rule, running, interrupted, queued and paused languages, a silent upgrade that keeps
// a language ready, and recomputations that change nothing publishing nothing.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "file_environment.h"
#include "langpack_manager_testing.h"

namespace kelvane {
namespace {

using namespace test;

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

TEST(LangPackStates, TheBaseLanguageWaitsForTheIdleCheckThenIsFetchedUnlessRemoved) {
  for (const bool removed : {false, true}) {
    ManagerRig rig;
    rig.cache(rig.serve(10));
    if (removed) rig.preferences().setBoolean(QStringLiteral("ai.kelvane.translate.basePackRemoved.v1"), true);
    LangPackManager& manager = rig.make();
    int readiness = 0;
    manager.onBaseReadinessChange = [&] { ++readiness; };
    manager.start();
    EXPECT_EQ(manager.state(QStringLiteral("zh-Hans")),
              removed ? LangPackState::notInstalled() : LangPackState::waiting(Reason::pendingStart, 0, 600));
    for (const char* other : {"ja", "de", "fr"})
      EXPECT_EQ(manager.state(QString::fromLatin1(other)), LangPackState::notInstalled()) << other;
    rig.passIdleCheck();
    if (removed) {
      EXPECT_TRUE(manager.jobs().empty());
      EXPECT_FALSE(manager.activeJob());
      EXPECT_EQ(manager.state(QStringLiteral("zh-Hans")), LangPackState::notInstalled());
      continue;
    }
    ASSERT_TRUE(manager.activeJob());
    EXPECT_EQ(manager.state(QStringLiteral("zh-Hans")), LangPackState::downloading(0, 600));
    // Its own progress survives recomputation.
    manager.publishRunningState(QStringLiteral("zh-Hans"), LangPackState::downloading(250, 600));
    manager.recomputeStates();
    EXPECT_EQ(manager.state(QStringLiteral("zh-Hans")), LangPackState::downloading(250, 600));
    EXPECT_EQ(readiness, 0);
    rig.runner.outcomes[QStringLiteral("zh-Hans")] = installedOutcome();
    ASSERT_TRUE(ManagerRig::waitFor([&] {
      rig.advance(std::chrono::seconds(1));
      return !manager.activeJob();
    }));
    EXPECT_EQ(manager.state(QStringLiteral("zh-Hans")), LangPackState::ready(6000));
    EXPECT_TRUE(manager.isBaseReady());
    EXPECT_EQ(readiness, 1);
    EXPECT_TRUE(rig.logged(QStringLiteral("语言包：基础包 zh-Hans 就绪=true")));
    // A second recomputation publishes nothing and announces nothing.
    int published = 0;
    QObject::connect(&manager, &LangPackManager::statesChanged, [&] { ++published; });
    manager.recomputeStates();
    EXPECT_EQ(published, 0);
    EXPECT_EQ(readiness, 1);
  }
}

TEST(LangPackStates, QueuedPausedInterruptedAndUpgradingLanguages) {
  ManagerRig rig;
  LangPackManager& manager = rig.startCached();
  rig.passIdleCheck();
  ASSERT_TRUE(manager.activeJob());  // the base language
  // A user job waits behind the running one as queued; paused shows as paused.
  manager.download(QStringLiteral("de"), false, false);
  manager.pause(QStringLiteral("fr"));
  EXPECT_EQ(manager.state(QStringLiteral("de")).kind, Kind::downloading);  // it pushed the automatic one aside
  EXPECT_EQ(manager.state(QStringLiteral("zh-Hans")), LangPackState::waiting(Reason::queued, 0, 600));
  EXPECT_EQ(manager.state(QStringLiteral("fr")), LangPackState::waiting(Reason::userPaused, 0, 300));
  // A failure keeps its interrupted state across recomputations.
  rig.runner.outcomes[QStringLiteral("de")] = failedOutcome(LangPackState::InterruptReason::io);
  ASSERT_TRUE(ManagerRig::waitFor([&] {
    rig.advance(std::chrono::seconds(1));
    return manager.state(QStringLiteral("de")).kind == Kind::interrupted;
  }));
  const LangPackState failed = manager.state(QStringLiteral("de"));
  EXPECT_EQ(failed.interruptReason, LangPackState::InterruptReason::io);
  EXPECT_TRUE(failed.retryAt);
  EXPECT_EQ(failed.total, 200);
  manager.recomputeStates();
  EXPECT_EQ(manager.state(QStringLiteral("de")), failed);
  // The base language runs again; installed, a silent upgrade of it keeps it ready.
  ASSERT_TRUE(manager.activeJob());
  EXPECT_EQ(manager.activeJob()->code, QStringLiteral("zh-Hans"));
  rig.runner.outcomes[QStringLiteral("zh-Hans")] = installedOutcome();
  ASSERT_TRUE(ManagerRig::waitFor([&] {
    rig.advance(std::chrono::seconds(1));
    return manager.isBaseReady();
  }));
  manager.enqueue(Job{QStringLiteral("zh-Hans"), Origin::upgrade, false, false, rig.clock.now()});
  ASSERT_TRUE(manager.activeJob());
  EXPECT_EQ(manager.activeJob()->origin, Origin::upgrade);
  EXPECT_EQ(manager.state(QStringLiteral("zh-Hans")).kind, Kind::ready);
  // Turning the metered rule off while a job waits for it shows it as queued (only a recompute).
  rig.manager->cancel(QStringLiteral("zh-Hans"));
  rig.network.pathUpdate(true, true);
  ASSERT_TRUE(ManagerRig::waitFor([&] { return rig.logged(QStringLiteral("语言包：网络变化 可用=true 计费=true")); }));
  manager.enqueue(Job{QStringLiteral("ja"), Origin::user, false, false, rig.clock.now()});
  ASSERT_TRUE(ManagerRig::waitFor([&] { return manager.state(QStringLiteral("ja")).waitReason == Reason::metered; }));
  manager.enqueue(Job{QStringLiteral("fr"), Origin::user, true, false, rig.clock.now()});  // paused, so it waits
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.translate.noAutoDownloadOnMetered.v1"), false);
  ASSERT_TRUE(ManagerRig::waitFor([&] { return manager.state(QStringLiteral("ja")).waitReason != Reason::metered; }));
  EXPECT_EQ(manager.state(QStringLiteral("ja")), LangPackState::waiting(Reason::queued, 0, 400));
}

}  // namespace
}  // namespace kelvane
