// What the workspace's quality and target-size fields do with an entry: which characters count as
// digits, how a commit, an arrow step and a unit change turn it into a stored value, and how a
// stored target size is shown. Pure functions; the fields call them and write the results through
// the workspace model, which clamps them again.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace kelvane {

enum class KVTargetUnit { kb, mb };
// "KB", "MB".
QString rawValue(KVTargetUnit unit);
// 1,024 or 1,048,576.
std::uint64_t unitFactor(KVTargetUnit unit);

// 100 KiB, 200 KiB, 500 KiB and 1 MiB.
inline constexpr std::array<std::uint64_t, 4> kTargetPresets{102'400, 204'800, 512'000, 1'048'576};
// The most units an entry converts; larger numbers count as this.
inline constexpr std::uint64_t kMaxTargetUnits = 10'000'000;

// The characters (grapheme clusters) of `text` whose first code point has a Unicode numeric type,
// in order; letters, signs, spaces and separators are dropped.
QString entryDigits(const QString& text);
// The entry's digits as a number; none when nothing was kept, a kept character is not an ASCII
// digit (other scripts, fractions, CJK numerals) or the number does not fit.
std::optional<std::int64_t> parseSignedEntry(const QString& text);
std::optional<std::uint64_t> parseUnsignedEntry(const QString& text);

// Quality field. The quality to store for a committed entry, within 1...100; none restores the
// stored value.
std::optional<int> committedQuality(const QString& text);
// The quality after an arrow step from the entry (or from `stored` when it does not parse).
int steppedQuality(const QString& text, int stored, int step);

// Target size.
bool isTargetPreset(std::uint64_t bytes);
// Units in `unit` as bytes, the units capped at kMaxTargetUnits.
std::uint64_t targetBytes(std::uint64_t units, KVTargetUnit unit);

// What the custom field shows for a stored target: nothing for a preset (the unit stays), KB
// rounded to the nearest KiB unless the size is a whole number of MiB.
struct KVTargetDisplay {
  QString text;
  KVTargetUnit unit = KVTargetUnit::kb;
  bool operator==(const KVTargetDisplay&) const = default;
};
KVTargetDisplay targetDisplay(std::uint64_t bytes, KVTargetUnit unit);

// The bytes to store for a committed entry; none when it has no number above 0.
std::optional<std::uint64_t> committedTargetBytes(const QString& text, KVTargetUnit unit);
// The bytes after an arrow step from the entry (or from the stored size in `unit`).
std::uint64_t steppedTargetBytes(const QString& text, std::uint64_t stored, KVTargetUnit unit, int step);
// Switching the unit while a custom size is active re-reads the entry in the new unit; none when
// nothing is to be written (a preset is selected, or the entry has no number above 0).
std::optional<std::uint64_t> unitChangedTargetBytes(const QString& text, std::uint64_t stored, KVTargetUnit to);

}  // namespace kelvane
