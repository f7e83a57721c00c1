// The points wallet as the session model uses it: the balance and prices, reloaded through the
// client, replaced by the balances that turn replies carry, and emptied on sign-out. A stand-in with
// the interface the session model needs, until the wallet subsystem (header chip, panel, ledger)
// lands with the rest of its rules.
#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

#include "ai_image_client.h"
#include "ai_turn_ui_state.h"

namespace kelvane {

class AIWalletStore : public QObject {
  Q_OBJECT
 public:
  explicit AIWalletStore(AIImageClient client, QObject* parent = nullptr);

  const std::optional<AIBalance>& balance() const { return balance_; }
  const std::optional<AIPrices>& prices() const { return prices_; }
  void setBalance(std::optional<AIBalance> balance);
  // What a reload brought: the balance, and the prices when the reply had them.
  void setWallet(AIBalance balance, std::optional<AIPrices> prices);

  // Reloads balance and prices; a failure leaves them as they were.
  QCoro::Task<> refresh();
  // When the turn leaves a running phase carrying a balance, that balance becomes the wallet's.
  void applyTurnChange(const AITurnUIState& previous, const AITurnUIState& next);
  void reset();

 signals:
  void changed();

 private:
  AIImageClient client_;
  std::optional<AIBalance> balance_;
  std::optional<AIPrices> prices_;
};

}  // namespace kelvane
