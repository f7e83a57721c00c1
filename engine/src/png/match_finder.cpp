#include "png/match_finder.h"

#include <type_traits>

namespace kelvane::deflate {

namespace {

// Slots for the window's positions: no more than the input has.
std::uint32_t slots_for(std::size_t input_size, std::uint32_t window) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(window, std::bit_ceil(std::max<std::size_t>(input_size, 64))));
}

constexpr std::uint32_t KEPT_SLOTS = 16'384;

// Keeps the larger of the two buffers as the spare (a second finder alive on the same thread started
// without the spares).
template <class Table>
void keep_spare(Table& spare, Table& own) {
  if (own.capacity() > spare.capacity()) spare = std::move(own);
}

}  // namespace

// A finder's tables, kept by each thread when its finder goes: a run of small compressions (a PNG
// search tries several filters and strategies per picture) reuses them instead of mapping and
// faulting a dozen tables afresh each time. Only the tables of inputs up to KEPT_SLOTS bytes are
// kept, so a thread holds at most about 1 MB after its last compression; they are mapped, as a
// kept heap block would hold the heap below it.
struct MatchFinder::SpareTables {
  Table<Bucket> head;
  Table<std::int32_t> chain, key_head, key_chain;
  Table<std::uint32_t> place;
  std::array<WideChains, WIDE_TIERS> wide;
  Table<std::uint16_t> run;
};

MatchFinder::SpareTables& MatchFinder::spare_tables() {
  thread_local SpareTables spare;
  return spare;
}

MatchFinder::~MatchFinder() {
  if (!kept()) return;
  SpareTables& spare = spare_tables();
  keep_spare(spare.head, head_);
  keep_spare(spare.chain, chain_);
  keep_spare(spare.place, place_);
  keep_spare(spare.key_head, key_head_);
  keep_spare(spare.key_chain, key_chain_);
  for (std::size_t tier = 0; tier < WIDE_TIERS; ++tier) {
    keep_spare(spare.wide[tier].head, wide_[tier].head);
    keep_spare(spare.wide[tier].chain, wide_[tier].chain);
  }
  keep_spare(spare.run, run_);
}

MatchFinder::MatchFinder(ByteView input, std::uint32_t window, std::uint32_t detour_steps, std::size_t wide_tiers)
    : input_(input),
      key_bits_(std::bit_width(slots_for(input.size(), KEY_SIZE)) - 1),
      mask_(slots_for(input.size(), window) - 1),
      max_distance_(window - 1),
      detour_steps_(detour_steps),
      wide_tiers_(std::min(wide_tiers, WIDE_TIERS)) {
  // Every table is filled here, so nothing of a spare's last finder is left in it. A finder whose
  // tables will be kept takes the thread's mapped spares, with room for the largest kept size at
  // once (pages never written cost nothing, and the tables are then mapped once per thread); a
  // larger one takes its tables from the heap, which serves a run of large compressions from memory
  // it already holds.
  SpareTables& spare = spare_tables();
  const std::size_t slots = std::size_t{mask_} + 1, keys = std::size_t{1} << key_bits_;
  const bool keep = kept();
  auto take = [&](auto& table, auto& from, std::size_t size, auto fill) {
    using Tables = std::remove_reference_t<decltype(table)>;
    if (keep) {
      table = std::move(from);
      table.reserve(std::max<std::size_t>(size, KEPT_SLOTS));
    } else {
      table = Tables(typename Tables::allocator_type(false));
    }
    table.assign(size, fill);
  };
  take(head_, spare.head, HASH_SIZE, Bucket{-1, 0});
  take(chain_, spare.chain, slots, -1);
  take(place_, spare.place, slots, 0u);
  take(key_head_, spare.key_head, keys, -1);
  take(key_chain_, spare.key_chain, slots, -1);
  for (std::size_t tier = 0; tier < wide_tiers_; ++tier) {
    take(wide_[tier].head, spare.wide[tier].head, keys, -1);
    take(wide_[tier].chain, spare.wide[tier].chain, slots, -1);
  }
  take(run_, spare.run, slots, std::uint16_t{0});
}

bool MatchFinder::kept() const { return mask_ < KEPT_SLOTS && (std::uint32_t{1} << key_bits_) <= KEPT_SLOTS; }

void MatchFinder::insert_wider(const std::uint8_t* p, std::size_t left, std::uint32_t slot, std::int32_t rel,
                               std::uint32_t run) {
  for (std::size_t tier = 1; tier < wide_tiers_; ++tier) {
    WideChains& wide = wide_[tier];
    if (left >= std::size_t{8} << tier) {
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
  for (Bucket& bucket : head_) bucket.newest = bucket.newest >= REBASE_BY ? bucket.newest - REBASE_BY : -1;
  for (auto* table : {&chain_, &key_head_, &key_chain_, &wide_[0].head, &wide_[0].chain, &wide_[1].head,
                      &wide_[1].chain, &wide_[2].head, &wide_[2].chain})
    for (std::int32_t& e : *table) e = e >= REBASE_BY ? e - REBASE_BY : -1;
  base_ += static_cast<std::size_t>(REBASE_BY);
}

MatchTree::MatchTree(ByteView input, std::uint32_t window, std::uint32_t max_depth, std::uint32_t key_length,
                     Tables& tables, std::uint32_t long_match, std::uint32_t long_match_depth)
    : input_(input),
      // Fewer heads for short inputs, whose few positions would not fill them.
      hash_bits_(std::clamp<std::uint32_t>(std::bit_width(input.size()), 8, 16)),
      mask_(slots_for(input.size(), window) - 1),
      max_distance_(window - 1),
      max_depth_(std::max<std::uint32_t>(max_depth, 1)),
      key_length_(std::clamp<std::uint32_t>(key_length, 3, LONGEST)),
      long_match_(long_match != 0 ? long_match : UINT32_MAX),
      // The walk has visited max_depth_ - depth positions when its remaining depth is `depth`.
      long_floor_(long_match != 0 && long_match_depth < max_depth_ ? max_depth_ - long_match_depth : 0) {
  tables.head.assign(std::size_t{1} << hash_bits_, NONE);
  if (tables.smaller.size() < std::size_t{mask_} + 1) {
    tables.smaller.resize(std::size_t{mask_} + 1);
    tables.larger.resize(std::size_t{mask_} + 1);
  }
  head_ = tables.head.data();
  smaller_ = tables.smaller.data();
  larger_ = tables.larger.data();
}

}  // namespace kelvane::deflate
