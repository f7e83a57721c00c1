// kelvane-cutout-probe PHOTO OUT_DIR [LAYER]: runs the editor model through a fixed script on a
// photo with a synthetic soft elliptical mask and writes, for review by developers, the mask after
// every step (PGM) and the composed subject at the end (PNG).
//
// Steps: erase a stroke across the subject, wand-delete the area around the top-left corner,
// lasso-restore a triangle, feather 8, crop to the middle, add LAYER (or the photo) as a layer.
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cmath>
#include <cstdio>

#include "capped_image.h"
#include "editor_model.h"
#include "leak_check.h"

using namespace kelvane::cutout;

namespace {

// The header gives the size and maximum value 255, then the raw bytes follow. One write is enough
// because mask rows are packed without padding, so mask.size() must equal width * height.
bool writePgm(const QString& path, const std::vector<uint8_t>& mask, int width, int height) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    return false;
  }
  file.write(QStringLiteral("P5\n%1 %2\n255\n").arg(width).arg(height).toLatin1());
  file.write(reinterpret_cast<const char*>(mask.data()), qint64(mask.size()));
  return file.error() == QFileDevice::NoError;
}

}  // namespace

// Returns 2 for missing arguments and 1 when reading, model creation or the final PNG fails.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  if (argc < 3) {
    std::fprintf(stderr, "usage: kelvane-cutout-probe PHOTO OUT_DIR [LAYER]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[2]);
  auto decoded = kelvane::decodeImageUpright(QString::fromLocal8Bit(argv[1]));
  if (!decoded || decoded->isNull() || !QDir().mkpath(out)) {
    std::fprintf(stderr, "cannot read the photo or make the output folder\n");
    return 1;
  }
  auto original = std::make_shared<const QImage>(decoded->convertToFormat(QImage::Format_RGBA8888_Premultiplied));
  const int w = original->width(), h = original->height();
  QImage subject(w, h, QImage::Format_Alpha8);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // d is 1 on an ellipse with semi-axes 0.35 w and 0.4 h. The ramp reaches 255 at d = 1 -
      // 1/30; for instance, d = 0.98 gives 0.02 * 30 * 255 = 153.
      const double d = std::hypot((x - w / 2.0) / (w * 0.35), (y - h / 2.0) / (h * 0.4));
      subject.scanLine(y)[x] = uchar(std::clamp((1 - d) * 30 * 255, 0.0, 255.0));
    }
  }
  // No history store is passed, so this run keeps no background history.
  auto model = CutoutEditorModel::create(original, subject);
  if (!model) {
    return 1;
  }
  int step = 0;
  const auto dump = [&](const char* name) {
    const QString path = QStringLiteral("%1/%2-%3.pgm").arg(out).arg(++step).arg(QLatin1String(name));
    writePgm(path, model->mask(), model->width(), model->height());
    std::printf("%s\n", qPrintable(path));
  };
  dump("start");

  model->selectTool(CutoutEditorTool::erase);
  // A photo 1000 pixels wide gets a brush of 50; one 100 wide would get 5 and is raised to 8.
  model->setBrushSize(std::max(8, w / 20));
  model->beginStroke(QPointF(w * 0.3, h * 0.5));
  for (int i = 1; i <= 20; ++i) {
    model->continueStroke(QPointF(w * (0.3 + i * 0.02), h * (0.5 - i * 0.01)));
  }
  model->endStroke();
  dump("erase");

  model->setWandTolerance(30);
  // The mask value must match the seed's as well as the colour. Near the corner it is 0, so with
  // tolerance 30 (77 in bytes) the opaque subject stays out of the selection even where its
  // colours match.
  model->wandSelect(QPointF(2, 2), CutoutWandMode::replace);
  model->deleteSelection();
  dump("wand-delete");

  // This triangle lies wholly outside the ellipse, so restoring it raises mask values that started
  // at 0.
  model->selectLasso({QPointF(w * 0.05, h * 0.05), QPointF(w * 0.3, h * 0.1), QPointF(w * 0.1, h * 0.35)});
  model->restoreSelection();
  model->clearSelection();
  dump("lasso-restore");

  model->featherEditingChanged(true);
  model->setFeather(8);
  model->featherEditingChanged(false);
  // Feathering leaves the stored mask as it was, so dump() would not show it. w and h still fit
  // because the crop comes later.
  writePgm(QStringLiteral("%1/%2-feathered.pgm").arg(out).arg(++step), model->featheredMask(), w, h);

  model->selectTool(CutoutEditorTool::crop);
  model->setCropDraft(QRectF(w * 0.1, h * 0.1, w * 0.8, h * 0.8));
  model->applyCrop();
  std::printf("canvas %d x %d, subject offset (%.0f, %.0f)\n", model->canvasWidth(), model->canvasHeight(),
              model->subjectTransform().offset.x(), model->subjectTransform().offset.y());

  bool done = false;
  model->addImageLayers({QString::fromLocal8Bit(argc > 3 ? argv[3] : argv[1])}, [&] {
    done = true;
    QCoreApplication::quit();
  });
  // The callback needs the event loop to arrive, but quit() before exec() has no effect; the flag
  // avoids waiting forever if it has already run.
  if (!done) {
    QCoreApplication::exec();
  }
  // A file that does not decode adds no layer, so the list may be empty.
  if (!model->imageLayers().empty()) {
    const auto& layer = model->imageLayers().back();
    std::printf("layer %d at (%.1f, %.1f) scale %.4f\n", layer.ordinal, layer.transform.offset.x(),
                layer.transform.offset.y(), layer.transform.scale);
  }
  const QString png = out + QStringLiteral("/subject.png");
  if (!model->subjectImage() || !model->subjectImage()->save(png)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(png));
    return 1;
  }
  std::printf("%s\n%zu undo steps\n", qPrintable(png), model->undoStack().size());
  return 0;
}
