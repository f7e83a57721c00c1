// KVIndeterminateBar: the thin progress bar of work without a known end. A short segment sweeps
// from hidden at the left to hidden at the right, easing in and out over 1.2 s, and starts again,
// for as long as the bar is shown; hidden, it stops. 4 high, as wide as its layout makes it.
#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace kelvane::ui {

class KVIndeterminateBar : public QWidget {
  Q_OBJECT
 public:
  explicit KVIndeterminateBar(QWidget* parent = nullptr);

  // The segment's left edge as a fraction of the width: from -0.3 (hidden left) to 1 (hidden right).
  double phase() const { return phase_; }
  bool sweeping() const { return sweep_.state() == QAbstractAnimation::Running; }
  const QVariantAnimation& sweep() const { return sweep_; }

  QSize sizeHint() const override { return {120, 4}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double phase_ = -0.3;
  QVariantAnimation sweep_;
};

}  // namespace kelvane::ui
