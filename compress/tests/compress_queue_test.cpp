/*
 * Checks how many workers a machine gets, how coroutines hand closures to the shared queue and get
 * back values or exceptions, and how a pool is brought to an end. The threads are real, so the
 * tests order them with atomic flags, and the wait between the two closures has a time limit.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QThreadPool>

#include <atomic>
#include <stdexcept>

#include "compress_queue.h"

namespace kelvane {
namespace {

// QCoreApplication keeps references to these, so they must live as long as the application object.
int argc = 1;
char arg0[] = "compress_queue_test";
char* argv[] = {arg0, nullptr};

// A process may hold one application object; the static creates it on first use and returns the
// same one afterwards.
QCoreApplication& app() {
  static QCoreApplication instance(argc, argv);
  return instance;
}

// The smaller of a memory limit and a processor limit wins, and never less than 1. A physical
// count of 0 is treated like an unreadable one: 3 active processors then give 2. For memory, 3 GiB
// gives 2 and 9 GiB gives 4, so neither rounding half the GiB always up nor always down fits both
// rows.
TEST(CompressQueue, WorkerCountTable) {
  const std::uint64_t GiB = 1ull << 30;
  struct Case {
    std::optional<int> physical;
    int active;
    std::uint64_t memory;
    int expected;
  } cases[] = {
      {4, 8, 8 * GiB, 3},              // min(4, 3)
      {10, 20, 16 * GiB, 8},           // min(8, 8)
      {8, 16, 4 * GiB, 2},             // min(2, 6)
      {2, 4, 64 * GiB, 1},             // min(32, 1)
      {1, 1, 64 * GiB, 1},             // never 0
      {std::nullopt, 6, 32 * GiB, 5},  // unreadable: the active processor count
      {0, 3, 32 * GiB, 2},
      {16, 32, 3 * GiB, 2},
      {16, 32, 9 * GiB, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(computeWorkerCount({c.physical, c.active, c.memory}), c.expected)
        << c.physical.value_or(-1) << " " << c.memory;
  EXPECT_GE(compressWorkerCount(), 1);
  EXPECT_EQ(compressWorkerCount(), compressWorkerCount());
}

TEST(CompressQueue, RunsWorkOffTheCallerAndReturnsValuesAndErrors) {
  app();
  EXPECT_EQ(compressQueue().objectName(), "ai.kelvane.compress");
  // Each closure waits until the other has started: both finish only when they run at the same time.
  std::atomic<int> started{0};
  // Starts true and is cleared by a closure that waited its 10 seconds alone, so a queue with a
  // single thread fails the test instead of hanging it.
  std::atomic<bool> sawOther{true};
  auto work = [&](int v) {
    return [&, v] {
      ++started;
      QDeadlineTimer deadline(10000);
      while (started.load() < 2 && !deadline.hasExpired()) QThread::msleep(1);
      if (started.load() < 2) sawOther = false;
      return v * 2;
    };
  };
  // Both closures are handed over before the first co_await; awaiting the first at once would run
  // them in turn. The result is 3 * 2 + 4 * 2 = 14.
  auto both = [&]() -> QCoro::Task<int> {
    auto a = runOnCompressQueue(work(3));
    auto b = runOnCompressQueue(work(4));
    co_return (co_await a) + (co_await b);
  };
  EXPECT_EQ(QCoro::waitFor(both()), 14);
  EXPECT_TRUE(sawOther.load());

  // The closure's exception reaches the awaiting coroutine.
  auto throwing = []() -> QCoro::Task<int> {
    try {
      co_return co_await runOnCompressQueue([]() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      co_return std::string(e.what()) == "boom" ? -1 : -2;
    }
  };
  EXPECT_EQ(QCoro::waitFor(throwing()), -1);
}

TEST(CompressQueue, FinishingDropsQueuedWorkAndWaitsForRunningWork) {
  QThreadPool pool;
  // One thread, so the second job has to stay queued while the first one runs.
  pool.setMaxThreadCount(1);
  std::atomic<bool> release{false};
  std::atomic<bool> firstDone{false};
  std::atomic<bool> queuedRan{false};
  std::atomic<bool> running{false};
  pool.start([&] {
    running = true;
    while (!release.load()) QThread::msleep(1);
    firstDone = true;
  });
  pool.start([&] { queuedRan = true; });
  while (!running.load()) QThread::msleep(1);

  // The running job holds on: the wait ends without it, and the queued job is gone.
  EXPECT_FALSE(finishPoolWork(pool, std::chrono::milliseconds(50)));
  EXPECT_FALSE(firstDone.load());
  release = true;
  // The job uses the flags above by reference, and they are destroyed before the pool, so it must
  // have ended by here.
  EXPECT_TRUE(finishPoolWork(pool, std::chrono::seconds(30)));
  EXPECT_TRUE(firstDone.load());
  EXPECT_FALSE(queuedRan.load());
  EXPECT_TRUE(finishPoolWork(pool, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace kelvane
