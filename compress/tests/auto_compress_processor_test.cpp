/*
 * Runs the processor on real files in a temporary watched folder and checks together what it
 * leaves behind: the file itself, the backup, the history record and the ledger. The fixture keeps
 * store, database and watched folder under one temporary home, and each test builds its processors
 * from them. A record ID is made before a file is processed, and it ties the backup folder and the
 * database task to that call. The ledger belongs to the test, so what was already handled is
 * remembered just as long as the same ledger, or its stored copy, is passed on.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "auto_compress_processor.h"
#include "l10n.h"
#include "qt_test_files.h"
#include "unreadable_file.h"

namespace kelvane {
namespace {

using l10n::localizedString;
using Kind = KVAutoProcessOutcome::Kind;

using test::decodesIndependently;

// The temporary home is declared first and so destroyed last, after the registry and database
// whose files lie inside it. Each test gets a fresh instance, which is why the task counts below
// can be exact.
class AutoCompressProcessor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // The variables must be set before the store and database are made, or code that looks them up
    // could reach the real user's directories. They stay set for the process after the test; the
    // next SetUp overwrites them.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath("state")));
    // The store takes a function that yields its root. The lambda holds its own copy of the path,
    // so it does not depend on the fixture's members.
    store = KVArchiveStore{[root = home.filePath("data/Kelvane")] { return root; }};
    db = registry.open(store);
    ASSERT_TRUE(db);
    folder = home.filePath("watched");
    ASSERT_TRUE(QDir().mkpath(folder));
  }

  // A null database gives a processor that keeps no records, and a writer with replaced steps lets
  // a test make the write fail. The overload below passes the fixture's own database.
  KVAutoCompressProcessor processor(std::shared_ptr<KVHistoryDatabase> withDb, KVSafeWriter writer = {}) {
    return KVAutoCompressProcessor(KVTaskArchive(store, std::move(withDb), KVHistorySource::automatic),
                                   std::move(writer));
  }
  KVAutoCompressProcessor processor() { return processor(db); }

  // The name may contain a subfolder, as in "sub/b.png"; SetUp creates just the watched folder, so
  // writeFile has to make the rest.
  QString put(const QString& corpus, const QString& name) {
    const QByteArray bytes = test::corpusFile(corpus);
    const QString path = folder + "/" + name;
    test::writeFile(path, bytes);
    return path;
  }
  // The path starts with a record ID, optionally followed by the backed-up file's name.
  QString originals(const QString& rest) const { return store.originalsDirectory() + "/" + rest; }

  QTemporaryDir home;
  KVArchiveStore store;
  KVHistoryDatabaseRegistry registry;
  std::shared_ptr<KVHistoryDatabase> db;
  QString folder;
};

TEST_F(AutoCompressProcessor, CompressesInPlaceUnderTheOutputFormatsExtensionWithABackupAndOneRecord) {
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg", "png/Spring.png", "tiff/blue-purple-pink.lzwcompressed.tiff");
  KELVANE_REQUIRE_TOOLS("identify", "heif-info", "heif-enc", "convert");
  // A HEIF made at a high quality, which the smart re-encode brings down; a small one, as a HEIF
  // search costs a second a megapixel.
  const QString heif = home.filePath("made.heic");
  const QString small = home.filePath("small.png");
  ASSERT_EQ(QProcess::execute("convert", {test::corpusPath("png/Spring.png"), "-resize", "400x300", small}), 0);
  ASSERT_EQ(QProcess::execute("heif-enc", {"-q", "95", small, "-o", heif}), 0);
  struct Case {
    const char* corpus;
    const char* name;
    const char* written;
  };
  // Only the extension changes and the base name keeps its case: IMAGE.PNG becomes IMAGE.png. The
  // row with an empty corpus name uses the HEIF made above.
  const Case cases[] = {
      {"photo/FreshFlower.jpg", "photo.jpeg", "photo.jpg"},
      {"png/Spring.png", "IMAGE.PNG", "IMAGE.png"},
      {"tiff/blue-purple-pink.lzwcompressed.tiff", "pic.tif", "pic.tiff"},
      {"", "a.HEIF", "a.heif"},
  };
  const KVAutoCompressProcessor p = processor();
  // One ledger serves all four rows, as it would for a folder, so an entry for one file must not
  // affect the next.
  KVProcessedLedger ledger;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString source = *c.corpus ? put(c.corpus, c.name) : folder + "/" + c.name;
    if (!*c.corpus) test::writeFile(source, test::readFile(heif));
    // Read before processing, because the source path no longer exists afterwards.
    const QByteArray original = test::readFile(source);
    const QString id = p.makeRecordID();
    const KVAutoProcessOutcome outcome = p.process(QUrl::fromLocalFile(source), id, ledger);
    ASSERT_EQ(outcome.kind, Kind::compressed) << outcome.reason.toStdString();

    const QString written = folder + "/" + c.written;
    // The check on IMAGE.PNG needs a file system that tells case apart; elsewhere IMAGE.png would
    // answer to the old name too.
    EXPECT_FALSE(QFileInfo::exists(source));
    ASSERT_TRUE(QFileInfo::exists(written));
    // The difference is signed and then cast, so it makes sense only for an output smaller than
    // the original, which the compressed outcome stands for.
    EXPECT_EQ(outcome.savedBytes, static_cast<std::uint64_t>(original.size() - QFileInfo(written).size()));
    EXPECT_TRUE(decodesIndependently(written));
    EXPECT_EQ(test::readFile(originals(id + "/" + c.name)), original);
    // The entry is stored under the written path, not the source path. That lets the event caused
    // by the rename to photo.jpg be recognised.
    EXPECT_TRUE(ledger.lookup(written).has_value());

    const auto task = db->task(id);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->source, KVHistorySource::automatic);
    ASSERT_EQ(task->files.size(), 1u);
    EXPECT_EQ(task->files[0].status, KVArchivedFileStatus::done);
    EXPECT_EQ(task->files[0].sourcePath, source);
    // The backup path is relative to the record's own folder, so it is the bare original name
    // without the ID.
    EXPECT_EQ(task->files[0].backupRelPath, QString(c.name));
    EXPECT_EQ(task->files[0].outputSize, static_cast<std::uint64_t>(QFileInfo(written).size()));
    EXPECT_TRUE(task->restorable);

    // The event of its own write comes back: unchanged, no record.
    const QString again = p.makeRecordID();
    EXPECT_EQ(p.process(QUrl::fromLocalFile(written), again, ledger),
              KVAutoProcessOutcome::skipped(localizedString("desktop.auto.reasonUnchanged")));
    // The second call has its own ID, so a record made by mistake could not hide behind the first
    // one.
    EXPECT_FALSE(db->task(again));
  }
  EXPECT_EQ(db->allTasks().size(), 4u);
}

// A new modification time alone is processed again; an output that is not smaller leaves the file
// as it is, with no record and no backup left behind.
TEST_F(AutoCompressProcessor, ANewMtimeIsProcessedAgainAndAResultThatIsNotSmallerChangesNothing) {
  KELVANE_REQUIRE_CORPUS("screenshot/brushes-dialog-simple.png");
  // The first pass compresses the file, and the second then starts from bytes that have little
  // left to give.
  const KVAutoCompressProcessor p = processor();
  KVProcessedLedger ledger;
  const QString path = put("screenshot/brushes-dialog-simple.png", "shot.png");
  ASSERT_EQ(p.process(QUrl::fromLocalFile(path), p.makeRecordID(), ledger).kind, Kind::compressed);
  const QByteArray once = test::readFile(path);

  // The bytes stay the same and only the times move, so the ledger entry no longer matches
  // although the content does.
  const utimbuf later{1'900'000'000, 1'900'000'000};
  ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &later), 0);
  const QString id = p.makeRecordID();
  // The reason tells the two skips apart: "already optimal" shows that the file was really
  // compressed again and the result rejected, where a ledger match would have said "unchanged".
  EXPECT_EQ(p.process(QUrl::fromLocalFile(path), id, ledger),
            KVAutoProcessOutcome::skipped(localizedString("desktop.auto.noteAlreadyOptimal")));
  EXPECT_EQ(test::readFile(path), once);
  EXPECT_FALSE(db->task(id));
  EXPECT_FALSE(QFileInfo::exists(originals(id)));
  // The one task is the record of the first compression.
  EXPECT_EQ(db->allTasks().size(), 1u);
  // Remembered as it is now: the next event for it is unchanged.
  EXPECT_EQ(p.process(QUrl::fromLocalFile(path), p.makeRecordID(), ledger).reason,
            localizedString("desktop.auto.reasonUnchanged"));
}

TEST_F(AutoCompressProcessor, NonImagesTemporaryNamesFoldersLinksFifosAndVanishedFilesAreIgnored) {
  KELVANE_REQUIRE_CORPUS("png/Spring.png");
  // The link below points to this valid image, so the link can be ignored only for being a link.
  const QString image = put("png/Spring.png", "real.png");
  // Every one of these holds valid PNG bytes, report.pdf included, so the name alone must lead to
  // the ignored outcome.
  for (const char* name : {".DS_Store", "~$notes.png", "~draft.png", "shot.png.part", "x.png.crdownload", "report.pdf",
                           ".kelvane-tmp-1.png", ".hidden.png"})
    put("png/Spring.png", name);
  ASSERT_TRUE(QDir().mkpath(folder + "/folder.png"));
  ASSERT_EQ(::symlink(QFile::encodeName(image).constData(), QFile::encodeName(folder + "/link.png").constData()), 0);
  // Opening a FIFO for reading blocks until a writer appears, so a processor that opened it before
  // checking the file type would hang here.
  ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/fifo.png").constData(), 0600), 0);

  const KVAutoCompressProcessor p = processor();
  KVProcessedLedger ledger;
  // Hidden brings in the dot names and System the FIFO; without these flags the listing would
  // leave them out and they would go untested.
  for (const QString& name :
       QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    if (name == "real.png") continue;
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(p.process(QUrl::fromLocalFile(folder + "/" + name), p.makeRecordID(), ledger),
              KVAutoProcessOutcome::ignored());
  }
  // This path was never created, which looks the same to the processor as a file deleted between
  // its event and the call.
  EXPECT_EQ(p.process(QUrl::fromLocalFile(folder + "/gone.png"), p.makeRecordID(), ledger),
            KVAutoProcessOutcome::ignored());
  EXPECT_TRUE(db->allTasks().empty());
  EXPECT_TRUE(ledger.entries.empty());
  // Ignoring leaves no trace at all: the directory for backups has not even been created.
  EXPECT_FALSE(QFileInfo::exists(store.originalsDirectory()));
}

TEST_F(AutoCompressProcessor, WithoutAHistoryDatabaseFilesAreStillCompressed) {
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg");
  // The null goes to the processor alone. The fixture's database stays open, so the last check can
  // show that nothing reached it by another way.
  const KVAutoCompressProcessor p = processor(nullptr);
  KVProcessedLedger ledger;
  const QString path = put("photo/FreshFlower.jpg", "f.jpg");
  // The size is taken from a temporary QFileInfo, since a kept one may answer later from its
  // cache.
  const auto before = QFileInfo(path).size();
  EXPECT_EQ(p.process(QUrl::fromLocalFile(path), p.makeRecordID(), ledger).kind, Kind::compressed);
  EXPECT_LT(QFileInfo(path).size(), before);
  EXPECT_TRUE(db->allTasks().empty());
}

// A file that fails (its write, or its decoding) is left as it was, recorded as failed, and keeps
// no backup: there is nothing to restore.
TEST_F(AutoCompressProcessor, AFailedFileKeepsTheOriginalAndNoBackup) {
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg");
  // Only the replace step is changed and the others stay live. It returns an error number and
  // moves nothing, so the target must still hold its original bytes.
  KVWriteSteps failingWrites = KVWriteSteps::live();
  failingWrites.replace = [](const QString&, const QString&) { return EIO; };
  // An empty cause means the failure did not come from reading the image; the test then asks just
  // for some reason text.
  struct Case {
    const char* name;
    QByteArray bytes;
    KVWriteSteps steps;
    std::optional<KVUnreadableCause> cause;  // said in the same sentence as in every window
  };
  // The explicit length 18 is the 8-byte PNG signature plus the ten characters after it: the file
  // looks like a PNG by its start but cannot be decoded.
  const Case cases[] = {
      {"write.jpg", test::corpusFile("photo/FreshFlower.jpg"), failingWrites, std::nullopt},
      {"broken.png", QByteArray("\x89PNG\r\n\x1a\nnot really", 18), KVWriteSteps::live(), KVUnreadableCause::damaged},
      {"empty.png", QByteArray(), KVWriteSteps::live(), KVUnreadableCause::empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KVAutoCompressProcessor p = processor(db, KVSafeWriter(c.steps));
    // A new ledger for each row, so the check that it is empty speaks of this file alone.
    KVProcessedLedger ledger;
    const QString path = folder + "/" + c.name;
    test::writeFile(path, c.bytes);
    const QString id = p.makeRecordID();
    const KVAutoProcessOutcome outcome = p.process(QUrl::fromLocalFile(path), id, ledger);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_FALSE(outcome.reason.isEmpty());
    if (c.cause) {
      EXPECT_EQ(outcome.reason, unreadableMessage(*c.cause));
    }
    EXPECT_EQ(test::readFile(path), c.bytes);
    EXPECT_TRUE(ledger.entries.empty());  // tried again on the next change
    const auto task = db->task(id);
    ASSERT_TRUE(task);
    // Unlike a skipped file, a failed one does get a record, with the outcome's reason as its
    // note.
    EXPECT_EQ(task->files.at(0).status, KVArchivedFileStatus::failed);
    EXPECT_EQ(task->files.at(0).note, outcome.reason);
    EXPECT_EQ(task->files.at(0).backupRelPath, std::nullopt);
    EXPECT_FALSE(task->restorable);
    EXPECT_FALSE(QFileInfo::exists(originals(id)));
  }
}

// After a restart the stored ledger still knows what was compressed, so a rescan does not
// compress it a second time.
TEST_F(AutoCompressProcessor, TheLedgerOutlivesARestartSoARescanDoesNotRecompress) {
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg", "png/Spring.png");
  put("photo/FreshFlower.jpg", "a.jpg");
  // The subfolder shows that a scan descends; both files must count as compressed below.
  put("png/Spring.png", "sub/b.png");
  const QString path = ledgerPath(store.rootDirectory());
  {
    // The scope ends the first ledger's life, so the one loaded afterwards knows only what was
    // stored under the path and the task name "T1".
    KVProcessedLedger ledger = KVProcessedLedger::load(KVLedgerStore::open(path), "T1");
    const KVScanCounts counts = processor().scanFolder(QUrl::fromLocalFile(folder), ledger);
    EXPECT_EQ(counts.compressed, 2);
  }
  const QByteArray a = test::readFile(folder + "/a.jpg");
  KVProcessedLedger reloaded = KVProcessedLedger::load(KVLedgerStore::open(path), "T1");
  EXPECT_EQ(reloaded.entries.size(), 2u);
  EXPECT_EQ(processor().scanFolder(QUrl::fromLocalFile(folder), reloaded), (KVScanCounts{0, 2, 0, 0}));
  // Unchanged bytes and still two records show that the rescan wrote nothing, rather than
  // compressing again to the same size.
  EXPECT_EQ(test::readFile(folder + "/a.jpg"), a);
  EXPECT_EQ(db->allTasks().size(), 2u);
  // Another task's ledger is its own.
  EXPECT_TRUE(KVProcessedLedger::load(KVLedgerStore::open(path), "T2").entries.empty());
}

// Three of the five files are candidates. With a limit of 2 the scan takes a.jpg and c.jpg from
// the folder itself and leaves a/b.jpg in the subfolder.
TEST_F(AutoCompressProcessor, AScanTakesCandidatesInNameOrderUpToItsLimitAndReportsProgress) {
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg");
  for (const char* name : {"c.jpg", "a/b.jpg", "a.jpg", ".hidden/x.jpg", "notes.txt"})
    put("photo/FreshFlower.jpg", name);
  std::vector<std::pair<int, int>> progress;
  KVProcessedLedger ledger;
  const KVScanCounts counts = processor().scanFolder(
      QUrl::fromLocalFile(folder), ledger, [&](int done, int total) { progress.emplace_back(done, total); }, 2);
  EXPECT_EQ(counts.compressed, 2);
  // Progress comes after each file, starting at 1, and the total is the limited number 2, not the
  // three candidates found.
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
  QStringList handled;
  // Cuts the folder and the slash after it from each ledger path, leaving the name relative to the
  // watched folder.
  for (const auto& [p, fp] : ledger.entries) handled << QFileInfo(p).filePath().mid(folder.size() + 1);
  EXPECT_EQ(handled, (QStringList{"a.jpg", "c.jpg"}));
}

TEST_F(AutoCompressProcessor, RecordIdsCarryTheTimeAndFourCharactersAndDoNotRepeat) {
  const KVAutoCompressProcessor p = processor();
  QSet<QString> seen;
  for (int i = 0; i < 200; ++i) {
    const QString id = p.makeRecordID();
    EXPECT_TRUE(QRegularExpression("^auto-\\d{8}-\\d{6}-\\d{3}-[0-9A-F]{4}$").match(id).hasMatch()) << id.toStdString();
    seen.insert(id);
  }
  // IDs made at the same moment differ only in the four hex digits, 65536 values, so a rare repeat
  // is allowed: 191 distinct IDs out of 200 still pass.
  EXPECT_GT(seen.size(), 190);
}

}  // namespace
}  // namespace kelvane
