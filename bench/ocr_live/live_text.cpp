// kelvane-ocr-live: the live text overlay. Times, over a 1600x900 capture of 2,000 words:
//   - present until the panel has painted its first frame (recognition still running);
//   - the result arriving until the words are selectable (the selection layer has painted);
//   - one drag step over the words: the selection moves and the layer repaints what changed (and,
//     for comparison, the same step with the whole layer repainted).
//   scripts/x11-session build/release/bench/kelvane-ocr-live [ROUNDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "../paint_timer.h"
#include "live_text_overlay.h"
#include "live_text_selection.h"
#include "live_text_view.h"
#include "ocr_recognizer.h"

namespace {

using namespace kelvane;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
double worst(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

bool waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}

// 40 lines of 50 words in 4 paragraphs over 1600x900 pixels.
KVOCRResult words() {
  KVOCRResult result;
  const int perLine = 50, lines = 40;
  for (int p = 0; p < 4; ++p) {
    KVOCRParagraph paragraph;
    paragraph.id = QUuid::createUuid();
    for (int l = 0; l < lines / 4; ++l) {
      KVOCRLine line;
      line.id = QUuid::createUuid();
      const double y = 10 + (p * lines / 4 + l) * 22;
      for (int w = 0; w < perLine; ++w) {
        const qsizetype begin = line.text.size();
        line.text += QStringLiteral("word ");
        line.tokens.push_back({QStringLiteral("word"), QRectF(10 + w * 31, y, 26, 16), {begin, begin + 4}});
      }
      paragraph.lines.push_back(line);
      result.lines.push_back(line);
    }
    result.paragraphs.push_back(paragraph);
  }
  result.imagePixelSize = QSizeF(1600, 900);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  QImage capture(1600, 900, QImage::Format_RGB32);
  capture.fill(Qt::white);
  const KVOCRResult result = words();

  std::vector<double> presentCall, shown, firstPaint, selectable, steps, fullSteps;
  for (int round = 0; round < rounds; ++round) {
    QPromise<KVOCRResult> promise;
    OCRLiveOverlayServices services;
    services.recognize = [&](const QImage&) {
      promise.start();
      return promise.future();
    };
    services.reduceMotion = false;
    OCRLiveOverlayController controller(services);

    QElapsedTimer clock;
    clock.start();
    controller.present(capture, QGuiApplication::primaryScreen(), QRectF(100, 80, 1600, 900));
    presentCall.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    OCRLivePanel* panel = controller.panel();
    bench::PaintTimer paints;
    panel->view()->installEventFilter(&paints);
    if (!waitFor([&] { return !paints.ms.empty(); }, 5000)) return std::puts("panel never painted"), 1;
    shown.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    firstPaint.push_back(paints.ms.front());

    clock.restart();
    promise.addResult(result);
    promise.finish();
    bench::PaintTimer layerPaints;
    if (!waitFor([&] { return panel->view()->selectionLayer() != nullptr; }, 5000)) return std::puts("no layer"), 1;
    OCRSelectionLayer* layer = panel->view()->selectionLayer();
    layer->installEventFilter(&layerPaints);
    layer->repaint();
    selectable.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);

    // A drag from the first word across every line, one step per line, and back: each step is
    // the move and the repaint it asks for, flushed at once. The same drag once more with the whole
    // layer repainted at every step, for comparison.
    const auto dragOver = [&](std::vector<double>& out, bool wholeLayer) {
      const QPointF start = layer->tokenRects().front().center();
      QMouseEvent press(QEvent::MouseButtonPress, start, layer->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QApplication::sendEvent(layer, &press);
      QApplication::processEvents();
      for (int k = 0; k < 80; ++k) {
        const int line = k < 40 ? k : 79 - k;
        const QPointF at = layer->tokenRects()[static_cast<std::size_t>(line * 50 + (k < 40 ? 25 : 10))].center();
        const std::size_t painted = layerPaints.ms.size();
        clock.restart();
        QMouseEvent move(QEvent::MouseMove, at, layer->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(layer, &move);
        if (wholeLayer) {
          layer->repaint();
        } else {
          QApplication::sendPostedEvents();
          if (layerPaints.ms.size() == painted && !waitFor([&] { return layerPaints.ms.size() > painted; }, 5000))
            return false;
        }
        out.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
      }
      QMouseEvent release(QEvent::MouseButtonRelease, start, layer->mapToGlobal(start), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      QApplication::sendEvent(layer, &release);
      return true;
    };
    if (!dragOver(steps, false) || !dragOver(fullSteps, true)) return std::puts("a drag step never painted"), 1;
    controller.dismiss();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::printf("tokens: %zu, rounds: %d\n", static_cast<std::size_t>(2000), rounds);
  std::printf("panel painted after present: median %.2f ms, worst %.2f ms (target 100)\n", median(shown), worst(shown));
  std::printf("  of which present itself: median %.2f ms, worst %.2f ms\n", median(presentCall), worst(presentCall));
  std::printf("  of which the first paint: median %.2f ms, worst %.2f ms\n", median(firstPaint), worst(firstPaint));
  std::printf("words selectable after result: median %.2f ms, worst %.2f ms (target 50)\n", median(selectable),
              worst(selectable));
  std::printf("drag step over 2,000 words: median %.3f ms, worst %.3f ms (target 4)\n", median(steps), worst(steps));
  std::printf("drag step with the whole layer repainted: median %.3f ms, worst %.3f ms\n", median(fullSteps),
              worst(fullSteps));
  return 0;
}
