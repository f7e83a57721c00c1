// kelvane-cutout-canvas: the cut-out editor's canvas on large pictures, in a 1920 x 1080 view.
//
//   * pan and zoom on a 48 MP canvas: the time of each repaint (stage rebuilt for the new geometry
//     plus the overlays), p50, p95 and worst over a fixed path of zooms and pans;
//   * zoom changes near fixed scales from 0.5 to 1 device pixel a picture pixel, where up to 8 MP
//     of the picture show: the time of each repaint;
//   * pans alone at fixed zooms (as a drag pans, whole points at a time): the stage scrolls and
//     only the uncovered strips are drawn;
//   * a brush stroke on 24 MP, fed at 60 pointer events a second in real time: the time of each
//     frame (stroke step and repaint), the first one alone, frames over 16.7 ms, and how often the
//     picture itself was rebuilt (the model composes at most 30 times a second);
//   * the flattened picture of 24 MP with a gradient background, the subject and three layers:
//     best of three, wall and CPU time of the whole process.
// Pictures are made at run time, nothing is stored. Run under the desktop session on two cores:
//
//   taskset -c 0,1 scripts/x11-session build/release/bench/kelvane-cutout-canvas [--quick]
//   (--quick: 12 and 6 MP instead of 48 and 24; any of pan, zoom, drag, stroke, flatten runs only
//   those)
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThreadPool>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "editor_canvas.h"
#include "editor_composition.h"
#include "editor_model.h"

using namespace kelvane::cutout;

namespace {

// A smooth colour field and, as the subject, a soft-edged disc in its middle.
std::unique_ptr<CutoutEditorModel> makeEditor(int width, int height) {
  auto original = std::make_shared<QImage>(width, height, QImage::Format_RGBA8888_Premultiplied);
  QImage subject(width, height, QImage::Format_Alpha8);
  const double r = std::min(width, height) * 0.4;
  for (int y = 0; y < height; ++y) {
    uchar* row = original->scanLine(y);
    uchar* alpha = subject.scanLine(y);
    const double dy = y - height / 2.0;
    for (int x = 0; x < width; ++x) {
      row[x * 4 + 0] = uchar((x ^ y) & 0xFF);
      row[x * 4 + 1] = uchar(y * 255 / height);
      row[x * 4 + 2] = uchar(x * 255 / width);
      row[x * 4 + 3] = 255;
      const double edge = r - std::hypot(x - width / 2.0, dy);
      alpha[x] = uchar(std::clamp(edge * 16, 0.0, 255.0));
    }
  }
  auto model = CutoutEditorModel::create(original, subject);
  if (model) model->revealPlayed = true;
  return model;
}

double cpuMillis() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1))];
}

void reportFrames(const char* what, const std::vector<double>& frames) {
  std::printf("%s: %zu frames, p50 %.1f ms, p95 %.1f ms, worst %.1f ms\n", what, frames.size(), percentile(frames, 0.5),
              percentile(frames, 0.95), *std::max_element(frames.begin(), frames.end()));
}

// A window whose canvas content is 1920 x 1080.
struct View {
  explicit View(CutoutEditorModel& model) : canvas(model) {
    canvas.resize(1920, 1080);
    canvas.resize(QSize(1920, 1080) * 2 - canvas.contentRect().size());
    canvas.show();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 500) QApplication::processEvents();
  }
  double paint() {
    const double cpu0 = cpuMillis();
    QElapsedTimer timer;
    timer.start();
    canvas.repaint();
    lastCpu = cpuMillis() - cpu0;
    return double(timer.nsecsElapsed()) / 1e6;
  }
  // `count` repaints, each after `step(i)` changes the view: their times and CPU times reported.
  void series(const char* what, int count, const std::function<void(int)>& step) {
    std::vector<double> frames, cpu;
    for (int i = 0; i < count; ++i) {
      step(i);
      frames.push_back(paint());
      cpu.push_back(lastCpu);
    }
    reportFrames(what, frames);
    reportFrames("  CPU time of the same repaints", cpu);
  }
  // The CPU time of the whole process (all threads) in the last paint(): on a busy machine it
  // still shows what a frame costs.
  double lastCpu = 0;
  CutoutEditorCanvas canvas;
};

void panAndZoom(int width, int height) {
  auto model = makeEditor(width, height);
  std::printf("--- pan and zoom, %d x %d (%.0f MP)\n", width, height, width * double(height) / 1e6);
  View view(*model);
  view.paint();
  std::vector<double> frames, fromCopies, scaledHere, fromPicture, cpu, scaledHereCpu;
  for (int i = 0; i < 120; ++i) {
    const double zoom = 1 + 7 * (0.5 - 0.5 * std::cos(i * M_PI / 60));  // 1 to 8 and back
    model->setZoom(zoom);
    if (zoom > 1) model->setPanOffset(QSizeF(300 * std::sin(i * 0.2), 200 * std::cos(i * 0.15)));
    frames.push_back(view.paint());
    cpu.push_back(view.lastCpu);
    // Below half a device pixel per picture pixel the stage is drawn from a smaller copy; from
    // there to one, the visible part of the picture is scaled to the device by the canvas itself.
    const double devicePerPixel = view.canvas.geometry().viewScale() * view.canvas.devicePixelRatioF();
    if (devicePerPixel < 0.5) {
      fromCopies.push_back(frames.back());
    } else if (devicePerPixel < 1) {
      scaledHere.push_back(frames.back());
      scaledHereCpu.push_back(cpu.back());
    } else {
      fromPicture.push_back(frames.back());
    }
  }
  reportFrames("repaints with a new geometry", frames);
  if (!fromCopies.empty()) reportFrames("  of which drawn from smaller copies", fromCopies);
  if (!scaledHere.empty()) {
    reportFrames("  of which from 0.5 to 1 device pixel a pixel (up to 8 MP visible)", scaledHere);
    reportFrames("    CPU time of those", scaledHereCpu);
  }
  if (!fromPicture.empty()) reportFrames("  of which from one device pixel a pixel up", fromPicture);
  reportFrames("CPU time of the same repaints", cpu);
  std::printf("stage builds: %d\n", view.canvas.stageBuilds());
}

// Zoom changes near one scale: repaints alternating between two zooms a hair apart, so that each
// builds the stage anew at about `devicePerPixel` device pixels a picture pixel.
void zoomsNear(int width, int height) {
  auto model = makeEditor(width, height);
  std::printf("--- zoom changes at fixed scales, %d x %d (%.0f MP)\n", width, height, width * double(height) / 1e6);
  View view(*model);
  view.paint();
  const double fitScale = view.canvas.geometry().viewScale() / model->zoomFactor();
  const double dpr = view.canvas.devicePixelRatioF();
  for (const double devicePerPixel : {0.52, 0.6, 0.68, 0.75, 0.9}) {
    char what[96];
    std::snprintf(what, sizeof what, "%.2f device pixels a pixel: zoom repaints", devicePerPixel);
    view.series(what, 40, [&](int i) { model->setZoom(devicePerPixel * (1 + (i % 2) * 0.004) / dpr / fitScale); });
  }
}

// Drags at fixed zooms: 60 pans of a few points each, back and forth, in whole view points.
void dragPans(int width, int height) {
  auto model = makeEditor(width, height);
  std::printf("--- pans at fixed zooms, %d x %d (%.0f MP)\n", width, height, width * double(height) / 1e6);
  View view(*model);
  for (const double zoom : {2.0, 4.0, 8.0}) {
    model->setZoom(zoom);
    model->setPanOffset(QSizeF(0, 0));
    view.paint();
    char what[64];
    std::snprintf(what, sizeof what, "zoom %.0f: pan repaints", zoom);
    view.series(what, 60, [&](int i) {
      const QSizeF pan = model->panOffset();
      model->setPanOffset(pan + QSizeF(std::round(12 * std::cos(i * 0.1)), std::round(-8 * std::sin(i * 0.13))));
    });
  }
  std::printf("stage scrolls: %d\n", view.canvas.stageScrolls());
}

void brushStroke(int width, int height) {
  auto model = makeEditor(width, height);
  std::printf("--- brush stroke at 60 events a second, %d x %d (%.0f MP)\n", width, height,
              width * double(height) / 1e6);
  View view(*model);
  model->selectTool(CutoutEditorTool::erase);
  model->setBrushSize(std::min(width, height) * 0.03);
  view.paint();
  const CanvasGeometry g = view.canvas.geometry();
  const QPointF start = g.viewPoint(QPointF(width * 0.2, height * 0.3));
  std::vector<double> frames, steps;
  const int builds0 = view.canvas.stageBuilds();
  QElapsedTimer clock;
  clock.start();
  constexpr int kFrames = 180;
  int late = 0;
  for (int i = 0; i < kFrames; ++i) {
    while (clock.nsecsElapsed() < qint64(i * 1e9 / 60)) QApplication::processEvents(QEventLoop::AllEvents, 1);
    const QPointF p = start + QPointF(i * 6.0, 80 * std::sin(i * 0.1));
    QElapsedTimer frame;
    frame.start();
    view.canvas.interaction().dragChanged({p, start}, view.canvas.geometry());
    steps.push_back(double(frame.nsecsElapsed()) / 1e6);
    view.canvas.repaint();
    const double ms = double(frame.nsecsElapsed()) / 1e6;
    frames.push_back(ms);
    if (ms > 1000.0 / 60) ++late;
  }
  const double seconds = double(clock.nsecsElapsed()) / 1e9;
  view.canvas.interaction().dragEnded({start, start}, view.canvas.geometry(), {});
  reportFrames("frames (stroke step and repaint)", frames);
  reportFrames("  of which the stroke step", steps);
  // The first step also takes the undo snapshot and composes the picture for the first time.
  std::printf("first frame (undo snapshot, first composition): %.1f ms\n", frames.front());
  std::printf("frames over 16.7 ms: %d of %d; picture rebuilt %.1f times a second over %.2f s\n", late, kFrames,
              (view.canvas.stageBuilds() - builds0) / seconds, seconds);
}

void flatten(int width, int height) {
  auto model = makeEditor(width, height);
  std::printf("--- flatten, %d x %d (%.0f MP), gradient, subject, three layers\n", width, height,
              width * double(height) / 1e6);
  model->setBackground(CutoutEditorBackground::ofGradient(gradientPresetValue(CutoutGradientPreset::sunset)));
  for (int i = 0; i < 3; ++i) {
    auto layer = std::make_shared<QImage>(width / 3, height / 3, QImage::Format_RGBA8888_Premultiplied);
    layer->fill(QColor(40 + 60 * i, 200 - 50 * i, 90, 255));
    model->addImageLayer(layer);
    model->setActiveLayerOpacity(0.5 + 0.2 * i);
  }
  double wall = 1e300, cpu = 1e300;
  for (int run = 0; run < 3; ++run) {
    const double cpu0 = cpuMillis();
    QElapsedTimer timer;
    timer.start();
    const QImage out = renderFlattened(*model);
    wall = std::min(wall, double(timer.nsecsElapsed()) / 1e6);
    cpu = std::min(cpu, cpuMillis() - cpu0);
    if (out.isNull()) std::printf("no picture\n");
  }
  std::printf("flatten: %.1f ms (CPU %.1f ms)\n", wall, cpu);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bool quick = false;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else {
      only.emplace_back(argv[i]);
    }
  }
  const auto runs = [&](const char* name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  };
  std::printf("threads: %d\n", QThreadPool::globalInstance()->maxThreadCount());
  const int big = quick ? 4000 : 8000, medium = quick ? 3000 : 6000;
  if (runs("pan")) panAndZoom(big, big * 3 / 4);
  if (runs("zoom")) zoomsNear(big, big * 3 / 4);
  if (runs("drag")) dragPans(big, big * 3 / 4);
  if (runs("stroke")) brushStroke(medium, medium * 2 / 3);
  if (runs("flatten")) flatten(medium, medium * 2 / 3);
  return 0;
}
