// The event stream over the network module against the fake cloud image service on 127.0.0.1 (the
// API base address from the preferences): a whole turn, a connection dropped after frame 5 and
// resumed from there (a turn let out frame by frame too), a 401 after frame 3, garbage frames
// reported as unknown while the turn still completes, frames sent one at a time, a silent
// connection given up by the watchdog (in virtual time) and a line without end that ends its
// connection. The back-off returns at once; the path counts as usable.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "ai_sse_live.h"
#include "file_environment.h"

namespace kelvane {
namespace {

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using test::Ids;
using test::Live;

TEST(AISSELive, AWholeTurnEndsAtItsCompletion) {
  test::programHome();
  Live live;
  ASSERT_TRUE(live.follow());
  EXPECT_EQ(live.eventIds(), (Ids{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(live.end(), AISSEEndReason::terminal);
  const auto requests = live.streamRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(test::requestHeader(requests[0], "Accept"), std::optional<std::string>("text/event-stream"));
  EXPECT_EQ(test::requestHeader(requests[0], "X-Kelvane-AI-Features"), std::optional<std::string>("vector"));
  EXPECT_FALSE(test::requestHeader(requests[0], "Last-Event-ID"));
}

TEST(AISSELive, ADroppedConnectionResumesAfterItsLastFrame) {
  test::programHome();
  Live live;
  live.events.mode("drop-after=5");
  ASSERT_TRUE(live.follow());
  EXPECT_EQ(live.eventIds(), (Ids{"1", "2", "3", "4", "5", "6", "7", "8"}));  // none twice
  EXPECT_EQ(live.reconnects(), 1);
  const auto requests = live.streamRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(test::requestHeader(requests[1], "Last-Event-ID"), std::optional<std::string>("5"));
}

// A turn the service lets out frame by frame drops like any other: the connection made again asks
// from its last frame, gets what was let out meanwhile and waits for the rest.
TEST(AISSELive, AHeldBackTurnDroppedMidwayResumesAndWaitsForTheRest) {
  test::programHome();
  Live live;
  live.events.setPacedTurn("t1", test::FakeAIEvents::normalTurn("t1"));
  live.events.release("t1", 3);
  live.events.mode("drop-after=2");
  live.start();
  ASSERT_TRUE(test::waitUntil([&] { return live.eventIds() == Ids{"1", "2", "3"}; }, 60000));
  const auto requests = live.streamRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(test::requestHeader(requests[1], "Last-Event-ID"), std::optional<std::string>("2"));
  EXPECT_FALSE(std::holds_alternative<AISSEEndReason>(live.outputs.back()));

  live.events.release("t1", 6);
  ASSERT_TRUE(live.ended());
  EXPECT_EQ(live.eventIds(), (Ids{"1", "2", "3", "4", "5", "6", "7", "8"}));  // none twice
  EXPECT_EQ(live.end(), AISSEEndReason::terminal);
  EXPECT_EQ(live.reconnects(), 1);
  EXPECT_EQ(live.streamRequests().size(), 2u);
}

TEST(AISSELive, UnauthorizedEndsWithoutRetry) {
  test::programHome();
  Live live;
  live.events.mode("401-after=3");
  ASSERT_TRUE(live.follow());
  EXPECT_EQ(live.eventIds(), (Ids{"1", "2", "3"}));
  EXPECT_EQ(live.end(), AISSEEndReason::unauthorized);
  EXPECT_EQ(live.streamRequests().size(), 2u);
}

TEST(AISSELive, GarbageIsReportedAsUnknownAndTheTurnCompletes) {
  const QString warning = QStringLiteral("AI SSE 未识别事件：turn.unheard_of");
  const auto count = [&] { return test::loggedText(test::programHome()).count(warning); };
  const auto before = count();
  Live live;
  live.events.mode("garbage");
  ASSERT_TRUE(live.follow());
  EXPECT_EQ(live.eventIds(), (Ids{"1", "unknown", "unknown", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(live.end(), AISSEEndReason::terminal);
  EXPECT_EQ(count(), before + 1);
}

TEST(AISSELive, FramesSentOneAtATimeMakeTheSameTurn) {
  test::programHome();
  Live live;
  live.events.mode("slow");
  ASSERT_TRUE(live.follow());
  EXPECT_EQ(live.eventIds(), (Ids{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(live.end(), AISSEEndReason::terminal);
  EXPECT_EQ(live.reconnects(), 0);
  EXPECT_EQ(live.streamRequests().size(), 1u);
}

// The fake holds the first connection's body back for seconds of real time; 46 s of virtual time
// pass on the watchdog's clock meanwhile.
TEST(AISSELive, ASilentConnectionIsGivenUpByTheWatchdogAndFollowedAgain) {
  test::programHome();
  Live live;
  live.events.mode("silent");
  VirtualClock clock(WallTime{} + std::chrono::hours(1000));
  live.start(&clock);
  // The connection is open once the request has arrived and the watchdog is waiting.
  ASSERT_TRUE(test::waitUntil([&] { return !live.streamRequests().empty() && clock.pendingCount() > 0; }));
  clock.advance(std::chrono::seconds(46));
  ASSERT_TRUE(live.ended());
  using State = AISSEConnectionState;
  EXPECT_EQ(live.states(), (std::vector<State>{State{}, State{State::Kind::connected}, State::reconnecting(1, 1, false),
                                               State{State::Kind::resumed}, State{State::Kind::connected}}));
  EXPECT_EQ(live.eventIds(), (Ids{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(live.end(), AISSEEndReason::terminal);
  const auto requests = live.streamRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(test::requestHeader(requests[1], "Last-Event-ID"));  // nothing was seen
}

TEST(AISSELive, ALineWithoutEndEndsItsConnectionAndTheStreamResumes) {
  const QString warning = QStringLiteral("AI SSE 一行或一个事件超过 1 MiB，断开后重连");
  const auto count = [&] { return test::loggedText(test::programHome()).count(warning); };
  const auto before = count();
  Live live;
  live.events.mode("endless-line");
  ASSERT_TRUE(live.follow());
  EXPECT_EQ(live.eventIds(), (Ids{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(live.end(), AISSEEndReason::terminal);
  EXPECT_EQ(live.reconnects(), 1);
  EXPECT_EQ(count(), before + 1);
  const auto requests = live.streamRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(test::requestHeader(requests[1], "Last-Event-ID"), std::optional<std::string>("1"));
}

}  // namespace
}  // namespace kelvane
