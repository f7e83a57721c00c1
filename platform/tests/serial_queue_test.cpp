#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "serial_queue.h"

namespace kelvane {
namespace {

TEST(SerialQueue, RunsJobsOneAtATimeInTheOrderTheyWereQueued) {
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    SerialQueue queue("ai.kelvane.test");
    for (int i = 0; i < 500; ++i) {
      queue.async([&, i] {
        if (running.fetch_add(1) != 0) overlapped = true;
        order.push_back(i);
        running.fetch_sub(1);
      });
    }
  }  // the destructor runs what is still queued
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, SyncReturnsTheValueRethrowsAndDoesNotWaitForItself) {
  SerialQueue queue("ai.kelvane.log.io");
  EXPECT_EQ(queue.sync([] { return 42; }), 42);
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  // A job that asks the queue for a synchronous block runs it at once instead of deadlocking.
  EXPECT_EQ(queue.sync([&] { return queue.sync([&] { return queue.isCurrent() ? 7 : -1; }); }), 7);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, SyncRunsAfterEverythingQueuedBefore) {
  SerialQueue queue("ai.kelvane.test");
  std::vector<int> seen;
  for (int i = 0; i < 100; ++i) queue.async([&, i] { seen.push_back(i); });
  EXPECT_EQ(queue.sync([&] { return seen.size(); }), 100u);
}

TEST(SerialQueue, TheWorkerThreadCarriesTheQueueName) {
  SerialQueue queue("ai.kelvane.log.io");
  const std::string name = queue.sync([] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return std::string(buffer);
  });
  EXPECT_EQ(name, "ai.kelvane.log.");
}

}  // namespace
}  // namespace kelvane
