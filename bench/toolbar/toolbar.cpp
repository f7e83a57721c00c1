// Times the annotation toolbar's secondary bars on the offscreen platform (or the one given in
// QT_QPA_PLATFORM):
//  - first paint: each bar (five style kinds, watermark, beautify) built over an overlay model,
//    shown and painted once into an image (children included), in each colour scheme; the paint alone and building plus
//    painting;
//  - drag: a press on the custom colour panel's saturation/brightness area, then moves across it
//    one point at a time, each move handled and the panel repainted.
// Prints mean, 95th percentile and worst per figure. The aims: first paint at most 10 ms, a drag
// move at most 4 ms.
//   kelvane-toolbar-bench [rounds]
#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "custom_color_panel.h"
#include "overlay_bars.h"
#include "overlay_model.h"
#include "style_bar.h"
#include "watermark_bar.h"

using namespace kelvane;
using namespace kelvane::toolbar;

namespace {

using Steady = std::chrono::steady_clock;

double since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("  %-34s mean %6.3f ms  p95 %6.3f ms  worst %6.3f ms  (%zu)\n", what,
              sum / static_cast<double>(ms.size()), ms[ms.size() * 95 / 100], ms.back(), ms.size());
}

std::unique_ptr<KVOverlayModel> annotatingModel() {
  KVCapturedScreen screen;
  screen.image = QImage(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  screen.image.fill(Qt::white);
  screen.pointSize = QSizeF(1920, 1080);
  screen.scale = 1;
  KVOverlayServices services = KVOverlayServices::live();
  services.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
  auto model = std::make_unique<KVOverlayModel>(screen, 0, 1, KVCaptureMode::region,
                                                KVOverlayModel::Purpose::screenshot, services);
  model->confirmSelection(QRectF(100, 100, 800, 500));
  return model;
}

// Paints the widget and its children into an image, as the window's backing store would (the
// offscreen platform never exposes windows, so repaint() would draw nothing).
void paintInto(QWidget* widget, QImage& target) {
  if (target.size() != widget->size()) target = QImage(widget->size(), QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::transparent);
  widget->render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
}

void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The bars read and store preferences: keep them away from the user's own.
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  auto model = annotatingModel();
  model->toggleWatermarkPanel();

  const struct {
    const char* name;
    std::function<QWidget*(ui::ColorScheme)> make;
  } bars[] = {
      {"shape", [&](ui::ColorScheme s) { return new StyleBar(*model, KVStyleKind::shape, {}, s); }},
      {"highlight", [&](ui::ColorScheme s) { return new StyleBar(*model, KVStyleKind::highlight, {}, s); }},
      {"text", [&](ui::ColorScheme s) { return new StyleBar(*model, KVStyleKind::text, {}, s); }},
      {"number", [&](ui::ColorScheme s) { return new StyleBar(*model, KVStyleKind::number, {}, s); }},
      {"mosaic", [&](ui::ColorScheme s) { return new StyleBar(*model, KVStyleKind::mosaic, {}, s); }},
      {"watermark", [&](ui::ColorScheme s) { return new WatermarkBar(*model, {}, s); }},
      {"beautify", [&](ui::ColorScheme s) { return beautifyBarFor(*model, s); }},
  };

  std::printf("first paint of each bar, %d rounds per bar and scheme (after one warm-up round)\n", rounds);
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    std::printf(" %s\n", scheme == ui::ColorScheme::dark ? "dark" : "light");
    std::vector<double> allPaint;
    for (const auto& bar : bars) {
      std::vector<double> paint;
      std::vector<double> total;
      for (int round = 0; round <= rounds; ++round) {
        const auto start = Steady::now();
        std::unique_ptr<QWidget> widget(bar.make(scheme));
        widget->show();
        QImage frame;
        const auto painting = Steady::now();
        paintInto(widget.get(), frame);
        if (round == 0) continue;  // fonts, glyph caches and shadow masks once
        paint.push_back(since(painting));
        total.push_back(since(start));
      }
      allPaint.insert(allPaint.end(), paint.begin(), paint.end());
      report((std::string(bar.name) + ": paint").c_str(), paint);
      report((std::string(bar.name) + ": build and paint").c_str(), total);
    }
    report("every bar: paint", allPaint);
  }

  std::printf("drag on the custom colour area (176 x 112), one point per move, %d passes per scheme\n", rounds / 4 + 1);
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    CustomColorPanel panel(scheme, CustomColorState::fromHostColor(QStringLiteral("#2767D6")));
    panel.show();
    QImage frame;
    paintInto(&panel, frame);
    const QRectF area = panel.areaRect();
    std::vector<double> moves;
    for (int pass = 0; pass <= rounds / 4; ++pass) {
      mouse(&panel, QEvent::MouseButtonPress, area.topLeft(), Qt::LeftButton);
      for (int x = 0; x <= static_cast<int>(area.width()); ++x) {
        const QPointF at = area.topLeft() + QPointF(x, x * area.height() / area.width());
        const auto start = Steady::now();
        mouse(&panel, QEvent::MouseMove, at, Qt::LeftButton);
        paintInto(&panel, frame);
        moves.push_back(since(start));
      }
      mouse(&panel, QEvent::MouseButtonRelease, area.bottomRight(), Qt::NoButton);
    }
    report(scheme == ui::ColorScheme::dark ? "dark: move and repaint" : "light: move and repaint", moves);
  }
  return 0;
}
