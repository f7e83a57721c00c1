/*
 * Checks how KVAnimationSequence turns animated GIF and WebP files into timed frames: durations,
 * which frames are kept, which files are refused, and how partial frames are composited. The
 * fixture paints three solid colours, has command-line tools build animations from them, and reads
 * delays or composited frames back with separate tools, so the expected values come from
 * independent readers. Only the choice of kept frames is taken from the class itself, and
 * KeptIndicesSpreadEvenly tests that on its own. The plain tests at the end need no tools or files
 * and exercise the arithmetic directly.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <numeric>

#include "animation_sequence.h"
#include "qt_test_files.h"

namespace kelvane {
namespace {

using test::readFile;
using test::writeFile;

// Runs a program; its standard output, and a failure of the test when it does not succeed.
QString run(const QString& program, const QStringList& arguments) {
  // The check below is an EXPECT because ASSERT cannot be used in a function that returns a value.
  // After a failed tool the caller therefore goes on with whatever output there was.
  QProcess p;
  p.start(program, arguments);
  const bool finished = p.waitForFinished(120000);
  EXPECT_TRUE(finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
      << qPrintable(program) << ": " << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Each colour is dominated by a different channel. The closest two, green and blue, differ by 0 +
// 160 + 180 = 340 over the channels, so a wrong frame cannot pass for the right one.
const QColor kCycle[3] = {QColor(220, 30, 30), QColor(30, 200, 40), QColor(30, 40, 220)};

class AnimationFixtures : public ::testing::Test {
 protected:
  // Runs anew for each test with its own folder, so tests may reuse file names. A failed ASSERT
  // here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    KELVANE_REQUIRE_TOOLS("gifsicle", "img2webp", "webpmux", "identify", "convert");
    for (int c = 0; c < 3; ++c) {
      QImage frame(16, 12, QImage::Format_RGB32);
      frame.fill(kCycle[c]);
      ASSERT_TRUE(frame.save(path(QString("c%1.png").arg(c))));
      // Each colour is needed twice: gifsicle joins the GIFs and img2webp joins the PNGs.
      run("convert", {path(QString("c%1.png").arg(c)), path(QString("c%1.gif").arg(c))});
    }
  }
  QString path(const QString& name) const { return dir_.filePath(name); }

  // A GIF of frames cycling through the three colours, frame i with delay `centis(i)`.
  QString gif(const QString& name, int frames, const std::function<int(int)>& centis) {
    QStringList args{"--loopcount=forever"};
    // The delay option goes before its frame because gifsicle applies it to the input that
    // follows.
    for (int i = 0; i < frames; ++i) args << QString("-d%1").arg(centis(i)) << path(QString("c%1.gif").arg(i % 3));
    args << "-o" << path(name);
    run("gifsicle", args);
    return path(name);
  }

  // The same as an animated WebP, delays in milliseconds.
  QString webp(const QString& name, int frames, const std::function<int(int)>& millis) {
    // Lossless coding keeps the solid colours, which the colour check relies on.
    QStringList args{"-loop", "0", "-lossless"};
    for (int i = 0; i < frames; ++i) args << "-d" << QString::number(millis(i)) << path(QString("c%1.png").arg(i % 3));
    args << "-o" << path(name);
    run("img2webp", args);
    return path(name);
  }

  // The delays of every frame in seconds, as ImageMagick reads them (hundredths) with the
  // "0 means 0.1 s" rule applied.
  static std::vector<double> gifDelaysByOracle(const QString& file) {
    std::vector<double> delays;
    // One line per frame in hundredths of a second: "2" gives 0.02, while "0" gives 0.1.
    for (const QString& line : run("identify", {"-format", "%T\n", file}).split('\n', Qt::SkipEmptyParts))
      delays.push_back(line.toInt() > 0 ? line.toInt() / 100.0 : 0.1);
    return delays;
  }
  // The same from webpmux's frame table (milliseconds).
  static std::vector<double> webpDelaysByOracle(const QString& file) {
    std::vector<double> delays;
    for (const QString& line : run("webpmux", {"-info", file}).split('\n')) {
      const QStringList cells = line.simplified().split(' ');
      // Frame rows start with a number and a colon, such as "1:", and hold the duration in the
      // seventh column. The heading "No.:" also ends in a colon, but "No." converts to 0 and is
      // passed over.
      if (cells.size() > 7 && cells[0].endsWith(':') && cells[0].chopped(1).toInt() > 0)
        delays.push_back(cells[6].toInt() / 1000.0);
    }
    return delays;
  }

  // Deletes itself with everything in it when the fixture is destroyed.
  QTemporaryDir dir_;
};

// Durations of the shown frames from all file delays, sampled the way sequences sample.
std::vector<double> expectedDurations(const std::vector<double>& delays) {
  const std::vector<int> kept = KVAnimationSequence::keptIndices(static_cast<int>(delays.size()));
  std::vector<double> out;
  double carried = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < delays.size(); ++i) {
    // A kept frame takes its own delay plus those of the dropped frames since the previous kept
    // one. With 0, 2, 4 kept, shown frame 1 gets the delays of file frames 1 and 2.
    carried += delays[i];
    if (next < kept.size() && static_cast<std::size_t>(kept[next]) == i) {
      out.push_back(carried);
      carried = 0;
      ++next;
    }
  }
  // Frames dropped after the last kept one lengthen it, so the total playing time is preserved. Of
  // 480 frames the last kept is 478, and the delay of 479 is added here. This needs at least one
  // kept frame, since back() on an empty vector is undefined.
  out.back() += carried;
  return out;
}

void expectDurations(const KVAnimationSequence& sequence, const std::vector<double>& expected) {
  // Guards the indexing below. It leaves only this helper, so the calling test carries on after a
  // mismatch.
  ASSERT_EQ(sequence.frames().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(sequence.frames()[i].duration, expected[i], 1e-9) << "frame " << i;
  EXPECT_NEAR(sequence.totalDuration(), std::accumulate(expected.begin(), expected.end(), 0.0), 1e-9);
  EXPECT_DOUBLE_EQ(sequence.totalDuration(), sequence.cumulative().back());
}

// Shown frame i shows file frame kept[i], so its colour is that frame's colour in the cycle.
void expectSampledColours(const KVAnimationSequence& sequence, int fileFrames) {
  const std::vector<int> kept = KVAnimationSequence::keptIndices(fileFrames);
  ASSERT_EQ(sequence.frames().size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const QColor seen = sequence.frames()[i].image.pixelColor(8, 6);
    // Neighbouring file frames never share a colour, so being off by one frame shows up. The
    // tolerance of 12, summed over the channels, is far below the distance between any two cycle
    // colours.
    const QColor want = kCycle[kept[i] % 3];
    EXPECT_LE(
        std::abs(seen.red() - want.red()) + std::abs(seen.green() - want.green()) + std::abs(seen.blue() - want.blue()),
        12)
        << "frame " << i << " (file frame " << kept[i] << ")";
  }
}

TEST_F(AnimationFixtures, GifTimingFollowsTheWrittenDelays) {
  struct Case {
    const char* name;
    int frames;
    std::function<int(int)> centis;
  };
  const Case cases[] = {
      {"delays 0, 2 and 10", 6,
       [](int i) {
         return std::array{0, 2, 10}[i % 3];
       }},
      {"all zero", 4, [](int) { return 0; }},
      {"480 frames keep 240", 480,
       [](int i) {
         return std::array{0, 2, 10}[i % 3];
       }},
      {"241 frames fold the last", 241, [](int i) { return i == 240 ? 37 : 2 + i % 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame count names the file, so each case needs a different count. The checks after the
    // loop open 480.gif, 241.gif and 4.gif again.
    const QString file = gif(QString("%1.gif").arg(c.frames), c.frames, c.centis);
    const std::vector<double> delays = gifDelaysByOracle(file);
    // Makes sure the tool reported every frame before its delays serve as the expected values.
    ASSERT_EQ(static_cast<int>(delays.size()), c.frames);
    const auto sequence = KVAnimationSequence::load(file);
    ASSERT_TRUE(sequence);
    expectDurations(*sequence, expectedDurations(delays));
    expectSampledColours(*sequence, c.frames);
  }
  // The two sampling rules spelt out.
  const auto s480 = KVAnimationSequence::load(path("480.gif"));
  ASSERT_TRUE(s480);
  EXPECT_NEAR(s480->frames()[0].duration, 0.1, 1e-9);          // frame 0: its own zero delay
  EXPECT_NEAR(s480->frames()[1].duration, 0.02 + 0.10, 1e-9);  // frames 1 and 2
  const auto s241 = KVAnimationSequence::load(path("241.gif"));
  ASSERT_TRUE(s241);
  // File frame 239 has 2 + 239 % 3 = 4 hundredths and the dropped frame 240 has 37, so the last
  // shown frame lasts 0.41 s.
  EXPECT_NEAR(s241->frames()[239].duration, (2 + 239 % 3) / 100.0 + 0.37, 1e-9);
  const auto zero = KVAnimationSequence::load(path("4.gif"));
  ASSERT_TRUE(zero);
  for (const auto& frame : zero->frames()) EXPECT_DOUBLE_EQ(frame.duration, 0.1);
}

TEST_F(AnimationFixtures, WebPTimingAndFramesFollowTheFile) {
  // Five frames are all kept, while 300 exceed the 240 that are kept at most and so exercise the
  // sampling.
  for (const int frames : {5, 300}) {
    SCOPED_TRACE(frames);
    const QString file = webp(QString("%1.webp").arg(frames), frames, [](int i) {
      return std::array{20, 100, 30}[i % 3];
    });
    const std::vector<double> delays = webpDelaysByOracle(file);
    ASSERT_EQ(static_cast<int>(delays.size()), frames);
    const auto sequence = KVAnimationSequence::load(file);
    ASSERT_TRUE(sequence);
    expectDurations(*sequence, expectedDurations(delays));
    expectSampledColours(*sequence, frames);
  }
}

TEST_F(AnimationFixtures, OnlyWholeAnimatedGifAndWebPFilesGiveASequence) {
  const QString animated = gif("a.gif", 3, [](int) { return 5; });
  const QByteArray gifBytes = readFile(animated);
  const QByteArray webpBytes = readFile(webp("a.webp", 3, [](int) { return 50; }));
  // Both files have a matching extension and format but a single frame, so only the lack of
  // animation can make them fail.
  run("gifsicle", {path("c0.gif"), "-o", path("still.gif")});
  run("img2webp", {"-loop", "0", path("c0.png"), "-o", path("one.webp")});

  // The length and the last two bytes stay as they were, so the file still ends with its trailer
  // and differs from the cases that are cut short.
  QByteArray damaged = gifBytes;
  // Past the header and colour table the LZW data of the first frame is overwritten.
  for (qsizetype i = damaged.size() / 2; i < damaged.size() - 2; ++i) damaged[i] = char(0xFF);
  QByteArray huge = gifBytes;  // a 40000 x 40000 canvas
  // Bytes 6 to 9 of a GIF hold the canvas width and height, low byte first: 0x9C40 is 156 * 256 +
  // 64 = 40000.
  huge[6] = char(0x40), huge[7] = char(0x9C), huge[8] = char(0x40), huge[9] = char(0x9C);

  struct Case {
    const char* name;
    QString file;
    QByteArray bytes;  // written to `file` when not empty
    bool expected;
  };
  const Case cases[] = {
      {"GIF upper case", "A.GIF", gifBytes, true},
      {"Gif mixed case", "b.Gif", gifBytes, true},
      {"WEBP upper case", "c.WEBP", webpBytes, true},
      {"still GIF", "still.gif", {}, false},
      {"one-frame WebP", "one.webp", {}, false},
      {"animation named png", "d.png", gifBytes, false},
      {"animation named apng", "e.apng", gifBytes, false},
      {"no extension", "f", gifBytes, false},
      {"GIF cut short", "g.gif", gifBytes.left(gifBytes.size() - 20), false},
      {"GIF without its trailer", "h.gif", gifBytes.chopped(1), false},
      {"GIF with damaged pixels", "i.gif", damaged, false},
      {"GIF canvas too large", "j.gif", huge, false},
      {"WebP cut short", "k.webp", webpBytes.left(webpBytes.size() - 10), false},
      {"text named gif", "l.gif", "not an image", false},
      {"missing file", "m.gif", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases without bytes use what is on disk: still.gif and one.webp were made above, and m.gif
    // is meant not to exist.
    if (!c.bytes.isEmpty()) writeFile(path(c.file), c.bytes);
    EXPECT_EQ(KVAnimationSequence::load(path(c.file)).has_value(), c.expected);
  }
  // The cases pass a path; this passes a file URL.
  EXPECT_TRUE(KVAnimationSequence::load(QUrl::fromLocalFile(animated)));
}

// Disposal and transparency are composited as ImageMagick's -coalesce does.
TEST_F(AnimationFixtures, GifFramesAreCompositedLikeAnIndependentDecoder) {
  QImage spot(6, 4, QImage::Format_ARGB32);
  spot.fill(Qt::transparent);
  // Only three pixels are opaque, so the frame beneath must show through the rest of the spot.
  for (int x = 0; x < 3; ++x) spot.setPixelColor(x, 1, Qt::yellow);
  ASSERT_TRUE(spot.save(path("spot.png")));
  run("convert", {path("spot.png"), path("spot.gif")});
  QImage patch(6, 4, QImage::Format_RGB32);
  patch.fill(Qt::green);
  ASSERT_TRUE(patch.save(path("patch.png")));
  run("convert", {path("patch.png"), path("patch.gif")});
  // The first frame covers the canvas: outside it, decoders differ in what they show.
  const QString file = path("disposal.gif");
  // Each disposal takes effect before the next frame is drawn: the first spot's area is cleared,
  // then the green patch is undone by restoring what was there before it. The last frame therefore
  // shows neither the green patch nor a plain stack of all the layers.
  run("gifsicle",
      {"-d5", path("c0.gif"), "--disposal=background", "--position=2,3", path("spot.gif"), "--disposal=previous",
       "--position=8,5", path("patch.gif"), "--disposal=none", "--position=1,1", path("spot.gif"), "-o", file});
  // Writes every frame as a full canvas, numbered from 0 like the sequence's frames.
  run("convert", {file, "-coalesce", path("coalesced-%d.png")});
  const auto sequence = KVAnimationSequence::load(file);
  ASSERT_TRUE(sequence);
  ASSERT_EQ(sequence->frames().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Both images are brought to one pixel format so that the raw values can be compared.
    const QImage want = QImage(path(QString("coalesced-%1.png").arg(i))).convertToFormat(QImage::Format_ARGB32);
    const QImage seen = sequence->frames()[i].image.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(seen.size(), want.size());
    int differing = 0;
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x) {
        const QRgb a = seen.pixel(x, y), b = want.pixel(x, y);
        // Fully transparent pixels may carry any colour.
        if (qAlpha(a) == 0 && qAlpha(b) == 0) continue;
        // Counting gives one failure per frame instead of one per pixel.
        if (a != b) ++differing;
      }
    EXPECT_EQ(differing, 0) << "frame " << i;
  }
}

TEST(AnimationSequence, FrameIndexLoopsOverHalfOpenFrames) {
  // The images may be null because only the timing matters here. 0.25 and 0.5 are exact in binary,
  // so the boundaries can be tested exactly.
  auto sequence = KVAnimationSequence::fromFrames({{QImage(), 0.25}, {QImage(), 0.5}});
  ASSERT_TRUE(sequence);
  EXPECT_EQ(sequence->cumulative(), (std::vector<double>{0.25, 0.75}));
  // Frame 0 covers 0 up to but not including 0.25, and frame 1 runs from there to 0.75, where the
  // loop restarts. Negative times wrap backwards: -0.1 becomes 0.65, in frame 1. 7.6 is ten loops
  // plus 0.1, in frame 0.
  const std::pair<double, std::size_t> cases[] = {{0, 0},    {0.25, 1}, {0.7, 1},   {0.75, 0},
                                                  {-0.1, 1}, {1.0, 1},  {-0.75, 0}, {7.5 + 0.1, 0}};
  for (const auto& [time, index] : cases) EXPECT_EQ(sequence->frameIndex(time), index) << time;
}

TEST(AnimationSequence, NeedsTwoFramesAndFloorsZeroDurations) {
  EXPECT_FALSE(KVAnimationSequence::fromFrames({}));
  EXPECT_FALSE(KVAnimationSequence::fromFrames({{QImage(), 1.0}}));
  const auto sequence = KVAnimationSequence::fromFrames({{QImage(), 0.0}, {QImage(), 0.5}});
  ASSERT_TRUE(sequence);
  EXPECT_DOUBLE_EQ(sequence->frames()[0].duration, 0.0);  // the stored duration is kept
  // A zero duration still takes 0.0001 s on the time line, so the frame has a span in which it can
  // be found.
  EXPECT_DOUBLE_EQ(sequence->cumulative()[0], 0.0001);
  EXPECT_EQ(sequence->frameIndex(0.00005), 0u);
  EXPECT_EQ(sequence->frameIndex(0.0001), 1u);
}

TEST(AnimationSequence, FrameDelayPrefersTheUnclampedDelay) {
  // The first value wins when it is above zero, then the second; if neither is, the delay is 0.1
  // s.
  const std::pair<KVFrameDelay, double> cases[] = {
      {{0.02, 0.1}, 0.02},        {{0.0, 0.05}, 0.05}, {{0.0, 0.0}, 0.1},
      {{std::nullopt, 0.3}, 0.3}, {{}, 0.1},           {{-1.0, std::nullopt}, 0.1},
  };
  for (const auto& [delay, expected] : cases) EXPECT_DOUBLE_EQ(frameDelay(delay), expected);
}

TEST(AnimationSequence, FramesStayWithinTheEdgeAndTheMemoryBudget) {
  struct Case {
    QSize canvas;
    int frames;
    QSize expected;  // empty: only the limits are checked
  };
  // 4096 x 1024 is halved by the edge limit alone. With 240 frames the memory budget decides, so
  // 1000 and 2048 squares both end at 528, which takes 4 * 240 * 528 * 528 = 267,632,640 bytes.
  const Case cases[] = {
      {{640, 480}, 10, {640, 480}},    {{4096, 1024}, 2, {2048, 512}}, {{1000, 1000}, 240, {528, 528}},
      {{2048, 2048}, 240, {528, 528}}, {{3000, 1000}, 240, {}},
  };
  for (const Case& c : cases) {
    const QSize size = KVAnimationSequence::keptFrameSize(c.canvas, c.frames);
    if (!c.expected.isEmpty()) {
      EXPECT_EQ(size, c.expected);
    }
    EXPECT_LE(std::max(size.width(), size.height()), KVAnimationSequence::kMaxEdge);
    // Four bytes per pixel. Starting with 4ull keeps the product in 64 bits: 240 frames of 2048 x
    // 2048 would overflow an int.
    EXPECT_LE(4ull * c.frames * size.width() * size.height(), KVAnimationSequence::kMemoryBudget);
    // Rounding to whole pixels may shift the aspect ratio slightly.
    EXPECT_NEAR(double(size.width()) / size.height(), double(c.canvas.width()) / c.canvas.height(), 0.01);
  }
}

TEST(AnimationSequence, KeptIndicesSpreadEvenly) {
  EXPECT_EQ(KVAnimationSequence::keptIndices(3), (std::vector<int>{0, 1, 2}));
  const std::vector<int> k480 = KVAnimationSequence::keptIndices(480);
  ASSERT_EQ(k480.size(), 240u);
  for (int i = 0; i < 240; ++i) EXPECT_EQ(k480[static_cast<std::size_t>(i)], 2 * i);
  const std::vector<int> k241 = KVAnimationSequence::keptIndices(241);
  ASSERT_EQ(k241.size(), 240u);
  // The last file frame, 240, is the one dropped, which is why the 241-frame GIF test expects its
  // delay on the final shown frame.
  EXPECT_EQ(k241.back(), 239);
}

}  // namespace
}  // namespace kelvane
