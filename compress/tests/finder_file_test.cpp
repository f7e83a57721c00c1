/*
 * Runs processPlannedFile on real files and then checks both the returned record and the disk: the
 * written file, the source, and the backup in the archive store. The fixture gives each test a
 * temporary home with source, output and archive folders, and its run helper builds the options
 * and archive for one request. The save mode and the convert flag together decide where output
 * goes and whether the source survives. Task IDs are fixed strings, so a test can work out where a
 * backup should be. The last test also compares the failure notes with the errors of
 * compressWorkspaceFile.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "desktop_testing.h"
#include "finder_file.h"
#include "l10n.h"
#include "qt_test_files.h"
#include "unreadable_file.h"
#include "workspace_job.h"

namespace kelvane {
namespace {

using l10n::localizedString;
using Status = KVArchivedFileStatus;
using Mode = KVRightClickSaveMode;

class FinderFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // Code that looks up XDG configuration finds a folder inside this test's home, not the
    // settings of whoever runs the tests. It is set again for each test, as each has a home of its
    // own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    // The store gets its root from a function. The lambda keeps its own copy of the path, so it
    // does not refer back to the fixture.
    store = KVArchiveStore{[root = home.filePath("data/Kelvane")] { return root; }};
    ASSERT_TRUE(QDir().mkpath(home.filePath("src")));
    ASSERT_TRUE(QDir().mkpath(home.filePath("out")));
  }

  // Requests may replace or remove their source, so they work on a copy in src and the corpus
  // stays as it is.
  QString put(const QString& corpus, const QString& name) {
    const QString path = home.filePath("src/" + name);
    test::writeFile(path, test::corpusFile(corpus));
    return path;
  }

  // The convert flag also picks the output format: WebP when set, otherwise the source's own. The
  // save folder is passed in every mode, even where output belongs beside the source. Each call
  // builds a new KVTaskArchive, so the number given to a second copy cannot come from the archive
  // object of the first call.
  KVArchivedFile run(const QString& path, const QString& taskID, Mode mode, bool convert = false) {
    const KVTaskArchive archive(store, nullptr, KVHistorySource::finder);
    KVCompressOptions options;
    options.qualityMode = KVQualityMode::smart();
    options.outputFormat = convert ? KVOutputFormat::webp : KVOutputFormat::keep;
    return processPlannedFile({QUrl::fromLocalFile(path), QFileInfo(path).fileName()}, taskID, options, archive, mode,
                              QUrl::fromLocalFile(home.filePath("out")), convert);
  }

  // Follows the store's layout: the originals folder, then the task ID, then the relative path
  // that a record holds in backupRelPath.
  QString backup(const QString& taskID, const QString& rel) const {
    return store.originalsDirectory() + "/" + taskID + "/" + rel;
  }
  bool exists(const QString& path) const { return QFileInfo::exists(path); }

  // QTemporaryDir deletes its folder when the fixture is destroyed, and GoogleTest builds a new
  // fixture for each test, so no file carries over.
  QTemporaryDir home;
  KVArchiveStore store;
};

// Each source is processed twice with the same request. IMG.HEIC gives IMG.heic and then, as that
// name is taken, IMG-1.heic: the extension is lower-cased, the rest of the name keeps its case,
// and the earlier copy is not overwritten.
TEST_F(FinderFile, SaveFolderWritesLowerCasedNumberedCopiesAndLeavesTheSourceAlone) {
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg", "png/Spring.png");
  KELVANE_REQUIRE_TOOLS("identify", "heif-info", "heif-enc", "convert");
  // A HEIC made at a high quality, which the smart re-encode brings down; a small one, as a HEIC
  // search costs a second a megapixel.
  const QString heic = home.filePath("made.heic");
  const QString small = home.filePath("small.png");
  // QProcess::execute returns the tool's exit code, or a negative number if it cannot start or
  // crashes, so only 0 lets the test go on.
  ASSERT_EQ(QProcess::execute("convert", {test::corpusPath("png/Spring.png"), "-resize", "400x300", small}), 0);
  ASSERT_EQ(QProcess::execute("heif-enc", {"-q", "95", small, "-o", heic}), 0);
  struct Case {
    const char* corpus;
    const char* name;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"photo/FreshFlower.jpg", "Photo.JPG", "Photo.jpg", "Photo-1.jpg"},
      {nullptr, "IMG.HEIC", "IMG.heic", "IMG-1.heic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString source = home.filePath(QStringLiteral("src/") + c.name);
    // A null corpus name stands for the HEIC made above.
    test::writeFile(source, c.corpus ? test::corpusFile(c.corpus) : test::readFile(heic));
    // Read once ahead of both runs, so the comparison after the inner loop covers the two
    // together.
    const QByteArray before = test::readFile(source);
    for (const char* expected : {c.first, c.second}) {
      const KVArchivedFile record = run(source, "20250101-000000-SAVE", Mode::toSaveDirectory);
      EXPECT_EQ(record.status, Status::done) << record.note.value_or("").toStdString();
      EXPECT_EQ(record.note, std::nullopt);
      EXPECT_EQ(record.backupRelPath, std::nullopt);
      EXPECT_EQ(record.inputSize, static_cast<std::uint64_t>(before.size()));
      const QString written = home.filePath(QStringLiteral("out/") + expected);
      ASSERT_TRUE(exists(written));
      EXPECT_EQ(record.outputSize, static_cast<std::uint64_t>(QFileInfo(written).size()));
      EXPECT_TRUE(test::decodesIndependently(written));
    }
    EXPECT_EQ(test::readFile(source), before);
  }
  // The source was never replaced, so there is nothing to restore, and not even an empty folder
  // for the task may remain.
  EXPECT_FALSE(exists(store.originalsDirectory() + "/20250101-000000-SAVE"));
}

TEST_F(FinderFile, InPlaceKeepsAnOriginalTheEngineCannotShrinkAndDropsItsBackup) {
  KELVANE_REQUIRE_CORPUS("pngsuite/basn0g01.png", "photo/FreshFlower.jpg");
  // The engine hands this small PNG back as it is: same format, same size.
  const QString tiny = put("pngsuite/basn0g01.png", "tiny.png");
  const KVArchivedFile same = run(tiny, "20250101-000000-SAME", Mode::overwriteInPlace);
  EXPECT_EQ(same.status, Status::skipped);
  EXPECT_EQ(same.note, localizedString("desktop.note.skippedKeptOriginal"));
  EXPECT_EQ(same.backupRelPath, std::nullopt);
  // A skipped file reports its input size as its output size, which makes it a saving of zero and
  // not an empty result.
  EXPECT_EQ(same.outputSize, same.inputSize);
  EXPECT_EQ(test::readFile(tiny), test::corpusFile("pngsuite/basn0g01.png"));
  EXPECT_FALSE(exists(store.originalsDirectory() + "/20250101-000000-SAME"));

  // A photo that shrinks is replaced in place, its original kept as the backup.
  const QString photo = put("photo/FreshFlower.jpg", "flower.jpg");
  const KVArchivedFile shrunk = run(photo, "20250101-000000-AAAA", Mode::overwriteInPlace);
  ASSERT_EQ(shrunk.status, Status::done);
  EXPECT_LT(shrunk.outputSize, shrunk.inputSize);
  EXPECT_EQ(QFileInfo(photo).size(), static_cast<qint64>(shrunk.outputSize));
  EXPECT_EQ(shrunk.backupRelPath, std::optional<QString>("flower.jpg"));
  // The backup is compared with the corpus, since the file at the original path now holds the
  // smaller version. Equal bytes show that the copy was taken before the overwrite.
  EXPECT_EQ(test::readFile(backup("20250101-000000-AAAA", "flower.jpg")), test::corpusFile("photo/FreshFlower.jpg"));
}

// BMP is not kept as an output format even though the options say keep. The result is a PNG under
// a new name, so working in place here means writing sample.png, removing sample.bmp and leaving
// the backup as the way back.
TEST_F(FinderFile, InPlaceBmpBecomesPngBesideItWithTheBmpBackedUp) {
  KELVANE_REQUIRE_CORPUS("bmp/sample.bmp");
  KELVANE_REQUIRE_TOOLS("identify");
  const QString source = put("bmp/sample.bmp", "sample.bmp");
  const KVArchivedFile record = run(source, "20250101-000000-BMPS", Mode::overwriteInPlace);
  ASSERT_EQ(record.status, Status::done) << record.note.value_or("").toStdString();
  EXPECT_FALSE(exists(source));
  EXPECT_TRUE(test::decodesIndependently(home.filePath("src/sample.png")));
  EXPECT_EQ(record.backupRelPath, std::optional<QString>("sample.bmp"));
  EXPECT_EQ(test::readFile(backup("20250101-000000-BMPS", "sample.bmp")), test::corpusFile("bmp/sample.bmp"));
}

// The conversion is from WebP to WebP, so the source itself holds the name x.webp while the output
// is written, and the output becomes x-1.webp. It keeps that number after the source is gone. The
// mode asks for the save folder, but a conversion writes beside its source.
TEST_F(FinderFile, ConvertingWebpWritesANumberedSiblingThenRemovesTheSource) {
  KELVANE_REQUIRE_CORPUS("webp/yellow_rose.lossless.webp");
  KELVANE_REQUIRE_TOOLS("identify");
  const QString source = put("webp/yellow_rose.lossless.webp", "x.webp");
  const KVArchivedFile record = run(source, "20250101-000000-WEBP", Mode::toSaveDirectory, true);
  ASSERT_EQ(record.status, Status::done) << record.note.value_or("").toStdString();
  EXPECT_EQ(record.note, std::nullopt);
  EXPECT_FALSE(exists(source));
  EXPECT_TRUE(test::decodesIndependently(home.filePath("src/x-1.webp")));
  // Whatever the save mode, a conversion keeps its way back.
  EXPECT_EQ(test::readFile(backup("20250101-000000-WEBP", "x.webp")),
            test::corpusFile("webp/yellow_rose.lossless.webp"));
}

// Compressing in place keeps an original that cannot shrink, but a conversion is carried out even
// when the result is larger, because the new format is what was asked for.
TEST_F(FinderFile, ALargerWebpIsStillWrittenAndItsSourceRemoved) {
  KELVANE_REQUIRE_CORPUS("pngsuite/basn2c08.png");
  KELVANE_REQUIRE_TOOLS("identify");
  const QString source = put("pngsuite/basn2c08.png", "grid.png");
  const KVArchivedFile record = run(source, "20250101-000000-GROW", Mode::overwriteInPlace, true);
  ASSERT_EQ(record.status, Status::done) << record.note.value_or("").toStdString();
  // If the WebP ever came out smaller, the checks below would pass without covering growth, so the
  // test stops here instead.
  ASSERT_GT(record.outputSize, record.inputSize) << "the fixture no longer grows as WebP";
  EXPECT_FALSE(exists(source));
  EXPECT_EQ(QFileInfo(home.filePath("src/grid.webp")).size(), static_cast<qint64>(record.outputSize));
  EXPECT_TRUE(test::decodesIndependently(home.filePath("src/grid.webp")));
}

TEST_F(FinderFile, AVanishedSourceFailsSayingItIsGoneWhateverTheRequest) {
  const QString gone = home.filePath("src/gone.png");
  struct Case {
    Mode mode;
    bool convert;
  };
  const Case cases[] = {{Mode::overwriteInPlace, false}, {Mode::toSaveDirectory, false}, {Mode::toSaveDirectory, true}};
  for (const Case& c : cases) {
    // Gives each case its own number in the trace: twice the mode, plus one when converting.
    SCOPED_TRACE(static_cast<int>(c.mode) * 2 + c.convert);
    const KVArchivedFile record = run(gone, "20250101-000000-GONE", c.mode, c.convert);
    EXPECT_EQ(record.status, Status::failed);
    EXPECT_EQ(record.note, unreadableMessage(KVUnreadableCause::missing));
    EXPECT_EQ(record.inputSize, 0u);
    EXPECT_EQ(record.outputSize, 0u);
    EXPECT_EQ(record.backupRelPath, std::nullopt);
  }
  // Looked at once after the loop, so it covers all three requests.
  EXPECT_TRUE(QDir(home.filePath("out")).isEmpty());
}

// A failed file keeps no backup while the original is still there as it was.
TEST_F(FinderFile, AFailedFileLeavesItsOriginalAndNoBackup) {
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg");
  // The length is 8 bytes of PNG signature plus the 10 characters of "not really". The file is
  // recognisable as a PNG but has no picture to decode.
  const QByteArray broken("\x89PNG\r\n\x1a\nnot really", 18);
  KVWriteSteps failingWrites = KVWriteSteps::live();
  // Starts from the live steps and makes replace and publish return EIO, so that neither the
  // overwrite nor the conversion can put its result in place.
  failingWrites.replace = [](const QString&, const QString&) { return EIO; };
  failingWrites.publish = [](const QString&, const QString&) { return EIO; };
  struct Case {
    const char* name;
    QByteArray bytes;
    bool convert;
    bool failWrites;
    QString note;
  };
  const Case cases[] = {
      {"broken.png", broken, false, false, unreadableMessage(KVUnreadableCause::damaged)},
      {"broken2.png", broken, true, false, unreadableMessage(KVUnreadableCause::damaged)},
      {"photo.jpg", test::corpusFile("photo/FreshFlower.jpg"), false, true, {}},
      {"photo2.jpg", test::corpusFile("photo/FreshFlower.jpg"), true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString source = home.filePath(QStringLiteral("src/") + c.name);
    test::writeFile(source, c.bytes);
    // The archive is built here because run has no parameter for the write steps.
    const KVTaskArchive archive(store, nullptr, KVHistorySource::finder,
                                c.failWrites ? failingWrites : KVWriteSteps::live());
    KVCompressOptions options;
    options.qualityMode = KVQualityMode::smart();
    options.outputFormat = c.convert ? KVOutputFormat::webp : KVOutputFormat::keep;
    const QString id = "20250101-000000-FAIL";
    const KVArchivedFile record =
        processPlannedFile({QUrl::fromLocalFile(source), c.name}, id, options, archive, Mode::overwriteInPlace,
                           QUrl::fromLocalFile(home.filePath("out")), c.convert);
    EXPECT_EQ(record.status, Status::failed);
    // An empty expected note means the wording is left open; the write failures are checked by
    // status and by what stays on disk.
    if (!c.note.isEmpty()) {
      EXPECT_EQ(record.note, c.note);
    }
    EXPECT_EQ(record.backupRelPath, std::nullopt);
    // The cases share one task ID, so a folder left behind by any of them would be found here.
    EXPECT_FALSE(exists(store.originalsDirectory() + "/" + id));
    EXPECT_EQ(test::readFile(source), c.bytes);
  }
}

// A file that cannot be read says why, in the same sentence wherever it was handed over: a
// workspace card and a file-manager request (in place, to the save folder, to WebP). Nothing is
// written and no copy is kept.
TEST_F(FinderFile, EachCauseOfAnUnreadableFileHasOneSentenceInEveryWindow) {
  const QByteArray picture = test::pngClaimingSize(1, 1);
  struct Case {
    const char* name;
    QByteArray bytes;
    mode_t mode;
    KVUnreadableCause cause;
  };
  // The huge file only claims its size: 60000 by 60000 would be 3.6 billion pixels. The torn one
  // keeps the first 30 bytes of the small picture and continues with 30 bytes of 0x7F, so it
  // begins as a PNG and then breaks off.
  const Case cases[] = {
      {"locked.png", picture, 0, KVUnreadableCause::noPermission},
      {"empty.png", {}, 0644, KVUnreadableCause::empty},
      {"huge.png", test::pngClaimingSize(60000, 60000), 0644, KVUnreadableCause::tooLarge},
      {"torn.png", picture.left(30) + QByteArray(30, '\x7F'), 0644, KVUnreadableCause::damaged},
  };
  // Folders open to everyone, so that each file's own mode decides who reads it.
  for (const char* folder : {"", "/src", "/out"})
    ASSERT_EQ(::chmod(QFile::encodeName(home.path() + folder).constData(), 0777), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString source = home.filePath(QStringLiteral("src/") + c.name);
    test::writeFile(source, c.bytes);
    // The mode is set after the content is written, because mode 0 takes away the right to write
    // as well as to read.
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), c.mode), 0);
    const QString sentence = unreadableMessage(c.cause);
    // Root can read a file whatever its mode, so locked.png would fail for nobody running as root.
    // The object lasts for one pass of the loop, and it comes after the writing and chmod that
    // prepare the file.
    const test::ActingAsOrdinaryUser ordinary;

    KVCompressOptions options;
    options.qualityMode = KVQualityMode::smart();
    // The workspace reports a failure as an error object and processPlannedFile as a note in its
    // record; both have to carry the same sentence.
    const KVJobOutcome card = compressWorkspaceFile(QUrl::fromLocalFile(source), options, KVWorkspaceEngine::live());
    ASSERT_EQ(card.kind, KVJobOutcome::Kind::failed);
    ASSERT_TRUE(card.error);
    EXPECT_EQ(card.error->localizedMessage(), sentence);

    // The three requests use the same source file. If one of them removed it on failure, the next
    // would report it as missing and the sentence would no longer match.
    for (const auto& [mode, convert] :
         {std::pair{Mode::overwriteInPlace, false}, std::pair{Mode::toSaveDirectory, false},
          std::pair{Mode::toSaveDirectory, true}}) {
      const KVArchivedFile record = run(source, "20250101-000000-READ", mode, convert);
      EXPECT_EQ(record.status, Status::failed);
      EXPECT_EQ(record.note, sentence);
      EXPECT_EQ(record.backupRelPath, std::nullopt);
    }
    EXPECT_TRUE(QDir(home.filePath("out")).isEmpty());
  }
}

}  // namespace
}  // namespace kelvane
