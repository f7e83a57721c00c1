// Work over rows (or columns) split into a few ranges run on the thread pool.
#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace kelvane::cutout {

// Runs `work(first, end)` over ranges that split [0, count), on the thread pool, and waits. A range
// holds at least `grain` items unless there are fewer in all.
inline void inParallel(int count, const std::function<void(int, int)>& work, int grain = 64) {
  if (count <= 0) {
    return;
  }
  const int parts =
      std::max(1, std::min(count / std::max(grain, 1), QThreadPool::globalInstance()->maxThreadCount() * 2));
  std::vector<std::pair<int, int>> ranges;
  for (int i = 0; i < parts; ++i) {
    ranges.emplace_back(int(int64_t(count) * i / parts), int(int64_t(count) * (i + 1) / parts));
  }
  QtConcurrent::blockingMap(ranges, [&work](const std::pair<int, int>& r) { work(r.first, r.second); });
}

}  // namespace kelvane::cutout
