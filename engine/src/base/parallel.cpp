#include "base/parallel.h"

#include <sched.h>
#include <unistd.h>

namespace kelvane::parallel {

std::size_t online_processors() {
  // A process limited to some processors (taskset, cgroup cpusets) gets no more workers than it
  // may run at once.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

std::vector<std::exception_ptr> run_scoped(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::vector<std::exception_ptr> faults(count);
  auto guarded = [&](std::size_t i) {
    try {
      work(i);
    } catch (...) {
      faults[i] = std::current_exception();
    }
  };
  if (count == 1) {
    guarded(0);
    return faults;
  }
  std::vector<std::jthread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(guarded, i);
  threads.clear();  // joins
  return faults;
}

}  // namespace kelvane::parallel
