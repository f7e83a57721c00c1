// The points account of the cloud image service: the wallet (balance and price list) and one page
// of the ledger. Required keys must be present with the right type; optional ones are absent when
// missing or null; only a balance's `frozen` and `buckets` take a default. Time stamps count whole
// seconds since 1970-01-01 00:00 UTC.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "ai_json.h"

namespace kelvane {

struct AIBucket {
  QString kind;  // carried as sent
  qint64 points = 0;
  std::optional<qint64> expiresAt;
  bool operator==(const AIBucket&) const = default;
};

struct AIExpiring {
  qint64 points = 0;
  qint64 expiresAt = 0;
  bool operator==(const AIExpiring&) const = default;
};

struct AIBalance {
  qint64 available = 0;
  qint64 frozen = 0;
  std::vector<AIBucket> buckets;
  std::optional<AIExpiring> expiringSoon;
  bool operator==(const AIBalance&) const = default;
};

struct AIPrices {
  qint64 fast = 0;
  qint64 standard = 0;
  qint64 hd = 0;
  qint64 extraRefPoints = 0;
  std::optional<qint64> vectorize;
  bool operator==(const AIPrices&) const = default;
};

struct AIWallet {
  AIBalance balance;
  std::optional<AIPrices> prices;
  bool operator==(const AIWallet&) const = default;
};

// One line of the account, identified by `id`. Kind, state, reason and bucket words are kept as
// sent, known or not.
struct AILedgerEntry {
  QString id;
  QString kind;
  qint64 points = 0;
  std::optional<QString> state;
  std::optional<QString> tier;
  std::optional<QString> reason;
  std::optional<QString> turnId;
  std::optional<QString> sessionId;
  std::optional<QString> sessionTitle;
  std::optional<qint64> expiresAt;
  std::optional<QString> bucket;
  std::optional<QString> note;
  qint64 availableAfter = 0;
  qint64 at = 0;
  std::optional<QString> feature;
  bool operator==(const AILedgerEntry&) const = default;
};

struct AILedgerPage {
  std::vector<AILedgerEntry> entries;
  std::optional<QString> nextCursor;
  bool operator==(const AILedgerPage&) const = default;
};

}  // namespace kelvane

KELVANE_AI_RECORD_CODEC(AIBucket);
KELVANE_AI_RECORD_CODEC(AIExpiring);
KELVANE_AI_RECORD_CODEC(AIBalance);
KELVANE_AI_RECORD_CODEC(AIPrices);
KELVANE_AI_RECORD_CODEC(AIWallet);
KELVANE_AI_RECORD_CODEC(AILedgerEntry);
KELVANE_AI_RECORD_CODEC(AILedgerPage);
