// The catalog refresh against the fake pack storage: no request offline, the conditional pointer
// request and its entity tag, 304 and an unchanged pointer writing nothing, relative catalog
// addresses, failures that leave the cache byte for byte as it was (checked with sha256sum), the
// tag kept only once its catalog is in use, and the start-up load of a corrupt cache.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "file_environment.h"
#include "langpack_manager_testing.h"

namespace kelvane {
namespace {

using namespace test;
using Status = LangPackManager::CatalogStatus;

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// The If-None-Match header of each pointer request so far ("" when it had none).
std::vector<std::string> pointerTags(const FakeApiServer& server) {
  std::vector<std::string> tags;
  for (const FakeRequest& request : server.requests()) {
    if (request.path != "/langpacks/v1/latest.json") continue;
    std::string tag;
    for (const auto& [name, value] : request.headers)
      if (strcasecmp(name.c_str(), "If-None-Match") == 0) tag = value;
    tags.push_back(tag);
  }
  return tags;
}

FakeLangPackStorage::Fault statusFault(int status) {
  FakeLangPackStorage::Fault fault;
  fault.status = status;
  return fault;
}

QString cacheDigests(const ManagerRig& rig) {
  return sha256sum(rig.storeRoot() + QStringLiteral("/catalog/latest.json")) + QLatin1Char(' ') +
         sha256sum(rig.storeRoot() + QStringLiteral("/catalog/current.json"));
}

TEST(LangPackRefresh, ConditionalRequestsTheirTagsAndAnswersThatWriteNothing) {
  ManagerRig rig;
  const auto first = rig.serve(10);
  rig.cache(first);
  // Offline: no request at all.
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
  // The idle check's own refresh stays out of the way of the refreshes asked for here.
  LangPackManager::Environment env = rig.environment();
  env.idleDelay = std::chrono::hours(24);
  LangPackManager& manager = rig.make(std::move(env));
  manager.start();
  finish(manager.performCatalogRefresh());
  EXPECT_TRUE(pointerTags(rig.server()).empty());
  rig.preferences().setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), false);
  ASSERT_TRUE(ManagerRig::waitFor([&] { return pointerTags(rig.server()).size() == 1 && !manager.refreshing(); }));
  // The first request after start carries no tag although the cache was loaded; the same serial
  // and digest fetch no catalog.
  EXPECT_EQ(pointerTags(rig.server()), std::vector<std::string>{""});
  EXPECT_EQ(rig.storage().count("catalogs/10.json"), 0);
  EXPECT_EQ(manager.catalogStatus(), Status::ready);
  const std::string tag = FakeLangPackStorage::etagOf(first.first.toStdString());
  // 304: ready, no file written, nothing logged.
  const QString before = cacheDigests(rig);
  const auto modified = QFileInfo(rig.storeRoot() + QStringLiteral("/catalog/latest.json")).lastModified();
  const auto lines = rig.lines.size();
  finish(manager.performCatalogRefresh());
  EXPECT_EQ(pointerTags(rig.server()), (std::vector<std::string>{"", tag}));
  EXPECT_EQ(cacheDigests(rig), before);
  EXPECT_EQ(QFileInfo(rig.storeRoot() + QStringLiteral("/catalog/latest.json")).lastModified(), modified);
  EXPECT_EQ(rig.lines.size(), lines);
  EXPECT_EQ(manager.catalogStatus(), Status::ready);
  // The age check: ten minutes after a fetch, a one-hour refresh does nothing; a fetch time ahead
  // of the clock counts as stale.
  rig.clock.advance(std::chrono::minutes(10));
  finish(manager.refreshCatalog(std::chrono::seconds(3600)));
  EXPECT_EQ(pointerTags(rig.server()).size(), 2u);
  rig.clock.set(rig.clock.now() - std::chrono::hours(2));
  finish(manager.refreshCatalog(std::chrono::seconds(3600)));
  EXPECT_EQ(pointerTags(rig.server()).size(), 3u);

  // A new catalog at a relative address resolves below /langpacks/v1/ and is cached and published.
  const auto second = rig.serve(11, standardLanguages(), QStringLiteral("catalog/9.json"));
  finish(manager.performCatalogRefresh());
  EXPECT_EQ(rig.storage().count("catalog/9.json"), 1);
  ASSERT_TRUE(manager.catalog());
  EXPECT_EQ(manager.catalog()->serial, 11);
  EXPECT_EQ(readAll(rig.storeRoot() + QStringLiteral("/catalog/current.json")), second.second);
  EXPECT_EQ(readAll(rig.storeRoot() + QStringLiteral("/catalog/latest.json")), second.first);
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包目录已更新：serial=11 语言 5 种")));
  EXPECT_EQ(
      runTool(QStringLiteral("jq"), {QStringLiteral(".catalog_serial"), manager.store().statePath()}).out.trimmed(),
      QByteArray("11"));
  finish(manager.performCatalogRefresh());
  EXPECT_EQ(pointerTags(rig.server()).back(), FakeLangPackStorage::etagOf(second.first.toStdString()));
}

TEST(LangPackRefresh, FailuresLeaveTheCatalogAndTheCacheAsTheyWere) {
  ManagerRig rig;
  LangPackManager& manager = rig.startCached();
  const QString before = cacheDigests(rig);
  const QByteArray tenPointer = readAll(rig.storeRoot() + QStringLiteral("/catalog/latest.json"));

  // A pointer answered 404.
  rig.storage().setFault("latest.json", statusFault(404));
  finish(manager.performCatalogRefresh());
  rig.storage().clearFault("latest.json");
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包目录刷新失败：HTTP 404")));
  // A catalog whose signature does not match: the pointer of serial 12 signed over other bytes.
  auto bad = rig.serve(12);
  QByteArray tampered = bad.second;
  tampered.replace("\"serial\":12", "\"serial\":12 ");
  rig.storage().setFile("catalogs/12.json", tampered.toStdString());
  QJsonObject pointer = QJsonDocument::fromJson(bad.first).object();
  pointer[QStringLiteral("catalog_sha256")] =
      QString::fromLatin1(QCryptographicHash::hash(tampered, QCryptographicHash::Sha256).toHex());
  rig.storage().setFile("latest.json", toJson(pointer).toStdString());
  finish(manager.performCatalogRefresh());
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包目录刷新失败：目录签名校验失败")));
  EXPECT_EQ(cacheDigests(rig), before);
  EXPECT_EQ(manager.catalog()->serial, 10);
  EXPECT_EQ(manager.pointer()->serial, 10);
  EXPECT_EQ(manager.catalogStatus(), Status::ready);
  // The catalog itself missing; then back: the retry is not answered 304 but gets the catalog.
  rig.serve(12);
  rig.storage().setFault("catalogs/12.json", statusFault(503));
  finish(manager.performCatalogRefresh());
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包目录刷新失败：HTTP 503")));
  EXPECT_EQ(cacheDigests(rig), before);
  EXPECT_FALSE(manager.pointerETag());
  rig.storage().clearFault("catalogs/12.json");
  finish(manager.performCatalogRefresh());
  EXPECT_EQ(manager.catalog()->serial, 12);
  EXPECT_NE(cacheDigests(rig), before);
  // A pointer whose serial is below the accepted one is refused as stale.
  rig.storage().setFile("latest.json", tenPointer.toStdString());
  finish(manager.performCatalogRefresh());
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包目录刷新失败：目录序号回退（10 < 已接受 12）")));
  EXPECT_EQ(manager.catalog()->serial, 12);
}

TEST(LangPackRefresh, ACorruptCacheAtStartIsReportedAndLeftForTheNextRefresh) {
  ManagerRig rig;
  auto served = rig.serve(10);
  served.second.append(' ');
  rig.cache(served);
  LangPackManager& manager = rig.make();
  manager.start();
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：本机缓存目录无效（目录 sha256 不符），等待联网刷新")));
  EXPECT_EQ(manager.catalogStatus(), Status::none);
  EXPECT_FALSE(manager.catalog());
  // Without a catalog a failure is `failed`, which the queries report as unavailable.
  rig.storage().setFault("latest.json", statusFault(500));
  finish(manager.performCatalogRefresh());
  EXPECT_EQ(manager.catalogStatus(), Status::failed);
  EXPECT_TRUE(manager.catalogUnavailable());
  rig.storage().clearFault("latest.json");
  finish(manager.performCatalogRefresh());
  EXPECT_EQ(manager.catalogStatus(), Status::ready);
  EXPECT_EQ(readAll(rig.storeRoot() + QStringLiteral("/catalog/current.json")), catalogBytes(10, standardLanguages()));
}

}  // namespace
}  // namespace kelvane
