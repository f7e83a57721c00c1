/*
 * Paints the glow from two images cached at a quarter of the widget's size: bandMask holds the
 * soft band and baseLayer the blurred gradient cut to it. Two animations drive the picture, one
 * moving opacity_ and one hue_, and each tick asks for a repaint. paintEvent turns the hues of the
 * cached layer pixel by pixel and scales the result up. The animations run only between showEvent
 * and hideEvent, and both caches are rebuilt when the quarter size changes.
 */
#include "edge_aura_glow.h"

#include <QConicalGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "blur.h"
#include "color_value.h"

namespace kelvane::ui {

namespace {

QPainterPath rounded(const QRectF& r, double radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

// The first colour is repeated at the end so that the conical gradient closes without a seam.
const char* const kGlowColours[] = {"#FF3D9A", "#4E9BF8", "#26C0D2", "#34D6A0", "#9B6BFF", "#FFC24E", "#FF3D9A"};

}  // namespace

EdgeAuraGlow::EdgeAuraGlow(double cornerRadius, ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), radius_(cornerRadius), theme_(theme) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  opacityAnimation_.setStartValue(0.45);
  opacityAnimation_.setEndValue(1.0);
  opacityAnimation_.setDuration(2400);
  opacityAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&opacityAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    opacity_ = v.toDouble();
    update();
  });
  // Breathing: forwards, then backwards, forever.
  connect(&opacityAnimation_, &QAbstractAnimation::finished, this, [this] {
    // The direction flips while the animation is stopped, so start() runs from the end just
    // reached and the opacity does not jump. Stopping midway, as hideEvent does, does not emit
    // finished and so does not restart it.
    opacityAnimation_.setDirection(opacityAnimation_.direction() == QAbstractAnimation::Forward
                                       ? QAbstractAnimation::Backward
                                       : QAbstractAnimation::Forward);
    opacityAnimation_.start();
  });
  hueAnimation_.setStartValue(0.0);
  hueAnimation_.setEndValue(360.0);
  hueAnimation_.setDuration(13000);
  hueAnimation_.setLoopCount(-1);
  connect(&hueAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    hue_ = v.toDouble();
    update();
  });
}

void EdgeAuraGlow::showEvent(QShowEvent*) {
  // Reduced motion is read here only, so a change takes effect the next time the widget is shown.
  // theme_ must not be null.
  if (theme_->reduceMotion()) {
    opacity_ = 0.72;
    hue_ = 0;
    return;
  }
  if (opacityAnimation_.state() == QAbstractAnimation::Stopped) opacityAnimation_.start();
  if (hueAnimation_.state() == QAbstractAnimation::Stopped) hueAnimation_.start();
}

void EdgeAuraGlow::hideEvent(QHideEvent*) {
  opacityAnimation_.stop();
  hueAnimation_.stop();
}

const QImage& EdgeAuraGlow::bandMask(QSize quarter) {
  if (mask_.size() == quarter) return mask_;
  mask_ = QImage(quarter, QImage::Format_ARGB32_Premultiplied);
  mask_.fill(Qt::transparent);
  // The band is 0.3 of the shorter side: a 200 x 120 widget has a 50 x 30 quarter image and a band
  // 9 pixels wide.
  const double t = 0.3 * std::min(quarter.width(), quarter.height());
  QPainter p(&mask_);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, t));
  const double r = radius_ / 4.0;
  // A pen paints half its width on either side of the path. Insetting the path by t / 2 puts the
  // stroke's outer edge on the image's edge, and the radius shrinks by the same amount to keep the
  // corners concentric, stopping at 0 for small radii.
  p.drawPath(
      rounded(QRectF(QPointF(0, 0), QSizeF(quarter)).adjusted(t / 2, t / 2, -t / 2, -t / 2), std::max(0.0, r - t / 2)));
  p.end();
  gaussianBlur(mask_, t / 2);
  return mask_;
}

const QImage& EdgeAuraGlow::baseLayer(QSize quarter) {
  if (base_.size() == quarter) return base_;
  // The gradient is blurred on a margin of its own, so that its colours reach the edges the band
  // lies along instead of fading into the transparent outside.
  const double sigma = 0.55 * 0.3 * std::min(quarter.width(), quarter.height());
  // Three sigmas cover nearly all of a Gaussian's reach. With the 9 pixel band sigma is 4.95 and
  // the pad 15, so a 50 x 30 layer is blurred at 80 x 60 and then cropped.
  const int pad = static_cast<int>(std::ceil(3 * sigma));
  QImage padded(quarter + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&padded);
    QConicalGradient gradient(QPointF(padded.width() / 2.0, padded.height() / 2.0), 0);
    const int n = static_cast<int>(std::size(kGlowColours));
    for (int i = 0; i < n; ++i) gradient.setColorAt(static_cast<double>(i) / (n - 1), cachedHexColor(kGlowColours[i]));
    // The new image's pixels are uninitialised; Source overwrites them instead of blending with
    // them.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(padded.rect(), gradient);
  }
  gaussianBlur(padded, sigma);
  base_ = padded.copy(pad, pad, quarter.width(), quarter.height());
  QPainter p(&base_);
  // Keeps the gradient only as far as the mask is opaque, scaling colour and alpha together, so
  // the layer stays premultiplied.
  p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  p.drawImage(0, 0, bandMask(quarter));
  return base_;
}

void EdgeAuraGlow::paintEvent(QPaintEvent*) {
  if (width() < 4 || height() < 4) return;
  // Drawn at a quarter of the resolution and scaled up: the glow is soft everywhere. The blurred,
  // masked gradient is made once per size; each frame only turns its hues, a linear map of the
  // (premultiplied) colour channels.
  const QSize quarter((width() + 3) / 4, (height() + 3) / 4);
  const QImage& base = baseLayer(quarter);
  QImage layer(quarter, QImage::Format_ARGB32_Premultiplied);
  const double radians = hue_ * M_PI / 180.0;
  const double c = std::cos(radians), s = std::sin(radians);
  // A hue rotation around the grey axis. Each row sums to 1 at any angle, so greys stay as they
  // are, and at 0 degrees the matrix is the identity.
  const double m[3][3] = {
      {0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928},
      {0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 - s * 0.283},
      {0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715, 0.072 + c * 0.928 + s * 0.072}};
  for (int y = 0; y < quarter.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(base.constScanLine(y));
    auto* out = reinterpret_cast<QRgb*>(layer.scanLine(y));
    for (int x = 0; x < quarter.width(); ++x) {
      const int r = qRed(in[x]), g = qGreen(in[x]), b = qBlue(in[x]), a = qAlpha(in[x]);
      auto channel = [&](const double* row) {
        // Rotation can push a channel below 0 or above alpha; a premultiplied pixel must keep each
        // channel within 0 to a.
        return std::clamp(static_cast<int>(std::lround(row[0] * r + row[1] * g + row[2] * b)), 0, a);
      };
      out[x] = qRgba(channel(m[0]), channel(m[1]), channel(m[2]), a);
    }
  }
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The blur softens the mask's corners, so the clip restores the exact rounded outline at full
  // resolution.
  p.setClipPath(rounded(QRectF(rect()), radius_));
  p.setOpacity(opacity_);
  p.drawImage(QRectF(rect()), layer);
}

}  // namespace kelvane::ui
