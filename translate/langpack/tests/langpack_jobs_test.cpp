// Job execution against the fake pack storage: a language's packs fetched and
// unpacked into models/ (checked with sha256sum and jq), a pack shared by two
// directions fetched once, a file identical to an installed one copied instead
// of fetched, a rebuild under the same folder token replacing the folder in
// place, and a failed move keeping the old folder and its record.

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <stdio.h>

#include <random>

#include <gtest/gtest.h>

#include "file_environment.h"
#include "langpack_jobs_testing.h"

namespace kelvane {
namespace {

using namespace test;

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

TEST(LangPackJobs, ALanguageIsFetchedOnceUnpackedIntoModelsAndRecorded) {
  ManagerRig rig;
  PackShelf shelf(rig);
  shelf.addLanguage(QStringLiteral("de"));
  shelf.addLanguage(QStringLiteral("zh-Hans"));
  shelf.publish(10);
  LangPackManager& manager = makeWithRunner(rig);
  manager.start();
  test::finish(manager.performCatalogRefresh());
  ASSERT_TRUE(manager.catalog());
  std::vector<std::pair<QString, bool>> ready;
  QObject::connect(&manager, &LangPackManager::readyEvent,
                   [&](const QString& code, bool fromOverlay) { ready.emplace_back(code, fromOverlay); });
  std::vector<LangPackState::Kind> seen;
  QObject::connect(&manager, &LangPackManager::statesChanged,
                   [&] { seen.push_back(manager.state(QStringLiteral("de")).kind); });

  manager.download(QStringLiteral("de"), true, false);
  settle(manager);
  ASSERT_TRUE(manager.isReady(QStringLiteral("de"))) << rig.lines.back().second.toStdString();
  EXPECT_EQ(ready, (std::vector<std::pair<QString, bool>>{{QStringLiteral("de"), true}}));
  EXPECT_NE(std::ranges::find(seen, Kind::downloading), seen.end());
  EXPECT_NE(std::ranges::find(seen, Kind::verifying), seen.end());
  EXPECT_EQ(manager.state(QStringLiteral("de")).kind, Kind::ready);
  // The shared vocabulary was fetched once and unpacked into both folders.
  EXPECT_EQ(shelf.requests(QStringLiteral("de-en"), QStringLiteral("1.0.0+b1"), QStringLiteral("vocab")) +
                shelf.requests(QStringLiteral("en-de"), QStringLiteral("1.0.0+b1"), QStringLiteral("vocab")),
            1);
  const QString root = rig.storeRoot();
  EXPECT_EQ(runTool(QStringLiteral("jq"),
                    {QStringLiteral("-c"), QStringLiteral(".directions|keys"), root + QStringLiteral("/state.json")})
                .out.trimmed(),
            QByteArray(R"(["de-en","en-de"])"));
  // What sha256sum reads in models/ is what the catalog promised, file for
  // file.
  QString expected;
  for (const QString& direction : {QStringLiteral("de-en"), QStringLiteral("en-de")})
    for (const ModelFile& file : shelf.languages[QStringLiteral("de")][direction][0].files)
      expected += digestOf(file.raw) + QStringLiteral("  models/") + direction + QStringLiteral("/b1/") +
                  modelFileNames().at(file.role) + QLatin1Char('\n');
  QStringList listing = installedListing(root).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  listing.removeIf([](const QString& line) { return line.endsWith(QStringLiteral("build.json")); });
  listing.sort();
  QStringList sortedExpected = expected.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  sortedExpected.sort();
  EXPECT_EQ(listing, sortedExpected);
  EXPECT_TRUE(QDir(manager.store().downloadsFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  EXPECT_TRUE(QDir(manager.store().stagingFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  EXPECT_EQ(
      runTool(QStringLiteral("jq"), {QStringLiteral("-r"),
                                     QStringLiteral("[.direction, .build, .upstream_version, "
                                                    ".files[0].role, (.installed_at|test(\"^[0-9T:-]+Z$\"))]|@tsv"),
                                     root + QStringLiteral("/models/de-en/b1/build.json")})
          .out.trimmed(),
      QByteArray("de-en\t1.0.0+b1\t\tmodel\ttrue"));
  EXPECT_TRUE(rig.logged(QStringLiteral("语言包：de 已就绪（[\"de-en\", \"en-de\"]，下载 0 MB，用时 0 s）")));

  // zh-Hans shares nothing with de but an identical model file: copied from
  // de's folder, not fetched.
  shelf.languages[QStringLiteral("zh-Hans")][QStringLiteral("zh-Hans-en")][0].files[0].raw =
      shelf.languages[QStringLiteral("de")][QStringLiteral("de-en")][0].files[0].raw;
  shelf.publish(11);
  test::finish(manager.performCatalogRefresh());
  ASSERT_EQ(manager.catalog()->serial, 11);
  manager.download(QStringLiteral("zh-Hans"), false, false);
  settle(manager);
  ASSERT_TRUE(manager.isReady(QStringLiteral("zh-Hans")));
  EXPECT_EQ(shelf.requests(QStringLiteral("zh-Hans-en"), QStringLiteral("1.0.0+b1"), QStringLiteral("model")), 0);
  EXPECT_EQ(sha256sum(root + QStringLiteral("/models/zh-Hans-en/b1/model.intgemm.alphas.bin")),
            sha256sum(root + QStringLiteral("/models/de-en/b1/model.intgemm.alphas.bin")));
}

TEST(LangPackJobs, ARebuildUnderTheSameTokenReplacesTheFolderAndAFailedMoveKeepsTheOldOne) {
  ManagerRig rig;
  PackShelf shelf(rig);
  shelf.addLanguage(QStringLiteral("de"), QStringLiteral("1.0.0+b1"));
  shelf.publish(10);
  bool failMoves = false;
  LangPackManager& manager = makeWithRunner(rig, [&](const QString& from, const QString& to, unsigned flags) {
    if (failMoves) return EIO;
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                       flags) == 0
               ? 0
               : errno;
  });
  manager.start();
  test::finish(manager.performCatalogRefresh());
  manager.download(QStringLiteral("de"), false, false);
  settle(manager);
  ASSERT_TRUE(manager.isReady(QStringLiteral("de"))) << rig.logText();
  const QString before = installedListing(rig.storeRoot());

  // A rebuild whose folder token stays "b1".
  shelf.languages.clear();
  shelf.addLanguage(QStringLiteral("de"), QStringLiteral("1.1.0+b1"), "rebuilt");
  shelf.publish(11);
  test::finish(manager.performCatalogRefresh());
  failMoves = true;
  manager.enqueue(Job{QStringLiteral("de"), Origin::user, false, false, rig.clock.now()});
  settle(manager);
  // The failure is counted, and the earlier installation stays, usable and recorded.
  EXPECT_EQ(manager.attempts().at(QStringLiteral("de")), 1);
  EXPECT_TRUE(manager.interruptedJobs().contains(QStringLiteral("de")));
  EXPECT_EQ(manager.state(QStringLiteral("de")).kind, Kind::ready);
  EXPECT_EQ(installedListing(rig.storeRoot()), before);
  EXPECT_EQ(manager.installed().at(QStringLiteral("de-en")).build, QStringLiteral("1.0.0+b1"));
  EXPECT_EQ(runTool(QStringLiteral("jq"), {QStringLiteral("-r"), QStringLiteral(".directions[\"de-en\"].build"),
                                           rig.storeRoot() + QStringLiteral("/state.json")})
                .out.trimmed(),
            QByteArray("1.0.0+b1"));
  EXPECT_TRUE(QDir(manager.store().stagingFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

  failMoves = false;
  manager.retry(QStringLiteral("de"));
  settle(manager);
  EXPECT_EQ(manager.installed().at(QStringLiteral("de-en")).build, QStringLiteral("1.1.0+b1"));
  EXPECT_EQ(manager.installed().at(QStringLiteral("de-en")).dir, QStringLiteral("models/de-en/b1"));
  EXPECT_EQ(readAll(rig.storeRoot() + QStringLiteral("/models/de-en/b1/model.intgemm.alphas.bin")),
            shelf.languages[QStringLiteral("de")][QStringLiteral("de-en")][0].files[0].raw);
  EXPECT_EQ(QDir(rig.storeRoot() + QStringLiteral("/models/de-en")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("b1")});
  EXPECT_TRUE(QDir(manager.store().stagingFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A download does not hold the program open: quitting cancels the running job, whose slow transfer
// would otherwise keep the shared thread pool (which the application waits for) busy for minutes.
TEST(LangPackJobs, QuittingTheApplicationCancelsTheRunningDownload) {
  ManagerRig rig;
  PackShelf shelf(rig);
  shelf.addLanguage(QStringLiteral("de"));
  // Bytes that do not compress: the pack stays 512 KiB.
  std::mt19937 random(1);
  QByteArray noise(512 * 1024, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  shelf.languages[QStringLiteral("de")][QStringLiteral("de-en")][0].files[0].raw = noise;
  shelf.publish(10);
  // One 4 KiB piece a second: the whole pack would take minutes.
  FakeLangPackStorage::Fault slow;
  slow.pause = std::chrono::seconds(1);
  rig.storage().setFault(
      ("packs/" + PackShelf::packPath(QStringLiteral("de-en"), QStringLiteral("1.0.0+b1"), QStringLiteral("model")))
          .toStdString(),
      slow);
  LangPackManager& manager = makeWithRunner(rig);
  manager.start();
  test::finish(manager.performCatalogRefresh());
  manager.download(QStringLiteral("de"), false, false);
  // The transfer has begun once its partial file holds bytes.
  const QString pack = manager.catalog()->directions.at(QStringLiteral("de-en"))[0].files[0].pack.sha256;
  ASSERT_TRUE(ManagerRig::waitFor([&] { return QFileInfo(*manager.store().partPath(pack)).size() > 0; }));
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  QCoreApplication::exec();
  settle(manager);
  EXPECT_FALSE(manager.isReady(QStringLiteral("de")));
  EXPECT_TRUE(manager.attempts().empty());
}

}  // namespace
}  // namespace kelvane
