/*
 * Shows the edited picture in layers and turns pointer, wheel, pinch and key events into calls on
 * the interaction object. Model signals do no drawing: they bump a revision or collect changed
 * rows, and the next paintEvent has buildStage compare a key and then keep, scroll, patch or
 * redraw the cached stage. The reveal and the overlays go on top of that stage at each repaint.
 * Showing the widget sets the model's viewport, installs the application-wide key filter and
 * starts the reveal, and hiding it takes the filter away again.
 */
#include "editor_canvas.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDateTime>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegion>
#include <QTextEdit>
#include <QWheelEvent>

#include <cmath>
#include <cstring>

#include "blur.h"
#include "canvas_overlay.h"
#include "checkerboard.h"
#include "clock.h"
#include "color_value.h"
#include "editor_composition.h"
#include "editor_model.h"
#include "l10n.h"
#include "parallel_ranges.h"
#include "shadow.h"
#include "tokens.h"

namespace kelvane::cutout {

namespace {

// Seconds from 1 January 2001 to the Unix epoch's count, for the dash phase.
constexpr double kReferenceDateSeconds = 978307200;

// Translucent in both schemes, so the card's shadow shows through where the picture does not cover
// the stage.
QColor backdropColor(ui::ColorScheme scheme) {
  return scheme == ui::ColorScheme::dark ? ui::KVColorValue::hexOpacity("#18212D", 0.5).color()
                                         : ui::KVColorValue::hexOpacity("#FAFCFF", 0.55).color();
}

QColor borderColor(ui::ColorScheme scheme) {
  return scheme == ui::ColorScheme::dark ? ui::KVColorValue::white(0.94, 0.1).color()
                                         : ui::KVColorValue::hex("#E9EEF5").color();
}

// A null widget gives false, because qobject_cast passes null through; filterKey relies on this
// when nothing has the focus.
bool isTextInput(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

// The curve is symmetric, so half the duration gives half the way: 600 ms into the 1200 ms sweep
// the progress is 0.5.
QEasingCurve easeInOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

}  // namespace

CutoutEditorCanvas::CutoutEditorCanvas(CutoutEditorModel& model, QWidget* parent, ui::ThemeWatcher* theme,
                                       Scheduler* scheduler)
    : QWidget(parent),
      model_(model),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()),
      scheduler_(scheduler ? scheduler : &Scheduler::system()),
      interaction_(model) {
  // Without tracking, Qt sends moves only while a button is down, and mouseMoveEvent could not
  // report hovering.
  setMouseTracking(true);
  setAttribute(Qt::WA_AcceptTouchEvents);
  setFocusPolicy(Qt::ClickFocus);
  // A model whose reveal is still to come starts fully covered by the original, so its finished
  // picture does not flash up before the sweep.
  revealProgress_ = model_.revealPlayed ? 0 : 1;
  setAccessibleName(l10n::localizedString(QStringLiteral("desktop.cutout.navTitle")));

  reveal_.setDuration(kRevealMilliseconds);
  reveal_.setEasingCurve(easeInOut());
  reveal_.setStartValue(1.0);
  reveal_.setEndValue(0.0);
  connect(&reveal_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // A value that arrives outside a reveal is dropped, which keeps the progress at the 0 that
    // revealEnded left.
    if (!interaction_.revealing) return;
    revealProgress_ = value.toDouble();
    update();
  });

  dashTimer_.setInterval(kDashIntervalMilliseconds);
  connect(&dashTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));

  // What the stage picture is made of; anything else only repaints the overlays.
  connect(&model_, &CutoutEditorModel::subjectImageChanged, this, [this] {
    // A row range helps only while the picture last drawn on the stage still exists; otherwise the
    // whole stage is drawn again.
    if (const auto& rows = model_.lastComposedRows(); rows && !shownSubject_.expired()) {
      // Ranges gathered between two repaints merge into one that spans both: rows 10 to 20 and
      // then 50 to 60 become 10 to 60, the untouched rows between included.
      dirtySubjectRows_ = dirtySubjectRows_ ? std::pair(std::min(dirtySubjectRows_->first, rows->first),
                                                        std::max(dirtySubjectRows_->second, rows->second))
                                            : *rows;
    } else {
      // Composed whole, perhaps in the same picture: its smaller copies are made again.
      ++stageRevision_;
      // The new revision forces a full redraw, which covers the rows collected so far.
      dirtySubjectRows_.reset();
      levels_.forget(model_.subjectImage());
    }
  });
  for (auto signal : {&CutoutEditorModel::subjectVisibleChanged, &CutoutEditorModel::backgroundChanged,
                      &CutoutEditorModel::subjectTransformChanged, &CutoutEditorModel::imageLayersChanged,
                      &CutoutEditorModel::canvasWidthChanged, &CutoutEditorModel::canvasHeightChanged,
                      &CutoutEditorModel::originalChanged}) {
    // Only the counter moves here, so several changes before the next repaint cost one rebuild.
    connect(&model_, signal, this, [this] { ++stageRevision_; });
  }
  connect(&model_, &CutoutEditorModel::changed, this, [this] {
    updateDashTimer();
    refreshState();
  });
  // The scheme is part of the stage key, so a plain repaint is enough to rebuild the stage in new
  // colours. The timer is checked as well because the reduced motion setting may have changed.
  connect(theme_, &ui::ThemeWatcher::changed, this, [this] {
    updateDashTimer();
    update();
  });
}

CutoutEditorCanvas::~CutoutEditorCanvas() {
  if (filterInstalled_) qApp->removeEventFilter(this);
}

QRect CutoutEditorCanvas::contentRect() const { return rect().marginsRemoved(ui::shadowMargins(ui::cardShadow())); }

CanvasGeometry CutoutEditorCanvas::geometry() const { return CanvasGeometry::of(model_, QSizeF(contentRect().size())); }

QPointF CutoutEditorCanvas::toView(QPointF widgetPoint) const { return widgetPoint - QPointF(contentRect().topLeft()); }

std::optional<Qt::CursorShape> CutoutEditorCanvas::currentCursor() const {
  if (interaction_.revealing || model_.interactionSuspended) return std::nullopt;
  switch (model_.tool()) {
    case CutoutEditorTool::rectSelect:
    case CutoutEditorTool::lasso:
    case CutoutEditorTool::wand:
    case CutoutEditorTool::pen:
    case CutoutEditorTool::crop: return Qt::CrossCursor;
    case CutoutEditorTool::restore:
    // The brush ring drawn with the overlays takes the pointer's place.
    case CutoutEditorTool::erase: return Qt::BlankCursor;
    case CutoutEditorTool::move:
      if (interaction_.spaceHeld()) return Qt::OpenHandCursor;
      return std::nullopt;
  }
  return std::nullopt;
}

// Runs on every repaint, so it touches the widget's cursor only when the wanted shape differs.
// WA_SetCursor tells a cursor set here from one inherited from the parent.
void CutoutEditorCanvas::updateCursor() {
  const auto shape = currentCursor();
  if (!shape) {
    if (testAttribute(Qt::WA_SetCursor)) unsetCursor();
  } else if (!testAttribute(Qt::WA_SetCursor) || cursor().shape() != *shape) {
    setCursor(*shape);
  }
}

void CutoutEditorCanvas::updateDashTimer() {
  const bool run = isVisible() && model_.selection().has_value() && !theme_->reduceMotion();
  // Starting a running timer would begin its interval again, and model changes closer together
  // than 50 ms would then hold the dashes still.
  if (run && !dashTimer_.isActive()) {
    dashTimer_.start();
  } else if (!run && dashTimer_.isActive()) {
    dashTimer_.stop();
  }
}

void CutoutEditorCanvas::refreshState() {
  updateCursor();
  update();
}

// --- Lifecycle

void CutoutEditorCanvas::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.setViewportSize(QSizeF(contentRect().size()));
  // The flag keeps installation and removal paired between here, hideEvent and the destructor.
  if (!filterInstalled_) {
    qApp->installEventFilter(this);
    filterInstalled_ = true;
  }
  startReveal();
  updateDashTimer();
  updateCursor();
}

void CutoutEditorCanvas::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (filterInstalled_) {
    qApp->removeEventFilter(this);
    filterInstalled_ = false;
  }
  // With the filter gone the release of the space bar would not be seen, and the key would still
  // count as held when the canvas is shown again.
  interaction_.setSpaceHeld(false);
  updateDashTimer();
}

void CutoutEditorCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A size change while hidden is made up for by showEvent, which sets the viewport itself.
  if (isVisible()) model_.setViewportSize(QSizeF(contentRect().size()));
}

void CutoutEditorCanvas::startReveal() {
  // Being hidden does not stop a reveal, so a canvas shown again in the middle of one lets it run
  // on instead of starting over.
  if (interaction_.revealing) return;
  if (model_.revealPlayed) {
    revealProgress_ = 0;
    return;
  }
  // With reduced motion the finished picture appears at once and the reveal still counts as
  // played, so it does not run later if the setting changes.
  if (theme_->reduceMotion()) {
    revealProgress_ = 0;
    model_.revealPlayed = true;
    return;
  }
  // Set before the animation starts, since the valueChanged handler ignores values while this is
  // false.
  interaction_.revealing = true;
  revealProgress_ = 1;
  setAccessibleName(l10n::localizedString(QStringLiteral("desktop.cutout.editor.canvas.reveal")));
  reveal_.start();
  // The end is timed apart from the sweep's own clock, and the reveal counts as played even when
  // the canvas is gone by then.
  QPointer<CutoutEditorModel> model(&model_);
  QPointer<CutoutEditorCanvas> canvas(this);
  // This fires 100 ms after the sweep's nominal 1200 ms. Model and canvas are tested separately
  // because the canvas may be destroyed first, and the model must be marked even then.
  scheduler_->schedule(std::chrono::milliseconds(kRevealEndMilliseconds), [model, canvas] {
    if (model) model->revealPlayed = true;
    if (canvas) canvas->revealEnded();
  });
}

void CutoutEditorCanvas::revealEnded() {
  // A busy machine may start the sweep late, so that it is still running now: it stops here, or
  // its later frames would bring a strip of the original back over the finished picture.
  reveal_.stop();
  // Cleared before refreshState, because currentCursor gives no shape while a reveal is running.
  interaction_.revealing = false;
  revealProgress_ = 0;
  setAccessibleName(l10n::localizedString(QStringLiteral("desktop.cutout.navTitle")));
  refreshState();
}

// --- Drawing

void CutoutEditorCanvas::buildStage(const CanvasGeometry& geometry, double dpr) {
  const QRect content = contentRect();
  // Rounded up so that a fractional device size is still covered: 701 points at a ratio of 1.5 are
  // 1051.5 pixels and get 1052.
  const QSize pixels(int(std::ceil(content.width() * dpr)), int(std::ceil(content.height() * dpr)));
  const StageKey key{geometry.displayRect, pixels, dpr, theme_->scheme(), stageRevision_};
  // The smaller copies follow the subject row by row whatever is drawn next.
  std::optional<QRectF> patch;
  if (dirtySubjectRows_) {
    const auto [first, last] = *dirtySubjectRows_;
    dirtySubjectRows_.reset();
    // Passes the picture last drawn and the current one, which may be the same object changed in
    // place. The first is null if that picture has been freed since.
    levels_.update(shownSubject_.lock(), model_.subjectImage(), first, last);
    const auto& t = model_.subjectTransform();
    // Turns subject rows into canvas pixels; last is inclusive, hence the added one. With an
    // offset of 20 and a scale of 0.5, rows 100 to 139 start at 20 + 50 = 70 and are 20 high.
    const QRectF rows(t.offset.x(), t.offset.y() + first * t.scale, model_.width() * t.scale,
                      (last - first + 1) * t.scale);
    // Two points more on each side for the smoothing of neighbouring pixels.
    patch = geometry.viewRect(rows).adjusted(-2, -2, 2, 2);
  }
  if (stageKey_ == key || scrollStage(geometry, key)) {
    // A kept or scrolled stage still holds the old pixels of the changed rows, so the patch is
    // drawn after the scroll and in the new geometry. A full redraw below needs no patch.
    if (patch) drawStage(geometry, patch);
    return;
  }
  stageKey_ = key;
  if (stage_.size() != pixels) stage_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  // Must come before drawStage, which reads the ratio back from the image.
  stage_.setDevicePixelRatio(dpr);
  drawStage(geometry, std::nullopt);
}

bool CutoutEditorCanvas::scrollStage(const CanvasGeometry& geometry, const StageKey& key) {
  if (!stageKey_ || stage_.isNull()) return false;
  // This refers into stageKey_ itself, so it must not be read for the old state once stageKey_ has
  // been assigned below.
  const StageKey& old = *stageKey_;
  // The same zoom gives the same displayed size to the last bit; anything else is built anew.
  if (old.pixels != key.pixels || old.dpr != key.dpr || old.scheme != key.scheme || old.revision != key.revision ||
      old.displayRect.width() != key.displayRect.width() || old.displayRect.height() != key.displayRect.height()) {
    return false;
  }
  // Moved by whole device pixels, every pixel keeps its place against the picture's pixels and the
  // checkerboard's squares, so moved pixels are what drawing them there would give.
  const QPointF move = (key.displayRect.topLeft() - old.displayRect.topLeft()) * key.dpr;
  // The tolerance absorbs floating-point error only. At a ratio of 2, a shift from 10 to 14.5
  // points is 9 pixels and passes; one to 14.25 is 8.5 pixels and leads to a full redraw.
  const double mx = std::round(move.x()), my = std::round(move.y());
  if (std::abs(move.x() - mx) > 1e-6 || std::abs(move.y() - my) > 1e-6) return false;
  const int w = stage_.width(), h = stage_.height();
  const int dx = int(mx), dy = int(my);
  // A move as large as the stage leaves no pixel to reuse; this also keeps the column count below
  // positive.
  if (std::abs(dx) >= w || std::abs(dy) >= h) return false;
  // A shift within the tolerance moves no pixels, so the stage stays and just takes the new key.
  if (dx == 0 && dy == 0) {
    stageKey_ = key;
    return true;
  }
  uchar* bits = stage_.bits();
  const qsizetype stride = stage_.bytesPerLine();
  // Columns that stay in view. With a width of 100 and dx of 30, columns 0 to 69 go to 30 to 99;
  // with dx of -30, columns 30 to 99 go to 0 to 69. Pixels are four bytes each.
  const int columns = w - std::abs(dx);
  const auto moveRow = [&](int y) {
    const uchar* from = bits + stride * (y - dy) + size_t(std::max(-dx, 0)) * 4;
    // Source and target overlap within one row when dy is 0, which memcpy does not allow.
    std::memmove(bits + stride * y + size_t(std::max(dx, 0)) * 4, from, size_t(columns) * 4);
  };
  // Each row is read from dy rows above it, so a downward move works from the bottom up; the other
  // direction would overwrite rows before they are copied. Upward and purely sideways moves go
  // from the top down.
  if (dy > 0) {
    for (int y = h - 1; y >= dy; --y) moveRow(y);
  } else {
    for (int y = 0; y < h + dy; ++y) moveRow(y);
  }
  stageKey_ = key;
  ++stageScrolls_;
  // The strips the move uncovered, in view points.
  const double dpr = key.dpr;
  const QSizeF view = QSizeF(w, h) / dpr;
  // Moving right uncovers the left edge, moving left the right one. For a width of 100 pixels, dx
  // of -30 and a ratio of 2, the strip runs from 35 to 50 points.
  if (dx != 0) {
    drawStage(geometry, QRectF(dx > 0 ? 0 : (w + dx) / dpr, 0, std::abs(dx) / dpr, view.height()));
  }
  // After a diagonal move this strip overlaps the first in a corner. Drawing the corner twice does
  // no harm, since drawStage replaces the backdrop instead of blending onto it.
  if (dy != 0) {
    drawStage(geometry, QRectF(0, dy > 0 ? 0 : (h + dy) / dpr, view.width(), std::abs(dy) / dpr));
  }
  return true;
}

void CutoutEditorCanvas::drawStage(const CanvasGeometry& geometry, const std::optional<QRectF>& clip) {
  ++stageBuilds_;
  const double dpr = stage_.devicePixelRatio();
  const ui::ColorScheme scheme = theme_->scheme();
  const QRectF view(QPointF(0, 0), QSizeF(stage_.size()) / dpr);
  // The clip is rounded outwards to whole points, so partly touched points are redrawn in full:
  // 10.4 to 20.2 becomes 10 to 21.
  const QRectF area = clip ? clip->toAlignedRect().intersected(view.toRect()) : view;
  if (area.isEmpty()) return;
  const QRectF shown = geometry.displayRect.intersected(area);
  const CompositionScene scene = CompositionScene::of(model_);
  // Replaced here, after buildStage has handed the previous picture to the smaller copies. The
  // subjectImageChanged handler later uses it to decide whether a partial redraw is possible.
  shownSubject_ = model_.subjectImage();
  const double s = geometry.viewScale();
  // Maps canvas pixels to view points: at a scale of 2 with the picture's left edge at 30, canvas
  // x 10 lands at 50.
  const QTransform toView(s, 0, 0, s, geometry.displayRect.left(), geometry.displayRect.top());
  CompositionStyle style;
  // The limit is in view points per canvas pixel, not device pixels: at a scale of 3 and a ratio
  // of 2 the value below is already 6.
  style.nearestPictures = s >= 3;
  style.devicePerCanvasPixel = s * dpr;

  // The stand-ins (smaller copies, converted cuts) are made here, once; the bands below only draw.
  std::vector<std::pair<const QImage*, PictureStandIn>> standIns;
  levels_.beginStage();
  if (!shown.isEmpty()) {
    // A dry run of the composition: the painter's target is a throwaway pixel, and what counts is
    // the list filled by the choose callback.
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&probe);
    // Set before the transform, so the rectangle is taken in view points and not in canvas pixels.
    p.setClipRect(shown);
    p.setTransform(toView);
    style.chooseOnly = true;
    style.choose = [&](const Picture& picture, double devicePerPixel, const QRectF& visible) {
      standIns.emplace_back(picture.get(), levels_.standIn(picture, devicePerPixel, visible));
      return standIns.back().second;
    };
    composeScene(p, scene, style);
  }
  style.chooseOnly = false;
  // The bands share this list and only read it. A picture missing from it is drawn from its own
  // full-size image.
  style.choose = [&standIns](const Picture& picture, double, const QRectF&) {
    for (const auto& [source, standIn] : standIns) {
      if (source == picture.get()) return standIn;
    }
    return PictureStandIn{*picture, QRectF(picture->rect())};
  };

  // Horizontal bands of the area, each painted on the thread pool through its own painter.
  const QRect device = QRectF(area.topLeft() * dpr, area.size() * dpr).toAlignedRect().intersected(stage_.rect());
  // Taken once before the bands start, because bits() may detach the image's data, which must not
  // happen while other threads write to it.
  uchar* bits = stage_.bits();
  const qsizetype stride = stage_.bytesPerLine();
  // Colours are resolved here: their cache belongs to this thread.
  const QColor backdrop = backdropColor(scheme);
  const QColor checkerBase = checkerBaseColor(scheme), checkerAlternate = checkerAlternateColor(scheme);
  inParallel(
      device.height(),
      [&](int first, int end) {
        // Wraps the stage's own rows without copying, so painting the band writes straight into
        // the stage.
        QImage band(bits + stride * (device.top() + first), stage_.width(), end - first, stride,
                    QImage::Format_ARGB32_Premultiplied);
        band.setDevicePixelRatio(dpr);
        QPainter p(&band);
        // Shifts view points so that the band's first row is at 0: for device row 128 at a ratio
        // of 2 the shift is -64, and something at y 70 is drawn at 6.
        p.translate(0, -(device.top() + first) / dpr);
        p.setClipRect(area);
        // The backdrop is translucent, so blending it over the old stage would let earlier pixels
        // show and grow denser with each redraw. Replacing them starts clean.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(area, backdrop);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (shown.isEmpty()) return;
        p.setClipRect(shown);
        // Anchored to the picture's corner, so the squares travel with it; scrollStage depends on
        // that when it reuses moved pixels.
        paintCheckerboard(p, shown, geometry.displayRect.topLeft(), checkerBase, checkerAlternate);
        // Combined with the band's shift; replacing the transform would draw every band as if it
        // were at the top.
        p.setTransform(toView, true);
        composeScene(p, scene, style);
      },
      64);
  if (!clip) levels_.sweep();
}

void CutoutEditorCanvas::paintReveal(QPainter& painter, const CanvasGeometry& geometry, double dpr) {
  const QRectF d = geometry.displayRect;
  // At least one point, so the sweep image below has pixels even when the picture has no size.
  const double w = std::max(d.width(), 1.0), h = std::max(d.height(), 1.0);
  const Picture& original = model_.original();
  painter.save();
  // Progress is the share still covered from the left: 0.25 of 800 points shows the original in
  // the first 200. Intersecting keeps the card's rounded clip set by paintEvent.
  painter.setClipRect(QRectF(d.left(), d.top(), std::max(w * revealProgress_, 0.0), h), Qt::IntersectClip);
  if (original && !original->isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The factor is device pixels per original pixel: 800 points at a ratio of 2 for an original
    // 4000 wide give 0.4.
    const QImage& source = levels_.choose(original, w * dpr / original->width());
    painter.drawImage(QRectF(d.left(), d.top(), w, h), source, QRectF(source.rect()));
  }
  painter.restore();
  if (!interaction_.revealing) return;
  // The sweep: a blurred band of the brand gradient with a thin white line on it, riding the edge.
  constexpr double kBand = 12, kSigma = 4.5, kReach = 3 * kSigma;
  // The blur gets three sigmas, 13.5 points, on each side to fade out in. The image is thus 12 +
  // 27 = 39 points wide, or 78 pixels at a ratio of 2.
  const QSize sweepPixels(int(std::ceil((kBand + 2 * kReach) * dpr)), int(std::ceil(h * dpr)));
  if (sweep_.size() != sweepPixels) {
    sweep_ = QImage(sweepPixels, QImage::Format_ARGB32_Premultiplied);
    sweep_.fill(Qt::transparent);
    {
      QPainter band(&sweep_);
      // The new image still has a ratio of 1, so the scale is applied by hand; the ratio is set
      // after the blur, which is given its sigma in pixels.
      band.scale(dpr, dpr);
      band.fillRect(QRectF(kReach, 0, kBand, h), QBrush(ui::brandGradient()));
    }
    ui::gaussianBlur(sweep_, kSigma * dpr);
    sweep_.setDevicePixelRatio(dpr);
  }
  const double x = d.left() + w * revealProgress_;
  painter.save();
  painter.setOpacity(0.85);
  // Shifted left by half the image's 39 points, so the band's middle sits on the edge of the wipe.
  painter.drawImage(QPointF(x - kBand / 2 - kReach, d.top()), sweep_);
  painter.setOpacity(0.95);
  painter.fillRect(QRectF(x - 1, d.top(), 2, h), Qt::white);
  painter.restore();
}

void CutoutEditorCanvas::paintEvent(QPaintEvent*) {
  // The wheel and pinch handlers only ask for a repaint, so the cursor catches up with their
  // changes here.
  updateCursor();
  const ui::ColorScheme scheme = theme_->scheme();
  const QRect content = contentRect();
  const CanvasGeometry g = geometry();
  const double dpr = devicePixelRatioF();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  {
    // The stage is opaque over the picture but for its edge pixels, so the card's shadow shows only
    // around the card and through the backdrop: it is drawn there alone (stretched over the whole
    // card it would cost more than the rest of a repaint).
    const QRectF d = g.displayRect.translated(content.topLeft());
    // Pulled in by two points beyond rounding, so the picture's soft edge pixels still get the
    // shadow beneath them.
    const int left = int(std::ceil(d.left())) + 2, top = int(std::ceil(d.top())) + 2;
    const QRect inner(left, top, std::max(int(std::floor(d.right())) - 2 - left, 0),
                      std::max(int(std::floor(d.bottom())) - 2 - top, 0));
    const int r = int(std::ceil(kCornerRadius));
    // Two overlapping rectangles form a cross that leaves out the four corner squares, where the
    // rounded card exposes the shadow.
    const QRegion covered =
        QRegion(inner & content.adjusted(2, r, -2, -r)) + QRegion(inner & content.adjusted(r, 2, -r, -2));
    // Rectangle by rectangle: the painter clips a stretched picture to a rectangle far faster than
    // to a region.
    for (const QRect& part : QRegion(rect()) - covered) {
      painter.save();
      painter.setClipRect(part);
      ui::paintTokenShadow(painter, QRectF(content), kCornerRadius, ui::cardShadow(), scheme);
      painter.restore();
    }
  }
  QPainterPath corner;
  corner.addRoundedRect(QRectF(content), kCornerRadius, kCornerRadius);
  painter.save();
  painter.setClipPath(corner);
  // From here to the restore, coordinates are view points with the content's corner at 0; the
  // border afterwards is in widget coordinates again.
  painter.translate(content.topLeft());
  buildStage(g, dpr);
  painter.drawImage(QPointF(0, 0), stage_);
  // The second condition keeps the sweep visible at the left edge between the animation's end and
  // revealEnded.
  if (revealProgress_ > 0.0001 || interaction_.revealing) paintReveal(painter, g, dpr);
  // Taken from the clock and not counted in ticks, so late timer events do not slow the dashes.
  const double phase =
      dashTimer_.isActive() ? double(QDateTime::currentMSecsSinceEpoch()) / 1000 - kReferenceDateSeconds : 0;
  drawOverlay(painter, model_, interaction_, g, phase);
  painter.restore();
  painter.setPen(QPen(borderColor(scheme), 1));
  painter.setBrush(Qt::NoBrush);
  // Half a point inwards, so the one-point line centred on this path lies wholly inside the
  // content.
  painter.drawRoundedRect(QRectF(content).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

// --- Pointer

void CutoutEditorCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const QPointF p = toView(event->position());
  dragStart_ = p;
  // A press is reported as a drag of no length, with its position and start the same.
  interaction_.dragChanged({p, p}, geometry());
  refreshState();
}

void CutoutEditorCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = toView(event->position());
  // A drag goes on outside the content, while hovering counts only inside it. Without a recorded
  // press here, a move with the button down is treated as hovering.
  if (dragStart_ && event->buttons().testFlag(Qt::LeftButton)) {
    interaction_.dragChanged({p, *dragStart_}, geometry());
  } else if (QRectF(QPointF(0, 0), QSizeF(contentRect().size())).contains(p)) {
    interaction_.hoverMoved(p);
  } else {
    interaction_.hoverEnded();
  }
  refreshState();
}

void CutoutEditorCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragStart_) return QWidget::mouseReleaseEvent(event);
  const QPointF p = toView(event->position());
  interaction_.dragEnded({p, *dragStart_}, geometry(), event->modifiers());
  dragStart_.reset();
  refreshState();
}

void CutoutEditorCanvas::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // The pointer may leave the widget during a drag, and that must not end it.
  if (!dragStart_) {
    interaction_.hoverEnded();
    update();
  }
}

void CutoutEditorCanvas::wheelEvent(QWheelEvent* event) {
  if (interaction_.wheel(event->pixelDelta().y(), event->angleDelta().y())) {
    event->accept();
    update();
  } else {
    // An ignored wheel event travels on to the parent, so a surrounding view can scroll.
    event->ignore();
  }
}

bool CutoutEditorCanvas::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    switch (gesture->gestureType()) {
      case Qt::BeginNativeGesture: pinchMagnification_ = 1; break;
      case Qt::ZoomNativeGesture:
        // Each event carries an increment, so the total is a product: two steps of 0.1 give 1.1
        // and then 1.21.
        pinchMagnification_ *= 1 + gesture->value();
        interaction_.pinchChanged(pinchMagnification_);
        break;
      case Qt::EndNativeGesture:
        interaction_.pinchEnded();
        pinchMagnification_ = 1;
        break;
      default: return QWidget::event(event);
    }
    update();
    return true;
  }
  return QWidget::event(event);
}

// --- Keys of the canvas's window

bool CutoutEditorCanvas::filterKey(QObject* watched, QEvent* event) {
  auto* receiver = qobject_cast<QWidget*>(watched);
  // The filter sees the whole application's keys, so those for other windows are passed over.
  if (!receiver || !window() || receiver->window() != window()) return false;
  // A key the focus widget ignores travels on to its parents through this filter again: take it
  // at its first receiver only.
  QWidget* focus = QApplication::focusWidget();
  if (receiver != (focus && focus->window() == window() ? focus : window())) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const CanvasKey input{key->key(), key->modifiers(), key->isAutoRepeat()};
  bool taken = false;
  switch (event->type()) {
    // Releases are handled even while a text field has the focus, so a key pressed before the
    // focus moved there does not stay held.
    case QEvent::KeyRelease: taken = interaction_.keyReleased(input); break;
    case QEvent::KeyPress:
      if (isTextInput(focus)) return false;
      taken = interaction_.keyPressed(input);
      break;
    case QEvent::ShortcutOverride:
      if (isTextInput(focus) || !interaction_.claimsShortcut(input)) return false;
      // Accepting the override makes Qt deliver the key as an ordinary press, which comes back
      // through this filter, instead of triggering a shortcut.
      event->accept();
      return true;
    default: return false;
  }
  if (taken) refreshState();
  return taken;
}

bool CutoutEditorCanvas::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride: return filterKey(watched, event);
    default: return QWidget::eventFilter(watched, event);
  }
}

}  // namespace kelvane::cutout
