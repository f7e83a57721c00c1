/*
 * Sends the wallet's requests and folds their replies into the published members. refresh() and
 * loadLedger() do their bookkeeping at once, then pass a QPointer, a copy of the client and the
 * current counters to a coroutine in AIWalletStoreFlows, which compares the counters after its
 * await to decide whether the reply still counts. Published members are written through assign(),
 * which decides whether signals go out. applyTurnChange() sends no request and works from the two
 * turn states alone.
 */
#include "ai_wallet_store.h"

#include <QPointer>

#include <utility>

namespace kelvane {

// The flows are static and take their arguments by value, so the coroutine frame owns what it
// needs while it waits; a captured this could dangle if the store is destroyed meanwhile.
struct AIWalletStoreFlows {
  static QCoro::Task<> refresh(QPointer<AIWalletStore> self, AIImageClient client, quint64 generation) {
    const AIResult<AIWallet> wallet = co_await client.wallet();
    if (!self) co_return;
    if (self->generation_ == generation) {
      if (wallet) {
        self->setBalance(wallet->balance);
        self->setPrices(wallet->prices);
        self->setLoadFailed(false);
      } else {
        self->setLoadFailed(true);
      }
    }
    // Runs for a dropped reply too: reset() leaves isLoading as it is, so the flag would otherwise
    // stay set.
    self->setIsLoading(false);
  }

  static QCoro::Task<> ledger(QPointer<AIWalletStore> self, AIImageClient client, quint64 generation, quint64 start,
                              bool reset, qint64 limit, std::optional<QString> cursor) {
    const AIResult<AILedgerPage> page = co_await client.ledger(limit, cursor);
    if (!self) co_return;
    if (self->generation_ != generation || self->ledgerStart_ != start) co_return;
    // Comes after the start check because a reset load clears the set. A late reply for "c5" must
    // not release the "c5" that a newer start may be waiting for.
    if (!reset) self->pagesInFlight_.erase(cursor.value_or(QString()));
    if (!page) {
      self->setLoadFailed(true);
      co_return;
    }
    // Works on a copy, so the list is published once, complete. With {e0, e1} listed, a page {e1,
    // e2} gives {e0, e1, e2}; an id repeated within the page is also caught.
    std::vector<AILedgerEntry> list = reset ? std::vector<AILedgerEntry>{} : self->ledger_;
    std::set<QString> listed;
    for (const AILedgerEntry& entry : list) listed.insert(entry.id);
    for (const AILedgerEntry& entry : page->entries)
      if (listed.insert(entry.id).second) list.push_back(entry);
    self->setLedger(std::move(list));
    self->setLedgerCursor(page->nextCursor);
    // A cursor on a page without entries still ends paging, else the same empty answer could be
    // asked for again and again.
    self->setHasMoreLedger(page->nextCursor.has_value() && !page->entries.empty());
    self->setLoadFailed(false);
  }
};

AIWalletStore::AIWalletStore(AIImageClient client, QObject* parent) : QObject(parent), client_(std::move(client)) {}

template <class T>
void AIWalletStore::assign(T& member, T value, void (AIWalletStore::*signal)()) {
  // An equal value sends no signal. The member is written before the signals, so slots read the
  // new value.
  if (member == value) return;
  member = std::move(value);
  emit(this->*signal)();
  if (!resetting_) emit changed();
}

void AIWalletStore::setBalance(std::optional<AIBalance> balance) {
  assign(balance_, std::move(balance), &AIWalletStore::balanceChanged);
}
void AIWalletStore::setPrices(std::optional<AIPrices> prices) {
  assign(prices_, std::move(prices), &AIWalletStore::pricesChanged);
}
void AIWalletStore::setLedger(std::vector<AILedgerEntry> ledger) {
  assign(ledger_, std::move(ledger), &AIWalletStore::ledgerChanged);
}
void AIWalletStore::setLedgerCursor(std::optional<QString> cursor) {
  assign(ledgerCursor_, std::move(cursor), &AIWalletStore::ledgerCursorChanged);
}
void AIWalletStore::setHasMoreLedger(bool more) { assign(hasMoreLedger_, more, &AIWalletStore::hasMoreLedgerChanged); }
void AIWalletStore::setChipMark(AIWalletChipMark mark) { assign(chipMark_, mark, &AIWalletStore::chipMarkChanged); }
void AIWalletStore::setLoadFailed(bool failed) { assign(loadFailed_, failed, &AIWalletStore::loadFailedChanged); }
void AIWalletStore::setIsLoading(bool loading) { assign(isLoading_, loading, &AIWalletStore::isLoadingChanged); }

QCoro::Task<> AIWalletStore::refresh() {
  setIsLoading(true);
  if (!client_.wallet) {
    // A store without a service (tests of other parts) fails every load.
    setLoadFailed(true);
    setIsLoading(false);
    return []() -> QCoro::Task<> { co_return; }();
  }
  return AIWalletStoreFlows::refresh(QPointer<AIWalletStore>(this), client_, generation_);
}

QCoro::Task<> AIWalletStore::loadLedger(bool reset, qint64 limit) {
  auto nothing = []() -> QCoro::Task<> { co_return; };
  if (reset) {
    ++ledgerStart_;
    pagesInFlight_.clear();
    setLedgerCursor(std::nullopt);
    setHasMoreLedger(true);
  }
  if (!hasMoreLedger_) return nothing();
  const std::optional<QString> cursor = reset ? std::nullopt : ledgerCursor_;
  // The cursor is the key of a page on its way. The insert fails for a second request of the same
  // page, which then finishes at once without a call.
  if (!reset && !pagesInFlight_.insert(cursor.value_or(QString())).second) return nothing();
  if (!client_.ledger) {
    if (!reset) pagesInFlight_.erase(cursor.value_or(QString()));
    setLoadFailed(true);
    return nothing();
  }
  return AIWalletStoreFlows::ledger(QPointer<AIWalletStore>(this), client_, generation_, ledgerStart_, reset, limit,
                                    cursor);
}

void AIWalletStore::applyTurnChange(const std::optional<AITurnUIState>& previous, const AITurnUIState& current) {
  if (current.balance) setBalance(current.balance);
  switch (current.phase) {
    case AITurnPhase::thinking:
    case AITurnPhase::typing: return;
    case AITurnPhase::drawing: {
      if (!current.plan || current.plan->frozenPoints <= 0) return;
      // Only the step from no frozen points to some sets the mark: 0 to 20 marks 20, while 20 to
      // 30 leaves the mark at 20.
      const bool newlyFrozen = !previous || !previous->plan || previous->plan->frozenPoints == 0;
      if (newlyFrozen) setChipMark(AIWalletChipMark::frozen(current.plan->frozenPoints));
      return;
    }
    default: break;
  }
  // Each ending is marked once, on the change that ends the turn.
  if (previous && !isActivePhase(previous->phase)) return;
  switch (current.phase) {
    case AITurnPhase::busy:
    case AITurnPhase::failed:
    case AITurnPhase::blocked:
    case AITurnPhase::stopped:
      setChipMark(current.refundedPoints > 0 ? AIWalletChipMark::refunded(current.refundedPoints)
                                             : AIWalletChipMark::none());
      return;
    case AITurnPhase::done:
      // With nothing charged the mark is refunded even at 0 points, unlike the endings above,
      // which give none.
      setChipMark(current.chargedPoints > 0 ? AIWalletChipMark::settled(current.chargedPoints)
                                            : AIWalletChipMark::refunded(current.refundedPoints));
      return;
    default: return;  // chatdone, nofunds, dismissed: the mark stays
  }
}

void AIWalletStore::reset() {
  ++generation_;
  ++ledgerStart_;
  pagesInFlight_.clear();
  // The members tell their own changes; the reset is told once, also when nothing was known.
  resetting_ = true;
  setBalance(std::nullopt);
  setPrices(std::nullopt);
  setLedger({});
  setLedgerCursor(std::nullopt);
  setHasMoreLedger(true);
  setChipMark(AIWalletChipMark::none());
  setLoadFailed(false);
  // Cleared before changed() goes out, so a slot that sets a member from there gets its usual
  // signals.
  resetting_ = false;
  emit changed();
}

}  // namespace kelvane
