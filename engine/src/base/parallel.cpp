#include "base/parallel.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>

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

std::size_t worthwhile_bands(std::size_t threads, std::uint64_t rows, std::uint64_t work, unsigned min_shift) {
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(threads, 1, std::max<std::uint64_t>(1, std::min(rows, work >> min_shift))));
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

void for_each_index(std::size_t count, std::size_t threads,
                    const std::function<void(std::size_t worker, std::size_t index)>& work) {
  std::vector<std::exception_ptr> faults(count);
  std::atomic<std::size_t> next{0};
  auto drain = [&](std::size_t worker) {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        work(worker, i);
      } catch (...) {
        faults[i] = std::current_exception();
      }
    }
  };
  threads = std::min(threads, count);
  if (threads >= 2) {
    try {
      run_scoped(threads, drain);
    } catch (const std::system_error&) {
      // Not every thread started; those that did have been joined, and the rest is done below.
    }
  }
  drain(0);  // every thread has been joined: worker 0 is free again
  for (const std::exception_ptr& fault : faults) {
    if (fault) std::rethrow_exception(fault);
  }
}

}  // namespace kelvane::parallel
