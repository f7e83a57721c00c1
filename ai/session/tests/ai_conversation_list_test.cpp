// The conversation list's operations over the view model with the scripted client and the virtual
// clock: the delayed search, the day sections in the page's zone, the live dot, selection, a new
// chat and deletion.
#include "ai_conversation_list.h"

#include <gtest/gtest.h>

#include "ai_page_fixture.h"
#include "file_environment.h"
#include "l10n.h"

namespace kelvane {
namespace {

// Drives the list's free functions, such as updateSearchQuery and confirmDeleteSession, on a fresh
// Page per test and reads the outcome from the model's published state, its store or the script's
// record of searches. A script function has to be assigned before the call that uses it. Work that
// waits for a delay needs the clock advanced first, and asynchronous work needs settle() or
// finish() before the expectations. Where a test needs a lightbox, a modal or search results to
// begin with, it puts them in directly with publish().
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using namespace std::chrono_literals;
using test::finish;
using test::Page;
using test::readyRef;
using test::settle;
using test::text;

// Builds a list entry with no active turn id, so the live dot test sets that itself. lastActiveAt
// is in Unix seconds, and the title goes through fromUtf8 because several titles are Chinese.
AISessionInfo session(const char* id, const char* title, qint64 lastActiveAt = 0) {
  AISessionInfo made;
  made.sessionId = QString::fromLatin1(id);
  made.title = QString::fromUtf8(title);
  made.lastActiveAt = lastActiveAt;
  return made;
}

TEST(AIConversationList, TypingSearchesOnceAfterAPauseAndALateAnswerIsDropped) {
  Page page;
  page.fake.script->sessions = [](std::optional<QString>) -> AIResult<AISessionList> {
    return AISessionList{{session("found", "猫的照片")}, std::nullopt};
  };
  // The keys come at 0, 200 and 400 ms and each restarts the 300 ms wait. After the loop the clock
  // stands at 600 ms, only 200 ms after the last key, so no search is due yet.
  for (const char* typed : {"猫", "猫的", "猫的照"}) {
    updateSearchQuery(*page.model, QString::fromUtf8(typed));
    page.clock.advance(200ms);
  }
  // Lets any search that had started reach the script before its absence is checked.
  settle();
  EXPECT_TRUE(page.fake.script->searches.empty()) << "each key within 0.3 s of the last";
  // 200 ms from the loop and 100 ms here make the full 300 ms since the last key.
  page.clock.advance(100ms);
  settle();
  ASSERT_EQ(page.fake.script->searches.size(), 1U);
  EXPECT_EQ(page.fake.script->searches[0], QString::fromUtf8("猫的照"));
  ASSERT_EQ(page.model->published().searchResults.size(), 1U);

  // The same text again starts nothing; clearing empties the results at once.
  updateSearchQuery(*page.model, QString::fromUtf8("猫的照"));
  // Longer than the 300 ms wait, so a search wrongly scheduled for the unchanged text would have
  // run by now.
  page.clock.advance(400ms);
  settle();
  EXPECT_EQ(page.fake.script->searches.size(), 1U);
  updateSearchQuery(*page.model, QString());
  // Checked without settle() or a clock step: clearing has to act within the call itself.
  EXPECT_TRUE(page.model->published().searchResults.empty());

  // An answer that comes after the text changed is not applied.
  auto held = page.fake.hold(QStringLiteral("sessions"));
  updateSearchQuery(*page.model, QStringLiteral("dog"));
  page.clock.advance(300ms);
  settle();
  // The request for "dog" must already be on its way when the text changes. Otherwise the change
  // would only restart the delay and no late answer would exist to drop.
  ASSERT_TRUE(held->waiting());
  // The clock does not move after this, so the search for "dogs" is still waiting when the held
  // answer arrives. That answer carries one session, so empty results mean it was dropped.
  updateSearchQuery(*page.model, QStringLiteral("dogs"));
  held->release();
  settle();
  EXPECT_TRUE(page.model->published().searchResults.empty());

  // A failed search empties the results without a toast.
  page.fake.script->sessions = [](std::optional<QString>) -> AIResult<AISessionList> {
    return std::unexpected(test::offline());
  };
  // No new text is needed: the pause for "dogs" is still running, and this step lets its search
  // run into the failing script.
  page.clock.advance(300ms);
  settle();
  EXPECT_TRUE(page.model->published().searchResults.empty());
  EXPECT_TRUE(page.model->published().toasts.empty());
}

TEST(AIConversationList, SectionsGroupByTheDayInThePagesZone) {
  // Shanghai: 2026-12-19 10:00 local; today starts at 2026-12-19 00:00 +08:00.
  const QTimeZone zone("Asia/Shanghai");
  // An unknown zone id gives an invalid QTimeZone, which would make the day boundaries below
  // meaningless.
  ASSERT_TRUE(zone.isValid());
  Page page;
  // The zone is handed to the model, so the grouping does not depend on the machine running the
  // test.
  page.remake([&](AIImageViewModel::Parts& parts) { parts.zone = zone; });
  const QDateTime now(QDate(2026, 12, 19), QTime(10, 0), zone);
  const qint64 todayStart = QDateTime(QDate(2026, 12, 19), QTime(0, 0), zone).toSecsSinceEpoch();
  // The first second of the last seven days, today included: the 13th to the 19th. Session "b"
  // lies exactly on it and still counts, while "c", one second earlier on the 12th, falls into the
  // earlier group.
  const qint64 sixDaysBefore = QDateTime(QDate(2026, 12, 13), QTime(0, 0), zone).toSecsSinceEpoch();
  page.fake.script->sessions = [&](std::optional<QString>) -> AIResult<AISessionList> {
    return AISessionList{{session("a", "今天开始", todayStart), session("b", "六天前", sixDaysBefore),
                          session("c", "再早一秒", sixDaysBefore - 1), session("d", "昨晚", todayStart - 1)},
                         std::nullopt};
  };
  finish(page.model->store().loadSessions(std::nullopt));
  // The moment is passed in, since the page's virtual clock stands nowhere near this date.
  const auto sections = conversationSections(*page.model, now);
  ASSERT_EQ(sections.size(), 3U);
  // Reduces a section to its ids in order, so the comparisons below check the sorting as well as
  // the membership.
  const auto ids = [](const std::vector<AIConversationMatch>& matches) {
    std::vector<QString> made;
    for (const auto& match : matches) made.push_back(match.session.sessionId);
    return made;
  };
  EXPECT_EQ(sections[0].first, AIConversationGroup::today);
  EXPECT_EQ(ids(sections[0].second), (std::vector<QString>{"a"}));
  EXPECT_EQ(sections[1].first, AIConversationGroup::last7);
  // The service listed "b" before "d"; within a section the later lastActiveAt comes first.
  EXPECT_EQ(ids(sections[1].second), (std::vector<QString>{"d", "b"}));
  EXPECT_EQ(sections[2].first, AIConversationGroup::earlier);
  EXPECT_EQ(ids(sections[2].second), (std::vector<QString>{"c"}));

  // While searching: a title match is highlighted; a session only the service found is listed
  // without; one in both is listed once.
  page.model->publish([&](AIImageViewModel::Published& state) {
    // Published directly rather than typed, so no delayed search can replace the results. Only the
    // title of "b" contains this text, and "z" is known from the results alone.
    state.searchQuery = QString::fromUtf8("六天");
    state.searchResults = {session("b", "六天前", sixDaysBefore), session("z", "服务端找到", todayStart + 5)};
  });
  const auto found = conversationSections(*page.model, now);
  // The earlier group has no match now and is left out rather than returned empty.
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(ids(found[0].second), (std::vector<QString>{"z"}));
  EXPECT_FALSE(found[0].second[0].highlight);
  EXPECT_EQ(ids(found[1].second), (std::vector<QString>{"b"}));
  // The range counts QString's UTF-16 units: the two matched characters are 2 long, not the 6
  // bytes they take in UTF-8.
  EXPECT_EQ(found[1].second[0].highlight, (AITextRange{0, 2}));
}

TEST(AIConversationList, TheLiveDotFollowsTheOpenTurnOrTheListEntry) {
  Page page;
  // Opens s1 without turns, so the first check below finds neither a turn nor an active turn id.
  page.open({});
  AISessionInfo open = session("s1", "open");
  AISessionInfo other = session("s2", "other");
  EXPECT_FALSE(sessionIsLive(*page.model, open));
  AITurnUIState drawing;
  drawing.phase = AITurnPhase::drawing;
  page.model->store().promotePlaceholder(QStringLiteral("t1"), drawing);
  EXPECT_TRUE(sessionIsLive(*page.model, open)) << "no active turn id in its entry, but a turn draws";
  // A leftover id in the entry of the open session. With the turn done below, this id alone would
  // still light the dot if the entry were consulted.
  open.activeTurnId = QStringLiteral("old");
  AITurnUIState done;
  done.phase = AITurnPhase::done;
  // The same turn id again, so the drawing state of t1 is replaced and no second turn is added.
  page.model->store().promotePlaceholder(QStringLiteral("t1"), done);
  EXPECT_FALSE(sessionIsLive(*page.model, open)) << "the open session follows its turns only";
  EXPECT_FALSE(sessionIsLive(*page.model, other));
  // s2 is not open and has no turns in the store, which leaves its list entry as the only source.
  other.activeTurnId = QStringLiteral("t9");
  EXPECT_TRUE(sessionIsLive(*page.model, other));
}

TEST(AIConversationList, SelectingANewChatAndDeletingChangeTheOpenConversation) {
  Page page;
  page.open({});
  // The lightbox serves as the marker: it has to survive selecting s1 again and close when s2 is
  // selected.
  page.model->publish([](AIImageViewModel::Published& state) { state.lightbox = AILightboxState{"t1", 0, false}; });
  selectSession(*page.model, session("s1", "open"));
  EXPECT_TRUE(page.model->published().lightbox) << "the open one: nothing changes";
  // Selecting another session loads its turns, so the script needs an answer before the call.
  page.fake.script->sessionTurns = [](QString) -> AIResult<AITurnList> { return AITurnList{{}, std::nullopt}; };
  selectSession(*page.model, session("s2", "other"));
  // selectSession returns nothing to wait for, so the loading it started is run to its end here.
  settle();
  EXPECT_FALSE(page.model->published().lightbox);
  EXPECT_EQ(page.model->store().currentSessionId(), QStringLiteral("s2"));

  // A new chat keeps ratio and count.
  page.compose([](AIComposerDraft& draft) {
    // Text, template and reference are all filled in, so that each one being cleared shows up
    // below.
    draft.text = QStringLiteral("draft");
    draft.templateId = 3;
    draft.refs = {readyRef()};
    draft.ratio = AIRatio::portrait;
    draft.count = 3;
  });
  // The token is a counter, so the new chat's request for focus shows as a rise of one over this
  // value.
  const qint64 focus = page.model->published().focusToken;
  startNewChat(*page.model);
  settle();
  const AIComposerDraft& composer = page.model->published().composer;
  EXPECT_TRUE(composer.text.isEmpty());
  EXPECT_FALSE(composer.templateId);
  EXPECT_TRUE(composer.refs.empty());
  EXPECT_EQ(composer.ratio, AIRatio::portrait);
  EXPECT_EQ(composer.count, 3);
  EXPECT_EQ(page.model->published().focusToken, focus + 1);
  EXPECT_FALSE(page.model->store().currentSessionId());
}

TEST(AIConversationList, DeletingTheOpenConversationEmptiesThePageAndAFailureKeepsTheRow) {
  Page page;
  page.fake.script->sessions = [](std::optional<QString>) -> AIResult<AISessionList> {
    return AISessionList{{session("s1", "one"), session("s2", "two")}, std::nullopt};
  };
  finish(page.model->store().loadSessions(std::nullopt));
  page.open({});
  // One deletion succeeds and one fails within the same page, chosen by id.
  page.fake.script->deleteSession = [](QString id) -> AIResult<void> {
    if (id == QLatin1String("s1")) return {};
    return std::unexpected(test::offline());
  };
  page.model->publish([](AIImageViewModel::Published& state) {
    // The results hold both sessions, so that each deletion has a row to remove from them.
    state.modal = AIModal{AIModal::DeleteSession{session("s1", "one")}};
    state.searchResults = {session("s1", "one"), session("s2", "two")};
  });
  // The QPointer lets the pending deletion notice if the model is destroyed before the answer
  // comes.
  finish(confirmDeleteSession(QPointer(page.model.get()), QStringLiteral("s1")));
  EXPECT_FALSE(page.model->published().modal);
  EXPECT_FALSE(page.model->store().currentSessionId()) << "an empty conversation";
  EXPECT_TRUE(page.model->store().turnOrder().empty());
  ASSERT_EQ(page.model->store().sessions().size(), 1U);
  ASSERT_EQ(page.model->published().toasts.size(), 1U);
  EXPECT_EQ(page.model->published().toasts[0].kind, AIToast::Kind::success);
  EXPECT_EQ(page.model->published().toasts[0].text, text("desktop.aiimage.toast.deleted"));

  finish(confirmDeleteSession(QPointer(page.model.get()), QStringLiteral("s2")));
  EXPECT_EQ(page.model->store().sessions().size(), 1U) << "a failed deletion keeps the row";
  EXPECT_TRUE(page.model->published().searchResults.empty()) << "but not among the search results";
  // The clock has not moved, so the first deletion's success toast may still be listed; the newest
  // one is at the back.
  EXPECT_EQ(page.model->published().toasts.back().kind, AIToast::Kind::error);
  EXPECT_EQ(page.model->published().toasts.back().text, text("desktop.aiimage.toast.deleteFailed"));
}

TEST(AIConversationList, AToastsActionRevealsItsFileAndRemovesIt) {
  std::vector<QStringList> revealed;
  Page page;
  page.remake([&](AIImageViewModel::Parts& parts) {
    // The lambda keeps a reference to the vector, which is declared before the page so that it
    // outlives the model holding the lambda.
    parts.reveal = [&](const QStringList& paths) { revealed.push_back(paths); };
  });
  page.model->pushToast(AIToast::Kind::success, QStringLiteral("saved"), AIImageViewModel::kToastShort);
  // pushToast takes no action, so the published toast is copied, given one and put back.
  // Everything else pushToast set stays the same in the list and in the argument passed below.
  AIToast toast = page.model->published().toasts[0];
  // The name has a space and a non-ASCII character, which a URL may carry percent-encoded. The
  // reveal function has to receive the plain local path.
  toast.action = AIToast::Reveal{QUrl::fromLocalFile(QStringLiteral("/tmp/图 1.png"))};
  page.model->publish([&](AIImageViewModel::Published& state) { state.toasts[0] = toast; });
  // A second toast shows that performing an action removes only the toast it belongs to.
  page.model->pushToast(AIToast::Kind::info, QStringLiteral("other"), AIImageViewModel::kToastShort);
  performToastAction(*page.model, toast);
  EXPECT_EQ(revealed, (std::vector<QStringList>{{QStringLiteral("/tmp/图 1.png")}}));
  ASSERT_EQ(page.model->published().toasts.size(), 1U);
  EXPECT_EQ(page.model->published().toasts[0].text, QStringLiteral("other"));
  performToastAction(*page.model, page.model->published().toasts[0]);
  EXPECT_TRUE(page.model->published().toasts.empty());
  EXPECT_EQ(revealed.size(), 1U) << "a toast without an action is only removed";
}

}  // namespace
}  // namespace kelvane
