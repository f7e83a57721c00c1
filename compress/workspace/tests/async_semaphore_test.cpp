/*
 * Checks that AsyncSemaphore counts permits, serves its waiters in order and moves signals from
 * other threads to its own. Each test starts take() coroutines, which run up to their first
 * suspension when called and append their names to a shared string, so the string shows who got a
 * permit and when. take() never gives its permit back, so the only signals are the tests' own.
 * Resumptions are posted, so the tests must run the event loop through waitUntil before they look.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <string>
#include <thread>

#include "async_semaphore.h"
#include "desktop_testing.h"
#include "workspace_test_support.h"

namespace kelvane {
namespace {

using test::waitUntil;

// A coroutine that takes a permit, notes its name, and keeps the permit.
QCoro::Task<> take(AsyncSemaphore& semaphore, std::string name, std::string& order) {
  co_await semaphore.wait();
  order += name;
}

TEST(AsyncSemaphore, PermitsGoToWaitersFirstInFirstOut) {
  test::workspaceApp();
  struct Case {
    const char* what;
    int value;
    int signalsBefore;
    const char* waiters;
    const char* atOnce;  // resumed without a signal
    int valueAfterWaits;
  } cases[] = {
      {"two permits, three waiters", 2, 0, "ABC", "AB", 0},
      {"no permit, three waiters", 0, 0, "ABC", "", 0},
      {"signals before waits", 0, 2, "AB", "AB", 0},
      {"more permits than waiters", 3, 0, "AB", "AB", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AsyncSemaphore semaphore(c.value);
    for (int i = 0; i < c.signalsBefore; ++i) semaphore.signal();
    EXPECT_EQ(semaphore.value(), c.value + c.signalsBefore);
    std::string order;
    std::vector<QCoro::Task<>> tasks;
    for (const char* w = c.waiters; *w; ++w) tasks.push_back(take(semaphore, std::string(1, *w), order));
    // Gives a wrongly posted resumption the chance to show itself before the order is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(order, c.atOnce);
    EXPECT_EQ(semaphore.value(), c.valueAfterWaits);
    const std::size_t suspended = std::string(c.waiters).size() - std::string(c.atOnce).size();
    EXPECT_EQ(semaphore.waiterCount(), suspended);

    // Each signal resumes exactly the oldest waiter; the count stays 0 while anyone waits.
    for (std::size_t i = 0; i < suspended; ++i) {
      semaphore.signal();
      // The permit goes straight to the waiter, without passing through the count.
      EXPECT_EQ(semaphore.value(), 0);
      ASSERT_TRUE(waitUntil([&] { return order.size() == std::string(c.atOnce).size() + i + 1; }, 2000));
      EXPECT_EQ(order, std::string(c.waiters).substr(0, order.size()));
    }
    EXPECT_EQ(order, c.waiters);
    semaphore.signal();
    EXPECT_EQ(semaphore.value(), c.valueAfterWaits + 1);
  }
}

TEST(AsyncSemaphore, ALaterCallerQueuesBehindAWaiterBeingResumed) {
  test::workspaceApp();
  AsyncSemaphore semaphore(0);
  std::string order;
  auto a = take(semaphore, "A", order);
  semaphore.signal();  // A's permit, A not yet running
  // The signal already took A off the queue without raising the count, so B finds 0 permits and
  // suspends. Had the count gone up instead, B would run before A.
  auto b = take(semaphore, "B", order);
  EXPECT_EQ(semaphore.waiterCount(), 1u);
  ASSERT_TRUE(waitUntil([&] { return order == "A"; }, 2000));
  semaphore.signal();
  ASSERT_TRUE(waitUntil([&] { return order == "AB"; }, 2000));
}

TEST(AsyncSemaphore, SignalsFromOtherThreadsArePostedToItsOwn) {
  test::workspaceApp();
  AsyncSemaphore semaphore(0);
  std::string order;
  auto a = take(semaphore, "A", order);
  auto b = take(semaphore, "B", order);
  std::thread([&] { semaphore.signal(); }).join();
  std::thread([&] { semaphore.signal(); }).join();
  std::thread([&] { semaphore.signal(); }).join();
  // Nothing changes until the semaphore's thread gets to run the posted signals.
  EXPECT_EQ(semaphore.waiterCount(), 2u);
  // Three signals meet two waiters: A and B take one each and the third raises the count to 1.
  ASSERT_TRUE(waitUntil([&] { return order == "AB" && semaphore.value() == 1; }, 2000));
}

}  // namespace
}  // namespace kelvane
