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

// The least of `count` distances (round_up(count, 4) lanes, `lanes(j)` giving lanes j..j+3) whose
// running lane-wise minimum is `low`: its value, where it first occurs and how many lanes share it.
// A NaN lane never equals the minimum.
struct Least {
  float distance;
  std::size_t at;
  int ties;
};

template <class Lanes>
[[gnu::always_inline]] inline Least least_of(__m128 low, std::size_t count, const Lanes& lanes) {
  low = _mm_min_ps(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(1, 0, 3, 2)));
  low = _mm_min_ps(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(2, 3, 0, 1)));
  Least least{_mm_cvtss_f32(low), 0, 0};
  for (std::size_t j = 0; j < count; j += 4) {
    const int mask = _mm_movemask_ps(_mm_cmpeq_ps(lanes(j), low));
    if (mask != 0 && least.ties == 0)
      least.at = j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    least.ties += LANES_SET[mask];
  }
  return least;
}

// Smallest and largest distance along one axis between a coordinate and an interval.
void axis_range(double c, double lo, double hi, double& near, double& far) {
  near = c < lo ? lo - c : (c > hi ? c - hi : 0.0);
  far = std::max(c - lo, hi - c);
}

// A grid over the bounding box of some entries' Oklab coordinates, widened on every side, of at
// most `max_cells` cells that are about cubes in the distance's own scale; colours beyond it go to
// the palette's own search.
struct ColourGrid {
  float lo[3];
  float inv[3];  // cells per unit along L, a and b
  std::uint32_t cells[3];
};

ColourGrid colour_grid(const std::vector<PaletteEntry>& entries, const std::vector<std::uint8_t>& members,
                       std::uint32_t max_cells, std::uint32_t max_per_axis) {
  float lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::numeric_limits<float>::infinity();
    hi[k] = -std::numeric_limits<float>::infinity();
  }
  for (std::uint8_t i : members) {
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
  ColourGrid grid;
  double side = std::cbrt(metric[0] * metric[1] * metric[2] / max_cells);
  for (;;) {
    std::uint64_t total = 1;
    for (int k = 0; k < 3; ++k) {
      grid.cells[k] =
          static_cast<std::uint32_t>(std::clamp(std::ceil(metric[k] / side), 1.0, static_cast<double>(max_per_axis)));
      total *= grid.cells[k];
    }
    if (total <= max_cells) break;
    side *= 1.05;
  }
  for (int k = 0; k < 3; ++k) {
    grid.lo[k] = lo[k];
    grid.inv[k] = static_cast<float>(grid.cells[k] / extent[k]);
  }
  return grid;
}

}  // namespace

CellSearch::CellSearch(const Palette& palette) : palette_(&palette) {
  const auto& entries = palette.entries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].alpha_byte() == 255) members_.push_back(static_cast<std::uint8_t>(i));
  if (members_.empty()) return;
  all_opaque_ = members_.size() == entries.size();
  enabled_ = true;

  const ColourGrid grid = colour_grid(entries, members_, MAX_CELLS, MAX_PER_AXIS);
  for (int k = 0; k < 3; ++k) {
    lo_[k] = grid.lo[k];
    inv_[k] = grid.inv[k];
    cells_[k] = grid.cells[k];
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

void CellSearch::build_see_through() {
  see_through_built_ = true;
  SeeThrough& g = see_through_;
  const auto& entries = palette_->entries();
  if (entries.empty()) return;
  std::vector<std::uint8_t> all(entries.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const ColourGrid grid = colour_grid(entries, all, SEE_THROUGH_COLOUR_CELLS, MAX_PER_AXIS);
  for (int k = 0; k < 3; ++k) g.per_axis[k] = grid.cells[k];
  g.per_axis[3] = ALPHA_CELLS;
  // Alpha runs from 0 (the grid's lower edge) with ALPHA_CELLS cells per unit: an alpha of 1 is
  // outside.
  g.lo = _mm_setr_ps(grid.lo[0], grid.lo[1], grid.lo[2], 0.0f);
  g.inv = _mm_setr_ps(grid.inv[0], grid.inv[1], grid.inv[2], static_cast<float>(ALPHA_CELLS));
  g.cells = _mm_setr_ps(static_cast<float>(g.per_axis[0]), static_cast<float>(g.per_axis[1]),
                        static_cast<float>(g.per_axis[2]), static_cast<float>(ALPHA_CELLS));
  g.start.assign(std::size_t{g.per_axis[0]} * g.per_axis[1] * g.per_axis[2] * ALPHA_CELLS, UNFILLED);
  g.count.assign(g.start.size(), 0);
}

std::uint32_t CellSearch::see_through_cell(__m128 point) const {
  const SeeThrough& g = see_through_;
  const __m128 f = _mm_mul_ps(_mm_sub_ps(point, g.lo), g.inv);
  const __m128 inside = _mm_and_ps(_mm_cmpge_ps(f, _mm_setzero_ps()), _mm_cmplt_ps(f, g.cells));
  if (_mm_movemask_ps(inside) != 15) return UNFILLED;
  alignas(16) std::int32_t k[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(k), _mm_cvttps_epi32(f));
  return ((static_cast<std::uint32_t>(k[0]) * g.per_axis[1] + static_cast<std::uint32_t>(k[1])) * g.per_axis[2] +
          static_cast<std::uint32_t>(k[2])) *
             ALPHA_CELLS +
         static_cast<std::uint32_t>(k[3]);
}

void CellSearch::fill_see_through(std::uint32_t cell) {
  SeeThrough& g = see_through_;
  const std::uint32_t colour = cell / ALPHA_CELLS;
  const std::uint32_t k[4] = {colour / (g.per_axis[1] * g.per_axis[2]), colour / g.per_axis[2] % g.per_axis[1],
                              colour % g.per_axis[2], cell % ALPHA_CELLS};
  alignas(16) float lo_f[4], inv_f[4];
  _mm_store_ps(lo_f, g.lo);
  _mm_store_ps(inv_f, g.inv);
  // The cell's box, widened by a thousandth of a cell as the opaque grid's; alpha from 0 up.
  double lo[4], hi[4];
  for (int i = 0; i < 4; ++i) {
    const double size = 1.0 / static_cast<double>(inv_f[i]);
    lo[i] = static_cast<double>(lo_f[i]) + size * k[i] - size * 1e-3 - 1e-9;
    hi[i] = static_cast<double>(lo_f[i]) + size * (k[i] + 1) + size * 1e-3 + 1e-9;
  }
  lo[3] = std::max(lo[3], 0.0);
  // Over the box an entry of alpha p is at least (alpha gap)^2 + min(p, lowest alpha) * (nearest
  // colour term) away, and at most (farthest alpha gap)^2 + min(p, highest alpha) * (farthest colour
  // term): every factor is at least zero and grows with its own distance.
  const auto& entries = palette_->entries();
  const std::size_t n = entries.size();
  std::vector<double> nearest(n);
  double reach = std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < n; ++j) {
    const PaletteEntry& e = entries[j];
    const double c[3] = {e.L, e.a, e.b};
    double near[4], far[4];
    for (int i = 0; i < 3; ++i) axis_range(c[i], lo[i], hi[i], near[i], far[i]);
    const double p = e.alpha;
    axis_range(p, lo[3], hi[3], near[3], far[3]);
    const double near_colour = WEIGHT_L * near[0] * near[0] + WEIGHT_AB * (near[1] * near[1] + near[2] * near[2]);
    const double far_colour = WEIGHT_L * far[0] * far[0] + WEIGHT_AB * (far[1] * far[1] + far[2] * far[2]);
    nearest[j] = near[3] * near[3] + std::min(p, lo[3]) * near_colour;
    reach = std::min(reach, far[3] * far[3] + std::min(p, hi[3]) * far_colour);
  }
  const double limit = reach * (1.0 + 1e-5) + 1e-30;
  const auto first = static_cast<std::uint32_t>(g.index.size());
  std::uint16_t listed = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (!(nearest[j] <= limit)) continue;
    const PaletteEntry& e = entries[j];
    g.L.push_back(e.L);
    g.a.push_back(e.a);
    g.b.push_back(e.b);
    g.alpha.push_back(e.alpha);
    g.index.push_back(static_cast<std::uint8_t>(j));
    ++listed;
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  while (g.index.size() % 4 != 0) {
    g.L.push_back(nan);
    g.a.push_back(nan);
    g.b.push_back(nan);
    g.alpha.push_back(nan);
    g.index.push_back(0);
  }
  g.start[cell] = first;
  g.count[cell] = listed;
}

bool CellSearch::nearest_see_through(__m128 lab, float alpha, Nearest& answer) {
  if (!see_through_built_) build_see_through();
  SeeThrough& g = see_through_;
  if (g.start.empty()) return false;
  const __m128 colour_lanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  const __m128 point = _mm_or_ps(_mm_and_ps(colour_lanes, lab), _mm_andnot_ps(colour_lanes, _mm_set1_ps(alpha)));
  const std::uint32_t cell = see_through_cell(point);
  if (cell == UNFILLED) return false;
  if (g.start[cell] == UNFILLED) fill_see_through(cell);
  const std::size_t first = g.start[cell];
  const std::size_t count = g.count[cell];
  if (count == 0) return false;
  const float *Lp = g.L.data() + first, *ap = g.a.data() + first, *bp = g.b.data() + first,
              *qp = g.alpha.data() + first;
  // palette_distance lane by lane, in the operations and order of the palette's own search; a NaN
  // lane never becomes the minimum and never equals it.
  const __m128 vL = _mm_shuffle_ps(lab, lab, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 va = _mm_shuffle_ps(lab, lab, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 vb = _mm_shuffle_ps(lab, lab, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128 vq = _mm_set1_ps(alpha);
  const __m128 c07 = _mm_set1_ps(0.7f), c15 = _mm_set1_ps(1.5f);
  alignas(16) float lanes[Palette::MAX_ENTRIES + 4];
  __m128 low = _mm_set1_ps(std::numeric_limits<float>::infinity());
  for (std::size_t j = 0; j < count; j += 4) {
    const __m128 pq = _mm_loadu_ps(qp + j);
    const __m128 dq = _mm_sub_ps(vq, pq);
    const __m128 m = _mm_min_ps(pq, vq);
    const __m128 dL = _mm_sub_ps(vL, _mm_loadu_ps(Lp + j)), da = _mm_sub_ps(va, _mm_loadu_ps(ap + j)),
                 db = _mm_sub_ps(vb, _mm_loadu_ps(bp + j));
    const __m128 colour = _mm_add_ps(_mm_mul_ps(c07, _mm_mul_ps(dL, dL)),
                                     _mm_mul_ps(c15, _mm_add_ps(_mm_mul_ps(da, da), _mm_mul_ps(db, db))));
    const __m128 d = _mm_add_ps(_mm_mul_ps(dq, dq), _mm_mul_ps(m, colour));
    _mm_store_ps(lanes + j, d);
    low = _mm_min_ps(d, low);
  }
  const Least least = least_of(low, count, [&](std::size_t j) { return _mm_load_ps(lanes + j); });
  // A single nearest entry is the palette's answer whatever the hint: its search, started at the
  // hint, finds nothing else at that distance. Ties are the palette's to break.
  if (least.ties != 1) return false;
  answer = {g.index[first + least.at], least.distance};
  return true;
}

Nearest CellSearch::nearest(float L, float a, float b, std::uint8_t hint, float alpha) {
  return nearest_lanes(_mm_setr_ps(L, a, b, 0.0f), hint, alpha);
}

Nearest CellSearch::nearest_lanes(__m128 lab, std::uint8_t hint, float alpha) {
  const std::uint32_t cell = enabled_ && alpha == 1.0f ? cell_of(lab) : MAX_CELLS;
  alignas(16) float q[4];
  if (cell == MAX_CELLS) {
    Nearest answer;
    if (alpha >= 0.0f && alpha < 1.0f && nearest_see_through(lab, alpha, answer)) return answer;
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
  const Least least = least_of(low, count, [&](std::size_t j) { return j == 0 ? head : _mm_load_ps(lanes + j); });
  const float best = least.distance;
  if (least.ties == 1) return {pool_index_[first + least.at], best};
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
