// The points wallet of the cloud image service: the last known balance and prices, the ledger pages
// loaded so far and the mark that the header chip follows. One store per process, held by the page's
// view model; GUI thread only. Every published member has a signal of its own, and changed() follows
// each of them. Nothing is logged and nothing is kept on disk.
//
// reset() starts a new generation: a reply to a request sent before it (a refresh or a ledger page)
// is dropped when it arrives, so that one account's points never show for the next. A ledger page
// for a cursor already on its way is not asked for twice, and an entry whose id is already listed
// is not listed again.
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <set>
#include <vector>

#include "ai_image_client.h"
#include "ai_turn_ui_state.h"

namespace kelvane {

// What the last relevant turn change did to the points, for the chip.
struct AIWalletChipMark {
  enum class Kind { none, frozen, settled, refunded };
  Kind kind = Kind::none;
  qint64 points = 0;  // 0 for none

  static AIWalletChipMark none() { return {}; }
  static AIWalletChipMark frozen(qint64 points) { return {Kind::frozen, points}; }
  static AIWalletChipMark settled(qint64 points) { return {Kind::settled, points}; }
  static AIWalletChipMark refunded(qint64 points) { return {Kind::refunded, points}; }
  bool operator==(const AIWalletChipMark&) const = default;
};

class AIWalletStore : public QObject {
  Q_OBJECT
 public:
  explicit AIWalletStore(AIImageClient client, QObject* parent = nullptr);

  const std::optional<AIBalance>& balance() const { return balance_; }
  const std::optional<AIPrices>& prices() const { return prices_; }
  const std::vector<AILedgerEntry>& ledger() const { return ledger_; }
  const std::optional<QString>& ledgerCursor() const { return ledgerCursor_; }
  bool hasMoreLedger() const { return hasMoreLedger_; }
  AIWalletChipMark chipMark() const { return chipMark_; }
  bool loadFailed() const { return loadFailed_; }
  bool isLoading() const { return isLoading_; }

  // The balance a create-turn reply carried.
  void setBalance(std::optional<AIBalance> balance);
  // Set back to none by the chip once it has shown a settled mark.
  void setChipMark(AIWalletChipMark mark);

  // Fetches the wallet: balance and prices (none when the reply has none). A failure keeps both and
  // sets loadFailed. Never fails itself.
  QCoro::Task<> refresh();
  // One ledger page of `limit` entries: with `reset` the first page, replacing the list; without it
  // the page after the cursor, appended (nothing is asked once the ledger has ended). A failure keeps
  // list, cursor and more-flag and sets loadFailed.
  QCoro::Task<> loadLedger(bool reset, qint64 limit);
  // Takes the balance the turn carries and sets the chip's mark from the turn's change; `previous`
  // is none for a turn not seen before.
  void applyTurnChange(const std::optional<AITurnUIState>& previous, const AITurnUIState& current);
  // Forgets the account: balance, prices, ledger, cursor, mark and failure; replies still on their
  // way are dropped.
  void reset();

 signals:
  void balanceChanged();
  void pricesChanged();
  void ledgerChanged();
  void ledgerCursorChanged();
  void hasMoreLedgerChanged();
  void chipMarkChanged();
  void loadFailedChanged();
  void isLoadingChanged();
  // After every change of any member above; once for a whole reset.
  void changed();

 private:
  friend struct AIWalletStoreFlows;

  // Sets the member and tells its signal and changed(), when the value is new.
  template <class T>
  void assign(T& member, T value, void (AIWalletStore::*signal)());
  void setPrices(std::optional<AIPrices> prices);
  void setLedger(std::vector<AILedgerEntry> ledger);
  void setLedgerCursor(std::optional<QString> cursor);
  void setHasMoreLedger(bool more);
  void setLoadFailed(bool failed);
  void setIsLoading(bool loading);

  AIImageClient client_;
  std::optional<AIBalance> balance_;
  std::optional<AIPrices> prices_;
  std::vector<AILedgerEntry> ledger_;
  std::optional<QString> ledgerCursor_;
  bool hasMoreLedger_ = true;
  AIWalletChipMark chipMark_;
  bool loadFailed_ = false;
  bool isLoading_ = false;

  // Bumped by reset(): replies of an older generation are dropped.
  quint64 generation_ = 0;
  // Bumped by reset() and by every reset load: appended pages of an older start are dropped.
  quint64 ledgerStart_ = 0;
  bool resetting_ = false;
  // The cursors of the appending loads on their way in this start.
  std::set<QString> pagesInFlight_;
};

}  // namespace kelvane
