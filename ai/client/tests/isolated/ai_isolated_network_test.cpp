// Run in a network namespace of its own with only the loopback up (scripts/isolated-network; the
// program is registered only where such a namespace can be made) and without the system bus, so
// that no NetworkManager answers: the system's glib backend reports the network gone, while a
// stream over 127.0.0.1 still follows a whole turn.
#include <QCoreApplication>
#include <QNetworkInformation>

#include <gtest/gtest.h>

#include "../ai_sse_live.h"
#include "file_environment.h"

namespace kelvane {
namespace {

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

TEST(AIIsolatedNetwork, TheSystemSeesNoNetworkWhileALoopbackStreamWorks) {
  test::programHome();
  KVNetworkMonitor system;
  AINetworkMonitor monitor(&system);
  monitor.start();
  ASSERT_NE(QNetworkInformation::instance(), nullptr);
  EXPECT_EQ(QNetworkInformation::instance()->backendName(), QStringLiteral("glib"));
  EXPECT_TRUE(test::waitUntil([&] { return !monitor.isSatisfied(); }));
  EXPECT_EQ(QNetworkInformation::instance()->reachability(), QNetworkInformation::Reachability::Disconnected);

  test::Live live;
  ASSERT_TRUE(live.follow());
  EXPECT_EQ(live.eventIds(), (test::Ids{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(live.end(), AISSEEndReason::terminal);
  EXPECT_FALSE(monitor.isSatisfied());
}

}  // namespace
}  // namespace kelvane
