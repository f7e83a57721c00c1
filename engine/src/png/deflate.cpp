#include "png/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/checksum.h"
#include "base/huge_pages.h"
#include "base/loop_bounds.h"
#include "base/mapped_memory.h"
#include "base/parallel.h"
#include "base/trace.h"

namespace kelvane::deflate {

namespace {

constexpr std::uint32_t MAX_MATCH = 258;
constexpr std::uint32_t MIN_MATCH = 3;
constexpr std::size_t LAZY_BLOCK_TOKENS = 65536;
constexpr std::size_t MAX_CANDIDATES = 24;
constexpr std::size_t MIN_CHUNK = 262'144;
constexpr std::size_t MAX_CHUNK = 1'048'576;
// Chunks are sized for this many workers whatever the machine has, so the bytes never depend on it.
constexpr std::size_t CHUNK_DIVISOR = 4;

}  // namespace

DeflateOptions normalized(const DeflateOptions& options) {
  DeflateOptions o = options;
  o.window_size = std::bit_floor(std::clamp<std::uint32_t>(options.window_size, 256, 32768));
  o.max_chain = std::max<std::uint32_t>(options.max_chain, 1);
  o.max_lazy = std::min<std::uint16_t>(options.max_lazy, MAX_MATCH);
  o.nice_length = std::clamp<std::uint16_t>(options.nice_length, MIN_MATCH, MAX_MATCH);
  o.shortest_match = std::clamp<std::uint16_t>(options.shortest_match, MIN_MATCH, MAX_MATCH);
  return o;
}

namespace {

// A capped stream is checked against its cap every this many tokens of the block being gathered.
constexpr std::size_t CAP_CHECK_TOKENS = 4096;

// The fewest bits a block that starts with these tokens can be written in, whatever follows them in
// it: under any prefix code, fixed or dynamic, each alphabet's symbols take at least their entropy
// (N log2 N - sum of c log2 c), the extra bits are what they are, and a stored block takes eight bits
// a byte covered. A little is taken off for the rounding of the logarithms.
std::uint64_t least_block_bits(const TokenHistogram& h, std::size_t covered) {
  auto entropy = [](const auto& counts) {
    std::uint64_t total = 0;
    double sum = 0.0;
    for (std::uint32_t c : counts) {
      if (c == 0) continue;
      total += c;
      sum += static_cast<double>(c) * std::log2(static_cast<double>(c));
    }
    return total == 0 ? 0.0 : static_cast<double>(total) * std::log2(static_cast<double>(total)) - sum;
  };
  const double coded = entropy(h.litlen) + entropy(h.distance);
  const double safe = coded * (1.0 - 1e-9) - 1.0;
  const std::uint64_t least = (safe > 0.0 ? static_cast<std::uint64_t>(safe) : 0) + h.extra_bits;
  return std::min<std::uint64_t>(least, 8ull * covered);
}

// Where the single-pass compressor's blocks go: written into a stream, or only counted.
struct WrittenBlocks {
  BitWriter& writer;
  void block(std::span<const Token> tokens, ByteView raw, bool final) { write_block(writer, tokens, raw, final); }
  // The whole bytes of the stream so far.
  std::size_t bytes() const { return writer.bytes().size(); }
  // Its bits with `tokens`, covering `raw_bytes`, written as one more block.
  std::uint64_t bits_with(std::span<const Token> tokens, std::size_t raw_bytes) const {
    const std::uint64_t so_far = 8 * std::uint64_t{writer.bytes().size()} + writer.pending_bits();
    return so_far + written_block_bits(tokens, raw_bytes, so_far);
  }
};

// The bits of the stream the same blocks would make, `bits` long so far; a search that only
// compares sizes leaves out writing them.
struct CountedBlocks {
  std::uint64_t bits = 0;
  void block(std::span<const Token> tokens, ByteView raw, bool) {
    bits += written_block_bits(tokens, raw.size(), bits);
  }
  std::size_t bytes() const { return static_cast<std::size_t>(bits / 8); }
  std::uint64_t bits_with(std::span<const Token> tokens, std::size_t raw_bytes) const {
    return bits + written_block_bits(tokens, raw_bytes, bits);
  }
};

// The single-pass compressor over `input`; its last block is marked final only when `ends_stream` is
// set.
template <class Blocks>
bool lazy_blocks(Blocks& out, ByteView input, const DeflateOptions& raw_options, const SizeCap* cap, bool ends_stream) {
  const DeflateOptions o = normalized(raw_options);
  const std::uint8_t* data = input.data();
  const std::size_t n = input.size();

  MatchFinder finder(input, o.window_size, 0, MatchFinder::wide_tiers_for(o.max_chain));
  auto insert = [&](std::size_t pos) { finder.insert(pos); };
  // Inserts the positions first..last that still have three bytes ahead.
  auto insert_range = [&](std::size_t first, std::size_t last) {
    if (n < MIN_MATCH) return;
    last = std::min(last, n - MIN_MATCH);
    if (o.insert_limit != 0 && last >= first + o.insert_limit) first = last - o.insert_limit + 1;
    for (std::size_t q = first; q <= last; ++q) insert(q);
  };

  std::vector<Token> tokens;
  tokens.reserve(std::min(LAZY_BLOCK_TOKENS, n + 1));
  std::size_t block_start = 0;
  std::size_t covered = 0;
  auto emit = [&](Token t) {
    tokens.push_back(t);
    covered += t.covered();
  };
  // The counts of the gathered block's first `counted` tokens, for a capped stream's checks.
  TokenHistogram gathered;
  std::size_t counted = 0;
  std::size_t next_check = CAP_CHECK_TOKENS;
  auto flush = [&](bool final) {
    out.block(tokens, input.subspan(block_start, covered - block_start), final);
    block_start = covered;
    tokens.clear();
    gathered = {};
    counted = 0;
    next_check = CAP_CHECK_TOKENS;
  };
  // Whether the stream is already sure to exceed the cap: the bytes written, and the least the
  // gathered block can take once written. A stream far above its cap stops within a few thousand
  // tokens instead of at the end of its block, which on a small picture is the whole stream.
  auto sure_to_exceed = [&] {
    next_check = tokens.size() + CAP_CHECK_TOKENS;
    // The least is never above the bytes covered: while those still fit, so does the least, and the
    // counting waits (a stream far below its cap, or with none yet, costs nothing more).
    if (!cap->exceeded(out.bytes() + (covered - block_start))) return false;
    add_to_histogram(gathered, std::span<const Token>(tokens).subspan(counted));
    counted = tokens.size();
    return cap->exceeded(out.bytes() + least_block_bits(gathered, covered - block_start) / 8);
  };

  bool probe_pending = cap && cap->probe && cap->probe_covered != 0;

  std::size_t p = 0;
  std::uint32_t pending_len = 0;
  std::uint32_t pending_dist = 0;
  while (p < n || pending_len != 0) {
    std::uint32_t cur_len = 0;
    std::uint32_t cur_dist = 0;
    if (p < n && n - p >= MIN_MATCH) {
      insert(p);
      const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::size_t>(MAX_MATCH, n - p));
      std::uint32_t best = pending_len >= MIN_MATCH ? pending_len : 2;
      if (best < limit) {
        std::uint32_t chain_left = std::max<std::uint32_t>(pending_len >= 32 ? o.max_chain / 4 : o.max_chain, 1);
        finder.find(p, limit, best, chain_left, o.nice_length, [&](std::uint32_t len, std::uint32_t distance) {
          cur_len = len;
          cur_dist = distance;
        });
      }
      // A short match far back costs about as much as its three literals.
      if (cur_len == MIN_MATCH && cur_dist > 4096) cur_len = 0;
      if (cur_len < o.shortest_match) cur_len = 0;
    }

    if (pending_len >= MIN_MATCH && pending_len >= cur_len) {
      emit(Token::match(static_cast<std::uint16_t>(pending_len), static_cast<std::uint16_t>(pending_dist)));
      insert_range(p + 1, p + pending_len - 2);
      p += pending_len - 1;
      pending_len = 0;
    } else if (cur_len < MIN_MATCH) {
      emit(Token::literal(data[p]));
      ++p;
    } else {
      if (pending_len >= MIN_MATCH) {
        emit(Token::literal(data[p - 1]));
        pending_len = 0;
        // The match still to come keeps the stream going, so this block is not the last.
        if (tokens.size() == LAZY_BLOCK_TOKENS) {
          flush(false);
          if (cap && cap->exceeded(out.bytes())) return false;
        }
      }
      if (cur_len >= o.max_lazy) {
        emit(Token::match(static_cast<std::uint16_t>(cur_len), static_cast<std::uint16_t>(cur_dist)));
        insert_range(p + 1, p + cur_len - 1);
        p += cur_len;
      } else {
        pending_len = cur_len;
        pending_dist = cur_dist;
        ++p;
      }
    }
    if (tokens.size() == LAZY_BLOCK_TOKENS) {
      flush(ends_stream && p >= n && pending_len == 0);
      if (cap && cap->exceeded(out.bytes())) return false;
    }
    if (cap && tokens.size() >= next_check && sure_to_exceed()) return false;
    if (probe_pending && covered >= cap->probe_covered) {
      probe_pending = false;
      if (cap->probe(out.bits_with(tokens, covered - block_start))) return false;
    }
  }
  if (!tokens.empty()) {
    flush(ends_stream);
  } else if (n == 0) {
    out.block({}, {}, ends_stream);
  }
  return true;
}

}  // namespace

bool lazy_compress(BitWriter& writer, ByteView input, const DeflateOptions& options, const SizeCap* cap) {
  WrittenBlocks out{writer};
  return lazy_blocks(out, input, options, cap, true);
}

Bytes compress_zlib_in_slices(ByteView input, const DeflateOptions& options, std::size_t threads,
                              std::size_t slice_bytes) {
  slice_bytes = std::max<std::size_t>(slice_bytes, 1);
  const std::size_t slices = std::max<std::size_t>(1, (input.size() + slice_bytes - 1) / slice_bytes);
  std::vector<Bytes> parts(slices);
  parallel::for_each_index(slices, threads != 0 ? threads : parallel::online_processors(),
                           [&](std::size_t, std::size_t i) {
                             const std::size_t begin = i * slice_bytes;
                             const ByteView slice = input.subspan(begin, std::min(slice_bytes, input.size() - begin));
                             BitWriter writer;
                             WrittenBlocks blocks{writer};
                             const bool last = i + 1 == slices;
                             lazy_blocks(blocks, slice, options, nullptr, last);
                             // An empty stored block ends every slice but the last on a byte boundary, so that the next
                             // slice's blocks follow byte for byte.
                             if (!last) {
                               writer.put(0, 3);
                               writer.align();
                               writer.append_bytes(std::array<std::uint8_t, 4>{0x00, 0x00, 0xFF, 0xFF});
                             }
                             parts[i] = writer.finish();
                           });
  std::size_t total = 2 + 4;
  for (const Bytes& part : parts) total += part.size();
  // CMF 0x78: DEFLATE with a 32 KiB window; FLG 0x01: no preset dictionary, check bits only.
  Bytes out{0x78, 0x01};
  out.reserve(total);
  for (Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
    Bytes().swap(part);
  }
  const std::uint32_t adler = checksum::adler32(input);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

CostModel cost_model(const std::array<std::uint32_t, LITLEN_SYMBOLS>& litlen_counts,
                     const std::array<std::uint32_t, DISTANCE_CODES>& distance_counts) {
  CostModel model;
  auto fill = [](const auto& counts, auto& costs) {
    std::uint64_t total = 0;
    for (std::uint32_t c : counts) total += c;
    if (total == 0) {
      costs.fill(0.0);
      return;
    }
    double log_total = std::log2(static_cast<double>(total));
    for (std::size_t s = 0; s < counts.size(); ++s)
      costs[s] = counts[s] == 0 ? log_total : std::max(0.0, log_total - std::log2(static_cast<double>(counts[s])));
  };
  fill(litlen_counts, model.litlen);
  fill(distance_counts, model.distance);
  for (std::uint32_t k = MIN_MATCH; k <= MAX_MATCH; ++k) {
    std::uint32_t lc = length_code(k);
    model.length[k] = LENGTH_EXTRA_BITS[lc] + model.litlen[257 + lc];
  }
  return model;
}

namespace {

// A buffer of plain values that keeps its memory between uses and is never cleared: every user
// writes what it later reads. A buffer a thread keeps lies outside the heap (`mapped`), where it
// holds no heap memory below it.
template <class T>
class Uncleared {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);

 public:
  explicit Uncleared(bool mapped) : mapped_(mapped) {}
  Uncleared(const Uncleared&) = delete;
  Uncleared& operator=(const Uncleared&) = delete;
  ~Uncleared() { release(); }

  T* get(std::size_t n) {
    if (n > capacity_) {
      release();
      if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
      data_ = mapped_ ? static_cast<T*>(mapped_memory::map(n * sizeof(T))) : new T[n];
      capacity_ = n;
      huge_pages::advise(data_, n * sizeof(T));
    }
    return data_;
  }

 private:
  void release() {
    if (mapped_)
      mapped_memory::unmap(data_, capacity_ * sizeof(T));
    else
      delete[] data_;
    data_ = nullptr;
    capacity_ = 0;
  }

  bool mapped_;
  T* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// Up to MAX_CANDIDATES matches per position with strictly increasing lengths; the candidates of
// position p are the entries start[p] .. start[p + 1], each packed as its length (bits 0-8), its
// distance code (bits 9-13) and its distance (bits 16-31).
struct Candidates {
  const std::uint32_t* start = nullptr;
  mapped_memory::Vector<std::uint32_t> match;

  static std::uint32_t pack(std::uint32_t length, std::uint32_t distance) {
    return length | distance_code(distance) << 9 | distance << 16;
  }
  static std::uint32_t length_of(std::uint32_t m) { return m & 0x1FF; }
  static std::uint32_t code_of(std::uint32_t m) { return m >> 9 & 0x1F; }
  static std::uint32_t distance_of(std::uint32_t m) { return m >> 16; }
};

// The optimal parser's working memory, which one thread reuses for the blocks of one compression:
// nothing in it is cleared between blocks, as every array is written before it is read.
struct ParserScratch {
  // A thread's kept scratch is `mapped`; a call's own takes from the heap.
  explicit ParserScratch(bool mapped = false)
      : start(mapped),
        candidates{nullptr, mapped_memory::Vector<std::uint32_t>(mapped_memory::Allocator<std::uint32_t>(mapped))},
        tree(mapped),
        cost(mapped),
        chosen(mapped) {}

  Uncleared<std::uint32_t> start;
  Candidates candidates;
  MatchTree::Tables tree;
  Uncleared<double> cost;  // cost_entries(n) entries
  // Chosen step into each position: length in the low 16 bits, distance in the high 16 bits.
  Uncleared<std::uint32_t> chosen;
  std::vector<Token> tokens;
};

// Kept out of line: inlined into tokens_block, its tree walk came out about 6 % dearer once the
// passes after it were gathered into one lambda.
__attribute__((noinline)) const Candidates& find_candidates(ByteView input, const DeflateOptions& o,
                                                            ParserScratch& scratch) {
  const std::size_t n = input.size();
  Candidates& c = scratch.candidates;
  std::uint32_t* start = scratch.start.get(n + 1);
  c.start = start;
  c.match.clear();
  // Image rows give two to three candidates a position; pages of the reserve never written are
  // never touched, and growing a full array would copy it.
  c.match.reserve(4 * n);
  // Every position is searched, so one tree walk both finds a position's matches and adds it.
  MatchTree tree(input, o.window_size, o.max_chain, o.nice_length, scratch.tree, o.long_match, o.long_match_chain);
  for (std::size_t p = 0; p < n; ++p) {
    start[p] = static_cast<std::uint32_t>(c.match.size());
    if (n - p < MIN_MATCH) continue;
    std::size_t recorded = 0;
    tree.add(p, [&](std::uint32_t len, std::uint32_t distance) {
      if (recorded == MAX_CANDIDATES) {
        c.match.back() = Candidates::pack(len, distance);
      } else {
        c.match.push_back(Candidates::pack(len, distance));
        ++recorded;
      }
    });
  }
  start[n] = static_cast<std::uint32_t>(c.match.size());
  return c;
}

// Greedy walk taking each position's longest candidate of at least `shortest` bytes: the counts of
// the first cost model, and with their extra bits the size of the parse it stands for.
TokenHistogram greedy_histogram(ByteView input, const Candidates& c, std::uint32_t shortest) {
  TokenHistogram h;
  for (std::size_t p = 0; p < input.size();) {
    if (c.start[p + 1] > c.start[p] && Candidates::length_of(c.match[c.start[p + 1] - 1]) >= shortest) {
      const std::uint32_t longest = c.match[c.start[p + 1] - 1];
      const std::uint32_t length = Candidates::length_of(longest);
      const std::uint32_t code = length_code(length);
      ++h.litlen[257 + code];
      ++h.distance[Candidates::code_of(longest)];
      h.extra_bits += LENGTH_EXTRA_BITS[code] + DISTANCE_EXTRA_BITS[Candidates::code_of(longest)];
      p += length;
    } else {
      ++h.litlen[input[p]];
      ++p;
    }
  }
  h.litlen[END_OF_BLOCK] = 1;
  return h;
}

// Offers the edges of lengths first..last at one distance to the positions ahead: an edge of
// length k costs distance_part + length_cost[k] and replaces target[k] (and step[k], with
// dist_bits | k) when strictly cheaper, so the earlier edge stays on equal cost. Every length is
// independent of the others, so each instruction set below gives the same arrays. Which edge wins
// is unpredictable, and this loop is the parser's hot spot: the caller checks its range.
struct RelaxPlain {
  KELVANE_UNCHECKED_FUNCTION static void run(double* __restrict target, std::uint32_t* __restrict step,
                                             const double* __restrict length_cost, double distance_part,
                                             std::uint32_t dist_bits, std::uint32_t first, std::uint32_t last) {
    std::uint32_t k = first;
#if defined(__SSE2__)
    // Two lengths at a time; only the rare improvements touch the step array.
    const __m128d base = _mm_set1_pd(distance_part);
    for (; k + 1 <= last; k += 2) {
      const __m128d v = _mm_add_pd(base, _mm_loadu_pd(length_cost + k));
      const __m128d old = _mm_loadu_pd(target + k);
      const int better = _mm_movemask_pd(_mm_cmplt_pd(v, old));
      if (better == 0) continue;
      _mm_storeu_pd(target + k, _mm_min_pd(v, old));
      if (better & 1) step[k] = dist_bits | k;
      if (better & 2) step[k + 1] = dist_bits | (k + 1);
    }
#endif
    for (; k <= last; ++k) {
      const double v = distance_part + length_cost[k];
      const double old = target[k];
      const bool better = v < old;
      target[k] = better ? v : old;
      step[k] = better ? (dist_bits | k) : step[k];
    }
  }
};

#if defined(__x86_64__) && defined(__GNUC__)
#define KELVANE_DEFLATE_WIDE_RELAX 1
// Eight lengths at a time under masks: the last group needs no separate tail.
struct RelaxAvx512 {
  KELVANE_UNCHECKED_FUNCTION __attribute__((target("avx512f,avx512vl"))) static void run(
      double* __restrict target, std::uint32_t* __restrict step, const double* __restrict length_cost,
      double distance_part, std::uint32_t dist_bits, std::uint32_t first, std::uint32_t last) {
    const __m512d base = _mm512_set1_pd(distance_part);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i bits = _mm256_set1_epi32(static_cast<int>(dist_bits));
    for (std::uint32_t k = first; k <= last; k += 8) {
      const std::uint32_t left = last - k + 1;
      const __mmask8 live = left >= 8 ? __mmask8{0xFF} : static_cast<__mmask8>((1u << left) - 1);
      const __m512d v = _mm512_add_pd(base, _mm512_maskz_loadu_pd(live, length_cost + k));
      const __m512d old = _mm512_maskz_loadu_pd(live, target + k);
      const __mmask8 better = _mm512_mask_cmp_pd_mask(live, v, old, _CMP_LT_OQ);
      if (better == 0) continue;
      _mm512_mask_storeu_pd(target + k, better, v);
      const __m256i lengths = _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int>(k)));
      _mm256_mask_storeu_epi32(step + k, better, _mm256_or_si256(bits, lengths));
    }
  }
};
#endif

// The costs of the positions an edge can still reach: the search holds COST_SPAN positions and
// the MAX_MATCH beyond them, and slides on by COST_SPAN at a time, so the costs stay in the
// processor's nearest cache instead of taking eight bytes of fresh memory per input byte.
constexpr std::size_t COST_SPAN = 4096;
constexpr std::size_t COST_WINDOW = COST_SPAN + MAX_MATCH + 1;

std::size_t cost_entries(std::size_t n) { return n > COST_SPAN ? COST_WINDOW : n + 1; }

// A longest candidate of at least this many bytes that carries on the previous position's (one
// byte shorter, at the same distance) offers only its full length; see shortest_path_steps. From
// 128 bytes on, the corpus's files came out at most 0.2 % larger for it (cmlexplorer4; the others
// at most 0.04 %, two of them smaller), for 7-12 % fewer instructions on the largest screenshots;
// from 96 bytes on, ColorToAlpha grew by 0.13 %, from 64 on Arc and Spring by 0.2 %, from 16 on by
// 0.4-0.7 %.
constexpr std::uint32_t CONTINUED_MATCH = 128;
// Position i's edges: its literal, then each candidate's lengths above the previous candidate's.
// `costs` holds cost_entries(n) entries.
template <class Relax>
inline void shortest_path_steps(ByteView input, const Candidates& c, const CostModel& model, double* costs,
                                std::uint32_t* chosen) {
  const std::size_t n = input.size();
  constexpr double UNREACHED = std::numeric_limits<double>::infinity();
  // A short input needs only its own positions' entries (nothing slides).
  std::fill(costs, costs + cost_entries(n), UNREACHED);
  costs[0] = 0.0;
  std::size_t window_start = 0;  // the position of costs[0]
  // The previous position's longest candidate (length 0: none).
  std::uint32_t previous_longest = 0;
  std::uint32_t previous_distance = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i - window_start == COST_SPAN) {
      // No edge from before i reaches past i + MAX_MATCH - 1: the entries kept are all it touched.
      std::copy(costs + COST_SPAN, costs + COST_WINDOW, costs);
      std::fill(costs + (COST_WINDOW - COST_SPAN), costs + COST_WINDOW, UNREACHED);
      window_start = i;
    }
    double* target = costs + (i - window_start);  // target[k]: the cost of position i + k
    const double here = target[0];
    double lit = here + model.litlen[input[i]];
    // Every position is reached by at least this literal (all costs are finite), so `chosen` needs
    // no clearing.
    if (lit < target[1]) {
      target[1] = lit;
      chosen[i + 1] = 1;
    }
    std::uint32_t first = MIN_MATCH;
    std::uint32_t* step = chosen + i;
    const std::uint32_t end = c.start[i + 1];
    std::uint32_t longest = 0;
    std::uint32_t longest_distance = 0;
    for (std::uint32_t j = c.start[i]; j < end; ++j) {
      const std::uint32_t m = c.match[j];
      const std::uint32_t len = Candidates::length_of(m);
      const std::uint32_t dist = Candidates::distance_of(m);
      const std::uint32_t dc = Candidates::code_of(m);
      const double distance_part = here + DISTANCE_EXTRA_BITS[dc] + model.distance[dc];
      // Inside a long repetition (the position before offered a match one byte longer at the same
      // distance, or both the longest length) the shorter lengths reach the same targets as that
      // position's edges one byte longer.
      // Offering only the full length keeps the parser linear on flat image areas and long
      // repeated rows.
      if (j + 1 == end) {
        if (dist == previous_distance && len >= CONTINUED_MATCH &&
            (len + 1 == previous_longest || (len == MAX_MATCH && previous_longest == MAX_MATCH)))
          first = len;
        longest = len;
        longest_distance = dist;
      }
      // target[k] and step[k] for k up to len: within the cost window and the chosen steps.
      loop_stays_inside(
          first >= MIN_MATCH && len < model.length.size() && i + len <= n && (i - window_start) + len < cost_entries(n),
          "the parser's relax step");
      Relax::run(target, step, model.length.data(), distance_part, dist << 16, first, len);
      first = len + 1;
    }
    previous_longest = longest;
    previous_distance = longest_distance;
  }
}

__attribute__((flatten)) void shortest_path_plain(ByteView input, const Candidates& c, const CostModel& model,
                                                  double* cost, std::uint32_t* chosen) {
  shortest_path_steps<RelaxPlain>(input, c, model, cost, chosen);
}

#if defined(KELVANE_DEFLATE_WIDE_RELAX)
__attribute__((target("avx512f,avx512vl"), flatten)) void shortest_path_avx512(ByteView input, const Candidates& c,
                                                                               const CostModel& model, double* cost,
                                                                               std::uint32_t* chosen) {
  shortest_path_steps<RelaxAvx512>(input, c, model, cost, chosen);
}
#endif

using ShortestPathFn = void (*)(ByteView, const Candidates&, const CostModel&, double*, std::uint32_t*);

// Chosen once, at the first parse, from what the processor offers.
ShortestPathFn shortest_path_for_this_processor() {
#if defined(KELVANE_DEFLATE_WIDE_RELAX)
  static const ShortestPathFn chosen = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") ? &shortest_path_avx512
                                                                                   : &shortest_path_plain;
  }();
  return chosen;
#else
  return &shortest_path_plain;
#endif
}

// Writes the pass's tokens into `tokens`.
void shortest_path(ByteView input, const Candidates& c, const CostModel& model, ParserScratch& scratch,
                   ParserInstructions instructions, std::vector<Token>& tokens) {
  const std::size_t n = input.size();
  const ShortestPathFn steps =
      instructions == ParserInstructions::Widest ? shortest_path_for_this_processor() : &shortest_path_plain;
  const std::uint32_t* chosen = scratch.chosen.get(n + 1);
  steps(input, c, model, scratch.cost.get(cost_entries(n)), scratch.chosen.get(n + 1));
  tokens.clear();
  tokens.reserve(n);
  for (std::size_t pos = n; pos > 0;) {
    std::uint16_t len = static_cast<std::uint16_t>(chosen[pos] & 0xFFFF);
    if (len < 2) {
      tokens.push_back(Token::literal(input[pos - 1]));
      pos -= 1;
    } else {
      tokens.push_back(Token::match(len, static_cast<std::uint16_t>(chosen[pos] >> 16)));
      pos -= len;
    }
  }
  std::reverse(tokens.begin(), tokens.end());
}

// The second start is not run at all when its greedy walk comes out more than
// 1/SECOND_START_GREEDY_DENOMINATOR (5 %) above the usual start's: the walks cost a pass over the
// candidates, not a shortest-path search. On the corpus's pictures the second start wins only
// where its walk is at most 3.9 % above the other's (and there by 0.01 %; where it wins by more,
// its walk is at most 0.2 % above), and every walk more than 5.9 % above lost; on screenshots most
// are 6-30 % above, and their first pass cost as much as any other to lose by 2.5-29 %.
// Such rows (screenshots, drawings) are parsed in one pass from the usual start: a second pass made
// the corpus's screenshots only 0.07-0.53 % smaller, for half of the parser's passes on them.
constexpr std::uint64_t SECOND_START_GREEDY_DENOMINATOR = 20;

bool second_start_hopeless(std::uint64_t greedy_bits, std::uint64_t first_greedy_bits) {
  return greedy_bits * SECOND_START_GREEDY_DENOMINATOR > first_greedy_bits * (SECOND_START_GREEDY_DENOMINATOR + 1);
}

std::vector<Token> tokens_block(ByteView input, const DeflateOptions& raw_options, ParserInstructions instructions,
                                ParserScratch& scratch) {
  if (input.empty()) return {};
  trace::count(trace::Work::DeflateParse, input.size());
  const DeflateOptions o = normalized(raw_options);
  const Candidates& candidates = find_candidates(input, o, scratch);
  std::vector<Token> best;
  std::uint64_t best_bits = std::numeric_limits<std::uint64_t>::max();
  const std::uint32_t passes = std::max<std::uint32_t>(o.iterations, 1);
  // One pass of the search; its parse is kept when the cheapest so far. Gives the parse's counts
  // and size.
  auto pass_with = [&](const CostModel& model) {
    shortest_path(input, candidates, model, scratch, instructions, scratch.tokens);
    trace::count(trace::Work::DeflatePass, input.size());
    TokenHistogram histogram = token_histogram(scratch.tokens);
    const std::uint64_t bits = dynamic_plan(histogram).size_bits;
    if (bits < best_bits) {
      best_bits = bits;
      std::swap(best, scratch.tokens);
    }
    return std::pair{std::move(histogram), bits};
  };
  // The candidates are found once; each start adds a first pass over them, and the passes after
  // it go on from the start whose first pass came out cheaper (the usual one on a tie).
  const bool usual = !(o.short_match_start && o.only_short_match_start);
  const TokenHistogram first_greedy = usual ? greedy_histogram(input, candidates, MIN_MATCH) : TokenHistogram{};
  struct Start {
    TokenHistogram histogram;  // the counts of its first pass
    std::uint64_t bits;        // the size of its first pass
  };
  std::vector<Start> starts;
  for (const std::uint32_t shortest : {MIN_MATCH, SHORT_MATCH_START}) {
    if (shortest == MIN_MATCH && !usual) continue;
    if (shortest != MIN_MATCH && !o.short_match_start) break;
    const TokenHistogram greedy = shortest == MIN_MATCH ? first_greedy : greedy_histogram(input, candidates, shortest);
    // Where the second start is hopeless, so is a further pass worth its cost: the usual start's
    // first pass is the parse (see SECOND_START_GREEDY_DENOMINATOR).
    if (usual && shortest != MIN_MATCH &&
        second_start_hopeless(dynamic_plan(greedy).size_bits, dynamic_plan(first_greedy).size_bits))
      return best;
    auto [histogram, bits] = pass_with(cost_model(greedy.litlen, greedy.distance));
    starts.push_back({std::move(histogram), bits});
  }
  // Only the start ahead goes on (the usual one on a tie): each further pass costs as much as a
  // first, and on the corpus the start behind overtook the other only on two chunks of Silk, whose
  // first passes were at most 0.36 % apart, for 45 bytes of the file (0.04 %).
  const auto lead =
      std::min_element(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.bits < b.bits; });
  TokenHistogram histogram = std::move(lead->histogram);
  for (std::uint32_t pass = 1; pass < passes; ++pass)
    histogram = pass_with(cost_model(histogram.litlen, histogram.distance)).first;
  return best;
}

// Inputs up to this size parse in working memory their thread keeps (about 32 bytes per input byte,
// so at most about half a megabyte): a search over a tiny picture compresses dozens of such inputs,
// and each fresh set of arrays, freed at the top of the heap, had the allocator shrink and regrow the
// heap around it. Larger inputs take their own memory, whose cost is small beside their parse.
constexpr std::size_t KEPT_SCRATCH_INPUT = 16'384;

}  // namespace

std::vector<Token> optimal_tokens_block(ByteView input, const DeflateOptions& options,
                                        ParserInstructions instructions) {
  if (input.size() <= KEPT_SCRATCH_INPUT) {
    thread_local ParserScratch kept(true);
    return tokens_block(input, options, instructions, kept);
  }
  ParserScratch scratch;
  return tokens_block(input, options, instructions, scratch);
}

std::vector<std::size_t> chunk_ends(std::size_t n) {
  std::size_t size = std::clamp((n + CHUNK_DIVISOR - 1) / CHUNK_DIVISOR, MIN_CHUNK, MAX_CHUNK);
  std::vector<std::size_t> ends;
  for (std::size_t end = size; end < n; end += size) ends.push_back(end);
  ends.push_back(n);
  return ends;
}

namespace {

// One chunk of the parallel scheme: parsed alone, so the joined tokens need nothing at the seams.
std::vector<Token> worker_chunk(ByteView input, std::size_t begin, std::size_t end, const DeflateOptions& o,
                                ParserScratch& scratch) {
  return tokens_block(input.subspan(begin, end - begin), o, ParserInstructions::Widest, scratch);
}

// The fewest bytes a stream of `tokens` tokens can take, the two bytes of its zlib header counted:
// every block, stored, fixed or dynamic, codes each token in at least one bit (a dynamic block
// always has its end code beside any other symbol, so no code is shorter than one bit).
std::size_t least_stream_bytes(std::size_t tokens) { return 2 + tokens / 8; }

// The tokens of the whole input, chunk by chunk; none once the tokens so far are sure to make a
// stream larger than `cap` allows (the chunks parsed never depend on the cap, so neither do the
// tokens given back).
std::optional<std::vector<Token>> parallel_tokens(ByteView input, const DeflateOptions& o, std::size_t threads,
                                                  const SizeCap* cap) {
  const std::vector<std::size_t> ends = chunk_ends(input.size());
  // The worker count only decides how many chunks run at once, never where chunks end.
  // Each worker is a scratch of its own to fault in, so there are no more than may run at once.
  const std::size_t workers = threads != 0 ? threads : parallel::online_processors();
  // Each worker's memory serves its chunk of every batch.
  std::vector<ParserScratch> scratch(std::min(workers, ends.size()));
  std::vector<Token> tokens;
  for (std::size_t first = 0; first < ends.size(); first += workers) {
    const std::size_t count = std::min(workers, ends.size() - first);
    std::vector<std::vector<Token>> results(count);
    std::vector<std::exception_ptr> faults;
    try {
      faults = parallel::run_scoped(count, [&](std::size_t i) {
        std::size_t chunk = first + i;
        std::size_t begin = chunk == 0 ? 0 : ends[chunk - 1];
        results[i] = worker_chunk(input, begin, ends[chunk], o, scratch[i]);
      });
    } catch (const std::system_error&) {
      throw std::runtime_error("optimal_tokens_block 线程 panic");
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (faults[i]) throw std::runtime_error("optimal_tokens_block 线程 panic");
      tokens.insert(tokens.end(), results[i].begin(), results[i].end());
      std::vector<Token>().swap(results[i]);
    }
    if (cap && cap->exceeded(least_stream_bytes(tokens.size()))) return std::nullopt;
  }
  return tokens;
}

}  // namespace

namespace {

// False when the lazy compressor stopped above `cap`, or the optimal parser's tokens so far were
// sure to.
bool deflate_into(BitWriter& writer, ByteView input, const DeflateOptions& options, std::size_t threads,
                  const SizeCap* cap = nullptr) {
  if (input.empty() || options.iterations == 0) return lazy_compress(writer, input, options, cap);
  std::vector<Token> tokens;
  if (input.size() > PARALLEL_THRESHOLD) {
    std::optional<std::vector<Token>> parsed = parallel_tokens(input, options, threads, cap);
    if (!parsed) return false;
    tokens = std::move(*parsed);
  } else {
    tokens = optimal_tokens_block(input, options);
  }
  const std::vector<std::size_t> ends =
      split_blocks(tokens, options.split_points != 0 ? options.split_points : SPLIT_POINTS_TRIED);
  std::size_t token_pos = 0;
  std::size_t raw_pos = 0;
  for (std::size_t end : ends) {
    std::span<const Token> block(tokens.data() + token_pos, end - token_pos);
    std::size_t raw_len = 0;
    for (const Token& t : block) raw_len += t.covered();
    write_block(writer, block, input.subspan(raw_pos, raw_len), end == tokens.size());
    token_pos = end;
    raw_pos += raw_len;
  }
  return true;
}

std::optional<Bytes> zlib_stream(ByteView input, const DeflateOptions& options, std::size_t threads,
                                 const SizeCap* cap) {
  if (options.slice_threads != 0 && options.iterations == 0) {
    Bytes out = compress_zlib_in_slices(input, options, options.slice_threads);
    // The cap already counts the checksum's four bytes.
    if (cap && cap->exceeded(out.size() - 4)) return std::nullopt;
    return out;
  }
  BitWriter writer;
  // CMF 0x78: DEFLATE with a 32 KiB window; FLG 0x01: no preset dictionary, check bits only.
  writer.output() = {0x78, 0x01};
  if (!deflate_into(writer, input, options, threads, cap)) return std::nullopt;
  Bytes out = writer.finish();
  std::uint32_t adler = checksum::adler32(input);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

}  // namespace

Bytes compress_deflate(ByteView input, const DeflateOptions& options, std::size_t threads) {
  BitWriter writer;
  deflate_into(writer, input, options, threads);
  return writer.finish();
}

Bytes compress_zlib(ByteView input, const DeflateOptions& options, std::size_t threads) {
  return std::move(*zlib_stream(input, options, threads, nullptr));
}

std::optional<Bytes> compress_zlib_capped(ByteView input, const DeflateOptions& options, const SizeCap& cap) {
  // The checksum's four bytes still follow whatever the compressor has written.
  SizeCap stream_cap = cap;
  stream_cap.offset += 4;
  auto out = zlib_stream(input, options, 1, &stream_cap);
  if (out && cap.exceeded(out->size())) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> zlib_size_capped(ByteView input, const DeflateOptions& options, const SizeCap& cap) {
  if (options.iterations != 0 || options.slice_threads != 0) {
    auto out = compress_zlib_capped(input, options, cap);
    return out ? std::optional<std::uint64_t>(out->size()) : std::nullopt;
  }
  SizeCap stream_cap = cap;
  stream_cap.offset += 4;
  CountedBlocks blocks{16};  // the zlib header's two bytes
  if (!lazy_blocks(blocks, input, options, &stream_cap, true)) return std::nullopt;
  const std::uint64_t size = (blocks.bits + 7) / 8 + 4;
  if (cap.exceeded(size)) return std::nullopt;
  return size;
}

}  // namespace kelvane::deflate
