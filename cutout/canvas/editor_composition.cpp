#include "editor_composition.h"

#include <QLinearGradient>

#include <algorithm>
#include <cmath>

#include "editor_model.h"
#include "image_buffer.h"
#include "parallel_ranges.h"

namespace kelvane::cutout {

CompositionScene CompositionScene::of(const CutoutEditorModel& model) {
  CompositionScene scene;
  scene.canvas = QSize(model.canvasWidth(), model.canvasHeight());
  scene.background = model.background();
  if (model.subjectVisible() && model.subjectImage() && !model.subjectImage()->isNull()) {
    scene.subject = model.subjectImage();
  }
  scene.subjectTransform = model.subjectTransform();
  scene.maskSize = QSize(model.width(), model.height());
  for (const auto& layer : model.imageLayers()) {
    if (layer.visible && layer.image && !layer.image->isNull()) {
      // NaN has to be caught before the clamp: every comparison with it is false, so std::clamp
      // would hand it back unchanged.
      const double opacity = std::isnan(layer.opacity) ? 0 : std::clamp(layer.opacity, 0.0, 1.0);
      scene.layers.push_back({layer.image, layer.transform, opacity});
    }
  }
  return scene;
}

std::pair<QPointF, QPointF> gradientLine(const CutoutGradientValue& gradient, QSizeF canvas) {
  const double w = canvas.width(), h = canvas.height();
  const double a = gradient.angle * M_PI / 180;
  const double s = std::sin(a), c = std::cos(a);
  // Half the canvas's extent along the line's direction. At 45 degrees on 200 x 100 it is about
  // 106, so the line runs from (25, 125) to (175, -25): its ends lie outside the canvas, and the
  // perpendicular through the start meets the bottom-left corner.
  const double half = (std::abs(s) * w + std::abs(c) * h) / 2;
  return {QPointF(w / 2 - s * half, h / 2 + c * half), QPointF(w / 2 + s * half, h / 2 - c * half)};
}

namespace {

void drawPicture(QPainter& painter, const QRectF& target, const Picture& picture, double devicePerPixel,
                 const CompositionStyle& style) {
  if (!style.choose) {
    painter.drawImage(target, *picture, QRectF(picture->rect()));
    return;
  }
  const double pw = picture->width(), ph = picture->height();
  QRectF visible = target;
  // The clip is reported in the painter's logical coordinates, here canvas pixels, so it can be
  // intersected with the target directly.
  if (painter.hasClipping()) visible = visible.intersected(painter.clipBoundingRect());
  if (visible.isEmpty() || target.isEmpty()) return;
  // Picture pixels per canvas pixel. A picture 400 wide on a target 200 wide gives 2, so a visible
  // part starting 50 canvas pixels into the target starts at picture column 100.
  const double sx = pw / target.width(), sy = ph / target.height();
  const QRectF visibleSource((visible.left() - target.left()) * sx, (visible.top() - target.top()) * sy,
                             visible.width() * sx, visible.height() * sy);
  const PictureStandIn standIn = style.choose(picture, devicePerPixel, visibleSource);
  if (style.chooseOnly) return;
  const QRectF& c = standIn.covers;
  const QRectF part(target.left() + c.left() / sx, target.top() + c.top() / sy, c.width() / sx, c.height() / sy);
  painter.drawImage(part, standIn.image, QRectF(standIn.image.rect()));
}

}  // namespace

void composeScene(QPainter& painter, const CompositionScene& scene, const CompositionStyle& style) {
  const double W = scene.canvas.width(), H = scene.canvas.height();
  if (!(W > 0 && H > 0)) {
    return;
  }
  const QRectF canvasRect(0, 0, W, H);
  const double device = style.devicePerCanvasPixel;
  painter.save();
  // Intersecting keeps a clip the caller has set, such as a repaint region; drawPicture() reads
  // the result back to find what is visible.
  painter.setClipRect(canvasRect, Qt::IntersectClip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);

  const auto& background = scene.background;
  // With chooseOnly, colours and gradients have nothing to ask the chooser, so they are treated as
  // transparent; an image background still goes through drawPicture().
  switch (style.chooseOnly && background.kind != CutoutEditorBackground::Kind::image
              ? CutoutEditorBackground::Kind::transparent
              : background.kind) {
    case CutoutEditorBackground::Kind::color: painter.fillRect(canvasRect, background.color.toColor()); break;
    case CutoutEditorBackground::Kind::gradient: {
      const auto [from, to] = gradientLine(background.gradient, canvasRect.size());
      QLinearGradient fill(from, to);
      fill.setSpread(QGradient::PadSpread);
      fill.setColorAt(0, background.gradient.start.toColor());
      fill.setColorAt(1, background.gradient.end.toColor());
      painter.fillRect(canvasRect, fill);
      break;
    }
    case CutoutEditorBackground::Kind::image: {
      const Picture& image = background.image;
      if (!image || image->isNull()) {
        break;
      }
      const double w = image->width(), h = image->height();
      // The larger ratio makes the picture cover the canvas, with the excess cut off evenly by the
      // clip. A 100 x 100 picture on a 200 x 100 canvas gets scale 2 and a target from y = -50 to
      // 150.
      const double s = std::max(W / w, H / h);
      const QRectF target((W - w * s) / 2, (H - h * s) / 2, w * s, h * s);
      drawPicture(painter, target, image, device * s, style);
      break;
    }
    case CutoutEditorBackground::Kind::transparent: break;
  }

  // Set only now, so that the background image above is smooth even when the other pictures are
  // drawn without interpolation.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, !style.nearestPictures);
  if (scene.subject) {
    const auto& t = scene.subjectTransform;
    const QRectF target(t.offset, QSizeF(scene.maskSize.width() * t.scale, scene.maskSize.height() * t.scale));
    drawPicture(painter, target, scene.subject, device * t.scale, style);
  }
  for (const auto& layer : scene.layers) {
    if (!(layer.opacity > 0)) {
      continue;
    }
    const auto& t = layer.transform;
    const QRectF target(t.offset, QSizeF(layer.image->width() * t.scale, layer.image->height() * t.scale));
    painter.setOpacity(layer.opacity);
    drawPicture(painter, target, layer.image, device * t.scale, style);
    painter.setOpacity(1);
  }
  painter.restore();
}

QImage renderFlattened(const CompositionScene& scene) {
  if (scene.canvas.width() <= 0 || scene.canvas.height() <= 0) {
    return {};
  }
  QImage out = allocateImage(scene.canvas, QImage::Format_RGBA8888_Premultiplied);
  if (out.isNull()) {
    return {};
  }
  // Taken once before the bands start: bits() may detach the image, which must not happen while
  // several threads write to it.
  uchar* bits = out.bits();
  const qsizetype stride = out.bytesPerLine();
  const int width = out.width();
  // Each band is painted through its own painter on the rows it owns; the pictures are only read.
  inParallel(
      out.height(),
      [&](int first, int end) {
        // Painting blends over what is already there, so the band's rows must be transparent
        // before anything is drawn.
        std::fill(bits + stride * first, bits + stride * end, uchar(0));
        // Wraps the band's rows of `out` without copying or owning them, so `out` has to outlive
        // the painting of every band.
        QImage band(bits + stride * first, width, end - first, stride, QImage::Format_RGBA8888_Premultiplied);
        QPainter painter(&band);
        // Moves canvas row `first` to row 0 of the band; composeScene() goes on working in canvas
        // pixels and the band's edges cut off the rest.
        painter.translate(0, -first);
        composeScene(painter, scene);
      },
      128);
  return out;
}

QImage renderFlattened(const CutoutEditorModel& model) { return renderFlattened(CompositionScene::of(model)); }

}  // namespace kelvane::cutout
