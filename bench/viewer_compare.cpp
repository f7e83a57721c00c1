// Compressing the viewed picture on 2 cores under an X server (run it under scripts/x11-session):
// a 24 MP JPEG open in a viewer window is compressed as Ctrl+K does; reported are the time from
// the request to the painted comparison stage and the longest stall of the GUI thread meanwhile
// (a heartbeat timer measures the gaps between its turns), then the paint times of switching the
// comparison between original, slider and compressed.
//
//   kelvane-viewer-compare [WORK_FOLDER]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "compare_stage.h"
#include "compress_queue.h"
#include "image_canvas_view.h"
#include "image_viewer_window_controller.h"
#include "stall_watch.h"
#include "viewer_bench.h"

using namespace kelvane;
using namespace kelvane::bench;

namespace {

// A photo-like 24 MP picture (6000 × 4000).
QImage photo24() { return photo().copy(0, 0, 6000, 4000); }

}  // namespace

int main(int argc, char** argv) {
  useTwoCores();
  QApplication app(argc, argv);
  QTemporaryDir temporary;
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
  QDir().mkpath(folder);
  const QString path = folder + "/photo24.jpg";
  if (!QFile::exists(path)) photo24().save(path, "JPEG", 92);

  ImageViewerWindowController* viewer = ImageViewerWindowController::open({QUrl::fromLocalFile(path)});
  if (!viewer) {
    std::printf("the photo could not be opened\n");
    return 1;
  }
  if (!waitFor([&] { return viewer->rootView()->canvas()->picturePaints() > 0; })) return 1;
  waitForViewerLoads();
  QTest::qWait(300);

  // The heartbeat: every turn of the GUI thread's loop is timed against the one before.
  bench::StallWatch stalls;

  ViewerState* state = viewer->state();
  QElapsedTimer timer;
  timer.start();
  const qint64 requested = stalls.now();
  stalls.start();
  state->compress();
  ViewerCompareStage* stage = nullptr;
  if (!waitFor([&] {
        stage = viewer->rootView()->findChild<ViewerCompareStage*>();
        return stage && stage->isVisible();
      }))
    return 1;
  stage->repaint();  // its first frame
  const double toComparisonMs = double(timer.nsecsElapsed()) / 1e6;
  QTest::qWait(1000);  // the badge's spring and the slider's first frames, still under the heartbeat
  stalls.stop();

  std::vector<double> switches;
  for (int round = 0; round < 6; ++round) {
    for (KVViewerCompareView view :
         {KVViewerCompareView::original, KVViewerCompareView::compare, KVViewerCompareView::compressed}) {
      timer.restart();
      state->setCompareView(view);
      stage->repaint();
      switches.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
  }
  std::sort(switches.begin(), switches.end());
  const KVViewerCompressResult& result = *state->compareResult();
  std::printf("24 MP JPEG: %llu -> %llu bytes (%d %% saved)\n", static_cast<unsigned long long>(result.inputSize),
              static_cast<unsigned long long>(result.outputSize), result.savedPercent());
  std::printf("request to comparison shown: %.0f ms\n", toComparisonMs);
  std::printf("longest GUI-thread stall from the request to 1 s after: %.1f ms (ending %.0f ms after the request)\n",
              stalls.longestMs(), double(stalls.longestEnd() - requested) / 1e6);
  std::printf("switching original / slider / compressed, repaint: median %.1f ms, max %.1f ms\n",
              switches[switches.size() / 2], switches.back());
  delete viewer;
  waitForViewerLoads();
  compressQueue().waitForDone();
  return 0;
}
