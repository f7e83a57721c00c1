/*
 * Turns a widget's enter, move, leave and hide events, plus application activation, into one
 * hovering_ state that drives a cursor, a fading highlight and a callback. Entering and moving
 * reach report() directly, while leaving and hiding go through a queued reportExitLater(),
 * numbered by events_ so that newer pointer activity cancels it. report() stores the state before
 * it fades, sets the cursor and calls the owner. fadeTo() animates level_, from which the filter's
 * paint branch draws the highlight.
 */
#include "hover.h"

#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

#include "color_value.h"
#include "theme.h"

namespace kelvane::ui {

namespace {
bool applicationActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }
}  // namespace

HoverTracker::HoverTracker(QWidget* surface, KVHoverKind kind, double cornerRadius, bool highlight,
                           std::function<void(bool)> onHover)
    : QObject(surface),
      surface_(surface),
      kind_(kind),
      cornerRadius_(cornerRadius),
      highlight_(highlight),
      onHover_(std::move(onHover)) {
  // Without mouse tracking, moves arrive only while a button is held, and crossing from the margin
  // into contentsRect() would go unnoticed.
  surface->setMouseTracking(true);
  surface->installEventFilter(this);
  fade_.setDuration(140);
  fade_.setEasingCurve(easeOutCurve());
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    level_ = v.toDouble();
    if (surface_) surface_->update();
  });
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] {
    // Losing activation removes the cursor but leaves hovering_ as it was. Enter and leave are
    // ignored while inactive, so on return the real pointer position is checked.
    updateCursor();
    reevaluate();
  });
}

QColor HoverTracker::highlightColor() {
  const KVColorValue base =
      currentScheme() == ColorScheme::dark ? KVColorValue::hexOpacity("#44B4DC", 0.12) : KVColorValue::hex("#EAF3FF");
  QColor c = base.color();
  // In the dark scheme 0.12 becomes 0.072 at full strength; the paint branch scales this again by
  // level_.
  c.setAlphaF(c.alphaF() * 0.6f);
  return c;
}

void HoverTracker::setKind(KVHoverKind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  updateCursor();
  fadeTo(highlight_ && hovering_ && kind_ == KVHoverKind::clickable ? 1.0 : 0.0);
}

void HoverTracker::setHighlight(bool highlight) {
  if (highlight == highlight_) return;
  highlight_ = highlight;
  fadeTo(highlight_ && hovering_ && kind_ == KVHoverKind::clickable ? 1.0 : 0.0);
}

void HoverTracker::setCursorShape(Qt::CursorShape shape) {
  if (shape == cursorShape_) return;
  cursorShape_ = shape;
  if (cursorSet_ && surface_) surface_->setCursor(cursorShape_);
}

void HoverTracker::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  if (surface_) surface_->update();
}

bool HoverTracker::pointerInside() const {
  if (!surface_ || !surface_->isVisible()) return false;
  return surface_->contentsRect().contains(surface_->mapFromGlobal(QCursor::pos()));
}

void HoverTracker::reevaluate() {
  if (!applicationActive()) return;
  const bool inside = pointerInside();
  if (inside != hovering_) report(inside);
}

void HoverTracker::report(bool inside) {
  if (inside != hovering_) {
    hovering_ = inside;
    fadeTo(highlight_ && hovering_ && kind_ == KVHoverKind::clickable ? 1.0 : 0.0);
  }
  updateCursor();
  // The callback runs last, so an owner that asks hovering() from inside it gets the new state.
  if (onHover_) onHover_(inside);
}

void HoverTracker::reportExitLater() {
  // An enter, move or further exit handled before the timer fires raises events_, so this ticket
  // no longer matches and the report is dropped. With the tracker as its context, the timer does
  // not fire once the tracker is gone.
  const quint64 ticket = ++events_;
  QTimer::singleShot(0, this, [this, ticket] {
    if (ticket == events_ && hovering_) report(false);
  });
}

void HoverTracker::updateCursor() {
  if (!surface_) return;
  const bool want = hovering_ && kind_ == KVHoverKind::clickable && applicationActive();
  // cursorSet_ remembers whether the tracker's cursor is in place, so unsetCursor() runs only to
  // take back a cursor set here.
  if (want == cursorSet_) return;
  cursorSet_ = want;
  if (want)
    surface_->setCursor(cursorShape_);
  else
    surface_->unsetCursor();
}

void HoverTracker::fadeTo(double target) {
  // Nothing restarts when the fade already runs towards the target or rests on it. Otherwise it
  // starts from the present level_: leaving at 0.4 fades from 0.4 to 0 without a jump.
  if (fade_.endValue().isValid() && fade_.endValue().toDouble() == target &&
      (fade_.state() == QAbstractAnimation::Running || level_ == target))
    return;
  fade_.stop();
  fade_.setStartValue(level_);
  fade_.setEndValue(target);
  fade_.start();
}

bool HoverTracker::eventFilter(QObject* watched, QEvent* event) {
  if (watched != surface_) return false;
  switch (event->type()) {
    case QEvent::Enter: {
      if (!applicationActive()) break;
      ++events_;
      const QPointF at = static_cast<QEnterEvent*>(event)->position();
      const bool inside = surface_->contentsRect().contains(at.toPoint());
      if (inside != hovering_) report(inside);
      break;
    }
    case QEvent::MouseMove: {
      if (!applicationActive()) break;
      ++events_;
      const bool inside = surface_->contentsRect().contains(static_cast<QMouseEvent*>(event)->position().toPoint());
      if (inside != hovering_) report(inside);
      break;
    }
    case QEvent::Leave:
      if (applicationActive() && hovering_) reportExitLater();
      break;
    // Unlike a leave, hiding counts even while inactive, since a hidden surface cannot stay
    // hovered.
    case QEvent::Hide:
      if (hovering_) reportExitLater();
      break;
    case QEvent::Paint:
      // Behind the surface's own drawing: the filter runs before the widget paints.
      if (level_ > 0.0) {
        QPainter p(surface_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor c = highlightColor();
        c.setAlphaF(static_cast<float>(c.alphaF() * level_));
        p.setBrush(c);
        const QRectF r = surface_->contentsRect();
        // A radius above half the shorter side is cut: 20 on a 100 by 24 surface becomes 12.
        const double radius = std::clamp(cornerRadius_, 0.0, std::min(r.width(), r.height()) / 2);
        p.drawRoundedRect(r, radius, radius);
      }
      break;
    default: break;
  }
  return false;
}

HoverTracker* hoverable(QWidget* surface, KVHoverKind kind, double cornerRadius, bool highlight,
                        std::function<void(bool)> onHover) {
  return new HoverTracker(surface, kind, cornerRadius, highlight, std::move(onHover));
}

HoverTracker* cursorTracking(QWidget* surface, std::optional<Qt::CursorShape> shape,
                             std::function<void(bool)> onHover) {
  // With no shape the kind is locked, so updateCursor() does not touch the widget's cursor.
  auto* tracker =
      new HoverTracker(surface, shape ? KVHoverKind::clickable : KVHoverKind::locked, 0, false, std::move(onHover));
  if (shape) tracker->setCursorShape(*shape);
  return tracker;
}

QEasingCurve easeOutCurve() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // The second control point is level with the end point, so the motion slows to rest there.
  curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  return curve;
}

}  // namespace kelvane::ui
