// The store of conversations and turns over a scripted client (answers set per case, calls noted,
// replies held until released), a scripted turn stream and a disk cache in a temporary folder:
// the list and its offline copy, opening conversations (also one after another before the first
// answer), refreshing and following live turns, deleting, sending with its placeholder, and the
// outputs of a turn's stream.
#include "ai_image_store.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ai_session_fakes.h"
#include "fake_api_qt.h"
#include "file_environment.h"

namespace kelvane {
namespace {

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using namespace std::chrono_literals;
using Keys = std::vector<QString>;
using Conn = AISSEConnectionState;

// The title is derived from the id, so two records with different ids are unequal and whole lists
// can be compared with EXPECT_EQ to show which source a list came from.
AISessionInfo sessionRecord(const QString& id, qint64 lastActiveAt) {
  AISessionInfo info;
  info.sessionId = id;
  info.title = QStringLiteral("title ") + id;
  info.lastActiveAt = lastActiveAt;
  return info;
}

// The state is the service's raw word, passed on unchecked, which lets a case feed the store a
// word it does not know. The user text is derived from the id, so a test can tell whose record it
// is looking at.
AITurnInfo turnRecord(const QString& id, const QString& state, const QString& sessionId = QStringLiteral("s1")) {
  AITurnInfo turn;
  turn.turnId = id;
  turn.sessionId = sessionId;
  turn.state = state;
  turn.user.text = QStringLiteral("prompt of ") + id;
  return turn;
}

// Nothing is sorted here: the caller has to write the newest turn first, as the store expects from
// the service before it turns the order round for showing.
AITurnList newestFirst(std::vector<AITurnInfo> turns) { return AITurnList{std::move(turns), std::nullopt}; }

AICreateTurnResponse created(const QString& turnId, const QString& sessionId) {
  AICreateTurnResponse response;
  response.turnId = turnId;
  response.sessionId = sessionId;
  response.state = QStringLiteral("accepted");
  return response;
}

// The id is the decimal text of the sequence number, so event 7 has the id "7" and the two cannot
// disagree within a case.
AITurnEvent event(AITurnPayload payload, qint64 seq) {
  AITurnEvent made;
  made.seq = seq;
  made.id = QString::number(seq);
  made.payload = std::move(payload);
  return made;
}

AITurnDraft chatDraft(const QString& text) {
  AITurnDraft draft;
  draft.text = text;
  return draft;
}

// The order of the members matters. They are built from top to bottom and destroyed in reverse, so
// the store, which is given the client, the streams, the cache, the wallet and the clock, comes
// last and goes first. Each fixture has its own temporary folder, so two of them in one test share
// no cached data.
struct Store {
  QTemporaryDir folder;
  test::FakeAIImageClient fake;
  test::ScriptedStreams streams;
  VirtualClock clock{WallTime{} + 1000h};
  AIImageCache cache{folder.path() + QStringLiteral("/AIImage"), 1 << 20, 50, test::offlineFetcher(), clock};
  // The wallet is given an empty client rather than the scripted one, so the call lists checked
  // below hold only what was asked through the fake.
  AIWalletStore wallet{AIImageClient{}};
  AIImageStore store{fake.client(), streams.streamer(), cache, &wallet, clock};

  test::FakeAIImageClient::Script& script() { return *fake.script; }
  // Drives a store operation to its end before the test goes on. The task is taken as an rvalue,
  // so one that was started earlier and kept in a variable has to be moved in.
  void run(QCoro::Task<>&& task) { test::finish(std::move(task)); }
  bool run(QCoro::Task<bool>&& task) { return test::finish(std::move(task)); }
  Keys order() const { return store.turnOrder(); }
  // Looks up with at(), so a missing key throws and fails the case instead of adding an empty
  // turn. The result refers to the store's own entry; a case that compares before and after must
  // copy it first.
  const AITurnUIState& state(const QString& key) const { return store.turns().at(key); }
  // Opens s1 with these records, given newest first.
  void open(std::vector<AITurnInfo> turns, const QString& id = QStringLiteral("s1")) {
    // The answer ignores the id asked for and stays set after this call, so a later opening of
    // another conversation would get the same turns unless the case scripts a new answer.
    script().sessionTurns = [turns](QString) -> AIResult<AITurnList> { return newestFirst(turns); };
    run(store.openSession(id));
  }
};

// Tells three outcomes apart: a service error, a network failure while a list is shown, and a
// network failure with nothing shown. Only the last may bring the cached list to the screen.
TEST(AIImageStore, TheListFallsBackToItsCachedCopyOnlyForWantOfANetworkAndOnlyWhenNoneIsShown) {
  Store s;
  std::vector<AISessionInfo> twelve;
  // Activity times fall from 100 for s0 to 89 for s11, so the list is already in order of latest
  // activity. Comparing all twelve with the cache also shows that none is cut off when saving.
  for (int n = 0; n < 12; ++n) twelve.push_back(sessionRecord(QStringLiteral("s%1").arg(n), 100 - n));
  s.script().sessions = [&](std::optional<QString>) -> AIResult<AISessionList> {
    return AISessionList{twelve, QStringLiteral("c1")};
  };
  s.run(s.store.loadSessions(std::nullopt));
  ASSERT_EQ(s.store.sessions().size(), 12u);
  EXPECT_EQ(s.store.sessionsCursor(), QStringLiteral("c1"));
  EXPECT_EQ(s.cache.cachedSessions(), twelve);

  // A service error changes nothing; a network failure keeps the twelve shown and marks offline.
  s.script().sessions = [](std::optional<QString>) -> AIResult<AISessionList> {
    return std::unexpected(test::refused(500, QStringLiteral("internal")));
  };
  s.run(s.store.loadSessions(std::nullopt));
  EXPECT_FALSE(s.store.isOffline());
  s.script().sessions = [](std::optional<QString>) -> AIResult<AISessionList> {
    return std::unexpected(test::offline());
  };
  // The cache is overwritten with a different list on purpose: if the store replaced the shown
  // list by the cached one, the comparison with the twelve below would fail.
  s.cache.saveSessions({sessionRecord(QStringLiteral("cached"), 1)});
  s.run(s.store.loadSessions(std::nullopt));
  EXPECT_TRUE(s.store.isOffline());
  EXPECT_EQ(s.store.sessions(), twelve);

  // With nothing shown (a restart) the cached list is shown.
  Store restarted;
  // The new fixture has an empty folder of its own, so what an earlier run would have left is put
  // into its cache by hand. No answer is scripted for its list request, which the store sees as a
  // network failure.
  restarted.cache.saveSessions(twelve);
  restarted.run(restarted.store.loadSessions(std::nullopt));
  EXPECT_TRUE(restarted.store.isOffline());
  EXPECT_EQ(restarted.store.sessions(), twelve);
  // One request is all that is made: falling back to the cache does not ask the service again.
  EXPECT_EQ(restarted.script().calls, Keys{"sessions"});
  // A search result is not saved as the offline list.
  restarted.script().sessions = [](std::optional<QString>) -> AIResult<AISessionList> {
    return AISessionList{{sessionRecord(QStringLiteral("found"), 5)}, std::nullopt};
  };
  // The argument is the search text, where the earlier loads passed none. The successful answer
  // also clears the offline mark, while the cache must still hold the twelve.
  restarted.run(restarted.store.loadSessions(QStringLiteral("cat")));
  EXPECT_FALSE(restarted.store.isOffline());
  EXPECT_EQ(restarted.cache.cachedSessions(), twelve);
}

TEST(AIImageStore, OpeningAConversationShowsItsTurnsOldestFirstAndFollowsTheLiveOnes) {
  Store s;
  // Each refresh answers "drawing", also for t3, whose listed state is an unknown word.
  s.script().turn = [](QString id) -> AIResult<AITurnInfo> { return turnRecord(id, QStringLiteral("drawing")); };
  // The unknown word counts as not ended: t3 is refreshed and followed like the drawing t2, and
  // only the completed t1 is left alone.
  s.open({turnRecord(QStringLiteral("t3"), QStringLiteral("odd-word")),
          turnRecord(QStringLiteral("t2"), QStringLiteral("drawing")),
          turnRecord(QStringLiteral("t1"), QStringLiteral("completed"))});
  EXPECT_EQ(s.order(), (Keys{"t1", "t2", "t3"}));
  EXPECT_EQ(s.store.turnInfos().at(QStringLiteral("t1")).user.text, QStringLiteral("prompt of t1"));
  const auto cached = s.cache.cachedTurns(QStringLiteral("s1"));
  ASSERT_EQ(cached.size(), 3u);
  // The cache holds the turns oldest first, although the service listed t3 first. That is why the
  // cached copy is shown as it stands, without another reversal.
  EXPECT_EQ(cached[0].turnId, QStringLiteral("t1"));
  // Only the turns that have not ended are refreshed and followed, one after the other.
  EXPECT_EQ(s.script().calls, (Keys{"turns s1", "turn t2", "turn t3"}));
  EXPECT_EQ(s.streams.turnIds(), (Keys{"t2", "t3"}));
  EXPECT_FALSE(s.store.isOffline());

  // The turns request fails: the cached turns in the order they were cached, nothing reversed.
  Store offline;
  // Nothing is scripted for this fixture, so both the turns request and the refreshes of t2 and t3
  // fail; the saved turns are all it has to show.
  offline.cache.saveTurns(cached, QStringLiteral("s1"));
  offline.run(offline.store.openSession(QStringLiteral("s1")));
  EXPECT_EQ(offline.order(), (Keys{"t1", "t2", "t3"}));
  // A failed refresh still follows the turn.
  EXPECT_EQ(offline.streams.turnIds(), (Keys{"t2", "t3"}));
  // A failed request without a cached copy must still clear the view, or the turns of s1 would
  // stand under another conversation.
  offline.run(offline.store.openSession(QStringLiteral("never-cached")));
  EXPECT_TRUE(offline.order().empty());
  // No conversation: empty, no request, every stream stopped.
  const std::size_t calls = offline.script().calls.size();
  offline.run(offline.store.openSession(std::nullopt));
  EXPECT_EQ(offline.script().calls.size(), calls);
  EXPECT_TRUE(offline.store.turns().empty());
  for (const auto& stream : offline.streams.started) EXPECT_TRUE(stream.token.cancelled());
}

TEST(AIImageStore, AnAnswerForAConversationNoLongerOpenIsDropped) {
  Store s;
  s.script().sessionTurns = [](QString id) -> AIResult<AITurnList> {
    // The turn id is built from the conversation id, so A answers with "A-t" and B with "B-t", and
    // the order checked below shows whose answer was applied.
    return newestFirst({turnRecord(id + QStringLiteral("-t"), QStringLiteral("drawing"), id)});
  };
  s.script().turn = [](QString id) -> AIResult<AITurnInfo> { return turnRecord(id, QStringLiteral("drawing")); };
  // The hold has to be set before the call, since a QCoro task runs at once up to its first
  // suspension. A's request is then left waiting while B opens completely, and A's answer arrives
  // last.
  auto heldA = s.fake.hold(QStringLiteral("turns A"));
  QCoro::Task<> openA = s.store.openSession(QStringLiteral("A"));
  s.run(s.store.openSession(QStringLiteral("B")));
  heldA->release();
  s.run(std::move(openA));
  EXPECT_EQ(s.store.currentSessionId(), QStringLiteral("B"));
  EXPECT_EQ(s.order(), Keys{"B-t"});
  EXPECT_EQ(s.streams.turnIds(), Keys{"B-t"});

  // A live turn's refresh answered after another conversation opened is not applied or followed.
  auto heldRefresh = s.fake.hold(QStringLiteral("turn C-t"));
  QCoro::Task<> openC = s.store.openSession(QStringLiteral("C"));
  // The refresh is the second request of an opening, made after the turns have arrived. Without
  // this wait D could be opened before C had asked for it, and the late answer would not be
  // exercised.
  ASSERT_TRUE(test::waitUntil([&] { return heldRefresh->waiting(); }));
  s.run(s.store.openSession(QStringLiteral("D")));
  heldRefresh->release();
  s.run(std::move(openC));
  EXPECT_EQ(s.order(), Keys{"D-t"});
  // C-t is missing because its stream would have been started only after the refresh, by which
  // time D was open.
  EXPECT_EQ(s.streams.turnIds(), (Keys{"B-t", "D-t"}));
  // A stream output for the old conversation is not applied either.
  s.streams.tell(0, Conn{Conn::Kind::connected});
  EXPECT_FALSE(s.store.turns().contains(QStringLiteral("B-t")));
}

TEST(AIImageStore, DeletingRemovesTheConversationAndClosesItWhenOpen) {
  Store s;
  s.script().sessions = [](std::optional<QString>) -> AIResult<AISessionList> {
    return AISessionList{{sessionRecord(QStringLiteral("s1"), 2), sessionRecord(QStringLiteral("s2"), 1)},
                         std::nullopt};
  };
  s.run(s.store.loadSessions(std::nullopt));
  s.open({turnRecord(QStringLiteral("t1"), QStringLiteral("completed"))});
  // Only s2 may be deleted at first, so the same script covers a deletion beside the open
  // conversation and a refused deletion of the open one.
  s.script().deleteSession = [](QString id) -> AIResult<void> {
    if (id == QLatin1String("s2")) return {};
    return std::unexpected(test::refused(500, QStringLiteral("internal")));
  };
  EXPECT_TRUE(s.run(s.store.deleteSession(QStringLiteral("s2"))));
  EXPECT_EQ(s.store.currentSessionId(), QStringLiteral("s1"));
  EXPECT_EQ(s.order(), Keys{"t1"});
  ASSERT_EQ(s.store.sessions().size(), 1u);
  // A refused deletion changes nothing.
  EXPECT_FALSE(s.run(s.store.deleteSession(QStringLiteral("s1"))));
  EXPECT_EQ(s.store.sessions().size(), 1u);
  // The cached turns must survive a refusal, since the conversation still exists at the service.
  EXPECT_FALSE(s.cache.cachedTurns(QStringLiteral("s1")).empty());
  s.script().deleteSession = [](QString) -> AIResult<void> { return {}; };
  EXPECT_TRUE(s.run(s.store.deleteSession(QStringLiteral("s1"))));
  EXPECT_FALSE(s.store.currentSessionId());
  EXPECT_TRUE(s.store.turns().empty());
  EXPECT_TRUE(s.store.sessions().empty());
  EXPECT_TRUE(s.cache.cachedTurns(QStringLiteral("s1")).empty());
  // The saved list is brought up to date as well; otherwise a deleted conversation would come back
  // at the next offline start.
  EXPECT_TRUE(s.cache.cachedSessions().empty());
}

// Both sends share the one placeholder key, so the placeholder belongs to the latest send. The
// answer to the earlier one is noted as the last created turn but must neither rename the
// placeholder nor start a stream.
TEST(AIImageStore, TwoQuickSendsKeepOnePlaceholderPromotedInPlace) {
  Store s;
  s.script().createTurn = [](const AICreateTurnRequest& request) -> AIResult<AICreateTurnResponse> {
    // The id depends on the text and not on the order of the calls, so "first" gets t1 whichever
    // reply is released first.
    return created(request.text == QLatin1String("first") ? QStringLiteral("t1") : QStringLiteral("t2"),
                   QStringLiteral("new-s"));
  };
  // Each hold is set just before its own send, which lets the two replies be released separately.
  auto first = s.fake.hold(QStringLiteral("create"));
  QCoro::Task<bool> sendFirst = s.store.send(chatDraft(QStringLiteral("first")), QStringLiteral("zh"));
  auto second = s.fake.hold(QStringLiteral("create"));
  QCoro::Task<bool> sendSecond = s.store.send(chatDraft(QStringLiteral("second")), QStringLiteral("zh"));
  EXPECT_EQ(s.order(), Keys{AIImageStore::kLocalKey});
  EXPECT_EQ(s.state(AIImageStore::kLocalKey).phase, AITurnPhase::thinking);
  // A turn that a refresh appended after the placeholder.
  s.store.handleStreamOutput(Conn{Conn::Kind::connecting}, QStringLiteral("other"));
  EXPECT_EQ(s.order(), (Keys{AIImageStore::kLocalKey, "other"}));

  first->release();
  EXPECT_TRUE(s.run(std::move(sendFirst)));
  EXPECT_EQ(s.store.lastCreatedTurnId(), QStringLiteral("t1"));
  EXPECT_EQ(s.order(), (Keys{AIImageStore::kLocalKey, "other"}));
  EXPECT_TRUE(s.streams.started.empty());

  second->release();
  EXPECT_TRUE(s.run(std::move(sendSecond)));
  // t2 takes over position 0 from the placeholder, and "other" stays behind it.
  EXPECT_EQ(s.order(), (Keys{"t2", "other"}));
  EXPECT_EQ(s.state(QStringLiteral("t2")).turnId, QStringLiteral("t2"));
  EXPECT_EQ(s.store.currentSessionId(), QStringLiteral("new-s"));
  EXPECT_EQ(s.streams.turnIds(), Keys{"t2"});
  // The requests: a fresh 32-digit client id each, no conversation yet, the locale given.
  ASSERT_EQ(s.script().created.size(), 2u);
  EXPECT_NE(s.script().created[0].clientTurnId, s.script().created[1].clientTurnId);
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(s.script().created[0].clientTurnId).hasMatch());
  // The second request was made before either answer came, so it could not name the conversation
  // that the first one created.
  EXPECT_FALSE(s.script().created[1].sessionId);
  EXPECT_EQ(s.script().created[1].locale, QStringLiteral("zh"));
}

// The failure decides what happens to the placeholder: missing funds and a network failure leave
// it with an error phase, while missing consent and a busy answer without a turn id remove it. A
// network failure has no HTTP answer, so its status is 0 and its code the generic one.
TEST(AIImageStore, ARefusedSendKeepsOrDropsItsPlaceholderByTheFailedPhase) {
  const struct {
    const char* name;
    AIClientError error;
    bool kept;
    AITurnPhase phase;
    int status;
    const char* code;
  } cases[] = {
      {"no funds", test::refused(402, QStringLiteral("insufficient_points")), true, AITurnPhase::nofunds, 402,
       "insufficient_points"},
      {"network", test::offline(), true, AITurnPhase::failed, 0, "generic"},
      {"consent", test::refused(403, QStringLiteral("consent_required")), false, AITurnPhase::dismissed, 403,
       "consent_required"},
      {"busy without id", test::refused(409, QStringLiteral("turn_in_progress")), false, AITurnPhase::dismissed, 409,
       "turn_in_progress"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row, so no placeholder or failure is carried over from the row
    // before.
    Store s;
    s.script().createTurn = [&](const AICreateTurnRequest&) -> AIResult<AICreateTurnResponse> {
      return std::unexpected(c.error);
    };
    EXPECT_FALSE(s.run(s.store.send(chatDraft(QStringLiteral("hi")), QStringLiteral("zh"))));
    ASSERT_TRUE(s.store.lastSendFailure());
    EXPECT_EQ(s.store.lastSendFailure()->status, c.status);
    EXPECT_EQ(s.store.lastSendFailure()->body.error.toStdString(), c.code);
    EXPECT_FALSE(s.store.lastCreatedTurnId());
    EXPECT_EQ(s.store.turns().contains(AIImageStore::kLocalKey), c.kept);
    EXPECT_EQ(s.order().size(), c.kept ? 1u : 0u);
    // For a dropped placeholder the left side already decides, so the phase is not looked up; at()
    // would throw on the missing key.
    EXPECT_TRUE(!c.kept || s.state(AIImageStore::kLocalKey).phase == c.phase);
  }
}

TEST(AIImageStore, ASendRefusedAsBusyFollowsTheRunningTurnInstead) {
  Store s;
  s.open({turnRecord(QStringLiteral("t0"), QStringLiteral("completed"))});
  s.script().createTurn = [](const AICreateTurnRequest&) -> AIResult<AICreateTurnResponse> {
    // The third argument is the id of the turn that is already running. With it the store has
    // something to follow, unlike the busy row of the cases above.
    return std::unexpected(test::refused(409, QStringLiteral("turn_in_progress"), QStringLiteral("busy")));
  };
  s.script().turn = [](QString id) -> AIResult<AITurnInfo> { return turnRecord(id, QStringLiteral("drawing")); };
  EXPECT_FALSE(s.run(s.store.send(chatDraft(QStringLiteral("hi")), QStringLiteral("zh"))));
  // The placeholder has given way to the running turn, although the send itself still reports
  // false.
  EXPECT_EQ(s.order(), (Keys{"t0", "busy"}));
  EXPECT_EQ(s.state(QStringLiteral("busy")).phase, AITurnPhase::drawing);
  EXPECT_EQ(s.streams.turnIds(), Keys{"busy"});
  EXPECT_EQ(s.script().created[0].sessionId, QStringLiteral("s1"));
}

TEST(AIImageStore, StreamOutputsFoldIntoTheTurnAndTheStoreFlags) {
  Store s;
  s.script().turn = [](QString id) -> AIResult<AITurnInfo> { return turnRecord(id, QStringLiteral("drawing")); };
  // Only "run" is live, so it has the only stream, number 0. Outputs for "done", which has no
  // stream, are handed to the store directly.
  s.open({turnRecord(QStringLiteral("done"), QStringLiteral("completed")),
          turnRecord(QStringLiteral("run"), QStringLiteral("drawing"))});
  ASSERT_EQ(s.streams.turnIds(), Keys{"run"});
  const QString run = QStringLiteral("run");
  const QString done = QStringLiteral("done");
  ASSERT_NE(s.state(done).phase, AITurnPhase::drawing);

  s.streams.tell(0, Conn::reconnecting(1, 1, false));
  EXPECT_TRUE(s.state(run).reconnecting);
  EXPECT_TRUE(s.store.isReconnecting());
  s.streams.tell(0, Conn{Conn::Kind::resumed});
  EXPECT_FALSE(s.state(run).reconnecting);
  EXPECT_FALSE(s.store.isReconnecting());
  EXPECT_EQ(s.store.toast(), AIStoreToast::reconnected);
  // Cleared so that the same toast, expected again below, can only come from the second resumed.
  s.store.clearToast();

  // A turn that is not running: reconnecting leaves it alone; resumed still clears and tells.
  s.store.handleStreamOutput(Conn::reconnecting(2, 2, true), done);
  EXPECT_FALSE(s.state(done).reconnecting);
  EXPECT_FALSE(s.store.isReconnecting());
  s.store.handleStreamOutput(Conn{Conn::Kind::resumed}, done);
  EXPECT_EQ(s.store.toast(), AIStoreToast::reconnected);
  // notFound fails a running turn only; unauthorized marks it and asks for sign-in.
  const AITurnUIState before = s.state(done);
  s.store.handleStreamOutput(AISSEEndReason::notFound, done);
  EXPECT_EQ(s.state(done), before);
  s.streams.tell(0, AISSEEndReason::notFound);
  EXPECT_EQ(s.state(run).phase, AITurnPhase::failed);
  EXPECT_EQ(s.state(run).errorCode, QStringLiteral("generic"));
  // Unlike notFound, this reaches an ended turn too: its error code is set while its phase stays
  // the same.
  s.store.handleStreamOutput(AISSEEndReason::unauthorized, done);
  EXPECT_EQ(s.state(done).errorCode, QStringLiteral("unauthorized"));
  EXPECT_EQ(s.state(done).phase, before.phase);
  EXPECT_EQ(s.store.toast(), AIStoreToast::loginRequired);
}

TEST(AIImageStore, EventsReachTheTurnTheWalletAndTheRecords) {
  Store s;
  s.script().turn = [](QString id) -> AIResult<AITurnInfo> { return turnRecord(id, QStringLiteral("chatting")); };
  s.open({turnRecord(QStringLiteral("t1"), QStringLiteral("chatting"))});
  // The first event has number 5, so the numbers need not start at 1; what counts is that each is
  // higher than the last one applied. 6 is accepted after 5, and the second 6 is dropped, which
  // leaves "Hello".
  s.streams.tell(0, event(AIEvTextDelta{QStringLiteral("Hel")}, 5));
  s.streams.tell(0, event(AIEvTextDelta{QStringLiteral("lo")}, 6));
  s.streams.tell(0, event(AIEvTextDelta{QStringLiteral("late")}, 6));  // seen already
  EXPECT_EQ(s.state(QStringLiteral("t1")).text, QStringLiteral("Hello"));
  // The snapshot carries a whole turn record, with a user text unlike the one loaded at opening,
  // so the check shows that the stored record was replaced and not only the state shown.
  AITurnInfo snapshot = turnRecord(QStringLiteral("t1"), QStringLiteral("chatting"));
  snapshot.user.text = QStringLiteral("from the snapshot");
  s.streams.tell(0, event(AIEvSnapshot{snapshot}, 7));
  EXPECT_EQ(s.store.turnInfos().at(QStringLiteral("t1")).user.text, QStringLiteral("from the snapshot"));
  AIEvTurnError failed;
  failed.code = QStringLiteral("upstream_failed");
  // The failure event brings the balance with it; the wallet must take the 42 from there, as no
  // balance is set or requested by this case.
  failed.balance = AIBalance{42, 0, {}, std::nullopt};
  s.streams.tell(0, event(failed, 8));
  EXPECT_FALSE(isActivePhase(s.state(QStringLiteral("t1")).phase));
  ASSERT_TRUE(s.wallet.balance());
  EXPECT_EQ(s.wallet.balance()->available, 42);
}

TEST(AIImageStore, FollowingATurnAgainReplacesItsStream) {
  Store s;
  s.store.follow(QStringLiteral("t1"), std::nullopt);
  // Following the same turn again cancels the first stream before its outputs could mix with those
  // of the second. The event id is handed on to the new stream, and the turn is still listed once.
  s.store.follow(QStringLiteral("t1"), QStringLiteral("7"));
  ASSERT_EQ(s.streams.started.size(), 2u);
  EXPECT_TRUE(s.streams.started[0].token.cancelled());
  EXPECT_FALSE(s.streams.started[1].token.cancelled());
  EXPECT_EQ(s.streams.started[1].lastEventId, QStringLiteral("7"));
  EXPECT_EQ(s.store.followedTurns(), Keys{"t1"});
  // The first stream's late outputs are not applied; the second's are.
  s.streams.tell(0, Conn{Conn::Kind::resumed});
  EXPECT_FALSE(s.store.toast());
  s.streams.tell(1, Conn{Conn::Kind::resumed});
  EXPECT_EQ(s.store.toast(), AIStoreToast::reconnected);
}

TEST(AIImageStore, UpdatingAnImageReplacesItInEverySlotThatHoldsIt) {
  Store s;
  AITurnInfo turn = turnRecord(QStringLiteral("t1"), QStringLiteral("completed"));
  AISlotInfo slot;
  slot.state = QStringLiteral("completed");
  slot.image = AIImageInfo{};
  slot.image->imageId = QStringLiteral("img1");
  turn.imageSlots = {slot};
  s.open({turn});
  ASSERT_EQ(s.state(QStringLiteral("t1")).imageSlots.size(), 1u);
  ASSERT_TRUE(s.state(QStringLiteral("t1")).imageSlots[0].image);
  AIImageInfo fresh;
  fresh.imageId = QStringLiteral("img1");
  fresh.url = QStringLiteral("https://cdn/new.png");
  // The whole map is copied, so the comparison catches a change to any turn when an unknown image
  // id is passed.
  const auto before = s.store.turns();
  AIImageInfo other = fresh;
  other.imageId = QStringLiteral("nobody");
  s.store.updateImage(other);
  EXPECT_EQ(s.store.turns(), before);
  // Matching goes by the image id alone: the held image had no address set, and the fresh one with
  // the same id brings the new one.
  s.store.updateImage(fresh);
  EXPECT_EQ(s.state(QStringLiteral("t1")).imageSlots[0].image->url, QStringLiteral("https://cdn/new.png"));
}

TEST(AIImageStore, SignOutEmptiesStoreCacheAndWalletButKeepsTheToast) {
  Store s;
  s.script().sessions = [](std::optional<QString>) -> AIResult<AISessionList> {
    return AISessionList{{sessionRecord(QStringLiteral("s1"), 1)}, std::nullopt};
  };
  s.run(s.store.loadSessions(std::nullopt));
  s.script().turn = [](QString id) -> AIResult<AITurnInfo> { return turnRecord(id, QStringLiteral("drawing")); };
  s.open({turnRecord(QStringLiteral("t1"), QStringLiteral("drawing"))});
  // Set directly, so that the wallet has something to lose at sign-out.
  s.wallet.setBalance(AIBalance{5, 0, {}, std::nullopt});
  // This puts up the toast that has to outlast the reset, and it needs the stream, so it must come
  // before the reset cancels it.
  s.streams.tell(0, Conn{Conn::Kind::resumed});
  s.store.reset();
  EXPECT_TRUE(s.store.sessions().empty());
  EXPECT_FALSE(s.store.currentSessionId());
  EXPECT_TRUE(s.store.turns().empty() && s.store.turnOrder().empty() && s.store.turnInfos().empty());
  EXPECT_TRUE(s.streams.started[0].token.cancelled());
  EXPECT_TRUE(s.cache.cachedSessions().empty());
  EXPECT_TRUE(s.cache.cachedTurns(QStringLiteral("s1")).empty());
  EXPECT_FALSE(s.wallet.balance());
  EXPECT_EQ(s.store.toast(), AIStoreToast::reconnected);
}

// Covers the three steps of adopting an account: the first one, the same one again, which must
// keep the list and the cache, and a different one, which must empty both.
TEST(AIImageStore, AnotherAccountEmptiesWhatThePreviousOneLeft) {
  Store s;
  s.store.adoptAccount(QStringLiteral("138****0001"));
  s.script().sessions = [](std::optional<QString>) -> AIResult<AISessionList> {
    return AISessionList{{sessionRecord(QStringLiteral("s1"), 1)}, std::nullopt};
  };
  s.run(s.store.loadSessions(std::nullopt));
  s.store.adoptAccount(QStringLiteral("138****0001"));
  EXPECT_EQ(s.store.sessions().size(), 1u);
  EXPECT_EQ(s.cache.cachedSessions().size(), 1u);
  // Any difference in the account text counts as another user, whose view must not start with the
  // previous user's conversations, neither on screen nor in the offline copy.
  s.store.adoptAccount(QStringLiteral("139****0002"));
  EXPECT_TRUE(s.store.sessions().empty());
  EXPECT_TRUE(s.cache.cachedSessions().empty());
}

}  // namespace
}  // namespace kelvane
