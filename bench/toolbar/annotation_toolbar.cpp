// Times the annotation toolbar with every control (translation ready, so the translate button is
// there too) on the offscreen platform (or the one given in QT_QPA_PLATFORM):
//  - first paint: the toolbar built over an overlay model and painted once into an image,
//    children included, in each colour scheme;
//  - model change: an item added (undo becomes enabled) and the toolbar painted again;
//  - a tool picked in the model, which also opens its style bar, and the toolbar painted again.
// Prints mean, 95th percentile and worst per figure. The aims: first paint at most 20 ms, a
// repaint after a model change at most 5 ms.
//   kelvane-annotation-toolbar-bench [rounds]
#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "annotation_toolbar.h"
#include "overlay_model.h"
#include "translate_capability.h"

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
  std::printf("  %-28s mean %6.3f ms  p95 %6.3f ms  worst %6.3f ms  (%zu)\n", what,
              sum / static_cast<double>(ms.size()), ms[ms.size() * 95 / 100], ms.back(), ms.size());
}

void paintInto(QWidget* widget, QImage& target) {
  if (target.size() != widget->size()) target = QImage(widget->size(), QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::transparent);
  widget->render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  currentTranslateCapability = [] {
    return KVTranslateCapability{KVTranslateEngineChoice::system, true, false, false, false};
  };

  KVCapturedScreen screen;
  screen.image = QImage(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  screen.image.fill(Qt::white);
  screen.pointSize = QSizeF(1920, 1080);
  screen.scale = 1;
  KVOverlayServices services = KVOverlayServices::live();
  services.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
  KVOverlayModel model(screen, 0, 1, KVCaptureMode::region, KVOverlayModel::Purpose::screenshot, services);
  model.confirmSelection(QRectF(100, 100, 800, 500));
  QWidget overlay;
  overlay.resize(1920, 1080);

  std::printf("annotation toolbar, %d rounds per scheme (after one warm-up round)\n", rounds);
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    std::printf(" %s\n", scheme == ui::ColorScheme::dark ? "dark" : "light");
    std::vector<double> first;
    std::vector<double> change;
    std::vector<double> tool;
    for (int round = 0; round <= rounds; ++round) {
      const auto start = Steady::now();
      auto bar =
          std::make_unique<AnnotationToolbar>(model, AnnotationToolbar::Placement{false, true, 1920}, scheme, &overlay);
      bar->show();
      bar->placeCentredAt({960, 700});
      QImage frame;
      paintInto(bar.get(), frame);
      const double built = since(start);
      // A drawn item enables undo: states refreshed, toolbar painted.
      KVAnnoItem item;
      item.tool = KVAnnoTool::rect;
      item.rect = QRectF(120, 120, 40, 40);
      model.pushUndo();
      const auto changing = Steady::now();
      model.addItem(item);
      paintInto(bar.get(), frame);
      const double changed = since(changing);
      model.resetAnnotations();
      const auto picking = Steady::now();
      model.setTool(KVAnnoTool::arrow);
      paintInto(bar.get(), frame);
      const double picked = since(picking);
      model.setTool(std::nullopt);
      if (round == 0) continue;  // fonts, glyph caches and symbol renderers once
      first.push_back(built);
      change.push_back(changed);
      tool.push_back(picked);
    }
    report("first paint (build + paint)", first);
    report("model change + repaint", change);
    report("tool picked (opens its bar)", tool);
  }
  return 0;
}
