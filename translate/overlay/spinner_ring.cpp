#include "spinner_ring.h"

#include <QPainter>

#include <algorithm>

#include "color_value.h"
#include "tokens.h"

namespace kelvane {
namespace {

constexpr double kLineWidth = 2.4;
constexpr double kArcFraction = 0.72;

}  // namespace

TranslateSpinnerRing::TranslateSpinnerRing(int size, QWidget* parent, const ui::ThemeWatcher* theme)
    : QWidget(parent), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  turn_.setStartValue(-90.0);
  turn_.setEndValue(270.0);
  turn_.setDuration(900);
  turn_.setEasingCurve(QEasingCurve::Linear);
  turn_.setLoopCount(-1);
  connect(&turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    angle_ = value.toDouble();
    update();
  });
}

QColor TranslateSpinnerRing::trackColor(ui::ColorScheme scheme) {
  return scheme == ui::ColorScheme::dark ? ui::KVColorValue::white(0.94, 0.18).color()
                                         : ui::KVColorValue::hex("#D2DAE6").color();
}

void TranslateSpinnerRing::showEvent(QShowEvent*) {
  // Started once, on the first showing, and only when motion is not reduced then.
  if (spinning_ || theme_->reduceMotion()) return;
  spinning_ = true;
  turn_.start();
}

void TranslateSpinnerRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The stroke is centred on the circle of the frame's side.
  const double side = std::min(width(), height());
  const QRectF circle(-side / 2 + kLineWidth / 2, -side / 2 + kLineWidth / 2, side - kLineWidth, side - kLineWidth);
  p.translate(width() / 2.0, height() / 2.0);

  QPen track(trackColor(theme_->scheme()), kLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  track.setMiterLimit(10);
  p.setPen(track);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(circle);

  // The arc runs clockwise from three o'clock in its own frame; the rotation takes its start to
  // twelve o'clock at rest, and its gradient turns with it.
  p.rotate(angle_);
  QLinearGradient gradient = ui::brandGradient();
  gradient.setCoordinateMode(QGradient::LogicalMode);
  gradient.setStart(circle.topLeft());
  gradient.setFinalStop(circle.bottomRight());
  p.setPen(QPen(QBrush(gradient), kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawArc(circle, 0, -qRound(kArcFraction * 360 * 16));
}

}  // namespace kelvane
