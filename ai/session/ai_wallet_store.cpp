/*
 * Holds the last known balance and prices and emits changed() after each replacement, whether it
 * comes from a reload, a finished turn or a reset.
 */
#include "ai_wallet_store.h"

namespace kelvane {
namespace {

// The client comes by value, so the coroutine has its own copy during the wait; the store may be
// gone afterwards, hence the test of self.
QCoro::Task<> refreshFlow(QPointer<AIWalletStore> self, AIImageClient client) {
  const AIResult<AIWallet> wallet = co_await client.wallet();
  if (!self || !wallet) co_return;
  self->setWallet(wallet->balance, wallet->prices);
}

}  // namespace

AIWalletStore::AIWalletStore(AIImageClient client, QObject* parent) : QObject(parent), client_(std::move(client)) {}

void AIWalletStore::setBalance(std::optional<AIBalance> balance) {
  balance_ = std::move(balance);
  emit changed();
}

QCoro::Task<> AIWalletStore::refresh() {
  // Without a wallet call the caller still gets a task to await, one that is already finished.
  if (!client_.wallet) return []() -> QCoro::Task<> { co_return; }();
  return refreshFlow(QPointer<AIWalletStore>(this), client_);
}

void AIWalletStore::setWallet(AIBalance balance, std::optional<AIPrices> prices) {
  balance_ = std::move(balance);
  if (prices) prices_ = std::move(prices);
  emit changed();
}

void AIWalletStore::applyTurnChange(const AITurnUIState& previous, const AITurnUIState& next) {
  if (isActivePhase(previous.phase) && !isActivePhase(next.phase) && next.balance) setBalance(next.balance);
}

void AIWalletStore::reset() {
  balance_.reset();
  prices_.reset();
  emit changed();
}

}  // namespace kelvane
