// Long animations in the viewer: opening reads the container and the first frame alone (the still
// picture, read once), frames are decoded when asked for and held within the budget, what is
// decoded matches the file (and gifsicle's decoder), and a large canvas is measured from its header.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <fstream>
#include <string>

#include "animation_sequence.h"
#include "image_info.h"
#include "image_properties.h"
#include "long_animation_files.h"
#include "playback_testing.h"
#include "test_requirements.h"
#include "viewer_animation.h"
#include "viewer_document.h"
#include "window_layout.h"

namespace kelvane {
namespace {

constexpr int kFrames = 10000;

class LongAnimation : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString at(const QString& name) const { return dir_.filePath(name); }

  // The three squares as lossless WebP files, made by cwebp.
  bool webpSquares(int block, QByteArray squares[3]) {
    for (int c = 0; c < 3; ++c) {
      QImage square(block, block, QImage::Format_RGB32);
      square.fill(test::kLongAnimationColours[c]);
      const QString png = at(QString("square%1.png").arg(c));
      const QString webp = at(QString("square%1.webp").arg(c));
      if (!square.save(png) || !test::runTool("cwebp", {"-quiet", "-lossless", png, "-o", webp})) return false;
      QFile file(webp);
      if (!file.open(QIODevice::ReadOnly)) return false;
      squares[c] = file.readAll();
    }
    return true;
  }

  QTemporaryDir dir_;
};

// The colour at the middle of frame `file`'s square, in a frame decoded at `frameSize`.
QColor squareColour(const QImage& frame, int file, QSize canvas, int block) {
  const QPoint at = test::blockAt(file, canvas, block);
  const double scale = double(frame.width()) / canvas.width();
  return frame.pixelColor(int((at.x() + block / 2.0) * scale), int((at.y() + block / 2.0) * scale));
}

bool near(const QColor& a, const QColor& b) {
  return a.alpha() == 255 && std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
         std::abs(a.blue() - b.blue()) <= 8;
}

TEST_F(LongAnimation, OpeningReadsOnlyTheFirstFrameAndFramesComeAsAskedWithinTheBudget) {
  KELVANE_REQUIRE_TOOLS("cwebp");
  struct Case {
    const char* name;
    QSize canvas;
    int block;
  };
  for (const Case& c : {Case{"wide.gif", {4096, 256}, 16}, Case{"small.gif", {64, 64}, 1},
                        Case{"wide.webp", {4096, 256}, 16}, Case{"small.webp", {64, 64}, 2}}) {
    SCOPED_TRACE(c.name);
    const QString path = at(c.name);
    if (QString(c.name).endsWith(".gif")) {
      ASSERT_TRUE(test::writeLongGif(path, c.canvas, kFrames, c.block));
    } else {
      QByteArray squares[3];
      ASSERT_TRUE(webpSquares(c.block, squares));
      ASSERT_TRUE(test::writeLongWebP(path, c.canvas, kFrames, c.block, squares));
    }
    std::optional<ViewerDocument> document = ViewerDocument::load(QUrl::fromLocalFile(path));
    ASSERT_TRUE(document);
    ASSERT_TRUE(document->animation);
    std::shared_ptr<const KVViewerAnimation> animation = document->animation;
    // Opening read the container and the first frame, which is the still picture at the canvas
    // size: the timeline is there, no frame was decoded for playing.
    EXPECT_EQ(animation->decodedFrames(), 0);
    EXPECT_EQ(animation->framesRead(), 1);
    ASSERT_EQ(document->image.size(), c.canvas);
    EXPECT_TRUE(near(squareColour(document->image, 0, c.canvas, c.block), test::kLongAnimationColours[0]));
    EXPECT_EQ(qAlpha(document->image.pixel(c.canvas.width() - 1, c.canvas.height() - 1)), 0);
    ASSERT_EQ(animation->frameCount(), KVAnimationSequence::kMaxFrames);
    double total = 0;
    for (int i = 0; i < animation->frameCount(); ++i) total += animation->frameDuration(i);
    EXPECT_NEAR(total, kFrames * 0.02, 1e-6);
    const QSize frameSize = c.canvas.width() > KVAnimationSequence::kMaxEdge ? c.canvas / 2 : c.canvas;
    EXPECT_EQ(animation->frameSize(), frameSize);

    // Forward, back to an earlier frame, round the loop: each frame shows its own square and not
    // the next one's, and the frames held stay within the budget.
    const std::vector<int> files = KVAnimationSequence::keptIndices(kFrames);
    for (const int shown : {0, 239, 120, 5, 0}) {
      SCOPED_TRACE(shown);
      const QImage frame = animation->waitForFrame(shown);
      ASSERT_EQ(frame.size(), frameSize);
      const int file = files[std::size_t(shown)];
      EXPECT_TRUE(near(squareColour(frame, file, c.canvas, c.block), test::kLongAnimationColours[file % 3]));
      EXPECT_FALSE(near(squareColour(frame, file + 1, c.canvas, c.block), test::kLongAnimationColours[(file + 1) % 3]));
      EXPECT_LE(animation->heldBytes(), KVViewerAnimation::kFrameBudget);
    }
    // A frame far ahead asked for, then the document let go at once: the decoding stops.
    (void)animation->frame(200);
    animation.reset();
    document.reset();
  }
}

// The peak resident memory in KiB, reset to what is resident now when the system allows it.
long resetPeakKiB() {
  std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Measuring a WebP animation for its window, its memory and its properties reads the canvas from
// the header. Qt's reader answers a size, or the pixel format, by making and clearing a picture of
// the whole canvas, once for each question (64 MiB at 4096 x 4096); past its allocation limit
// (8192 x 8192) it cannot answer at all.
TEST_F(LongAnimation, ALargeCanvasIsMeasuredFromItsHeaderWithoutPicturingIt) {
  KELVANE_REQUIRE_TOOLS("cwebp");
  QByteArray squares[3];
  ASSERT_TRUE(webpSquares(16, squares));
  for (const int side : {4096, 8192}) {
    SCOPED_TRACE(side);
    const QSize canvas(side, side);
    const QString path = at(QString("large%1.webp").arg(side));
    ASSERT_TRUE(test::writeLongWebP(path, canvas, 3, 16, squares));
    const QUrl url = QUrl::fromLocalFile(path);
    const long before = resetPeakKiB();
    ASSERT_GT(before, 0);
    EXPECT_EQ(measureViewerFile(url), QSizeF(canvas));
    EXPECT_EQ(ViewerDocument::expectedByteCost(url), 4ull * side * side);
    const std::optional<QVariantMap> properties = readImageProperties(path);
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->value(imageprop::pixelWidth).toInt(), side);
    EXPECT_EQ(properties->value(imageprop::pixelHeight).toInt(), side);
    EXPECT_LT(resetPeakKiB() - before, 32 * 1024);
  }
}

// The decoded frames of a GIF are those gifsicle's decoder gives for the same frames.
TEST_F(LongAnimation, GifFramesMatchGifsicle) {
  KELVANE_REQUIRE_TOOLS("gifsicle");
  const QSize canvas(64, 64);
  ASSERT_TRUE(test::writeLongGif(at("small.gif"), canvas, kFrames, 1));
  const std::shared_ptr<KVViewerAnimation> animation = KVViewerAnimation::open(at("small.gif"));
  ASSERT_TRUE(animation);
  const std::vector<int> files = KVAnimationSequence::keptIndices(kFrames);
  for (const int shown : {3, 200}) {
    SCOPED_TRACE(shown);
    const int file = files[std::size_t(shown)];
    const QString single = at(QString("frame%1.gif").arg(file));
    ASSERT_TRUE(test::runTool("gifsicle", {"--unoptimize", at("small.gif"), QString("#%1").arg(file), "-o", single}));
    const QImage expected = QImage(single).convertToFormat(QImage::Format_ARGB32);
    const QImage frame = animation->waitForFrame(shown).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(expected.size(), frame.size());
    int painted = 0;
    // Where a frame has painted, both agree; gifsicle fills the rest with the background.
    for (int y = 0; y < canvas.height(); ++y)
      for (int x = 0; x < canvas.width(); ++x) {
        if (qAlpha(frame.pixel(x, y)) == 0) continue;
        ++painted;
        ASSERT_EQ(frame.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
      }
    EXPECT_EQ(painted, std::min(file + 1, canvas.width() * canvas.height()));
  }
}

// A WebP damaged in its middle frame: the frames before it still play, the ones after it come
// back empty rather than hanging or failing the whole file.
TEST_F(LongAnimation, DamageInsideAFrameStopsOnlyTheFramesFromThere) {
  KELVANE_REQUIRE_TOOLS("cwebp");
  QByteArray squares[3];
  ASSERT_TRUE(webpSquares(16, squares));
  ASSERT_TRUE(test::writeLongWebP(at("damaged.webp"), {256, 256}, 400, 16, squares));
  QFile file(at("damaged.webp"));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  // The coded pixels of frame 200 overwritten: its VP8L chunk's 8-byte header and the bitstream's
  // 5-byte header (signature and size) stay, the 10 bytes after them (of 15) go.
  qsizetype anmf = 0;
  for (int i = 0; i <= 200; ++i) anmf = bytes.indexOf("ANMF", anmf + 1);
  const qsizetype pixels = bytes.indexOf("VP8L", anmf) + 8 + 5;
  for (qsizetype i = pixels; i < pixels + 10; ++i) bytes[i] = char(0xFF);
  ASSERT_TRUE(file.seek(0));
  ASSERT_EQ(file.write(bytes), bytes.size());
  file.close();

  const std::shared_ptr<KVViewerAnimation> animation = KVViewerAnimation::open(at("damaged.webp"));
  ASSERT_TRUE(animation);
  ASSERT_EQ(animation->frameCount(), 240);
  const std::vector<int> files = KVAnimationSequence::keptIndices(400);
  const int last = int(std::find_if(files.begin(), files.end(), [](int f) { return f >= 200; }) - files.begin()) - 1;
  EXPECT_TRUE(animation->waitForFrame(239).isNull());
  EXPECT_FALSE(animation->waitForFrame(last).isNull());
  EXPECT_TRUE(animation->waitForFrame(last + 1).isNull());
  EXPECT_FALSE(animation->waitForFrame(0).isNull());
}

}  // namespace
}  // namespace kelvane
