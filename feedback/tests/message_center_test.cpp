// The message client and centre against the local fake API server: the fetch answer's decoding
// table, the requests as the server sees them, the light refresh in virtual time, the marking
// operations with their preconditions, failures that keep the state, and the unread count that
// the account client posts.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "desktop_testing.h"
#include "feedback_testing.h"
#include "message_center.h"
#include "notification_hub.h"

namespace kelvane {
namespace {

using Endpoint = test::FakeFeedbackApi::Endpoint;
using test::FakeResponse;
using test::finish;

// Tests the message code in three layers: decoding of a fetch answer, KVMessageClient's requests,
// and KVMessageCenter, which holds the list and unread count that refreshes and marking change.
// The centre and client tests run against the fake server, loaded with three messages in SetUp;
// finish waits for an operation's result, while activations and hub posts return nothing and are
// followed by waiting on a count. Time comes from a virtual clock that only moves when a test
// advances it. idsOf reduces a list to its ids, so order and membership are compared at once.
std::vector<QString> idsOf(const std::vector<KVMessage>& items) {
  std::vector<QString> ids;
  for (const auto& m : items) ids.push_back(m.id);
  return ids;
}

TEST(MessageDecoding, ElementsTakeTheirFallbacksAndSortNewestFirstStably) {
  const auto result = decodeMessageFetchResult(R"({"items":[
      {"id":42,"type":"FEEDBACK_REPLY","created_at":10},
      {"id":{"x":1},"type":"announcement"}, {"id":null}, {"type":"announcement"},
      {"id":"a","payload":"{\"feedback_id\":\"17\",\"link\":\"https://x.y\"}","created_at":20,"read_at":21},
      {"id":"b","type":"feedback_reply","payload":{"feedback_id":17.9},"created_at":20},
      {"id":"c","payload":"not json","created_at":20},
      {"id":"d","payload":{"feedback_id":"17a","device":{"model":"x"},"device_name":"用不到"}},
      {"id":"e","type":"device_login","payload":{"feedback_id":"+17","device":"str","device_name":"旧电脑"},
       "title":5,"body":"正文","created_at":30}]})");
  ASSERT_TRUE(result);
  // Elements whose id is an object, null or missing are dropped, and the number 42 becomes the
  // text "42". Newest come first: e at 30, then a, b and c, all at 20 and in the order of the
  // answer, then 42 at 10, and d, which has no time and counts as 0.
  EXPECT_EQ(idsOf(result->items), (std::vector<QString>{"e", "a", "b", "c", "42", "d"}));
  const auto& items = result->items;
  // Types are matched by case, so this one is unknown, but its raw text is kept.
  EXPECT_EQ(items[4].type, KVMessageType::unknown);
  EXPECT_EQ(items[4].rawType, QStringLiteral("FEEDBACK_REPLY"));
  EXPECT_EQ(items[3].rawType, QString());
  // This payload arrived as a string holding JSON and is parsed a second time; the id inside it is
  // text as well.
  EXPECT_EQ(items[1].payload, (KVMessagePayload{17, std::nullopt, QStringLiteral("https://x.y")}));
  EXPECT_EQ(items[1].readAt, 21);
  EXPECT_EQ(items[2].payload.feedbackID, 17);
  EXPECT_EQ(items[3].payload, KVMessagePayload::empty);
  EXPECT_EQ(items[5].payload, KVMessagePayload::empty);  // "17a", and a device object without a name
  EXPECT_EQ(items[5].createdAt, 0);
  // "device" is a string here, so the name comes from "device_name"; "+17" is read as 17.
  EXPECT_EQ(items[0].payload, (KVMessagePayload{17, QStringLiteral("旧电脑"), std::nullopt}));
  // A title of the wrong kind counts as absent and is not turned into the text "5".
  EXPECT_EQ(items[0].serverTitle, std::nullopt);
  EXPECT_EQ(items[0].serverBody, QStringLiteral("正文"));
  EXPECT_EQ(result->unreadCount, 5);  // no "unread_count": the items without "read_at"

  // A count sent by the server wins over the list, which may hold fewer messages than are unread:
  // 12 stays 12 with three items.
  EXPECT_EQ(decodeMessageFetchResult(R"({"unread_count":12,"items":[{"id":1},{"id":2},{"id":3}]})")->unreadCount, 12);
  // A count sent as text is ignored and the items are counted instead; a null "read_at" means
  // unread, which gives 1.
  EXPECT_EQ(decodeMessageFetchResult(R"({"unread_count":"12","items":[{"id":1,"read_at":null}]})")->unreadCount, 1);
  // One element that is no object empties the whole list, though the answer itself still counts as
  // decoded.
  EXPECT_TRUE(decodeMessageFetchResult(R"({"items":[{"id":1},7]})")->items.empty());
  for (const char* bad : {"[]", "", "nope", "5"})
    EXPECT_EQ(decodeMessageFetchResult(bad).error(), KVFeedbackError::server(-1)) << bad;
}

// Fractions are cut toward zero, so -17.9 gives -17. Text must be a whole integer, with a sign
// allowed, so "17a" and the empty text give none. Values beyond 64 bits give none in either form
// and are not clamped.
TEST(MessageDecoding, FeedbackIdForms) {
  struct Case {
    const char* json;
    std::optional<qint64> id;
  } cases[] = {{R"("17")", 17},
               {"17", 17},
               {"17.9", 17},
               {"-17.9", -17},
               {R"("17a")", {}},
               {R"("-5")", -5},
               {R"("+5")", 5},
               {R"("")", {}},
               {"true", {}},
               {"1e30", std::nullopt},
               {R"("99999999999999999999")", {}}};
  for (const Case& c : cases) {
    // The value is wrapped in an object because a QJsonDocument holds an object or an array at its
    // top, not a bare value.
    const QJsonObject object = QJsonDocument::fromJson(QByteArray("{\"v\":") + c.json + "}").object();
    EXPECT_EQ(payloadInteger(object.value(QStringLiteral("v"))), c.id) << c.json;
  }
}

class MessageCenterTest : public test::FeedbackServerTest {
 protected:
  void SetUp() override {
    // The base has to run first: it creates api_, which the next line uses.
    test::FeedbackServerTest::SetUp();
    api_->setMessages(kThree);
  }
  // Three messages: two unread (one a feedback reply), one read announcement.
  static constexpr const char* kThree = R"({"unread_count":2,"items":[
      {"id":"r1","type":"feedback_reply","title":"t","body":"回复","payload":{"feedback_id":17},"created_at":300},
      {"id":"d1","type":"device_login","payload":{"device":{"name":"笔记本"}},"created_at":200},
      {"id":"a1","type":"announcement","title":"公告","read_at":150,"created_at":100}]})";

  // Lets the event loop run; true when the fetch count reached `count` (and stays there a moment).
  bool fetchesReach(int count) {
    // Waits for at least the wanted number, then lets the loop run another 100 ms and asks for
    // equality, so that a surplus fetch shows up. For 0 the first wait ends at once and that pause
    // is the whole check.
    const bool reached = test::waitUntil([&] { return api_->count(Endpoint::messages) >= count; }, 5000);
    // The condition is never true, so this simply runs the event loop for the full 100 ms.
    test::waitUntil([] { return false; }, 100);
    return reached && api_->count(Endpoint::messages) == count;
  }
  // Emits the application's own signal without a real change of state, so the test does not depend
  // on window focus.
  static void activate() { emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); }

  // Starts at a round number of seconds, which turns up again as the read time of messages marked
  // locally.
  VirtualClock clock_{WallTime(std::chrono::seconds(1'800'000'000))};
};

TEST_F(MessageCenterTest, FetchAndMarkReadRequestsAsTheServerSeesThem) {
  const KVMessageClient client = KVMessageClient::live();
  // An id containing & and = shows that the query is encoded: unencoded, the server would see a
  // second parameter x.
  const auto fetched = finish(client.fetch(QStringLiteral("id&x=1")));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->unreadCount, 2);
  EXPECT_EQ(idsOf(fetched->items), (std::vector<QString>{"r1", "d1", "a1"}));
  ASSERT_TRUE(
      finish(client.markRead({KVMessageReadRequest::Kind::ids, {QStringLiteral("r1")}, 0}, QStringLiteral("i"))));
  ASSERT_TRUE(finish(client.markRead({KVMessageReadRequest::Kind::feedback, {}, 17}, QStringLiteral("i"))));
  ASSERT_TRUE(finish(client.markRead({KVMessageReadRequest::Kind::all, {}, 0}, QStringLiteral("i"))));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/api/client/messages?install_id=id%26x%3D1&limit=30");
  std::vector<QJsonObject> bodies;
  // The bodies are parsed before comparing, so the order of keys in the sent text does not matter.
  for (const auto& body : api_->markReadBodies())
    bodies.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(body)).object());
  // Each kind sends the install id and one selector only; the unused members of the request, such
  // as the 0 for the feedback id, must not appear.
  const QJsonObject expected[] = {
      {{"install_id", "i"}, {"ids", QJsonArray{"r1"}}},
      {{"install_id", "i"}, {"feedback_id", 17}},
      {{"install_id", "i"}, {"all", true}},
  };
  ASSERT_EQ(bodies.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bodies[i], expected[i]);
  EXPECT_EQ(requests[1].headers.find("Content-Type")->second, "application/json");

  // Here 429 stays a plain server(429), unlike the form's submit, which turns it into rateLimited.
  for (int status : {429, 500}) {
    api_->force(Endpoint::messages, FakeResponse::json("{}", status));
    api_->force(Endpoint::markRead, FakeResponse::json("{}", status));
    EXPECT_EQ(finish(client.fetch(QStringLiteral("i"))).error(), KVFeedbackError::server(status));
    EXPECT_EQ(finish(client.markRead({}, QStringLiteral("i"))).error(), KVFeedbackError::server(status));
  }
}

TEST_F(MessageCenterTest, LightRefreshOnActivationAtMostOnceAMinuteAfterArming) {
  KVMessageCenter center(KVMessageClient::live(), QStringLiteral("i"), clock_);
  activate();
  center.lightRefresh();
  EXPECT_TRUE(fetchesReach(0));  // not armed yet
  center.arm();
  // Arming twice must still lead to a single fetch.
  center.arm();
  ASSERT_TRUE(fetchesReach(1));
  EXPECT_EQ(center.unreadCount(), 2);
  EXPECT_EQ(center.unreadFeedbackReplyCount(), 1);
  EXPECT_EQ(center.items().size(), 3u);

  // The light fetch happened at 0 s and the forced one comes at 30 s. Had the latter restarted the
  // minute, the activation at 60 s would be only 30 s old and fetch nothing.
  clock_.advance(std::chrono::seconds(30));
  finish(center.refresh(true));  // the popover's refresh does not move the minute
  ASSERT_EQ(api_->count(Endpoint::messages), 2);
  clock_.advance(std::chrono::seconds(29));
  activate();
  EXPECT_TRUE(fetchesReach(2));  // 59 s
  clock_.advance(std::chrono::seconds(1));
  activate();
  // The second activation falls on the same instant as the first, so the minute that has just
  // begun holds it back.
  activate();
  EXPECT_TRUE(fetchesReach(3));  // 60 s, once
}

TEST_F(MessageCenterTest, AFailedRefreshKeepsTheListAndCountAndTheNextSuccessClearsTheFlag) {
  KVMessageCenter center(KVMessageClient::live(), QStringLiteral("i"), clock_);
  finish(center.refresh(false));
  ASSERT_EQ(center.items().size(), 3u);
  // A copy, so that it can be compared after the refreshes have had their chance to change the
  // list.
  const auto before = center.items();
  // The first two answers arrive with a good status but cannot be decoded and end as server(-1);
  // the third fails by its status. The centre treats them alike.
  for (FakeResponse failure :
       {FakeResponse::json("[1,2]"), FakeResponse::json("not json"), FakeResponse::json("{}", 503)}) {
    api_->force(Endpoint::messages, failure);
    finish(center.refresh(true));
    EXPECT_TRUE(center.loadFailed());
    EXPECT_FALSE(center.loading());
    EXPECT_EQ(center.items(), before);
    EXPECT_EQ(center.unreadCount(), 2);
  }
  api_->restore(Endpoint::messages);
  finish(center.refresh(false));
  EXPECT_FALSE(center.loadFailed());
  const QString log = test::loggedText(test::programHome());
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] [message] 消息中心拉取失败：server(-1)")));
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] [message] 消息中心拉取失败：server(503)")));
}

TEST_F(MessageCenterTest, MarkingChangesLocallyFirstAndKeepsItWhenTheRequestFails) {
  KVMessageCenter center(KVMessageClient::live(), QStringLiteral("i"), clock_);
  finish(center.refresh(false));
  api_->force(Endpoint::markRead, FakeResponse::json("{}", 500));
  // Copied, because marking changes the centre's own items while this one is being handled.
  const KVMessage device = center.items()[1];
  finish(center.markRead(device));
  // The read time comes from the virtual clock, in seconds. It stays although the request failed,
  // and so does the lowered count, 2 to 1.
  EXPECT_EQ(center.items()[1].readAt, 1'800'000'000);
  EXPECT_EQ(center.unreadCount(), 1);
  finish(center.markRead(center.items()[1]));  // already read: nothing sent
  finish(center.markRead(center.items()[2]));
  // One body in all: the failed request counts, while d1, now read, and a1, read from the start,
  // sent nothing.
  EXPECT_EQ(api_->markReadBodies().size(), 1u);
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("标已读失败 id=d1：server(500)")));

  // A thread without unread replies still sends; other threads and kinds are left alone.
  api_->restore(Endpoint::markRead);
  // No message belongs to thread 99, yet the request goes out, since the server may know of
  // replies that the list does not hold.
  finish(center.markFeedbackThreadRead(99));
  EXPECT_EQ(api_->markReadBodies().size(), 2u);
  EXPECT_FALSE(center.items()[0].readAt);
  // This thread matches r1, the last unread message, so both the total and the feedback reply
  // count fall to 0.
  finish(center.markFeedbackThreadRead(17));
  EXPECT_TRUE(center.items()[0].readAt);
  EXPECT_EQ(center.unreadCount(), 0);
  EXPECT_EQ(center.unreadFeedbackReplyCount(), 0);
}

// Either sign of something unread is enough to send: a count of 5 with every listed item read, or
// a count of 0 with an unread item. Only when both are clear is the request left out.
TEST_F(MessageCenterTest, MarkAllReadPreconditions) {
  struct Case {
    const char* answer;
    qint64 countBefore;  // set through the account client's notification
    bool sends;
  } cases[] = {
      {R"({"unread_count":5,"items":[{"id":"x","read_at":1}]})", 5, true},
      {R"({"unread_count":0,"items":[{"id":"x"}]})", 0, true},
      {R"({"unread_count":0,"items":[{"id":"x","read_at":1}]})", 0, false},
  };
  for (const Case& c : cases) {
    api_->setMessages(c.answer);
    KVMessageCenter center(KVMessageClient::live(), QStringLiteral("i"), clock_);
    finish(center.refresh(false));
    // The fake keeps the bodies of earlier cases, so each case compares with the number it started
    // from.
    const std::size_t sentBefore = api_->markReadBodies().size();
    // The starting count comes from the answer's "unread_count", even where it disagrees with the
    // items.
    EXPECT_EQ(center.unreadCount(), c.countBefore);
    finish(center.markAllRead());
    EXPECT_EQ(api_->markReadBodies().size(), sentBefore + (c.sends ? 1 : 0)) << c.answer;
    EXPECT_EQ(center.unreadCount(), 0);
    EXPECT_TRUE(center.items()[0].readAt);
  }
}

TEST_F(MessageCenterTest, UnreadCountFromTheAccountClientTakesIntegersOnly) {
  KVMessageCenter center(KVMessageClient::live(), QStringLiteral("i"), clock_);
  finish(center.refresh(false));
  NotificationHub::shared().post(QString::fromLatin1(kUnreadCountFetched), QVariantMap{{QStringLiteral("count"), 7}});
  // Only the count follows the notification; the list stays as fetched until the next refresh.
  ASSERT_TRUE(test::waitUntil([&] { return center.unreadCount() == 7; }, 2000));
  EXPECT_EQ(center.items().size(), 3u);
  NotificationHub::shared().post(QString::fromLatin1(kUnreadCountFetched),
                                 QVariantMap{{QStringLiteral("count"), QStringLiteral("9")}});
  NotificationHub::shared().post(QString::fromLatin1(kUnreadCountFetched), QVariant());
  // Gives the two posts time to arrive, as there is no change to wait for: a text "9" and an empty
  // value must both leave the 7 alone.
  test::waitUntil([] { return false; }, 100);
  EXPECT_EQ(center.unreadCount(), 7);
  // Still the one fetch from the start: a posted count does not make the centre load the list
  // again.
  EXPECT_EQ(api_->count(Endpoint::messages), 1);
}

}  // namespace
}  // namespace kelvane
