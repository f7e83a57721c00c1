// Compressing and saving the viewed picture with the real engine and HEIC path on small fixtures
// made by ImageMagick and heif-enc; outputs are read back by identify, dwebp and heif-info.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include "compress_queue.h"
#include "desktop_testing.h"
#include "test_requirements.h"
#include "viewer_compression.h"

namespace kelvane {
namespace {

// Drives the viewer's compress-then-save path from a file URL to bytes on disk. viewerCompressNow
// turns a picture into a KVViewerCompressResult, whose fields the tests check before handing it to
// viewerSave or viewerWriteChosen, while a Recorder collects the toasts and cards those calls
// report. Most tests run the live engine; two swap in a stub to force growth or failure. Fixtures
// lie in a temporary folder made anew for each test, but the log belongs to the shared program
// home, so log checks only ask whether a text occurs, not how often. The last test goes through a
// whole ViewerState instead.
const bool kApplication =
    test::addApplicationEnvironment<QGuiApplication>("viewer-compression-test", [] { test::programHome(); });

// True only when the program finished within 60 seconds, did not crash and returned 0. A program
// that cannot be started also gives false, because waitForFinished fails then. The exit status and
// code mean something only after the process has finished, so that check comes first.
bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A file that cannot be opened and an empty file both give an empty array, so a test that must
// tell them apart needs a separate check.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The callbacks from report() capture this, so a Recorder must stay in place for as long as its
// report is in use. Entries add up over all saves made with the same Recorder: after four good
// saves and one failed one, a test expects four cards and one toast.
struct Recorder {
  std::vector<QString> toasts;
  std::vector<std::pair<QString, ScreenshotSaveOutcome>> cards;  // file name, outcome
  ViewerSaveReport report() {
    ViewerSaveReport r;
    r.toast = [this](const QString& text, double) { toasts.push_back(text); };
    r.card = [this](const QString&, const QString& name, const QString&, const ScreenshotSaveOutcome& outcome) {
      cards.emplace_back(name, outcome);
    };
    return r;
  }
};

class ViewerCompression : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // folder.
    ASSERT_TRUE(dir_.isValid());
    work_ = ViewerCompressWork::live();
    const QString folder = at(QStringLiteral("copies"));
    // Private copies go below this test's own folder instead of the live one. The path is captured
    // by value, so copies of work_ carry it with them. The folder is not created here, which
    // leaves its creation and its mode to the code under test.
    work_.tempFolder = [folder] { return folder; };
  }
  QString at(const QString& name) const { return dir_.filePath(name); }
  QUrl url(const QString& name) const { return QUrl::fromLocalFile(at(name)); }
  // A photo-like gradient with noise, so that the engine has something to save.
  QString photo(const QString& name) const {
    const QString path = at(name);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns a QString. If convert fails, the test is marked as failed but runs on
    // with a path that may not exist.
    EXPECT_TRUE(run(QStringLiteral("convert"),
                    {QStringLiteral("-size"), QStringLiteral("160x120"), QStringLiteral("gradient:#3a6ea5-#f4a261"),
                     QStringLiteral("+noise"), QStringLiteral("Gaussian"), QStringLiteral("-quality"),
                     QStringLiteral("98"), path}));
    return path;
  }

  QTemporaryDir dir_;
  // Tests that need another engine change a copy of this and leave the remaining functions live.
  ViewerCompressWork work_;
};

TEST_F(ViewerCompression, SavedPercentRoundsHalvesAwayFromZero) {
  // 1000 to 996 saves 0.4 percent and gives 0, while 1000 to 995 saves exactly 0.5 and rounds up
  // to 1. An input of 0 must not lead to a division by zero, and growth such as 100 to 150 counts
  // as 0, not as -50.
  const struct {
    std::uint64_t input, output;
    int percent;
  } cases[] = {{1'000'000, 700'000, 30}, {1000, 996, 0}, {1000, 995, 1}, {0, 0, 0}, {100, 150, 0}, {100, 100, 0}};
  for (const auto& c : cases) {
    KVViewerCompressResult r;
    r.inputSize = c.input;
    r.outputSize = c.output;
    EXPECT_EQ(r.savedPercent(), c.percent) << c.input << " -> " << c.output;
  }
}

TEST_F(ViewerCompression, SameContainerGrowthKeepsTheOriginalAndConversionsAlwaysCount) {
  KELVANE_REQUIRE_TOOLS("convert", "identify", "dwebp");
  const QString png = photo(QStringLiteral("shot.png"));
  const QByteArray source = readAll(png);
  // The same picture stored without deflate: a valid PNG larger than the source.
  QByteArray larger;
  {
    QBuffer buffer(&larger);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImage(png).save(&buffer, "PNG", 100));
  }
  // The next step rests on this: if the stub's output were not larger than the source, there would
  // be no growth to reject.
  ASSERT_GT(larger.size(), source.size());

  // The engine's PNG comes out larger: the original bytes stand, with the output's extension.
  ViewerCompressWork growing = work_;
  // Besides returning the prepared bytes, the stub checks what the viewer asks of the engine: the
  // source's own format and the smart quality mode.
  growing.engine = [larger](const QByteArray&, const KVCompressOptions& options) -> KVEngineResult<KVCompressResult> {
    EXPECT_EQ(options.outputFormat, KVOutputFormat::keep);
    EXPECT_EQ(options.qualityMode, KVQualityMode::smart());
    KVCompressResult out;
    out.data = larger;
    out.format = KVConcreteFormat::png;
    // Set so that the empty score expected below shows that the score is dropped together with the
    // rejected output.
    out.perceptualScore = 99;
    return out;
  };
  const KVViewerCompressResult kept = viewerCompressNow(url(QStringLiteral("shot.png")), KVOutputFormat::keep, growing);
  EXPECT_EQ(kept.compressedData, source);
  EXPECT_EQ(kept.outputSize, static_cast<std::uint64_t>(source.size()));
  EXPECT_FALSE(kept.didCompress);
  EXPECT_FALSE(kept.perceptualScore);
  EXPECT_EQ(kept.savedPercent(), 0);
  EXPECT_EQ(kept.outputExtension, QStringLiteral("png"));
  EXPECT_FALSE(kept.compressedURL);  // a PNG source never gets a copy
  // The outcome is built from the result alone and carries the input size, which equals the output
  // size here.
  EXPECT_EQ(viewerSaveOutcome(kept), ScreenshotSaveOutcome::originalKept(kept.inputSize));

  // The real engine converting to WebP: counted as compressed whatever the size.
  const KVViewerCompressResult webp = viewerCompressNow(url(QStringLiteral("shot.png")), KVOutputFormat::webp, work_);
  EXPECT_TRUE(webp.didCompress);
  EXPECT_EQ(webp.outputExtension, QStringLiteral("webp"));
  EXPECT_EQ(webp.outputFormatLabel, QStringLiteral("WebP"));
  // A WebP file is a RIFF container, so its first four bytes tell it from the PNG source.
  EXPECT_TRUE(webp.compressedData.startsWith("RIFF"));

  // A ".jpeg" name is saved as ".jpg" whether or not the output is kept.
  ASSERT_TRUE(run(QStringLiteral("convert"),
                  {png, QStringLiteral("-quality"), QStringLiteral("97"), at(QStringLiteral("photo.jpeg"))}));
  const KVViewerCompressResult jpeg = viewerCompressNow(url(QStringLiteral("photo.jpeg")), KVOutputFormat::keep, work_);
  EXPECT_EQ(jpeg.outputExtension, QStringLiteral("jpg"));
  EXPECT_EQ(jpeg.outputFormatLabel, QStringLiteral("JPEG"));
  // Less or equal, because the engine may find nothing to save; the original then stands and both
  // sizes are the same.
  EXPECT_LE(jpeg.outputSize, jpeg.inputSize);
}

TEST_F(ViewerCompression, HeicReencodeThatGrowsKeepsTheOriginal) {
  KELVANE_REQUIRE_TOOLS("convert", "heif-enc");
  const QString png = photo(QStringLiteral("base.png"));
  ASSERT_TRUE(run(QStringLiteral("heif-enc"), {QStringLiteral("-q"), QStringLiteral("5"), png, QStringLiteral("-o"),
                                               at(QStringLiteral("tiny.heic"))}));
  const QByteArray source = readAll(at(QStringLiteral("tiny.heic")));
  const KVViewerCompressResult r = viewerCompressNow(url(QStringLiteral("tiny.heic")), KVOutputFormat::keep, work_);
  // A quality-5 file is smaller than any re-encode the search tries.
  EXPECT_EQ(r.compressedData, source);
  EXPECT_FALSE(r.didCompress);
  EXPECT_FALSE(r.perceptualScore);
  EXPECT_EQ(r.outputFormatLabel, QStringLiteral("HEIC"));
  EXPECT_EQ(r.outputExtension, QStringLiteral("heic"));
}

TEST_F(ViewerCompression, AnimatedSourcesGetAPrivateCopyThatCanBeRemoved) {
  KELVANE_REQUIRE_TOOLS("convert");
  // Three frames of 48 by 48 pixels, so the GIF is an animation and not a still picture.
  ASSERT_TRUE(
      run(QStringLiteral("convert"), {QStringLiteral("-delay"), QStringLiteral("10"), QStringLiteral("-size"),
                                      QStringLiteral("48x48"), QStringLiteral("xc:red"), QStringLiteral("xc:blue"),
                                      QStringLiteral("xc:green"), at(QStringLiteral("spin.gif"))}));
  const KVViewerCompressResult r = viewerCompressNow(url(QStringLiteral("spin.gif")), KVOutputFormat::keep, work_);
  // Fatal, because the URL is dereferenced in the next step.
  ASSERT_TRUE(r.compressedURL);
  // QFileInfo caches what it learns from the disk. The calls on this object before the removal
  // only take the path apart, so the exists() after it asks the disk for the first time. An
  // exists() or size() added earlier could leave that answer stale.
  const QFileInfo copy(r.compressedURL->toLocalFile());
  EXPECT_EQ(copy.absolutePath(), QFileInfo(at(QStringLiteral("copies"))).absoluteFilePath());
  EXPECT_TRUE(copy.fileName().startsWith(QStringLiteral("cmp-")));
  EXPECT_EQ(copy.suffix(), r.outputExtension);
  EXPECT_EQ(readAll(copy.absoluteFilePath()), r.compressedData);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(at(QStringLiteral("copies"))).constData(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: 0700 for the folder
  // and 0600 for the copy, so only the owner has access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(copy.absoluteFilePath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Only our own copies inside the folder are removed.
  QFile other(at(QStringLiteral("cmp-not-in-folder.gif")));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();
  // This file has the cmp- prefix of a copy but lies beside the folder, so the name alone must not
  // be enough for removal.
  removeViewerTempFile(QUrl::fromLocalFile(other.fileName()), at(QStringLiteral("copies")));
  EXPECT_TRUE(QFileInfo::exists(other.fileName()));
  removeViewerTempFile(*r.compressedURL, at(QStringLiteral("copies")));
  EXPECT_FALSE(copy.exists());

  // Left-overs of an earlier run go at launch.
  ASSERT_TRUE(writeViewerTempFile("x", QStringLiteral("gif"), at(QStringLiteral("copies"))));
  ASSERT_TRUE(writeViewerTempFile("y", QStringLiteral("webp"), at(QStringLiteral("copies"))));
  clearViewerTempFolder(at(QStringLiteral("copies")));
  EXPECT_TRUE(QDir(at(QStringLiteral("copies"))).isEmpty());
}

TEST_F(ViewerCompression, APlantedLinkIsNeverUsedAsTheCopyFolder) {
  // The link's target has to exist. With a dangling link the write could fail for want of a
  // folder, and the refusal would say nothing about links.
  QDir().mkpath(at(QStringLiteral("elsewhere")));
  ASSERT_TRUE(QFile::link(at(QStringLiteral("elsewhere")), at(QStringLiteral("planted"))));
  EXPECT_FALSE(writeViewerTempFile("x", QStringLiteral("gif"), at(QStringLiteral("planted"))));
  EXPECT_TRUE(QDir(at(QStringLiteral("elsewhere"))).isEmpty());
}

TEST_F(ViewerCompression, UnreadableFileGivesEmptyBytesThatSaveAsRefuses) {
  KELVANE_REQUIRE_TOOLS("convert");
  photo(QStringLiteral("gone.png"));
  // Taken while the file is untouched, to compare with the sizes reported once it cannot be read.
  const std::uint64_t size = static_cast<std::uint64_t>(QFileInfo(at(QStringLiteral("gone.png"))).size());
  ::chmod(QFile::encodeName(at(QStringLiteral("gone.png"))).constData(), 0);
  KVViewerCompressResult unreadable = viewerCompressNow(url(QStringLiteral("gone.png")), KVOutputFormat::keep, work_);
  if (::geteuid() != 0) {  // root reads it anyway
    EXPECT_TRUE(unreadable.compressedData.isEmpty());
    // The size can still be learned without permission to read the contents. Input and output both
    // report it although the bytes are empty, so the result shows no saving.
    EXPECT_EQ(unreadable.inputSize, size);
    EXPECT_EQ(unreadable.outputSize, size);
    EXPECT_FALSE(unreadable.didCompress);
  }
  // Removing a file needs write permission on its folder, not on the file, so mode 0 does not
  // stand in the way.
  QFile::remove(at(QStringLiteral("gone.png")));
  const KVViewerCompressResult deleted =
      viewerCompressNow(url(QStringLiteral("gone.png")), KVOutputFormat::keep, work_);
  EXPECT_TRUE(deleted.compressedData.isEmpty());
  EXPECT_EQ(deleted.inputSize, 0u);
  // The file is gone, so the extension and the label cannot come from its contents.
  EXPECT_EQ(deleted.outputExtension, QStringLiteral("png"));
  EXPECT_EQ(deleted.outputFormatLabel, QStringLiteral("PNG"));

  // The user's chosen file stays as it was, and no card claims success.
  const QString chosen = at(QStringLiteral("chosen.png"));
  QFile file(chosen);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("the user's own file");
  file.close();
  Recorder recorder;
  // The result holds no bytes, so writing it would leave the user's file empty. The call has to
  // refuse, say so in one toast and leave the file alone.
  EXPECT_FALSE(viewerWriteChosen(deleted, QUrl::fromLocalFile(chosen), recorder.report()));
  EXPECT_EQ(readAll(chosen), QByteArray("the user's own file"));
  EXPECT_EQ(recorder.toasts.size(), 1u);
  EXPECT_TRUE(recorder.cards.empty());
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("预览器另存失败")));
}

TEST_F(ViewerCompression, EngineFailureLogsBothLinesAndKeepsTheOriginal) {
  KELVANE_REQUIRE_TOOLS("convert");
  photo(QStringLiteral("broken.png"));
  ViewerCompressWork failing = work_;
  // Fails whatever it is given, which leaves the source bytes as the only thing the result can
  // hold.
  failing.engine = [](const QByteArray&, const KVCompressOptions&) -> KVEngineResult<KVCompressResult> {
    return std::unexpected(KVEngineError::of(KVEngineError::Case::enginePanic));
  };
  const KVViewerCompressResult r = viewerCompressNow(url(QStringLiteral("broken.png")), KVOutputFormat::keep, failing);
  EXPECT_EQ(r.compressedData, readAll(at(QStringLiteral("broken.png"))));
  EXPECT_FALSE(r.didCompress);
  const QString log = test::loggedText(test::programHome());
  // The first line is a fixed text. The second ends in the error's localized message, which the
  // test takes from the same error instead of spelling it out.
  EXPECT_TRUE(log.contains(QStringLiteral("预览器压缩失败，静默保留原图")));
  EXPECT_TRUE(log.contains(QStringLiteral("预览器压缩异常 — ") +
                           KVEngineError::of(KVEngineError::Case::enginePanic).localizedMessage()));
}

TEST_F(ViewerCompression, SavesIntoAFolderAreNumberedAndDecode) {
  KELVANE_REQUIRE_TOOLS("convert", "heif-enc", "identify", "dwebp", "heif-info");
  photo(QStringLiteral("trip.png"));
  ASSERT_TRUE(
      run(QStringLiteral("heif-enc"), {QStringLiteral("-q"), QStringLiteral("95"), at(QStringLiteral("trip.png")),
                                       QStringLiteral("-o"), at(QStringLiteral("trip.heic"))}));
  // Only a path so far; the first save below has to create the folder.
  const QString out = at(QStringLiteral("out"));
  Recorder recorder;
  const KVViewerCompressResult png = viewerCompressNow(url(QStringLiteral("trip.png")), KVOutputFormat::keep, work_);
  ASSERT_TRUE(viewerSave(png, QUrl::fromLocalFile(out), recorder.report()));  // the folder is made
  ASSERT_TRUE(viewerSave(png, QUrl::fromLocalFile(out), recorder.report()));
  const KVViewerCompressResult webp = viewerCompressNow(url(QStringLiteral("trip.png")), KVOutputFormat::webp, work_);
  ASSERT_TRUE(viewerSave(webp, QUrl::fromLocalFile(out), recorder.report()));
  const KVViewerCompressResult heic = viewerCompressNow(url(QStringLiteral("trip.heic")), KVOutputFormat::keep, work_);
  ASSERT_TRUE(viewerSave(heic, QUrl::fromLocalFile(out), recorder.report()));

  ASSERT_EQ(recorder.cards.size(), 4u);
  EXPECT_EQ(recorder.cards[0].first, QStringLiteral("trip.png"));
  // The second save of the same result finds trip.png taken and gets the number 1. The WebP and
  // HEIC files differ in extension, so their names are free and stay without a number.
  EXPECT_EQ(recorder.cards[1].first, QStringLiteral("trip-1.png"));
  EXPECT_EQ(recorder.cards[2].first, QStringLiteral("trip.webp"));
  EXPECT_EQ(recorder.cards[3].first, QStringLiteral("trip.heic"));
  EXPECT_EQ(recorder.cards[0].second, viewerSaveOutcome(png));
  EXPECT_TRUE(run(QStringLiteral("identify"), {out + QStringLiteral("/trip.png")}));
  EXPECT_TRUE(run(QStringLiteral("identify"), {out + QStringLiteral("/trip-1.png")}));
  EXPECT_TRUE(run(QStringLiteral("dwebp"),
                  {out + QStringLiteral("/trip.webp"), QStringLiteral("-o"), at(QStringLiteral("d.ppm"))}));
  EXPECT_TRUE(run(QStringLiteral("heif-info"), {out + QStringLiteral("/trip.heic")}));

  // A folder that cannot be written: the toast and the log line, no card.
  QFile blocker(at(QStringLiteral("blocker")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // A regular file stands where the parent folder should be, so creating the folder fails even for
  // root, which a folder without write permission would not ensure.
  EXPECT_FALSE(viewerSave(png, QUrl::fromLocalFile(at(QStringLiteral("blocker/sub"))), recorder.report()));
  EXPECT_EQ(recorder.cards.size(), 4u);
  // One toast in total, so the four good saves before raised none.
  EXPECT_EQ(recorder.toasts.size(), 1u);
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("预览器落盘失败 — ")));

  // Saving over a chosen file replaces it whole.
  ASSERT_TRUE(viewerWriteChosen(webp, QUrl::fromLocalFile(out + QStringLiteral("/trip.png")), recorder.report()));
  // The chosen name is used as it is: no number is added although the file exists, and the .png
  // name stays although the bytes are WebP.
  EXPECT_EQ(readAll(out + QStringLiteral("/trip.png")), webp.compressedData);
}

TEST_F(ViewerCompression, TheAsyncFormAnswersOnTheGuiThread) {
  KELVANE_REQUIRE_TOOLS("convert");
  photo(QStringLiteral("async.png"));
  std::optional<KVViewerCompressResult> answer;
  // Null until the callback runs, so the comparison of threads below also fails if no answer came.
  Qt::HANDLE thread = nullptr;
  viewerCompress(
      url(QStringLiteral("async.png")), KVOutputFormat::keep,
      [&](KVViewerCompressResult r) {
        answer = std::move(r);
        thread = QThread::currentThreadId();
      },
      work_);
  EXPECT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 60000));
  EXPECT_EQ(thread, QThread::currentThreadId());
  EXPECT_EQ(answer->inputSize, static_cast<std::uint64_t>(QFileInfo(at(QStringLiteral("async.png"))).size()));
}

TEST_F(ViewerCompression, FrameExportWritesAPngOrSaysItFailed) {
  KELVANE_REQUIRE_TOOLS("identify");
  QImage frame(32, 24, QImage::Format_ARGB32);
  frame.fill(QColor(20, 120, 200, 128));
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(frame.save(&buffer, "PNG"));
  }
  Recorder recorder;
  ASSERT_TRUE(viewerWritePNG(png, url(QStringLiteral("spin-3.png")), recorder.report()));
  EXPECT_TRUE(run(QStringLiteral("identify"), {at(QStringLiteral("spin-3.png"))}));
  QFile blocker(at(QStringLiteral("not-a-folder")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The parent of this path is a regular file, so nothing can be created below it.
  EXPECT_FALSE(viewerWritePNG(png, url(QStringLiteral("not-a-folder/spin-4.png")), recorder.report()));
  EXPECT_EQ(recorder.toasts.size(), 1u);
  EXPECT_TRUE(recorder.cards.empty());  // no card for frames
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("预览器帧导出失败 — ")));
}

// A window's comparison of an animated GIF through the program's own services: its copy lies in
// the private folder while the comparison lasts, and goes when it is discarded or the window closes.
TEST_F(ViewerCompression, AWindowsComparisonCopyLastsAsLongAsTheComparison) {
  KELVANE_REQUIRE_TOOLS("convert");
  ASSERT_TRUE(run(QStringLiteral("convert"),
                  {QStringLiteral("-delay"), QStringLiteral("10"), QStringLiteral("-size"), QStringLiteral("64x64"),
                   QStringLiteral("plasma:"), QStringLiteral("plasma:"), at(QStringLiteral("loop.gif"))}));
  // ViewerState gets the live services here, so its copies go to the program's own folder and the
  // fixture's work_ plays no part.
  const QString folder = viewerTempFolder();
  ASSERT_TRUE(folder.startsWith(test::programHome().path()));  // the test home's runtime folder
  // Declared outside the block so that the path is still known after the state is destroyed.
  std::optional<QUrl> copy;
  {
    ViewerState state(KVViewerSequence{{url(QStringLiteral("loop.gif"))}, 0, KVViewerContext::folder},
                      ViewerServices::live());
    ASSERT_TRUE(test::waitUntil([&] { return state.document() != nullptr; }));
    // Starts a comparison and tells whether its copy exists directly in the private folder. The
    // checks inside are EXPECTs because the lambda returns a value; callers wrap it in
    // ASSERT_TRUE, since they dereference the URL afterwards.
    const auto compareAndFindCopy = [&] {
      state.compress();
      EXPECT_TRUE(test::waitUntil([&] { return state.mode() == KVViewerMode::comparing; }, 60000));
      EXPECT_TRUE(state.compareResult() && state.compareResult()->compressedURL);
      copy = state.compareResult() ? state.compareResult()->compressedURL : std::nullopt;
      return copy && QFileInfo::exists(copy->toLocalFile()) &&
             QFileInfo(copy->toLocalFile()).absolutePath() == QFileInfo(folder).absoluteFilePath();
    };
    ASSERT_TRUE(compareAndFindCopy());
    state.discardCompression();
    // Checked without waiting, so discarding has to delete the copy before it returns.
    EXPECT_FALSE(QFileInfo::exists(copy->toLocalFile()));
    // A second comparison after the discard, left open on purpose so that the end of the block
    // destroys the state while a copy exists.
    ASSERT_TRUE(compareAndFindCopy());
  }  // the window closes while comparing
  EXPECT_FALSE(QFileInfo::exists(copy->toLocalFile()));
  // Compression or loading still under way would otherwise run on after the test, when its
  // temporary folder is being removed.
  compressQueue().waitForDone();
  waitForViewerLoads();
}

}  // namespace
}  // namespace kelvane
