// What the wallet's views show, as plain values: the balance split into its three bucket groups
// with the share bar's widths, the price cells, a ledger row's title, symbol, tone, detail and
// points, the date label of an entry, and the signed amounts of the chip. Pure functions; the
// times are taken in the local zone.
//
// Bucket groups (ai/wallet/BUCKETS.md): kind "allowance" is the first group (periodic, cleared on
// its date), kind "promo" the second (expires, can be used up), every other kind the third
// (permanent).
#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>
#include <vector>

#include "ai_wallet_records.h"

namespace kelvane {

inline constexpr const char* kAIBucketAllowance = "allowance";
inline constexpr const char* kAIBucketPromo = "promo";

struct AIBucketSummary {
  // Points per group, summed without overflow (saturating at the 64-bit limits).
  std::array<qint64, 3> points{0, 0, 0};
  // The earliest expiry of the first group's buckets.
  std::optional<qint64> firstDate;
  // The earliest expiry of the second group's buckets that still hold points.
  std::optional<qint64> secondDate;

  // The sum of the three groups, at least 1.
  qint64 total() const;
  // Each group's share of a bar `width` wide, in group order: width × points ÷ total, where a group
  // at 0 points or below takes no share and the total is at least the sum of the groups above 0.
  std::array<double, 3> widths(double width) const;
  // The status line of each group's card.
  std::array<QString, 3> statusLines() const;
  bool operator==(const AIBucketSummary&) const = default;
};

AIBucketSummary summarizeBuckets(const std::optional<AIBalance>& balance);

// "+" for 0 and gains, U+2212 for losses, then the grouped magnitude: "+1,234", "−20".
QString signedPoints(qint64 points);

struct AIPriceCell {
  QString value;
  QString labelKey;
  int labelLines = 1;
  bool operator==(const AIPriceCell&) const = default;
};
// The image cell, the extra-reference cell from one point, the vectorisation cell when the wallet's
// price list (else the page's) names a price. Plain decimal numbers.
std::vector<AIPriceCell> priceCells(const AIPrices& page, const std::optional<AIPrices>& wallet);

enum class AILedgerTone { credit, neutral };

struct AILedgerRowText {
  QString titleKey;
  QString symbol;
  AILedgerTone tone = AILedgerTone::neutral;
  bool frozenBadge = false;
  QString detail;  // the conversation title or note (plain text), " · ", the date label
  QString points;
  bool operator==(const AILedgerRowText&) const = default;
};

// "desktop.aiimage.wallet.today" with "HH:mm" on the day of `now`, else "MM-dd HH:mm"; local time.
QString ledgerDateLabel(qint64 at, const QDateTime& now);
AILedgerRowText ledgerRowText(const AILedgerEntry& entry, const QDateTime& now);

}  // namespace kelvane
