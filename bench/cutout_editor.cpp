// kelvane-cutout-editor: the cut-out editor model on large photos (24 and 48 MP).
//
// Times one composition during a brush stroke, the composition with feather sigma 10, the
// contiguous magic wand over the whole picture, a snapshot and an undo; reports the memory of 20
// undo steps of a soft-edged mask and the peak resident size. Pictures are made at run time (a
// smooth colour field with a soft elliptical subject), nothing is stored.
//
//   taskset -c 0,1 kelvane-cutout-editor [--quick]     (--quick: 24 MP only)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThreadPool>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "editor_model.h"

using namespace kelvane::cutout;

namespace {

struct Pictures {
  Picture original;
  QImage subject;
};

Pictures makePictures(int width, int height) {
  auto original = std::make_shared<QImage>(width, height, QImage::Format_RGBA8888_Premultiplied);
  QImage subject(width, height, QImage::Format_Alpha8);
  const double cx = width / 2.0, cy = height / 2.0, rx = width * 0.35, ry = height * 0.4;
  for (int y = 0; y < height; ++y) {
    uchar* row = original->scanLine(y);
    uchar* alpha = subject.scanLine(y);
    for (int x = 0; x < width; ++x) {
      row[x * 4 + 0] = uchar(x * 255 / width);
      row[x * 4 + 1] = uchar(y * 255 / height);
      row[x * 4 + 2] = 128;
      row[x * 4 + 3] = 255;
      const double d = std::hypot((x - cx) / rx, (y - cy) / ry);
      alpha[x] = uchar(std::clamp((1.0 - d) * 40 * 255, 0.0, 255.0));  // soft edge a few px wide
    }
  }
  return {original, subject};
}

double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stod(line.substr(6)) / 1024.0;
    }
  }
  return 0;
}

template <class F>
double millis(F&& work) {
  QElapsedTimer timer;
  timer.start();
  work();
  return double(timer.nsecsElapsed()) / 1e6;
}

void run(int width, int height) {
  const double mp = double(width) * height / 1e6;
  std::printf("--- %d x %d (%.0f MP)\n", width, height, mp);
  Pictures pictures = makePictures(width, height);
  auto now = std::make_shared<double>(1000.0);
  auto model = CutoutEditorModel::create(pictures.original, pictures.subject, [now] { return *now; });
  pictures.subject = QImage();

  model->selectTool(CutoutEditorTool::erase);
  model->setBrushSize(120);
  model->beginStroke(QPointF(width * 0.3, height * 0.3));
  double worst = 0;
  for (int i = 1; i <= 10; ++i) {
    *now += 0.05;  // every step composes
    worst =
        std::max(worst, millis([&] { model->continueStroke(QPointF(width * 0.3 + i * 40, height * 0.3 + i * 25)); }));
  }
  model->endStroke();
  std::printf("composition during a stroke (worst of 10): %.1f ms\n", worst);

  model->setFeather(20);
  std::printf("composition with feather sigma 10: %.1f ms\n", millis([&] { model->composeSubject(); }));
  model->setFeather(0);

  model->setWandTolerance(100);
  model->setWandContiguous(true);
  std::printf("contiguous wand over the whole picture: %.1f ms\n",
              millis([&] { model->wandSelect(QPointF(1, 1), CutoutWandMode::replace); }));
  model->clearSelection();

  std::printf("snapshot: %.1f ms\n", millis([&] { (void)model->makeSnapshot(); }));
  for (int i = model->undoStack().size(); i < 20; ++i) {
    model->beginStroke(QPointF(width * 0.5 + i * 30, height * 0.5));
    model->endStroke();
  }
  size_t bytes = 0;
  for (const auto& s : model->undoStack()) {
    bytes += s.maskData.size();
  }
  std::printf("20 undo steps of the soft-edged mask: %.1f MB (%zu steps)\n", bytes / 1e6, model->undoStack().size());
  std::printf("undo: %.1f ms\n", millis([&] { model->undo(); }));
  std::printf("peak resident so far: %.0f MiB\n", peakResidentMiB());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QThreadPool::globalInstance()->setMaxThreadCount(2);
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  run(6000, 4000);
  if (!quick) {
    run(8485, 5657);
  }
  return 0;
}
