// Saving a screenshot: the keep-the-smaller rule against a fake engine, the outcome the card
// reports, names claimed at write time (three saves in one second, two racing saves), failures
// that leave nothing behind, and real files checked by independent tools.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

#include "desktop_testing.h"
#include "l10n.h"
#include "log.h"
#include "screenshot_output.h"

namespace kelvane {
namespace {

// A 96x64 picture with two gradients, a fine XOR pattern and text, so the encoders get more than a
// flat colour. The blue value needs the modulo: x ^ y reaches 127, and 65 * 4 = 260 wraps to 4.
// qRgb sets full opacity, so the values are valid premultiplied pixels.
QImage sampleImage() {
  QImage image(96, 64, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 2, y * 3, (x ^ y) * 4 % 256));
  QPainter p(&image);
  p.setPen(Qt::white);
  p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Kelvane"));
  return image;
}

// What the user would have seen: failure toasts, and the result cards with their outcome. Both
// lists matter, since a save should end in one or the other.
struct Recorded {
  std::vector<QString> toasts;
  struct Card {
    QString folder, file, path;
    ScreenshotSaveOutcome outcome;
  };
  std::vector<Card> cards;
};

// Each test gets its own temporary folder for the saved files and the preferences, so no name or
// setting carries over. The log is shared between tests, which is why they read only what was
// added since their start.
class ScreenshotOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

  // Without an argument the real engine compresses; a passed function takes its place.
  ScreenshotOutputServices services(
      std::function<KVEngineResult<KVCompressResult>(const QByteArray&, const KVCompressOptions&)> engine = {}) {
    ScreenshotOutputServices s;
    s.compress = engine ? std::move(engine) : &engineCompress;
    // The clock stands still, so all saves in a test ask for the same base name and the numbering
    // has to tell them apart.
    s.now = [] { return QDateTime(QDate(2026, 12, 15), QTime(8, 30, 0)); };
    // Opens the same file anew on each call, so the checks read what a save really wrote and not a
    // value kept in memory.
    s.preferences = [this] { return Preferences(prefsPath()); };
    // Real file operations by default; a test can replace a single step to make it fail.
    s.fileSteps = durable_file::Steps::live();
    s.toast = [this](const QString& text) { recorded_.toasts.push_back(text); };
    s.showResult = [this](const QString& folder, const QString& file, const QString& path,
                          const ScreenshotSaveOutcome& outcome) {
      recorded_.cards.push_back({folder, file, path, outcome});
    };
    return s;
  }
  QString prefsPath() const { return folder_.filePath(QStringLiteral("prefs.ini")); }
  // The space and the Chinese characters in the name put paths through their harder case. mkpath
  // also succeeds when the folder exists, so repeated calls are fine.
  QString saveDir() const {
    const QString dir = folder_.filePath(QStringLiteral("存档 shots"));
    QDir().mkpath(dir);
    return dir;
  }
  // Blocks until the save coroutine has finished, with an event loop running meanwhile. The result
  // is the path written, or empty when the save failed.
  std::optional<QString> save(const ScreenshotSaveChoice& choice, const ScreenshotOutputServices& s,
                              const QImage& image = sampleImage()) {
    return QCoro::waitFor(saveScreenshot(choice, image, s));
  }
  // Hidden files are listed too, so a temporary file left behind by a failed save would show up.
  QStringList filesIn(const QString& dir) const { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

  QTemporaryDir folder_;
  Recorded recorded_;
};

// An engine that answers `bytes` bytes of the asked format, or fails.
auto fakeEngine(std::optional<qsizetype> bytes, bool throws = false) {
  return [bytes, throws](const QByteArray&, const KVCompressOptions& options) -> KVEngineResult<KVCompressResult> {
    // Covers two ways to fail: an exception here and an error value below. Callers have to survive
    // both. When throws is set, bytes is ignored.
    if (throws) throw std::runtime_error("engine exploded");
    if (!bytes) return std::unexpected(KVEngineError::of(KVEngineError::Case::encode));
    KVCompressResult r;
    r.data = QByteArray(*bytes, 'x');
    // Follows the format asked for, as the artifact's format and file name depend on it. Whatever
    // isn't JPEG is answered as PNG.
    r.format = options.outputFormat == KVOutputFormat::jpeg ? KVConcreteFormat::jpeg : KVConcreteFormat::png;
    r.outputSize = static_cast<std::uint64_t>(*bytes);
    return r;
  };
}

TEST_F(ScreenshotOutputTest, KeepsTheSmallerResult) {
  const QImage image = sampleImage();
  const auto png = screenshotPngData(image);
  ASSERT_TRUE(png);
  // The size of the plain PNG, which is the measure for every case, JPEG ones included. The engine
  // sizes are built around it: 100, exactly equal, and 10 more.
  const auto plain = static_cast<std::uint64_t>(png->size());
  const auto jpegSize = static_cast<std::uint64_t>(screenshotJpegData(image)->size());
  // For PNG the engine's result wins only if strictly smaller; an equal size keeps the plain file.
  // For JPEG the engine's result is taken at any size, and a failure leads to a plain JPEG of
  // jpegSize bytes.
  const struct {
    const char* name;
    KVOutputFormat format;
    std::optional<qsizetype> engineBytes;
    bool throws;
    KVConcreteFormat wantFormat;
    std::uint64_t wantBytes;
    bool wantCompressed;
    ScreenshotSaveOutcome wantOutcome;
  } cases[] = {
      {"png smaller", KVOutputFormat::png, 100, false, KVConcreteFormat::png, 100, true,
       ScreenshotSaveOutcome::saved(plain, 100)},
      {"png equal", KVOutputFormat::png, qsizetype(plain), false, KVConcreteFormat::png, plain, false,
       ScreenshotSaveOutcome::originalKept(plain)},
      {"png larger", KVOutputFormat::png, qsizetype(plain + 10), false, KVConcreteFormat::png, plain, false,
       ScreenshotSaveOutcome::originalKept(plain)},
      {"png throwing", KVOutputFormat::png, std::nullopt, true, KVConcreteFormat::png, plain, false,
       ScreenshotSaveOutcome::originalKept(plain)},
      {"jpeg smaller", KVOutputFormat::jpeg, 100, false, KVConcreteFormat::jpeg, 100, true,
       ScreenshotSaveOutcome::saved(plain, 100)},
      // A JPEG is taken even when it is larger than the PNG; the card then says it was kept.
      {"jpeg larger", KVOutputFormat::jpeg, qsizetype(plain + 10), false, KVConcreteFormat::jpeg, plain + 10, true,
       ScreenshotSaveOutcome::originalKept(plain + 10)},
      {"jpeg failing", KVOutputFormat::jpeg, std::nullopt, false, KVConcreteFormat::jpeg, jpegSize, false,
       ScreenshotSaveOutcome::originalKept(jpegSize)},
      {"jpeg throwing", KVOutputFormat::jpeg, std::nullopt, true, KVConcreteFormat::jpeg, jpegSize, false,
       ScreenshotSaveOutcome::originalKept(jpegSize)},
  };
  for (const auto& c : cases) {
    const KVScreenshotArtifact a =
        KVScreenshotArtifact::make(image, c.format, services(fakeEngine(c.engineBytes, c.throws)));
    EXPECT_EQ(a.format, c.wantFormat) << c.name;
    EXPECT_EQ(static_cast<std::uint64_t>(a.data.size()), c.wantBytes) << c.name;
    EXPECT_EQ(a.compressedBytes, c.wantBytes) << c.name;
    // The original size is that of the PNG even when a JPEG is written, so the card compares with
    // the lossless picture.
    EXPECT_EQ(a.originalBytes, plain) << c.name;
    EXPECT_EQ(a.didCompress, c.wantCompressed) << c.name;
    // The card's outcome follows the sizes and not didCompress alone: the larger JPEG has
    // didCompress set and is still reported as kept.
    EXPECT_EQ(screenshotSaveOutcome(true, a), c.wantOutcome) << c.name;
  }
  // With compression switched off the outcome carries just the size of the data, with no
  // comparison.
  KVScreenshotArtifact off;
  off.data = QByteArray(512, 'x');
  EXPECT_EQ(screenshotSaveOutcome(false, off), ScreenshotSaveOutcome::originalUserOff(512));
}

TEST_F(ScreenshotOutputTest, EngineFailuresAreLoggedTwiceAndNeverShown) {
  // Remembers the log's length, so the search below can't find a message from an earlier test.
  const auto before = test::loggedText(test::programHome()).size();
  ScreenshotOutputServices s = services(fakeEngine(std::nullopt, true));
  // The fields are the folder, whether to compress, and whether to write PNG rather than JPEG.
  const auto path = save({saveDir(), true, true}, s);
  ASSERT_TRUE(path);
  const QString log = test::loggedText(test::programHome()).mid(before);
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] [screenshot] 截图自动压缩失败，静默回退原图")));
  EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] [screenshot] 截图压缩异常 — engine exploded")));
  EXPECT_TRUE(recorded_.toasts.empty());
  ASSERT_EQ(recorded_.cards.size(), 1u);
  // The size on the card must be that of the file on disk, here the uncompressed picture that was
  // kept.
  EXPECT_EQ(recorded_.cards[0].outcome, ScreenshotSaveOutcome::originalKept(QFileInfo(*path).size()));
}

TEST_F(ScreenshotOutputTest, AFailedJpegFallbackIsNamedAfterItsPngBytes) {
  ScreenshotOutputServices s = services(fakeEngine(std::nullopt));
  // Now both the engine and the plain JPEG encoder fail, which leaves the PNG bytes as the last
  // resort. The suffix has to follow those bytes and not the format asked for.
  s.encodeJpeg = [](const QImage&) { return std::nullopt; };
  const auto path = save({saveDir(), true, false}, s);
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->endsWith(QStringLiteral(".png")));
  QFile file(*path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.read(8).startsWith("\x89PNG"));

  // With compression off, a JPEG that cannot be made is a failed save: a toast and no file.
  const QString dir = saveDir();
  // The folder already holds the PNG from the first half, so the list is compared with its earlier
  // state and not with an empty one.
  const QStringList before = filesIn(dir);
  EXPECT_FALSE(save({dir, false, false}, s));
  EXPECT_EQ(filesIn(dir), before);
  ASSERT_EQ(recorded_.toasts.size(), 1u);
}

TEST_F(ScreenshotOutputTest, AnImageThatCannotBeEncodedSavesNothing) {
  const auto before = test::loggedText(test::programHome()).size();
  const QString dir = saveDir();
  // The engine would gladly answer 10 bytes, so the failure can come only from encoding the null
  // image, and those bytes must not end up in a file.
  EXPECT_FALSE(save({dir, true, true}, services(fakeEngine(10)), QImage()));
  EXPECT_TRUE(filesIn(dir).isEmpty());
  ASSERT_EQ(recorded_.toasts.size(), 1u);
  EXPECT_EQ(recorded_.toasts[0], l10n::localizedString(QStringLiteral("desktop.screenshot.toastSaveFailed")));
  EXPECT_TRUE(recorded_.cards.empty());
  EXPECT_TRUE(test::loggedText(test::programHome()).mid(before).contains(QStringLiteral("截图位图 PNG 序列化失败")));
}

TEST_F(ScreenshotOutputTest, ThreeSavesInOneSecondGetNumberedNames) {
  const QString dir = saveDir();
  ScreenshotOutputServices s = services(fakeEngine(std::nullopt));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(save({dir, false, true}, s));
  // The list is sorted by name, not by time: '-' comes before '.', so the numbered files stand
  // ahead of the first one written, which has no number.
  EXPECT_EQ(filesIn(dir), (QStringList{QStringLiteral("Kelvane_截图_20261215_083000-1.png"),
                                       QStringLiteral("Kelvane_截图_20261215_083000-2.png"),
                                       QStringLiteral("Kelvane_截图_20261215_083000.png")}));
  ASSERT_EQ(recorded_.cards.size(), 3u);
  // The card shows only the last part of the folder's path, while its path field leads to the file
  // itself.
  EXPECT_EQ(recorded_.cards[0].folder, QStringLiteral("存档 shots"));
  EXPECT_EQ(recorded_.cards[2].file, QStringLiteral("Kelvane_截图_20261215_083000-2.png"));
  EXPECT_EQ(recorded_.cards[2].outcome,
            ScreenshotSaveOutcome::originalUserOff(QFileInfo(recorded_.cards[2].path).size()));
}

TEST_F(ScreenshotOutputTest, TwoRacingSavesKeepBothFiles) {
  const QString dir = saveDir();
  ScreenshotOutputServices s = services();
  // Both start before either finishes: their encodings and writes run side by side on the pool.
  auto both = [&]() -> QCoro::Task<std::pair<std::optional<QString>, std::optional<QString>>> {
    // A QCoro task starts running when it is created, not when it is awaited, so the second save
    // begins before the first is awaited. Awaiting each call directly would run them one after the
    // other.
    auto first = saveScreenshot({dir, true, true}, sampleImage(), s);
    auto second = saveScreenshot({dir, false, true}, sampleImage().mirrored(), s);
    auto a = co_await first;
    auto b = co_await second;
    co_return std::pair{a, b};
  };
  // The lambda is a named local on purpose: its coroutine reads dir and s through the closure,
  // which must live until waitFor returns.
  const auto [a, b] = QCoro::waitFor(both());
  ASSERT_TRUE(a && b);
  // Both saves carry the same second and so want the same name. A name checked early and written
  // later could let one overwrite the other; two paths and two files show that it didn't happen.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(filesIn(dir).size(), 2);
}

TEST_F(ScreenshotOutputTest, AFolderThatRefusesTheWriteLeavesNothingAndStillBecomesTheDefault) {
  const auto before = test::loggedText(test::programHome()).size();
  const QString dir = saveDir();
  ScreenshotOutputServices s = services(fakeEngine(std::nullopt));
  // A read-only file system refuses the final rename (root ignores permission bits, so the refusal
  // comes from the file-system step itself).
  s.fileSteps.publish = [](const QString&, const QString&) { return EROFS; };
  EXPECT_FALSE(save({dir, false, true}, s));
  EXPECT_TRUE(filesIn(dir).isEmpty());
  ASSERT_EQ(recorded_.toasts.size(), 1u);
  EXPECT_TRUE(recorded_.cards.empty());
  EXPECT_TRUE(
      test::loggedText(test::programHome())
          .mid(before)
          .contains(QStringLiteral("[ERROR] [screenshot] 截图保存写入失败 — ") + durable_file::errorText(EROFS)));
  // The folder is remembered although the save failed, so the user's choice isn't lost.
  EXPECT_EQ(Preferences(prefsPath()).string(kScreenshotSaveDirKey), dir);

  // A folder that is not there fails the same way.
  const QString missing = folder_.filePath(QStringLiteral("gone"));
  EXPECT_FALSE(save({missing, false, true}, services()));
  EXPECT_EQ(recorded_.toasts.size(), 2u);
  EXPECT_EQ(Preferences(prefsPath()).string(kScreenshotSaveDirKey), missing);
  // A missing folder isn't created by the save; the failure is reported instead.
  EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(ScreenshotOutputTest, FilesPassIndependentCheckers) {
  KELVANE_REQUIRE_TOOLS("pngcheck", "jpeginfo", "identify");
  const QString dir = saveDir();
  const ScreenshotOutputServices s = services();
  // All four pairs of compression and format, run through the real engine and encoders.
  const struct {
    ScreenshotSaveChoice choice;
    const char* suffix;
  } cases[] = {{{dir, true, true}, ".png"},
               {{dir, false, true}, ".png"},
               {{dir, true, false}, ".jpg"},
               {{dir, false, false}, ".jpg"}};
  for (const auto& c : cases) {
    const auto path = save(c.choice, s);
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->endsWith(QLatin1String(c.suffix))) << path->toStdString();
    const bool png = c.choice.png;
    // execute() gives the tool's exit code, or a negative number if it can't be started or
    // crashes, so only a clean check gives 0.
    EXPECT_EQ(
        QProcess::execute(png ? "pngcheck" : "jpeginfo", png ? QStringList{"-q", *path} : QStringList{"-c", *path}), 0)
        << path->toStdString();
    QProcess identify;
    identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %w %h"), *path});
    ASSERT_TRUE(identify.waitForFinished());
    // The format is read from the file's content, so a JPEG under a .png name would fail here. The
    // size shows that nothing was scaled or cropped.
    EXPECT_EQ(identify.readAllStandardOutput(), png ? QByteArray("PNG 96 64") : QByteArray("JPEG 96 64"));
  }
  ASSERT_EQ(recorded_.cards.size(), 4u);
  // The second case has compression off, and its card must say so rather than claim that the
  // original was smaller.
  EXPECT_TRUE(std::holds_alternative<ScreenshotSaveOutcome::OriginalUserOff>(recorded_.cards[1].outcome.value));
}

// Neither function needs the save fixture: both take the toast callback directly. The two messages
// must arrive in the order of the calls, each with its own text and log line.
TEST(ScreenshotCopy, FailuresAreLoggedAndShownInsteadOfPassingAsDone) {
  const auto before = test::loggedText(test::programHome()).size();
  std::vector<QString> toasts;
  const auto toast = [&](const QString& t) { toasts.push_back(t); };
  EXPECT_FALSE(copyScreenshotToClipboard(QImage(), toast));
  reportScreenshotRenderFailure(toast);
  EXPECT_EQ(toasts,
            (std::vector<QString>{l10n::localizedString(QStringLiteral("desktop.screenshot.toastCopyFailed")),
                                  l10n::localizedString(QStringLiteral("desktop.screenshot.toastRenderFailed"))}));
  const QString log = test::loggedText(test::programHome()).mid(before);
  EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] [screenshot] 截图复制失败")));
  EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] [screenshot] 截图渲染失败")));

  // The offscreen clipboard takes a real image.
  EXPECT_TRUE(copyScreenshotToClipboard(sampleImage(), toast));
  // Still the two failure toasts: a copy that succeeds shows none through this callback.
  EXPECT_EQ(toasts.size(), 2u);
}

TEST(ScreenshotOutputTexts, OutcomesAndNames) {
  // Units are steps of 1024 with one decimal: 2,000,000 / 1,048,576 is 1.907, and 500,000 / 1024
  // is 488.28.
  EXPECT_EQ(ScreenshotSaveOutcome::saved(2'000'000, 500'000).text(), QStringLiteral("1.9 MB \u2192 488.3 KB"));
  EXPECT_TRUE(ScreenshotSaveOutcome::originalUserOff(512).text().startsWith(QStringLiteral("512 B \u00B7 ")));
  EXPECT_TRUE(ScreenshotSaveOutcome::originalKept(2048).text().startsWith(QStringLiteral("2.0 KB \u00B7 ")));
  // Vector sizes are whole kilobytes, rounded to the nearest but never below 1. 1535 / 1024 is
  // just under 1.5 and gives 1; 1536 / 1024 is exactly 1.5 and gives 2.
  EXPECT_EQ(ScreenshotSaveOutcome::vector(0).text(), QStringLiteral("1 KB"));
  EXPECT_EQ(ScreenshotSaveOutcome::vector(1535).text(), QStringLiteral("1 KB"));
  EXPECT_EQ(ScreenshotSaveOutcome::vector(1536).text(), QStringLiteral("2 KB"));
  // The expected number is 2^53, which is 2^63 / 1024. The largest count must therefore stop at
  // the top of the signed 64-bit range and not turn negative.
  EXPECT_EQ(ScreenshotSaveOutcome::vector(UINT64_MAX).text(), QStringLiteral("9007199254740992 KB"));
  // Only a real saving counts as success; a kept original doesn't, though its file was written.
  EXPECT_TRUE(ScreenshotSaveOutcome::saved(2, 1).succeeded());
  EXPECT_FALSE(ScreenshotSaveOutcome::originalKept(2).succeeded());

  // Single digits throughout, so each part of the time has to be padded with zeros; otherwise
  // names wouldn't sort by time.
  const QDateTime at(QDate(2026, 1, 2), QTime(3, 4, 5));
  EXPECT_EQ(screenshotFileName(true, at), QStringLiteral("Kelvane_截图_20260102_030405.png"));
  EXPECT_EQ(screenshotFileName(false, at), QStringLiteral("Kelvane_截图_20260102_030405.jpg"));
}

}  // namespace
}  // namespace kelvane

// The variable exists so that the call runs during static initialisation, before the tests start.
// Drawing text and using the clipboard need a QGuiApplication, so a plain core application
// wouldn't do here.
const bool kApplication = kelvane::test::addApplicationEnvironment<QGuiApplication>(
    "kelvane-screenshot-output-test", [] { kelvane::test::programHome(); });
