// The job queue and the user's actions: merging requests, the run order, a user's job pushing an
// automatic one aside, the base-removed flag, cancel and delete with their files, model repair
// once and then an interrupted language, and a read-only manager that removes nothing.

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include "file_environment.h"
#include "langpack_manager_testing.h"

namespace kelvane {
namespace {

using namespace test;

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// Every file below the store with its digest, as sha256sum lists them (the lock file aside).
QString storeListing(const QString& root) {
  const ToolRun run =
      runTool(QStringLiteral("sh"), {QStringLiteral("-c"),
                                     QStringLiteral("cd \"$0\" && find . -type f ! -name .lock | sort | "
                                                    "xargs -r sha256sum; find . -type d | sort"),
                                     root});
  return QString::fromUtf8(run.out);
}

TEST(LangPackQueue, RequestsMergeIntoTheirLanguagesJobAndRunInOrder) {
  ManagerRig rig;
  LangPackManager& manager = rig.startCached();
  // No runner may start anything while offline: the queue shows merging alone.
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
  ASSERT_TRUE(ManagerRig::waitFor([&] { return rig.logged(QStringLiteral("语言包：离线模式 开启")); }));
  const WallTime t0 = rig.clock.now();
  manager.enqueue(Job{QStringLiteral("de"), Origin::upgrade, false, false, t0});
  manager.enqueue(Job{QStringLiteral("de"), Origin::user, false, true, t0 + std::chrono::seconds(5)});
  manager.enqueue(Job{QStringLiteral("ja"), Origin::user, false, false, t0 + std::chrono::seconds(1)});
  manager.enqueue(Job{QStringLiteral("ja"), Origin::automatic, true, false, t0 + std::chrono::seconds(9)});
  manager.enqueue(Job{QStringLiteral("fr"), Origin::automatic, false, false, t0 - std::chrono::seconds(9)});
  ASSERT_EQ(manager.jobs().size(), 3u);
  EXPECT_EQ(manager.jobs()[0], (Job{QStringLiteral("de"), Origin::user, false, true, t0}));
  EXPECT_EQ(manager.jobs()[1], (Job{QStringLiteral("ja"), Origin::user, true, false, t0 + std::chrono::seconds(1)}));
  // User jobs before an older automatic one, the older user job first.
  std::vector<Job> order = manager.jobs();
  std::ranges::stable_sort(order, &LangPackManager::jobOrder);
  EXPECT_EQ(order[0].code, QStringLiteral("de"));
  EXPECT_EQ(order[1].code, QStringLiteral("ja"));
  EXPECT_EQ(order[2].code, QStringLiteral("fr"));
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), false);
  ASSERT_TRUE(ManagerRig::waitFor([&] { return manager.activeJob().has_value(); }));
  EXPECT_EQ(manager.activeJob()->code, QStringLiteral("de"));
  // A request for the running language merges into it and starts nothing.
  manager.download(QStringLiteral("de"), false, true);
  EXPECT_TRUE(manager.activeJob()->meteredConfirmed);
  EXPECT_EQ(rig.runner.started.size(), 1u);
  // "en" and a ready language are no downloads.
  const auto lines = rig.lines.size();
  manager.download(QStringLiteral("en"), false, false);
  EXPECT_EQ(rig.lines.size(), lines);
}

TEST(LangPackQueue, AUserJobPushesAnAutomaticOneAsideButNotAnotherUsersJob) {
  ManagerRig rig;
  LangPackManager& manager = rig.startCached();
  rig.passIdleCheck();
  ASSERT_TRUE(manager.activeJob());
  EXPECT_EQ(manager.activeJob()->code, QStringLiteral("zh-Hans"));
  const Job automatic = *manager.activeJob();
  manager.download(QStringLiteral("ja"), true, false);
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：用户任务 ja 插队，暂停后台任务 zh-Hans")));
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：用户下载 ja（浮层=true 计费确认=false）")));
  EXPECT_EQ(rig.runner.cancelled, std::vector<QString>{QStringLiteral("zh-Hans")});
  ASSERT_TRUE(manager.activeJob());
  EXPECT_EQ(manager.activeJob()->code, QStringLiteral("ja"));
  ASSERT_EQ(manager.jobs().size(), 1u);
  EXPECT_EQ(manager.jobs()[0], automatic);
  EXPECT_EQ(manager.state(QStringLiteral("zh-Hans")), LangPackState::waiting(Reason::queued, 0, 600));
  // Another user's request waits behind the running user job.
  manager.download(QStringLiteral("de"), false, false);
  EXPECT_EQ(manager.activeJob()->code, QStringLiteral("ja"));
  EXPECT_EQ(rig.runner.cancelled.size(), 1u);
  // The ready event names the overlay's request; then de runs, then the automatic job again.
  std::vector<std::pair<QString, bool>> ready;
  QObject::connect(&manager, &LangPackManager::readyEvent,
                   [&](const QString& code, bool fromOverlay) { ready.emplace_back(code, fromOverlay); });
  rig.runner.outcomes[QStringLiteral("ja")] = installedOutcome();
  ASSERT_TRUE(ManagerRig::waitFor([&] {
    rig.advance(std::chrono::seconds(1));
    return manager.activeJob() && manager.activeJob()->code == QStringLiteral("de");
  }));
  EXPECT_EQ(ready, (std::vector<std::pair<QString, bool>>{{QStringLiteral("ja"), true}}));
}

TEST(LangPackQueue, DeletingAndDownloadingTheBaseLanguageSetAndClearTheRemovedFlag) {
  ManagerRig rig;
  LangPackManager& manager = rig.startCached();
  FakeJobRunner::install(manager, QStringLiteral("zh-Hans"));
  FakeJobRunner::install(manager, QStringLiteral("de"));
  const QString models = rig.storeRoot() + QStringLiteral("/models");
  // Partial download files of de, and a symbolic link planted in an installed folder that points
  // at a folder outside the store.
  QTemporaryDir outside;
  ASSERT_TRUE(writeAll(outside.filePath(QStringLiteral("keep")), "keep"));
  ASSERT_TRUE(QFile::link(outside.path(), models + QStringLiteral("/de-en/b1/link")));
  const QString part = manager.store().downloadsFolder() + QLatin1Char('/') + packDigest(QStringLiteral("de-enmodel")) +
                       QStringLiteral(".gz.part");
  ASSERT_TRUE(writeAll(part, "partial"));

  const auto removed = [&] {
    return rig.preferences().boolean(QStringLiteral("ai.kelvane.translate.basePackRemoved.v1"));
  };
  manager.deleteLanguage(QStringLiteral("zh-Hans"));
  EXPECT_EQ(removed(), true);
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：用户删除 zh-Hans")));
  EXPECT_FALSE(QFileInfo::exists(models + QStringLiteral("/zh-Hans-en") + QStringLiteral("/b1")));
  EXPECT_EQ(manager.state(QStringLiteral("zh-Hans")), LangPackState::notInstalled());
  manager.deleteLanguage(QStringLiteral("de"));
  EXPECT_FALSE(QFileInfo::exists(models + QStringLiteral("/de-en/b1")));
  EXPECT_FALSE(QFileInfo::exists(part));
  EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("keep"))));
  EXPECT_EQ(runTool(QStringLiteral("jq"),
                    {QStringLiteral("-c"), QStringLiteral(".directions | keys"), manager.store().statePath()})
                .out.trimmed(),
            QByteArray("[]"));
  manager.download(QStringLiteral("zh-Hans"), false, false);
  EXPECT_EQ(removed(), false);
}

TEST(LangPackQueue, AnUnreadableModelIsRepairedOnceThenLeftInterrupted) {
  ManagerRig rig;
  LangPackManager& manager = rig.startCached();
  FakeJobRunner::install(manager, QStringLiteral("ja"));
  manager.handleCorruptModel(QStringLiteral("ja-en"));
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：方向 ja-en 模型损坏，删除后重下")));
  EXPECT_FALSE(manager.isInstalled(QStringLiteral("ja-en")));
  EXPECT_TRUE(manager.isInstalled(QStringLiteral("en-ja")));
  // The automatic repair waits for the idle check; the user's pass lets it run now.
  ASSERT_EQ(manager.jobs().size(), 1u);
  EXPECT_EQ(manager.jobs()[0].origin, Origin::automatic);
  rig.passIdleCheck();
  rig.runner.outcomes[QStringLiteral("ja")] = installedOutcome();
  ASSERT_TRUE(ManagerRig::waitFor([&] {
    rig.advance(std::chrono::seconds(1));
    return manager.isReady(QStringLiteral("ja")) && manager.activeJob() &&
           manager.activeJob()->code == QStringLiteral("zh-Hans");
  }));
  manager.handleCorruptModel(QStringLiteral("en-ja"));
  EXPECT_TRUE(manager.jobs().empty() || manager.jobs()[0].code != QStringLiteral("ja"));
  EXPECT_EQ(manager.state(QStringLiteral("ja")),
            LangPackState::interrupted(LangPackState::InterruptReason::corrupt, std::nullopt, 0, 200));
  // An identifier of no known language changes nothing.
  const auto lines = rig.lines.size();
  manager.handleCorruptModel(QStringLiteral("xx-yy"));
  EXPECT_EQ(rig.lines.size(), lines);
}

TEST(LangPackQueue, AReadOnlyManagerRemovesNothing) {
  ManagerRig rig;
  rig.cache(rig.serve(10));
  {
    LangPackManager& owner = rig.make();
    owner.start();
    FakeJobRunner::install(owner, QStringLiteral("de"));
    ASSERT_TRUE(writeAll(owner.store().downloadsFolder() + QLatin1Char('/') + packDigest(QStringLiteral("en-jamodel")) +
                             QStringLiteral(".gz.part"),
                         "partial"));
    rig.manager.reset();
  }
  LockHolder holder(rig.storeRoot());
  ASSERT_TRUE(holder.held());
  LangPackManager& manager = rig.make();
  manager.start();
  ASSERT_TRUE(manager.readOnly());
  EXPECT_TRUE(manager.isReady(QStringLiteral("de")));
  const QString before = storeListing(rig.storeRoot());
  manager.deleteLanguage(QStringLiteral("de"));
  manager.cancel(QStringLiteral("ja"));
  manager.handleCorruptModel(QStringLiteral("de-en"));
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：本进程只读，不删除 de，语言包由另一个 Kelvane 管理")));
  EXPECT_EQ(storeListing(rig.storeRoot()), before);
  EXPECT_TRUE(manager.isReady(QStringLiteral("de")));
}

}  // namespace
}  // namespace kelvane
