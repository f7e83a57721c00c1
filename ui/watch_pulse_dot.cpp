/*
 * Runs an endless animation while the widget is shown and stops it when hidden, so a hidden dot
 * costs no timer ticks. Each tick stores the progress and asks for a repaint, and painting derives
 * the halo's size and opacity from that one number.
 */
#include "watch_pulse_dot.h"

#include <QPainter>

#include "color_value.h"
#include "l10n.h"

namespace kelvane::ui {

WatchPulseDot::WatchPulseDot(QWidget* parent, ui::ThemeWatcher* theme)
    : QWidget(parent), theme_(theme ? theme : &ThemeWatcher::shared()) {
  setFixedSize(16, 16);
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  setToolTip(l10n::localizedString(QStringLiteral("desktop.sidebar.watching")));
  halo_.setStartValue(0.0);
  halo_.setEndValue(1.0);
  halo_.setDuration(1800);
  halo_.setLoopCount(-1);
  halo_.setEasingCurve(QEasingCurve::OutQuad);
  connect(&halo_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toDouble();
    update();
  });
}

void WatchPulseDot::setScale(double scale) {
  scale_ = scale;
  update();
}

// Progress returns to 0 before the start, so each showing begins with a small halo. With reduced
// motion the animation stays stopped.
void WatchPulseDot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  progress_ = 0.0;
  if (!theme_->reduceMotion()) halo_.start();
}

void WatchPulseDot::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  halo_.stop();
  progress_ = 0.0;
}

void WatchPulseDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(8, 8);
  painter.scale(scale_, scale_);
  QColor colour = cachedHexColor(pick(theme_->scheme(), "#2767D6", "#44B4DC"));
  painter.setPen(Qt::NoPen);
  if (!theme_->reduceMotion()) {
    // Halfway, at progress 0.5, the halo's radius is 4 * 1.6 = 6.4 and its alpha 0.4 * 0.3 = 0.12;
    // at 1 the alpha is 0, which hides the jump back to the start.
    const double haloScale = 1.0 + 1.2 * progress_;
    const double haloOpacity = 0.6 * (1.0 - progress_);
    QColor halo = colour;
    halo.setAlphaF(static_cast<float>(0.4 * haloOpacity));
    painter.setBrush(halo);
    painter.drawEllipse(QPointF(0, 0), 4 * haloScale, 4 * haloScale);
  }
  painter.setBrush(colour);
  painter.drawEllipse(QPointF(0, 0), 4, 4);
}

}  // namespace kelvane::ui
