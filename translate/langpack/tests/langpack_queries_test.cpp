// The manager's questions: directions and readiness, languages recognised from installed
// directions, sizes and bytes already downloaded, the download precheck with its disk margin, the
// wait reasons of queued jobs, and the display order.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "file_environment.h"
#include "langpack_manager_testing.h"

namespace kelvane {
namespace {

using namespace test;
using Precheck = LangPackManager::DownloadPrecheck;

// Puts questions to a LangPackManager and compares its answers, without running a real download.
// ManagerRig supplies the surroundings a test can change: the clock, free disk space, network
// path, preferences and the store folder. A catalog reaches the manager through the cache, which
// start() loads, so caching has to come before start(); installed directions come from
// FakeJobRunner::install or recordInstalled. Where a test needs a second manager on the same
// store, it destroys the first one and then builds the next, which has to find the installed
// languages on disk.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// 256 MiB (256 * 1024 * 1024), the free space demanded on top of the download and unpacked sizes.
constexpr int64_t kMargin = 268435456;

TEST(LangPackQueries, DirectionsReadinessAndInstalledLanguages) {
  ManagerRig rig;
  // ja is installed, then leaves the catalog; an identifier of two non-English codes names nothing.
  std::vector<TestLanguage> languages = standardLanguages();
  rig.cache(rig.serve(10));
  {
    LangPackManager& manager = rig.make();
    manager.start();
    // English is ready only through some other installed language, so on an empty store it is not.
    EXPECT_FALSE(manager.isReady(QStringLiteral("en")));
    EXPECT_TRUE(manager.readyCodes().empty());
    FakeJobRunner::install(manager, QStringLiteral("ja"));
    // Recorded as installed, yet it must not make "de" ready: the ready set below holds just "en"
    // and "ja".
    LangPackStateFile::Direction odd;
    odd.build = QStringLiteral("1.0.0+b1");
    odd.dir = QStringLiteral("models/ja-de/x");
    odd.installedAt = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    manager.recordInstalled(QStringLiteral("ja-de"), odd);
    EXPECT_TRUE(manager.isReady(QStringLiteral("en")));
    EXPECT_TRUE(manager.isReady(QStringLiteral("ja")));
    EXPECT_EQ(manager.readyCodes(), (std::set<QString>{QStringLiteral("en"), QStringLiteral("ja")}));
    rig.manager.reset();
  }
  languages.erase(languages.begin() + 1);
  rig.cache(rig.serve(11, languages));
  LangPackManager& manager = rig.make();
  manager.start();
  // Built from the code alone, into English first: "ja" has left the catalog and "xx" was never in
  // it, yet both get their pair.
  EXPECT_EQ(manager.directions(QStringLiteral("ja")), (QStringList{QStringLiteral("ja-en"), QStringLiteral("en-ja")}));
  EXPECT_EQ(manager.directions(QStringLiteral("xx")), (QStringList{QStringLiteral("xx-en"), QStringLiteral("en-xx")}));
  EXPECT_EQ(manager.installedCodes(), std::set<QString>{QStringLiteral("ja")});
  EXPECT_TRUE(manager.isReady(QStringLiteral("ja")));
  // Readiness follows the installed directions, so dropping out of the catalog does not take a
  // language away from the user. Only info(), which needs a catalog entry, comes back empty below.
  EXPECT_EQ(manager.state(QStringLiteral("ja")).kind, Kind::ready);
  // "en" never gets a state, whatever names it.
  EXPECT_FALSE(manager.states().contains(QStringLiteral("en")));
  EXPECT_FALSE(manager.info(QStringLiteral("ja")));
  EXPECT_EQ(manager.state(QStringLiteral("xx")), LangPackState::notInstalled());
}

TEST(LangPackQueries, SizesCountInstalledFilesOnceAndPartialFilesUpToThePackSize) {
  ManagerRig rig;
  LangPackManager& manager = rig.startCached();
  ASSERT_TRUE(manager.info(QStringLiteral("de")));
  EXPECT_EQ(manager.info(QStringLiteral("de"))->downloadBytes, 200);
  EXPECT_EQ(manager.info(QStringLiteral("de"))->unpackedBytes, 2000);
  // A complete pack counts in full, a partial file larger than the pack only up to its size.
  const QString downloads = manager.store().downloadsFolder();
  // The digest names the file and the bytes are mere filler: progress is counted from file sizes,
  // not from content.
  ASSERT_TRUE(writeAll(downloads + QLatin1Char('/') + packDigest(QStringLiteral("de-enmodel")) + QStringLiteral(".gz"),
                       QByteArray(100, 'x')));
  ASSERT_TRUE(
      writeAll(downloads + QLatin1Char('/') + packDigest(QStringLiteral("en-demodel")) + QStringLiteral(".gz.part"),
               QByteArray(170, 'x')));
  // 100 for the complete pack plus min(170, 100) for the partial one.
  EXPECT_EQ(manager.downloadedBytes(QStringLiteral("de")), 200);
  ASSERT_TRUE(QFile::resize(
      downloads + QLatin1Char('/') + packDigest(QStringLiteral("en-demodel")) + QStringLiteral(".gz.part"), 30));
  // 100 + 30, now that the partial file is shorter than its pack.
  EXPECT_EQ(manager.downloadedBytes(QStringLiteral("de")), 130);
  // Installed: nothing left to download, the unpacked size stays.
  FakeJobRunner::install(manager, QStringLiteral("de"));
  EXPECT_EQ(manager.info(QStringLiteral("de"))->downloadBytes, 0);
  EXPECT_EQ(manager.info(QStringLiteral("de"))->unpackedBytes, 2000);
  // Falls from 130 to 0 together with downloadBytes, since progress is measured against what is
  // left to fetch.
  EXPECT_EQ(manager.downloadedBytes(QStringLiteral("de")), 0);
  EXPECT_EQ(manager.diskBytes(QStringLiteral("de")), 2000);
  EXPECT_EQ(manager.installedDiskBytes(), 2000);
}

TEST(LangPackQueries, ThePrecheckAndTheWaitReasonsDecideInTheirOrder) {
  ManagerRig rig;
  rig.cache(rig.serve(10));
  LangPackManager& manager = rig.make();
  // Before start() no catalog is loaded, so even "de" counts as unlisted.
  EXPECT_EQ(manager.precheckDownload(QStringLiteral("de"), false), (Precheck{Precheck::Kind::unlisted, 0}));
  manager.start();
  // de: 200 bytes to download, 2000 unpacked.
  const int64_t needed = 2000 + 200 + kMargin;
  const struct {
    int64_t free;
    Precheck expected;
  } space[] = {{needed, {Precheck::Kind::ok, 0}}, {needed - 1, {Precheck::Kind::diskFull, needed}}};
  for (const auto& c : space) {
    rig.freeBytes = c.free;
    EXPECT_EQ(manager.precheckDownload(QStringLiteral("de"), false), c.expected) << c.free;
  }
  rig.freeBytes = needed;
  EXPECT_EQ(manager.precheckDownload(QStringLiteral("xx"), false), (Precheck{Precheck::Kind::unlisted, 0}));
  rig.network.pathUpdate(true, true);
  // The number here is the download size, 200, whereas diskFull carries the space needed.
  EXPECT_EQ(manager.precheckDownload(QStringLiteral("de"), false), (Precheck{Precheck::Kind::metered, 200}));
  // The second argument is the user's consent to a metered download.
  EXPECT_EQ(manager.precheckDownload(QStringLiteral("de"), true), (Precheck{Precheck::Kind::ok, 0}));
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.translate.noAutoDownloadOnMetered.v1"), false);
  EXPECT_EQ(manager.precheckDownload(QStringLiteral("de"), false), (Precheck{Precheck::Kind::ok, 0}));
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.translate.noAutoDownloadOnMetered.v1"), true);
  // The path is still metered and the preference is on again, so this also shows that offline is
  // reported ahead of metered.
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
  EXPECT_EQ(manager.precheckDownload(QStringLiteral("de"), false), (Precheck{Precheck::Kind::offline, 0}));

  const WallTime now = rig.clock.now();
  // The third field is the metered confirmation; only `confirmed` has it set.
  const Job user{QStringLiteral("de"), Origin::user, false, false, now};
  const Job automatic{QStringLiteral("de"), Origin::automatic, false, false, now};
  const Job confirmed{QStringLiteral("de"), Origin::user, true, false, now};
  manager.pause(QStringLiteral("de"));
  // Both offline mode and the pause apply here, and offline wins; once it is switched off, the
  // pause shows.
  EXPECT_EQ(manager.waitReason(user), Reason::offline);
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), false);
  EXPECT_EQ(manager.waitReason(user), Reason::userPaused);
  manager.resume(QStringLiteral("de"));
  manager.cancel(QStringLiteral("de"));
  // The idle check has not passed, so the automatic job is held for that before the metered path
  // is considered. The user's job skips that wait and stops at metered.
  EXPECT_EQ(manager.waitReason(automatic), Reason::pendingStart);
  EXPECT_EQ(manager.waitReason(user), Reason::metered);
  rig.freeBytes = needed - 1;
  int64_t reported = 0;
  // Confirmation clears the metered reason and exposes the next one, the disk, with the required
  // bytes written through the optional pointer.
  EXPECT_EQ(manager.waitReason(confirmed, &reported), Reason::diskFull);
  EXPECT_EQ(reported, needed);
  rig.freeBytes = needed;
  // No reason left means the job may run.
  EXPECT_EQ(manager.waitReason(confirmed), std::nullopt);
}

TEST(LangPackQueries, LanguagesAreOrderedByRankThenNameThenCode) {
  ManagerRig rig;
  // Two without rank sort by their names (德语 before 法语 by pinyin), "en" is never listed.
  rig.cache(rig.serve(10));
  LangPackManager& manager = rig.make();
  manager.start();
  EXPECT_EQ(manager.orderedCodes(),
            (QStringList{QStringLiteral("zh-Hans"), QStringLiteral("ja"), QStringLiteral("de"), QStringLiteral("fr")}));
  std::vector<LangPackInfo> infos = manager.packInfos();
  ASSERT_EQ(infos.size(), 4u);
  // packInfos() follows the same order as orderedCodes(), where "de" is third.
  EXPECT_EQ(infos[2].code, QStringLiteral("de"));
  // Without a catalog the installed languages are listed by code, with their disk sizes.
  FakeJobRunner::install(manager, QStringLiteral("ja"));
  rig.manager.reset();
  // The pointer file stays, but without the catalog body the next start has no catalog to use.
  QFile::remove(rig.storeRoot() + QStringLiteral("/catalog/current.json"));
  LangPackManager& bare = rig.make();
  bare.start();
  infos = bare.packInfos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(
      infos[0],
      (LangPackInfo{QStringLiteral("ja"), std::nullopt, {QStringLiteral("ja-en"), QStringLiteral("en-ja")}, 0, 4000}));
  // Unlike packInfos(), orderedCodes() does not fall back to installed languages.
  EXPECT_TRUE(bare.orderedCodes().isEmpty());
}

}  // namespace
}  // namespace kelvane
