// kelvane-translate-overlay: the translate overlay over a 1440x900 capture. Times
//   - show until the panel has painted its first frame (the capture's card, recognition still
//     running), and of that the show call itself;
//   - the bar's relayout once a translation is done: measuring the result bar, and a relayout that
//     grows the panel for a wider bar (measure, new frame, the model's placement).
//   scripts/x11-session build/release/bench/kelvane-translate-overlay [ROUNDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QPromise>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "../bench_timing.h"
#include "../paint_timer.h"
#include "translate_controller.h"

namespace {

using namespace kelvane;

using bench::median;
using bench::waitFor;
using bench::worst;

double msSince(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect available = screen->availableGeometry();
  QImage capture(1440, 900, QImage::Format_RGB32);
  capture.fill(QColor(250, 250, 250));
  // Logical pixels: on a larger screen the capture stands at its size, centred.
  const QSizeF size =
      QSizeF(1440, 900).scaled(QSizeF(available.size()) * 0.9, Qt::KeepAspectRatio).boundedTo({1440, 900});
  const QRectF rect(available.center().x() - size.width() / 2, available.top() + 20, size.width(), size.height());

  std::vector<double> showCall, painted, paintItself, measure, relayout;
  for (int round = 0; round < rounds; ++round) {
    QPromise<KVOCRResult> promise;
    TranslateControllerServices services;
    services.recognize = [&](const QImage&) {
      promise.start();
      return promise.future();
    };
    services.engine = [] { return KVTranslateEngineChoice::system; };
    TranslateController controller(services);

    bench::PaintTimer paints;
    QElapsedTimer clock;
    clock.start();
    controller.show(capture, screen, rect);
    showCall.push_back(msSince(clock));
    QWidget* card = controller.panel()->view()->findChild<QWidget*>(QStringLiteral("translateImageCard"));
    card->installEventFilter(&paints);
    if (!waitFor([&] { return !paints.ms.empty(); }, 5000)) return std::puts("the card never painted"), 1;
    painted.push_back(msSince(clock));
    paintItself.push_back(paints.ms.front());

    // Done with a target whose chip is wider than the panel's 360: the relayout grows the panel.
    TranslateModel* model = controller.model();
    const KVLanguage target(QStringLiteral("x-bench"));
    model->setMenuLanguages({KVTranslateMenuLang{QStringLiteral("x-bench"), target,
                                                 QStringLiteral("A language with a rather long name indeed"), false}});
    model->setSupportedLanguages({target});
    model->setTarget(target, false);
    model->storeTranslation(capture, target);
    clock.restart();
    const std::optional<QSizeF> bar = TranslateController::measureBarArea(model);
    measure.push_back(msSince(clock));
    if (!bar) return std::puts("no bar to measure"), 1;
    clock.restart();
    controller.relayout(model);
    relayout.push_back(msSince(clock));
    if (controller.contentWidth() <= 360) return std::puts("the panel did not grow"), 1;
    controller.close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::printf("capture %gx%g, rounds: %d\n", rect.width(), rect.height(), rounds);
  std::printf("first frame painted after show: median %.2f ms, worst %.2f ms (target 80)\n", median(painted),
              worst(painted));
  std::printf("  of which show itself: median %.2f ms, worst %.2f ms\n", median(showCall), worst(showCall));
  std::printf("  of which the first paint of the card: median %.2f ms, worst %.2f ms\n", median(paintItself),
              worst(paintItself));
  std::printf("result bar measured: median %.3f ms, worst %.3f ms\n", median(measure), worst(measure));
  std::printf("relayout growing the panel: median %.3f ms, worst %.3f ms (target 5)\n", median(relayout),
              worst(relayout));
  return 0;
}
