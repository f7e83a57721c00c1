/*
 * Draws a looping bar from one animated number. The animation writes phase_ and requests a
 * repaint, and paintEvent() turns phase_ into a horizontal offset. Showing, hiding and theme
 * changes all lead to followMotionSetting(), the one place that starts and stops the animation.
 */
#include "recompress_rail.h"

#include <QPainter>
#include <QPainterPath>

#include "color_value.h"
#include "theme.h"

namespace kelvane {

KVRecompressRail::KVRecompressRail(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedHeight(2);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // At a width of 200 the bar is 60 wide and travels from x = -60 to x = 200. It is out of sight
  // at both ends, so the jump back at each loop does not show.
  animation_.setStartValue(kStartPhase);
  animation_.setEndValue(1.0);
  animation_.setDuration(1200);
  QEasingCurve easeInOut(QEasingCurve::BezierSpline);
  easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
  animation_.setEasingCurve(easeInOut);
  animation_.setLoopCount(-1);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    phase_ = v.toDouble();
    update();
  });
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, &KVRecompressRail::followMotionSetting);
}

void KVRecompressRail::followMotionSetting() {
  const bool run = isVisible() && !ui::ThemeWatcher::shared().reduceMotion();
  // Checking moving() keeps a theme change from restarting a sweep that is already under way.
  if (run && !moving()) {
    animation_.start();
  } else if (!run && moving()) {
    animation_.stop();
    phase_ = kStartPhase;
  }
  update();
}

void KVRecompressRail::showEvent(QShowEvent*) { followMotionSetting(); }
void KVRecompressRail::hideEvent(QHideEvent*) { followMotionSetting(); }

void KVRecompressRail::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = ui::currentScheme();
  const QRectF area = rect();
  const double radius = area.height() / 2;
  QPainterPath clip;
  clip.addRoundedRect(area, radius, radius);
  // The moving bar runs past both ends of the track, so the clip keeps it inside the rounded
  // shape.
  p.setClipPath(clip);
  p.setPen(Qt::NoPen);
  p.setBrush(ui::cachedHexColor(ui::pick(scheme, "#EFF3F9", "#212C3A")));
  p.drawRoundedRect(area, radius, radius);
  p.setBrush(ui::cachedHexColor(ui::pick(scheme, "#2767D6", "#44B4DC")));
  if (ui::ThemeWatcher::shared().reduceMotion()) {
    p.drawRoundedRect(area, radius, radius);
  } else {
    const double w = area.width();
    p.drawRoundedRect(QRectF(w * phase_, 0, 0.3 * w, area.height()), radius, radius);
  }
}

}  // namespace kelvane
