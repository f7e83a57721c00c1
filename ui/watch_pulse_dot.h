// The pulsing dot of watched folders, shown by the sidebar and by a listening folder's status.
#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include "theme.h"

namespace kelvane::ui {

// A pulsing dot: an 8 px dot whose halo grows and fades every 1.8 s; a still dot when motion is
// reduced. 16 x 16, drawn at `scale` about its centre.
class WatchPulseDot : public QWidget {
  Q_OBJECT
 public:
  explicit WatchPulseDot(QWidget* parent = nullptr, ThemeWatcher* theme = nullptr);

  void setScale(double scale);
  double scale() const { return scale_; }
  bool isAnimating() const { return halo_.state() == QAbstractAnimation::Running; }
  // 0 when the halo is small and visible, towards 1 as it grows and fades.
  double haloProgress() const { return progress_; }
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  ThemeWatcher* theme_;
  QVariantAnimation halo_;
  double progress_ = 0.0;
  double scale_ = 1.0;
};

}  // namespace kelvane::ui
