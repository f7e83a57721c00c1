/*
 * Shows the colour under the pointer and copies its hex code on a left click. The constructor
 * starts a background task that builds the sampler; until it finishes, hover() records the pointer
 * but finds no colour. Moves and clicks go through hover(), which maps the point from overlay to
 * canvas to picture to sampler and leaves the outcome in loc_, sample_ and inside_. Painting and
 * copying read that outcome, guarded by readoutShown().
 */
#include "viewer_pick_overlay.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <QtConcurrent>

#include <algorithm>

#include "image_canvas_view.h"
#include "image_viewer_view.h"
#include "l10n.h"
#include "text.h"
#include "toast.h"
#include "viewer_surfaces.h"

namespace kelvane {

namespace {

constexpr double kReadoutHeight = 34;
constexpr double kSwatch = 22;
constexpr double kHintHeight = 28;
constexpr double kHintTop = 52;

QFont hexFont() { return ui::uiFont(13, QFont::DemiBold, true); }
QFont hintFont() { return ui::uiFont(12, QFont::Medium); }
QString hintText() { return l10n::localizedString(QStringLiteral("desktop.viewer.pick.hint")); }

}  // namespace

// The drawing transform has its origin at the picture's centre, so half the fitted size is added
// to count from the top-left corner. On an 800 by 600 canvas, a 400 by 200 picture drawn 800 by
// 400 without pan or turn maps (600, 300) to (200, 0) from the centre, (600, 200) from the corner
// and pixel (300, 100).
std::optional<QPointF> canvasImagePoint(QSizeF canvasSize, QSize pixelSize, const KVCanvasGeometry& g, QPointF pan,
                                        int rotationQuarters, QPointF point) {
  if (pixelSize.width() < 1 || pixelSize.height() < 1) return std::nullopt;
  const QSizeF fitted = QSizeF(pixelSize).scaled(g.base, Qt::KeepAspectRatio) * g.s;
  if (fitted.width() <= 0 || fitted.height() <= 0) return std::nullopt;
  // The inverse of the transform the canvas paints the picture with.
  QTransform drawn;
  drawn.translate(canvasSize.width() / 2 + g.clampPan(pan).x(), canvasSize.height() / 2 + g.clampPan(pan).y());
  // The double remainder brings negative turns into 0 to 3: -1 becomes 3, which is 270 degrees.
  drawn.rotate(((rotationQuarters % 4) + 4) % 4 * 90.0);
  bool invertible = false;
  const QPointF local = drawn.inverted(&invertible).map(point) + QPointF(fitted.width() / 2, fitted.height() / 2);
  // For a singular matrix inverted() yields the identity, so the mapped point means nothing.
  if (!invertible) return std::nullopt;
  // Rotations by quarter turns leave rounding noise in the last bits.
  constexpr double kSlack = 1e-9;
  if (local.x() < -kSlack || local.y() < -kSlack || local.x() > fitted.width() + kSlack ||
      local.y() > fitted.height() + kSlack)
    return std::nullopt;
  // Clamping takes off what the slack let through, so the result stays between 0 and the picture's
  // size, both included.
  return QPointF(std::clamp(local.x(), 0.0, fitted.width()) / fitted.width() * pixelSize.width(),
                 std::clamp(local.y(), 0.0, fitted.height()) / fitted.height() * pixelSize.height());
}

QPointF pickReadoutCentre(QPointF pointer, double width) {
  // std::clamp would be undefined once the bounds cross, which happens below a width of 160; here
  // a width of 100 gives 20.
  const double x = std::min(std::max(pointer.x(), 80.0), width - 80);
  const double y = pointer.y() - 64 >= 64 ? pointer.y() - 64 : 64;
  return {x, y};
}

ViewerPickOverlay::ViewerPickOverlay(ViewerState* state, ImageCanvasView* canvas, QWidget* parent)
    : QWidget(parent), state_(state), canvas_(canvas) {
  setObjectName(QStringLiteral("viewerPickOverlay"));
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::CrossCursor);
  // The full picture is decoded and copied into the sampler off the GUI thread.
  connect(&build_, &QFutureWatcher<std::shared_ptr<const KVColorSampler>>::finished, this, [this] {
    // A task ended by an exception has no result; a null one, from a null image, leaves sampler_
    // null and the readout hidden.
    if (build_.future().resultCount() > 0) sampler_ = build_.result();
    // A pointer already resting on the overlay gets its readout without having to move.
    if (underMouse()) hover(mapFromGlobal(QCursor::pos()));
  });
  if (state_) {
    // The reader is fetched here and moved into the task, so the task's own code uses neither this
    // widget nor state_, which may be gone before it ends.
    std::function<QImage()> read = state_->currentImageReader();
    build_.setFuture(QtConcurrent::run([read = std::move(read)]() -> std::shared_ptr<const KVColorSampler> {
      const QImage image = read();
      return image.isNull() ? nullptr : KVColorSampler::make(image, 1);
    }));
  }
}

ViewerPickOverlay::~ViewerPickOverlay() {
  // A decode under way finishes on its own; its result goes with the future.
  build_.disconnect(this);
}

ImageCanvasView* ViewerPickOverlay::canvasView() {
  // An overlay created without a parent can find the canvas only once it is placed in the viewer.
  // The QPointer turns null if the canvas is deleted, and the next call looks again.
  if (!canvas_)
    if (auto* root = qobject_cast<ImageViewerView*>(parentWidget())) canvas_ = root->canvas();
  return canvas_;
}

void ViewerPickOverlay::hover(QPointF point) {
  loc_ = point;
  // Cleared first, so whichever step below fails leaves the readout hidden, although sample_ keeps
  // its old value.
  inside_ = false;
  ImageCanvasView* canvas = canvasView();
  const std::shared_ptr<const ViewerDocument> doc = state_ ? state_->document() : nullptr;
  if (sampler_ && canvas && doc && doc->pixelHeight > 0) {
    const QSize pixels = doc->uprightWidth > 0 && doc->uprightHeight > 0 ? QSize(doc->uprightWidth, doc->uprightHeight)
                                                                         : QSize(doc->pixelWidth, doc->pixelHeight);
    const QPointF onCanvas = canvas->mapFromGlobal(mapToGlobal(point));
    const std::optional<QPointF> at = canvasImagePoint(QSizeF(canvas->size()), pixels, canvas->geometry(),
                                                       canvas->panOffset(), state_->rotationQuarters(), onCanvas);
    // With a probed width of 4000 and a decoded one of 2000, x 1000 becomes 500.
    if (at) {
      // The sampler holds the decoded picture, whose size may differ from the probed one.
      const QPointF scaled(at->x() * sampler_->widthPx() / pixels.width(),
                           at->y() * sampler_->heightPx() / pixels.height());
      if (std::optional<KVColorSample> s = sampler_->sample(scaled, 0)) {
        sample_ = std::move(s);
        inside_ = true;
      }
    }
  }
  update();
}

QRectF ViewerPickOverlay::readoutRect() const {
  const QString hex = sample_ ? sample_->hex : QStringLiteral("#000000");
  const double w = 8 + kSwatch + 8 + QFontMetricsF(hexFont()).horizontalAdvance(hex) + 8;
  const QPointF c = pickReadoutCentre(loc_, width());
  return {c.x() - w / 2, c.y() - kReadoutHeight / 2, w, kReadoutHeight};
}

QRectF ViewerPickOverlay::hintRect() const {
  const double w = QFontMetricsF(hintFont()).horizontalAdvance(hintText()) + 24;
  return {(width() - w) / 2, kHintTop, w, kHintHeight};
}

void ViewerPickOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Nearly clear, so that the whole layer takes the pointer.
  p.fillRect(rect(), QColor(0, 0, 0, 1));

  const QRectF hint = hintRect();
  paintViewerGlass(p, hint, 9999);
  p.setFont(hintFont());
  p.setPen(Qt::white);
  p.drawText(hint, Qt::AlignCenter, hintText());

  if (!readoutShown()) return;
  const QRectF box = readoutRect();
  paintViewerGlass(p, box, 9999);
  const QRectF swatch(box.left() + 8, box.center().y() - kSwatch / 2, kSwatch, kSwatch);
  QPainterPath shape;
  shape.addRoundedRect(swatch, 4, 4);
  p.fillPath(shape, sample_->color);
  p.setPen(QPen(QColor(255, 255, 255, 128), 1));
  // The half pixel inset keeps the outline inside the swatch, and the radius shrinks with it from
  // 4 to 3.5.
  p.drawRoundedRect(swatch.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
  p.setFont(hexFont());
  p.setPen(Qt::white);
  p.drawText(QRectF(swatch.right() + 8, box.top(), box.right() - swatch.right() - 8, box.height()),
             Qt::AlignLeft | Qt::AlignVCenter, sample_->hex);
}

void ViewerPickOverlay::mouseMoveEvent(QMouseEvent* event) { hover(event->position()); }

void ViewerPickOverlay::leaveEvent(QEvent*) {
  inside_ = false;
  update();
}

void ViewerPickOverlay::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Sampled anew, so that the copied code belongs to the place of the click and not to the last
  // move.
  hover(event->position());
  if (!readoutShown()) return;
  const QString hex = sample_->hex;
  QApplication::clipboard()->setText(hex);
  KVScreenshotToast::show(l10n::localizedString(QStringLiteral("desktop.viewer.pick.copied"), {hex}), nullptr,
                          kCopiedToastSeconds);
  if (state_) state_->setActiveTool(std::nullopt);
}

}  // namespace kelvane
