// The store: its folders, the lock between processes (held by flock(1) in another process), the
// catalog cache, the state file written atomically and read back (checked with jq), the reading
// rule for broken files, and which "dir" values may ever name an installed folder.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "langpack_store.h"
#include "langpack_testing.h"
#include "log.h"

namespace kelvane {
namespace {

using test::readAll;
using test::runTool;
using test::writeAll;

// The tests put a LangPackStore in a throwaway folder, have it write, lock, measure or delete, and
// judge the result mostly from outside: with jq, df, flock, sha256sum or a plain read of the
// files. The record from sampleState() goes through saveState() and loadState() unchanged, and its
// encoded bytes are also the starting point for the broken variants. Tests that put files into the
// store's folders call ensureFolders() first, while the state file and the lock work in a bare
// root. The log and the environment variables belong to the whole process, so tests touching them
// compare before and after, or put the old value back.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

LangPackStateFile sampleState() {
  LangPackStateFile state;
  state.catalogSerial = 42;
  LangPackStateFile::Direction direction;
  direction.build = QStringLiteral("1.4.0+abc.123");
  direction.dir = QStringLiteral("models/en-zh-Hans/abc123");
  // This is 2^53 + 1, the first positive whole number a double cannot hold. A size that passed
  // through a double on its way to or from JSON would come back as 9007199254740992 and fail the
  // comparison.
  direction.diskSize = 9007199254740993;
  // One-digit hours and minutes in UTC show the zero padding: the file must hold
  // 2026-12-17T08:09:10Z, without a fraction.
  direction.installedAt = QDateTime(QDate(2026, 12, 17), QTime(8, 9, 10), Qt::UTC);
  direction.files = {
      {QStringLiteral("model"), QStringLiteral("model.intgemm.alphas.bin"), 206, QString(64, QLatin1Char('a'))},
      {QStringLiteral("vocab"), QStringLiteral("vocab.spm"), 11, QString(64, QLatin1Char('b'))}};
  state.directions[QStringLiteral("en-zh-Hans")] = direction;
  return state;
}

// With -r jq prints strings without their quotes, and trimming drops the final newline, so
// expected values are plain text, numbers and booleans included. A failed run is reported here
// without ending the test.
QString jq(const QString& filter, const QString& file) {
  const test::ToolRun run = runTool(QStringLiteral("jq"), {QStringLiteral("-r"), filter, file});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  return QString::fromUtf8(run.out).trimmed();
}

TEST(LangPackStore, LivesUnderTheDataHomeAndMakesItsFolders) {
  EXPECT_EQ(LangPackStore::defaultRoot(), qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Kelvane/Translate"));
  QTemporaryDir home;
  // Neither a nor a/b exists yet, so ensureFolders() has to make the missing parents as well.
  LangPackStore store(home.filePath(QStringLiteral("a/b/Translate")));
  ASSERT_TRUE(store.ensureFolders());
  for (const char* folder : {"catalog", "models", "staging", "downloads"})
    EXPECT_TRUE(QFileInfo(store.root() + QLatin1Char('/') + QLatin1String(folder)).isDir()) << folder;
  // A file where a folder belongs is the first failure, and the rest is not attempted.
  LangPackStore blocked(home.filePath(QStringLiteral("blocked")));
  ASSERT_TRUE(QDir().mkpath(blocked.root()));
  ASSERT_TRUE(writeAll(blocked.modelsFolder(), "x"));
  // The order of creation shows here: the catalog folder is made, models fails because a file has
  // its name, and staging, which comes later, must still be absent.
  EXPECT_FALSE(blocked.ensureFolders());
  EXPECT_TRUE(QFileInfo(blocked.catalogFolder()).isDir());
  EXPECT_FALSE(QFileInfo::exists(blocked.stagingFolder()));
  // statvfs's free blocks for an unprivileged user, as df counts them (measured on both sides of
  // ours, since other processes write meanwhile).
  auto dfFree = [&] {
    // -B1 makes df count in bytes. Its output is a heading and one row, so value(1) is the number;
    // if df fails, the text converts to 0 and the ASSERT_GT below stops the test.
    const test::ToolRun df =
        runTool(QStringLiteral("df"), {QStringLiteral("--output=avail"), QStringLiteral("-B1"), store.root()});
    return QString::fromLatin1(df.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(1).trimmed().toLongLong();
  };
  const int64_t before = dfFree();
  const int64_t ours = store.availableDiskBytes();
  const int64_t after = dfFree();
  ASSERT_GT(before, 0);
  const int64_t slack = 256LL * 1024 * 1024;
  EXPECT_GE(ours, std::min(before, after) - slack);
  EXPECT_LE(ours, std::max(before, after) + slack);
  // Where nothing can be measured the answer is the largest int64_t, not 0, so an unknown amount
  // of space does not look like a full disk.
  EXPECT_EQ(LangPackStore(QStringLiteral("/nonexistent-kelvane/a/Translate")).availableDiskBytes(),
            std::numeric_limits<int64_t>::max());

  // Without XDG_DATA_HOME the store lies in ~/.local/share.
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  // The variable is shared by the whole process. The check that follows is an EXPECT, which
  // carries on after a failure, so the saved value is put back either way.
  qunsetenv("XDG_DATA_HOME");
  EXPECT_EQ(LangPackStore::defaultRoot(), QDir::homePath() + QStringLiteral("/.local/share/Kelvane/Translate"));
  qputenv("XDG_DATA_HOME", saved);
}

TEST(LangPackStore, OneProcessHoldsTheLock) {
  QTemporaryDir home;
  LangPackStore store(home.path());
  // Another process takes the lock and says so; only then is ours tried.
  QProcess holder;
  holder.setWorkingDirectory(home.path());
  // flock keeps the lock for as long as its command runs. The shell prints "held" once it has the
  // lock and then blocks in read, so the lock lasts until its input is closed. The relative name
  // .lock means the store's own file because of the working directory set above.
  holder.start(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral(".lock"), QStringLiteral("-c"),
                                         QStringLiteral("echo held; read line")});
  ASSERT_TRUE(holder.waitForStarted(60000));
  ASSERT_TRUE(holder.waitForReadyRead(60000));
  ASSERT_EQ(holder.readLine().trimmed(), QByteArray("held"));
  EXPECT_FALSE(store.tryLock());
  EXPECT_FALSE(store.holdsLock());
  holder.closeWriteChannel();  // its shell reads the end and lets go
  // The lock is free for certain once flock has ended; trying before that would race with its
  // exit.
  ASSERT_TRUE(holder.waitForFinished(60000));

  EXPECT_TRUE(store.tryLock());
  EXPECT_TRUE(store.tryLock());  // again, without opening the file again
  // Now ours is held: flock(1) cannot take it.
  EXPECT_EQ(runTool(QStringLiteral("flock"),
                    {QStringLiteral("-n"), home.filePath(QStringLiteral(".lock")), QStringLiteral("true")})
                .exitCode,
            1);
  // A second store in the same process is refused too. This fits flock(2), whose locks belong to
  // the open file and not to the process; `store` must still be alive and holding here.
  LangPackStore second(home.path());
  EXPECT_FALSE(second.tryLock());
}

TEST(LangPackStore, WritesTheStateFileAtomicallyAndReadsItBack) {
  QTemporaryDir home;
  LangPackStore store(home.path());
  const LangPackStateFile state = sampleState();
  ASSERT_TRUE(store.saveState(state));
  const QString path = store.statePath();
  // Reading with jq first keeps an error shared by the store's writer and reader from cancelling
  // itself out in the round trip further down.
  EXPECT_EQ(jq(QStringLiteral(".schema"), path), QStringLiteral("1"));
  EXPECT_EQ(jq(QStringLiteral(".catalog_serial"), path), QStringLiteral("42"));
  EXPECT_EQ(jq(QStringLiteral(".directions[\"en-zh-Hans\"].dir"), path), QStringLiteral("models/en-zh-Hans/abc123"));
  EXPECT_EQ(jq(QStringLiteral(".directions[\"en-zh-Hans\"].installed_at"), path),
            QStringLiteral("2026-12-17T08:09:10Z"));
  EXPECT_EQ(jq(QStringLiteral(".directions[\"en-zh-Hans\"].files[1].name"), path), QStringLiteral("vocab.spm"));
  const QByteArray text = readAll(path);
  // The raw bytes are searched because jq may round a number this large. The space after the colon
  // counts as well: the broken-file test replaces text in this same layout.
  EXPECT_TRUE(text.contains("\"disk_size\": 9007199254740993")) << text.toStdString();
  EXPECT_TRUE(text.contains("models/en-zh-Hans/abc123"));  // plain slashes
  EXPECT_EQ(store.loadState(), state);
  // No temporary file stays beside it.
  EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("state.json")});

  // No serial is set, so its key must be left out of the file, not written as null or 0. The
  // mixed-case "EN-De" must come back as it was, and its entry still names the en-zh-Hans folder:
  // saving and loading do not compare the two.
  LangPackStateFile bare;
  bare.directions[QStringLiteral("EN-De")] = state.directions.begin()->second;
  ASSERT_TRUE(store.saveState(bare));
  EXPECT_EQ(jq(QStringLiteral("has(\"catalog_serial\")"), path), QStringLiteral("false"));
  EXPECT_EQ(jq(QStringLiteral(".directions | keys[0]"), path), QStringLiteral("EN-De"));
  EXPECT_EQ(store.loadState(), bare);
}

TEST(LangPackStore, ABrokenStateFileReadsAsEmptyWithOneWarning) {
  QTemporaryDir home;
  LangPackStore store(home.path());
  EXPECT_EQ(store.loadState(), LangPackStateFile{});  // missing: no warning
  // Apart from the two written by hand, the variants change one spot of a valid file, so one rule
  // is tested at a time. If a replacement stopped matching the encoder's layout, the file would
  // load as the full sample state and the test would fail instead of passing unnoticed.
  const QByteArray good = encodeStateFile(sampleState());
  QByteArray fractional = good;
  fractional.replace("08:09:10Z", "08:09:10.500Z");
  QByteArray schema2 = good;
  schema2.replace("\"schema\": 1", "\"schema\": 2");
  // The serial may be missing, as the bare state shows, but "directions" may not.
  QByteArray noDirections = R"({"schema":1,"catalog_serial":3})";
  QByteArray stringSize = good;
  // The quote before size keeps "disk_size" out of the match, and 11 picks the second file, not
  // the first with its 206.
  stringSize.replace("\"size\": 11", "\"size\": \"11\"");
  const QString warning = QStringLiteral("语言包 state.json 无法解析，按空状态处理");
  for (const QByteArray& bytes : {QByteArray("{not json"), fractional, schema2, noDirections, stringSize}) {
    ASSERT_TRUE(writeAll(store.statePath(), bytes));
    // Log lines are written from a queue. Without this wait, the warning of the previous round
    // could arrive after `before` was counted and be taken for this round's.
    sharedLogger().waitForQueuedLines();
    const qsizetype before = test::loggedText(test::programHome()).count(warning);
    EXPECT_EQ(store.loadState(), LangPackStateFile{}) << bytes.toStdString();
    sharedLogger().waitForQueuedLines();
    EXPECT_EQ(test::loggedText(test::programHome()).count(warning), before + 1) << bytes.toStdString();
    EXPECT_EQ(readAll(store.statePath()), bytes);  // left for the next save to replace
  }
}

TEST(LangPackStore, OnlyAWellFormedDirUnderTheStoreCountsAsInstalled) {
  QTemporaryDir home;
  QTemporaryDir outside;
  LangPackStore store(home.filePath(QStringLiteral("store")));
  ASSERT_TRUE(store.ensureFolders());
  ASSERT_TRUE(QDir().mkpath(store.modelsFolder() + QStringLiteral("/en-de/abc123")));
  ASSERT_TRUE(QDir().mkpath(store.modelsFolder() + QStringLiteral("/de-en")));
  ASSERT_TRUE(QFile::link(outside.path(), store.modelsFolder() + QStringLiteral("/de-en/linked")));
  // Here the direction's folder is itself the link. Since outside/tok exists, models/en-fr/tok
  // does lead to a real folder, and the refusal can come only from the link on the way.
  ASSERT_TRUE(QFile::link(outside.path(), store.modelsFolder() + QStringLiteral("/en-fr")));
  ASSERT_TRUE(QDir().mkpath(outside.path() + QStringLiteral("/tok")));
  ASSERT_TRUE(writeAll(outside.filePath(QStringLiteral("keep")), "mine"));

  struct Case {
    const char* direction;
    const char* dir;
    bool counts;
  } cases[] = {
      {"en-de", "models/en-de/abc123", true},
      {"en-de", "models/en-de/abc123/", false},
      {"en-de", "models/en-de/../en-de/abc123", false},
      {"en-de", "models/de-en/abc123", false},  // another direction's folder
      {"en-de", "/tmp", false},
      {"en-de", "models/en-de/missing1", false},
      {"en-de", "models/en-de/abc.123", false},
      {"en-de", "models/en-de", false},
      {"en-de", "", false},
      {"en-de", "models/en-de/abc123\n", false},
      {"../x", "models/../x/abc123", false},
      {"de-en", "models/de-en/linked", false},  // a link to a folder elsewhere
      {"en-fr", "models/en-fr/tok", false},     // a link on the way
  };
  // The entry has nothing but its dir, so the answer rests on the path alone. Just one row counts;
  // missing1 is well formed but has no folder, abc.123 has a dot that folder tokens drop, and the
  // trailing newline catches a pattern ending in $, which would let it through.
  for (const Case& c : cases) {
    LangPackStateFile::Direction entry;
    entry.dir = QString::fromLatin1(c.dir);
    EXPECT_EQ(store.installedFolder(QString::fromLatin1(c.direction), entry).has_value(), c.counts) << c.dir;
  }

  // Deleting everything never follows the links out of the store.
  store.removeAll();
  // Two links under models lead to the outside folder, so a recursive delete that followed either
  // of them would take this file with it.
  EXPECT_EQ(readAll(outside.filePath(QStringLiteral("keep"))), QByteArray("mine"));
  EXPECT_FALSE(QFileInfo::exists(store.modelsFolder()));
}

TEST(LangPackStore, CachesCatalogBytesAndRemovesOnlyNamedPartials) {
  QTemporaryDir home;
  LangPackStore store(home.path());
  ASSERT_TRUE(store.ensureFolders());
  // The uneven spaces and the CRLF would not survive parsing and writing again, so equal bytes
  // prove the cache stores what it was given.
  const QByteArray pointer = "{\"serial\": 42 }\r\n", catalog = "{ \"x\":1}";
  ASSERT_TRUE(store.writeCatalog(pointer, catalog));
  EXPECT_EQ(readAll(store.catalogFolder() + QStringLiteral("/latest.json")), pointer);
  EXPECT_EQ(readAll(store.catalogFolder() + QStringLiteral("/current.json")), catalog);

  const QString name(64, QLatin1Char('c'));
  for (const auto& path : {store.partPath(name), store.partMetaPath(name), store.downloadPath(name)}) {
    ASSERT_TRUE(path);
    ASSERT_TRUE(writeAll(*path, "x"));
  }
  ASSERT_TRUE(writeAll(store.downloadsFolder() + QStringLiteral("/other.gz"), "x"));
  store.removePartials(QStringLiteral("../state"));  // not a pack name: nothing happens
  store.removePartials(name);
  store.removePartials(name);  // nothing left: still fine
  EXPECT_EQ(QDir(store.downloadsFolder()).entryList(QDir::Files), QStringList{QStringLiteral("other.gz")});
  // A name that is not a pack name gives no path at all, so it cannot lead out of the downloads
  // folder.
  EXPECT_FALSE(store.partPath(QStringLiteral("../../etc/passwd")));
}

TEST(LangPackStore, MeasuresFoldersAndMakesBuildTokens) {
  QTemporaryDir home;
  EXPECT_EQ(LangPackStore::directorySize(home.filePath(QStringLiteral("missing"))), 0);
  ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("a/b"))));
  ASSERT_TRUE(writeAll(home.filePath(QStringLiteral("a/one")), QByteArray(100, 'x')));
  ASSERT_TRUE(writeAll(home.filePath(QStringLiteral("a/b/.hidden")), QByteArray(23, 'x')));
  ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("a/one")), home.filePath(QStringLiteral("a/link"))));
  // 100 + 23 = 123: hidden and nested files count, the link does not. Following it would give 223.
  EXPECT_EQ(LangPackStore::directorySize(home.filePath(QStringLiteral("a"))), 123);
  EXPECT_EQ(LangPackStore::fileSize(home.filePath(QStringLiteral("a/one"))), 100);
  // A missing file has no size, which differs from size 0, whereas a missing folder above measures
  // 0.
  EXPECT_FALSE(LangPackStore::fileSize(home.filePath(QStringLiteral("a/none"))));

  // The token is what follows the plus sign with the dot dropped, the same abc123 that the sample
  // state has in its dir.
  EXPECT_EQ(buildFolderToken(QStringLiteral("1.4.0+abc.123")), QStringLiteral("abc123"));
  EXPECT_EQ(buildFolderToken(QStringLiteral("2.0+r7")), QStringLiteral("r7"));
  // With nothing usable after the plus, or no plus at all, the token is the first 12 hex digits of
  // the SHA-256 of the whole id. The id goes in on standard input without a newline, which would
  // change the digest.
  for (const char* id : {"2.0+--", "2.0"}) {
    const QString token = buildFolderToken(QString::fromLatin1(id));
    const test::ToolRun digest = runTool(QStringLiteral("sha256sum"), {}, QByteArray(id));
    EXPECT_EQ(token, QString::fromLatin1(digest.out.left(12))) << id;
  }
}

}  // namespace
}  // namespace kelvane
