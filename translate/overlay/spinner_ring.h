// TranslateSpinnerRing: the small progress ring of the translation views. A faint full circle with
// a brand-gradient arc over 72 % of it that turns clockwise once every 0.9 s, starting at twelve
// o'clock. Whether motion is reduced is read when the ring first comes on screen: then the arc
// stays still for the ring's life, and a ring already turning keeps turning.
#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include "theme.h"

namespace kelvane {

class TranslateSpinnerRing : public QWidget {
  Q_OBJECT
 public:
  // `size`: the side of the ring's square, in logical pixels. The scheme and the motion setting come
  // from `theme`, the program's watcher when none is given.
  explicit TranslateSpinnerRing(int size, QWidget* parent = nullptr, const ui::ThemeWatcher* theme = nullptr);

  bool spinning() const { return spinning_; }
  // The arc's rotation in degrees, clockwise on screen: -90 at rest, then from -90 to 270 a turn.
  double angle() const { return angle_; }
  const QVariantAnimation& turn() const { return turn_; }

  // The track's colour in a scheme.
  static QColor trackColor(ui::ColorScheme scheme);

  QSize sizeHint() const override { return size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  const ui::ThemeWatcher* theme_;
  bool spinning_ = false;
  double angle_ = -90;
  QVariantAnimation turn_;
};

}  // namespace kelvane
