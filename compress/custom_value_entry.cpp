/*
 * Turns typed text into stored quality and target-size values, and stored sizes back into text.
 * Text is first reduced to its numeric characters, then parsed strictly, and the result is clamped
 * before it is returned. Commits, arrow steps and unit changes share this parsing and differ in
 * what they do when it yields nothing.
 */
#include "custom_value_entry.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace kelvane {

QString rawValue(KVTargetUnit unit) { return unit == KVTargetUnit::mb ? QStringLiteral("MB") : QStringLiteral("KB"); }

std::uint64_t unitFactor(KVTargetUnit unit) { return unit == KVTargetUnit::mb ? 1u << 20 : 1u << 10; }

// Signs and separators vanish before parsing, so "-5" reads as 5 and "1.5" as 15.
QString entryDigits(const QString& text) {
  QString kept;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = finder.toNextBoundary();
    // The finder returns -1 when it has no further boundary; taking the rest of the text keeps the
    // loop advancing.
    if (end <= start) end = text.size();
    const char32_t first = QStringView(text).mid(start, end - start).toUcs4().value(0);
    if (u_getIntPropertyValue(static_cast<UChar32>(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE)
      kept += text.mid(start, end - start);
    start = end;
  }
  return kept;
}

namespace {

template <class T>
std::optional<T> parseEntry(const QString& text) {
  const QString digits = entryDigits(text);
  if (digits.isEmpty()) return std::nullopt;
  std::string ascii;
  for (const QChar c : digits) {
    // One kept character outside 0-9 rejects the whole entry: "5½" gives none, not 5.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    ascii += static_cast<char>(c.unicode());
  }
  T value{};
  const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (error != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
  return value;
}

int clampQuality(std::int64_t q) { return static_cast<int>(std::clamp<std::int64_t>(q, 1, 100)); }

}  // namespace

std::optional<std::int64_t> parseSignedEntry(const QString& text) { return parseEntry<std::int64_t>(text); }
std::optional<std::uint64_t> parseUnsignedEntry(const QString& text) { return parseEntry<std::uint64_t>(text); }

std::optional<int> committedQuality(const QString& text) {
  const auto n = parseSignedEntry(text);
  if (!n) return std::nullopt;
  return clampQuality(*n);
}

int steppedQuality(const QString& text, int stored, int step) {
  const std::int64_t base = parseSignedEntry(text).value_or(stored);
  // Clamped before the step, so that the sum cannot overflow.
  return clampQuality(std::clamp<std::int64_t>(base, -1000, 1000) + step);
}

bool isTargetPreset(std::uint64_t bytes) {
  return std::find(kTargetPresets.begin(), kTargetPresets.end(), bytes) != kTargetPresets.end();
}

std::uint64_t targetBytes(std::uint64_t units, KVTargetUnit unit) {
  return std::min(units, kMaxTargetUnits) * unitFactor(unit);
}

// 1,500,000 bytes is not a whole number of MiB, so it shows as (1,500,000 + 512) / 1024 = 1465 KB;
// 2,097,152 bytes shows as 2 MB.
KVTargetDisplay targetDisplay(std::uint64_t bytes, KVTargetUnit unit) {
  if (isTargetPreset(bytes)) return {QString(), unit};
  if (bytes % (1u << 20) != 0) return {QString::number((bytes + 512) / 1024), KVTargetUnit::kb};
  return {QString::number(bytes / (1u << 20)), KVTargetUnit::mb};
}

std::optional<std::uint64_t> committedTargetBytes(const QString& text, KVTargetUnit unit) {
  const auto n = parseUnsignedEntry(text);
  if (!n || *n == 0) return std::nullopt;
  return targetBytes(*n, unit);
}

std::uint64_t steppedTargetBytes(const QString& text, std::uint64_t stored, KVTargetUnit unit, int step) {
  // Capping the base first keeps the signed sum below from overflowing. A stored size is divided
  // rounding down: 1,500,000 bytes in MB starts from 1, and a step of -1 is then held at 1 unit.
  const std::uint64_t base = std::min(parseUnsignedEntry(text).value_or(stored / unitFactor(unit)), kMaxTargetUnits);
  const std::int64_t next = std::max<std::int64_t>(static_cast<std::int64_t>(base) + step, 1);
  return targetBytes(static_cast<std::uint64_t>(next), unit);
}

std::optional<std::uint64_t> unitChangedTargetBytes(const QString& text, std::uint64_t stored, KVTargetUnit to) {
  // A preset is not tied to the custom field's text, so changing the unit must not replace it.
  if (isTargetPreset(stored)) return std::nullopt;
  return committedTargetBytes(text, to);
}

}  // namespace kelvane
