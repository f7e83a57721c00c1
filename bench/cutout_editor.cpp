// kelvane-cutout-editor: the cut-out editor model on large photos (24 and 48 MP).
//
// Times one composition during a brush stroke, the composition with feather sigma 10, the
// contiguous magic wand over the whole picture, a snapshot and an undo; reports the memory of 20
// undo steps of a soft-edged mask and the peak resident size. Pictures are made at run time (a
// smooth colour field with a soft elliptical subject), nothing is stored. A stand-in view holds the
// subject picture it was last given, as the canvas does. Each figure is the best
// of three runs, wall time and the CPU time of the whole process (all threads) beside it: on a
// busy machine the CPU time still shows what the work costs.
//
//   taskset -c 0,1 kelvane-cutout-editor [--quick]     (--quick: 24 MP only)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThreadPool>

#include <sys/resource.h>

#include <algorithm>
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

double processCpuMillis() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

template <class F>
Timing timed(F&& work) {
  QElapsedTimer timer;
  const double cpu0 = processCpuMillis();
  timer.start();
  work();
  return {double(timer.nsecsElapsed()) / 1e6, processCpuMillis() - cpu0};
}

// The best of `runs` runs of `work` (each run may first do untimed `prepare`).
template <class P, class F>
Timing best(int runs, P&& prepare, F&& work) {
  Timing out{1e300, 1e300};
  for (int i = 0; i < runs; ++i) {
    prepare();
    const Timing t = timed(work);
    out.wall = std::min(out.wall, t.wall);
    out.cpu = std::min(out.cpu, t.cpu);
  }
  return out;
}

void report(const char* what, const Timing& t) { std::printf("%s: %.1f ms (CPU %.1f ms)\n", what, t.wall, t.cpu); }

void run(int width, int height) {
  const double mp = double(width) * height / 1e6;
  std::printf("--- %d x %d (%.0f MP)\n", width, height, mp);
  Pictures pictures = makePictures(width, height);
  auto now = std::make_shared<double>(1000.0);
  auto model = CutoutEditorModel::create(pictures.original, pictures.subject, [now] { return *now; });
  pictures.subject = QImage();
  // A view holds the subject picture it shows, as the canvas does, and takes each new one.
  Picture shown = model->subjectImage();
  QObject::connect(model.get(), &CutoutEditorModel::subjectImageChanged, [&] { shown = model->subjectImage(); });

  model->selectTool(CutoutEditorTool::erase);
  model->setBrushSize(120);
  model->beginStroke(QPointF(width * 0.3, height * 0.3));
  Timing stroke{0, 0};
  for (int i = 1; i <= 10; ++i) {
    *now += 0.05;  // every step composes
    const Timing t = timed([&] { model->continueStroke(QPointF(width * 0.3 + i * 40, height * 0.3 + i * 25)); });
    stroke.wall = std::max(stroke.wall, t.wall);
    stroke.cpu = std::max(stroke.cpu, t.cpu);
  }
  model->endStroke();
  report("composition during a stroke (worst of 10)", stroke);

  const auto composeFeathered = [&](double feather, const char* what) {
    model->setFeather(feather);
    report(what, best(
                     3, [] {}, [&] { model->composeSubject(); }));
  };
  composeFeathered(20, "composition with feather sigma 10");
  composeFeathered(3, "composition with feather sigma 1.5 (exact kernel)");
  model->setFeather(0);

  model->setWandTolerance(100);
  model->setWandContiguous(true);
  report("contiguous wand over the whole picture",
         best(
             3, [&] { model->clearSelection(); }, [&] { model->wandSelect(QPointF(1, 1), CutoutWandMode::replace); }));
  model->setWandTolerance(30);
  report("contiguous wand on the subject",
         best(
             3, [&] { model->clearSelection(); },
             [&] { model->wandSelect(QPointF(width / 2.0, height / 2.0), CutoutWandMode::replace); }));
  model->clearSelection();

  report("snapshot", best(
                         3, [] {}, [&] { (void)model->makeSnapshot(); }));
  for (int i = model->undoStack().size(); i < 20; ++i) {
    model->beginStroke(QPointF(width * 0.5 + i * 30, height * 0.5));
    model->endStroke();
  }
  size_t bytes = 0;
  for (const auto& s : model->undoStack()) {
    bytes += s.maskData.size();
  }
  std::printf("20 undo steps of the soft-edged mask: %.1f MB (%zu steps)\n", bytes / 1e6, model->undoStack().size());
  report("undo", best(
                     3, [] {}, [&] { model->undo(); }));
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
