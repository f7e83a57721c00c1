/*
 * Turns quantised DCT blocks into the entropy-coded bytes of JPEG scans, and builds the Huffman
 * tables those bytes need. For image-specific tables, symbols are first counted over the blocks,
 * the counts become code lengths, and the lengths become codes; the scan coders then walk the same
 * blocks through a sink that looks up codes and packs bits. Counting and coding must visit blocks
 * in the same MCU order with the same DC predictors, or a symbol may turn up that has no code.
 * Large scans are split into bands of whole MCU rows and worked on in parallel, with output that
 * does not depend on the split.
 */
#include "jpeg/jpeg_entropy.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>

#include "base/huge_pages.h"
#include "base/parallel.h"

namespace kelvane::jpeg_encoder {

namespace {

// Entry i is the number of codes that are i + 1 bits long; the value list then names the symbols
// in order of code length. The entries must add up to the number of values: here 1 + 5 + 6 x 1 =
// 12, one for each entry of DC_VALUES.
constexpr std::array<std::uint8_t, 16> DC_LUMA_BITS = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 16> DC_CHROMA_BITS = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 12> DC_VALUES = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// An AC symbol holds the run of zeros before a coefficient in its high four bits and the
// coefficient's bit length in its low four. The lengths add up to 162, the size of the value list.
constexpr std::array<std::uint8_t, 16> AC_LUMA_BITS = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125};
constexpr std::array<std::uint8_t, 162> AC_LUMA_VALUES = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr std::array<std::uint8_t, 16> AC_CHROMA_BITS = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119};
constexpr std::array<std::uint8_t, 162> AC_CHROMA_VALUES = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// The standard tables are consistent by construction, so building them cannot fail.
HuffTable standard(const std::array<std::uint8_t, 16>& bits, std::span<const std::uint8_t> values) {
  auto table = table_from_bits(bits, values);
  if (!table) std::abort();
  return std::move(*table);
}

// Walks the blocks in MCU order, handing each block and its component to visit. Stops early instead
// of reading past a short block list; components beyond four are not codable (four DC predictors).
template <class Visit>
bool for_each_block(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                    std::uint32_t mcu_cols, std::uint32_t mcu_rows, Visit&& visit) {
  if (components.size() > 4) return false;
  std::size_t index = 0;
  for (std::uint32_t row = 0; row < mcu_rows; ++row) {
    for (std::uint32_t col = 0; col < mcu_cols; ++col) {
      for (std::size_t c = 0; c < components.size(); ++c) {
        const std::size_t count = static_cast<std::size_t>(components[c].h) * components[c].v;
        for (std::size_t b = 0; b < count; ++b) {
          // A short list is noticed only when it runs out, so visit has by then seen all the
          // blocks before that point and the caller must discard what it built. Surplus blocks are
          // ignored.
          if (index >= blocks.size()) return false;
          visit(blocks[index++], c, components[c].table);
        }
      }
    }
  }
  return true;
}

}  // namespace

HuffTable std_dc_luma() { return standard(DC_LUMA_BITS, DC_VALUES); }
HuffTable std_dc_chroma() { return standard(DC_CHROMA_BITS, DC_VALUES); }
HuffTable std_ac_luma() { return standard(AC_LUMA_BITS, AC_LUMA_VALUES); }
HuffTable std_ac_chroma() { return standard(AC_CHROMA_BITS, AC_CHROMA_VALUES); }

// Hands out canonical codes: consecutive numbers within one length, doubled when moving to the
// next. With the DC luma lengths, symbol 0 gets 00, symbols 1 to 5 get 010 to 110, and the next
// code, 7 doubled to 14, gives symbol 6 the code 1110. A decoder rebuilds the same codes from the
// lengths and values alone.
Result<HuffTable> table_from_bits(const std::array<std::uint8_t, 16>& bits, std::span<const std::uint8_t> values) {
  HuffTable table;
  table.bits = bits;
  table.values.assign(values.begin(), values.end());
  std::uint32_t code = 0;
  std::size_t i = 0;
  for (std::uint32_t len = 1; len <= 16; ++len) {
    for (std::uint32_t n = 0; n < bits[len - 1]; ++n) {
      if (i >= values.size()) return fail(EngineError::encode("Huffman 表 bits 与 vals 数量不符"));
      // The code has outgrown its length: a third code of one bit would be 2, and 2 >> 1 is not
      // zero. Without this check, codes would stop being prefix-free.
      if ((code >> len) != 0) return fail(EngineError::encode("Huffman 码空间溢出"));
      const std::uint8_t symbol = values[i];
      table.code[symbol] = static_cast<std::uint16_t>(code);
      table.length[symbol] = static_cast<std::uint8_t>(len);
      ++code;
      ++i;
    }
    code <<= 1;
  }
  // Values beyond the number of codes are not an error; they stay in the list without a code, and
  // append_dht_table leaves them out.
  return table;
}

// Builds a Huffman tree by merging the two rarest entries until one is left, then limits the
// lengths to 16 bits. With counts of 5 for symbol 0 and 3 for symbol 1, the reserved entry merges
// with symbol 1 and then with symbol 0, giving lengths 1 for symbol 0 and 2 for the other two.
// Dropping the reserved entry leaves the codes 0 and 10, with 11 unused.
Result<HuffTable> optimal_table(const std::array<std::uint32_t, 256>& counts) {
  // 64 bits, because merged frequencies are sums of up to 257 entries and could overflow 32 bits.
  std::array<std::uint64_t, 257> freq{};
  std::array<std::uint32_t, 257> codesize{};
  std::array<int, 257> others;
  others.fill(-1);
  for (std::size_t i = 0; i < 256; ++i) freq[i] = counts[i];
  freq[256] = 1;  // reserved: keeps every real code from being all 1 bits

  // Smallest non-zero frequency other than `skip`; the highest symbol wins ties.
  auto smallest = [&](int skip) {
    int best = -1;
    for (int i = 0; i <= 256; ++i) {
      if (i == skip || freq[i] == 0) continue;
      // Because ties go to the highest index, the reserved entry 256, whose count is 1, is always
      // in the first merge. That puts it among the longest codes, which is why one code of the
      // longest length can be dropped for it later.
      if (best < 0 || freq[i] <= freq[best]) best = i;
    }
    return best;
  };
  for (;;) {
    const int c1 = smallest(-1);
    const int c2 = smallest(c1);
    // The reserved entry keeps c1 valid even when all counts are zero. No second entry means a
    // single tree is left and the lengths are final.
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    int at = c1;
    ++codesize[at];
    // The entries of one tree form a linked list through `others`. A merge puts every member one
    // level deeper, so both lists are walked and each code grows by one bit; c2's list is hooked
    // onto the end of c1's between the walks. From then on c1 stands for the whole tree, and c2,
    // with frequency zero, is not picked again.
    while (others[at] >= 0) {
      at = others[at];
      ++codesize[at];
    }
    others[at] = c2;
    at = c2;
    ++codesize[at];
    while (others[at] >= 0) {
      at = others[at];
      ++codesize[at];
    }
  }

  std::array<std::uint32_t, 33> count{};
  for (std::size_t i = 0; i <= 256; ++i) {
    if (codesize[i] != 0) ++count[std::min<std::uint32_t>(codesize[i], 32)];
  }
  for (std::size_t i = 32; i > 16; --i) {
    while (count[i] > 0) {
      // Removes two codes of the too long length i. One takes over their common prefix at i - 1;
      // the other shares a split code of length j, which becomes two codes of length j + 1. With i
      // = 17 and j = 15, two 17-bit codes and one 15-bit code become three 16-bit codes. Both the
      // number of codes and the code space used stay the same.
      std::size_t j = i - 2;
      while (j > 0 && count[j] == 0) --j;
      if (j == 0) return fail(EngineError::encode("Huffman 码长调整失败"));
      count[i] -= 2;
      count[i - 1] += 1;
      count[j + 1] += 2;
      count[j] -= 1;
    }
  }
  std::size_t top = 16;
  while (top > 0 && count[top] == 0) --top;
  // Reached when no symbol was counted: the reserved entry alone is never merged, so it has no
  // length.
  if (top == 0) return fail(EngineError::encode("Huffman 频次表为空"));
  // Gives up the code of the reserved entry. The loops below stop at 255, so the number of values
  // still matches the lengths.
  --count[top];

  std::uint32_t max_size = 0;
  // Symbols are sorted by their lengths from before the 16-bit limit. Only the order matters here:
  // the limited lengths are dealt out along this list, so the rarer symbols still get the longer
  // codes. Equal lengths are ordered by symbol value.
  for (std::size_t i = 0; i < 256; ++i) max_size = std::max(max_size, codesize[i]);
  std::vector<std::uint8_t> values;
  for (std::uint32_t k = 1; k <= max_size; ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      if (codesize[i] == k) values.push_back(static_cast<std::uint8_t>(i));
    }
  }
  std::array<std::uint8_t, 16> bits{};
  for (std::size_t k = 1; k <= 16; ++k) bits[k - 1] = static_cast<std::uint8_t>(count[k]);
  return table_from_bits(bits, values);
}

namespace {

// Bit k stands for coef[k]. Widening to 32 bits before taking the magnitude gives -32768 the
// magnitude 32768 instead of overflowing.
std::uint64_t coded_mask_plain(const QuantizedBlock& block, std::int32_t threshold) {
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < 64; ++k)
    mask |= std::uint64_t{std::abs(static_cast<std::int32_t>(block.coef[k])) >= threshold} << k;
  return mask;
}

// 32 coefficients from `first` on: magnitudes (-32768 gives 32768 read unsigned) compared without
// sign, packed to bytes in order and their top bits gathered.
__attribute__((target("avx2"))) std::uint32_t coded_half_avx2(const std::int16_t* first, __m256i limit) {
  const __m256i a = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first)));
  const __m256i b = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 16)));
  // AVX2 has no unsigned 16-bit comparison, so "a >= limit" is tested as max(a, limit) == a.
  const __m256i ma = _mm256_cmpeq_epi16(_mm256_max_epu16(a, limit), a);
  const __m256i mb = _mm256_cmpeq_epi16(_mm256_max_epu16(b, limit), b);
  // The pack works within each 128-bit half, leaving the quarters in the order a low, b low, a
  // high, b high. 0xD8 swaps the middle two, so that bit n of the result belongs to coefficient n.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(ma, mb), 0xD8);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(packed));
}

__attribute__((target("avx2"))) std::uint64_t coded_mask_avx2(const QuantizedBlock& block, std::int32_t threshold) {
  // The limit is compared as an unsigned 16-bit number, so the threshold must lie in 0 to 65535
  // for this to agree with the plain version.
  const __m256i limit = _mm256_set1_epi16(static_cast<std::int16_t>(threshold));
  return std::uint64_t{coded_half_avx2(block.coef.data(), limit)} |
         (std::uint64_t{coded_half_avx2(block.coef.data() + 32, limit)} << 32);
}

// Bit k set for each non-zero AC coefficient k (1..63) of the block.
std::uint64_t ac_mask(const QuantizedBlock& block) { return coded_mask(block, 1) & ~std::uint64_t{1}; }

}  // namespace

std::uint64_t coded_mask(const QuantizedBlock& block, std::int32_t threshold) {
  // The processor is asked once, on the first call, and concurrent first calls are safe for a
  // function-local static. The AVX2 version must not run without this check, as its instructions
  // would fault on an older processor.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? coded_mask_avx2(block, threshold) : coded_mask_plain(block, threshold);
}

namespace {

// Adds the symbols one block of a baseline scan emits, against and then updating its component's DC
// predictor.
void count_block(const QuantizedBlock& block, std::uint8_t table, std::int32_t& pred, SymbolCounts& counts) {
  // This must produce exactly the symbols that code_block sends to its sink; a change in one needs
  // the same change in the other, or optimised tables will lack codes.
  const std::int32_t diff = block.coef[0] - pred;
  pred = block.coef[0];
  ++counts.dc(table)[bit_length(static_cast<std::uint32_t>(std::abs(diff)))];
  auto& ac = counts.ac(table);
  std::uint64_t coded = ac_mask(block);
  std::uint32_t next = 1;  // the place after the last coded one
  while (coded != 0) {
    const auto k = static_cast<std::uint32_t>(__builtin_ctzll(coded));
    coded &= coded - 1;
    const std::uint32_t run = k - next;
    const std::int32_t g = block.coef[k];
    // A symbol can hold a run of at most 15, so each full 16 zeros cost one 0xF0. If coefficient 2
    // is followed by a 5 at place 20, the run is 17: one 0xF0, then a run of 1 with bit length 3,
    // symbol 0x13.
    ac[0xF0] += run / 16;
    ++ac[(((run % 16) << 4) | bit_length(static_cast<std::uint32_t>(std::abs(g)))) & 0xFF];
    next = k + 1;
  }
  // The end-of-block symbol stands for all trailing zeros, so these never cost a 0xF0. It is left
  // out when coefficient 63 is coded, since the block is then full.
  if (next < 64) ++ac[0x00];
}

}  // namespace

void BitWriter::emit(std::uint8_t byte) {
  out_.push_back(byte);
  // In scan data a 0xFF byte would be read as the start of a marker; the zero after it tells the
  // decoder that it is data.
  if (byte == 0xFF && stuffing_) out_.push_back(0x00);
}

// The bytes go through put because the writer may be in the middle of a byte. With 3 bits pending,
// every byte lands 3 bits later, and stuffing is decided on the bytes that result.
void BitWriter::put_bytes(ByteView bytes) {
  std::size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    put((std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) | (std::uint32_t{bytes[i + 2]} << 8) |
            bytes[i + 3],
        32);
  }
  for (; i < bytes.size(); ++i) put(bytes[i], 8);
}

// At most 7 bits wait between calls, so a count of up to 32 fits the 64-bit buffer easily. With
// 101 pending, adding the five bits 00110 emits 10100110, or 0xA6. Bits of the value above `count`
// are masked off, so they cannot disturb the pending ones.
void BitWriter::put(std::uint32_t value, std::uint32_t count) {
  if (count == 0) return;
  const std::uint64_t mask = (std::uint64_t{1} << count) - 1;
  buffer_ = (buffer_ << count) | (value & mask);
  count_ += count;
  while (count_ >= 8) {
    emit(static_cast<std::uint8_t>((buffer_ >> (count_ - 8)) & 0xFF));
    count_ -= 8;
  }
  buffer_ &= (std::uint64_t{1} << count_) - 1;
}

// Fills the last byte with 1 bits, as JPEG requires: with 3 bits pending, five ones follow. On a
// byte boundary it writes nothing, so calling it twice does no harm.
void BitWriter::pad() {
  if (count_ == 0) return;
  put((1u << (8 - count_)) - 1, 8 - count_);
}

void WriteSink::dc(std::uint32_t table, std::uint32_t category, std::uint32_t extra) {
  if (table > 1 || category > 11 || tables_[table]->length[category] == 0) {
    // Nothing is written for a symbol without a code, and coding goes on. The flag is the only
    // sign that the output is unusable, so callers must check missing_code() before keeping the
    // bytes.
    missing_ = true;
    return;
  }
  const HuffTable& t = *tables_[table];
  writer_.put(t.code[category], t.length[category]);
  writer_.put(extra, category);
}

void WriteSink::ac(std::uint32_t table, std::uint32_t symbol, std::uint32_t extra, std::uint32_t extra_count) {
  // The four tables are ordered DC 0, DC 1, AC 0, AC 1, hence the offset of 2. The symbols 0x00
  // and 0xF0 have a bit length of zero and pass the size test.
  if (table > 1 || symbol > 255 || (symbol & 0x0F) > 10 || tables_[2 + table]->length[symbol] == 0) {
    missing_ = true;
    return;
  }
  const HuffTable& t = *tables_[2 + table];
  writer_.put(t.code[symbol], t.length[symbol]);
  writer_.put(extra, std::min<std::uint32_t>(extra_count, 16));
}

namespace {

// Codes one block of a baseline scan through the sink, against and then updating its component's
// DC predictor.
template <class Sink>
void code_block(const QuantizedBlock& block, std::uint8_t table, std::int32_t& pred, Sink& sink) {
  const std::int32_t diff = block.coef[0] - pred;
  pred = block.coef[0];
  const std::uint32_t cat = bit_length(static_cast<std::uint32_t>(std::abs(diff)));
  // A negative difference is sent as itself plus 2^cat - 1, so its first bit is 0 where that of a
  // positive one is 1. With cat = 3, 5 is sent as 101 and -5 as -5 + 7 = 2, or 010. A difference
  // of 0 has category 0 and no extra bits.
  sink.dc(table, cat, static_cast<std::uint32_t>(diff >= 0 ? diff : diff + (1 << cat) - 1));
  // Only the non-zero coefficients are visited; the zeros before each one are its run.
  std::uint64_t coded = ac_mask(block);
  std::uint32_t next = 1;  // the place after the last coded one
  while (coded != 0) {
    const auto k = static_cast<std::uint32_t>(__builtin_ctzll(coded));
    coded &= coded - 1;
    std::uint32_t run = k - next;
    const std::int32_t g = block.coef[k];
    while (run > 15) {
      sink.ac(table, 0xF0, 0, 0);
      run -= 16;
    }
    const std::uint32_t s = bit_length(static_cast<std::uint32_t>(std::abs(g)));
    sink.ac(table, (run << 4) | s, static_cast<std::uint32_t>(g >= 0 ? g : g + (1 << s) - 1), s);
    next = k + 1;
  }
  if (next < 64) sink.ac(table, 0x00, 0, 0);
}

// What the row coders below share: the blocks and the shape of their MCUs.
struct ScanShape {
  std::span<const QuantizedBlock> blocks;
  std::span<const JpegComponent> components;
  std::uint32_t mcu_cols = 0;
  std::uint32_t mcu_rows = 0;
  // Must be the sum of h x v over the components, as banded_scan computes it; the positions of
  // rows in `blocks` are derived from it.
  std::size_t per_mcu = 0;

  // Whether every block of every MCU row is there and every component has a table slot and a DC
  // predictor.
  bool codable() const {
    if (components.size() > 4 || mcu_cols == 0 || mcu_rows == 0) return false;
    for (const JpegComponent& comp : components) {
      if (comp.table > 1) return false;
    }
    // The row methods index `blocks` without checking, so they may run only on a shape that has
    // passed this test.
    return blocks.size() >= std::size_t{mcu_cols} * mcu_rows * per_mcu;
  }
  // Each component's DC predictor where MCU row `row` starts in a scan without restarts: the DC of
  // the component's last block before it (0 at the first row).
  std::array<std::int32_t, 4> predictors_at(std::uint32_t row) const {
    std::array<std::int32_t, 4> pred{};
    if (row == 0) return pred;
    // Starts at the last MCU of the row before and steps past each component's blocks. With 10
    // MCUs per row and 4 + 1 + 1 blocks each, row 1 starts at 54 and takes the DC of blocks 57, 58
    // and 59. This lets a band begin without coding the rows before it.
    std::size_t at = (std::size_t{row} * mcu_cols - 1) * per_mcu;
    for (std::size_t c = 0; c < components.size(); ++c) {
      at += std::size_t{components[c].h} * components[c].v;
      pred[c] = blocks[at - 1].coef[0];
    }
    return pred;
  }
  // Adds the symbols of MCU rows begin..end, starting from the predictors `pred`.
  void count_rows(std::uint32_t begin, std::uint32_t end, std::array<std::int32_t, 4> pred,
                  SymbolCounts& counts) const {
    std::size_t index = std::size_t{begin} * mcu_cols * per_mcu;
    for (std::uint32_t mcu = begin * mcu_cols; mcu < end * mcu_cols; ++mcu) {
      for (std::size_t c = 0; c < components.size(); ++c) {
        const std::size_t count = std::size_t{components[c].h} * components[c].v;
        for (std::size_t b = 0; b < count; ++b) count_block(blocks[index++], components[c].table, pred[c], counts);
      }
    }
  }
  // Codes MCU rows begin..end through the sink, starting from the predictors `pred`.
  template <class Sink>
  void code_rows(std::uint32_t begin, std::uint32_t end, std::array<std::int32_t, 4>& pred, Sink& sink) const {
    std::size_t index = std::size_t{begin} * mcu_cols * per_mcu;
    for (std::uint32_t mcu = begin * mcu_cols; mcu < end * mcu_cols; ++mcu) {
      for (std::size_t c = 0; c < components.size(); ++c) {
        const std::size_t count = std::size_t{components[c].h} * components[c].v;
        for (std::size_t b = 0; b < count; ++b) code_block(blocks[index++], components[c].table, pred[c], sink);
      }
    }
  }
};

// A codable scan's shape and its bands of whole MCU rows for up to `processors` coders, none smaller
// than about 4096 blocks (a smaller band costs more in starting a thread than it saves); none when
// the scan cannot be coded.
struct BandedScan {
  ScanShape shape;
  std::uint32_t bands = 1;
};
std::optional<BandedScan> banded_scan(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                                      std::uint32_t mcu_cols, std::uint32_t mcu_rows, std::size_t processors) {
  std::size_t per_mcu = 0;
  for (const JpegComponent& comp : components) per_mcu += std::size_t{comp.h} * comp.v;
  const ScanShape shape{blocks, components, mcu_cols, mcu_rows, per_mcu};
  if (!shape.codable()) return std::nullopt;
  // For 100 x 50 MCUs of 6 blocks, 30000 / 4096 allows 7 bands, even with 16 processors. The row
  // count is a limit too, so no band is empty, and zero processors count as one.
  const std::size_t wanted = std::max<std::size_t>(std::size_t{mcu_cols} * mcu_rows * per_mcu / 4096, 1);
  const auto bands =
      static_cast<std::uint32_t>(std::min({std::max<std::size_t>(processors, 1), wanted, std::size_t{mcu_rows}}));
  return BandedScan{shape, bands};
}
std::uint32_t band_start(std::uint32_t band, std::uint32_t bands, std::uint32_t rows) {
  // Rounding down spreads the remainder: 10 rows in 4 bands start at 0, 2, 5 and 7, and end at 10.
  // One band's end is the next one's start, so no row is missed or done twice. The product is
  // taken in 64 bits so that it cannot overflow.
  return static_cast<std::uint32_t>(std::uint64_t{rows} * band / bands);
}

}  // namespace

void count_symbols(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                   std::uint32_t mcu_cols, std::uint32_t mcu_rows, SymbolCounts& counts, std::size_t processors) {
  const std::optional<BandedScan> banded = banded_scan(blocks, components, mcu_cols, mcu_rows, processors);
  // A scan that cannot be banded is still counted as far as possible: blocks with a table above 1
  // are skipped, and a short list ends the count early.
  if (!banded || banded->bands <= 1) {
    std::array<std::int32_t, 4> pred{};
    for_each_block(blocks, components, mcu_cols, mcu_rows,
                   [&](const QuantizedBlock& block, std::size_t c, std::uint8_t table) {
                     if (table <= 1) count_block(block, table, pred[c], counts);
                   });
    return;
  }
  // Each band counts from the predictors the rows before it leave; the sums do not depend on the
  // bands.
  const ScanShape& shape = banded->shape;
  const std::uint32_t bands = banded->bands;
  // Each band has counts of its own, so the workers need no locking. The totals are added to what
  // `counts` already holds; it is not cleared here.
  std::vector<SymbolCounts> parts(bands);
  parallel::for_each_index(bands, processors, [&](std::size_t, std::size_t b) {
    const auto band = static_cast<std::uint32_t>(b);
    const std::uint32_t begin = band_start(band, bands, mcu_rows);
    shape.count_rows(begin, band_start(band + 1, bands, mcu_rows), shape.predictors_at(begin), parts[b]);
  });
  for (const SymbolCounts& part : parts) {
    for (std::size_t t = 0; t < counts.counts.size(); ++t) {
      for (std::size_t k = 0; k < 256; ++k) counts.counts[t][k] += part.counts[t][k];
    }
  }
}

// On a false result the sink may already have received part of the scan, so its output must be
// dropped.
bool encode_baseline_scan(std::span<const QuantizedBlock> blocks, std::span<const JpegComponent> components,
                          std::uint32_t mcu_cols, std::uint32_t mcu_rows, SymbolSink& sink) {
  std::array<std::int32_t, 4> pred{};
  bool tables_ok = true;
  const bool whole = for_each_block(blocks, components, mcu_cols, mcu_rows,
                                    [&](const QuantizedBlock& block, std::size_t c, std::uint8_t table) {
                                      if (table > 1) {
                                        tables_ok = false;
                                        return;
                                      }
                                      code_block(block, table, pred[c], sink);
                                    });
  return whole && tables_ok;
}

std::optional<Bytes> code_baseline_scan(std::span<const QuantizedBlock> blocks,
                                        std::span<const JpegComponent> components, std::uint32_t mcu_cols,
                                        std::uint32_t mcu_rows, const ScanTables& tables, std::size_t processors,
                                        Bytes head) {
  const std::optional<BandedScan> banded = banded_scan(blocks, components, mcu_cols, mcu_rows, processors);
  if (!banded) return std::nullopt;
  const ScanShape& shape = banded->shape;
  const std::uint32_t bands = banded->bands;
  if (bands <= 1) {
    WriteSink sink(*tables[0], *tables[1], *tables[2], *tables[3]);
    // The head is put straight into the output, past the bit writer, so that the 0xFF bytes of its
    // markers are not stuffed.
    sink.writer().bytes() = std::move(head);
    std::array<std::int32_t, 4> pred{};
    shape.code_rows(0, mcu_rows, pred, sink);
    if (sink.missing_code()) return std::nullopt;
    return finish_bits(sink);
  }
  // Each band is coded without byte stuffing, from the predictors the rows before it leave; the
  // bands' bits are then joined and stuffed in order, which gives the bytes of one coder.
  struct Band {
    Bytes bits;
    std::uint64_t pending = 0;
    std::uint32_t pending_count = 0;
    bool missing = false;
  };
  std::vector<Band> parts(bands);
  parallel::for_each_index(bands, processors, [&](std::size_t, std::size_t b) {
    const auto band = static_cast<std::uint32_t>(b);
    // Stuffing has to wait for the join: a band seldom starts on a byte boundary of the final
    // stream, and shifting its bits changes which bytes are 0xFF.
    WriteSink sink(*tables[0], *tables[1], *tables[2], *tables[3], false);
    std::array<std::int32_t, 4> pred = shape.predictors_at(band_start(band, bands, mcu_rows));
    shape.code_rows(band_start(band, bands, mcu_rows), band_start(band + 1, bands, mcu_rows), pred, sink);
    Band& part = parts[b];
    part.missing = sink.missing_code();
    // The last few bits are carried over as they are. Padding them here would put extra 1 bits in
    // the middle of the scan, where a decoder would read them as codes.
    part.pending = sink.writer().pending_bits();
    part.pending_count = sink.writer().pending_count();
    part.bits = sink.writer().take();
  });
  std::size_t total = 0;
  for (const Band& part : parts) {
    if (part.missing) return std::nullopt;
    total += part.bits.size() + 1;
  }
  BitWriter joined;
  joined.bytes() = std::move(head);
  // Room for some stuffing; the bytes every band fills are faulted in at once.
  joined.bytes().reserve(joined.bytes().size() + total + total / 128);
  huge_pages::reserve_to_fill(joined.bytes(), joined.bytes().size() + total);
  for (Band& part : parts) {
    joined.put_bytes(part.bits);
    // Drops each band's bytes once they are copied, so that the parts and the joined scan are not
    // all held until the end.
    part.bits = Bytes();
    joined.put(static_cast<std::uint32_t>(part.pending), part.pending_count);
  }
  joined.pad();
  return joined.take();
}

std::optional<Bytes> code_restart_scan(std::span<const QuantizedBlock> blocks,
                                       std::span<const JpegComponent> components, std::uint32_t mcu_cols,
                                       std::uint32_t mcu_rows, const ScanTables& tables, std::size_t processors,
                                       Bytes head) {
  const std::optional<BandedScan> banded = banded_scan(blocks, components, mcu_cols, mcu_rows, processors);
  if (!banded) return std::nullopt;
  const ScanShape& shape = banded->shape;
  const std::uint32_t bands = banded->bands;
  std::vector<Bytes> parts(bands);
  // Bytes rather than std::vector<bool>, whose packed bits could not be written from several
  // threads at once.
  std::vector<std::uint8_t> missing(bands, 0);
  // Every row starts from zero predictors and ends on a byte boundary, so each band is coded alone
  // and the bands are only laid end to end.
  parallel::for_each_index(bands, processors, [&](std::size_t, std::size_t b) {
    const auto band = static_cast<std::uint32_t>(b);
    WriteSink sink(*tables[0], *tables[1], *tables[2], *tables[3]);
    // Only band 0 touches `head`, so moving from it inside the workers is not a race.
    if (b == 0) sink.writer().bytes() = std::move(head);
    const std::uint32_t end = band_start(band + 1, bands, mcu_rows);
    for (std::uint32_t row = band_start(band, bands, mcu_rows); row < end; ++row) {
      std::array<std::int32_t, 4> pred{};
      shape.code_rows(row, row + 1, pred, sink);
      // The row must end on a whole byte before the marker is appended; bits still pending would
      // otherwise come out after it.
      sink.writer().pad();
      if (row + 1 < mcu_rows) {
        // Appended directly, as a marker's 0xFF must not be stuffed. Markers only separate rows,
        // so none follows the last one.
        sink.writer().bytes().push_back(0xFF);
        // Restart markers cycle through eight numbers: row 0 is followed by 0xD0, row 7 by 0xD7
        // and row 8 by 0xD0 again. Taking the number from the row in the whole image keeps the
        // cycle right across bands.
        sink.writer().bytes().push_back(static_cast<std::uint8_t>(0xD0 + row % 8));
      }
    }
    missing[b] = sink.missing_code() ? 1 : 0;
    parts[b] = sink.writer().take();
  });
  std::size_t total = 0;
  for (std::uint32_t b = 0; b < bands; ++b) {
    if (missing[b] != 0) return std::nullopt;
    total += parts[b].size();
  }
  Bytes out;
  huge_pages::reserve_to_fill(out, total);
  for (std::uint32_t b = 0; b < bands; ++b) {
    out.insert(out.end(), parts[b].begin(), parts[b].end());
    parts[b] = Bytes();
  }
  return out;
}

Bytes finish_bits(WriteSink& sink) {
  sink.writer().pad();
  return sink.writer().take();
}

void write_segment(Bytes& out, std::uint8_t marker, ByteView payload) {
  // The length counts its own two bytes but not the marker. It is stored in 16 bits, so the
  // payload may be at most 65533 bytes.
  const std::size_t len = payload.size() + 2;
  out.push_back(0xFF);
  out.push_back(marker);
  out.push_back(static_cast<std::uint8_t>(len >> 8));
  out.push_back(static_cast<std::uint8_t>(len & 0xFF));
  out.insert(out.end(), payload.begin(), payload.end());
}

// Appends one table, so several can share a segment by calling this repeatedly on the same
// payload. The standard DC luma table takes 1 + 16 + 12 = 29 bytes.
void append_dht_table(Bytes& payload, std::uint8_t class_and_id, const HuffTable& table) {
  payload.push_back(class_and_id);
  payload.insert(payload.end(), table.bits.begin(), table.bits.end());
  std::size_t coded = 0;
  for (std::uint8_t n : table.bits) coded += n;
  // Writes just the values that have codes; a decoder takes as many as the lengths add up to and
  // would read surplus ones as the next table.
  coded = std::min(coded, table.values.size());
  payload.insert(payload.end(), table.values.begin(), table.values.begin() + static_cast<std::ptrdiff_t>(coded));
}

std::vector<std::uint8_t> scan_table_ids(const ScanSpec& scan, std::span<const JpegComponent> components) {
  std::vector<std::uint8_t> ids;
  // A DC refinement scan sends plain bits without Huffman codes, so it needs no table.
  if (scan.ss == 0 && scan.ah != 0) return ids;
  for (std::uint8_t c : scan.components) {
    if (c >= components.size()) continue;
    const std::uint8_t t = components[c].table;
    // Compares with the last id only, so neighbours that share a table add it once: components
    // with tables 0, 1, 1 give the ids 0, 1.
    if (ids.empty() || ids.back() != t) ids.push_back(t);
  }
  return ids;
}

}  // namespace kelvane::jpeg_encoder
