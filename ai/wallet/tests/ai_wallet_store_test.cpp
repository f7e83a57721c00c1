// The wallet store over a scripted client (answers set per case, calls noted, replies held until
// released): the refresh and its failures, ledger paging with its cursor, ends and failures, the
// generation that drops replies sent before a reset, and the chip's mark from turn changes.
#include "ai_wallet_store.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "ai_wallet_fakes.h"
#include "fake_api_qt.h"
#include "file_environment.h"

namespace kelvane {
namespace {

const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

AIBalance balanceOf(qint64 available, qint64 frozen = 0) { return AIBalance{available, frozen, {}, std::nullopt}; }

// The defaults match what ledgerEntries() fills in, so entry("e1") stands for the same row as the
// generated e1.
AILedgerEntry entry(const QString& id, qint64 points = -4) {
  AILedgerEntry made;
  made.id = id;
  made.kind = QStringLiteral("generate");
  made.points = points;
  made.at = 1700000000;
  return made;
}

std::vector<AILedgerEntry> entries(int from, int count) { return test::ledgerEntries(from, count); }

// The service is declared before the store because the store's initializer calls service.client().
// The client's operations share the script, so an answer set later in a test reaches the store
// that already exists.
struct Fixture {
  test::WalletService service;
  AIWalletStore store{service.client()};
  test::WalletService::Script& script() { return *service.script; }
  void run(QCoro::Task<>&& task) { test::finish(std::move(task)); }
  void serveLedger(int total) { script().ledger = test::pagedLedger(total); }
  std::vector<QString> ids() const {
    std::vector<QString> made;
    for (const auto& e : store.ledger()) made.push_back(e.id);
    return made;
  }
};

// Only two figures vary, so a test that compares prices sees differences in those alone.
AIPrices pricesOf(qint64 standard, std::optional<qint64> vectorize = std::nullopt) {
  return AIPrices{2, standard, 8, 1, vectorize};
}

TEST(AIWalletStore, ARefreshStoresBalanceAndPricesAndAFailureKeepsThem) {
  Fixture f;
  int balanceSignals = 0;
  QObject::connect(&f.store, &AIWalletStore::balanceChanged, [&] { ++balanceSignals; });
  f.script().wallet = [] { return AIResult<AIWallet>(AIWallet{balanceOf(120, 3), pricesOf(4, 6)}); };
  // The hold has to be placed before the call, since the service looks it up when the call is
  // made. It is used up by that call, so the later refreshes in this test are answered without
  // waiting.
  auto held = f.service.hold(QStringLiteral("wallet"));
  QCoro::Task<> refresh = f.store.refresh();
  // Checked while the reply is held, the only point at which the loading flag can be seen set.
  EXPECT_TRUE(f.store.isLoading());
  held->release();
  f.run(std::move(refresh));
  EXPECT_FALSE(f.store.isLoading());
  EXPECT_EQ(f.store.balance(), balanceOf(120, 3));
  EXPECT_EQ(f.store.prices(), pricesOf(4, 6));
  EXPECT_FALSE(f.store.loadFailed());
  EXPECT_EQ(balanceSignals, 1);

  // A refused, a lost and an unreadable reply alike keep what was known and set the failure.
  for (const AIClientError& error : {test::refused(500, QStringLiteral("internal")), test::offline(),
                                     AIClientError::decode(QStringLiteral("not JSON"), std::nullopt)}) {
    // The error is captured by value, because the script keeps the function beyond this pass of
    // the loop.
    f.script().wallet = [error] { return AIResult<AIWallet>(std::unexpected(error)); };
    f.run(f.store.refresh());
    EXPECT_TRUE(f.store.loadFailed());
    EXPECT_FALSE(f.store.isLoading());
    EXPECT_EQ(f.store.balance(), balanceOf(120, 3));
    EXPECT_EQ(f.store.prices(), pricesOf(4, 6));
  }

  // A reply without prices forgets the earlier ones; its success clears the failure.
  f.script().wallet = [] { return AIResult<AIWallet>(AIWallet{balanceOf(90), std::nullopt}); };
  // The balance goes from 120 to 90 and the prices from a value to none, which tells a stored
  // empty value apart from one that was skipped.
  f.run(f.store.refresh());
  EXPECT_EQ(f.store.balance(), balanceOf(90));
  EXPECT_FALSE(f.store.prices());
  EXPECT_FALSE(f.store.loadFailed());
  // One held refresh, three failures and this last success make five calls.
  EXPECT_EQ(f.script().calls.size(), 5u);
}

TEST(AIWalletStore, LedgerPagesFollowTheCursorUntilAPageEndsIt) {
  Fixture f;
  // 26 entries give three pages: e0 to e4 with cursor c5, e5 to e24 with cursor c25, then e25
  // alone without a cursor.
  f.serveLedger(26);
  f.run(f.store.loadLedger(true, 5));
  EXPECT_EQ(f.ids(), (std::vector<QString>{"e0", "e1", "e2", "e3", "e4"}));
  EXPECT_EQ(f.store.ledgerCursor(), QStringLiteral("c5"));
  EXPECT_TRUE(f.store.hasMoreLedger());

  // "All" and the loading row ask for the same page at once: one request, each entry listed once.
  auto held = f.service.hold(QStringLiteral("ledger 20 c5"));
  // The hold keeps the first load waiting, so its cursor is still noted as on its way when the
  // second load starts. The second therefore finishes without a call.
  QCoro::Task<> first = f.store.loadLedger(false, 20);
  QCoro::Task<> second = f.store.loadLedger(false, 20);
  held->release();
  f.run(std::move(first));
  f.run(std::move(second));
  EXPECT_EQ(f.script().calls, (std::vector<QString>{"ledger 5 -", "ledger 20 c5"}));
  EXPECT_EQ(f.store.ledger().size(), 25u);
  EXPECT_EQ(f.store.ledgerCursor(), QStringLiteral("c25"));

  // One entry is left for a limit of 20. The page ends paging by its missing cursor, not by being
  // shorter than the limit.
  f.run(f.store.loadLedger(false, 20));
  EXPECT_EQ(f.store.ledger().size(), 26u);
  EXPECT_FALSE(f.store.ledgerCursor());
  EXPECT_FALSE(f.store.hasMoreLedger());

  // Once ended, an appending load asks nothing; a reset load always asks for the first page.
  f.run(f.store.loadLedger(false, 20));
  EXPECT_EQ(f.script().calls.size(), 3u);
  // The reset load sets the more-flag again before testing it, which is why it gets past the end
  // that stopped the load above. Its five entries replace the 26.
  f.run(f.store.loadLedger(true, 5));
  EXPECT_EQ(f.script().calls.back(), QStringLiteral("ledger 5 -"));
  EXPECT_EQ(f.store.ledger().size(), 5u);
  EXPECT_TRUE(f.store.hasMoreLedger());
}

TEST(AIWalletStore, APageWithoutEntriesOrWithoutCursorEndsPagingAndRepeatedIdsAreListedOnce) {
  struct Case {
    const char* name;
    AILedgerPage page;
    std::size_t listed;
  };
  // Each case starts from e0 and e1 with cursor c2. The second page adds nothing, then e2 and e3,
  // then e1 twice, so 2, 4 and 2 entries are listed.
  const std::vector<Case> cases = {
      {"cursor but no entries", AILedgerPage{{}, QStringLiteral("c9")}, 2},
      {"entries but no cursor", AILedgerPage{entries(2, 2), std::nullopt}, 4},
      {"only entries already listed", AILedgerPage{{entry("e1"), entry("e1")}, std::nullopt}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.script().ledger = [](qint64, std::optional<QString>) -> AIResult<AILedgerPage> {
      return AILedgerPage{entries(0, 2), QStringLiteral("c2")};
    };
    f.run(f.store.loadLedger(true, 5));
    // Replacing the script's function is enough, as the client reads it anew at each call.
    f.script().ledger = [page = c.page](qint64, std::optional<QString>) -> AIResult<AILedgerPage> { return page; };
    f.run(f.store.loadLedger(false, 20));
    EXPECT_EQ(f.store.ledger().size(), c.listed);
    EXPECT_FALSE(f.store.hasMoreLedger());
    // The cursor is stored as the page gave it, even where paging has ended: the first case keeps
    // c9 while the more-flag is false.
    EXPECT_EQ(f.store.ledgerCursor(), c.page.nextCursor);
  }
}

TEST(AIWalletStore, AFailedPageKeepsTheListAndAResetLoadThatFailsKeepsTheOldEntries) {
  Fixture f;
  f.serveLedger(26);
  f.run(f.store.loadLedger(true, 5));
  f.script().ledger = [](qint64, std::optional<QString>) -> AIResult<AILedgerPage> {
    return std::unexpected(test::refused(503, QStringLiteral("busy")));
  };
  // The failure returns before list, cursor and more-flag are touched, so c5 is still the next
  // page to ask for.
  f.run(f.store.loadLedger(false, 20));
  EXPECT_TRUE(f.store.loadFailed());
  EXPECT_EQ(f.store.ledger().size(), 5u);
  EXPECT_EQ(f.store.ledgerCursor(), QStringLiteral("c5"));
  EXPECT_TRUE(f.store.hasMoreLedger());

  // A reset load drops the cursor before it asks but replaces the list only on success. After a
  // failure the five old entries therefore stand beside an empty cursor.
  f.run(f.store.loadLedger(true, 5));
  EXPECT_EQ(f.store.ledger().size(), 5u);
  EXPECT_FALSE(f.store.ledgerCursor());
  EXPECT_TRUE(f.store.hasMoreLedger());

  // The next success clears the failure, whichever load it is.
  f.script().wallet = [] { return AIResult<AIWallet>(AIWallet{balanceOf(1), std::nullopt}); };
  // Both kinds of load share one failure flag, so a good wallet reply also clears what a ledger
  // page set.
  f.run(f.store.refresh());
  EXPECT_FALSE(f.store.loadFailed());
}

TEST(AIWalletStore, RepliesSentBeforeAResetChangeNothing) {
  Fixture f;
  f.script().wallet = [] { return AIResult<AIWallet>(AIWallet{balanceOf(500), pricesOf(4)}); };
  f.serveLedger(26);
  f.run(f.store.loadLedger(true, 5));
  // Both replies are held so that the requests carry the counters from before the reset while
  // their answers arrive after it.
  auto walletHeld = f.service.hold(QStringLiteral("wallet"));
  auto pageHeld = f.service.hold(QStringLiteral("ledger 20 c5"));
  QCoro::Task<> refresh = f.store.refresh();
  QCoro::Task<> page = f.store.loadLedger(false, 20);

  f.store.reset();  // signed out, then another account signs in
  EXPECT_FALSE(f.store.balance());
  EXPECT_TRUE(f.store.ledger().empty());
  walletHeld->release();
  pageHeld->release();
  f.run(std::move(refresh));
  f.run(std::move(page));
  EXPECT_FALSE(f.store.balance());
  EXPECT_FALSE(f.store.prices());
  EXPECT_TRUE(f.store.ledger().empty());
  // The balance of 500 is dropped, yet the loading flag still falls, because the refresh clears it
  // outside its generation check.
  EXPECT_FALSE(f.store.isLoading());
  EXPECT_TRUE(f.store.hasMoreLedger());

  // A page appended before a reset load is dropped too, and a new load of that cursor is asked.
  f.run(f.store.loadLedger(true, 5));
  // Here the generation stays the same and only the ledger start moves on, so this part covers the
  // second counter.
  auto stale = f.service.hold(QStringLiteral("ledger 20 c5"));
  QCoro::Task<> old = f.store.loadLedger(false, 20);
  f.run(f.store.loadLedger(true, 5));
  stale->release();
  f.run(std::move(old));
  EXPECT_EQ(f.store.ledger().size(), 5u);
  // The reset load emptied the set of pages on their way, so c5 can be asked for again. The hold
  // was used up by the old call, and 5 entries plus 20 give 25.
  f.run(f.store.loadLedger(false, 20));
  EXPECT_EQ(f.store.ledger().size(), 25u);
}

// Without planFrozen the turn has no plan at all, while 0 gives a plan that freezes nothing.
// applyTurnChange() tests for these separately.
AITurnUIState turn(AITurnPhase phase, std::optional<qint64> planFrozen = std::nullopt, qint64 charged = 0,
                   qint64 refunded = 0) {
  AITurnUIState state;
  state.phase = phase;
  if (planFrozen) {
    state.plan = AIPlanUI{};
    state.plan->frozenPoints = *planFrozen;
  }
  state.chargedPoints = charged;
  state.refundedPoints = refunded;
  return state;
}

TEST(AIWalletStore, TurnChangesMarkTheChipOnceAndTheirBalanceIsAlwaysTaken) {
  using P = AITurnPhase;
  using M = AIWalletChipMark;
  // No previous state stands for a turn seen for the first time. The mark is the one expected
  // after the step, not the change it makes.
  struct Step {
    std::optional<AITurnUIState> previous;
    AITurnUIState current;
    M mark;
  };
  struct Case {
    const char* name;
    M start;
    std::vector<Step> steps;
  };
  const AITurnUIState drawing20 = turn(P::drawing, 20);
  const AITurnUIState done5 = turn(P::done, std::nullopt, 5);
  // Where a mark should be kept, the start differs from what the turn's own figures would give. In
  // "done again after done", frozen 3 would become settled 5 if the ending were marked a second
  // time.
  const std::vector<Case> cases = {
      {"drawing twice with the same frozen points marks once",
       M::none(),
       {{turn(P::thinking), drawing20, M::frozen(20)}, {drawing20, drawing20, M::frozen(20)}}},
      {"first seen drawing with 20 frozen marks 20", M::none(), {{std::nullopt, drawing20, M::frozen(20)}}},
      {"a plan without frozen points marks nothing", M::none(), {{turn(P::typing), turn(P::drawing, 0), M::none()}}},
      {"first seen done with 5 charged settles 5", M::none(), {{std::nullopt, done5, M::settled(5)}}},
      {"done again after done changes nothing", M::frozen(3), {{done5, done5, M::frozen(3)}}},
      {"drawing to done with nothing charged or refunded is refunded 0",
       M::frozen(20),
       {{drawing20, turn(P::done, 20, 0, 0), M::refunded(0)}}},
      {"drawing to failed with nothing refunded is none", M::frozen(20), {{drawing20, turn(P::failed, 20), M::none()}}},
      {"drawing to stopped with 8 refunded", M::frozen(20), {{drawing20, turn(P::stopped, 20, 0, 8), M::refunded(8)}}},
      {"chatdone to done keeps the mark", M::frozen(7), {{turn(P::chatdone), done5, M::frozen(7)}}},
      {"thinking to chatdone keeps the mark", M::settled(2), {{turn(P::thinking), turn(P::chatdone), M::settled(2)}}},
      {"typing changes nothing", M::settled(2), {{turn(P::thinking), turn(P::typing), M::settled(2)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // A fresh store for each case, while the steps within a case share one, so a mark carries over
    // from step to step.
    f.store.setChipMark(c.start);
    for (const Step& step : c.steps) {
      f.store.applyTurnChange(step.previous, step.current);
      EXPECT_EQ(f.store.chipMark(), step.mark);
    }
  }

  // A balance carried in any phase replaces the store's, before the mark's rules.
  for (const P phase : {P::thinking, P::typing, P::chatdone, P::nofunds, P::drawing, P::done, P::dismissed}) {
    Fixture f;
    f.store.setBalance(balanceOf(1));
    AITurnUIState current = turn(phase);
    current.balance = balanceOf(80, 20);
    // The previous phase is done and the drawing turn has no plan, so the mark's rules return
    // early in this loop. The balance has to arrive all the same.
    f.store.applyTurnChange(turn(P::done), current);
    EXPECT_EQ(f.store.balance(), balanceOf(80, 20)) << aiTurnPhaseText(phase).toStdString();
  }
}

TEST(AIWalletStore, ResetForgetsTheAccount) {
  Fixture f;
  f.script().wallet = [] { return AIResult<AIWallet>(std::unexpected(test::offline())); };
  f.serveLedger(3);
  // Three entries fit in a page of five, so no cursor comes back and the more-flag falls. That
  // gives the reset a flag to turn back.
  f.run(f.store.loadLedger(true, 5));
  f.store.setBalance(balanceOf(9));
  f.store.setChipMark(AIWalletChipMark::settled(4));
  f.run(f.store.refresh());
  // These guard the count below: a member already at its reset value would send no signal.
  ASSERT_TRUE(f.store.loadFailed());
  ASSERT_FALSE(f.store.hasMoreLedger());
  int changes = 0;
  int memberChanges = 0;
  // Connected after the setup, so only signals from the resets are counted.
  QObject::connect(&f.store, &AIWalletStore::changed, [&] { ++changes; });
  for (auto signal :
       {&AIWalletStore::balanceChanged, &AIWalletStore::ledgerChanged, &AIWalletStore::hasMoreLedgerChanged,
        &AIWalletStore::chipMarkChanged, &AIWalletStore::loadFailedChanged, &AIWalletStore::pricesChanged})
    QObject::connect(&f.store, signal, [&] { ++memberChanges; });
  f.store.reset();
  EXPECT_FALSE(f.store.balance());
  EXPECT_TRUE(f.store.ledger().empty());
  EXPECT_TRUE(f.store.hasMoreLedger());
  EXPECT_EQ(f.store.chipMark(), AIWalletChipMark::none());
  EXPECT_FALSE(f.store.loadFailed());
  // Balance, ledger, more-flag, mark and failure each change once. Prices were never loaded, so
  // their signal stays silent although it is connected.
  EXPECT_EQ(memberChanges, 5);
  EXPECT_EQ(changes, 1);
  // A reset of an empty store is still told, once.
  f.store.reset();
  // The second reset finds each member at its reset value, so only changed() is sent.
  EXPECT_EQ(memberChanges, 5);
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace kelvane
