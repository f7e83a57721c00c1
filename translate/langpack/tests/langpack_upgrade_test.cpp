// Installed builds against a newer catalog: a revoked build is removed,
// state.json rewritten and its language queued, and it is never chosen again; a
// changed build is upgraded in the background with the language ready
// throughout and no ready event; a repair frees the loaded model first.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "file_environment.h"
#include "langpack_jobs_testing.h"

namespace kelvane {
namespace {

using namespace test;

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// The rig after the idle check, with de installed from serial 10.
struct Installed {
  ManagerRig rig;
  PackShelf shelf{rig};
  std::vector<QString> evicted;
  LangPackManager* manager = nullptr;

  Installed() {
    shelf.addLanguage(QStringLiteral("de"), QStringLiteral("1.0.0+b1"));
    shelf.addLanguage(QStringLiteral("zh-Hans"), QStringLiteral("1.0.0+b1"));
    shelf.publish(10);
    LangPackManager::Environment env = rig.environment();
    env.runJob = nullptr;
    env.evictModel = [this](const QString& folder) { evicted.push_back(folder); };
    manager = &rig.make(std::move(env));
    manager->start();
    rig.preferences().setBoolean(QStringLiteral("ai.kelvane.translate.basePackRemoved.v1"), true);
    rig.passIdleCheck();
    manager->download(QStringLiteral("de"), false, false);
    settle(*manager);
  }
};

TEST(LangPackUpgrade, ARevokedBuildIsRemovedQueuedAndNeverChosenAgain) {
  Installed fixture;
  ManagerRig& rig = fixture.rig;
  LangPackManager& manager = *fixture.manager;
  ASSERT_TRUE(manager.isReady(QStringLiteral("de")));
  // Serial 11 revokes the installed build; de-en has another one, en-de still
  // offers only the revoked one, which the reinstall must not choose.
  fixture.shelf.revoked = {QStringLiteral("1.0.0+b1")};
  fixture.shelf.languages[QStringLiteral("de")][QStringLiteral("de-en")] = {
      BuildSpec{QStringLiteral("1.0.1+b2"), {{QStringLiteral("model"), "model de-en b2"}}}};
  fixture.shelf.publish(11);
  test::finish(manager.refreshCatalog(std::chrono::seconds(0)));
  settle(manager);
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：build 1.0.0+b1 已被吊销，删除后按候选重装")));
  EXPECT_FALSE(QFileInfo::exists(rig.storeRoot() + QStringLiteral("/models/en-de/b1")));
  EXPECT_FALSE(QFileInfo::exists(rig.storeRoot() + QStringLiteral("/models/de-en/b1")));
  EXPECT_EQ(runTool(QStringLiteral("jq"), {QStringLiteral("-c"), QStringLiteral(".directions|keys"),
                                           rig.storeRoot() + QStringLiteral("/state.json")})
                .out.trimmed(),
            QByteArray("[]"));
  // The queued job found no candidate for en-de and fetched nothing.
  EXPECT_EQ(fixture.shelf.requests(QStringLiteral("en-de"), QStringLiteral("1.0.0+b1"), QStringLiteral("model")), 1);
  EXPECT_EQ(manager.state(QStringLiteral("de")).kind, Kind::interrupted);
  // Each attempt of the queued job logs it (the two revoked directions queue it twice).
  EXPECT_GE(rig.loggedCount(QStringLiteral("语言包：de 无可用候选")), 1);
  // The same catalog again: nothing is revoked any more, nothing written.
  const QByteArray state = readAll(rig.storeRoot() + QStringLiteral("/state.json"));
  const int warnings = rig.loggedCount(QStringLiteral("语言包：build"));
  manager.reconcileBuilds();
  EXPECT_EQ(rig.loggedCount(QStringLiteral("语言包：build")), warnings);
  EXPECT_EQ(readAll(rig.storeRoot() + QStringLiteral("/state.json")), state);
}

// Both directions revoked, each with a new build of the same files: the reinstall starts only once
// both revoked folders are gone, so it fetches the packs again instead of copying from a folder that
// is about to go, and succeeds the first time.
TEST(LangPackUpgrade, ALanguageWhoseDirectionsAreAllRevokedIsReinstalledFromTheNewBuild) {
  Installed fixture;
  ManagerRig& rig = fixture.rig;
  LangPackManager& manager = *fixture.manager;
  ASSERT_TRUE(manager.isReady(QStringLiteral("de")));
  fixture.shelf.revoked = {QStringLiteral("1.0.0+b1")};
  fixture.shelf.languages[QStringLiteral("de")].clear();
  fixture.shelf.addLanguage(QStringLiteral("de"), QStringLiteral("1.0.1+b2"));
  fixture.shelf.publish(11);
  test::finish(manager.refreshCatalog(std::chrono::seconds(0)));
  settle(manager);
  EXPECT_EQ(rig.loggedCount(QStringLiteral("语言包：build 1.0.0+b1 已被吊销")), 2);
  EXPECT_TRUE(manager.attempts().empty());
  ASSERT_TRUE(manager.isReady(QStringLiteral("de")));
  for (const QString& direction : {QStringLiteral("de-en"), QStringLiteral("en-de")}) {
    EXPECT_EQ(manager.installed().at(direction).build, QStringLiteral("1.0.1+b2"));
    EXPECT_EQ(fixture.shelf.requests(direction, QStringLiteral("1.0.1+b2"), QStringLiteral("model")), 1);
    EXPECT_FALSE(QFileInfo::exists(rig.storeRoot() + QStringLiteral("/models/") + direction + QStringLiteral("/b1")));
  }
}

TEST(LangPackUpgrade, AChangedBuildIsUpgradedSilentlyAndARepairFreesTheModel) {
  Installed fixture;
  ManagerRig& rig = fixture.rig;
  LangPackManager& manager = *fixture.manager;
  std::vector<QString> ready;
  QObject::connect(&manager, &LangPackManager::readyEvent, [&](const QString& code, bool) { ready.push_back(code); });
  std::vector<LangPackState> seen;
  QObject::connect(&manager, &LangPackManager::statesChanged,
                   [&] { seen.push_back(manager.state(QStringLiteral("de"))); });
  fixture.shelf.languages.erase(QStringLiteral("de"));
  fixture.shelf.addLanguage(QStringLiteral("de"), QStringLiteral("1.1.0+b7"), "new");
  fixture.shelf.publish(11);
  test::finish(manager.refreshCatalog(std::chrono::seconds(0)));
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：de 有新版本，后台静默升级")));
  settle(manager);
  EXPECT_EQ(manager.installed().at(QStringLiteral("de-en")).build, QStringLiteral("1.1.0+b7"));
  EXPECT_FALSE(QFileInfo::exists(rig.storeRoot() + QStringLiteral("/models/de-en/b1")));
  EXPECT_TRUE(QFileInfo::exists(rig.storeRoot() + QStringLiteral("/models/de-en/b7/model.intgemm.alphas.bin")));
  EXPECT_TRUE(ready.empty());
  for (const LangPackState& state : seen) EXPECT_EQ(state.kind, Kind::ready);
  // Reconciling again queues nothing.
  manager.reconcileBuilds();
  EXPECT_FALSE(manager.activeJob());
  EXPECT_EQ(rig.loggedCount(QStringLiteral("语言包：de 有新版本")), 1);

  // A model that fails to load: its folder is freed from the translator before
  // it goes.
  manager.handleCorruptModel(QStringLiteral("de-en"));
  EXPECT_EQ(fixture.evicted, std::vector<QString>{rig.storeRoot() + QStringLiteral("/models/de-en/b7")});
  settle(manager);
  EXPECT_TRUE(manager.isReady(QStringLiteral("de")));
}

}  // namespace
}  // namespace kelvane
