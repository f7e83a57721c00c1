// Cost of a parallel section: runs many short sections through for_each_index (the kept helper
// threads) and through run_scoped (fresh threads every section), each section `threads` items of
// `work` microseconds of arithmetic, and prints the time a section takes beyond its items' own time
// on one thread. An image search runs about a hundred such sections per file.
//
//   kelvane-parallel [threads] [sections] [work microseconds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/parallel.h"

namespace {

using Clock = std::chrono::steady_clock;

// `rounds` rounds of arithmetic whose result the caller keeps.
std::uint64_t spin(std::uint64_t seed, std::uint64_t rounds) {
  std::uint64_t h = seed;
  for (std::uint64_t r = 0; r < rounds; ++r) h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull + r;
  return h;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t threads = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kelvane::parallel::online_processors();
  const std::size_t sections = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
  const double work_us = argc > 3 ? std::strtod(argv[3], nullptr) : 200.0;

  // Calibrates the rounds of one item on this thread.
  std::uint64_t rounds = 1 << 16;
  {
    const auto start = Clock::now();
    volatile std::uint64_t sink = spin(1, rounds);
    (void)sink;
    rounds = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rounds * work_us * 1e-6 / seconds_since(start)));
  }
  std::vector<std::uint64_t> out(threads);
  std::atomic<std::uint64_t> keep{0};

  auto measure = [&](const char* name, auto&& section) {
    section();  // the first section starts the helpers that are kept
    const auto start = Clock::now();
    for (std::size_t s = 0; s < sections; ++s) section();
    const double per_section = seconds_since(start) / static_cast<double>(sections);
    const double items = work_us * 1e-6 * static_cast<double>(threads);
    std::printf("%-14s %zu threads: %8.1f us a section, %8.1f us beyond its items' time on %zu threads\n", name,
                threads, per_section * 1e6, (per_section - items / static_cast<double>(threads)) * 1e6, threads);
  };
  measure("for_each_index", [&] {
    kelvane::parallel::for_each_index(threads, threads, [&](std::size_t, std::size_t i) { out[i] = spin(i, rounds); });
    keep += out[0];
  });
  measure("run_scoped", [&] {
    kelvane::parallel::run_scoped(threads, [&](std::size_t i) { out[i] = spin(i, rounds); });
    keep += out[0];
  });
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(keep.load()));
  return 0;
}
