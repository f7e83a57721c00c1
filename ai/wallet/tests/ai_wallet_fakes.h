// A scripted wallet service for the wallet's tests: the wallet and ledger operations answer what
// the test set (a network error when nothing is set), every call is noted ("wallet", "ledger 5 -",
// "ledger 20 c5"), and the next call of a held text waits until the test releases it.
#pragma once

#include "../../session/tests/ai_session_fakes.h"

namespace kelvane::test {

struct WalletService {
  struct Script {
    std::function<AIResult<AIWallet>()> wallet;
    std::function<AIResult<AILedgerPage>(qint64, std::optional<QString>)> ledger;
    std::vector<QString> calls;
    std::map<QString, std::shared_ptr<Hold>> holds;
  };
  std::shared_ptr<Script> script = std::make_shared<Script>();

  std::shared_ptr<Hold> hold(const QString& call) {
    auto made = std::make_shared<Hold>();
    script->holds[call] = made;
    return made;
  }
  // `base` with the wallet and ledger operations of this service.
  AIImageClient client(AIImageClient base = {}) const {
    AIImageClient client = std::move(base);
    const std::shared_ptr<Script> s = script;
    client.wallet = [s] {
      return heldReply<AIWallet>(take(*s, QStringLiteral("wallet")),
                                 s->wallet ? s->wallet() : std::unexpected(offline()));
    };
    client.ledger = [s](qint64 limit, std::optional<QString> cursor) {
      const QString call = QStringLiteral("ledger %1 %2").arg(limit).arg(cursor.value_or(QStringLiteral("-")));
      return heldReply<AILedgerPage>(take(*s, call), s->ledger ? s->ledger(limit, cursor) : std::unexpected(offline()));
    };
    return client;
  }
  static std::shared_ptr<Hold> take(Script& s, const QString& call) {
    s.calls.push_back(call);
    auto node = s.holds.extract(call);
    return node ? node.mapped() : nullptr;
  }
};

// Ledger entries e<from> ... of kind "generate", 4 points each.
inline std::vector<AILedgerEntry> ledgerEntries(int from, int count) {
  std::vector<AILedgerEntry> made;
  for (int n = from; n < from + count; ++n) {
    AILedgerEntry entry;
    entry.id = QStringLiteral("e%1").arg(n);
    entry.kind = QStringLiteral("generate");
    entry.points = -4;
    entry.at = 1700000000;
    made.push_back(entry);
  }
  return made;
}

// A server of `total` entries, e0 first, with a cursor "c<next index>" while more follow.
inline std::function<AIResult<AILedgerPage>(qint64, std::optional<QString>)> pagedLedger(int total) {
  return [total](qint64 limit, std::optional<QString> cursor) -> AIResult<AILedgerPage> {
    const int from = cursor ? cursor->mid(1).toInt() : 0;
    const int count = std::min<int>(static_cast<int>(limit), std::max(0, total - from));
    AILedgerPage page{ledgerEntries(from, count), std::nullopt};
    if (from + count < total) page.nextCursor = QStringLiteral("c%1").arg(from + count);
    return page;
  };
}

}  // namespace kelvane::test
