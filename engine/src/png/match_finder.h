// The compressors' match finder: hash chains over the first three bytes of every position, walked
// newest first, plus a second chain that lets most walks skip the candidates that cannot win.
//
// A walk visits at most `chain_left` candidates of the three-byte chain and reports every one
// longer than all before it. Once the best length reaches the run of equal bytes the current
// position starts with (and at least three), only a candidate with the same first four bytes and a
// run of exactly the same length can be longer: a shorter or longer run ends the match at the
// shorter of the two. Those candidates are kept on a chain of their own, keyed by the first four
// bytes and the run length, and each position keeps its place in its three-byte chain, so the walk
// can follow the short chain and still stop where the long one would have stopped. Once the best
// length also covers eight bytes, a third chain keyed by the first eight bytes and the run narrows
// the walk the same way (on image rows most candidates share a pixel but not two), and chains
// keyed by 16 and 32 bytes take over as it covers those. The reported
// matches are exactly those of the plain walk; on flat image areas the walk is many times shorter.
// Every chain costs each insertion a hash and a write at a random place, though, so a finder whose
// walks are short anyway keeps only some of the wide chains (see wide_tiers_for).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/mapped_memory.h"
#include "base/types.h"

namespace kelvane::deflate {

// Number of equal bytes at `earlier` and `current`, at most `limit` (the caller keeps both runs
// inside the input). Inline, as every walk calls it for most candidates it visits.
inline std::uint32_t match_length(ByteView input, std::size_t earlier, std::size_t current, std::uint32_t limit) {
  const std::uint8_t* a = input.data() + earlier;
  const std::uint8_t* b = input.data() + current;
  std::uint32_t len = 0;
#if defined(__SSE2__)
  // 32 bytes a step: on flat image areas most compared matches run to the longest length.
  auto equal_mask = [](const std::uint8_t* p, const std::uint8_t* q) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)))));
  };
  while (len + 32 <= limit) {
    const std::uint32_t differ = ~(equal_mask(a + len, b + len) | equal_mask(a + len + 16, b + len + 16) << 16);
    if (differ != 0) return len + static_cast<std::uint32_t>(std::countr_zero(differ));
    len += 32;
  }
  if (len + 16 <= limit) {
    const std::uint32_t differ = ~equal_mask(a + len, b + len) & 0xFFFFu;
    if (differ != 0) return len + static_cast<std::uint32_t>(std::countr_zero(differ));
    len += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (len + 8 <= limit) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a + len, 8);
      std::memcpy(&y, b + len, 8);
      if (std::uint64_t diff = x ^ y; diff != 0) return len + static_cast<std::uint32_t>(std::countr_zero(diff)) / 8;
      len += 8;
    }
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

class MatchFinder {
 public:
  static constexpr std::size_t WIDE_TIERS = 3;

  // `window` is a power of two of at most 32768. `detour_steps` bounds the walk of the second chain
  // (0: the walk's own chain limit); past it the walk goes on along the three-byte chain.
  // `wide_tiers` (at most WIDE_TIERS) is how many of the 8-, 16- and 32-byte chains are kept; the
  // matches reported are the same for any count, only the time differs.
  MatchFinder(ByteView input, std::uint32_t window, std::uint32_t detour_steps = 0,
              std::size_t wide_tiers = WIDE_TIERS);

  // The wide chains worth keeping for walks of at most `max_chain` candidates: on photographs and
  // dithered pictures the two widest cost their insertions more than they save walks that short,
  // and on the corpus's image rows they do so up to walks of 4096 candidates (the strong preset):
  // without them the lossless PNG path takes 0.94 of its CPU time over the corpus, desert 0.75;
  // they are kept for longer walks, where a long repeat can hold thousands of candidates that share
  // eight bytes.
  static std::size_t wide_tiers_for(std::uint32_t max_chain) { return max_chain <= 4096 ? 1 : WIDE_TIERS; }
  ~MatchFinder();
  MatchFinder(const MatchFinder&) = delete;
  MatchFinder& operator=(const MatchFinder&) = delete;

  // Adds `pos`, which needs three bytes ahead. Positions are added in increasing order. Inline, as
  // the compressor adds every position of its input.
  void insert(std::size_t pos);

  // The walk from `pos`, the position added last: calls found(length, distance) for every
  // candidate longer than `best` and than every one reported before it, in the order of the
  // three-byte chain (newest first). It covers at most `chain_left` (at least 1) candidates within
  // the window and ends at `nice_length` or `limit` (at most the bytes left from `pos`, and above
  // `best`).
  template <class Found>
  void find(std::size_t pos, std::uint32_t limit, std::uint32_t best, std::uint32_t chain_left,
            std::uint32_t nice_length, Found&& found) const;

 private:
  static constexpr std::uint32_t HASH_SIZE = 32768;
  static constexpr std::uint32_t KEY_SIZE = 32768;
  static constexpr std::uint32_t LONGEST_RUN = 258;
  // Relative positions are kept below 2^30; far older positions are out of every window anyway.
  static constexpr std::size_t REBASE_AT = std::size_t{1} << 30;
  static constexpr std::int32_t REBASE_BY = std::int32_t{1} << 29;

  static std::uint32_t load_u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static std::uint64_t load_u64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static std::uint16_t load_u16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  static std::uint32_t hash3(const std::uint8_t* p) {
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16;
    return (v * 0x9E3779B1u) >> 17;
  }
  std::uint32_t key_of(std::uint32_t first_four, std::uint32_t run) const {
    return ((first_four ^ (run * 0x01000193u)) * 0x9E3779B1u) >> (32 - key_bits_);
  }
  // The first 8 << tier bytes at p and the run, hashed to 15 bits.
  std::uint32_t wide_key_of(const std::uint8_t* p, std::size_t tier, std::uint32_t run) const {
    std::uint64_t h = load_u64(p);
    for (std::size_t w = 1; w < std::size_t{1} << tier; ++w) h = h * 0x9E3779B1u ^ load_u64(p + 8 * w);
    return static_cast<std::uint32_t>(((h ^ (run * 0x01000193u)) * 0x9E3779B97F4A7C15ull) >> (64 - key_bits_));
  }
  void rebase();
  // The 16- and 32-byte chains' part of insert, kept out of line: most finders keep only the 8-byte one.
  void insert_wider(const std::uint8_t* p, std::size_t left, std::uint32_t slot, std::int32_t rel, std::uint32_t run);

  // Mapped when the thread keeps them, from the heap otherwise (see the constructor).
  template <class T>
  using Table = mapped_memory::Vector<T>;
  // The tables the last finder on this thread left.
  struct SpareTables;
  static SpareTables& spare_tables();
  // Whether this finder's tables are small enough to be kept as the thread's spares.
  bool kept() const;

  ByteView input_;
  std::size_t base_ = 0;
  // The key chains' hash width, and the per-slot tables' size (mask_ + 1): smaller for inputs
  // shorter than the window, which would not fill them.
  std::uint32_t key_bits_;
  std::uint32_t mask_;
  std::uint32_t max_distance_;
  std::uint32_t detour_steps_;
  std::size_t wide_tiers_;
  std::size_t run_end_ = 0;  // end of the run of equal bytes the last position is in
  // Per three-byte hash, side by side as every insertion reads and writes both.
  struct Bucket {
    std::int32_t newest;  // newest position, -1 for none
    std::uint32_t added;  // positions added so far
  };
  Table<Bucket> head_;
  Table<std::int32_t> chain_;     // per window slot: the next older position of its hash
  Table<std::uint32_t> place_;    // per window slot: `added` of its hash once it was added
  Table<std::int32_t> key_head_;  // the same over the four-byte-and-run key
  Table<std::int32_t> key_chain_;
  // The same over the first 8, 16 and 32 bytes and the run.
  struct WideChains {
    Table<std::int32_t> head;
    Table<std::int32_t> chain;
  };
  std::array<WideChains, WIDE_TIERS> wide_;
  Table<std::uint16_t> run_;  // per window slot: run of equal bytes, at most LONGEST_RUN
};

inline void MatchFinder::insert(std::size_t pos) {
  if (pos - base_ >= REBASE_AT) [[unlikely]]
    rebase();
  const std::uint8_t* data = input_.data();
  const std::uint8_t* p = data + pos;
  const std::size_t left = input_.size() - pos;
  const std::int32_t rel = static_cast<std::int32_t>(pos - base_);
  const std::uint32_t slot = static_cast<std::uint32_t>(rel) & mask_;
  Bucket& bucket = head_[hash3(p)];
  chain_[slot] = bucket.newest;
  bucket.newest = rel;
  place_[slot] = ++bucket.added;
  // Positions come in increasing order, so a position below the end of the last run found is in it.
  if (pos >= run_end_) {
    std::size_t end = pos + 1;
    while (end < input_.size() && data[end] == *p) ++end;
    run_end_ = end;
  }
  const std::uint32_t run = static_cast<std::uint32_t>(std::min<std::size_t>(run_end_ - pos, LONGEST_RUN));
  run_[slot] = static_cast<std::uint16_t>(run);
  if (left >= 4) {
    std::int32_t& head = key_head_[key_of(load_u32(p), run)];
    key_chain_[slot] = head;
    head = rel;
  } else {
    key_chain_[slot] = -1;
  }
  if (wide_tiers_ == 0) return;
  if (left >= 8) {
    std::int32_t& head = wide_[0].head[wide_key_of(p, 0, run)];
    wide_[0].chain[slot] = head;
    head = rel;
  } else {
    wide_[0].chain[slot] = -1;
  }
  if (wide_tiers_ > 1) insert_wider(p, left, slot, rel, run);
}

template <class Found>
void MatchFinder::find(std::size_t pos, std::uint32_t limit, std::uint32_t best, std::uint32_t chain_left,
                       std::uint32_t nice_length, Found&& found) const {
  const std::uint8_t* data = input_.data();
  const std::uint8_t* current = data + pos;
  const std::int32_t rel = static_cast<std::int32_t>(pos - base_);
  const std::uint32_t slot = static_cast<std::uint32_t>(rel) & mask_;
  const std::uint32_t run = run_[slot];
  const std::uint32_t place = place_[slot];
  // Only candidates with the same run can beat `best` once it covers the run (see above).
  auto runs_covered = [&] { return best >= run && best >= 3; };
  // And once it covers 8 << tier bytes too, only candidates with the same first 8 << tier bytes.
  auto wide_covered = [&](std::size_t tier) {
    const std::size_t width = std::size_t{8} << tier;
    return tier < wide_tiers_ && input_.size() - pos >= width && best >= run && best >= width;
  };
  // The three-byte walk resumes after `last`, the `visited`-th candidate (the position itself: 0).
  std::int32_t last = rel;
  std::uint32_t visited = 0;
  bool may_detour = true;
  // Tries one candidate: Longer when it beat `best` (reported), Done when the walk is over.
  enum class Outcome { Shorter, Longer, Done };
  auto attempt = [&](std::size_t cpos, std::size_t distance) {
    // The two bytes ending just past the best length decide most candidates without a full
    // comparison (a longer match needs both equal).
    if (load_u16(data + cpos + best - 1) != load_u16(current + best - 1)) return Outcome::Shorter;
    const std::uint32_t len = match_length(input_, cpos, pos, limit);
    if (len <= best) return Outcome::Shorter;
    best = len;
    found(len, static_cast<std::uint32_t>(distance));
    return len >= nice_length || len >= limit ? Outcome::Done : Outcome::Longer;
  };
  for (;;) {
    if (!(may_detour && runs_covered())) {
      std::int32_t candidate = chain_[static_cast<std::uint32_t>(last) & mask_];
      bool detour = false;
      while (candidate >= 0) {
        const std::size_t cpos = base_ + static_cast<std::size_t>(candidate);
        const std::size_t distance = pos - cpos;
        if (distance > max_distance_) return;
        ++visited;
        const Outcome outcome = attempt(cpos, distance);
        if (outcome == Outcome::Done) return;
        if (outcome == Outcome::Longer && may_detour && runs_covered()) {
          last = candidate;
          detour = true;
          break;
        }
        if (visited >= chain_left) return;
        candidate = chain_[static_cast<std::uint32_t>(candidate) & mask_];
      }
      if (!detour) return;
    }
    if (visited >= chain_left) return;
    // The short chains: candidates older than `last` with the same key; their place in the
    // three-byte chain says where the plain walk would have stopped.
    enum class Short { Over, Crowded, Wider };
    const std::uint32_t steps_allowed = detour_steps_ != 0 ? detour_steps_ : chain_left;
    auto walk_short = [&](const Table<std::int32_t>& links, auto same_start, auto widens) {
      std::int32_t candidate = links[slot];
      while (candidate >= last) candidate = links[static_cast<std::uint32_t>(candidate) & mask_];
      std::uint32_t steps = 0;
      while (candidate >= 0) {
        const std::size_t cpos = base_ + static_cast<std::size_t>(candidate);
        const std::size_t distance = pos - cpos;
        if (distance > max_distance_) return Short::Over;
        // Equal first bytes put the candidate on the position's three-byte chain.
        if (same_start(data + cpos)) {
          const std::uint32_t nth = place - place_[static_cast<std::uint32_t>(candidate) & mask_];
          if (nth > chain_left) return Short::Over;
          const Outcome outcome = attempt(cpos, distance);
          if (outcome == Outcome::Done) return Short::Over;
          if (outcome == Outcome::Longer) {
            last = candidate;
            visited = nth;
            if (widens()) return Short::Wider;
          }
        }
        if (++steps >= steps_allowed) return Short::Crowded;
        candidate = links[static_cast<std::uint32_t>(candidate) & mask_];
      }
      return Short::Over;
    };
    // The narrowest chain the best length allows, and narrower ones as it grows.
    std::size_t tier = 0;
    while (wide_covered(tier)) ++tier;
    Short outcome = Short::Wider;
    if (tier == 0) {
      const std::uint32_t first_four = load_u32(current);
      outcome = walk_short(
          key_chain_, [&](const std::uint8_t* p) { return load_u32(p) == first_four; },
          [&] { return wide_covered(0); });
      tier = 1;
    }
    auto same_words = [&](auto words) {
      return [&](const std::uint8_t* p) {
        for (std::size_t w = 0; w < decltype(words)::value; ++w)
          if (load_u64(p + 8 * w) != load_u64(current + 8 * w)) return false;
        return true;
      };
    };
    for (; outcome == Short::Wider; ++tier) {
      while (wide_covered(tier)) ++tier;
      const auto widens = [&] { return wide_covered(tier); };
      const Table<std::int32_t>& links = wide_[tier - 1].chain;
      switch (tier) {
        case 1: outcome = walk_short(links, same_words(std::integral_constant<std::size_t, 1>{}), widens); break;
        case 2: outcome = walk_short(links, same_words(std::integral_constant<std::size_t, 2>{}), widens); break;
        default: outcome = walk_short(links, same_words(std::integral_constant<std::size_t, 4>{}), widens); break;
      }
    }
    if (outcome == Short::Over) return;
    // Crowded by other keys: the rest of the walk follows the three-byte chain from the last
    // improvement, which visits the same candidates the plain walk would.
    may_detour = false;
    if (visited >= chain_left) return;
  }
}

// The optimal parser's match finder: for each three-byte hash a binary tree of the window's
// positions, ordered by the bytes that start at them (up to the tree's key length) and with every
// position newer than all positions below it. Adding a position walks down from the newest position
// of its hash to where the new one belongs in that order, and makes the new one the root. A position
// whose match with the new one is at least some length L has only positions of at least L between
// itself and the new one in the order. So the nearest such position is newer than all of them and
// lies on the walk. One walk reports what an unlimited newest-first walk of the three-byte chain
// reports: the nearest match of each length longer than every nearer match. A walk that reaches
// `max_depth` positions stops there, and the older positions below it leave the tree; so does one
// that has found a match of at least `long_match` bytes once it reaches `long_match_depth`
// positions. A position equal to the new one over the whole key is replaced by it.
class MatchTree {
 public:
  // Working memory a caller keeps from one tree to the next. Only the heads are filled when a tree
  // starts: a position's two links are written when it is added, before anything reads them.
  struct Tables {
    explicit Tables(bool mapped = false)
        : head(mapped_memory::Allocator<std::uint32_t>(mapped)),
          smaller(mapped_memory::Allocator<std::uint32_t>(mapped)),
          larger(mapped_memory::Allocator<std::uint32_t>(mapped)) {}
    mapped_memory::Vector<std::uint32_t> head;
    mapped_memory::Vector<std::uint32_t> smaller;  // per window slot: the subtree of smaller strings
    mapped_memory::Vector<std::uint32_t> larger;
  };

  // `window` is a power of two of at most 32768; matches reach back at most window - 1 bytes. The
  // tree orders positions by their first `key_length` bytes (3..258): a match that long ends the
  // walk, and is reported at its full length. `long_match` 0 leaves walks that found a long match
  // their full depth. The input is shorter than 4 GiB.
  MatchTree(ByteView input, std::uint32_t window, std::uint32_t max_depth, std::uint32_t key_length, Tables& tables,
            std::uint32_t long_match = 0, std::uint32_t long_match_depth = 0);
  MatchTree(const MatchTree&) = delete;
  MatchTree& operator=(const MatchTree&) = delete;

  // Adds `pos`, which needs three bytes ahead (positions in increasing order, none left out), and
  // calls found(length, distance) for the matches described above, in increasing length, each
  // at most 258 bytes and inside the input.
  template <class Found>
  void add(std::size_t pos, Found&& found);

 private:
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  static constexpr std::uint32_t LONGEST = 258;

  std::uint32_t hash3(const std::uint8_t* p) const {
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16;
    return (v * 0x9E3779B1u) >> (32 - hash_bits_);
  }

  ByteView input_;
  std::uint32_t hash_bits_;
  std::uint32_t mask_;
  std::uint32_t max_distance_;
  std::uint32_t max_depth_;
  std::uint32_t key_length_;
  // A walk stops where its remaining depth comes down to its floor: 0, or long_floor_ once it has
  // found a match of at least long_match_ bytes.
  std::uint32_t long_match_;
  std::uint32_t long_floor_;
  std::uint32_t* head_;
  std::uint32_t* smaller_;
  std::uint32_t* larger_;
  // The longest match the last add reported: its distance, and the bytes it shares with the
  // position added (`last_exact`: exactly that many, else at least). The next position shares one
  // byte fewer with the position one further on at the same distance, which a walk inside a long
  // repeat meets at every step.
  std::size_t last_pos_ = static_cast<std::size_t>(-1);
  std::uint32_t last_distance_ = 0;
  std::uint32_t last_common_ = 0;
  bool last_exact_ = false;
};

template <class Found>
void MatchTree::add(std::size_t pos, Found&& found) {
  const std::uint8_t* data = input_.data();
  const std::uint8_t* current = data + pos;
  const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::size_t>(LONGEST, input_.size() - pos));
  const std::uint32_t key = std::min(limit, key_length_);
  const std::uint32_t h = hash3(current);
  std::uint32_t candidate = head_[h];
  head_[h] = static_cast<std::uint32_t>(pos);
  const std::uint32_t slot = static_cast<std::uint32_t>(pos) & mask_;
  // What this position is known to share with the one at the last add's longest distance.
  std::uint32_t known_distance = 0;
  std::uint32_t known_common = 0;
  bool known_exact = false;
  if (last_pos_ + 1 == pos && last_common_ > 3) {
    known_distance = last_distance_;
    known_common = last_common_ - 1;
    known_exact = last_exact_;
  }
  last_pos_ = pos;
  last_common_ = 0;
  auto report = [&](std::uint32_t len, std::uint32_t distance, bool exact) {
    last_distance_ = distance;
    last_common_ = len;
    last_exact_ = exact;
    found(len, distance);
  };
  // Where the next position found smaller (larger) than the new one is linked: the new one's own
  // links first, then the link of the last smaller (larger) position passed that points back
  // toward the new one's place.
  std::uint32_t* smaller_link = &smaller_[slot];
  std::uint32_t* larger_link = &larger_[slot];
  // Every position still below shares at least the shorter of these two lengths with the new one.
  std::uint32_t smaller_common = 0;
  std::uint32_t larger_common = 0;
  std::uint32_t best = 2;
  std::uint32_t floor = 0;
  for (std::uint32_t depth = max_depth_;; --depth) {
    if (candidate == NONE || pos - candidate > max_distance_ || depth <= floor) {
      *smaller_link = NONE;
      *larger_link = NONE;
      return;
    }
    const std::uint32_t at = candidate & mask_;
    const std::uint32_t distance = static_cast<std::uint32_t>(pos - candidate);
    std::uint32_t len = std::min(smaller_common, larger_common);
    if (distance == known_distance) {
      // The bytes known to be shared need no comparing; an exact count needs none at all.
      len = std::max(len, std::min(known_common, key));
      if (!known_exact || known_common >= key) len += match_length(input_, candidate + len, pos + len, key - len);
    } else {
      len += match_length(input_, candidate + len, pos + len, key - len);
    }
    if (len == key) {
      // Equal over the whole key: the new position takes this one's place and subtrees.
      *smaller_link = smaller_[at];
      *larger_link = larger_[at];
      if (key < limit) {
        if (distance == known_distance) {
          // Inside a repeat longer than the longest match, the last add's match (at least 258
          // bytes) leaves at least 257 known here: only the bytes past those are compared.
          len = std::max(len, std::min(known_common, limit));
          if (!known_exact) len += match_length(input_, candidate + len, pos + len, limit - len);
        } else {
          len += match_length(input_, candidate + len, pos + len, limit - len);
        }
      }
      if (len > best) report(len, distance, len < limit);
      return;
    }
    if (len > best) {
      best = len;
      if (len >= long_match_) floor = long_floor_;
      report(len, distance, true);
    }
    if (data[candidate + len] < current[len]) {
      *smaller_link = candidate;
      smaller_link = &larger_[at];
      candidate = larger_[at];
      smaller_common = len;
    } else {
      *larger_link = candidate;
      larger_link = &smaller_[at];
      candidate = smaller_[at];
      larger_common = len;
    }
  }
}

}  // namespace kelvane::deflate
