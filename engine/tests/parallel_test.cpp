// Indices taken as the threads ask: every index done once, a worker's buffers never shared by two
// threads at once, failures reported in index order, calls nested in work items and calls from
// several threads at once all finishing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/parallel.h"

namespace kelvane::parallel {
namespace {

TEST(Parallel, EveryIndexOnceAndWorkersNeverShared) {
  for (std::size_t threads : {0, 1, 2, 5, 40}) {
    for (std::size_t count : {0, 1, 3, 200}) {
      std::vector<std::atomic<int>> done(count);
      std::vector<std::atomic<int>> busy(std::max<std::size_t>(threads, 1));
      std::atomic<bool> shared{false};
      std::atomic<bool> out_of_range{false};
      for_each_index(count, threads, [&](std::size_t worker, std::size_t i) {
        if (worker >= busy.size()) {
          out_of_range = true;
          return;
        }
        if (busy[worker].fetch_add(1) != 0) shared = true;
        done[i].fetch_add(1);
        busy[worker].fetch_sub(1);
      });
      EXPECT_FALSE(shared) << threads << " threads, " << count << " items";
      EXPECT_FALSE(out_of_range);
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(done[i].load(), 1) << i;
    }
  }
}

TEST(Parallel, FirstFailureInIndexOrderAfterEveryIndexRan) {
  // The second round runs on threads the failing round left behind: they must still serve.
  for (std::size_t threads : {1, 4, 4}) {
    std::atomic<int> ran{0};
    try {
      for_each_index(50, threads, [&](std::size_t, std::size_t i) {
        ran.fetch_add(1);
        if (i == 31) throw std::runtime_error("31");
        if (i == 7) throw std::logic_error("7");
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "7");
    }
    EXPECT_EQ(ran.load(), 50);
  }
}

// Checks one call's items: each index once, the worker ids below the call's thread count and never
// held by two threads at once.
class CallCheck {
 public:
  CallCheck(std::size_t count, std::size_t threads) : done_(count), busy_(std::max<std::size_t>(threads, 1)) {}

  template <class Body>
  void item(std::size_t worker, std::size_t i, const Body& body) {
    if (worker >= busy_.size()) {
      faults_.fetch_add(1);
      return;
    }
    if (busy_[worker].fetch_add(1) != 0) faults_.fetch_add(1);
    body();
    done_[i].fetch_add(1);
    busy_[worker].fetch_sub(1);
  }

  void expect_each_once(const char* what) const {
    EXPECT_EQ(faults_.load(), 0) << what;
    for (std::size_t i = 0; i < done_.size(); ++i) EXPECT_EQ(done_[i].load(), 1) << what << " index " << i;
  }

 private:
  std::vector<std::atomic<int>> done_;
  std::vector<std::atomic<int>> busy_;
  std::atomic<int> faults_{0};
};

TEST(Parallel, NestedCallsFinishAlsoWithEveryThreadBusy) {
  // Each outer item runs a call of its own; the outer items keep every thread busy for a while, so
  // the inner calls mostly find no idle thread and must finish on their callers alone.
  for (std::size_t outer_threads : {2, 4, 16}) {
    constexpr std::size_t OUTER = 12;
    constexpr std::size_t INNER = 30;
    CallCheck outer(OUTER, outer_threads);
    std::vector<std::unique_ptr<CallCheck>> inner;
    for (std::size_t i = 0; i < OUTER; ++i) inner.push_back(std::make_unique<CallCheck>(INNER, 3));
    std::atomic<std::size_t> sum{0};
    for_each_index(OUTER, outer_threads, [&](std::size_t worker, std::size_t i) {
      outer.item(worker, i, [&] {
        for_each_index(INNER, 3, [&](std::size_t w, std::size_t j) {
          inner[i]->item(w, j, [&] {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            sum.fetch_add(j);
          });
        });
      });
    });
    outer.expect_each_once("outer");
    for (const auto& check : inner) check->expect_each_once("inner");
    EXPECT_EQ(sum.load(), OUTER * (INNER * (INNER - 1) / 2));
  }
}

TEST(Parallel, CallsFromSeveralThreadsAtOnce) {
  constexpr std::size_t CALLERS = 6;
  constexpr std::size_t CALLS = 40;
  std::vector<std::vector<std::size_t>> totals(CALLERS, std::vector<std::size_t>(CALLS));
  {
    std::vector<std::jthread> callers;
    for (std::size_t c = 0; c < CALLERS; ++c) {
      callers.emplace_back([&, c] {
        for (std::size_t k = 0; k < CALLS; ++k) {
          const std::size_t count = 1 + (c * 7 + k) % 60;
          CallCheck check(count, 4);
          std::vector<std::size_t> squares(count);
          for_each_index(
              count, 4, [&](std::size_t worker, std::size_t i) { check.item(worker, i, [&] { squares[i] = i * i; }); });
          check.expect_each_once("concurrent call");
          totals[c][k] = std::accumulate(squares.begin(), squares.end(), std::size_t{0});
        }
      });
    }
  }
  for (std::size_t c = 0; c < CALLERS; ++c) {
    for (std::size_t k = 0; k < CALLS; ++k) {
      const std::size_t n = 1 + (c * 7 + k) % 60;
      EXPECT_EQ(totals[c][k], (n - 1) * n * (2 * n - 1) / 6) << c << " " << k;
    }
  }
}

TEST(Parallel, SameResultsOnOneAndManyThreads) {
  // Per-index results written by whichever thread runs the index must not depend on that thread.
  auto run = [](std::size_t threads) {
    std::vector<std::uint64_t> out(500);
    for_each_index(out.size(), threads, [&](std::size_t, std::size_t i) {
      std::uint64_t h = i * 0x9E3779B97F4A7C15ull;
      for (int r = 0; r < 100; ++r) h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
      out[i] = h;
    });
    return out;
  };
  const std::vector<std::uint64_t> one = run(1);
  EXPECT_EQ(run(4), one);
  EXPECT_EQ(run(64), one);
}

}  // namespace
}  // namespace kelvane::parallel
