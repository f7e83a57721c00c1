// The path monitor's waits in virtual time: at once while usable with the flag, the whole time-out
// without it, every waiter woken once when the path comes back, a time-out after a wake resuming
// nothing, cancellation ending a wait and leaving no entry, and a path going away waking nobody.
#include "ai_network_monitor.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "fake_api_qt.h"
#include "file_environment.h"
#include "network_monitor.h"

namespace kelvane {
namespace {

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using namespace std::chrono_literals;

struct Waits {
  KVNetworkMonitor system;
  VirtualClock clock{WallTime{} + 1000h};
  AINetworkMonitor monitor{&system, clock};
  std::vector<std::string> log;

  static QCoro::Task<> waitAndNote(Waits* self, std::string name, std::optional<std::chrono::milliseconds> timeout,
                                   bool resumeIfSatisfied, KVCancelToken token) {
    auto waiting = self->monitor.wait(timeout, resumeIfSatisfied, std::move(token));
    co_await std::move(waiting);
    self->log.push_back(name);
  }
  void start(const char* name, std::optional<std::chrono::milliseconds> timeout, bool flag,
             KVCancelToken token = KVCancelToken()) {
    waitAndNote(this, name, timeout, flag, std::move(token));
  }
};

TEST(AINetworkMonitor, UsablePathWithAndWithoutTheFlag) {
  Waits w;
  EXPECT_TRUE(w.monitor.isSatisfied());
  w.start("flag", 5s, true);
  EXPECT_EQ(w.log, std::vector<std::string>{"flag"});
  w.start("no flag", 5s, false);
  w.clock.advance(4999ms);
  EXPECT_EQ(w.log.size(), 1u);
  w.clock.advance(1ms);
  EXPECT_EQ(w.log, (std::vector<std::string>{"flag", "no flag"}));
  EXPECT_EQ(w.monitor.waiterCount(), 0u);
}

TEST(AINetworkMonitor, ThePathComingBackWakesEveryWaiterOnce) {
  Waits w;
  w.monitor.pathUpdate(false);
  w.start("a", std::nullopt, true);
  w.start("b", std::nullopt, true);
  w.start("c", 10s, true);
  EXPECT_EQ(w.monitor.waiterCount(), 3u);
  w.monitor.pathUpdate(false);  // still unusable
  w.clock.advance(1s);
  EXPECT_TRUE(w.log.empty());
  w.monitor.pathUpdate(true);
  EXPECT_EQ(w.log, (std::vector<std::string>{"a", "b", "c"}));
  // c's time-out passes later and resumes nothing; a path still usable wakes nobody.
  w.clock.advance(20s);
  w.monitor.pathUpdate(true);
  EXPECT_EQ(w.log.size(), 3u);
  EXPECT_EQ(w.clock.pendingCount(), 0u);
}

TEST(AINetworkMonitor, CancellationEndsAWaitAndThePathGoingAwayWakesNobody) {
  Waits w;
  KVCancelToken token;
  w.start("cancelled", std::nullopt, false, token);
  w.start("stays", 30s, false);
  w.monitor.pathUpdate(false);
  EXPECT_TRUE(w.log.empty());
  token.cancel();
  EXPECT_EQ(w.log, std::vector<std::string>{"cancelled"});
  EXPECT_EQ(w.monitor.waiterCount(), 1u);
  token.cancel();
  w.clock.advance(30s);
  EXPECT_EQ(w.log, (std::vector<std::string>{"cancelled", "stays"}));
  // A token cancelled before the wait: at once.
  w.start("already", std::nullopt, false, token);
  EXPECT_EQ(w.log.back(), "already");
  EXPECT_EQ(w.monitor.waiterCount(), 0u);
}

TEST(AINetworkMonitor, StartingTwiceFollowsTheSystemOnce) {
  KVNetworkMonitor system;
  VirtualClock clock{WallTime{} + 1000h};
  AINetworkMonitor monitor{&system, clock};
  monitor.start();
  monitor.start();
  // The system monitor reports through the one handler installed.
  system.pathUpdate(false, false);
  EXPECT_FALSE(monitor.isSatisfied());
  system.pathUpdate(true, false);
  EXPECT_TRUE(monitor.isSatisfied());
}

}  // namespace
}  // namespace kelvane
