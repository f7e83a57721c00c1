// Scoped workers taking indices as they ask: every index done once, a worker's buffers never shared
// by two threads at once, failures reported in index order.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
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
  for (std::size_t threads : {1, 4}) {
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

}  // namespace
}  // namespace kelvane::parallel
