// KVRecompressRail: the thin bar along the top of the quality panel while finished files are
// compressed again. A bar 0.3 of the width sweeps from just before the leading edge past the
// trailing edge every 1.2 s; with reduced motion it stands still as a full-width bar.
#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace kelvane {

class KVRecompressRail : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kStartPhase = -0.3;
  explicit KVRecompressRail(QWidget* parent = nullptr);

  // The bar's offset as a fraction of the width.
  double phase() const { return phase_; }
  bool moving() const { return animation_.state() == QAbstractAnimation::Running; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void followMotionSetting();
  double phase_ = kStartPhase;
  QVariantAnimation animation_;
};

}  // namespace kelvane
