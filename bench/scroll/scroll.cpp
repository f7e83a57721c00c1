// kelvane-scroll-bench: the stitcher on seeded pages scrolled like real wheels (50 to 120 rows a
// click, some frames caught mid-animation a quarter row off, lazily loaded blocks, fixed bars),
// counted against the page it was cut from: joins whose rows around the seam differ, rows missing
// or repeated, rows of the whole picture that differ, and how many frames were refused (each
// followed, as the capture's trailing grab after a click does, by a grab of the same place once the
// page has settled). Then the median time of one append of a 1920 x 1080 frame on one core (and of
// one whose overlap holds a block that just loaded), of composing 30,000 rows 1440 wide, and, with
// an X display, of one 1920 x 1080 grab of a window covering the screen, composed from its own
// pixmap (the root window read where the server has no Composite).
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

// `--dump`: every refused frame and every bad join, with the shift found against the true one.
bool dumpJoins = false;

struct Score {
  int joins = 0;
  int badJoins = 0;       // against the page as the frames last showed it
  int badAgainstEnd = 0;  // against the page as it ends (rows no frame showed loaded count too)
  int missingOrRepeated = 0;
  int wrongRows = 0;  // rows of the picture that differ from the page as last shown
  int refused = 0;
};

// Joins in `composed` (rows where a slice starts) whose 16 rows around them do not stand together
// anywhere within 80 rows of that place in `truth` (rows lost or repeated earlier only move where).
std::vector<int> badJoins(const QImage& composed, const QImage& truth, const std::vector<int>& seams) {
  std::vector<int> bad;
  for (std::size_t j = 0; j < seams.size(); ++j) {
    const int from = std::max(0, seams[j] - 8);
    const int to = std::min(seams[j] + 8, composed.height());
    if (to <= from) continue;
    const QImage around = composed.copy(0, from, composed.width(), to - from);
    bool found = false;
    for (int d = -80; d <= 80 && !found; ++d)
      if (from + d >= 0 && to + d <= truth.height())
        found = test::differingRows(around, truth.copy(0, from + d, truth.width(), to - from), 2) == 0;
    if (!found) bad.push_back(int(j));
  }
  return bad;
}

// One scroll through a page, more than 2 grey levels counting as a difference (the frames carry
// one level of noise). A page whose block loads while it is scrolled is judged against what the
// frames showed last of each row: rows that left the view before the block loaded cannot be had
// loaded by any stitch.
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
  int frameIndex = 0;
  std::vector<int> lastShown(std::size_t(page.page.height()), -1);
  const auto grab = [&](int at, double fraction) {
    for (int r = at; r < std::min(at + page.contentRows(), page.page.height()); ++r)
      lastShown[std::size_t(r)] = frameIndex;
    return page.frame(at, fraction, frameIndex++, 1);
  };
  const auto report = [&](const KVScrollStitchOutcome& outcome, const char* again) {
    if (dumpJoins && outcome.kind != KVScrollStitchOutcome::Kind::appended)
      std::printf("  seed %u frame %d top %d%s: %s %s\n", seed, frameIndex - 1, top, again, outcomeWord(outcome.kind),
                  qPrintable(stitcher.lastFailDiag()));
  };
  std::vector<int> seams;
  std::vector<QString> notes;
  stitcher.append(grab(0, 0), true, {});
  int acceptedTop = 0;
  while (top < 7000) {
    top += 50 + int(random() % 71);
    const double fraction = animated && random() % 3 == 0 ? 0.25 : 0;
    auto outcome = stitcher.append(grab(top, fraction), true, {});
    report(outcome, "");
    if (outcome.kind == KVScrollStitchOutcome::Kind::deferred ||
        outcome.kind == KVScrollStitchOutcome::Kind::mismatch) {
      // The capture's trailing grab after the click, once the page has settled.
      ++score.refused;
      outcome = stitcher.append(grab(top, 0), true, {});
      report(outcome, " (again)");
    }
    if (outcome.kind == KVScrollStitchOutcome::Kind::appended) {
      ++score.joins;
      seams.push_back(stitcher.totalHeight() - outcome.newRows);
      notes.push_back(QStringLiteral("frame %1 top %2: shift found %3, true %4; %5 new rows")
                          .arg(frameIndex - 1)
                          .arg(top)
                          .arg(stitcher.lastDocTop() - acceptedTop)
                          .arg(top - acceptedTop)
                          .arg(outcome.newRows));
      acceptedTop = stitcher.lastDocTop();
    }
  }
  const QImage composed = stitcher.compose();
  const QImage truth = page.truthAsLastShown(top, lastShown);
  const QImage finished = page.truth(top);
  score.missingOrRepeated = std::abs(composed.height() - truth.height());
  score.wrongRows = composed.height() == truth.height() ? test::differingRows(composed, truth, 2) : composed.height();
  const std::vector<int> bad = badJoins(composed, truth, seams);
  score.badJoins = int(bad.size());
  score.badAgainstEnd = int(badJoins(composed, finished, seams).size());
  if (dumpJoins) {
    for (const int j : bad) {
      const int seam = seams[std::size_t(j)];
      const int from = std::max(0, seam - 8);
      const int rows = std::min(seam + 8, composed.height()) - from;
      std::printf("  seed %u bad join at picture row %d (page row %d; block %d-%d): %s; %d of %d rows differ there\n",
                  seed, seam, seam - page.headerRows, page.lazyFrom, page.lazyTo, qPrintable(notes[std::size_t(j)]),
                  test::differingRows(composed.copy(0, from, 640, rows), truth.copy(0, from, 640, rows), 2), rows);
    }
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
  dumpJoins = QCoreApplication::arguments().contains(QStringLiteral("--dump"));
  std::printf("%-26s %6s %9s %14s %9s %10s %8s\n", "pages (5 seeds each)", "joins", "bad", "bad (page end)", "rows off",
              "rows wrong", "refused");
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
      total.badAgainstEnd += s.badAgainstEnd;
      total.missingOrRepeated += s.missingOrRepeated;
      total.wrongRows += s.wrongRows;
      total.refused += s.refused;
    }
    const double joins = std::max(1, total.joins);
    std::printf("%-26s %6d %8.2f%% %13.2f%% %9d %10d %8d\n", k.name, total.joins, 100.0 * total.badJoins / joins,
                100.0 * total.badAgainstEnd / joins, total.missingOrRepeated, total.wrongRows, total.refused);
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

  // One append of a 1920 x 1080 frame in which a block loaded over 60 % of the overlap since the
  // reference: the frame is matched a second time on the rows that did not change.
  std::vector<double> changedAppends;
  int changedJoined = 0;
  for (int i = 1; i <= 15; ++i) {
    test::ScrollPage loading = big;
    const int top = i * 1500;
    loading.lazyFrom = top + 350;
    loading.lazyTo = top + 750;
    loading.lazyShownFrom = 1;
    KVScrollStitcher stitcher(30000, 512ll << 20);
    stitcher.append(loading.frame(top, 0, 0), true, {});
    const QImage frame = loading.frame(top + 300, 0, 1);
    const auto start = Clock::now();
    const KVScrollStitchOutcome outcome = stitcher.append(frame, true, {});
    changedAppends.push_back(ms(Clock::now() - start));
    if (outcome.kind == KVScrollStitchOutcome::Kind::appended && stitcher.lastDocTop() == 300) ++changedJoined;
  }
  std::printf("append 1920x1080 with a block loaded in the overlap: median %.1f ms (%d of %d joined right)\n",
              median(changedAppends), changedJoined, int(changedAppends.size()));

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
