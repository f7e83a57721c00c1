#include "png/deflate_blocks.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/mapped_memory.h"

namespace kelvane::deflate {

const std::array<std::uint8_t, 29> LENGTH_EXTRA_BITS = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const std::array<std::uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const std::array<std::uint8_t, 30> DISTANCE_EXTRA_BITS = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const std::array<std::uint16_t, 30> DISTANCE_BASE = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

namespace {

constexpr std::array<std::uint8_t, 259> make_length_codes() {
  constexpr std::array<std::uint16_t, 29> base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  std::array<std::uint8_t, 259> codes{};
  for (std::uint32_t len = 3; len <= 258; ++len) {
    std::uint8_t code = 0;
    for (std::uint8_t c = 0; c < 29; ++c)
      if (base[c] <= len) code = c;
    codes[len] = code;
  }
  return codes;
}

constexpr std::array<std::uint8_t, 259> LENGTH_CODES = make_length_codes();

constexpr std::array<std::uint8_t, CODE_LENGTH_SYMBOLS> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                             11, 4,  12, 3, 13, 2, 14, 1, 15};

std::uint8_t fixed_litlen_length(std::size_t symbol) {
  if (symbol < 144) return 8;
  if (symbol < 256) return 9;
  if (symbol < 280) return 7;
  return 8;
}

struct FixedCodes {
  std::vector<std::uint8_t> litlen_lengths;
  std::vector<std::uint16_t> litlen_codes;
  std::vector<std::uint8_t> distance_lengths;
  std::vector<std::uint16_t> distance_codes;
};

const FixedCodes& fixed_codes() {
  static const FixedCodes codes = [] {
    FixedCodes c;
    c.litlen_lengths.resize(288);
    for (std::size_t s = 0; s < 288; ++s) c.litlen_lengths[s] = fixed_litlen_length(s);
    c.litlen_codes = canonical_codes(c.litlen_lengths);
    c.distance_lengths.assign(DISTANCE_CODES, 5);
    c.distance_codes = canonical_codes(c.distance_lengths);
    return c;
  }();
  return codes;
}

}  // namespace

std::uint32_t length_code(std::uint32_t length) { return LENGTH_CODES[length]; }

TokenHistogram token_histogram(std::span<const Token> tokens) {
  TokenHistogram h;
  add_to_histogram(h, tokens);
  h.litlen[END_OF_BLOCK] = 1;
  return h;
}

void add_to_histogram(TokenHistogram& h, std::span<const Token> tokens) {
  for (const Token& t : tokens) {
    if (t.is_literal()) {
      ++h.litlen[t.length];
    } else {
      std::uint32_t lc = LENGTH_CODES[t.length];
      std::uint32_t dc = distance_code(t.distance);
      ++h.litlen[257 + lc];
      ++h.distance[dc];
      h.extra_bits += LENGTH_EXTRA_BITS[lc] + DISTANCE_EXTRA_BITS[dc];
    }
  }
}

namespace {

// A package-merge item: a leaf (a symbol) or a package of items 2k and 2k+1 of the previous list.
struct PackageItem {
  std::uint64_t weight;
  std::int32_t leaf;    // symbol, or -1 for a package
  std::uint32_t child;  // first of the two packaged items in the previous list
};

// The package-merge's lists, kept by each thread outside the heap: a compression plans codes for
// every block it tries, and the lists (up to about 140 KB), freed at the top of the heap after each
// plan, had the allocator shrink and regrow the heap around them.
struct PackageMergeLists {
  mapped_memory::Vector<PackageItem> leaves;
  mapped_memory::Vector<PackageItem> items;                              // every list, one after the other
  mapped_memory::Vector<std::size_t> list_begin;                         // where each list starts in `items`
  mapped_memory::Vector<std::pair<std::uint32_t, std::uint32_t>> stack;  // (list, index)
};

}  // namespace

std::vector<std::uint8_t> limited_code_lengths(std::span<const std::uint32_t> counts, std::uint32_t limit) {
  std::vector<std::uint8_t> lengths(counts.size(), 0);
  thread_local PackageMergeLists lists;
  // Room for the longest lists of this alphabet at once (no list is longer than twice the leaves),
  // so the kept lists are mapped once rather than grown step by step.
  const std::size_t symbols = counts.size();
  lists.leaves.reserve(symbols);
  lists.items.reserve(2 * symbols * std::max<std::size_t>(limit, 1));
  lists.list_begin.reserve(std::max<std::size_t>(limit, 1));
  lists.stack.reserve(2 * symbols + 2 * std::size_t{limit});
  auto& leaves = lists.leaves;
  leaves.clear();
  for (std::size_t s = 0; s < counts.size(); ++s)
    if (counts[s] != 0) leaves.push_back({counts[s], static_cast<std::int32_t>(s), 0});
  if (leaves.empty()) return lengths;
  if (leaves.size() == 1) {
    lengths[static_cast<std::size_t>(leaves[0].leaf)] = 1;
    return lengths;
  }
  std::stable_sort(leaves.begin(), leaves.end(),
                   [](const PackageItem& a, const PackageItem& b) { return a.weight < b.weight; });

  auto& items = lists.items;
  auto& list_begin = lists.list_begin;
  items.assign(leaves.begin(), leaves.end());
  list_begin.assign(1, 0);
  for (std::uint32_t round = 1; round < limit; ++round) {
    const std::size_t prev = list_begin.back();
    const std::size_t pairs = (items.size() - prev) / 2;
    list_begin.push_back(items.size());
    std::size_t li = 0;
    std::size_t pi = 0;
    while (li < leaves.size() || pi < pairs) {
      std::uint64_t package_weight = pi < pairs ? items[prev + 2 * pi].weight + items[prev + 2 * pi + 1].weight : 0;
      if (pi >= pairs || (li < leaves.size() && leaves[li].weight <= package_weight)) {
        items.push_back(leaves[li++]);
      } else {
        items.push_back({package_weight, -1, static_cast<std::uint32_t>(2 * pi)});
        ++pi;
      }
    }
  }

  // Every occurrence of a symbol among the first 2n - 2 items of the last list adds one bit.
  auto& stack = lists.stack;
  stack.clear();
  std::size_t take = 2 * leaves.size() - 2;
  std::uint32_t top = static_cast<std::uint32_t>(list_begin.size() - 1);
  for (std::size_t i = 0; i < take; ++i) stack.emplace_back(top, static_cast<std::uint32_t>(i));
  while (!stack.empty()) {
    auto [list, index] = stack.back();
    stack.pop_back();
    const PackageItem& item = items[list_begin[list] + index];
    if (item.leaf >= 0) {
      ++lengths[static_cast<std::size_t>(item.leaf)];
    } else {
      stack.emplace_back(list - 1, item.child);
      stack.emplace_back(list - 1, item.child + 1);
    }
  }
  return lengths;
}

std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths) {
  std::array<std::uint32_t, 16> length_count{};
  for (std::uint8_t len : lengths) ++length_count[len];
  length_count[0] = 0;
  std::array<std::uint32_t, 16> next_code{};
  std::uint32_t code = 0;
  for (std::size_t bits = 1; bits < 16; ++bits) {
    code = (code + length_count[bits - 1]) << 1;
    next_code[bits] = code;
  }
  std::vector<std::uint16_t> codes(lengths.size(), 0);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    std::uint32_t len = lengths[s];
    if (len == 0) continue;
    std::uint32_t c = next_code[len]++;
    std::uint32_t reversed = 0;
    for (std::uint32_t b = 0; b < len; ++b) reversed |= ((c >> b) & 1u) << (len - 1 - b);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
  return codes;
}

std::vector<RunLengthEntry> run_length_entries(std::span<const std::uint8_t> sequence) {
  std::vector<RunLengthEntry> entries;
  for (std::size_t i = 0; i < sequence.size();) {
    std::uint8_t v = sequence[i];
    std::size_t r = 1;
    while (i + r < sequence.size() && sequence[i + r] == v) ++r;
    i += r;
    if (v == 0) {
      while (r >= 11) {
        std::size_t n = std::min<std::size_t>(r, 138);
        entries.push_back({18, 7, static_cast<std::uint8_t>(n - 11)});
        r -= n;
      }
      if (r >= 3) {
        entries.push_back({17, 3, static_cast<std::uint8_t>(r - 3)});
      } else {
        for (; r > 0; --r) entries.push_back({0, 0, 0});
      }
    } else {
      entries.push_back({v, 0, 0});
      std::size_t rest = r - 1;
      while (rest >= 3) {
        std::size_t n = std::min<std::size_t>(rest, 6);
        entries.push_back({16, 2, static_cast<std::uint8_t>(n - 3)});
        rest -= n;
      }
      for (; rest > 0; --rest) entries.push_back({v, 0, 0});
    }
  }
  return entries;
}

DynamicPlan dynamic_plan(std::span<const Token> tokens) { return dynamic_plan(token_histogram(tokens)); }

DynamicPlan dynamic_plan(const TokenHistogram& histogram) {
  DynamicPlan plan;
  auto lit = limited_code_lengths(histogram.litlen, 15);
  auto dist = limited_code_lengths(histogram.distance, 15);
  std::copy(lit.begin(), lit.end(), plan.litlen_lengths.begin());
  std::copy(dist.begin(), dist.end(), plan.distance_lengths.begin());

  plan.hlit = 257;
  for (std::size_t s = LITLEN_SYMBOLS; s-- > 0;)
    if (plan.litlen_lengths[s] != 0) {
      plan.hlit = std::max<std::uint32_t>(257, static_cast<std::uint32_t>(s + 1));
      break;
    }
  plan.hdist = 1;
  for (std::size_t d = DISTANCE_CODES; d-- > 0;)
    if (plan.distance_lengths[d] != 0) {
      plan.hdist = static_cast<std::uint32_t>(d + 1);
      break;
    }

  // Literal/length and distance lengths are run-length coded as one sequence.
  std::vector<std::uint8_t> sequence(plan.litlen_lengths.begin(), plan.litlen_lengths.begin() + plan.hlit);
  sequence.insert(sequence.end(), plan.distance_lengths.begin(), plan.distance_lengths.begin() + plan.hdist);
  plan.entries = run_length_entries(sequence);
  const auto& entries = plan.entries;

  std::array<std::uint32_t, CODE_LENGTH_SYMBOLS> clc_counts{};
  for (const auto& e : entries) ++clc_counts[e.symbol];
  auto clc = limited_code_lengths(clc_counts, 7);
  std::copy(clc.begin(), clc.end(), plan.code_length_lengths.begin());
  plan.hclen = 4;
  for (std::size_t k = CODE_LENGTH_SYMBOLS; k-- > 0;)
    if (plan.code_length_lengths[CODE_LENGTH_ORDER[k]] != 0) {
      plan.hclen = std::max<std::uint32_t>(4, static_cast<std::uint32_t>(k + 1));
      break;
    }

  std::uint64_t bits = 17 + 3ull * plan.hclen;
  for (const auto& e : entries) bits += plan.code_length_lengths[e.symbol] + e.extra_bits;
  for (std::size_t s = 0; s < LITLEN_SYMBOLS; ++s)
    bits += static_cast<std::uint64_t>(histogram.litlen[s]) * plan.litlen_lengths[s];
  for (std::size_t d = 0; d < DISTANCE_CODES; ++d)
    bits += static_cast<std::uint64_t>(histogram.distance[d]) * plan.distance_lengths[d];
  plan.size_bits = bits + histogram.extra_bits;
  return plan;
}

std::uint64_t fixed_block_bits(const TokenHistogram& histogram) {
  std::uint64_t bits = 3 + histogram.extra_bits;
  for (std::size_t s = 0; s < LITLEN_SYMBOLS; ++s)
    bits += static_cast<std::uint64_t>(histogram.litlen[s]) * fixed_litlen_length(s);
  for (std::uint32_t c : histogram.distance) bits += 5ull * c;
  return bits;
}

std::uint64_t stored_block_bits(std::size_t raw_bytes) {
  std::uint64_t pieces = std::max<std::uint64_t>(1, (raw_bytes + 65534) / 65535);
  return 8ull * raw_bytes + 42 * pieces;
}

void write_tokens(BitWriter& writer, std::span<const Token> tokens, std::span<const std::uint16_t> litlen_codes,
                  std::span<const std::uint8_t> litlen_lengths, std::span<const std::uint16_t> distance_codes,
                  std::span<const std::uint8_t> distance_lengths) {
  for (const Token& t : tokens) {
    if (t.is_literal()) {
      writer.put(litlen_codes[t.length], litlen_lengths[t.length]);
      continue;
    }
    std::uint32_t lc = LENGTH_CODES[t.length];
    writer.put(litlen_codes[257 + lc], litlen_lengths[257 + lc]);
    if (LENGTH_EXTRA_BITS[lc] != 0) writer.put(t.length - LENGTH_BASE[lc], LENGTH_EXTRA_BITS[lc]);
    std::uint32_t dc = distance_code(t.distance);
    writer.put(distance_codes[dc], distance_lengths[dc]);
    if (DISTANCE_EXTRA_BITS[dc] != 0) writer.put(t.distance - DISTANCE_BASE[dc], DISTANCE_EXTRA_BITS[dc]);
  }
  writer.put(litlen_codes[END_OF_BLOCK], litlen_lengths[END_OF_BLOCK]);
}

void write_fixed_block(BitWriter& writer, std::span<const Token> tokens, bool final) {
  const FixedCodes& f = fixed_codes();
  writer.put(final ? 1 : 0, 1);
  writer.put(1, 2);
  write_tokens(writer, tokens, f.litlen_codes, f.litlen_lengths, f.distance_codes, f.distance_lengths);
}

namespace {

void write_stored(BitWriter& writer, ByteView raw, bool final) {
  std::size_t pos = 0;
  do {
    std::size_t len = std::min<std::size_t>(65535, raw.size() - pos);
    bool last = pos + len == raw.size();
    writer.put(final && last ? 1 : 0, 1);
    writer.put(0, 2);
    writer.align();
    writer.put(static_cast<std::uint32_t>(len), 16);
    writer.put(static_cast<std::uint32_t>(~len & 0xFFFF), 16);
    writer.append_bytes(raw.subspan(pos, len));
    pos += len;
  } while (pos < raw.size());
}

void write_dynamic(BitWriter& writer, std::span<const Token> tokens, const DynamicPlan& plan, bool final) {
  writer.put(final ? 1 : 0, 1);
  writer.put(2, 2);
  writer.put(plan.hlit - 257, 5);
  writer.put(plan.hdist - 1, 5);
  writer.put(plan.hclen - 4, 4);
  for (std::size_t k = 0; k < plan.hclen; ++k) writer.put(plan.code_length_lengths[CODE_LENGTH_ORDER[k]], 3);
  auto clc_codes = canonical_codes(plan.code_length_lengths);
  for (const auto& e : plan.entries) {
    writer.put(clc_codes[e.symbol], plan.code_length_lengths[e.symbol]);
    if (e.extra_bits != 0) writer.put(e.extra_value, e.extra_bits);
  }
  auto lit_codes = canonical_codes(plan.litlen_lengths);
  auto dist_codes = canonical_codes(plan.distance_lengths);
  write_tokens(writer, tokens, lit_codes, plan.litlen_lengths, dist_codes, plan.distance_lengths);
}

}  // namespace

namespace {

enum class BlockType : std::uint8_t { Stored, Fixed, Dynamic };

// The smallest of the three block types for tokens (at least one) covering `raw_bytes`, with the
// dynamic plan when that is the one, and the exact size of a fixed or dynamic one.
struct BlockChoice {
  BlockType type;
  DynamicPlan plan;
  std::uint64_t coded_bits = 0;
};

BlockChoice choose_block(std::span<const Token> tokens, std::size_t raw_bytes) {
  TokenHistogram histogram = token_histogram(tokens);
  DynamicPlan plan = dynamic_plan(histogram);
  const std::uint64_t dynamic_bits = plan.size_bits;
  const std::uint64_t fixed_bits = fixed_block_bits(histogram);
  const std::uint64_t stored_bits = stored_block_bits(raw_bytes);
  if (stored_bits < dynamic_bits && stored_bits < fixed_bits) return {BlockType::Stored, {}};
  if (fixed_bits <= dynamic_bits) return {BlockType::Fixed, {}, fixed_bits};
  return {BlockType::Dynamic, std::move(plan), dynamic_bits};
}

}  // namespace

void write_block(BitWriter& writer, std::span<const Token> tokens, ByteView raw, bool final) {
  if (tokens.empty()) {
    write_fixed_block(writer, tokens, final);
    return;
  }
  const BlockChoice choice = choose_block(tokens, raw.size());
  switch (choice.type) {
    case BlockType::Stored: write_stored(writer, raw, final); break;
    case BlockType::Fixed: write_fixed_block(writer, tokens, final); break;
    case BlockType::Dynamic: write_dynamic(writer, tokens, choice.plan, final); break;
  }
}

std::uint64_t written_block_bits(std::span<const Token> tokens, std::size_t raw_bytes, std::uint64_t bit_position) {
  // An empty fixed block: its header and the end code.
  if (tokens.empty()) return 3 + 7;
  const BlockChoice choice = choose_block(tokens, raw_bytes);
  if (choice.type != BlockType::Stored) return choice.coded_bits;
  // Each stored piece: its header bits, the padding to the next byte, its two lengths and its bytes.
  std::uint64_t at = bit_position;
  std::size_t left = raw_bytes;
  do {
    const std::size_t len = std::min<std::size_t>(65535, left);
    at = (at + 3 + 7) / 8 * 8 + 32 + 8ull * len;
    left -= len;
  } while (left > 0);
  return at - bit_position;
}

namespace {

constexpr std::size_t MIN_SPLIT_RANGE = 2048;
constexpr std::size_t MIN_BLOCK_TOKENS = 1024;
constexpr std::size_t MAX_SPLIT_POINTS = 14;
// What a split costs beyond its symbols: the new block's header and code lengths. A dynamic header
// over image data's wide alphabets takes 60 bytes and more; an estimate below that splits where
// the written blocks end larger than one.
constexpr double BLOCK_OVERHEAD_BITS = 480.0;

// c * log2(c) in units of 2^-16 bits, looked up for the counts that occur most. Whole numbers make
// the running sums below exact, so a histogram's cost never depends on the order it was built in.
constexpr double FIXED_ONE = 65536.0;

std::int64_t fixed_count_log(std::uint64_t c) {
  const double v = static_cast<double>(c);
  return c < 2 ? 0 : std::llround(v * std::log2(v) * FIXED_ONE);
}

// Made at its first use, not at the start of every program that links the engine (65,536 entries
// took 7 million instructions there); beyond the first 4,096 counts the value is worked out, which
// costs a deflate-heavy call a few hundredths of a per cent.
const std::vector<std::int64_t>& count_logs() {
  static const std::vector<std::int64_t> table = [] {
    std::vector<std::int64_t> t(4096, 0);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = fixed_count_log(i);
    return t;
  }();
  return table;
}

// `logs` is count_logs(), fetched once by the caller's loop.
std::int64_t count_log(const std::vector<std::int64_t>& logs, std::uint64_t c) {
  return c < logs.size() ? logs[c] : fixed_count_log(c);
}

struct SplitRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  double best_gain = 0.0;
  std::size_t best_point = 0;  // 0 when no split point has a positive gain
};

// One side of a split: its symbol counts, their totals and the sums of c log2 c over them, for the
// entropy estimate T log2 T - sum of c log2 c. The sums are whole numbers, so however they are
// brought up to date they give the same cost to the last unit.
struct SplitSide {
  std::array<std::uint32_t, LITLEN_SYMBOLS> litlen{};
  std::array<std::uint32_t, DISTANCE_CODES + 1> distance{};  // slot 30: literals, not counted
  std::uint64_t litlen_total = 0, distance_total = 0;
  std::int64_t litlen_sum = 0, distance_sum = 0;

  // In units of 2^-16 bits.
  std::int64_t cost(const std::vector<std::int64_t>& logs) const {
    return count_log(logs, litlen_total) - litlen_sum + count_log(logs, distance_total) - distance_sum;
  }
};

void find_best_split(SplitRange& range, std::span<const std::uint16_t> symbols, std::span<const std::uint8_t> dcodes,
                     std::size_t points_tried) {
  range.best_gain = 0.0;
  range.best_point = 0;
  std::size_t len = range.end - range.begin;
  if (len < MIN_SPLIT_RANGE) return;
  std::size_t step = std::max<std::size_t>(len / points_tried, 1);
  SplitSide left;
  SplitSide right;
  for (std::size_t i = range.begin; i < range.end; ++i) {
    ++right.litlen[symbols[i]];
    ++right.distance[dcodes[i]];
  }
  right.litlen_total = len;
  right.distance_total = len - right.distance[DISTANCE_CODES];
  const std::vector<std::int64_t>& logs = count_logs();
  for (std::uint32_t c : right.litlen) right.litlen_sum += count_log(logs, c);
  for (std::size_t s = 0; s < DISTANCE_CODES; ++s) right.distance_sum += count_log(logs, right.distance[s]);
  const std::int64_t whole = right.cost(logs);
  const auto overhead = static_cast<std::int64_t>(BLOCK_OVERHEAD_BITS * FIXED_ONE);
  std::int64_t best = 0;
  // The tokens between two points tried move across with plain counts; then only the symbols they
  // touched bring the sums up to date, each once, rather than every token or every symbol.
  std::array<std::uint32_t, LITLEN_SYMBOLS> moved_litlen{};
  std::array<std::uint32_t, DISTANCE_CODES + 1> moved_distance{};
  std::array<std::uint16_t, LITLEN_SYMBOLS> touched_litlen;
  std::array<std::uint8_t, DISTANCE_CODES + 1> touched_distance;
  // Moves m of a symbol's counts from the right side to the left, and their sums with them.
  auto shift = [&logs](std::uint32_t& to, std::uint32_t& from, std::uint32_t m, std::int64_t& to_sum,
                       std::int64_t& from_sum) {
    to_sum += count_log(logs, to + m) - count_log(logs, to);
    from_sum += count_log(logs, from - m) - count_log(logs, from);
    to += m;
    from -= m;
  };
  std::size_t moved = 0;
  const std::size_t first_point = (MIN_BLOCK_TOKENS + step - 1) / step * step;
  for (std::size_t l = first_point; l + MIN_BLOCK_TOKENS <= len; l += step) {
    std::size_t litlen_touched = 0, distance_touched = 0;
    for (std::size_t i = range.begin + moved; i < range.begin + l; ++i) {
      const std::uint16_t symbol = symbols[i];
      const std::uint8_t dcode = dcodes[i];
      if (moved_litlen[symbol]++ == 0) touched_litlen[litlen_touched++] = symbol;
      if (moved_distance[dcode]++ == 0) touched_distance[distance_touched++] = dcode;
    }
    const std::size_t count = l - moved;
    moved = l;
    left.litlen_total += count;
    right.litlen_total -= count;
    for (std::size_t t = 0; t < litlen_touched; ++t) {
      const std::uint16_t symbol = touched_litlen[t];
      const std::uint32_t m = moved_litlen[symbol];
      moved_litlen[symbol] = 0;
      shift(left.litlen[symbol], right.litlen[symbol], m, left.litlen_sum, right.litlen_sum);
    }
    for (std::size_t t = 0; t < distance_touched; ++t) {
      const std::uint8_t dcode = touched_distance[t];
      const std::uint32_t m = moved_distance[dcode];
      moved_distance[dcode] = 0;
      if (dcode == DISTANCE_CODES) continue;
      shift(left.distance[dcode], right.distance[dcode], m, left.distance_sum, right.distance_sum);
      left.distance_total += m;
      right.distance_total -= m;
    }
    const std::int64_t gain = whole - left.cost(logs) - right.cost(logs) - overhead;
    if (gain > 0 && gain > best) {
      best = gain;
      range.best_point = range.begin + l;
    }
  }
  range.best_gain = static_cast<double>(best) / FIXED_ONE;
}

}  // namespace

std::vector<std::size_t> split_blocks(std::span<const Token> tokens, std::size_t points_tried) {
  points_tried = std::max<std::size_t>(points_tried, 1);
  std::size_t n = tokens.size();
  if (n < MIN_SPLIT_RANGE) return {n};
  std::vector<std::uint16_t> symbols(n);
  std::vector<std::uint8_t> dcodes(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Token& t = tokens[i];
    if (t.is_literal()) {
      symbols[i] = t.length;
      dcodes[i] = DISTANCE_CODES;
    } else {
      symbols[i] = static_cast<std::uint16_t>(257 + LENGTH_CODES[t.length]);
      dcodes[i] = static_cast<std::uint8_t>(distance_code(t.distance));
    }
  }
  // A range's best split depends only on its own tokens, so it is computed once per range.
  std::vector<SplitRange> ranges(1);
  ranges[0].end = n;
  find_best_split(ranges[0], symbols, dcodes, points_tried);
  std::vector<std::size_t> points;
  while (points.size() < MAX_SPLIT_POINTS) {
    std::size_t chosen = ranges.size();
    double best = 0.0;
    for (std::size_t r = 0; r < ranges.size(); ++r)
      if (ranges[r].best_point != 0 && ranges[r].best_gain > best) {
        best = ranges[r].best_gain;
        chosen = r;
      }
    if (chosen == ranges.size()) break;
    SplitRange tail;
    tail.begin = ranges[chosen].best_point;
    tail.end = ranges[chosen].end;
    ranges[chosen].end = tail.begin;
    points.push_back(tail.begin);
    find_best_split(ranges[chosen], symbols, dcodes, points_tried);
    find_best_split(tail, symbols, dcodes, points_tried);
    ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(chosen) + 1, tail);
  }
  std::sort(points.begin(), points.end());
  points.push_back(n);
  return points;
}

}  // namespace kelvane::deflate
