// The one clock of the page's small looping animations: the caret of streaming text, the thinking
// dots and the shimmer of images being drawn. Widgets attach themselves while they animate; the
// driver repaints them at display rate from a single timer, which runs only while at least one of
// them is on screen (shown, in an exposed window and not scrolled out of its viewport) and motion is
// not reduced. Painting reads the frame's time from now(), so every animated widget of the page
// moves in step. GUI thread only.
#pragma once

#include <QElapsedTimer>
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

// Seconds since 2001-01-01 00:00:00 UTC, the time base of the page's animation formulas.
double aiAnimationSeconds(const QDateTime& date);

// The caret after streaming text: 1 with reduced motion; otherwise 1 in the first half of each
// second and 0 in the second (a 1 s blink).
double aiCaretOpacity(double seconds, bool reduceMotion);

// Dot `index` (0, 1, 2 from the left) of the thinking row: 0.5 × (1 + sin(2π (t − 0.16 i) / 1.2)),
// 0.6 with reduced motion. The dot is drawn at opacity 0.3 + 0.7 v and raised by 2 v.
double aiThinkingDotValue(int index, double seconds, bool reduceMotion);

// The shimmer band's horizontal offset over a card `width` wide: (1.2 − 2.4 × phase) × width with
// phase = (t mod 1.6) ÷ 1.6, so that the band sweeps from right to left once every 1.6 s.
double aiShimmerOffset(double seconds, double width);

class AIAnimationDriver : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFrameMilliseconds = 16;

  // The program's driver, following the shared theme watcher's motion setting.
  static AIAnimationDriver& shared();

  // `theme` gives the motion setting (none: motion is never reduced); `clock` the current time in
  // seconds on the formulas' base (none: the system clock).
  explicit AIAnimationDriver(ui::ThemeWatcher* theme, std::function<double()> clock = {}, QObject* parent = nullptr);

  // Repaints `widget` on every frame from now on, until it is detached or destroyed.
  void attach(QWidget* widget);
  void detach(QWidget* widget);
  bool attached(const QWidget* widget) const;

  bool reduceMotion() const;
  // The time of the frame being painted (the clock when no frame ran yet).
  double now() const;
  // The timer runs.
  bool running() const { return timer_.isActive(); }
  // Attached widgets that are on screen now.
  int visibleCount() const;

 signals:
  // After each frame's repaint requests.
  void frame(double seconds);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void wake();
  void tick();
  static bool onScreen(const QWidget* widget);

  QPointer<ui::ThemeWatcher> theme_;
  std::function<double()> clock_;
  std::vector<QPointer<QWidget>> widgets_;
  QTimer timer_;
  double frameTime_ = -1;
};

}  // namespace kelvane
