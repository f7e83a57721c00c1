// The animated glow along the inside edge of a rounded rectangle, laid over a card while work
// runs on what it shows.
#pragma once

#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

#include "theme.h"

namespace kelvane::ui {

// The animated glow along the inside of a rounded rectangle: an angular gradient of seven hues,
// seen through a soft band along the edge, breathing in opacity and travelling round the hues.
// Still at 0.72 under reduced motion. It takes no clicks.
class EdgeAuraGlow : public QWidget {
 public:
  EdgeAuraGlow(double cornerRadius, ThemeWatcher* theme, QWidget* parent);
  double hueAngle() const { return hue_; }
  double glowOpacity() const { return opacity_; }
  // The band mask for a size, in quarter-resolution pixels, made once per size.
  const QImage& bandMask(QSize quarter);
  // The blurred gradient seen through the band, before its hues turn; made once per size.
  const QImage& baseLayer(QSize quarter);

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  double radius_;
  ThemeWatcher* theme_;
  double hue_ = 0;
  double opacity_ = 0.45;
  QVariantAnimation opacityAnimation_;
  QVariantAnimation hueAnimation_;
  QImage mask_;
  QImage base_;
};

}  // namespace kelvane::ui
