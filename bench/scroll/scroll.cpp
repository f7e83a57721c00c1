// kelvane-scroll-bench: the stitcher on seeded pages scrolled like real wheels (50 to 120 rows a
// click, some frames caught mid-animation a quarter row off, lazily loaded blocks, fixed bars),
// counted against the page it was cut from: joins whose rows around the seam differ, and rows
// missing or repeated, and how many frames were refused (each followed, as the capture's trailing
// grab after a click does, by a grab of the same place once the page has settled). Then the median time of one append
// of a 1920 x 1080 frame on one core, of composing 30,000 rows 1440 wide, and, with an X display, of one 1920 x 1080
// grab of a window covering the screen, composed from its own pixmap (the root window read where the server has no
// Composite).
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "scroll_capture_desktop.h"
#include "scroll_page_fixture.h"
#include "scroll_stitcher.h"

using namespace kelvane;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Score {
  int joins = 0;
  int badJoins = 0;
  int missingOrRepeated = 0;
  int refused = 0;
};

// One scroll through a page; a join is bad when the 8 rows on either side of it differ from the
// truth at the same place (more than 2 grey levels of noise).
Score run(std::uint32_t seed, bool animated, bool lazy, bool bars) {
  test::ScrollPage page = test::ScrollPage::make(640, 9000, 600, bars ? 56 : 0, bars ? 40 : 0, seed);
  if (lazy) {
    page.lazyFrom = 2000;
    page.lazyTo = 2300;
    page.lazyShownFrom = 25;
  }
  std::mt19937 random(seed);
  KVScrollStitcher stitcher(30000, 512ll << 20);
  Score score;
  int top = 0;
  int frame = 0;
  std::vector<int> seams;
  stitcher.append(page.frame(0, 0, frame++, 1), true, {});
  while (top < 7000) {
    top += 50 + int(random() % 71);
    const double fraction = animated && random() % 3 == 0 ? 0.25 : 0;
    auto outcome = stitcher.append(page.frame(top, fraction, frame++, 1), true, {});
    if (outcome.kind == KVScrollStitchOutcome::Kind::deferred ||
        outcome.kind == KVScrollStitchOutcome::Kind::mismatch) {
      // The capture's trailing grab after the click, once the page has settled.
      ++score.refused;
      outcome = stitcher.append(page.frame(top, 0, frame++, 1), true, {});
    }
    if (outcome.kind == KVScrollStitchOutcome::Kind::appended) {
      ++score.joins;
      seams.push_back(stitcher.totalHeight() - outcome.newRows);
    }
  }
  const QImage composed = stitcher.compose();
  const QImage truth = page.truth(top);
  score.missingOrRepeated = std::abs(composed.height() - truth.height());
  // A join is good when the 16 rows around it stand together somewhere near that place in the
  // truth: rows lost or repeated earlier only move where.
  for (const int seam : seams) {
    const int from = std::max(0, seam - 8);
    const int to = std::min(seam + 8, composed.height());
    if (to <= from) continue;
    const QImage around = composed.copy(0, from, 640, to - from);
    bool found = false;
    for (int d = -80; d <= 80 && !found; ++d)
      if (from + d >= 0 && to + d <= truth.height())
        found = test::differingRows(around, truth.copy(0, from + d, 640, to - from), 2) == 0;
    if (!found) ++score.badJoins;
  }
  return score;
}

// A window over the whole screen painted with a gradient.
class PageWindow : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, width(), height());
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(QRect(QPoint(0, 0), size()), gradient);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  std::printf("%-34s %6s %9s %9s %8s\n", "pages (5 seeds each)", "joins", "bad", "rows off", "refused");
  const struct {
    const char* name;
    bool animated, lazy, bars;
  } kinds[] = {{"whole-row wheel clicks", false, false, false},
               {"with fixed bars", false, false, true},
               {"mid-animation frames", true, false, true},
               {"lazily loaded block", false, true, true}};
  for (const auto& k : kinds) {
    Score total;
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
      const Score s = run(seed * 13, k.animated, k.lazy, k.bars);
      total.joins += s.joins;
      total.badJoins += s.badJoins;
      total.missingOrRepeated += s.missingOrRepeated;
      total.refused += s.refused;
    }
    std::printf("%-34s %6d %8.2f%% %9d %8d\n", k.name, total.joins, 100.0 * total.badJoins / std::max(1, total.joins),
                total.missingOrRepeated, total.refused);
  }

  // One append of a 1920 x 1080 frame.
  const test::ScrollPage big = test::ScrollPage::make(1920, 30000, 1080, 64, 48, 99);
  std::vector<double> appends;
  {
    KVScrollStitcher stitcher(30000, 512ll << 20);
    stitcher.append(big.frame(0), true, {});
    for (int i = 1; i <= 25; ++i) {
      const QImage frame = big.frame(i * 100);
      const auto start = Clock::now();
      stitcher.append(frame, true, {});
      appends.push_back(ms(Clock::now() - start));
    }
  }
  std::printf("append 1920x1080: median %.1f ms\n", median(appends));

  // Compose of 30,000 rows 1440 wide.
  {
    KVScrollStitcher stitcher(30000, 1ll << 40);
    QImage slice(1440, 1000, QImage::Format_ARGB32_Premultiplied);
    slice.fill(Qt::gray);
    stitcher.append(slice, true, {});
    for (int i = 1; i < 30; ++i) stitcher.addSegment(slice.copy(), 1000);
    std::vector<double> composes;
    for (int i = 0; i < 3; ++i) {
      const auto start = Clock::now();
      const QImage image = stitcher.compose();
      composes.push_back(ms(Clock::now() - start));
      if (image.height() != 30000) std::printf("compose failed\n");
    }
    std::printf("compose 30000x1440: median %.1f ms\n", median(composes));
  }

  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    PageWindow page;
    page.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    page.setGeometry(QGuiApplication::primaryScreen()->geometry());
    page.show();
    QElapsedTimer waited;
    waited.start();
    while (!page.isExposed() && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::unique_ptr<BelowWindowGrabber> grabber = makeBelowWindowGrabber(0);
    std::vector<double> grabs;
    // The first grab may wait for windows redirected for it to repaint: it is left out.
    if (grabber) grabber->grab(QRect(0, 0, 1920, 1080));
    for (int i = 0; grabber && i < 25; ++i) {
      const auto start = Clock::now();
      const QImage image = grabber->grab(QRect(0, 0, 1920, 1080));
      grabs.push_back(ms(Clock::now() - start));
      if (image.isNull() || image.pixel(960, 540) == qRgb(0, 0, 0)) std::printf("grab %d missed the window\n", i);
      QCoreApplication::processEvents();
    }
    std::printf("grab 1920x1080 (%s): median %.1f ms\n",
                grabber && grabber->composes() ? "composed from the window's pixmap" : "screen", median(grabs));
  }
  return 0;
}
