// The end of a job and what follows: the 60/300/1800 s schedule, a user's job
// giving up after its third retry while a background job goes on, cancellations
// never counted, a corrupt pack deleted and fetched again at once before it
// counts, and a missing pack refreshing the catalog first.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "file_environment.h"
#include "langpack_jobs_testing.h"

namespace kelvane {
namespace {

using namespace test;
using Interrupt = LangPackState::InterruptReason;

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// Lets the fake runner end the running job of `code` with `outcome`.
void end(ManagerRig& rig, const QString& code, const JobOutcome& outcome) {
  rig.runner.outcomes[code] = outcome;
  ASSERT_TRUE(ManagerRig::waitFor([&] {
    rig.advance(std::chrono::seconds(1));
    return !rig.runner.outcomes.contains(code);
  }));
}

TEST(LangPackRetry, FailuresRetryAfter60300And1800SecondsAndAUsersJobStopsAfterThree) {
  ManagerRig rig;
  // No automatic base-pack job after the idle check.
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.translate.basePackRemoved.v1"), true);
  rig.cache(rig.serve(10));
  LangPackManager& manager = rig.make();
  manager.start();
  const QString de = QStringLiteral("de");
  manager.download(de, false, false);
  const struct {
    int delay;
    const char* tail;
  } schedule[] = {{60, "，60 s 后自动重试"}, {300, "，300 s 后自动重试"}, {1800, "，1800 s 后自动重试"}};
  int failure = 0;
  for (const auto& step : schedule) {
    ++failure;
    ASSERT_TRUE(manager.activeJob());
    end(rig, de, failedOutcome(Interrupt::network));
    const WallTime failedAt = rig.clock.now();
    EXPECT_EQ(manager.state(de),
              LangPackState::interrupted(Interrupt::network, failedAt + std::chrono::seconds(step.delay), 0, 200));
    EXPECT_TRUE(rig.logged(QStringLiteral("语言包：de 下载中断（network，第 %1 次）").arg(failure) +
                           QString::fromUtf8(step.tail)));
    // A cancellation in between counts nothing.
    rig.advance(std::chrono::seconds(step.delay - 1));
    EXPECT_FALSE(manager.activeJob());
    rig.advance(std::chrono::seconds(1));
    ASSERT_TRUE(manager.activeJob());
    manager.pause(de);
    manager.resume(de);
    EXPECT_EQ(manager.attempts().at(de), failure);
  }
  ASSERT_TRUE(manager.activeJob());
  end(rig, de, failedOutcome(Interrupt::network));
  EXPECT_EQ(manager.state(de), LangPackState::interrupted(Interrupt::network, std::nullopt, 0, 200));
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：de 下载中断（network，第 4 次），停止自动重试")));
  EXPECT_TRUE(manager.interruptedJobs().contains(de));
  rig.advance(std::chrono::seconds(3600));
  EXPECT_FALSE(manager.activeJob());

  // The user's retry starts over; success forgets the count, so the next
  // failure waits 60 s again.
  manager.retry(de);
  ASSERT_TRUE(manager.activeJob());
  end(rig, de, installedOutcome());
  EXPECT_FALSE(manager.attempts().contains(de));
}

TEST(LangPackRetry, ABackgroundJobKeepsRetryingEvery1800Seconds) {
  ManagerRig rig;
  rig.cache(rig.serve(10));
  LangPackManager& manager = rig.make();
  manager.start();
  rig.passIdleCheck();
  const QString base = QStringLiteral("zh-Hans");
  for (int failure = 1; failure <= 5; ++failure) {
    ASSERT_TRUE(manager.activeJob()) << failure;
    ASSERT_EQ(manager.activeJob()->origin, Origin::automatic);
    end(rig, base, failedOutcome(Interrupt::server));
    const int delay = failure == 1 ? 60 : failure == 2 ? 300 : 1800;
    ASSERT_TRUE(manager.state(base).retryAt) << failure;
    EXPECT_EQ(*manager.state(base).retryAt, rig.clock.now() + std::chrono::seconds(delay));
    rig.advance(std::chrono::seconds(delay));
  }
}

TEST(LangPackRetry, ACorruptPackIsFetchedAgainAtOnceThenCountsWithItsRetryTime) {
  ManagerRig rig;
  PackShelf shelf(rig);
  shelf.addLanguage(QStringLiteral("de"));
  // The second direction's model: the first one is complete, and must not be put in place alone.
  const QString modelPath =
      PackShelf::packPath(QStringLiteral("en-de"), QStringLiteral("1.0.0+b1"), QStringLiteral("model"));
  shelf.servedInstead[modelPath] = gzipped("not the model");
  shelf.publish(10);
  LangPackManager& manager = makeWithRunner(rig);
  manager.start();
  test::finish(manager.performCatalogRefresh());
  manager.download(QStringLiteral("de"), false, false);
  settle(manager);
  // Fetched twice (the second time at once), then counted.
  EXPECT_EQ(shelf.requests(QStringLiteral("en-de"), QStringLiteral("1.0.0+b1"), QStringLiteral("model")), 2);
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：de 文件校验失败，删除后重下一次")));
  EXPECT_EQ(manager.state(QStringLiteral("de")).kind, Kind::interrupted);
  EXPECT_EQ(manager.state(QStringLiteral("de")).interruptReason, Interrupt::checksum);
  EXPECT_EQ(manager.state(QStringLiteral("de")).retryAt, rig.clock.now() + std::chrono::seconds(60));
  EXPECT_EQ(manager.attempts().at(QStringLiteral("de")), 1);
  // Nothing half-made is left: no installed folder (not even the good
  // direction's), no staging, no file of the bad pack.
  EXPECT_TRUE(manager.installed().empty());
  EXPECT_TRUE(QDir(manager.store().modelsFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  EXPECT_TRUE(QDir(manager.store().stagingFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  const QString badPack = manager.catalog()->directions.at(QStringLiteral("en-de"))[0].files[0].pack.sha256;
  EXPECT_FALSE(QFileInfo::exists(*manager.store().downloadPath(badPack)));
  EXPECT_FALSE(QFileInfo::exists(*manager.store().partPath(badPack)));

  // The server fixed, the timed retry installs it.
  shelf.servedInstead.clear();
  shelf.publish(10);
  rig.advance(std::chrono::seconds(60));
  settle(manager);
  EXPECT_TRUE(manager.isReady(QStringLiteral("de")));
}

TEST(LangPackRetry, AMissingPackRefreshesTheCatalogOnceThenCounts) {
  ManagerRig rig;
  PackShelf shelf(rig);
  shelf.addLanguage(QStringLiteral("de"));
  shelf.publish(10);
  const std::string model =
      ("packs/" + PackShelf::packPath(QStringLiteral("en-de"), QStringLiteral("1.0.0+b1"), QStringLiteral("model")))
          .toStdString();
  rig.storage().removeFile(model);
  LangPackManager& manager = makeWithRunner(rig);
  manager.start();
  test::finish(manager.performCatalogRefresh());
  const int pointers = rig.storage().count("latest.json");
  manager.download(QStringLiteral("de"), false, false);
  ASSERT_TRUE(ManagerRig::waitFor([&] { return manager.attempts().contains(QStringLiteral("de")); }));
  settle(manager);
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：de 文件 404/403，刷新目录后再试一次")));
  EXPECT_EQ(rig.storage().count("latest.json"), pointers + 1);
  EXPECT_EQ(rig.storage().count(model), 2);
  EXPECT_EQ(manager.state(QStringLiteral("de")).interruptReason, Interrupt::notFound);
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：de 下载中断（notFound，第 1 次），60 s 后自动重试")));
}

}  // namespace
}  // namespace kelvane
