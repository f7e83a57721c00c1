/*
 * Walks the blocks of a zlib stream and counts the bytes they would produce instead of storing
 * them. reads_cleanly owns one BitReader, which the header parser and the symbol decoder advance
 * in turn, so bits must be taken in stream order. Each compressed block picks a pair of Huffman
 * tables, either the shared fixed ones or a pair rebuilt from the block's own header, and a table
 * must be built before it decodes. Running off the end is not reported by the reads themselves:
 * the reader supplies zeros, and the caller asks about it at chosen points.
 */
#include "png/inflate_check.h"

#include <array>
#include <cstring>

namespace kelvane::inflate_check {
namespace {

constexpr unsigned MAX_CODE_BITS = 15;

// Bits of the stream, least significant first. Past the end it supplies zero bytes and counts them,
// so that reading on costs no test per symbol; a block start and the end check the count.
class BitReader {
 public:
  explicit BitReader(ByteView in) : begin_(in.data()), next_(in.data()), end_(in.data() + in.size()) {}

  std::uint32_t peek(unsigned n) {
    if (held_ < n) refill();
    return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
  }
  // The buffered bits, at least MAX_CODE_BITS of them.
  std::uint64_t window() {
    if (held_ < MAX_CODE_BITS) refill();
    return bits_;
  }
  void drop(unsigned n) {
    bits_ >>= n;
    held_ -= n;
  }
  std::uint32_t take(unsigned n) {
    std::uint32_t v = peek(n);
    drop(n);
    return v;
  }
  // Drops the rest of the current byte.
  void align() { drop(held_ % 8); }
  // Skips `n` whole bytes after align(); false when the stream ends first.
  bool skip(std::size_t n) {
    for (; n > 0 && held_ >= 8; --n) drop(8);
    if (n > static_cast<std::size_t>(end_ - next_)) return false;
    next_ += n;
    return true;
  }
  // Whether bits past the end have been taken.
  bool overrun() const { return held_ < 8 * past_end_; }
  // Bytes taken so far, after align().
  std::size_t consumed() const { return static_cast<std::size_t>(next_ - begin_) + past_end_ - held_ / 8; }

 private:
  void refill() {
    // Stops above 56 held bits, since one more byte would no longer fit the 64-bit buffer. At
    // least 57 bits are held afterwards, more than any single request here needs.
    while (held_ <= 56) {
      std::uint64_t byte = 0;
      if (next_ < end_) {
        byte = *next_++;
      } else {
        ++past_end_;
      }
      bits_ |= byte << held_;
      held_ += 8;
    }
  }

  const std::uint8_t* begin_;
  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint64_t bits_ = 0;
  unsigned held_ = 0;
  // Padding bytes enter the buffer last, so bits past the end have been used once fewer than 8 *
  // past_end_ bits remain. With 3 bytes of input the first refill holds 64 bits, 40 of them
  // padding; after 24 bits are taken 40 remain, and one more bit leaves 39, an overrun.
  std::size_t past_end_ = 0;
};

enum class Shape { Empty, Complete, Incomplete, Oversubscribed };

// A canonical Huffman code: a table for the codes of up to FAST_BITS bits, and the counts per
// length for the longer ones.
class Huffman {
 public:
  static constexpr unsigned FAST_BITS = 10;

  // Sorts the symbols by code length, then by value, and numbers them in that order. Lengths {2,
  // 1, 3, 3} give the order 1, 0, 2, 3 with codes 0, 10, 110, 111. An oversubscribed set returns
  // before the tables are filled, so the object must not decode after that result.
  Shape build(const std::uint8_t* lengths, unsigned symbols) {
    std::array<std::uint16_t, MAX_CODE_BITS + 1> offsets{};
    count_.fill(0);
    for (unsigned s = 0; s < symbols; ++s) ++count_[lengths[s]];
    count_[0] = 0;
    longest_ = 0;
    int left = 1;
    for (unsigned len = 1; len <= MAX_CODE_BITS; ++len) {
      // `left` is the number of unassigned codes of this length: each free prefix doubles with one
      // more bit. For lengths {2, 1, 3, 3} it runs 1, 1, 0, and zero at the end means a complete
      // code.
      left = 2 * left - count_[len];
      if (left < 0) return Shape::Oversubscribed;
      if (count_[len]) longest_ = len;
      offsets[len] = static_cast<std::uint16_t>(offsets[len - 1] + count_[len - 1]);
    }
    for (unsigned s = 0; s < symbols; ++s)
      if (lengths[s]) symbol_[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);

    fast_.fill(0);
    unsigned code = 0, index = 0;
    for (unsigned len = 1; len <= FAST_BITS; ++len) {
      for (unsigned i = 0; i < count_[len]; ++i, ++code, ++index) {
        unsigned reversed = 0;
        // The stream delivers a code's first bit lowest, so the index is the code reversed. Code
        // 110 becomes 011, slot 3, and is repeated at 11, 19 and so on, because the bits above it
        // belong to whatever follows.
        for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
        for (unsigned at = reversed; at < fast_.size(); at += 1u << len)
          fast_[at] = static_cast<std::uint16_t>(symbol_[index] << 4 | len);
      }
      code <<= 1;
    }
    if (longest_ == 0) return Shape::Empty;
    return left > 0 ? Shape::Incomplete : Shape::Complete;
  }

  unsigned longest() const { return longest_; }

  // The next symbol, or -1 where the code has none.
  int decode(BitReader& in) const {
    const std::uint64_t bits = in.window();
    const std::uint16_t entry = fast_[bits & (fast_.size() - 1)];
    // An entry holds the symbol above a 4-bit length of at least 1, so zero can only mean that no
    // code of up to FAST_BITS bits matches.
    if (entry) {
      in.drop(entry & 15);
      return entry >> 4;
    }
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= MAX_CODE_BITS; ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1);
      const int count = count_[len];
      // `first` is the lowest code of this length and `index` the place of its symbol in symbol_;
      // a code less than `count` above `first` is a match.
      if (code - count < first) {
        in.drop(len);
        return symbol_[index + (code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  std::array<std::uint16_t, 1u << FAST_BITS> fast_{};
  std::array<std::uint16_t, MAX_CODE_BITS + 1> count_{};
  std::array<std::uint16_t, 288> symbol_{};
  unsigned longest_ = 0;
};

constexpr std::uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t DISTANCE_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                             33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct FixedCodes {
  Huffman literals, distances;
  FixedCodes() {
    std::uint8_t lengths[288];
    // Symbols 286 and 287 get lengths too, though no valid block uses them: without them the code
    // would be incomplete and the other codes would be numbered differently.
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    literals.build(lengths, 288);
    // 32 codes, as zlib builds them: the last two stand for no distance.
    std::memset(lengths, 5, 32);
    distances.build(lengths, 32);
  }
};

// The literal/length and distance codes of a dynamic block header, under zlib's rules.
bool read_dynamic_codes(BitReader& in, Huffman& literals, Huffman& distances) {
  const unsigned literal_count = in.take(5) + 257, distance_count = in.take(5) + 1, length_codes = in.take(4) + 4;
  if (literal_count > 286 || distance_count > 30) return false;
  static constexpr std::uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::uint8_t code_lengths[19] = {};
  for (unsigned i = 0; i < length_codes; ++i) code_lengths[ORDER[i]] = static_cast<std::uint8_t>(in.take(3));
  Huffman length_code;
  // Requiring a complete code also means that decode below cannot return -1, which the `sym < 16`
  // branch would otherwise store as a length.
  if (length_code.build(code_lengths, 19) != Shape::Complete) return false;

  std::uint8_t lengths[286 + 30] = {};
  const unsigned total = literal_count + distance_count;
  // Both sets of lengths form one sequence, so a repeat may run from the literal lengths into the
  // distance lengths.
  for (unsigned i = 0; i < total;) {
    const int sym = length_code.decode(in);
    if (sym < 16) {
      lengths[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (sym == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + in.take(2);
    } else if (sym == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (repeat > total - i) return false;
    for (; repeat > 0; --repeat) lengths[i++] = value;
  }
  // Without a code for symbol 256 the block could never end.
  if (lengths[256] == 0) return false;
  // zlib takes an incomplete code only when it is one code of one bit (or, for distances, none).
  const Shape literal_shape = literals.build(lengths, literal_count);
  if (literal_shape == Shape::Oversubscribed || (literal_shape == Shape::Incomplete && literals.longest() != 1))
    return false;
  const Shape distance_shape = distances.build(lengths + literal_count, distance_count);
  return distance_shape != Shape::Oversubscribed && !(distance_shape == Shape::Incomplete && distances.longest() != 1);
}

}  // namespace

bool reads_cleanly(ByteView stream, std::uint64_t size) {
  // Six bytes are the 2-byte header plus the 4-byte check value.
  if (stream.size() < 6 || stream[0] != 0x78 || (stream[0] * 256u + stream[1]) % 31 != 0 || (stream[1] & 0x20))
    return false;
  static const FixedCodes fixed;
  BitReader in(stream.subspan(2));
  Huffman literals, distances;
  std::uint64_t out = 0;
  for (bool last = false; !last;) {
    if (in.overrun()) return false;
    last = in.take(1) != 0;
    const std::uint32_t type = in.take(2);
    if (type == 0) {
      in.align();
      const std::uint32_t length = in.take(16), complement = in.take(16);
      // For a length of 5 the complement field must be 0xFFFA.
      if (length != (~complement & 0xFFFF) || in.overrun() || !in.skip(length)) return false;
      out += length;
      if (out > size) return false;
      continue;
    }
    if (type == 3) return false;
    const Huffman* lit = &fixed.literals;
    const Huffman* dist = &fixed.distances;
    if (type == 2) {
      if (!read_dynamic_codes(in, literals, distances)) return false;
      lit = &literals;
      dist = &distances;
    }
    // Each pass that goes on adds at least one byte to `out`, so even on endless padding zeros the
    // loop stops once `out` passes `size`.
    for (;;) {
      const int sym = lit->decode(in);
      if (sym < 256) {
        if (sym < 0 || ++out > size) return false;
        continue;
      }
      if (sym == 256) break;
      if (sym > 285) return false;
      // Symbol 266 has base 13 and one extra bit, giving length 13 or 14.
      const std::uint32_t length = LENGTH_BASE[sym - 257] + in.take(LENGTH_EXTRA[sym - 257]);
      const int d = dist->decode(in);
      if (d < 0 || d >= 30) return false;
      const std::uint32_t distance = DISTANCE_BASE[d] + in.take(DISTANCE_EXTRA[d]);
      // A match may not reach back before the first output byte. The largest codable distance,
      // 24577 + 8191 = 32768, equals the window, so no separate window test is needed.
      if (distance > out) return false;
      out += length;
      if (out > size) return false;
    }
  }
  in.align();
  return out == size && !in.overrun() && in.consumed() + 4 == stream.size() - 2;
}

}  // namespace kelvane::inflate_check
