/*
 * Runs KVSafeWriter against real folders: output bytes are judged by verdict, then written through
 * a temporary file and given their final name by writeNew or writeGuarded. The fixture supplies a
 * folder and two decodable payloads, and the tests compare bytes, modes and names afterwards.
 * Where a race or a failure is needed, a test takes KVWriteSteps::live(), wraps some of its
 * functions and passes the set to the writer. Those wrappers capture locals by reference, so the
 * locals must outlive the write. The last two tests cover KVOutputPlanner's choice of save folder,
 * which is steered through an environment variable.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "engine_bridge.h"
#include "l10n.h"
#include "qt_test_files.h"
#include "safe_writer.h"

namespace kelvane {
namespace {

using test::readFile;
using test::writeFile;

using test::corpusFile;

// QDir::Hidden is needed because these names start with a dot and QDir leaves such entries out by
// default. Without it the emptiness checks would pass even with leftovers in the folder.
QStringList temporaries(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral(".kelvane-tmp-*")}, QDir::Files | QDir::Hidden);
}

// The failure table puts this text into the message it expects, so the errno returned by a faked
// step has to reach the user's message unchanged.
QString errText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

mode_t modeOf(const QString& path) {
  // Zeroed first, so a path that cannot be read gives mode 0 and the comparison with an expected
  // mode fails.
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  // Keeps the permission, set-id and sticky bits and drops the file type, so the result compares
  // directly with a value such as 0640.
  return st.st_mode & 07777;
}

// Points an environment variable elsewhere for the life of the object.
class ScopedEnv {
 public:
  // The old state is read in the initializers, before the body overwrites it. The name is kept as
  // a bare pointer and used again in the destructor, so it must outlive the object; callers here
  // pass string literals.
  ScopedEnv(const char* name, const QString& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, QFile::encodeName(value));
  }
  // had_ separates a variable that was unset from one set to an empty value, which look alike
  // through isEmpty() on old_. An unset one is removed again instead of being left behind as an
  // empty string.
  ~ScopedEnv() {
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

class SafeWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the folder could not be made, path() is empty and at() would name files in the root
    // folder. A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(dir.isValid());
    KELVANE_REQUIRE_CORPUS("pngsuite/basn2c08.png", "webp/sample.webp");
    png = corpusFile("pngsuite/basn2c08.png");
    webp = corpusFile("webp/sample.webp");
  }
  QString at(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
  QUrl url(const QString& name) const { return QUrl::fromLocalFile(at(name)); }

  QTemporaryDir dir;
  QByteArray png, webp;
};

TEST_F(SafeWriter, VerdictDecodesEveryWrittenFormatAndRefusesTheRest) {
  for (const char* file : {"pngsuite/basn2c08.png", "photo/LadyBird.jpg", "gif/smile.gif", "webp/sample.webp",
                           "tiff/bw-deflate.tiff", "bmp/palette.bmp", "heif/sample.avif"}) {
    const QByteArray bytes = corpusFile(file);
    // An empty array would be refused as undecodable, and a missing corpus file would then look
    // like a decoder problem.
    ASSERT_FALSE(bytes.isEmpty()) << file;
    // The second argument is the original's size and the third says whether it counts. With the
    // flag off, a size of 0 does not make the output too large, so this tests decoding alone.
    EXPECT_EQ(KVSafeWriter::verdict(bytes, 0, false), KVGuardVerdict::pass()) << file;
  }
  // A HEIC made here by libheif's own tool; the corpus HEIC files are cut short and must be refused.
  if (test::have_tool("heif-enc")) {
    writeFile(at("in.png"), png);
    QProcess encoder;
    encoder.start("heif-enc", {"-q", "60", "-o", at("out.heic"), at("in.png")});
    // The output can be read only after the encoder has ended. The assert stops the test if that
    // takes more than 60 seconds.
    ASSERT_TRUE(encoder.waitForFinished(60'000));
    EXPECT_EQ(KVSafeWriter::verdict(readFile(at("out.heic")), 0, false), KVGuardVerdict::pass());
  }
  // The box header is given its length, 12, because its first byte is zero: without the length the
  // array would be empty, a case already listed. Its literal is split because the f of "ftyp" is a
  // hex digit and would be read as part of the \x18 escape.
  const QByteArray undecodable[] = {
      corpusFile("heif/park.heic"),  // its item data lies past the end of the file
      QByteArray(),
      QByteArray("plain text, not an image"),
      png.left(8) + QByteArray(200, '\x7f'),  // a PNG signature followed by junk
      QByteArray("\0\0\0\x18"
                 "ftypheic",
                 12) +
          QByteArray(64, '\0'),                        // a box header and nothing else
      QByteArray(18, '\0') + QByteArray(300, '\x40'),  // would pass for headerless formats such as TGA
  };
  // The size check is off and the size is generous besides, so a refusal here can come only from
  // decoding.
  for (const QByteArray& bytes : undecodable)
    EXPECT_EQ(KVSafeWriter::verdict(bytes, 1'000'000, false), KVGuardVerdict::rejectUndecodable());

  // Growth is refused, equality is not: against an original of the same size the output passes,
  // and against one a byte smaller it is refused. The refusal carries the output's size, not the
  // original's. With the flag off the same pair of sizes passes.
  const auto size = static_cast<std::uint64_t>(png.size());
  EXPECT_EQ(KVSafeWriter::verdict(png, size, true), KVGuardVerdict::pass());
  EXPECT_EQ(KVSafeWriter::verdict(png, size - 1, true), KVGuardVerdict::rejectSizeIncrease(size));
  EXPECT_EQ(KVSafeWriter::verdict(png, size - 1, false), KVGuardVerdict::pass());
}

// Qt's readers show a cut-short JPEG or GIF with the missing part filled in, and a PNG cut after
// its pixels; such an output must never replace an original. Whole files, with or without bytes
// after their end marker, pass.
TEST_F(SafeWriter, VerdictRefusesCutShortJpegGifAndPng) {
  std::vector<QByteArray> whole;
  for (const char* folder : {"photo", "gif", "pngsuite"})
    for (const QFileInfo& file : QDir(test::corpusPath(folder)).entryInfoList({"*.jpg", "*.gif", "basn*.png"}))
      whole.push_back(readFile(file.filePath()));
  // With too few files found, the loop below would pass while testing next to nothing.
  ASSERT_GE(whole.size(), 8u);
  // The engine's own outputs of the three formats.
  auto jpegOut = engineCompress(corpusFile("photo/FreshFlower.jpg"), {KVQualityMode::custom(70), KVOutputFormat::jpeg});
  auto gifOut = engineCompress(corpusFile("gif/smile.gif"), {});
  auto pngOut = engineCompress(png, {KVQualityMode::lossless()});
  ASSERT_TRUE(jpegOut && gifOut && pngOut);
  // The options name no output format here, so this makes sure that the sample really is a GIF
  // before it stands for the engine's GIF output.
  ASSERT_EQ(gifOut->format, KVConcreteFormat::gif);
  for (const auto* out : {&*jpegOut, &*gifOut, &*pngOut}) whole.push_back(out->data);

  for (const QByteArray& bytes : whole) {
    EXPECT_EQ(KVSafeWriter::verdict(bytes, 0, false), KVGuardVerdict::pass()) << bytes.size();
    EXPECT_EQ(KVSafeWriter::verdict(bytes + QByteArray(16, '\0'), 0, false), KVGuardVerdict::pass()) << bytes.size();
    // A file of 1000 bytes is cut to 300, 900 and 999. The last cut leaves the picture data whole
    // and damages just the end of the file, so a check that looks at pixels alone would miss it.
    for (const qsizetype keep : {bytes.size() * 3 / 10, bytes.size() * 9 / 10, bytes.size() - 1})
      EXPECT_EQ(KVSafeWriter::verdict(bytes.left(keep), 0, false), KVGuardVerdict::rejectUndecodable())
          << bytes.size() << " cut to " << keep;
  }
}

// An SVG output passes whole; cut short, or markup that is not an SVG document, it is refused.
TEST_F(SafeWriter, VerdictTakesWholeSvgOnly) {
  auto optimised = engineCompress(corpusFile("svg/bisq.svg"), {});
  ASSERT_TRUE(optimised);
  // The cuts below are meant for SVG text, so another output format must stop the test here.
  ASSERT_EQ(optimised->format, KVConcreteFormat::svg);
  const QByteArray& svg = optimised->data;
  EXPECT_EQ(KVSafeWriter::verdict(svg, 0, false), KVGuardVerdict::pass());
  // A byte order mark and white space before the markup must not keep the document from being
  // recognised.
  EXPECT_EQ(KVSafeWriter::verdict("\xef\xbb\xbf\n  " + svg, 0, false), KVGuardVerdict::pass());
  // The page markup is well formed but has the wrong root. The last case has the right root but
  // does not close it, so recognising the start of an SVG is not enough to pass.
  for (const QByteArray& bytes : {svg.left(svg.size() * 9 / 10), svg.left(svg.size() - 3),
                                  QByteArray("<html><body><p>not a drawing</p></body></html>"),
                                  QByteArray("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\">")})
    EXPECT_EQ(KVSafeWriter::verdict(bytes, 0, false), KVGuardVerdict::rejectUndecodable()) << bytes.left(60).data();
}

TEST_F(SafeWriter, Messages) {
  EXPECT_FALSE(KVGuardVerdict::pass().localizedMessage());
  // Sizes are scaled by 1024: 1536 / 1024 gives 1.5 KB, while 1000 stays below the first step and
  // is shown in bytes.
  const QString larger = *KVGuardVerdict::rejectSizeIncrease(1536).localizedMessage();
  EXPECT_EQ(larger, l10n::localizedString("desktop.safe.errLarger", {"1.5 KB"}));
  EXPECT_TRUE(KVGuardVerdict::rejectSizeIncrease(1000).localizedMessage()->contains("1000 B"));
  // This is 3 * 1024 * 1024 * 1024. The ULL suffix matters, since the value does not fit in a
  // 32-bit int.
  EXPECT_TRUE(KVGuardVerdict::rejectSizeIncrease(3ULL << 30).localizedMessage()->contains("3.0 GB"));
  // A blocked write shows the message of the verdict that blocked it, while a failed write wraps
  // the text it was given.
  EXPECT_EQ(KVSafeWriteError::guardBlocked(KVGuardVerdict::rejectUndecodable()).localizedMessage(),
            l10n::localizedString("desktop.safe.errUndecodable"));
  EXPECT_EQ(KVSafeWriteError::writeFailed("boom").localizedMessage(),
            l10n::localizedString("desktop.safe.errWriteFailed", {"boom"}));
}

TEST_F(SafeWriter, TakenNamesGetTheFirstFreeNumber) {
  struct Case {
    const char* wanted;
    std::vector<const char*> taken;
    const char* written;
  };
  // The number goes before the last dot, so archive.tar.gz becomes archive.tar-1.gz. A name with
  // no dot, or with its one dot in front, has no extension and gets the number at its end.
  // Counting starts at 1 and passes over taken names: with photo.png and photo-1.png present, the
  // result is photo-2.png.
  const Case cases[] = {
      {"photo.png", {}, "photo.png"},
      {"photo.png", {"photo.png", "photo-1.png"}, "photo-2.png"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar-1.gz"},
      {"README", {"README"}, "README-1"},
      {".hidden", {".hidden"}, ".hidden-1"},
  };
  for (const Case& c : cases) {
    // Each case has its own folder, so files from one case cannot take names in the next.
    QTemporaryDir folder;
    for (const char* name : c.taken) writeFile(folder.path() + "/" + name, "taken");
    const QUrl wanted = QUrl::fromLocalFile(folder.path() + "/" + c.wanted);
    const QString expected = folder.path() + "/" + c.written;
    // Asking for the free name does not reserve it: nothing is created, and the write that follows
    // lands on the same name.
    EXPECT_EQ(KVSafeWriter::uniqueURL(wanted).toLocalFile(), expected);
    auto outcome = KVSafeWriter().writeNew(png, wanted);
    ASSERT_TRUE(outcome) << c.wanted;
    EXPECT_EQ(outcome->writtenURL.toLocalFile(), expected);
    // A new write has no original to dispose of, so there is no trash location to report.
    EXPECT_FALSE(outcome->trashedOriginalURL);
    EXPECT_EQ(readFile(expected), png);
    for (const char* name : c.taken) EXPECT_EQ(readFile(folder.path() + "/" + name), "taken");
  }
}

TEST_F(SafeWriter, WriteNewRefusesUndecodableBytesAndCreatesOnlyTheFolder) {
  auto outcome = KVSafeWriter().writeNew("not an image", url("a/b/out.png"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), KVSafeWriteError::guardBlocked(KVGuardVerdict::rejectUndecodable()));
  // The missing parent folders are made even though the bytes are then refused. A caller must not
  // take the folder's existence as a sign of success.
  EXPECT_TRUE(QFileInfo(at("a/b")).isDir());
  // Hidden entries are listed so that a leftover temporary file would show, and the dot entries
  // are left out because they would make the list non-empty.
  EXPECT_TRUE(QDir(at("a/b")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// Another writer takes the wanted name after it was found free: the output goes to the next name
// and the other file stays as it was.
TEST_F(SafeWriter, ANameTakenMeanwhileIsNeverOverwritten) {
  KVWriteSteps steps = KVWriteSteps::live();
  // Copied before steps.publish is reassigned, so the wrapper calls the live function and not
  // itself.
  const auto livePublish = steps.publish;
  steps.publish = [&](const QString& from, const QString& to) {
    // The rival file is planted at the last moment, just before the live publish. The test on the
    // name lets the second attempt, shot-1.png, go through undisturbed. To end there, publish has
    // to report an existing target instead of replacing it.
    if (to == at("shot.png") && !QFile::exists(to)) writeFile(to, "the other writer");
    return livePublish(from, to);
  };
  auto outcome = KVSafeWriter(steps).writeNew(png, url("shot.png"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->writtenURL.toLocalFile(), at("shot-1.png"));
  EXPECT_EQ(readFile(at("shot.png")), "the other writer");
  EXPECT_EQ(readFile(at("shot-1.png")), png);
}

TEST_F(SafeWriter, ConcurrentSavesOfOneNameEndInSeparateFiles) {
  constexpr int kWriters = 8;
  std::vector<QByteArray> payloads;
  // Each payload has its own length, so a file holding another writer's bytes would be noticed.
  for (int i = 0; i < kWriters; ++i) payloads.push_back(png + QByteArray(i + 1, 'x'));  // trailing bytes still decode
  // Starting from errors means that a slot a thread did not fill counts as a failure.
  std::vector<KVSafeWriteResult<KVWriteOutcome>> outcomes(kWriters, std::unexpected(KVSafeWriteError::writeFailed("")));
  std::vector<std::thread> threads;
  // Each thread assigns to its own element of a vector that is not resized meanwhile, so no lock
  // is needed. The index is captured by value because the loop goes on changing it.
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] { outcomes[i] = KVSafeWriter().writeNew(payloads[i], url("same.png")); });
  // Joining comes before the asserts: a failed assert returns from the test, and destroying a
  // thread that is still joinable ends the process.
  for (auto& t : threads) t.join();
  QSet<QString> written;
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_TRUE(outcomes[i]) << outcomes[i].error().message().toStdString();
    const QString path = outcomes[i]->writtenURL.toLocalFile();
    written.insert(path);
    EXPECT_EQ(readFile(path), payloads[i]);
  }
  // The set drops duplicates, so eight entries prove eight different paths.
  EXPECT_EQ(written.size(), kWriters);
  EXPECT_TRUE(temporaries(dir.path()).isEmpty());
}

TEST_F(SafeWriter, InPlaceReplaceChecksSizeAndKeepsModeAndOwner) {
  const QString original = at("photo.png");
  // Same length as the output but different content, so the size check sits exactly on its limit
  // and a replacement can be told from an untouched file.
  writeFile(original, QByteArray(png.size(), 'o'));
  ASSERT_EQ(::chmod(QFile::encodeName(original).constData(), 0640), 0);
  // Giving a file to another owner normally needs root, so the ownership part is checked only
  // then.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(QFile::encodeName(original).constData(), 12345, 23456), 0);
  }

  // One byte larger than the original: refused before anything changes.
  auto refused = KVSafeWriter().writeGuarded(png + 'x', url("photo.png"), url("photo.png"), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), KVSafeWriteError::guardBlocked(
                                 KVGuardVerdict::rejectSizeIncrease(static_cast<std::uint64_t>(png.size()) + 1)));
  EXPECT_EQ(readFile(original), QByteArray(png.size(), 'o'));

  // Exactly the original's size passes; the temporary file is exclusive and private while written.
  KVWriteSteps steps = KVWriteSteps::live();
  const auto liveWrite = steps.writeAll;
  mode_t temporaryMode = 0;
  // The mode is read through the open descriptor while the data is about to be written. Afterwards
  // it could not be seen, because the file has by then taken the original's name and its mode,
  // 0640.
  steps.writeAll = [&](int fd, const char* data, std::size_t size) {
    struct stat st {};
    ::fstat(fd, &st);
    temporaryMode = st.st_mode & 07777;
    return liveWrite(fd, data, size);
  };
  auto outcome = KVSafeWriter(steps).writeGuarded(png, url("photo.png"), url("photo.png"), true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->writtenURL.toLocalFile(), original);
  EXPECT_EQ(readFile(original), png);
  EXPECT_EQ(temporaryMode, 0600u);
  EXPECT_EQ(modeOf(original), 0640u);
  if (root) {
    struct stat st {};
    ::stat(QFile::encodeName(original).constData(), &st);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
  }
  EXPECT_TRUE(temporaries(dir.path()).isEmpty());
}

// With the size check on and no original to measure, even a good image counts as too large. The
// write is refused, and nothing may appear under the wanted name.
TEST_F(SafeWriter, UnreadableOriginalSizeRefusesEveryOutput) {
  auto outcome = KVSafeWriter().writeGuarded(png, url("gone.png"), url("gone.png"), true);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().verdict(), KVGuardVerdict::rejectSizeIncrease(static_cast<std::uint64_t>(png.size())));
  EXPECT_FALSE(QFile::exists(at("gone.png")));
}

TEST_F(SafeWriter, ConversionWritesTheSiblingAndRemovesTheOriginalLast) {
  writeFile(at("photo.png"), png);
  // An uncommon mode, so the new file is unlikely to match it just through the default
  // permissions.
  ASSERT_EQ(::chmod(QFile::encodeName(at("photo.png")).constData(), 0604), 0);
  writeFile(at("photo.webp"), "someone else's file");

  KVWriteSteps steps = KVWriteSteps::live();
  const auto liveSync = steps.syncFolder;
  // Starts false, so the check below also fails if the folder is not synced at all. The original
  // has to be present at the sync: were it removed earlier, a crash could lose it before the new
  // name is on disk.
  bool originalPresentAtFolderSync = false;
  steps.syncFolder = [&](const QString& folder) {
    originalPresentAtFolderSync = QFile::exists(at("photo.png"));
    return liveSync(folder);
  };
  // The size check is off, so the outcome does not depend on whether the WebP is smaller than the
  // PNG. The wanted name is taken by an unrelated file, which moves the output to photo-1.webp.
  auto outcome = KVSafeWriter(steps).writeGuarded(webp, url("photo.png"), url("photo.webp"), false);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->writtenURL.toLocalFile(), at("photo-1.webp"));
  EXPECT_TRUE(originalPresentAtFolderSync);
  EXPECT_FALSE(QFile::exists(at("photo.png")));
  EXPECT_EQ(readFile(at("photo.webp")), "someone else's file");
  EXPECT_EQ(readFile(at("photo-1.webp")), webp);
  EXPECT_EQ(modeOf(at("photo-1.webp")), 0604u);
}

// On a case-sensitive file system photo.PNG is another file: names differing only in case are not
// the same file, so it is neither replaced nor mistaken for the original.
TEST_F(SafeWriter, SameFileMeansSameInodeNotSimilarNames) {
  writeFile(at("photo.png"), png);
  writeFile(at("photo.PNG"), "a different picture");
  auto outcome = KVSafeWriter().writeGuarded(png, url("photo.png"), url("photo.PNG"), false);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->writtenURL.toLocalFile(), at("photo-1.PNG"));
  EXPECT_EQ(readFile(at("photo.PNG")), "a different picture");

  // A second name of the very same inode is the same file: it is replaced in place.
  writeFile(at("pic.png"), QByteArray(png.size(), 'o'));
  ASSERT_EQ(::link(QFile::encodeName(at("pic.png")).constData(), QFile::encodeName(at("alias.png")).constData()), 0);
  // Original and target differ in name but share an inode after link(), so this counts as an
  // in-place write. The output keeps the name alias.png instead of being numbered alias-1.png.
  outcome = KVSafeWriter().writeGuarded(png, url("pic.png"), url("alias.png"), true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->writtenURL.toLocalFile(), at("alias.png"));
  EXPECT_EQ(readFile(at("alias.png")), png);
}

TEST_F(SafeWriter, ConvertedOriginalCanGoToTheTrash) {
  // The data folder does not exist yet; the original must still land in its Trash, not in the
  // current folder.
  ScopedEnv dataHome("XDG_DATA_HOME", at("data"));
  QDir().mkpath(at("cwd"));
  const QString previousCurrent = QDir::currentPath();
  QDir::setCurrent(at("cwd"));
  writeFile(at("photo.png"), png);
  auto outcome =
      KVSafeWriter().writeGuarded(webp, url("photo.png"), url("photo.webp"), false, KVOriginalDisposal::moveToTrash);
  // The current folder belongs to the whole process, so it is put back before any assert can leave
  // the test early.
  QDir::setCurrent(previousCurrent);
  EXPECT_TRUE(QDir(at("cwd")).isEmpty());
  ASSERT_TRUE(outcome) << outcome.error().message().toStdString();
  EXPECT_FALSE(QFile::exists(at("photo.png")));
  ASSERT_TRUE(outcome->trashedOriginalURL);
  // The check is on the folder, which leaves open the name the file gets inside the Trash.
  EXPECT_TRUE(outcome->trashedOriginalURL->toLocalFile().startsWith(at("data/Trash/files/")));
  EXPECT_EQ(readFile(outcome->trashedOriginalURL->toLocalFile()), png);
}

// A failure at any step of the write leaves the original as it was and no temporary file behind.
TEST_F(SafeWriter, AFailedStepLeavesTheOriginalAndNoTemporaryFile) {
  enum class Step { writeAll, syncFile, replace, publish, syncFolder };
  struct Case {
    const char* name;
    Step step;
    int err;
    bool conversion;
    const char* key;
  };
  // An in-place write ends in replace and a conversion in publish, so those two faults are paired
  // with the matching kind of write. Data and sync errors share one message, as do the two
  // renaming errors.
  const Case cases[] = {
      {"disk full", Step::writeAll, ENOSPC, false, "desktop.safe.errTempWrite"},
      {"disk full converting", Step::writeAll, ENOSPC, true, "desktop.safe.errTempWrite"},
      {"sync fails", Step::syncFile, EIO, false, "desktop.safe.errTempWrite"},
      {"rename refused", Step::replace, EACCES, false, "desktop.safe.errAtomicReplace"},
      {"new name refused", Step::publish, EACCES, true, "desktop.safe.errAtomicReplace"},
      {"folder sync fails converting", Step::syncFolder, EIO, true, "desktop.safe.errFolderSync"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    const QString original = folder.path() + "/photo.png";
    // The extra 64 bytes make the original larger than the in-place output, so the size check
    // passes and the faked step is reached. They also make the two contents differ, so an
    // accidental replacement would show.
    const QByteArray originalBytes = png + QByteArray(64, '\0');
    writeFile(original, originalBytes);

    KVWriteSteps steps = KVWriteSteps::live();
    // Steps report 0 for success and an errno value otherwise. Zero here means that the fault is
    // meant for another step and the live function should run.
    auto fail = [&c](Step s) { return c.step == s ? c.err : 0; };
    const auto live = KVWriteSteps::live();
    steps.writeAll = [&](int fd, const char* d, std::size_t n) {
      return fail(Step::writeAll) ? fail(Step::writeAll) : live.writeAll(fd, d, n);
    };
    steps.syncFile = [&](int fd) { return fail(Step::syncFile) ? fail(Step::syncFile) : live.syncFile(fd); };
    steps.replace = [&](const QString& a, const QString& b) {
      return fail(Step::replace) ? fail(Step::replace) : live.replace(a, b);
    };
    steps.publish = [&](const QString& a, const QString& b) {
      return fail(Step::publish) ? fail(Step::publish) : live.publish(a, b);
    };
    steps.syncFolder = [&](const QString& f) {
      return fail(Step::syncFolder) ? fail(Step::syncFolder) : live.syncFolder(f);
    };

    const QUrl from = QUrl::fromLocalFile(original);
    const QUrl to = c.conversion ? QUrl::fromLocalFile(folder.path() + "/photo.webp") : from;
    auto outcome = KVSafeWriter(steps).writeGuarded(c.conversion ? webp : png, from, to, !c.conversion);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), KVSafeWriteError::writeFailed(l10n::localizedString(c.key, {errText(c.err)})));
    EXPECT_EQ(readFile(original), originalBytes);
    // The exact listing covers more than temporary files: after a failed folder sync, no
    // photo.webp may stay beside the original either.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"photo.png"});
  }

  // Output that does not decode is refused before anything is written.
  const QString original = at("keep.png");
  writeFile(original, png);
  // The cut output is smaller than the original, so the size rule cannot be what refuses it.
  auto outcome = KVSafeWriter().writeGuarded(png.left(png.size() / 3), url("keep.png"), url("keep.png"), true);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().verdict(), KVGuardVerdict::rejectUndecodable());
  EXPECT_EQ(readFile(original), png);
  EXPECT_TRUE(temporaries(dir.path()).isEmpty());
}

TEST_F(SafeWriter, NonLocalUrlsAndUncreatableFoldersAreErrors) {
  // The bytes decode, so the address is the one thing wrong with this call.
  auto remote = KVSafeWriter().writeNew(png, QUrl("https://example.invalid/a.png"));
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().kind(), KVSafeWriteError::Case::writeFailed);

  writeFile(at("file"), "x");  // a file where a folder should be
  auto blocked = KVSafeWriter().writeNew(png, url("file/sub/a.png"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), KVSafeWriteError::Case::writeFailed);
}

TEST_F(SafeWriter, DefaultSaveDirectoryFollowsTheDesktopsDownloadFolder) {
  writeFile(at("config/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(at("Fetched")) + "\"\n");
  QDir().mkpath(at("Fetched"));
  // The variable has to point at the test's settings before the lookup, so that the desktop
  // settings of whoever runs the test play no part.
  ScopedEnv configHome("XDG_CONFIG_HOME", at("config"));
  const QUrl folder = KVOutputPlanner::defaultSaveDirectory();
  EXPECT_EQ(folder.toLocalFile(), at("Fetched"));
}

// A fresh home has no Downloads folder: as a save target it is made; other folders are not.
TEST_F(SafeWriter, AMissingDownloadsFolderIsMadeWhenItIsTheSaveTarget) {
  writeFile(at("config/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(at("home/下载")) + "\"\n");
  ScopedEnv configHome("XDG_CONFIG_HOME", at("config"));
  const QUrl downloads = KVOutputPlanner::defaultSaveDirectory();
  ASSERT_EQ(downloads.toLocalFile(), at("home/下载"));
  // Even the parent is missing, so making the save folder has to create more than one level.
  ASSERT_FALSE(QFileInfo::exists(at("home")));
  // A missing folder that is not the Downloads folder is handed back as it is and not created.
  EXPECT_EQ(KVOutputPlanner::readySaveDirectory(url("elsewhere")), url("elsewhere"));
  EXPECT_FALSE(QFileInfo::exists(at("elsewhere")));
  // The trailing slash must not hide that this is the Downloads folder. The folder is made, and
  // the URL comes back in the form it was given.
  EXPECT_EQ(KVOutputPlanner::readySaveDirectory(QUrl::fromLocalFile(at("home/下载/"))),
            QUrl::fromLocalFile(at("home/下载/")));
  EXPECT_TRUE(QFileInfo(at("home/下载")).isDir());
  EXPECT_EQ(KVOutputPlanner::readySaveDirectory(downloads), downloads);
}

}  // namespace
}  // namespace kelvane
