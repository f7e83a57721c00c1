// A capsule that springs in once, the first time it shows: from `fromScale` and transparent to full
// size and opacity along a cubic timing curve (at once under reduced motion). Subclasses paint the
// content, already scaled: the settle badges of finished turns, the fidelity capsule of a
// vectorisation.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

class QPainter;

namespace kelvane {

class AISpringCapsule : public QWidget {
  Q_OBJECT
 public:
  // 0 before the entrance, 1 once it is over (above 1 while the curve overshoots).
  double entrance() const { return entrance_; }
  // The entrance has started (it starts once, at the first show).
  bool entered() const { return started_; }

 protected:
  AISpringCapsule(double fromScale, int milliseconds, QPointF c1, QPointF c2, QWidget* parent);
  virtual void paintContent(QPainter& painter, const QRectF& rect) = 0;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  double fromScale_;
  double entrance_ = 0;
  bool started_ = false;
  QVariantAnimation animation_;
};

}  // namespace kelvane
