// kelvane-cutout-panel: opening a cut-out editor whose background history holds 24 photos.
//
// The history folder is filled with 24 JPEG photos of 12 MP (made at run time in a temporary data
// folder, removed afterwards). The editor model and its layout (canvas and side panel) are then
// made and shown, and from its first frame on the GUI thread is watched by a 1 ms timer until all
// 24 thumbnails of 128 pixels have arrived: the time to the first frame, the time to the last
// thumbnail (best of three openings), and the longest gap between two timer ticks, a stall of the
// GUI thread (worst of the three). The target: no stall over 30 ms. Run on two cores, offscreen or under the desktop
// session:
//
//   taskset -c 0,1 QT_QPA_PLATFORM=offscreen build/release/bench/kelvane-cutout-panel [--quick]
//   (--quick: 3 MP photos)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "background_history.h"
#include "editor_layout.h"
#include "editor_model.h"
#include "editor_panel.h"

using namespace kelvane::cutout;

namespace {

QImage photo(int width, int height, int seed) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      row[x] = qRgb((x * 255 / width + seed * 37) & 0xFF, (y * 255 / height) & 0xFF, ((x ^ y) + seed) & 0xFF);
    }
  }
  return image;
}

struct Opening {
  double shownMs = 0;
  size_t thumbsAtFirstFrame = 0;
  double thumbsMs = 0;
  double worstGapMs = 0;
};

Opening open(const Picture& original, const QImage& subject) {
  Opening result;
  QElapsedTimer clock;
  clock.start();
  auto model = CutoutEditorModel::create(original, subject, monotonicSeconds(),
                                         std::make_shared<const CutoutBackgroundHistory>());
  model->revealPlayed = true;
  CutoutEditorLayout layout(*model);
  layout.resize(1440, 900);
  layout.panel()->selectBgMode(BgMode::image);  // the history grid is on screen
  layout.show();
  QApplication::processEvents();
  result.shownMs = double(clock.nsecsElapsed()) / 1e6;
  result.thumbsAtFirstFrame = size_t(model->backgroundThumbs().size());
  double last = result.shownMs;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const double now = double(clock.nsecsElapsed()) / 1e6;
    result.worstGapMs = std::max(result.worstGapMs, now - last);
    last = now;
  });
  ticker.start();
  while (size_t(model->backgroundThumbs().size()) < model->backgroundHistory().size()) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  result.thumbsMs = double(clock.nsecsElapsed()) / 1e6;
  ticker.stop();
  QThreadPool::globalInstance()->waitForDone();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
  QApplication app(argc, argv);

  const int w = quick ? 2000 : 4000, h = quick ? 1500 : 3000;
  QTemporaryDir sources;
  const CutoutBackgroundHistory store;
  CutoutBackgroundList history;
  for (int i = 0; i < int(kBackgroundHistoryLimit); ++i) {
    const QString path = sources.filePath(QStringLiteral("photo%1.jpg").arg(i));
    photo(w, h, i).save(path, "JPG", 90);
    history = store.add(path, history).second;
  }
  std::printf("history: %zu photos of %.0f MP\n", history.size(), w * h / 1e6);

  auto original = std::make_shared<QImage>(1600, 1200, QImage::Format_RGBA8888_Premultiplied);
  original->fill(QColor(200, 120, 60));
  QImage subject(1600, 1200, QImage::Format_Alpha8);
  subject.fill(255);

  Opening best{1e9, 0, 1e9, 0};
  for (int run = 0; run < 3; ++run) {
    const Opening o = open(original, subject);
    std::printf(
        "opening %d: first frame %.1f ms (%zu thumbnails by then), 24 thumbnails %.1f ms, longest GUI stall "
        "after the first frame %.1f ms\n",
        run + 1, o.shownMs, o.thumbsAtFirstFrame, o.thumbsMs, o.worstGapMs);
    // Times: the best run; the stall: the worst of all runs.
    best = {std::min(best.shownMs, o.shownMs), 0, std::min(best.thumbsMs, o.thumbsMs),
            run == 0 ? o.worstGapMs : std::max(best.worstGapMs, o.worstGapMs)};
  }
  std::printf("best: first frame %.1f ms, thumbnails %.1f ms; longest stall %.1f ms (target: 30 ms) %s\n", best.shownMs,
              best.thumbsMs, best.worstGapMs, best.worstGapMs <= 30 ? "ok" : "OVER");
  QDir(home.path()).removeRecursively();
  return 0;
}
