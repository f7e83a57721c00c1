/*
 * Computes CRC-32 a byte at a time through a 256-entry table, and Adler-32 as two running sums
 * reduced once per run. Both accept an earlier result, so data can be checksummed in pieces.
 */
#include "base/checksum.h"

#include <algorithm>

namespace kelvane::checksum {

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

}  // namespace

const std::array<std::uint32_t, 256> CRC_TABLE = make_crc_table();

std::uint32_t crc32(ByteView data, std::uint32_t previous) {
  // Undoes the final inversion of the previous call, so the register resumes where it stopped; a
  // start of 0 becomes all ones.
  std::uint32_t c = previous ^ 0xFFFFFFFFu;
  for (std::uint8_t byte : data) c = CRC_TABLE[(c ^ byte) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t adler32(ByteView data, std::uint32_t previous) {
  constexpr std::uint32_t MOD = 65521;
  // 5552 is the longest run whose sums cannot overflow 32 bits before the reduction.
  constexpr std::size_t RUN = 5552;
  std::uint32_t a = previous & 0xFFFF;
  std::uint32_t b = previous >> 16;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t end = std::min(data.size(), pos + RUN);
    for (; pos < end; ++pos) {
      a += data[pos];
      b += a;
    }
    a %= MOD;
    b %= MOD;
  }
  return (b << 16) | a;
}

}  // namespace kelvane::checksum
