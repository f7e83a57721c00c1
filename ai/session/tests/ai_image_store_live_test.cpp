// The store over the live client and the live event stream against the fake cloud image service on
// 127.0.0.1 (every created turn gets the fake's normal stream): a prompt sent in a new conversation
// shows under the placeholder, then under its turn id until it ends; the list and the opened
// conversation load from the service and, once the service is gone, from the disk cache, marked
// offline. The back-off returns at once; the network path counts as usable.
#include "ai_image_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../../client/tests/ai_sse_live.h"
#include "ai_session_fakes.h"
#include "fake_ai_api.h"
#include "fake_ai_events.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "network_monitor.h"
#include "preferences.h"

namespace kelvane {
namespace {

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using test::noWait;
using test::UsablePath;

struct Service {
  test::FakeApiServer server;
  test::FakeAIEvents events{server};  // before the service, whose route takes all of /api/ai/
  test::FakeAIApi api{server};
  Service() {
    events.mode("every-turn");
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
  }
};

struct LiveStore {
  QTemporaryDir folder;
  UsablePath path;
  std::shared_ptr<const AISSEClient> sse = [this] {
    AISSEClient::Options options;
    options.network = &path;
    options.backoffSleep = [](double, KVCancelToken) { return noWait(); };
    options.backoffSchedule = {0};
    return std::make_shared<const AISSEClient>(std::move(options));
  }();
  AIImageCache cache{folder.path() + QStringLiteral("/AIImage"), 1 << 20, 50, test::offlineFetcher()};
  AIWalletStore wallet{AIImageClient::live()};
  std::unique_ptr<AIImageStore> store = open();

  // Streams started and streams that told their end, so that the test can wait for every stream to
  // finish before it ends.
  int started = 0;
  int ended = 0;

  std::unique_ptr<AIImageStore> open() {
    AITurnStreamer counted = [this](const QString& turnId, const std::optional<QString>& lastEventId,
                                    std::function<void(const AISSEStreamOutput&)> sink) {
      ++started;
      return sse->stream(turnId, lastEventId, [this, sink](const AISSEStreamOutput& output) {
        ended += std::holds_alternative<AISSEEndReason>(output);
        sink(output);
      });
    };
    return std::make_unique<AIImageStore>(AIImageClient::live(), counted, cache, &wallet);
  }
  // Stops the store's streams and waits until each has ended.
  bool close() {
    store.reset();
    return test::waitUntil([this] { return ended == started; }, 60000);
  }
};

TEST(AIImageStoreLive, ASentPromptIsFollowedUntilDoneAndTheConversationOutlivesTheService) {
  test::programHome();
  auto service = std::make_unique<Service>();
  LiveStore live;
  AIImageStore& store = *live.store;

  // The first phase each key was seen in, in order of appearance.
  std::vector<std::pair<QString, AITurnPhase>> seen;
  QObject::connect(&store, &AIImageStore::changed, [&] {
    for (const QString& key : store.turnOrder()) {
      const AITurnPhase phase = store.turns().at(key).phase;
      if (seen.empty() || seen.back() != std::pair(key, phase)) seen.emplace_back(key, phase);
    }
  });
  AITurnDraft draft;
  draft.text = QStringLiteral("一只猫");
  ASSERT_TRUE(test::finish(store.send(draft, QStringLiteral("zh"))));
  ASSERT_TRUE(store.lastCreatedTurnId());
  const QString turnId = *store.lastCreatedTurnId();
  auto ended = [&](AIImageStore& s) { return !isActivePhase(s.turns().at(turnId).phase); };
  ASSERT_TRUE(test::waitUntil([&] { return ended(store); }, 60000));
  // __local__ thinking, then the turn under its id through typing and drawing to its end.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), std::pair(AIImageStore::kLocalKey, AITurnPhase::thinking));
  EXPECT_EQ(seen[1], std::pair(turnId, AITurnPhase::thinking));
  EXPECT_TRUE(std::ranges::count(seen, std::pair(turnId, AITurnPhase::drawing)) == 1);
  EXPECT_EQ(seen.back().first, turnId);
  EXPECT_FALSE(store.turns().at(turnId).errorCode);
  EXPECT_FALSE(store.isReconnecting());
  EXPECT_EQ(store.turnOrder(), std::vector<QString>{turnId});
  EXPECT_EQ(store.turns().at(turnId).text, QStringLiteral("好的，马上画。"));
  ASSERT_EQ(store.turns().at(turnId).imageSlots.size(), 1u);
  EXPECT_EQ(store.turns().at(turnId).imageSlots[0].card, AISlotUI::Card::done);
  const QString sessionId = store.currentSessionId().value_or(QString());
  ASSERT_FALSE(sessionId.isEmpty());

  // The list and the conversation from the service, which the cache keeps.
  test::finish(store.loadSessions(std::nullopt));
  ASSERT_EQ(store.sessions().size(), 1u);
  EXPECT_EQ(store.sessions()[0].sessionId, sessionId);
  test::finish(store.openSession(sessionId));
  EXPECT_EQ(store.turnOrder(), std::vector<QString>{turnId});
  EXPECT_FALSE(store.isOffline());
  ASSERT_TRUE(test::waitUntil([&] { return ended(store); }, 60000));

  // The service is gone: a restarted store shows the cached list, marked offline, and the cached
  // conversation.
  ASSERT_TRUE(live.close());
  service.reset();
  live.store = live.open();
  test::finish(live.store->loadSessions(std::nullopt));
  EXPECT_TRUE(live.store->isOffline());
  ASSERT_EQ(live.store->sessions().size(), 1u);
  EXPECT_EQ(live.store->sessions()[0].sessionId, sessionId);
  test::finish(live.store->openSession(sessionId));
  EXPECT_EQ(live.store->turnOrder(), std::vector<QString>{turnId});
  EXPECT_EQ(live.store->turnInfos().at(turnId).user.text, QStringLiteral("一只猫"));
  EXPECT_TRUE(live.close());
}

}  // namespace
}  // namespace kelvane
