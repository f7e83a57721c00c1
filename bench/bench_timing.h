// The figures and the wait that the desktop benchmarks share: the median and the worst of a series,
// and an event loop run until a condition holds.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace kelvane::bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double worst(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// Runs the event loop until `done` holds, at most `ms` milliseconds; whether it came to hold.
inline bool waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}

}  // namespace kelvane::bench
