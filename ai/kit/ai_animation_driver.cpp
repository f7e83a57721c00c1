/*
 * Computes the caret, dot and shimmer values from a time in seconds, and repaints attached widgets
 * from one timer. attach(), a theme change and the event filter lead to wake(), which starts or
 * stops the timer by what is on screen. While it runs, tick() stores the frame time that now()
 * hands to painting, then stops the timer once nothing needs it.
 */
#include "ai_animation_driver.h"

#include <QDateTime>
#include <QEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "theme.h"

namespace kelvane {

double aiAnimationSeconds(const QDateTime& date) {
  static const QDateTime base(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
  return static_cast<double>(base.msecsTo(date)) / 1000.0;
}

double aiCaretOpacity(double seconds, bool reduceMotion) {
  if (reduceMotion) return 1.0;
  // Counts half seconds; an even count shows the caret. 3.7 s gives floor(7.4) = 7, odd, so 0.
  const double half = std::floor(2.0 * seconds);
  return std::fmod(std::abs(half), 2.0) == 0.0 ? 1.0 : 0.0;
}

double aiThinkingDotValue(int index, double seconds, bool reduceMotion) {
  if (reduceMotion) return 0.6;
  return 0.5 * (1.0 + std::sin(2.0 * std::numbers::pi * (seconds - 0.16 * index) / 1.2));
}

double aiShimmerOffset(double seconds, double width) {
  // fmod keeps the sign of its dividend, so times before the base are shifted into 0 to 1.6. For
  // -0.4 s, rest becomes 1.2, the phase 0.75 and the offset -0.6 × width.
  double rest = std::fmod(seconds, 1.6);
  if (rest < 0) rest += 1.6;
  return (1.2 - 2.4 * (rest / 1.6)) * width;
}

AIAnimationDriver& AIAnimationDriver::shared() {
  static AIAnimationDriver* driver = new AIAnimationDriver(&ui::ThemeWatcher::shared());
  return *driver;
}

AIAnimationDriver::AIAnimationDriver(ui::ThemeWatcher* theme, std::function<double()> clock, QObject* parent)
    : QObject(parent), theme_(theme), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return aiAnimationSeconds(QDateTime::currentDateTimeUtc()); };
  timer_.setInterval(kFrameMilliseconds);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &AIAnimationDriver::tick);
  if (theme_) connect(theme_, &ui::ThemeWatcher::changed, this, &AIAnimationDriver::wake);
}

void AIAnimationDriver::attach(QWidget* widget) {
  if (!widget || attached(widget)) return;
  widgets_.emplace_back(widget);
  // Shown again, scrolled back into view (a paint) or its window exposed: the timer may be needed.
  widget->installEventFilter(this);
  wake();
}

void AIAnimationDriver::detach(QWidget* widget) {
  if (!widget) return;
  widget->removeEventFilter(this);
  // Also drops entries whose widget was destroyed, since their QPointer is null.
  std::erase_if(widgets_, [widget](const QPointer<QWidget>& w) { return !w || w == widget; });
  if (visibleCount() == 0) timer_.stop();
}

bool AIAnimationDriver::attached(const QWidget* widget) const {
  return std::any_of(widgets_.begin(), widgets_.end(), [widget](const QPointer<QWidget>& w) { return w == widget; });
}

bool AIAnimationDriver::reduceMotion() const { return theme_ && theme_->reduceMotion(); }

double AIAnimationDriver::now() const { return running() && frameTime_ >= 0 ? frameTime_ : clock_(); }

bool AIAnimationDriver::onScreen(const QWidget* widget) {
  if (!widget || !widget->isVisible()) return false;
  const QWidget* window = widget->window();
  if (!window->windowHandle() || !window->windowHandle()->isExposed()) return false;
  return !widget->visibleRegion().isEmpty();
}

int AIAnimationDriver::visibleCount() const {
  return static_cast<int>(
      std::count_if(widgets_.begin(), widgets_.end(), [](const QPointer<QWidget>& w) { return onScreen(w); }));
}

bool AIAnimationDriver::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Paint:
      // Deferred to the event loop, so wake() judges visibility after this event is handled. The
      // isActive() test keeps the driver's own repaints from queuing a wake on each frame.
      if (!timer_.isActive() && !reduceMotion()) QTimer::singleShot(0, this, &AIAnimationDriver::wake);
      break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

void AIAnimationDriver::wake() {
  std::erase_if(widgets_, [](const QPointer<QWidget>& w) { return !w; });
  if (reduceMotion() || visibleCount() == 0) {
    // With reduced motion the widgets draw their resting state (the watcher has them repainted).
    timer_.stop();
    return;
  }
  if (!timer_.isActive()) timer_.start();
}

void AIAnimationDriver::tick() {
  std::erase_if(widgets_, [](const QPointer<QWidget>& w) { return !w; });
  frameTime_ = clock_();
  int shown = 0;
  for (const QPointer<QWidget>& w : widgets_)
    if (onScreen(w)) {
      ++shown;
      // update() only schedules a paint, so no paintEvent runs inside this loop over widgets_.
      w->update();
    }
  // The frame signal still goes out for the tick that stops the timer. After that, a Show or Paint
  // event, a theme change or another attach() has to bring it back through wake().
  if (shown == 0 || reduceMotion()) timer_.stop();
  emit frame(frameTime_);
}

}  // namespace kelvane
