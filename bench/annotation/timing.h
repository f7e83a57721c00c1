// Timing helpers of the annotation benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <ctime>

namespace kelvane::bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds of each of `rounds` runs of `work`.
inline std::vector<double> timed(int rounds, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return ms;
}

// Processor time of the whole process (every thread) in milliseconds: on a busy machine it shows
// the work itself, where the wall clock adds the wait for a core.
inline double processCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Processor milliseconds of each of `rounds` runs of `work`.
inline std::vector<double> cpuTimed(int rounds, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const double start = processCpuMs();
    work();
    ms.push_back(processCpuMs() - start);
  }
  return ms;
}

}  // namespace kelvane::bench
