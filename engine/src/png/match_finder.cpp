#include "png/match_finder.h"

namespace kelvane::deflate {

namespace {

// Slots for the window's positions: no more than the input has.
std::uint32_t slots_for(std::size_t input_size, std::uint32_t window) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(window, std::bit_ceil(std::max<std::size_t>(input_size, 64))));
}

// The two tables indexed by the three-byte hash have the same size for every input. Each thread
// keeps the last pair it freed, so a run of small compressions does not allocate, map and fault them
// afresh each time (the heap shrank and grew around them on every call).
struct SpareHashTables {
  std::vector<std::int32_t> head;
  std::vector<std::uint32_t> added;
};
thread_local SpareHashTables spare_hash_tables;

}  // namespace

MatchFinder::~MatchFinder() {
  if (head_.capacity() >= HASH_SIZE && spare_hash_tables.head.capacity() < HASH_SIZE)
    spare_hash_tables.head = std::move(head_);
  if (added_.capacity() >= HASH_SIZE && spare_hash_tables.added.capacity() < HASH_SIZE)
    spare_hash_tables.added = std::move(added_);
}

MatchFinder::MatchFinder(ByteView input, std::uint32_t window, std::uint32_t detour_steps)
    : input_(input),
      key_bits_(std::bit_width(slots_for(input.size(), KEY_SIZE)) - 1),
      mask_(slots_for(input.size(), window) - 1),
      max_distance_(window - 1),
      detour_steps_(detour_steps),
      head_(std::move(spare_hash_tables.head)),
      chain_(mask_ + 1, -1),
      added_(std::move(spare_hash_tables.added)),
      place_(mask_ + 1, 0),
      key_head_(std::size_t{1} << key_bits_, -1),
      key_chain_(mask_ + 1, -1),
      run_(mask_ + 1, 0) {
  head_.assign(HASH_SIZE, -1);
  added_.assign(HASH_SIZE, 0);
  for (WideChains& wide : wide_) {
    wide.head.assign(std::size_t{1} << key_bits_, -1);
    wide.chain.assign(mask_ + 1, -1);
  }
}

void MatchFinder::insert(std::size_t pos) {
  if (pos - base_ >= REBASE_AT) rebase();
  const std::uint8_t* data = input_.data();
  const std::uint8_t* p = data + pos;
  const std::int32_t rel = static_cast<std::int32_t>(pos - base_);
  const std::uint32_t slot = static_cast<std::uint32_t>(rel) & mask_;
  const std::uint32_t h = hash3(p);
  chain_[slot] = head_[h];
  head_[h] = rel;
  place_[slot] = ++added_[h];
  // Positions come in increasing order, so a position below the end of the last run found is in it.
  if (pos >= run_end_) {
    run_end_ = pos + 1;
    while (run_end_ < input_.size() && data[run_end_] == *p) ++run_end_;
  }
  const std::uint32_t run = static_cast<std::uint32_t>(std::min<std::size_t>(run_end_ - pos, LONGEST_RUN));
  run_[slot] = static_cast<std::uint16_t>(run);
  if (input_.size() - pos >= 4) {
    const std::uint32_t key = key_of(load_u32(p), run);
    key_chain_[slot] = key_head_[key];
    key_head_[key] = rel;
  } else {
    key_chain_[slot] = -1;
  }
  for (std::size_t tier = 0; tier < WIDE_TIERS; ++tier) {
    WideChains& wide = wide_[tier];
    if (input_.size() - pos >= std::size_t{8} << tier) {
      const std::uint32_t key = wide_key_of(p, tier, run);
      wide.chain[slot] = wide.head[key];
      wide.head[key] = rel;
    } else {
      wide.chain[slot] = -1;
    }
  }
}

void MatchFinder::rebase() {
  // A multiple of the window, so window slots stay put; positions before the new base are forgotten.
  for (auto* table : {&head_, &chain_, &key_head_, &key_chain_, &wide_[0].head, &wide_[0].chain, &wide_[1].head,
                      &wide_[1].chain, &wide_[2].head, &wide_[2].chain})
    for (std::int32_t& e : *table) e = e >= REBASE_BY ? e - REBASE_BY : -1;
  base_ += static_cast<std::size_t>(REBASE_BY);
}

}  // namespace kelvane::deflate
