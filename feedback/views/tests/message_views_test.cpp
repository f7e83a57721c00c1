// The feedback centre pane and the message popover offscreen: the pending thread from the shell
// and its read mark, the list rows' lines, the confirmation's 2.4 s in virtual time, the failed
// list with its retry; the popover's day groups, headers, mark-all button, deep links and plain
// server text.
#include <QTest>

#include "buttons.h"
#include "feedback_center_pane.h"
#include "feedback_thread_view.h"
#include "feedback_views_testing.h"
#include "l10n.h"
#include "notification_popover.h"

namespace kelvane {
namespace {

using test::ServiceLog;

// ---- the feedback centre

class CenterPane : public ::testing::Test {
 protected:
  // Thread 5 has its content and one team message, so its view shows two bubbles.
  void SetUp() override {
    KVFeedbackThread thread{
        5, QStringLiteral("client_bug"), KVFeedbackStatus::replied, QStringLiteral("导出闪退"), 1'800'000'000, 0, {}};
    thread.messages.push_back({51, KVFeedbackSender::admin, QStringLiteral("已修复"), 1'800'000'100});
    log_->threadsByID[5] = thread;
  }
  // Requests still running refer to the fixture, so they are drained before the pane goes, and the
  // pane goes before the models it was given by reference.
  void TearDown() override {
    EXPECT_TRUE(test::drained(*log_));
    pane_.reset();
  }
  // Called by the test and not by SetUp, so that the served data and the shell's pending thread
  // can be set before the pane exists.
  FeedbackCenterPane& make() {
    pane_ = std::make_unique<FeedbackCenterPane>(
        form_, center_, shell_,
        FeedbackCenterServices{.client = [this] { return test::countingCenterClient(log_); },
                               .scheduler = &clock_,
                               .openUrl =
                                   [this](const QUrl& url) {
                                     // Records the address and reports success, so no browser is
                                     // started and a test can compare exactly what was asked for.
                                     opened_.push_back(url);
                                     return true;
                                   },
                               .supportPage = QUrl(QStringLiteral("https://example.com/support")),
                               .form = {}},
        theme_.get());
    pane_->resize(552, 538);
    return *pane_;
  }
  // Counts only the marks sent for a whole feedback thread, not those that name message ids.
  std::size_t marksFor(qint64 id) const {
    return std::count_if(log_->marks.begin(), log_->marks.end(), [id](const KVMessageReadRequest& r) {
      return r.kind == KVMessageReadRequest::Kind::feedback && r.feedbackID == id;
    });
  }

  std::shared_ptr<ServiceLog> log_ = std::make_shared<ServiceLog>();
  std::unique_ptr<ui::ThemeWatcher> theme_ = test::pinnedTheme();
  // Starts at the same second as the fixture's thread and moves only through advance(). The pane's
  // timers and the message centre share it, so real waiting never makes the confirmation expire.
  VirtualClock clock_{WallTime(std::chrono::seconds(1'800'000'000))};
  KVMessageCenter center_{test::countingMessageClient(log_), QStringLiteral("inst"), clock_};
  AppShellState shell_;
  FeedbackFormModel form_{test::countingFeedback(log_)};
  std::vector<QUrl> opened_;
  // Declared after everything it refers to, so it would also be destroyed first without TearDown.
  std::unique_ptr<FeedbackCenterPane> pane_;
};

TEST_F(CenterPane, APendingThreadIsOpenedOnceWithOneReadMark) {
  log_->items = {test::listItem(5, QStringLiteral("导出闪退"), KVFeedbackStatus::replied, 1)};
  // Set before the pane is built: the request has to be picked up on first show, with no change
  // signal to react to.
  shell_.setPendingFeedbackThreadID(5);
  FeedbackCenterPane& pane = make();
  pane.show();
  // Taken during show() itself, without any wait, so a second show cannot find it again.
  EXPECT_FALSE(shell_.pendingFeedbackThreadID().has_value());
  EXPECT_EQ(pane.model().route(), FeedbackCenterRoute::thread(5));
  // Waiting for the requests as well as the body makes the count below final; a late second mark
  // would be included.
  ASSERT_TRUE(test::waitUntil([&] { return pane.bodyState() == QStringLiteral("thread") && log_->inFlight == 0; }));
  EXPECT_EQ(marksFor(5), 1u);
  ASSERT_NE(pane.threadView(), nullptr);
  EXPECT_EQ(pane.threadView()->bubbles().size(), 2u);

  // Asked again while the compose screen shows: straight to the thread.
  pane.model().setRoute(FeedbackCenterRoute::compose());
  EXPECT_NE(pane.formPane(), nullptr);
  // This time the pane is already visible, so it has to follow the shell's change at once and
  // leave the compose screen.
  shell_.setPendingFeedbackThreadID(5);
  EXPECT_FALSE(shell_.pendingFeedbackThreadID().has_value());
  EXPECT_EQ(pane.model().route(), FeedbackCenterRoute::thread(5));
  ASSERT_TRUE(test::drained(*log_));
  // One mark for each request to open the thread, two in total.
  EXPECT_EQ(marksFor(5), 2u);

  // Hidden and shown again: nothing pending, nothing more sent.
  pane.hide();
  pane.show();
  ASSERT_TRUE(test::drained(*log_));
  EXPECT_EQ(marksFor(5), 2u);
  EXPECT_EQ(log_->lists, 1);  // the list loads once per centre
}

// First checks the line and accessibility text as plain functions of an item and a fixed `now`,
// then the same items as rows in the pane.
TEST_F(CenterPane, RowsShowTheirLastMessageOrTimeAndImages) {
  KVFeedbackListItem answered = test::listItem(1, QStringLiteral("<b>粗体</b>不会生效"), KVFeedbackStatus::replied, 2);
  answered.lastMessage = KVFeedbackMessage{3, KVFeedbackSender::admin, QStringLiteral("已收到"), 1'800'000'050};
  KVFeedbackListItem quiet = test::listItem(2, QStringLiteral("发灰"));
  quiet.imageCount = 2;
  // 300 seconds before `now`, which gives the "5" in the minutes text expected below.
  quiet.createdAt = 1'800'000'000 - 5 * 60;
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
  // With a last message the line is the sender's name, a full-width colon and the body; time and
  // images are left out.
  EXPECT_EQ(feedbackMetaLine(answered, now),
            l10n::localizedString(QStringLiteral("desktop.feedback.teamName")) + QStringLiteral("：已收到"));
  // Only the sender changes, so the different prefix can come from nothing else.
  answered.lastMessage->sender = KVFeedbackSender::user;
  EXPECT_EQ(feedbackMetaLine(answered, now),
            l10n::localizedString(QStringLiteral("desktop.feedback.me")) + QStringLiteral("：已收到"));
  // Without a last message the line falls back to the age and the image count, joined by a middle
  // dot.
  EXPECT_EQ(feedbackMetaLine(quiet, now),
            l10n::localizedString(QStringLiteral("desktop.msg.timeMinutes"), {"5"}) + QStringLiteral(" \u00B7 ") +
                l10n::localizedString(QStringLiteral("desktop.feedback.metaImages"), {"2"}));
  // The tags are expected letter for letter, as server text is not read as markup. The unread part
  // is added for this item only; the next one has no unread replies and ends with its status.
  EXPECT_EQ(feedbackRowAccessibilityText(answered),
            QStringLiteral("<b>粗体</b>不会生效，") + feedbackStatusTitle(KVFeedbackStatus::replied) +
                QStringLiteral("，") + l10n::localizedString(QStringLiteral("desktop.feedback.unreadReply")));
  EXPECT_EQ(feedbackRowAccessibilityText(quiet),
            QStringLiteral("发灰，") + feedbackStatusTitle(KVFeedbackStatus::open));

  log_->items = {answered, quiet};
  FeedbackCenterPane& pane = make();
  pane.show();
  ASSERT_TRUE(test::waitUntil([&] { return pane.rows().size() == 2; }));
  // The last message is now the user's own, yet the dot shows: it follows the unread count of 2
  // and not the sender.
  EXPECT_TRUE(pane.rows()[0]->showsUnreadDot());
  EXPECT_FALSE(pane.rows()[1]->showsUnreadDot());
  // The contact row is present beside a filled list; in the empty state the next test expects
  // none.
  ASSERT_NE(pane.contactRow(), nullptr);
  pane.contactRow()->click();
  EXPECT_EQ(opened_, std::vector<QUrl>{QUrl(QStringLiteral("https://example.com/support"))});

  // A row opens its thread and marks its replies read.
  log_->threadsByID[1] = KVFeedbackThread{1, answered.typeRaw, answered.status, answered.content, 0, 0, {}};
  // The route changes within the click, while the thread itself still has to load.
  pane.rows()[0]->click();
  EXPECT_EQ(pane.model().route(), FeedbackCenterRoute::thread(1));
  ASSERT_TRUE(test::drained(*log_));
  EXPECT_EQ(marksFor(1), 1u);
  pane.backButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return pane.rows().size() == 2; }));
  // The test leaves the served items as they were, with 2 unread, so the dot must go because the
  // thread was opened.
  EXPECT_FALSE(pane.rows()[0]->showsUnreadDot());
}

// Walks through failure, retry, empty list and form, then a failing thread; the request counts
// show that loading is repeated only on a click.
TEST_F(CenterPane, AFailedListOffersOneRetryAndTheEmptyListLeadsToTheForm) {
  log_->failLists = true;
  FeedbackCenterPane& pane = make();
  pane.show();
  ASSERT_TRUE(test::waitUntil([&] { return pane.bodyState() == QStringLiteral("failed"); }));
  ASSERT_NE(pane.retryButton(), nullptr);
  // Cleared before the click, so the retry is the first request that can succeed.
  log_->failLists = false;
  pane.retryButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return pane.bodyState() == QStringLiteral("empty"); }));
  // The failed load and the one retry; an automatic second attempt would make it three.
  EXPECT_EQ(log_->lists, 2);
  EXPECT_EQ(pane.contactRow(), nullptr);
  pane.emptyCallToAction()->click();
  EXPECT_EQ(pane.model().route(), FeedbackCenterRoute::compose());
  // Goes back to the list so that the header's button is tried as a second way to the form.
  pane.backButton()->click();
  pane.newButton()->click();
  EXPECT_EQ(pane.model().route(), FeedbackCenterRoute::compose());

  // A thread that fails to load shows its failure with a retry.
  pane.model().openThread(77);
  // No thread 77 was put into threadsByID, so its load fails.
  ASSERT_TRUE(test::waitUntil([&] { return pane.bodyState() == QStringLiteral("failed"); }));
  // Taken after the failure, so the comparison below counts just what the retry click sends.
  const int threads = log_->threads;
  pane.retryButton()->click();
  ASSERT_TRUE(test::drained(*log_));
  EXPECT_EQ(log_->threads, threads + 1);
}

TEST_F(CenterPane, ASentFeedbackReturnsToTheListWithTheConfirmationFor2400Ms) {
  FeedbackCenterPane& pane = make();
  pane.show();
  pane.model().setRoute(FeedbackCenterRoute::compose());
  FeedbackPane* form = pane.formPane();
  ASSERT_NE(form, nullptr);
  QTest::mouseClick(form->chips()[3], Qt::LeftButton);
  form->contentEditor()->setPlainText(QStringLiteral("整体很好用，谢谢"));
  // Set before submitting, as the centre fetches its list again once the feedback is sent.
  log_->items = {test::listItem(9, QStringLiteral("整体很好用，谢谢"))};
  form->submitButton()->click();
  // Sending is asynchronous; the return to the list is the sign that it succeeded.
  ASSERT_TRUE(test::waitUntil([&] { return pane.model().route() == FeedbackCenterRoute::list(); }));
  EXPECT_TRUE(pane.confirmation()->isVisible());
  ASSERT_TRUE(test::waitUntil([&] { return pane.rows().size() == 1; }));
  EXPECT_EQ(form_.phase(), FeedbackFormModel::Phase::idle);  // the form reset itself for the next one
  // One millisecond short of the limit and then exactly on it: 2399 + 1 = 2400. The waits above
  // took real time, which this clock does not count.
  clock_.advance(std::chrono::milliseconds(2399));
  EXPECT_TRUE(pane.confirmation()->isVisible());
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(pane.confirmation()->isVisible());
}

// ---- the popover

KVMessage messageAt(QString id, KVMessageType type, qint64 createdAt, bool read = false) {
  // Builds a message with the least a row needs. A read one gets a read time one second after its
  // creation, and all share one title, so tests tell them apart by id.
  KVMessage message;
  message.id = std::move(id);
  message.type = type;
  message.rawType = messageTypeRawValue(type);
  message.createdAt = createdAt;
  if (read) message.readAt = createdAt + 1;
  message.serverTitle = QStringLiteral("公告");
  return message;
}

// The zone is passed in, so the result must not depend on the machine's own zone; two zones far
// apart would expose a hidden use of it.
TEST(MessageGroups, TodayIsTheCalendarDayOfNowInTheZone) {
  for (const char* zoneName : {"Asia/Shanghai", "America/Los_Angeles"}) {
    const QTimeZone zone(zoneName);
    ASSERT_TRUE(zone.isValid());
    const QDateTime now(QDate(2027, 3, 10), QTime(9, 30), zone);
    // The last second of the day before. It is under ten hours old at 09:30, so grouping by "the
    // last 24 hours" would wrongly put it under today.
    const qint64 lastNight = QDateTime(QDate(2027, 3, 9), QTime(23, 59, 59), zone).toSecsSinceEpoch();
    const qint64 midnight = QDateTime(QDate(2027, 3, 10), QTime(0, 0, 0), zone).toSecsSinceEpoch();
    // 10:30 on the same day: a time ahead of `now` still counts as today.
    const qint64 later = now.toSecsSinceEpoch() + 3600;  // a skewed clock
    const std::vector<KVMessage> items{messageAt("later", KVMessageType::announcement, later),
                                       messageAt("midnight", KVMessageType::announcement, midnight),
                                       messageAt("lastNight", KVMessageType::announcement, lastNight)};
    const MessageGroups groups = groupMessagesByDay(items, now, zone);
    // Today holds the future message and the one at exactly 00:00:00, so midnight belongs to the
    // new day; the order of the input is kept.
    ASSERT_EQ(groups.today.size(), 2u) << zoneName;
    EXPECT_EQ(groups.today[0].id, QStringLiteral("later"));
    EXPECT_EQ(groups.today[1].id, QStringLiteral("midnight"));
    ASSERT_EQ(groups.earlier.size(), 1u);
    EXPECT_EQ(groups.earlier[0].id, QStringLiteral("lastNight"));
  }
}

class Popover : public ::testing::Test {
 protected:
  // The popover may already have deleted itself, which the QPointer shows as null.
  void TearDown() override {
    if (popover_) popover_->close();
    EXPECT_TRUE(test::drained(*log_));
    // Runs pending deleteLater calls now, while the centre, shell and theme the popover refers to
    // still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  NotificationPopover& open() {
    // Allocated without an owner here because a closed popover deletes itself. The profile
    // callback reads profile_ when it is called, so a test signs in by setting that field.
    popover_ = new NotificationPopover(
        center_, shell_,
        NotificationPopoverServices{.profile = [this] { return profile_; },
                                    .openUrl =
                                        [this](const QUrl& url) {
                                          opened_.push_back(url);
                                          return true;
                                        }},
        [this] { ++closes_; }, theme_.get());
    // Set as the main window would have it, so that a test can see a row's click turn it off.
    shell_.setShowNotifications(true);
    popover_->show();
    // Showing the popover starts the first fetch; the rows are ready for use only after it. EXPECT
    // is used because ASSERT cannot return from a function with a result.
    EXPECT_TRUE(test::waitUntil([&] { return log_->inFlight == 0 && !center_.loading(); }));
    return *popover_;
  }
  // Null when no row has the id. Rows are looked up each time, as a refresh or a new popover may
  // replace them.
  MessageRow* row(const QString& id) {
    for (MessageRow* r : popover_->rows())
      if (r->message().id == id) return r;
    return nullptr;
  }

  std::shared_ptr<ServiceLog> log_ = std::make_shared<ServiceLog>();
  std::unique_ptr<ui::ThemeWatcher> theme_ = test::pinnedTheme();
  KVMessageCenter center_{test::countingMessageClient(log_), QStringLiteral("inst")};
  AppShellState shell_;
  // Empty means signed out.
  std::optional<KVAccountProfile> profile_;
  std::vector<QUrl> opened_;
  int closes_ = 0;
  QPointer<NotificationPopover> popover_;
};

TEST_F(Popover, HeadersOnlyWhenBothGroupsExistAndMarkAllFollowsTheCount) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // The second value, 0, is the server's unread count. It contradicts the unread message "a" on
  // purpose, to show which parts of the popover follow the count and which follow the messages.
  log_->messages = {{messageAt("a", KVMessageType::announcement, now - 10),
                     messageAt("b", KVMessageType::deviceKicked, now - 3 * 86400, true)},
                    0};
  NotificationPopover& popover = open();
  EXPECT_EQ(log_->fetches, 1);
  EXPECT_EQ(popover.bodyState(), QStringLiteral("list"));
  EXPECT_EQ(popover.groupHeaders(), (QStringList{l10n::localizedString(QStringLiteral("desktop.msg.groupToday")),
                                                 l10n::localizedString(QStringLiteral("desktop.msg.groupEarlier"))}));
  // Unread rows but a count of 0: no label, the button off, the rows still marked.
  EXPECT_TRUE(popover.unreadText().isEmpty());
  EXPECT_FALSE(popover.markAllButton()->isEnabled());
  ASSERT_NE(row("a"), nullptr);
  EXPECT_TRUE(row("a")->unread());
  // Row colours follow each message's own read state: a tinted fill for the unread "a", none for
  // "b".
  EXPECT_EQ(row("a")->rowFill(), cards::resolve(feedback_views::kBrandTile, ui::ColorScheme::light));
  EXPECT_EQ(row("b")->rowFill(), QColor(Qt::transparent));
  EXPECT_EQ(row("b")->symbolName(), QStringLiteral("bolt.horizontal.circle"));
  EXPECT_EQ(row("b")->iconColours().second, QColor(0x91, 0x20, 0x18));

  // One group alone has no headers.
  log_->messages = {{messageAt("a", KVMessageType::announcement, now - 10)}, 3};
  (void)QCoro::waitFor(center_.refresh(false));
  // The remaining message is from today, so there is nothing to set it apart from and the header
  // goes.
  EXPECT_TRUE(popover.groupHeaders().isEmpty());
  // One row but a count of 3: the label repeats the server's number, which may include messages
  // not in the list.
  EXPECT_EQ(popover.unreadText(), l10n::localizedString(QStringLiteral("desktop.msg.unread"), {"3"}));
  EXPECT_TRUE(popover.markAllButton()->isEnabled());
  popover.markAllButton()->click();
  ASSERT_TRUE(test::drained(*log_));
  // Marking all is a single request of its own kind, not a list of ids.
  ASSERT_EQ(log_->marks.size(), 1u);
  EXPECT_EQ(log_->marks[0].kind, KVMessageReadRequest::Kind::all);
}

// Nothing is served by default, so the popover starts empty, and the retry button exists only
// after a failure.
TEST_F(Popover, EmptyAndFailedStatesWithARetry) {
  NotificationPopover& popover = open();
  EXPECT_EQ(popover.bodyState(), QStringLiteral("empty"));
  EXPECT_EQ(popover.retryButton(), nullptr);
  log_->failFetches = true;
  (void)QCoro::waitFor(center_.refresh(true));
  EXPECT_EQ(popover.bodyState(), QStringLiteral("failed"));
  ASSERT_NE(popover.retryButton(), nullptr);
  log_->failFetches = false;
  popover.retryButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return popover.bodyState() == QStringLiteral("empty"); }));
  // Opening, the failing refresh and the retry make three fetches.
  EXPECT_EQ(log_->fetches, 3);
}

TEST_F(Popover, AFeedbackReplyOpensSettingsOnItsThread) {
  log_->messages = {{messageAt("r", KVMessageType::feedbackReply, QDateTime::currentSecsSinceEpoch() - 60)}, 1};
  // The payload's feedback id, 42, selects the thread; the message's own id "r" is used for its
  // read mark.
  log_->messages.items[0].payload.feedbackID = 42;
  NotificationPopover& popover = open();
  // The popover deletes itself after the click, so from there on only the guard is consulted and
  // the reference is not used again.
  QPointer<NotificationPopover> guard(&popover);
  row("r")->click();
  // The shell's state is complete as soon as the click returns; only the deletion and the read
  // mark need the event loop.
  EXPECT_FALSE(shell_.showNotifications());
  EXPECT_EQ(shell_.pendingFeedbackThreadID(), 42);
  EXPECT_EQ(shell_.settingsTab(), KVSettingsTab::feedback);
  EXPECT_TRUE(shell_.showSettings());
  // The close callback runs exactly once, although the click both hides the popover and opens the
  // settings.
  EXPECT_EQ(closes_, 1);
  ASSERT_TRUE(test::waitUntil([&] { return !guard; }));
  ASSERT_TRUE(test::drained(*log_));
  // Only the message's own mark is expected: the thread's mark comes from the feedback pane, which
  // does not exist in this test.
  ASSERT_EQ(log_->marks.size(), 1u);
  EXPECT_EQ(log_->marks[0].ids, QStringList{QStringLiteral("r")});
}

TEST_F(Popover, DeviceMessagesNeedASignedInAccountAndLinksMustBeHttps) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // All four are already read, so clicks send no marks, and their ages of 5 to 8 seconds keep them
  // newest first.
  KVMessage device = messageAt("d", KVMessageType::deviceLogin, now - 5, true);
  KVMessage https = messageAt("h", KVMessageType::announcement, now - 6, true);
  https.payload.link = QStringLiteral("https://example.com/news");
  KVMessage file = messageAt("f", KVMessageType::announcement, now - 7, true);
  file.payload.link = QStringLiteral("file:///etc/passwd");
  KVMessage markup = messageAt("m", KVMessageType::announcement, now - 8, true);
  markup.serverTitle = QStringLiteral("<b>新功能</b> &amp; <a href='x'>链接</a>");
  log_->messages = {{device, https, file, markup}, 0};

  open();
  // Title and accessible name carry the tags and the &amp; exactly as served, so they are shown as
  // text.
  EXPECT_EQ(row("m")->titleText(), *markup.serverTitle);
  EXPECT_TRUE(row("m")->accessibleName().startsWith(*markup.serverTitle));
  row("d")->click();  // signed out
  EXPECT_FALSE(shell_.showSettings());
  EXPECT_FALSE(shell_.pendingDevicesFocus());

  profile_ = KVAccountProfile{QStringLiteral("138****0000"), std::nullopt, std::nullopt};
  // A new popover for the signed-in case; the profile was set just before.
  open();
  ASSERT_NE(row("d"), nullptr);
  row("d")->click();
  EXPECT_TRUE(shell_.pendingDevicesFocus());
  EXPECT_EQ(shell_.settingsTab(), KVSettingsTab::account);
  EXPECT_TRUE(shell_.showSettings());

  // Cleared so that the last check speaks for the announcements and not for the device message.
  shell_.setShowSettings(false);
  open();
  // The file: link is clicked before the https one, and the list of opened addresses must then
  // hold just one entry, so this click never reached openUrl.
  row("f")->click();
  open();
  row("h")->click();
  EXPECT_EQ(opened_, std::vector<QUrl>{QUrl(QStringLiteral("https://example.com/news"))});
  EXPECT_FALSE(shell_.showSettings());
}

}  // namespace
}  // namespace kelvane
