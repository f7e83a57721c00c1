// Palette entries, the lightness-sorted search index and the palette lookups (module quantize).
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <immintrin.h>

#include "base/color.h"
#include "quality/quantize.h"

namespace kelvane::quantize {

namespace {

// Clamp that sends a value that is not a number to the low end.
float clamp_unit(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(clamp_unit(v * 255.0f + 0.5f, 0.0f, 255.0f)); }

float encode_srgb(float linear) {
  float v = clamp_unit(linear, 0.0f, 1.0f);
  if (v <= 0.0031308f) return 12.92f * v;
  return 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

}  // namespace

PaletteEntry PaletteEntry::from_rgba(std::uint32_t rgba) {
  PaletteEntry e;
  e.color = rgba;
  Oklab lab = srgb_to_oklab(e.red(), e.green(), e.blue());
  e.L = lab.L;
  e.a = lab.a;
  e.b = lab.b;
  e.alpha = static_cast<float>(e.alpha_byte()) / 255.0f;
  return e;
}

PaletteEntry PaletteEntry::from_oklab(float L, float a, float b, float alpha) {
  float l_ = L + 0.3963377774f * a + 0.2158037573f * b;
  float m_ = L - 0.1055613458f * a - 0.0638541728f * b;
  float s_ = L - 0.0894841775f * a - 1.2914855480f * b;
  float l = l_ * l_ * l_;
  float m = m_ * m_ * m_;
  float s = s_ * s_ * s_;
  float r = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
  float g = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
  float bl = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
  std::uint8_t alpha_byte = to_byte(clamp_unit(alpha, 0.0f, 1.0f));
  return from_rgba(pack_rgba(to_byte(encode_srgb(r)), to_byte(encode_srgb(g)), to_byte(encode_srgb(bl)), alpha_byte));
}

// ---- OklabIndex ---------------------------------------------------------------------------------

OklabIndex::OklabIndex(std::span<const OklabPoint> members) : n_(members.size()) {
  const std::size_t n = n_;
  order_.resize(n);
  std::iota(order_.begin(), order_.end(), std::uint16_t{0});
  std::sort(order_.begin(), order_.end(), [&](std::uint16_t x, std::uint16_t y) {
    std::uint32_t kx = total_order_key(members[x].L);
    std::uint32_t ky = total_order_key(members[y].L);
    return kx != ky ? kx < ky : x < y;
  });
  const float nan = std::numeric_limits<float>::quiet_NaN();
  L_.assign(n + 2 * PAD, nan);
  a_.assign(n + 2 * PAD, nan);
  b_.assign(n + 2 * PAD, nan);
  alpha_.assign(n + 2 * PAD, nan);
  rank_.resize(n);
  for (std::size_t pos = 0; pos < n; ++pos) {
    const OklabPoint& m = members[order_[pos]];
    L_[PAD + pos] = m.L;
    a_[PAD + pos] = m.a;
    b_[PAD + pos] = m.b;
    alpha_[PAD + pos] = m.alpha;
    rank_[order_[pos]] = static_cast<std::uint16_t>(pos);
  }
  first_at_least_.assign(BUCKETS, 0);
  std::size_t pos = 0;
  for (std::size_t k = 1; k < BUCKETS; ++k) {
    const float edge = static_cast<float>(k) / static_cast<float>(BUCKETS);
    while (pos < n && L_[PAD + pos] < edge) ++pos;
    first_at_least_[k] = static_cast<std::uint16_t>(pos);
  }
}

std::size_t OklabIndex::locate(float L) const {
  // The first position whose lightness is not below L. Every position before the bucket's first
  // is below the bucket's lower edge and so below L; the scan covers the rest.
  const float* Lp = Ls();
  std::size_t k = 0;
  if (L > 0.0f) {
    const float scaled = L * static_cast<float>(BUCKETS);
    k = scaled >= static_cast<float>(BUCKETS - 1) ? BUCKETS - 1 : static_cast<std::size_t>(scaled);
    while (k > 0 && static_cast<float>(k) / static_cast<float>(BUCKETS) > L) --k;
  }
  std::size_t p = first_at_least_[k];
  while (p < n_ && Lp[p] < L) ++p;
  return p;
}

namespace {

// The smallest palette distance any member of lightness Lc could have from a query of lightness L
// and alpha q, whatever its other coordinates and alpha.
float lightness_bound(float Lc, float L, float q) {
  float dL = Lc - L;
  float D = 0.7f * (dL * dL);
  return D <= 2.0f * q ? q * D - D * D / 4.0f : q * q;
}

}  // namespace

SearchResult OklabIndex::search_walk(float L, float a, float b, float q, std::optional<std::uint16_t> start,
                                     float seed) const {
  const std::size_t n = n_;
  SearchResult best;
  if (n == 0) return best;
  if (!std::isfinite(seed) || (start && *start >= n)) start.reset();
  if (start) {
    best.member = order_[*start];
    best.distance = seed;
  }
  const float *Lp = Ls(), *ap = as(), *bp = bs(), *qp = alphas();
  std::size_t p = locate(L);
  std::size_t right = p;
  std::size_t left = p;  // the left cursor sits at left - 1
  bool right_open = right < n;
  bool left_open = left > 0;
  while (right_open || left_open) {
    bool take_right;
    if (right_open && left_open)
      take_right = (L - Lp[left - 1]) >= (Lp[right] - L);
    else
      take_right = right_open;
    std::size_t c = take_right ? right : left - 1;
    if (!(lightness_bound(Lp[c], L, q) < best.distance)) {
      if (take_right)
        right_open = false;
      else
        left_open = false;
      continue;
    }
    float d = palette_distance(L, a, b, q, Lp[c], ap[c], bp[c], qp[c]);
    if (d < best.distance) {
      best.distance = d;
      best.member = order_[c];
    }
    if (take_right) {
      ++right;
      right_open = right < n;
    } else {
      --left;
      left_open = left > 0;
    }
  }
  return best;
}

SearchResult OklabIndex::search(float L, float a, float b, float q, std::optional<std::uint16_t> start,
                                float seed) const {
  const std::size_t n = n_;
  if (n == 0) return {};
  if (!std::isfinite(seed) || (start && *start >= n)) start.reset();
  const float initial = start ? seed : std::numeric_limits<float>::infinity();
  const float *Lp = Ls(), *ap = as(), *bp = bs(), *qp = alphas();
  const std::size_t p = locate(L);

  // Blocks of four members on each side of the query's lightness, the same arithmetic as
  // palette_distance lane by lane. Sides close only when the bound is strictly above the best, so
  // every member at the best distance is seen and a tie is known for what it is.
  float best = initial;
  std::size_t best_pos = SIZE_MAX;
  unsigned ties = 0;
  const __m128 vL = _mm_set1_ps(L), va = _mm_set1_ps(a), vb = _mm_set1_ps(b), vq = _mm_set1_ps(q);
  const __m128 c07 = _mm_set1_ps(0.7f), c15 = _mm_set1_ps(1.5f);
  auto block = [&](std::ptrdiff_t pos) {
    const __m128 pL = _mm_loadu_ps(Lp + pos), pa = _mm_loadu_ps(ap + pos), pb = _mm_loadu_ps(bp + pos),
                 pq = _mm_loadu_ps(qp + pos);
    const __m128 dq = _mm_sub_ps(vq, pq);
    const __m128 m = _mm_min_ps(pq, vq);  // pq < q ? pq : q, so a NaN gives q
    const __m128 dL = _mm_sub_ps(vL, pL), da = _mm_sub_ps(va, pa), db = _mm_sub_ps(vb, pb);
    const __m128 colour = _mm_add_ps(_mm_mul_ps(c07, _mm_mul_ps(dL, dL)),
                                     _mm_mul_ps(c15, _mm_add_ps(_mm_mul_ps(da, da), _mm_mul_ps(db, db))));
    const __m128 d = _mm_add_ps(_mm_mul_ps(dq, dq), _mm_mul_ps(m, colour));
    if (_mm_movemask_ps(_mm_cmple_ps(d, _mm_set1_ps(best))) == 0) return;
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, d);
    for (int k = 0; k < 4; ++k) {
      if (lanes[k] < best) {
        best = lanes[k];
        best_pos = static_cast<std::size_t>(pos + k);
        ties = 1;
      } else if (lanes[k] == best) {
        ++ties;
      }
    }
  };
  std::size_t right = p;
  std::size_t left = p;  // blocks cover [left, right)
  bool right_open = right < n;
  bool left_open = left > 0;
  while (right_open || left_open) {
    if (right_open) {
      if (lightness_bound(Lp[right], L, q) > best) {
        right_open = false;
      } else {
        block(static_cast<std::ptrdiff_t>(right));
        right += 4;
        right_open = right < n;
      }
    }
    if (left_open) {
      if (lightness_bound(Lp[left - 1], L, q) > best) {
        left_open = false;
      } else {
        block(static_cast<std::ptrdiff_t>(left) - 4);
        left = left >= 4 ? left - 4 : 0;
        left_open = left > 0;
      }
    }
  }
  if (best_pos == SIZE_MAX) return {start ? order_[*start] : std::uint16_t{0}, initial};
  if (ties == 1) return {order_[best_pos], best};
  // Several members at the best distance: the walk's order decides which one is found first.
  return search_walk(L, a, b, q, start, seed);
}

// ---- Palette ------------------------------------------------------------------------------------

namespace {

OklabPoint point_of(const PaletteEntry& e) { return {e.L, e.a, e.b, e.alpha}; }

}  // namespace

std::optional<Palette> Palette::sort_and_remap(std::vector<PaletteEntry> entries) {
  if (entries.size() > MAX_ENTRIES) return std::nullopt;
  Palette p;
  p.entries_ = std::move(entries);
  std::vector<OklabPoint> all;
  all.reserve(p.entries_.size());
  for (const auto& e : p.entries_) all.push_back(point_of(e));
  p.full_index_ = OklabIndex(all);

  std::vector<std::uint16_t> opaque;
  for (std::size_t i = 0; i < p.entries_.size(); ++i)
    if (p.entries_[i].alpha_byte() == 255) opaque.push_back(static_cast<std::uint16_t>(i));
  if (!opaque.empty() && opaque.size() < p.entries_.size()) {
    p.palette_to_opaque_.assign(p.entries_.size(), 0xFFFF);
    std::vector<OklabPoint> points;
    points.reserve(opaque.size());
    for (std::size_t k = 0; k < opaque.size(); ++k) {
      p.palette_to_opaque_[opaque[k]] = static_cast<std::uint16_t>(k);
      points.push_back(point_of(p.entries_[opaque[k]]));
    }
    p.opaque_to_palette_ = std::move(opaque);
    p.opaque_index_.emplace(points);
  }
  return p;
}

std::optional<Palette> Palette::from_colors(std::span<const std::uint32_t> colors) {
  if (colors.empty() || colors.size() > MAX_ENTRIES) return std::nullopt;
  std::vector<PaletteEntry> entries;
  entries.reserve(colors.size());
  for (std::uint32_t c : colors) entries.push_back(PaletteEntry::from_rgba(c));
  return sort_and_remap(std::move(entries));
}

Nearest Palette::nearest_oklab_hinted(float L, float a, float b, std::uint8_t hint, float alpha) const {
  if (entries_.empty()) return {};
  if (alpha >= 1.0f && opaque_index_) {
    std::optional<std::uint16_t> start;
    float seed = std::numeric_limits<float>::infinity();
    if (hint < entries_.size() && palette_to_opaque_[hint] != 0xFFFF) {
      const PaletteEntry& h = entries_[hint];
      start = opaque_index_->rank(palette_to_opaque_[hint]);
      seed = palette_distance(L, a, b, alpha, h.L, h.a, h.b, h.alpha);
      // No distance is below zero and the start wins every tie: the search would return the hint.
      if (seed == 0.0f) return {hint, seed};
    }
    SearchResult r = opaque_index_->search(L, a, b, alpha, start, seed);
    return {static_cast<std::uint8_t>(opaque_to_palette_[r.member]), r.distance};
  }
  std::uint8_t h = static_cast<std::uint8_t>(std::min<std::size_t>(hint, entries_.size() - 1));
  const PaletteEntry& e = entries_[h];
  float seed = palette_distance(L, a, b, alpha, e.L, e.a, e.b, e.alpha);
  // As above, where no alpha is below zero (a negative query alpha makes negative distances). A
  // transparent query meets a transparent hint at zero whatever their colours, and its search would
  // have walked every entry (each lightness bound of alpha 0 is zero).
  if (seed == 0.0f && alpha >= 0.0f) return {h, seed};
  SearchResult r = full_index_.search(L, a, b, alpha, full_index_.rank(h), seed);
  return {static_cast<std::uint8_t>(r.member), r.distance};
}

Nearest Palette::nearest_oklab(float L, float a, float b, float alpha) const {
  if (entries_.empty()) return {};
  const bool opaque = alpha >= 1.0f && opaque_index_;
  const OklabIndex& index = opaque ? *opaque_index_ : full_index_;
  SearchResult r = index.search(L, a, b, alpha, std::nullopt, std::numeric_limits<float>::infinity());
  return {static_cast<std::uint8_t>(opaque ? opaque_to_palette_[r.member] : r.member), r.distance};
}

}  // namespace kelvane::quantize
