// Nearest-entry lookups for the per-pixel passes: a grid over Oklab whose cells list the opaque
// entries that can be nearest to some colour in the cell, so that an opaque query tests a handful of
// entries instead of walking the palette's lightness-sorted index.
#pragma once

#include <cstdint>
#include <vector>

#include <immintrin.h>

#include "quality/quantize.h"

namespace kelvane::quantize {

// Answers exactly what Palette::nearest_oklab_hinted answers, index and distance, ties included:
// an opaque query inside the grid is answered from its cell unless two entries tie for nearest. A
// query of alpha from 0 up to 1 has a second grid over Oklab and alpha, whose cells list every entry
// that can be nearest to some query in the cell, and is answered there unless two entries tie. Every
// other query (outside the grids, a tie, not a number) is passed to the palette.
// Cells are filled on first use, so one object serves one thread; the palette must outlive it.
class CellSearch {
 public:
  explicit CellSearch(const Palette& palette);

  Nearest nearest(float L, float a, float b, std::uint8_t hint, float alpha);
  // The same answer for L, a and b in lanes 0-2 of `lab` (lane 3 is ignored), as the dithering's
  // vector conversion leaves them: no round trip through memory on the way to the cell.
  Nearest nearest_lanes(__m128 lab, std::uint8_t hint, float alpha);

 private:
  // Cells per axis at most, and in all.
  static constexpr std::uint32_t MAX_PER_AXIS = 64;
  static constexpr std::uint32_t MAX_CELLS = 32768;
  static constexpr std::uint32_t UNFILLED = 0xFFFFFFFFu;

  // The cell of a colour, or MAX_CELLS when the grid does not cover it.
  std::uint32_t cell_of(__m128 lab) const;
  void fill(std::uint32_t cell);

  // The grid of queries with alpha below 1: Oklab over all entries' bounding box widened, as the
  // opaque grid's, times ALPHA_CELLS bands of the query's alpha. Made on the first such query.
  static constexpr std::uint32_t SEE_THROUGH_COLOUR_CELLS = 4096;
  static constexpr std::uint32_t ALPHA_CELLS = 16;
  struct SeeThrough {
    __m128 lo = _mm_setzero_ps(), inv = _mm_setzero_ps(), cells = _mm_setzero_ps();  // L, a, b, alpha
    std::uint32_t per_axis[4] = {0, 0, 0, 0};
    std::vector<std::uint32_t> start;
    std::vector<std::uint16_t> count;
    // Lists of round_up(n, 4) slots, the extra lanes NaN.
    std::vector<float> L, a, b, alpha;
    std::vector<std::uint8_t> index;
  };
  void build_see_through();
  std::uint32_t see_through_cell(__m128 point) const;
  void fill_see_through(std::uint32_t cell);
  // The answer from the grid, or none (a tie, or a query the grid does not cover).
  bool nearest_see_through(__m128 lab, float alpha, Nearest& answer);

  const Palette* palette_;
  bool enabled_ = false;
  // All opaque entries: the palette searches opaque queries among all entries, with the hint
  // (clamped to the last entry) always as its start; else only an opaque hint starts the search.
  bool all_opaque_ = false;
  std::vector<std::uint8_t> members_;  // palette indices of the opaque entries
  float lo_[3] = {0.0f, 0.0f, 0.0f};
  float inv_[3] = {0.0f, 0.0f, 0.0f};  // cells per unit along L, a and b
  std::uint32_t cells_[3] = {0, 0, 0};
  // The same in vector lanes 0-2 (lane 3: 0, 0 and 1).
  __m128 lo_lanes_ = _mm_setzero_ps(), inv_lanes_ = _mm_setzero_ps(), cells_lanes_ = _mm_setzero_ps();
  // Per cell: the offset of its list (UNFILLED until first used) and its length. A list of n
  // entries takes round_up(n, 4) slots in the pools, the extra lanes NaN in the coordinate pool.
  std::vector<std::uint32_t> start_;
  std::vector<std::uint16_t> count_;
  std::vector<float> pool_L_, pool_a_, pool_b_;
  std::vector<std::uint8_t> pool_index_;
  bool see_through_built_ = false;
  SeeThrough see_through_;
};

}  // namespace kelvane::quantize
