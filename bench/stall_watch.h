// Measures how long the GUI thread goes without a turn of its event loop: a zero-interval timer
// fires on every turn, and the longest gap between two firings is the longest stall.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

namespace kelvane::bench {

class StallWatch {
 public:
  StallWatch() {
    clock_.start();
    beat_.setInterval(0);
    QObject::connect(&beat_, &QTimer::timeout, [this] { note(clock_.nsecsElapsed()); });
  }

  // Nanoseconds on the watch's own clock.
  qint64 now() const { return clock_.nsecsElapsed(); }
  // Starts measuring; the first gap counts from here.
  void start() {
    last_ = now();
    beat_.start();
  }
  void stop() { beat_.stop(); }
  // Forgets the time since the last turn (work done on purpose that is not to count).
  void skipGap() { last_ = now(); }

  double longestMs() const { return longestMs_; }
  // When the longest stall ended, on the watch's clock.
  qint64 longestEnd() const { return longestEnd_; }

 private:
  void note(qint64 at) {
    const double gapMs = double(at - last_) / 1e6;
    if (gapMs > longestMs_) {
      longestMs_ = gapMs;
      longestEnd_ = at;
    }
    last_ = at;
  }

  QElapsedTimer clock_;
  QTimer beat_;
  qint64 last_ = 0;
  double longestMs_ = 0;
  qint64 longestEnd_ = 0;
};

}  // namespace kelvane::bench
