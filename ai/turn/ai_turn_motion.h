// The motion of a running turn: the formulas of the thinking dots, the caret and the drawing
// shimmer at a given time, and the one animation driver that repaints them. Times are seconds
// since 2001-01-01 00:00:00 UTC, so every animated view of the page keeps the same beat.
//
// The driver runs one timer at display rate while at least one attached view is shown and motion
// is not reduced (ThemeWatcher::reduceMotion()), and stops otherwise; no animated view keeps a
// timer of its own. A view calls attach() when it is shown and detach() when it is hidden or
// destroyed; the driver repaints every attached visible view on each frame.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace kelvane {

namespace ui {
class ThemeWatcher;
}

namespace aiturnmotion {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
constexpr double kReferenceEpoch = 978307200.0;
// Now, in seconds since the reference date.
double nowSeconds();

// The caret's opacity: 1 under reduced motion, else 1 in the even halves of a second and 0 in the
// odd ones.
double caretOpacity(double t, bool reduceMotion);
// Dot i (0, 1, 2) of the thinking row: 0.6 under reduced motion, else
// 0.5 × (1 + sin(2π × (t − 0.16 i) / 1.2)).
double dotValue(double t, int index, bool reduceMotion);
// The dot's opacity 0.3 + 0.7 v and its lift 2 v points.
inline double dotOpacity(double v) { return 0.3 + 0.7 * v; }
inline double dotLift(double v) { return 2.0 * v; }
// The shimmer band's horizontal offset for a width w: (1.2 − 2.4 × phase) × w with
// phase = (t mod 1.6) / 1.6; the band sweeps right to left once every 1.6 s.
double shimmerOffset(double t, double width);

}  // namespace aiturnmotion

class AITurnAnimationDriver : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFrameMilliseconds = 16;

  // The program's driver over the shared theme watcher.
  static AITurnAnimationDriver& shared();
  explicit AITurnAnimationDriver(ui::ThemeWatcher* theme, QObject* parent = nullptr);

  void attach(QWidget* view);
  void detach(QWidget* view);
  bool attached(const QWidget* view) const;
  // The timer runs now.
  bool running() const { return timer_.isActive(); }
  bool reduceMotion() const;
  // The time of the current frame (nowSeconds() unless a test set a clock).
  double now() const { return clock_ ? clock_() : aiturnmotion::nowSeconds(); }
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
  // Frames drawn since creation; for tests.
  int frames() const { return frames_; }

 signals:
  void frame(double t);

 private:
  void refresh();
  void tick();

  ui::ThemeWatcher* theme_;
  std::vector<QPointer<QWidget>> views_;
  QTimer timer_;
  std::function<double()> clock_;
  int frames_ = 0;
};

}  // namespace kelvane
