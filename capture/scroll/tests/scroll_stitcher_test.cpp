// The stitcher on frames of a seeded page: outcomes of frame sequences, the exact diagnostics,
// composition against the page's truth, the bars, the limits and the segment store; and on the
// frames of a terminal whose lines differ in a few characters only.
#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>
#include <random>
#include <string>

#include "desktop_testing.h"
#include "scroll_page_fixture.h"
#include "scroll_stitcher.h"

namespace kelvane {
namespace {

// Text is drawn with the system's fonts.
const bool kApplication = test::addApplicationEnvironment<QGuiApplication>("scroll-stitcher");

using Kind = KVScrollStitchOutcome::Kind;
using test::differingRows;
using test::ScrollPage;

std::string words(const std::vector<Kind>& kinds) {
  std::string out;
  for (const Kind k : kinds) out += std::string(out.empty() ? "" : " ") + outcomeWord(k);
  return out;
}

struct Step {
  Step(int top_, bool down_ = true, std::optional<int> expected_ = {}, double fraction_ = 0, int noise_ = 0,
       int height_ = 0, bool caret_ = false)
      : top(top_),
        down(down_),
        expected(expected_),
        fraction(fraction_),
        noise(noise_),
        height(height_),
        caret(caret_) {}
  int top;
  bool down;
  std::optional<int> expected;
  double fraction;
  int noise;
  // Another frame height (a window that was resized).
  int height;
  // A narrow strip of the frame changes instead (a blinking caret).
  bool caret;
};

TEST(ScrollStitcher, FrameSequences) {
  const ScrollPage plain = ScrollPage::make(240, 4000, 300, 0, 0, 11);
  const ScrollPage bars = ScrollPage::make(240, 4000, 300, 40, 30, 12);
  const ScrollPage tiny = ScrollPage::make(240, 1000, 60, 0, 0, 13);
  ScrollPage cramped = ScrollPage::make(240, 1000, 80, 30, 26, 14);
  // A ramp down the first column sets every row apart from the rows 10 and 20 below it, so the bars
  // are found exactly.
  for (int y = 0; y < cramped.page.height(); ++y)
    for (int x = 0; x < 3; ++x) cramped.page.setPixel(x, y, qRgb((y * 97) % 256, 0, 0));
  const ScrollPage tall = ScrollPage::make(240, 4000, 400, 0, 0, 15);
  const struct {
    const char* what;
    const ScrollPage& page;
    std::vector<Step> steps;
    std::string outcomes;
    QString diag;
  } cases[] = {
      {"the first frame is taken whole", plain, {{0}}, "appended", {}},
      {"an identical frame is unchanged", plain, {{0}, {0}}, "appended unchanged", {}},
      {"a caret blinking in a narrow strip is unchanged",
       plain,
       {{0}, {0, true, {}, 0, 0, 0, true}},
       "appended unchanged",
       {}},
      {"scrolling down appends", plain, {{0}, {120}, {250}}, "appended appended appended", {}},
      {"scrolling back up rewinds", plain, {{0}, {150}, {60}}, "appended appended rewound", {}},
      {"a new frame size is deferred, then a mismatch",
       plain,
       {{0}, {40, true, {}, 0, 0, 280}, {40, true, {}, 0, 0, 280}},
       "appended deferred mismatch",
       QStringLiteral("帧尺寸突变 240×300 → 240×280")},
      {"a success between failures resets them",
       plain,
       {{0}, {40, true, {}, 0, 0, 280}, {60}, {70, true, {}, 0, 0, 280}},
       "appended deferred appended deferred",
       QStringLiteral("帧尺寸突变 240×300 → 240×280")},
      {"a 60-row frame without bars is judged", tiny, {{0}, {30}}, "appended appended", {}},
      {"bars leaving 24 scrolling rows are too few",
       cramped,
       {{0}, {10}, {20}},
       "appended deferred mismatch",
       QStringLiteral("可用行不足（header=30 bottom=54 usable=24）")},
      {"fixed bars scroll nothing", bars, {{0}, {100}, {200}}, "appended appended appended", {}},
      {"a frame between two rows waits for a settled one",
       plain,
       {{0}, {90, true, {}, 0.5}, {180}},
       "appended deferred appended",
       {}},
      {"noise of one level is no motion", plain, {{0}, {0, true, {}, 0, 1}}, "appended unchanged", {}},
      {"noise of one level still matches",
       plain,
       {{0, true, {}, 0, 1}, {100, true, {}, 0, 1}},
       "appended appended",
       {}},
      {"within the automatic window", tall, {{0}, {330, true, 100}}, "appended appended", {}},
      {"beyond the automatic window",
       tall,
       {{0}, {331, true, 100}, {331, true, 100}},
       "appended deferred mismatch",
       QStringLiteral("位移超自动滚动预期：dy=331 预期≈100 窗口=[-80,330]")},
      {"no window while the user scrolls", tall, {{0}, {331}}, "appended appended", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KVScrollStitcher stitcher(30000, 512ll << 20);
    std::vector<Kind> kinds;
    int frameIndex = 0;
    for (const Step& step : c.steps) {
      QImage frame = c.page.frame(step.top, step.fraction, frameIndex++, step.noise);
      if (step.height > 0) frame = frame.copy(0, 0, frame.width(), step.height);
      if (step.caret)
        for (int y = 100; y < 140; ++y)
          for (int x = 0; x < 11; ++x) frame.setPixel(x, y, qRgb(0, 0, 0));
      kinds.push_back(stitcher.append(frame, step.down, step.expected).kind);
    }
    EXPECT_EQ(words(kinds), c.outcomes) << stitcher.lastFailDiag().toStdString();
    if (!c.diag.isEmpty()) {
      EXPECT_EQ(stitcher.lastFailDiag(), c.diag);
    }
  }
}

// A terminal as xterm draws one: cells of 6 x 13 pixels, black characters on white inside a border
// of 2 pixels, every character in its own cell, in a monospace font without smoothing. The page
// is the scrolled text; the border is the fixed bar above and below it.
ScrollPage terminalPage(const QStringList& lines, int columns = 80, int rows = 24) {
  constexpr int kCellWidth = 6;
  constexpr int kCellHeight = 13;
  constexpr int kBorder = 2;
  ScrollPage p;
  p.width = 2 * kBorder + columns * kCellWidth;
  p.viewHeight = 2 * kBorder + rows * kCellHeight;
  p.headerRows = kBorder;
  p.footerRows = kBorder;
  p.header = QImage(p.width, kBorder, QImage::Format_ARGB32_Premultiplied);
  p.header.fill(Qt::white);
  p.footer = p.header.copy();
  p.page = QImage(p.width, int(lines.size()) * kCellHeight, QImage::Format_ARGB32_Premultiplied);
  p.page.fill(Qt::white);
  QFont font(QStringLiteral("monospace"));
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(10);
  font.setStyleStrategy(QFont::NoAntialias);
  QPainter painter(&p.page);
  painter.setFont(font);
  painter.setPen(Qt::black);
  for (int line = 0; line < int(lines.size()); ++line)
    for (int c = 0; c < std::min(columns, int(lines[line].size())); ++c)
      painter.drawText(QPoint(kBorder + c * kCellWidth, line * kCellHeight + 10), lines[line].mid(c, 1));
  return p;
}

// `seq -f "Line %04g of the long scrollback: alpha beta gamma delta epsilon zeta eta theta" from to`
QStringList seqLines(int from, int to) {
  QStringList lines;
  for (int i = from; i <= to; ++i)
    lines << QStringLiteral("Line %1 of the long scrollback: alpha beta gamma delta epsilon zeta eta theta")
                 .arg(i, 4, 10, QLatin1Char('0'));
  return lines;
}

// A terminal scrolled by lines (13 pixels) and wheel clicks (5 lines) through text whose lines look
// alike but for their numbers: every frame joins at its true place and the whole is the text, or
// the frame is refused or kept as unchanged where no shift can be told. A frame that moved is never
// taken for one that stood still.
TEST(ScrollStitcher, TerminalLinesThatLookAlike) {
  const ScrollPage seq = terminalPage(seqLines(1, 400));
  // Lines 1-26 alternate between two messages, then the numbered lines follow: at a shift of an odd
  // number of lines, every odd shift whose overlap stays inside the alternating lines fits as well.
  QStringList alternating;
  for (int i = 1; i <= 26; ++i)
    alternating << (i % 2 ? QStringLiteral("worker: request accepted, queue depth unchanged")
                          : QStringLiteral("worker: response sent, connection kept alive"));
  alternating += seqLines(27, 120);
  const ScrollPage twoKinds = terminalPage(alternating);
  // A full screen ending in the prompt on a line of its own, its block cursor drawn or not.
  const ScrollPage prompt = terminalPage(seqLines(1, 23) << QStringLiteral("$"));
  const auto cursor = [&](QImage frame) {
    QPainter(&frame).fillRect(QRect(2 + 2 * 6, frame.height() - 2 - 13, 6, 13), Qt::black);
    return frame;
  };
  std::vector<int> everyClick;
  for (int top = 0; top <= 20 * 65; top += 65) everyClick.push_back(top);
  struct Frame {
    Frame(int top_, std::optional<int> expected_ = {}, std::optional<int> wheel_ = {}, bool down_ = true)
        : top(top_), expected(expected_), wheel(wheel_), down(down_) {}
    int top;
    std::optional<int> expected;
    std::optional<int> wheel;
    bool down;
  };
  const auto clicks = [](const std::vector<int>& tops) {
    std::vector<Frame> frames;
    for (const int top : tops) frames.emplace_back(top);
    return frames;
  };
  const struct {
    const char* what;
    const ScrollPage& page;
    std::vector<Frame> frames;
    std::string outcomes;
    int lastTop;  // the view the whole must end at; -1: not judged
    int noise = 0;
  } cases[] = {
      {"one wheel click of five lines", seq, clicks({0, 65}), "appended appended", 65},
      {"one line", seq, clicks({0, 13}), "appended appended", 13},
      {"one to four clicks between grabs", seq, clicks({0, 65, 195, 390, 650}),
       "appended appended appended appended appended", 650},
      {"twenty clicks, a grab after each", seq, clicks(everyClick),
       "appended appended appended appended appended appended appended appended appended appended appended "
       "appended appended appended appended appended appended appended appended appended appended",
       20 * 65},
      {"a click back up rewinds", seq, {{0}, {130}, {65, {}, {}, false}}, "appended appended rewound", 130},
      {"the same view is unchanged", seq, clicks({0, 0}), "appended unchanged", 0},
      {"a blinking cursor is no motion", prompt, clicks({0, 0}), "appended unchanged", 0},
      {"one grey level of noise", seq, clicks({0, 65, 195}), "appended appended appended", 195, 1},
      {"the automatic scroller's clicks", seq, {{0}, {65, 65}, {195, 130}}, "appended appended appended", 195},
      {"the wheel's clicks tell alike shifts apart",
       twoKinds,
       {{0}, {65, {}, 65}, {130, {}, 65}},
       "appended appended appended",
       130},
      {"the automatic scroller's clicks tell alike shifts apart", twoKinds, {{0}, {65, 65}}, "appended appended", 65},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KVScrollStitcher stitcher(30000, 512ll << 20);
    std::vector<Kind> kinds;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      const Frame& f = c.frames[i];
      // The cursor blinks: drawn in every second frame of the prompt's page.
      const QImage frame = c.page.frame(f.top, 0, int(i), c.noise);
      kinds.push_back(
          stitcher.append(&c.page == &prompt && i % 2 == 1 ? cursor(frame) : frame, f.down, f.expected, f.wheel).kind);
    }
    EXPECT_EQ(words(kinds), c.outcomes) << stitcher.lastFailDiag().toStdString();
    const QImage composed = stitcher.compose();
    const QImage truth = c.page.truth(c.lastTop);
    EXPECT_EQ(composed.height(), truth.height());
    EXPECT_EQ(differingRows(composed, truth, c.noise), 0);
  }
}

TEST(ScrollStitcher, ReferenceGenerationFollowsTheOutcome) {
  const ScrollPage page = ScrollPage::make(240, 2000, 300, 0, 0, 21);
  KVScrollStitcher stitcher(30000, 512ll << 20);
  const KVScrollStitchOutcome first = stitcher.append(page.frame(0), true, {});
  ASSERT_EQ(first.kind, Kind::appended);
  EXPECT_EQ(first.newRows, 300);
  EXPECT_EQ(first.slice.size(), QSize(240, 300));
  EXPECT_EQ(stitcher.totalHeight(), 300);
  EXPECT_EQ(stitcher.docBottom(), 300);
  EXPECT_EQ(stitcher.frameWidth(), 240);
  EXPECT_EQ(stitcher.referenceGeneration(), 1u);

  EXPECT_EQ(stitcher.append(page.frame(0), true, {}).kind, Kind::unchanged);
  EXPECT_EQ(stitcher.referenceGeneration(), 2u);
  QImage caret = page.frame(0);
  // A strip three samples wide and 40 rows high.
  for (int y = 100; y < 140; ++y)
    for (int x = 0; x < 11; ++x) caret.setPixel(x, y, qRgb(0, 0, 0));
  EXPECT_EQ(stitcher.append(caret, true, {}).kind, Kind::unchanged);
  EXPECT_EQ(stitcher.referenceGeneration(), 2u);

  const KVScrollStitchOutcome next = stitcher.append(page.frame(70), true, {});
  ASSERT_EQ(next.kind, Kind::appended);
  EXPECT_EQ(next.newRows, 70);
  EXPECT_EQ(stitcher.referenceGeneration(), 3u);
  EXPECT_EQ(stitcher.lastDocTop(), 70);
  EXPECT_EQ(stitcher.append(page.frame(20), false, {}).kind, Kind::rewound);
  EXPECT_EQ(stitcher.referenceGeneration(), 4u);
  // Rows that stayed put at the bottom of the first two frames count as a bottom bar: they left the
  // segments and are drawn once, under them.
  EXPECT_EQ(stitcher.totalHeight() + stitcher.footerImage().height(), 370);
  EXPECT_EQ(differingRows(stitcher.compose(), page.truth(70)), 0);
}

// Random wheel-like shifts over a page with sticky bars compose to the page exactly, bars once.
TEST(ScrollStitcher, RandomShiftsComposeToTheTruth) {
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    const ScrollPage page = ScrollPage::make(320, 6000, 420, seed % 2 ? 48 : 0, seed % 2 ? 36 : 0, 100 + seed);
    std::mt19937 random(seed);
    KVScrollStitcher stitcher(30000, 512ll << 20);
    int top = 0;
    int frames = 0;
    ASSERT_EQ(stitcher.append(page.frame(top), true, {}).kind, Kind::appended);
    while (top < 4000) {
      const int shift = 20 + int(random() % 200);
      top += shift;
      const Kind kind = stitcher.append(page.frame(top, 0, ++frames), true, {}).kind;
      ASSERT_EQ(kind, Kind::appended) << "shift " << shift << " at " << top << ": "
                                      << stitcher.lastFailDiag().toStdString();
    }
    const QImage composed = stitcher.compose();
    EXPECT_EQ(differingRows(composed, page.truth(top)), 0);
    EXPECT_EQ(composed.height(), page.truth(top).height());
  }
}

// `a` and `b` mixed pixel by pixel, `weight` of `b`: a page caught between two scroll positions.
QImage mixFrames(const QImage& a, const QImage& b, double weight) {
  QImage out = a.copy();
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    const auto* other = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    const auto mix = [&](int p, int q) { return int(std::lround((1 - weight) * p + weight * q)); };
    for (int x = 0; x < out.width(); ++x)
      line[x] = qRgb(mix(qRed(line[x]), qRed(other[x])), mix(qGreen(line[x]), qGreen(other[x])),
                     mix(qBlue(line[x]), qBlue(other[x])));
  }
  return out;
}

// A frame that mixes two scroll positions is refused and leaves the stitched image as it was; the
// settled frame after it joins, and the whole composes to the page exactly.
TEST(ScrollStitcher, BlendedFramesAreRefusedAndTheNextCleanFrameJoins) {
  const ScrollPage plain = ScrollPage::make(320, 3000, 400, 0, 0, 33);
  const ScrollPage bars = ScrollPage::make(320, 3000, 400, 40, 30, 34);
  const struct {
    const char* what;
    const ScrollPage& page;
    int top;        // the reference frame's content top
    int from, to;   // the two positions mixed
    double weight;  // of `to`
    int settled;    // the clean frame that follows
    int noise;
  } cases[] = {
      {"neighbouring rows 50/50", plain, 100, 180, 181, 0.5, 181, 0},
      {"neighbouring rows 30/70", plain, 100, 180, 181, 0.7, 181, 0},
      {"neighbouring rows 70/30 under bars", bars, 100, 220, 221, 0.3, 221, 0},
      {"neighbouring rows 50/50 with noise", bars, 100, 160, 161, 0.5, 160, 1},
      {"between the reference and the next row", plain, 100, 100, 101, 0.5, 101, 0},
      {"two clicks apart 50/50", plain, 100, 160, 220, 0.5, 220, 0},
      {"two clicks apart 30/70", bars, 100, 160, 220, 0.7, 220, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KVScrollStitcher stitcher(30000, 512ll << 20);
    int frameIndex = 0;
    ASSERT_EQ(stitcher.append(c.page.frame(0, 0, frameIndex++, c.noise), true, {}).kind, Kind::appended);
    ASSERT_EQ(stitcher.append(c.page.frame(c.top, 0, frameIndex++, c.noise), true, {}).kind, Kind::appended);
    const QImage before = stitcher.compose();
    const int height = stitcher.totalHeight();
    const std::uint64_t generation = stitcher.referenceGeneration();
    const QImage blended = mixFrames(c.page.frame(c.from, 0, frameIndex, c.noise),
                                     c.page.frame(c.to, 0, frameIndex + 1, c.noise), c.weight);
    frameIndex += 2;
    const KVScrollStitchOutcome refused = stitcher.append(blended, true, {});
    EXPECT_EQ(refused.kind, Kind::deferred) << stitcher.lastFailDiag().toStdString();
    EXPECT_EQ(stitcher.totalHeight(), height);
    EXPECT_EQ(stitcher.referenceGeneration(), generation);
    EXPECT_EQ(stitcher.lastDocTop(), c.top);
    EXPECT_EQ(differingRows(stitcher.compose(), before), 0);

    const KVScrollStitchOutcome joined = stitcher.append(c.page.frame(c.settled, 0, frameIndex++, c.noise), true, {});
    EXPECT_EQ(joined.kind, Kind::appended) << stitcher.lastFailDiag().toStdString();
    const QImage composed = stitcher.compose();
    const QImage truth = c.page.truth(c.settled);
    EXPECT_EQ(composed.height(), truth.height());
    EXPECT_EQ(differingRows(composed, truth, c.noise), 0);
  }
}

// Every third frame is caught a quarter row off; each is refused and the settled grab of the same
// place after it joins: the whole is the page, no row lost or repeated, up to the noise.
TEST(ScrollStitcher, MidAnimationFramesLeaveTheStitchExact) {
  const ScrollPage page = ScrollPage::make(320, 4000, 400, 40, 0, 31);
  KVScrollStitcher stitcher(30000, 512ll << 20);
  int top = 0;
  int frame = 0;
  ASSERT_EQ(stitcher.append(page.frame(0, 0, frame++, 1), true, {}).kind, Kind::appended);
  for (int i = 1; i <= 20; ++i) {
    top += 97;
    if (i % 3 == 0) {
      EXPECT_EQ(stitcher.append(page.frame(top, 0.25, frame++, 1), true, {}).kind, Kind::deferred) << i;
      EXPECT_TRUE(
          stitcher.lastFailDiag().startsWith(QStringLiteral("帧介于两行位置之间（滚动动画中），留待下一帧：dy=")))
          << stitcher.lastFailDiag().toStdString();
    }
    ASSERT_EQ(stitcher.append(page.frame(top, 0, frame++, 1), true, {}).kind, Kind::appended)
        << i << stitcher.lastFailDiag().toStdString();
  }
  const QImage composed = stitcher.compose();
  EXPECT_EQ(composed.height(), page.truth(top).height());
  EXPECT_EQ(differingRows(composed, page.truth(top), 2), 0);
}

// A block still loading when it reached the bottom of one frame comes from the next frame.
TEST(ScrollStitcher, LazyLoadedRowsComeFromTheNewerFrame) {
  ScrollPage page = ScrollPage::make(240, 3000, 300, 0, 0, 41);
  page.lazyFrom = 260;
  page.lazyTo = 300;
  page.lazyShownFrom = 1;
  KVScrollStitcher stitcher(30000, 512ll << 20);
  ASSERT_EQ(stitcher.append(page.frame(0, 0, 0), true, {}).kind, Kind::appended);
  ASSERT_EQ(stitcher.append(page.frame(120, 0, 1), true, {}).kind, Kind::appended);
  ASSERT_EQ(stitcher.append(page.frame(240, 0, 2), true, {}).kind, Kind::appended);
  EXPECT_EQ(differingRows(stitcher.compose(), page.truth(240)), 0);
}

// A block that loads while the page is scrolled (a placeholder, then the picture): the frame that
// shows it loaded inside the overlap still joins at the true shift, matched on the rows that did
// not change, and the picture takes the loaded rows wherever a frame showed them loaded. Rows that
// left the view before the block loaded keep the placeholder: no stitch could have had them.
TEST(ScrollStitcher, BlocksLoadedInsideTheOverlap) {
  const ScrollPage plain = ScrollPage::make(320, 4000, 400, 0, 0, 91);
  const ScrollPage bars = ScrollPage::make(320, 4000, 400, 40, 30, 92);
  const struct {
    const char* what;
    const ScrollPage& page;
    int lazyFrom, lazyTo, shownFrom;
    int noise;
    std::vector<int> tops;  // one frame each, frame indices counting from 0
    std::string outcomes;
    QString diagStart;
  } cases[] = {
      {"loaded over most of the overlap", plain, 150, 330, 2, 0, {0, 100, 190}, "appended appended appended", {}},
      {"loaded at the overlap's top", plain, 150, 330, 2, 0, {0, 100, 300}, "appended appended appended", {}},
      {"loaded over most of the overlap under bars, with noise",
       bars,
       150,
       300,
       2,
       1,
       {0, 100, 170, 260},
       "appended appended appended appended",
       {}},
      {"loaded in two frames' time",
       plain,
       250,
       400,
       3,
       0,
       {0, 80, 160, 250, 340},
       "appended appended appended appended appended",
       {}},
      {"left the view before it loaded", plain, 100, 200, 2, 0, {0, 250, 400}, "appended appended appended", {}},
      {"loaded while the view stood still before any join",
       plain,
       200,
       330,
       1,
       0,
       {0, 0, 120},
       "appended deferred appended",
       {}},
      {"loaded while the view stood still", plain, 250, 400, 2, 0, {0, 100, 100}, "appended appended unchanged", {}},
      {"loaded while the view stood still under bars, then scrolled on",
       bars,
       250,
       400,
       2,
       1,
       {0, 100, 100, 100, 220},
       "appended appended unchanged unchanged appended",
       {}},
      {"a frame from elsewhere after a join is still refused",
       bars,
       3500,
       3600,
       1,
       1,
       {0, 100, 2000},
       "appended appended deferred",
       QStringLiteral("全候选超阈值")},
      {"a frame from elsewhere on the page is still refused",
       plain,
       150,
       330,
       1,
       0,
       {0, 2000},
       "appended deferred",
       QStringLiteral("全候选超阈值")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScrollPage page = c.page;
    page.lazyFrom = c.lazyFrom;
    page.lazyTo = c.lazyTo;
    page.lazyShownFrom = c.shownFrom;
    KVScrollStitcher stitcher(30000, 512ll << 20);
    std::vector<int> lastShown(std::size_t(page.page.height()), -1);
    std::vector<Kind> kinds;
    int lastTop = 0;
    for (int i = 0; i < int(c.tops.size()); ++i) {
      const Kind kind = stitcher.append(page.frame(c.tops[i], 0, i, c.noise), true, {}).kind;
      kinds.push_back(kind);
      if (kind == Kind::appended || kind == Kind::unchanged || kind == Kind::rewound) lastTop = c.tops[i];
      for (int r = c.tops[i]; r < c.tops[i] + page.contentRows(); ++r) lastShown[std::size_t(r)] = i;
    }
    EXPECT_EQ(words(kinds), c.outcomes) << stitcher.lastFailDiag().toStdString();
    if (!c.diagStart.isEmpty()) {
      EXPECT_TRUE(stitcher.lastFailDiag().startsWith(c.diagStart)) << stitcher.lastFailDiag().toStdString();
      continue;
    }
    EXPECT_EQ(stitcher.lastDocTop(), lastTop);
    const QImage composed = stitcher.compose();
    const QImage truth = page.truthAsLastShown(lastTop, lastShown);
    ASSERT_EQ(composed.height(), truth.height());
    EXPECT_EQ(differingRows(composed, truth, c.noise), 0);
  }
}

TEST(ScrollStitcher, StickyBarsAppearOnce) {
  const ScrollPage page = ScrollPage::make(240, 3000, 300, 40, 30, 51);
  KVScrollStitcher stitcher(30000, 512ll << 20);
  for (const int top : {0, 100, 200, 330}) ASSERT_EQ(stitcher.append(page.frame(top), true, {}).kind, Kind::appended);
  EXPECT_EQ(stitcher.footerImage().height(), 30);
  const QImage composed = stitcher.compose();
  EXPECT_EQ(composed.height(), 40 + 330 + 230 + 30);
  EXPECT_EQ(differingRows(composed, page.truth(330)), 0);
}

// The first matched frame only rewinds: the first frame's bottom bar is still drawn at the end.
TEST(ScrollStitcher, FooterSurvivesARewoundFirstMatch) {
  const ScrollPage page = ScrollPage::make(240, 3000, 300, 40, 30, 61);
  KVScrollStitcher stitcher(30000, 512ll << 20);
  const QImage first = page.frame(100);
  ASSERT_EQ(stitcher.append(first, true, {}).kind, Kind::appended);
  ASSERT_EQ(stitcher.append(page.frame(60), false, {}).kind, Kind::rewound);
  EXPECT_EQ(stitcher.totalHeight(), 270);
  EXPECT_EQ(differingRows(stitcher.compose(), first), 0);
}

TEST(ScrollStitcher, AgainstTheGestureNeedsTheStrictThreshold) {
  const ScrollPage page = ScrollPage::make(240, 3000, 300, 0, 0, 71);
  // The content moved up by 30 rows while the wheel went the other way, and every grey level of
  // the new frame is 4 brighter: a cost above the strict threshold but under the loose one.
  QImage moved = page.frame(130);
  for (int y = 0; y < moved.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(moved.scanLine(y));
    for (int x = 0; x < moved.width(); ++x)
      line[x] =
          qRgb(std::min(255, qRed(line[x]) + 4), std::min(255, qGreen(line[x]) + 4), std::min(255, qBlue(line[x]) + 4));
  }
  KVScrollStitcher against(30000, 512ll << 20);
  ASSERT_EQ(against.append(page.frame(100), true, {}).kind, Kind::appended);
  EXPECT_EQ(against.append(moved, false, {}).kind, Kind::deferred);
  EXPECT_TRUE(against.lastFailDiag().startsWith(QStringLiteral("全候选超阈值（严判）：best(dy=30 cost=")))
      << against.lastFailDiag().toStdString();
  EXPECT_TRUE(against.lastFailDiag().contains(QStringLiteral(" header=0 footer=0 运动列=")));

  KVScrollStitcher along(30000, 512ll << 20);
  ASSERT_EQ(along.append(page.frame(100), true, {}).kind, Kind::appended);
  const KVScrollStitchOutcome result = along.append(moved, true, {});
  EXPECT_EQ(result.kind, Kind::appended);
}

TEST(ScrollStitcher, LimitsAreReachedByTheAppendThatCrossesThem) {
  const ScrollPage page = ScrollPage::make(240, 3000, 300, 0, 0, 81);
  KVScrollStitcher byHeight(500, 512ll << 20);
  ASSERT_EQ(byHeight.append(page.frame(0), true, {}).kind, Kind::appended);
  EXPECT_FALSE(byHeight.reachedLimit());
  const KVScrollStitchOutcome crossing = byHeight.append(page.frame(250), true, {});
  EXPECT_EQ(crossing.kind, Kind::appended);
  EXPECT_EQ(crossing.newRows, 250);
  EXPECT_TRUE(byHeight.reachedLimit());
  EXPECT_EQ(byHeight.append(page.frame(400), true, {}).kind, Kind::appended);

  KVScrollStitcher byBytes(30000, 240ll * 4 * 350);
  ASSERT_EQ(byBytes.append(page.frame(0), true, {}).kind, Kind::appended);
  EXPECT_FALSE(byBytes.reachedLimit());
  ASSERT_EQ(byBytes.append(page.frame(50), true, {}).kind, Kind::appended);
  EXPECT_TRUE(byBytes.reachedLimit());
  EXPECT_EQ(byBytes.accumulatedBytes(), 240ll * 4 * 350);
}

TEST(ScrollStitcher, SegmentStore) {
  KVScrollStitcher stitcher(30000, 512ll << 20);
  EXPECT_TRUE(stitcher.compose().isNull());
  const auto solid = [](int rows, QRgb colour) {
    QImage image(10, rows, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
  };
  stitcher.addSegment(solid(30, qRgb(255, 0, 0)), 30);
  stitcher.addSegment(solid(20, qRgb(0, 255, 0)), 20);
  stitcher.addSegment(solid(10, qRgb(0, 0, 255)), 10);
  // More rows than the last segment holds: it goes whole and the one above is cut.
  stitcher.trimBottom(25);
  EXPECT_EQ(stitcher.segmentCount(), 2);
  EXPECT_EQ(stitcher.totalHeight(), 35);
  EXPECT_EQ(stitcher.segments().back().height(), 5);
  EXPECT_EQ(stitcher.accumulatedBytes(), 35 * 10 * 4);
  EXPECT_EQ(stitcher.docBottom(), -25);

  const QImage cut = cropRows(solid(10, qRgb(1, 2, 3)), 4, 6);
  EXPECT_EQ(cut.height(), 6);
  EXPECT_TRUE(cropRows(solid(10, 0), 5, 6).isNull());
  EXPECT_TRUE(cropRows(solid(10, 0), -1, 2).isNull());
  EXPECT_TRUE(cropRows(solid(10, 0), 0, 0).isNull());
}

TEST(ScrollStitcher, SignatureAndHeightText) {
  EXPECT_EQ(greyLevel(qRgb(255, 255, 255)), 255);
  EXPECT_EQ(greyLevel(qRgb(0, 0, 0)), 0);
  EXPECT_EQ(greyLevel(qRgb(255, 0, 0)), 77);
  // A frame narrower than 64 pixels still gives 64 samples a row, each from one pixel at least.
  QImage narrow(16, 4, QImage::Format_RGB32);
  narrow.fill(qRgb(10, 10, 10));
  narrow.setPixel(15, 0, qRgb(250, 250, 250));
  const auto signature = FrameSignature::make(narrow);
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->rows.size(), 4u * 64u);
  EXPECT_EQ(signature->row(0)[63], 250);
  EXPECT_EQ(signature->contentRowList, std::vector<int>{0});
  EXPECT_FALSE(FrameSignature::make(QImage()));

  EXPECT_EQ(scrollHeightText(0), QStringLiteral("0"));
  EXPECT_EQ(scrollHeightText(999), QStringLiteral("999"));
  EXPECT_EQ(scrollHeightText(12345), QStringLiteral("12 345"));
  EXPECT_EQ(scrollHeightText(1234567), QStringLiteral("1 234 567"));
}

}  // namespace
}  // namespace kelvane
