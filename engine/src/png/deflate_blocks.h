// DEFLATE block coding: the token record, the bit writer, length-limited Huffman codes, the exact
// size of a block in each block type, the writing of stored, fixed and dynamic blocks, and the
// splitting of a long token list into blocks. Everything here is sequential and deterministic.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/types.h"

namespace kelvane::deflate {

// One LZ77 step: a literal byte (distance 0) or a match of length 3..258 at distance 1..32768.
struct Token {
  std::uint16_t length = 0;    // the literal byte for a literal
  std::uint16_t distance = 0;  // 0 for a literal

  static constexpr Token literal(std::uint8_t byte) { return {byte, 0}; }
  static constexpr Token match(std::uint16_t length, std::uint16_t distance) { return {length, distance}; }
  constexpr bool is_literal() const { return distance == 0; }
  // Raw input bytes the token stands for.
  constexpr std::uint32_t covered() const { return is_literal() ? 1u : length; }
  bool operator==(const Token&) const = default;
};

inline constexpr std::size_t LITLEN_SYMBOLS = 286;
inline constexpr std::size_t DISTANCE_CODES = 30;
inline constexpr std::size_t CODE_LENGTH_SYMBOLS = 19;
inline constexpr std::uint16_t END_OF_BLOCK = 256;

// RFC 1951 tables: length code (0..28) of a match length, and distance code (0..29) of a distance,
// with their extra-bit counts and bases.
std::uint32_t length_code(std::uint32_t length);
namespace detail {
// Distances up to 256 are looked up directly; longer ones by (distance - 1) >> 7 in the upper half.
inline constexpr std::array<std::uint8_t, 512> make_distance_codes() {
  constexpr std::array<std::uint16_t, 30> base = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  auto code_of = [&](std::uint32_t d) {
    std::uint8_t code = 0;
    for (std::uint8_t c = 0; c < 30; ++c)
      if (base[c] <= d) code = c;
    return code;
  };
  std::array<std::uint8_t, 512> codes{};
  for (std::uint32_t d = 1; d <= 256; ++d) codes[d - 1] = code_of(d);
  for (std::uint32_t k = 2; k < 256; ++k) codes[256 + k] = code_of((k << 7) + 1);
  return codes;
}
inline constexpr std::array<std::uint8_t, 512> DISTANCE_CODES_TABLE = make_distance_codes();
}  // namespace detail

// Inline: the optimal parser codes the distance of every candidate it records.
inline std::uint32_t distance_code(std::uint32_t distance) {
  return distance <= 256 ? detail::DISTANCE_CODES_TABLE[distance - 1]
                         : detail::DISTANCE_CODES_TABLE[256 + ((distance - 1) >> 7)];
}
extern const std::array<std::uint8_t, 29> LENGTH_EXTRA_BITS;
extern const std::array<std::uint16_t, 29> LENGTH_BASE;
extern const std::array<std::uint8_t, 30> DISTANCE_EXTRA_BITS;
extern const std::array<std::uint16_t, 30> DISTANCE_BASE;

struct TokenHistogram {
  std::array<std::uint32_t, LITLEN_SYMBOLS> litlen{};
  std::array<std::uint32_t, DISTANCE_CODES> distance{};
  std::uint64_t extra_bits = 0;  // length plus distance extra bits of all matches
};

TokenHistogram token_histogram(std::span<const Token> tokens);
// Adds the tokens' symbols and extra bits to `h` (the end-of-block code not counted).
void add_to_histogram(TokenHistogram& h, std::span<const Token> tokens);

// Bits go in least significant bit first; Huffman codes are stored bit-reversed so that they are
// added like plain values. One writer serves a whole stream.
class BitWriter {
 public:
  void put(std::uint32_t value, std::uint32_t bits) {
    buffer_ |= static_cast<std::uint64_t>(value) << count_;
    count_ += bits;
    while (count_ >= 8) {
      bytes_.push_back(static_cast<std::uint8_t>(buffer_));
      buffer_ >>= 8;
      count_ -= 8;
    }
  }
  // Zero bits up to the next byte boundary.
  void align() {
    if (count_ > 0) put(0, 8 - count_);
  }
  void append_bytes(ByteView data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  std::uint32_t pending_bits() const { return count_; }
  const Bytes& bytes() const { return bytes_; }
  // The stream so far with a partial last byte padded by zero high bits.
  Bytes finish() {
    align();
    return std::move(bytes_);
  }
  Bytes& output() { return bytes_; }

 private:
  Bytes bytes_;
  std::uint64_t buffer_ = 0;
  std::uint32_t count_ = 0;
};

// Optimal prefix code lengths of at most `limit` bits for `counts` (package-merge). Symbols with a
// zero count get length 0; a single used symbol gets length 1.
std::vector<std::uint8_t> limited_code_lengths(std::span<const std::uint32_t> counts, std::uint32_t limit);

// Canonical codes (RFC 1951 3.2.2) of `lengths` (each at most 15), bit-reversed for the writer.
std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths);

struct RunLengthEntry {
  std::uint8_t symbol = 0;  // 0..18
  std::uint8_t extra_bits = 0;
  std::uint8_t extra_value = 0;
  bool operator==(const RunLengthEntry&) const = default;
};

struct DynamicPlan {
  std::array<std::uint8_t, LITLEN_SYMBOLS> litlen_lengths{};
  std::array<std::uint8_t, DISTANCE_CODES> distance_lengths{};
  std::array<std::uint8_t, CODE_LENGTH_SYMBOLS> code_length_lengths{};
  std::vector<RunLengthEntry> entries;
  std::uint32_t hlit = 257;
  std::uint32_t hdist = 1;
  std::uint32_t hclen = 4;
  std::uint64_t size_bits = 0;  // exact size of the whole block
};

// Run-length entries (symbols 0..18) of a code-length sequence.
std::vector<RunLengthEntry> run_length_entries(std::span<const std::uint8_t> sequence);

DynamicPlan dynamic_plan(std::span<const Token> tokens);
DynamicPlan dynamic_plan(const TokenHistogram& histogram);

// Exact block sizes in bits of the other two block types.
std::uint64_t fixed_block_bits(const TokenHistogram& histogram);
std::uint64_t stored_block_bits(std::size_t raw_bytes);

// Writes the tokens (covering exactly `raw`) as one stored, fixed or dynamic block, whichever is
// smallest; stored data longer than 65535 bytes becomes several stored blocks.
void write_block(BitWriter& writer, std::span<const Token> tokens, ByteView raw, bool final);
// The bits write_block adds for the same block to a stream `bit_position` bits long, without
// writing them (stored blocks start on a byte boundary, so their padding depends on where they
// start).
std::uint64_t written_block_bits(std::span<const Token> tokens, std::size_t raw_bytes, std::uint64_t bit_position);
void write_fixed_block(BitWriter& writer, std::span<const Token> tokens, bool final);
void write_tokens(BitWriter& writer, std::span<const Token> tokens, std::span<const std::uint16_t> litlen_codes,
                  std::span<const std::uint8_t> litlen_lengths, std::span<const std::uint16_t> distance_codes,
                  std::span<const std::uint8_t> distance_lengths);

// Ascending end indexes of the blocks of a whole stream's tokens, the last being tokens.size(). Each
// range is cut at the best of about `points_tried` evenly spaced points.
inline constexpr std::size_t SPLIT_POINTS_TRIED = 512;
std::vector<std::size_t> split_blocks(std::span<const Token> tokens, std::size_t points_tried = SPLIT_POINTS_TRIED);

}  // namespace kelvane::deflate
