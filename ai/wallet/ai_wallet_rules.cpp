/*
 * Turns wallet data into the totals, bar widths and texts that the panel shows, without keeping
 * state or touching widgets. A balance is folded into an AIBucketSummary, whose methods then
 * derive the share bar's widths and the cards' status lines; prices and ledger entries are mapped
 * separately, one cell or row at a time. Point sums stop at the 64-bit limits instead of wrapping,
 * and the current time is passed in by the caller.
 */
#include "ai_wallet_rules.h"

#include <algorithm>
#include <limits>

#include "ai_screen_helpers.h"
#include "l10n.h"

namespace kelvane {
namespace {

// Addition can overflow only when both numbers have the same sign, so the sign of b picks the
// limit: the maximum plus 1 stays the maximum.
qint64 saturatingAdd(qint64 a, qint64 b) {
  qint64 sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

void takeEarliest(std::optional<qint64>& date, qint64 candidate) {
  if (!date || candidate < *date) date = candidate;
}

QString plainNumber(qint64 value) { return QString::number(value); }

}  // namespace

AIBucketSummary summarizeBuckets(const std::optional<AIBalance>& balance) {
  AIBucketSummary summary;
  if (!balance) return summary;
  for (const AIBucket& bucket : balance->buckets) {
    if (bucket.kind == QLatin1String(kAIBucketAllowance)) {
      summary.points[0] = saturatingAdd(summary.points[0], bucket.points);
      if (bucket.expiresAt) takeEarliest(summary.firstDate, *bucket.expiresAt);
    } else if (bucket.kind == QLatin1String(kAIBucketPromo)) {
      summary.points[1] = saturatingAdd(summary.points[1], bucket.points);
      // A used-up promo bucket must not supply the date, or the card would announce an expiry for
      // points that are gone. The allowance date above is taken whatever its points.
      if (bucket.expiresAt && bucket.points > 0) takeEarliest(summary.secondDate, *bucket.expiresAt);
    } else {
      // Every other kind lands here, including ones this code does not know, so their points still
      // count in the total.
      summary.points[2] = saturatingAdd(summary.points[2], bucket.points);
    }
  }
  return summary;
}

qint64 AIBucketSummary::total() const {
  const qint64 sum = saturatingAdd(saturatingAdd(points[0], points[1]), points[2]);
  // At least 1, because widths() divides by it; an empty wallet then gives shares of 0.
  return std::max<qint64>(sum, 1);
}

std::array<double, 3> AIBucketSummary::widths(double width) const {
  // Shares of the groups above 0 only: a group below 0 would let the others spill past the bar. In
  // long double, so that sums near the 64-bit limit keep their proportions.
  qint64 positive = 0;
  for (const qint64 group : points) positive = saturatingAdd(positive, std::max<qint64>(group, 0));
  // With points 80, -30 and 50 the total is 100 but the positive sum is 130. Dividing by 130 on a
  // bar 260 wide gives 160, 0 and 100; dividing by 100 would give 208 and 130, which is too wide.
  const long double whole = static_cast<long double>(std::max(total(), positive));
  std::array<double, 3> made{};
  for (std::size_t group = 0; group < 3; ++group) {
    const long double share = static_cast<long double>(std::max<qint64>(points[group], 0)) / whole;
    made[group] = static_cast<double>(std::clamp<long double>(share, 0.0L, 1.0L) * width);
  }
  return made;
}

std::array<QString, 3> AIBucketSummary::statusLines() const {
  auto dateText = [](qint64 at) { return formatMonthDay(QDateTime::fromSecsSinceEpoch(at)); };
  std::array<QString, 3> lines;
  if (firstDate)
    lines[0] = l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.clearsOn"), {dateText(*firstDate)});
  // Used up wins over a date. Promo points without an expiry leave the line empty, and the header
  // then hides it.
  if (points[1] < 1)
    lines[1] = l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.usedUp"));
  else if (secondDate)
    lines[1] = l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.expiresOn"), {dateText(*secondDate)});
  lines[2] = l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.permanent"));
  return lines;
}

QString signedPoints(qint64 points) {
  if (points >= 0) return QStringLiteral("+") + formatPoints(points);
  // The grouped text of the negative number itself, so that the smallest one has a magnitude too.
  QString text = formatPoints(points);
  if (text.startsWith(QLatin1Char('-'))) text.remove(0, 1);
  return QChar(0x2212) + text;
}

std::vector<AIPriceCell> priceCells(const AIPrices& page, const std::optional<AIPrices>& wallet) {
  std::vector<AIPriceCell> cells;
  cells.push_back({plainNumber(page.standard), QStringLiteral("desktop.aiimage.wallet.priceImage"), 1});
  if (page.extraRefPoints >= 1)
    cells.push_back({QStringLiteral("+") + plainNumber(page.extraRefPoints),
                     QStringLiteral("desktop.aiimage.wallet.priceExtraRef"), 1});
  // The wallet's prices, when present, decide alone: if they lack a vectorize price the cell is
  // left out, even if the page has one. The other two cells come from the page.
  const AIPrices& vectorSource = wallet ? *wallet : page;
  if (vectorSource.vectorize)
    cells.push_back(
        {plainNumber(*vectorSource.vectorize), QStringLiteral("desktop.aiimage.vector.wallet.priceRow"), 2});
  return cells;
}

QString ledgerDateLabel(qint64 at, const QDateTime& now) {
  const QDateTime date = QDateTime::fromSecsSinceEpoch(at).toLocalTime();
  // Compares local calendar days, not elapsed hours: an entry from 23:50 is no longer today's at
  // 00:10.
  if (date.date() == now.toLocalTime().date())
    return l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.today"), {formatClockTime(date, date)});
  return formatClockTime(date, now);
}

AILedgerRowText ledgerRowText(const AILedgerEntry& entry, const QDateTime& now) {
  AILedgerRowText row;
  const QString& kind = entry.kind;
  std::optional<QString> prefix;
  if (kind == QLatin1String("generate")) {
    row.titleKey = QStringLiteral("desktop.aiimage.ledger.generate");
    row.symbol = QStringLiteral("sparkles");
    prefix = entry.sessionTitle;
    row.frozenBadge = entry.state == QLatin1String("frozen");
  } else if (kind == QLatin1String("refund")) {
    row.titleKey = QStringLiteral("desktop.aiimage.ledger.refund");
    row.symbol = QStringLiteral("arrow.uturn.backward");
    row.tone = AILedgerTone::credit;
    prefix = entry.sessionTitle;
  } else if (kind == QLatin1String("refund_void")) {
    row.titleKey = QStringLiteral("desktop.aiimage.ledger.refund_void");
    row.symbol = QStringLiteral("minus.circle");
    prefix = entry.sessionTitle;
  } else if (kind == QLatin1String("expire")) {
    row.titleKey = QStringLiteral("desktop.aiimage.ledger.expire");
    row.symbol = QStringLiteral("clock");
  } else {
    row.titleKey = QStringLiteral("desktop.aiimage.ledger.adjust");
    row.symbol = QStringLiteral("slider.horizontal.3");
    // Unknown kinds share the title and symbol of an adjustment, but only a real one takes its
    // tone from the sign and shows its note.
    if (kind == QLatin1String("adjust")) {
      row.tone = entry.points >= 0 ? AILedgerTone::credit : AILedgerTone::neutral;
      prefix = entry.note;
    }
  }
  // Comes after the kind is settled, so it replaces the title alone and leaves symbol, tone and
  // prefix as chosen.
  if (entry.feature == QLatin1String("vectorize"))
    row.titleKey = QStringLiteral("desktop.aiimage.ledger.feature.vectorize");
  const QString date = ledgerDateLabel(entry.at, now);
  row.detail = prefix && !prefix->isEmpty() ? *prefix + QStringLiteral(" \u00B7 ") + date : date;
  // A voided refund reads 0 without a sign, whatever points the entry carries.
  row.points = kind == QLatin1String("refund_void") ? QStringLiteral("0") : signedPoints(entry.points);
  return row;
}

}  // namespace kelvane
