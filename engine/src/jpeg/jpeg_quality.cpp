/*
 * Walks a JPEG's marker segments to its first quantisation table with identifier 0 and turns that
 * table into a quality number. Both estimators call the same walk and return nothing when it finds
 * no table. One inverts the scaling formula from the table's sum, the other tries all hundred
 * qualities entry by entry.
 */
#include "jpeg/jpeg_quality.h"

#include <algorithm>
#include <cmath>

#include "jpeg/jpeg_entropy.h"
#include "jpeg/jpeg_quant.h"

namespace kelvane::jpeg_encoder {

namespace {
constexpr double BASE_LUMA_SUM = 3688.0;
}

std::optional<std::array<std::uint16_t, 64>> find_luma_quant_table(ByteView data) {
  const std::size_t n = data.size();
  if (n < 6) return std::nullopt;
  // The first two bytes are skipped unchecked, as the place of SOI.
  std::size_t pos = 2;
  while (pos + 4 <= n) {
    if (data[pos] != 0xFF) return std::nullopt;
    const std::uint8_t code = data[pos + 1];
    if (code == 0xFF) {  // fill byte: the next byte is the code
      pos += 1;
      continue;
    }
    // TEM, RSTn, SOI and EOI have no length field, so reading one here would misplace the walk.
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD9)) {
      pos += 2;
      continue;
    }
    if (code == 0xDA) return std::nullopt;
    const std::size_t len = (static_cast<std::size_t>(data[pos + 2]) << 8) | data[pos + 3];
    // The length counts its own two bytes but not the marker.
    if (len < 2 || pos + 2 + len > n) return std::nullopt;
    const std::size_t end = pos + 2 + len;
    if (code == 0xDB) {
      std::size_t at = pos + 4;
      while (at < end) {
        const std::uint8_t pq_tq = data[at];
        const bool wide = pq_tq > 15;
        const std::size_t size = wide ? 129 : 65;
        if (end - at < size) return std::nullopt;
        if ((pq_tq & 0x0F) == 0) {
          std::array<std::uint16_t, 64> table{};
          for (std::size_t i = 0; i < 64; ++i) {
            // Entries are stored in zig-zag order, 16-bit ones high byte first.
            table[ZIGZAG_TO_NATURAL[i]] =
                wide ? static_cast<std::uint16_t>((data[at + 1 + 2 * i] << 8) | data[at + 2 + 2 * i])
                     : data[at + 1 + i];
          }
          return table;
        }
        at += size;
      }
    }
    pos = end;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> estimate_quality(ByteView data) {
  const auto table = find_luma_quant_table(data);
  if (!table) return std::nullopt;
  std::uint64_t sum = 0;
  for (std::uint16_t v : *table) sum += v;
  const double s = static_cast<double>(sum * 100) / BASE_LUMA_SUM;
  // Inverts the two-piece scale: a sum of 1844 gives s = 50 and quality 75, 7376 gives 200 and 25.
  // A zero sum takes the first branch, so nothing divides by zero.
  const double q = s <= 100.0 ? (200.0 - s) * 0.5 : 5000.0 / s;
  return static_cast<std::uint8_t>(std::clamp(std::round(q), 1.0, 100.0));
}

std::optional<std::uint8_t> estimate_ijg_quality(ByteView data) {
  const auto table = find_luma_quant_table(data);
  if (!table) return std::nullopt;
  std::uint8_t best = 1;
  std::uint64_t best_error = UINT64_MAX;
  for (std::uint32_t q = 1; q <= 100; ++q) {
    const std::int64_t scale = q < 50 ? 5000 / q : 200 - 2 * q;
    std::uint64_t error = 0;
    for (std::size_t i = 0; i < 64; ++i) {
      // At q = 100 the scale is 0 and the clamp makes each entry 1.
      const std::int64_t entry = std::clamp<std::int64_t>((BASE_LUMA[i] * scale + 50) / 100, 1, 255);
      const std::int64_t d = entry - (*table)[i];
      error += static_cast<std::uint64_t>(d * d);
    }
    if (error < best_error) {
      best_error = error;
      best = static_cast<std::uint8_t>(q);
    }
  }
  return best;
}

}  // namespace kelvane::jpeg_encoder
