// The cell grid of the nearest-entry lookups (module quantize).
#include "quality/quantize_cells.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <immintrin.h>

namespace kelvane::quantize {

namespace {

// Weights of the palette distance as the search uses them (single-precision constants).
constexpr double WEIGHT_L = static_cast<double>(0.7f);
constexpr double WEIGHT_AB = static_cast<double>(1.5f);

// Lanes set in a four-lane mask.
constexpr int LANES_SET[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Smallest and largest distance along one axis between a coordinate and an interval.
void axis_range(double c, double lo, double hi, double& near, double& far) {
  near = c < lo ? lo - c : (c > hi ? c - hi : 0.0);
  far = std::max(c - lo, hi - c);
}

}  // namespace

CellSearch::CellSearch(const Palette& palette) : palette_(&palette) {
  const auto& entries = palette.entries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].alpha_byte() == 255) members_.push_back(static_cast<std::uint8_t>(i));
  if (members_.empty()) return;
  all_opaque_ = members_.size() == entries.size();
  enabled_ = true;

  // The grid spans the entries' bounding box widened on every side; colours beyond it go to the
  // palette's own search. Cells are about cubes in the distance's own scale.
  float lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::numeric_limits<float>::infinity();
    hi[k] = -std::numeric_limits<float>::infinity();
  }
  for (std::uint8_t i : members_) {
    const PaletteEntry& e = entries[i];
    const float c[3] = {e.L, e.a, e.b};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], c[k]);
      hi[k] = std::max(hi[k], c[k]);
    }
  }
  double extent[3], metric[3];
  const double scale[3] = {std::sqrt(WEIGHT_L), std::sqrt(WEIGHT_AB), std::sqrt(WEIGHT_AB)};
  for (int k = 0; k < 3; ++k) {
    const double margin = 0.25 * (static_cast<double>(hi[k]) - lo[k]) + 0.01;
    lo[k] = static_cast<float>(lo[k] - margin);
    extent[k] = static_cast<double>(hi[k]) + margin - lo[k];
    metric[k] = extent[k] * scale[k];
  }
  double side = std::cbrt(metric[0] * metric[1] * metric[2] / MAX_CELLS);
  for (;;) {
    std::uint64_t total = 1;
    for (int k = 0; k < 3; ++k) {
      cells_[k] = static_cast<std::uint32_t>(std::clamp(std::ceil(metric[k] / side), 1.0, double{MAX_PER_AXIS}));
      total *= cells_[k];
    }
    if (total <= MAX_CELLS) break;
    side *= 1.05;
  }
  for (int k = 0; k < 3; ++k) {
    lo_[k] = lo[k];
    inv_[k] = static_cast<float>(cells_[k] / extent[k]);
  }
  lo_lanes_ = _mm_setr_ps(lo_[0], lo_[1], lo_[2], 0.0f);
  inv_lanes_ = _mm_setr_ps(inv_[0], inv_[1], inv_[2], 0.0f);
  cells_lanes_ =
      _mm_setr_ps(static_cast<float>(cells_[0]), static_cast<float>(cells_[1]), static_cast<float>(cells_[2]), 1.0f);
  start_.assign(std::size_t{cells_[0]} * cells_[1] * cells_[2], UNFILLED);
  count_.assign(start_.size(), 0);
}

std::uint32_t CellSearch::cell_of(__m128 lab) const {
  // (coordinate - lo) * inv per lane, as one float each would give it.
  const __m128 f = _mm_mul_ps(_mm_sub_ps(lab, lo_lanes_), inv_lanes_);
  // Also refuses a coordinate that is not a number.
  const __m128 inside = _mm_and_ps(_mm_cmpge_ps(f, _mm_setzero_ps()), _mm_cmplt_ps(f, cells_lanes_));
  if ((_mm_movemask_ps(inside) & 7) != 7) return MAX_CELLS;
  alignas(16) std::int32_t k[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(k), _mm_cvttps_epi32(f));
  return (static_cast<std::uint32_t>(k[0]) * cells_[1] + static_cast<std::uint32_t>(k[1])) * cells_[2] +
         static_cast<std::uint32_t>(k[2]);
}

void CellSearch::fill(std::uint32_t cell) {
  const std::uint32_t k[3] = {cell / (cells_[1] * cells_[2]), cell / cells_[2] % cells_[1], cell % cells_[2]};
  // The cell's box, widened by a thousandth of a cell so that it holds every colour whose rounded
  // grid position falls in the cell.
  double lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    const double size = 1.0 / static_cast<double>(inv_[i]);
    lo[i] = static_cast<double>(lo_[i]) + size * k[i] - size * 1e-3 - 1e-9;
    hi[i] = static_cast<double>(lo_[i]) + size * (k[i] + 1) + size * 1e-3 + 1e-9;
  }
  const auto& entries = palette_->entries();
  const std::size_t n = members_.size();
  std::vector<double> nearest(n);
  // Over the box, no colour is farther from its nearest entry than `reach`.
  double reach = std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < n; ++j) {
    const PaletteEntry& e = entries[members_[j]];
    const double c[3] = {e.L, e.a, e.b};
    double near[3], far[3];
    for (int i = 0; i < 3; ++i) axis_range(c[i], lo[i], hi[i], near[i], far[i]);
    nearest[j] = WEIGHT_L * near[0] * near[0] + WEIGHT_AB * (near[1] * near[1] + near[2] * near[2]);
    reach = std::min(reach, WEIGHT_L * far[0] * far[0] + WEIGHT_AB * (far[1] * far[1] + far[2] * far[2]));
  }
  // An entry is left out only when it is farther than `reach` everywhere in the box by a margin far
  // beyond the rounding of the single-precision distance (a few units in the last place), so that
  // a left-out entry can neither be nearest nor tie with the nearest.
  const double limit = reach * (1.0 + 1e-5) + 1e-30;
  const auto first = static_cast<std::uint32_t>(pool_index_.size());
  std::uint16_t listed = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (!(nearest[j] <= limit)) continue;
    const PaletteEntry& e = entries[members_[j]];
    pool_L_.push_back(e.L);
    pool_a_.push_back(e.a);
    pool_b_.push_back(e.b);
    pool_index_.push_back(members_[j]);
    ++listed;
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  while (pool_index_.size() % 4 != 0) {
    pool_L_.push_back(nan);
    pool_a_.push_back(nan);
    pool_b_.push_back(nan);
    pool_index_.push_back(0);
  }
  start_[cell] = first;
  count_[cell] = listed;
}

Nearest CellSearch::nearest(float L, float a, float b, std::uint8_t hint, float alpha) {
  return nearest_lanes(_mm_setr_ps(L, a, b, 0.0f), hint, alpha);
}

Nearest CellSearch::nearest_lanes(__m128 lab, std::uint8_t hint, float alpha) {
  const std::uint32_t cell = enabled_ && alpha == 1.0f ? cell_of(lab) : MAX_CELLS;
  alignas(16) float q[4];
  if (cell == MAX_CELLS) {
    _mm_store_ps(q, lab);
    return palette_->nearest_oklab_hinted(q[0], q[1], q[2], hint, alpha);
  }
  if (start_[cell] == UNFILLED) fill(cell);
  const std::size_t first = start_[cell];
  const std::size_t count = count_[cell];
  const float *Lp = pool_L_.data() + first, *ap = pool_a_.data() + first, *bp = pool_b_.data() + first;

  // With both alphas 1 the palette distance is its colour term alone, bit for bit: the alpha term
  // is 0 and the scale 1. The lanes use the colour term's operations in its order. A NaN lane never
  // becomes the minimum (the minimum keeps its second operand) and never equals it.
  const __m128 vL = _mm_shuffle_ps(lab, lab, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 va = _mm_shuffle_ps(lab, lab, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 vb = _mm_shuffle_ps(lab, lab, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128 c07 = _mm_set1_ps(0.7f), c15 = _mm_set1_ps(1.5f);
  auto distances = [&](std::size_t j) {
    const __m128 dL = _mm_sub_ps(vL, _mm_loadu_ps(Lp + j)), da = _mm_sub_ps(va, _mm_loadu_ps(ap + j)),
                 db = _mm_sub_ps(vb, _mm_loadu_ps(bp + j));
    return _mm_add_ps(_mm_mul_ps(c07, _mm_mul_ps(dL, dL)),
                      _mm_mul_ps(c15, _mm_add_ps(_mm_mul_ps(da, da), _mm_mul_ps(db, db))));
  };
  // The first four lanes stay in a register (every list holds at least the cell's nearest entry).
  alignas(16) float lanes[Palette::MAX_ENTRIES + 4];
  const __m128 head = count > 0 ? distances(0) : _mm_set1_ps(std::numeric_limits<float>::quiet_NaN());
  __m128 low = _mm_min_ps(head, _mm_set1_ps(std::numeric_limits<float>::infinity()));
  for (std::size_t j = 4; j < count; j += 4) {
    const __m128 d = distances(j);
    _mm_store_ps(lanes + j, d);
    low = _mm_min_ps(d, low);
  }
  low = _mm_min_ps(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(1, 0, 3, 2)));
  low = _mm_min_ps(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(2, 3, 0, 1)));
  const float best = _mm_cvtss_f32(low);
  // Where the minimum first occurs, and how many lanes share it.
  std::size_t best_at = 0;
  int ties = 0;
  for (std::size_t j = 0; j < count; j += 4) {
    const int mask = _mm_movemask_ps(_mm_cmpeq_ps(j == 0 ? head : _mm_load_ps(lanes + j), low));
    if (mask != 0 && ties == 0) best_at = j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    ties += LANES_SET[mask];
  }

  if (ties == 1) return {pool_index_[first + best_at], best};
  // Several entries at the nearest distance. The palette's search starts from the hint, which wins
  // a tie with it; of other ties the palette's own walk decides.
  _mm_store_ps(q, lab);
  const float L = q[0], a = q[1], b = q[2];
  const auto& entries = palette_->entries();
  if (all_opaque_ || (hint < entries.size() && entries[hint].alpha_byte() == 255)) {
    const std::uint8_t h =
        all_opaque_ ? static_cast<std::uint8_t>(std::min<std::size_t>(hint, entries.size() - 1)) : hint;
    const PaletteEntry& e = entries[h];
    const float seed = palette_distance(L, a, b, alpha, e.L, e.a, e.b, e.alpha);
    if (seed == best) return {h, seed};
  }
  return palette_->nearest_oklab_hinted(L, a, b, hint, alpha);
}

}  // namespace kelvane::quantize
