#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "clock.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, RunsDueTasksInTimeOrderWithTheClockAtEachTasksTime) {
  const WallTime start = std::chrono::system_clock::from_time_t(1'700'000'000);
  VirtualClock clock(start);
  std::vector<std::pair<std::string, std::chrono::milliseconds>> ran;
  auto record = [&](std::string name) {
    return [&, name] {
      ran.emplace_back(name, std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start));
    };
  };
  clock.schedule(300ms, record("c"));
  clock.schedule(100ms, record("a"));
  clock.schedule(100ms, record("a2"));  // same time: order of scheduling
  const auto cancelled = clock.schedule(200ms, record("cancelled"));
  clock.schedule(1000ms, record("later"));
  clock.cancel(cancelled);
  // A task may schedule another; it runs within the same step when it falls inside it.
  clock.schedule(150ms, [&] { clock.schedule(50ms, record("nested")); });

  clock.advance(500ms);
  const std::vector<std::pair<std::string, std::chrono::milliseconds>> expected{
      {"a", 100ms}, {"a2", 100ms}, {"nested", 200ms}, {"c", 300ms}};
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(clock.now(), start + 500ms);
  EXPECT_EQ(clock.pendingCount(), 1u);
  clock.advance(500ms);
  EXPECT_EQ(ran.back().first, "later");
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(SystemScheduler, RunsOnTheEventLoopAndCanBeCancelled) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  Scheduler& scheduler = Scheduler::system();
  bool cancelledRan = false;
  bool ran = false;
  const auto id = scheduler.schedule(10ms, [&] { cancelledRan = true; });
  scheduler.cancel(id);
  QEventLoop loop;
  QElapsedTimer elapsed;
  elapsed.start();
  scheduler.schedule(30ms, [&] {
    ran = true;
    loop.quit();
  });
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);  // a guard, not a measurement
  loop.exec();
  EXPECT_TRUE(ran);
  EXPECT_GE(elapsed.elapsed(), 25);
  EXPECT_FALSE(cancelledRan);
  const auto now = Clock::system().now();
  EXPECT_LT(std::chrono::abs(now - std::chrono::system_clock::now()), 1s);
}

}  // namespace
}  // namespace kelvane
