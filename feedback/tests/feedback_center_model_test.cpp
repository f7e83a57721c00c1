// The feedback centre model against the local fake API server: the list flags and when a load is
// skipped, the provisional thread and the read mark, replies, the form's success hand-over in
// virtual time, and results that arrive after the user opened another thread.
#include "feedback_center_model.h"
#include "desktop_testing.h"
#include "feedback_testing.h"

namespace kelvane {
namespace {

using Endpoint = test::FakeFeedbackApi::Endpoint;
using test::FakeResponse;
using test::finish;
using Route = FeedbackCenterRoute;

// Item 1 has two unread replies and item 2 has one, so a test can tell whose count was cleared.
// Item 2 leaves out the status and the images.
constexpr const char* kList = R"({"items":[
    {"id":1,"type":"client_bug","status":"replied","content":"闪退","images":2,"unread_replies":2,"created_at":50},
    {"id":2,"type":"quality","content":"发灰","unread_replies":1,"created_at":40}]})";
constexpr const char* kThread1 = R"({"feedback":{"id":1,"type":"client_bug","status":"replied","content":"闪退"},
    "items":[{"id":11,"sender":"user","body":"闪退","created_at":50},{"id":12,"sender":"admin","body":"已修复","created_at":60}]})";
constexpr const char* kThread2 =
    R"({"feedback":{"id":2,"content":"发灰"},"items":[{"id":21,"body":"发灰","created_at":40}]})";

class FeedbackCenterModelTest : public test::FeedbackServerTest {
 protected:
  void SetUp() override {
    test::FeedbackServerTest::SetUp();
    api_->setList(kList);
    api_->setThread(1, kThread1);
    api_->setThread(2, kThread2);
  }
  // The model gets the virtual clock, so its timed changes happen when a test advances clock_,
  // while the requests run in real time.
  FeedbackCenterModel make() {
    return FeedbackCenterModel(KVFeedbackCenterClient::live(), QStringLiteral("inst"), clock_);
  }
  // Gives what waitUntil gives, so a caller has to assert it before reading the model's results.
  static bool idle(const FeedbackCenterModel& model) {
    return test::waitUntil([&] { return !model.threadLoading() && !model.listLoading() && !model.replySending(); });
  }
  VirtualClock clock_{WallTime(std::chrono::seconds(1'800'000'000))};
};

// The request count tells a skipped load from a repeated one: the failed load and its retry make
// 2, the unforced call after them adds nothing, and the forced one makes 3.
TEST_F(FeedbackCenterModelTest, ListLoadsOnceUnlessForcedAndNeverTwiceAtATime) {
  auto model = make();
  api_->force(Endpoint::list, FakeResponse::json("{}", 500));
  finish(model.loadList(false));
  EXPECT_TRUE(model.listFailed());
  EXPECT_FALSE(model.listLoadedOnce());
  api_->restore(Endpoint::list);
  finish(model.loadList(false));  // the failed first load is tried again
  EXPECT_EQ(model.items().size(), 2u);
  EXPECT_FALSE(model.listFailed());
  finish(model.loadList(false));
  EXPECT_EQ(api_->count(Endpoint::list), 2);
  finish(model.loadList(true));
  EXPECT_EQ(api_->count(Endpoint::list), 3);

  // While one runs, a second (forced) call makes no request.
  FakeResponse slow = FakeResponse::json(kList);
  // The pause keeps the first load open long enough for the second call to meet it.
  slow.pause = std::chrono::milliseconds(300);
  api_->force(Endpoint::list, slow);
  // The task runs up to its first wait as soon as it is called, so the loading flag is already set
  // on the next line.
  auto running = model.loadList(true);
  EXPECT_TRUE(model.listLoading());
  finish(model.loadList(true));
  finish(std::move(running));
  EXPECT_EQ(api_->count(Endpoint::list), 4);

  // A failed reload keeps the list.
  api_->force(Endpoint::list, FakeResponse::json("[]"));
  // The forced answer is an array instead of an object with "items", so the load counts as failed
  // on its content.
  finish(model.loadList(true));
  EXPECT_TRUE(model.listFailed());
  EXPECT_EQ(model.items().size(), 2u);
}

TEST_F(FeedbackCenterModelTest, OpeningShowsAProvisionalThreadThenTheLoadedOneAndClearsUnreadReplies) {
  auto model = make();
  finish(model.loadList(false));
  // A draft and an error left from before must not show up under the thread that is opened next.
  model.setReplyText(QStringLiteral("旧草稿"));
  model.setReplyError(KVFeedbackError::network());
  model.openThread(1);
  EXPECT_EQ(model.route(), Route::thread(1));
  EXPECT_TRUE(model.replyText().isEmpty());
  EXPECT_FALSE(model.replyError());
  ASSERT_TRUE(model.thread());
  // Checked before any answer can arrive: the text, status, time 50 and image count 2 come from
  // the list's entry, and the messages are still empty.
  EXPECT_EQ(*model.thread(),
            (KVFeedbackThread{
                1, QStringLiteral("client_bug"), KVFeedbackStatus::replied, QStringLiteral("闪退"), 50, 2, {}}));
  ASSERT_TRUE(idle(model));
  EXPECT_EQ(model.thread()->messages.size(), 2u);
  EXPECT_EQ(model.items()[0].unreadReplies, 0);
  EXPECT_EQ(model.items()[1].unreadReplies, 1);
  EXPECT_EQ(server_->requests().back().target, "/api/client/feedback/1/messages?install_id=inst");

  model.openThread(7);  // not in the list: nothing held until it loads; it fails
  EXPECT_FALSE(model.thread());
  ASSERT_TRUE(idle(model));
  EXPECT_TRUE(model.threadFailed());
  EXPECT_FALSE(model.thread());
}

TEST_F(FeedbackCenterModelTest, RepliesAreTrimmedAndSentOnlyFromAThread) {
  auto model = make();
  finish(model.loadList(false));
  // This text would be sent from a thread, so only the route can hold it back here.
  model.setReplyText(QStringLiteral(" 试过了 \n"));
  finish(model.sendReply());  // route list
  model.setRoute(Route::compose());
  finish(model.sendReply());
  EXPECT_EQ(api_->count(Endpoint::reply), 0);

  model.openThread(1);
  ASSERT_TRUE(idle(model));
  model.setReplyText(QStringLiteral(" \n\t "));
  finish(model.sendReply());
  EXPECT_EQ(api_->count(Endpoint::reply), 0);
  model.setReplyText(QStringLiteral(" 试过了 \n"));
  finish(model.sendReply());
  ASSERT_EQ(api_->replyBodies().size(), 1u);
  // The trimming is the model's work; the client sends the content as it is given.
  EXPECT_NE(api_->replyBodies()[0].find("\"content\":\"试过了\""), std::string::npos);
  EXPECT_EQ(model.thread()->messages.back().body, QStringLiteral("试过了"));
  EXPECT_TRUE(model.replyText().isEmpty());

  // A refused reply keeps the typed text for another try and adds no message: the count stays at
  // the two loaded ones plus the reply that went through.
  api_->force(Endpoint::reply, FakeResponse::json("{}", 429));
  model.setReplyText(QStringLiteral("再试一次"));
  finish(model.sendReply());
  EXPECT_EQ(model.replyError(), KVFeedbackError::rateLimited());
  EXPECT_EQ(model.replyText(), QStringLiteral("再试一次"));
  EXPECT_EQ(model.thread()->messages.size(), 3u);
}

TEST_F(FeedbackCenterModelTest, FormSuccessReturnsToTheListWithAConfirmationAndAForcedReload) {
  auto model = make();
  finish(model.loadList(false));
  model.setRoute(Route::compose());
  model.setReplyError(KVFeedbackError::network());
  model.handleFormSuccess();
  EXPECT_EQ(model.route(), Route::list());
  EXPECT_FALSE(model.replyError());
  EXPECT_TRUE(model.successToast());
  // handleFormSuccess returns before its reload is done. The list had already loaded once, so a
  // second request shows that the reload was forced.
  ASSERT_TRUE(test::waitUntil([&] { return api_->count(Endpoint::list) == 2 && !model.listLoading(); }));
  // The confirmation lasts 2400 ms of virtual time: still there at 2399, gone one millisecond
  // later.
  clock_.advance(std::chrono::milliseconds(2399));
  EXPECT_TRUE(model.successToast());
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(model.successToast());
}

TEST_F(FeedbackCenterModelTest, ResultsForAThreadLeftMeanwhileStayOutOfTheOneOpenNow) {
  auto model = make();
  finish(model.loadList(false));
  FakeResponse slow = FakeResponse::json(kThread1);
  slow.pause = std::chrono::milliseconds(300);
  api_->setThread(1, slow);
  model.openThread(1);
  ASSERT_TRUE(model.threadLoading());
  // The provisional thread of item 2 replaces that of item 1 at once, without waiting for either
  // answer.
  model.openThread(2);  // while thread 1 loads
  EXPECT_EQ(model.thread()->id, 2);
  ASSERT_TRUE(test::waitUntil([&] { return api_->count(Endpoint::thread) == 2 && !model.threadLoading(); }));
  ASSERT_TRUE(model.thread());
  EXPECT_EQ(model.thread()->id, 2);
  EXPECT_EQ(model.thread()->messages.size(), 1u);
  EXPECT_EQ(model.items()[0].unreadReplies, 0);  // thread 1 was read all the same

  // A reply to thread 2 that comes back after thread 1 was opened does not land in thread 1.
  FakeResponse slowReply = FakeResponse::json(R"({"id":99,"sender":"user","body":"给二号","created_at":70})");
  slowReply.pause = std::chrono::milliseconds(300);
  api_->force(Endpoint::reply, slowReply);
  // Thread 1 answers without a pause again, so it can load while the reply to thread 2 is still
  // held back.
  api_->setThread(1, kThread1);
  model.setReplyText(QStringLiteral("给二号"));
  auto sending = model.sendReply();
  model.openThread(1);
  finish(std::move(sending));
  ASSERT_TRUE(idle(model));
  EXPECT_EQ(model.thread()->id, 1);
  // Id 99 occurs only in the delayed reply; thread 1 itself holds 11 and 12.
  for (const auto& message : model.thread()->messages) EXPECT_NE(message.id, 99);
}

}  // namespace
}  // namespace kelvane
