// Serial Floyd-Steinberg error diffusion: errors in linear light, entries chosen in Oklab with alpha.
#include "quality/dither.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <immintrin.h>

#include "base/color.h"
#include "base/oklab_lanes.h"
#include "base/parallel.h"
#include "quality/quantize_cells.h"
#include "quality/quantize_memo.h"

namespace kelvane::dither {

namespace {

using quantize::InternalFault;
using quantize::Palette;

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

float alpha_of(std::uint8_t byte) {
  if (byte == 255) return 1.0f;
  if (byte == 0) return 0.0f;
  return static_cast<float>(byte) / 255.0f;
}

// The threshold above which a pixel's distance counts as noise pushed in by accumulated error:
// 2.4 times the mean plain-match distance over a grid of about 4096 pixels.
float noise_threshold(const RgbaImage& image, const Palette& palette, float strength) {
  if (palette.size() == 1 || strength == 0.0f) return std::numeric_limits<float>::infinity();
  const std::uint64_t w = image.width;
  const std::uint64_t h = image.height;
  const std::uint64_t step = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::floor(std::sqrt(static_cast<double>((w * h) / 4096)))));
  const std::uint8_t* px = image.rgba.data();
  double sum = 0.0;
  std::uint64_t count = 0;
  std::uint8_t hint = 0;
  for (std::uint64_t y = 0; y < h; y += step) {
    for (std::uint64_t x = 0; x < w; x += step) {
      const std::uint8_t* p = px + 4 * (y * w + x);
      Oklab lab = srgb_to_oklab(p[0], p[1], p[2]);
      quantize::Nearest n = palette.nearest_oklab_hinted(lab.L, lab.a, lab.b, hint, alpha_of(p[3]));
      hint = n.index;
      sum += n.distance;
      ++count;
    }
  }
  float mean = static_cast<float>(sum / static_cast<double>(count));
  return std::max(mean * 2.4f, 0.0004f);
}

// Four floats in a row, so that one vector load takes an entry.
struct LinearEntry {
  float r, g, b, a;
};
static_assert(sizeof(LinearEntry) == 4 * sizeof(float));

}  // namespace

bool BlockMask::marks(std::uint32_t x, std::uint32_t y) const {
  const unsigned s = shift;
  const std::uint64_t bx = s >= 32 ? 0 : static_cast<std::uint64_t>(x) >> s;
  const std::uint64_t by = s >= 32 ? 0 : static_cast<std::uint64_t>(y) >> s;
  const std::uint64_t i = bx + by * blocks_per_row;
  return i < blocks.size() && blocks[i] != 0;
}

Bytes dither_rows(RgbaImage& image, const Palette& palette, const DitherParams& params,
                  const std::optional<BlockMask>& mask, std::optional<std::span<const std::uint8_t>> strength_map) {
  Bytes indices(image.pixel_count(), 0);
  if (image.width == 0 || image.height == 0 || palette.empty()) return indices;
  dither_rows_to(image, image.rgba, indices, palette, params, mask, strength_map);
  return indices;
}

namespace {

// The diffusion over the whole image once the arguments are checked. `Lanes` holds a pixel's four
// channels (target, error) in one vector; without it each channel is a float of its own. Both run
// the same single-precision operations in the same order, so they give the same bits.
//
// Rows [first, end) are diffused, their first `warm` rows only to carry error into the rest: those
// are written nowhere, and read from `warm_pixels` (their RGBA bytes) when given, else from the image.
// `T` is the noise threshold of the whole picture.
template <bool Lanes>
void diffuse(const RgbaImage& image, std::uint8_t* dst, std::span<std::uint8_t> indices, const Palette& palette,
             const DitherParams& params, const std::optional<BlockMask>& mask,
             std::optional<std::span<const std::uint8_t>> strength_map, float T, std::size_t first, std::size_t warm,
             std::size_t end, const std::uint8_t* warm_pixels) {
  const std::size_t w = image.width;
  // Parameters that are not numbers count as their lower bounds, so they cannot fill the error rows
  // with NaN.
  const float s = params.strength > 0.0f ? std::min(params.strength, 1.0f) : 0.0f;
  const float lo = params.dead_zone_low > 0.0f ? params.dead_zone_low : 0.0f;
  const float hi = params.dead_zone_high > lo ? params.dead_zone_high : lo;
  const float range = std::max(hi - lo, 1.1920929e-7f);
  const float lo_sq = lo * lo;
  const float hi_sq = hi * hi;

  const auto& lin = SRGB_TO_LINEAR;
  std::vector<LinearEntry> entries;
  entries.reserve(palette.size());
  for (const auto& e : palette.entries()) entries.push_back({lin[e.red()], lin[e.green()], lin[e.blue()], e.alpha});
  // The alpha byte as a fraction, as alpha_of gives it for the bytes between 0 and 255.
  std::array<float, 256> alpha_fraction;
  for (std::size_t a = 0; a < 256; ++a) alpha_fraction[a] = static_cast<float>(a) / 255.0f;

  // Two error rows of width + 2 cells (four floats each); pixel x uses cell x + 1.
  const std::size_t row_floats = (w + 2) * 4;
  std::vector<float> errors(2 * row_floats, 0.0f);
  std::uint8_t hint = 0;
  // Each pixel is read before its own output is written and never again, so `out` may be the source.
  const std::uint8_t* px = image.rgba.data();
  quantize::NearestMemo memo;
  quantize::CellSearch cells(palette);
  quantize::DistanceMemo plain_memo;
  // The last lookup's key and answer. The hint of 256 matches none, so the first pixel looks up.
  __m128i last_target = _mm_setzero_si128();
  unsigned last_hint = 256;
  quantize::Nearest last_answer;

  const __m128 half = _mm_set1_ps(0.5f), minus_half = _mm_set1_ps(-0.5f);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 colour_lanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  const __m128 opaque = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
  // clampf(v, lo, hi) of every lane: the minimum and maximum keep their second operand on NaN and
  // on equal values, which is what the comparisons of clampf keep.
  auto clamp_lanes = [](__m128 v, __m128 low, __m128 high) { return _mm_max_ps(low, _mm_min_ps(high, v)); };

  for (std::size_t y = first; y < end; ++y) {
    float* cur = errors.data() + (y & 1) * row_floats;
    float* next = errors.data() + ((y + 1) & 1) * row_floats;
    std::fill(next, next + row_floats, 0.0f);
    const bool backwards = params.serpentine && (y & 1);
    const std::ptrdiff_t dir = backwards ? -1 : 1;
    const bool writes = y >= first + warm;
    const std::uint8_t* row = !writes && warm_pixels ? warm_pixels + 4 * (y - first) * w : px + 4 * y * w;
    for (std::size_t step = 0; step < w; ++step) {
      const std::size_t x = backwards ? w - 1 - step : step;
      const std::size_t at = y * w + x;
      const std::uint8_t* p = row + 4 * x;
      const std::uint8_t R = p[0], G = p[1], B = p[2], A = p[3];
      float* E = cur + 4 * (x + 1);

      alignas(16) float t[4];
      __m128 target = zero;
      if constexpr (Lanes) {
        const __m128 own = _mm_setr_ps(lin[R], lin[G], lin[B], alpha_fraction[A]);
        target = clamp_lanes(_mm_add_ps(own, clamp_lanes(_mm_loadu_ps(E), minus_half, half)), zero, one);
        if (A == 255)
          target = _mm_or_ps(_mm_and_ps(target, colour_lanes), opaque);
        else if (A == 0)
          target = _mm_and_ps(target, colour_lanes);
        _mm_store_ps(t, target);
      } else {
        t[3] = A == 255 ? 1.0f
               : A == 0 ? 0.0f
                        : clampf(static_cast<float>(A) / 255.0f + clampf(E[3], -0.5f, 0.5f), 0.0f, 1.0f);
        t[0] = clampf(lin[R] + clampf(E[0], -0.5f, 0.5f), 0.0f, 1.0f);
        t[1] = clampf(lin[G] + clampf(E[1], -0.5f, 0.5f), 0.0f, 1.0f);
        t[2] = clampf(lin[B] + clampf(E[2], -0.5f, 0.5f), 0.0f, 1.0f);
      }
      const float tr = t[0], tg = t[1], tb = t[2], ta = t[3];
      const bool marked = mask && mask->marks(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));

      // The Oklab target and its nearest entry follow from the linear target and the hint alone.
      // The memory keys on the same bits, and the last pixel's key is still in it: a repeat of that
      // key (a flat area once the hint has settled) takes the last answer without the lookup.
      quantize::Nearest nn;
      bool repeat = false;
      if constexpr (Lanes) {
        const __m128i bits = _mm_castps_si128(target);
        repeat = hint == last_hint && _mm_movemask_epi8(_mm_cmpeq_epi32(bits, last_target)) == 0xFFFF;
        last_target = bits;
      }
      if (repeat) {
        nn = last_answer;
      } else {
        bool hit;
        auto& slot = memo.find(tr, tg, tb, ta, hint, hit);
        if (!hit) {
          if constexpr (Lanes) {
            slot.answer = cells.nearest_lanes(linear_to_oklab_lanes(target), hint, ta);
          } else {
            const Oklab lab = linear_to_oklab(tr, tg, tb);
            slot.answer = cells.nearest(lab.L, lab.a, lab.b, hint, ta);
          }
        }
        nn = slot.answer;
      }
      last_hint = hint;
      last_answer = nn;
      const std::uint8_t i = nn.index;
      const float dist = nn.distance;
      hint = i;
      if (writes) {
        indices[at] = i;
        const std::uint32_t c = palette.entries()[i].color;
        std::uint8_t* o = dst + 4 * at;
        o[0] = static_cast<std::uint8_t>(c);
        o[1] = static_cast<std::uint8_t>(c >> 8);
        o[2] = static_cast<std::uint8_t>(c >> 16);
        o[3] = static_cast<std::uint8_t>(c >> 24);
      }

      const float m = strength_map ? static_cast<float>((*strength_map)[at]) * s * 0.003921569f : s;
      if (m == 0.0f) continue;
      float factor;
      if (marked) {
        factor = 0.8f;
      } else if (lo_sq >= dist) {
        continue;  // dead zone: close matches keep their error to themselves
      } else if (dist >= hi_sq) {
        factor = 1.0f;
      } else {
        factor = (std::sqrt(dist) - lo) / range;
      }

      // A pixel the palette matches well on its own, pushed far off by accumulated error, passes on
      // its luminance error in full but damps the rest.
      float H = 1.0f;
      if (dist > T) {
        const std::uint32_t rgba = quantize::pack_rgba(R, G, B, A);
        float plain = plain_memo.find(rgba);
        if (plain < 0.0f) {
          Oklab own = srgb_to_oklab(R, G, B);
          plain = cells.nearest(own.L, own.a, own.b, i, alpha_of(A)).distance;
          plain_memo.store(rgba, plain);
        }
        if (plain <= 0.0009f) H = 1.0f - 0.5f * std::min((dist - T) / T, 1.0f);
      }

      const float l = m * factor;
      const LinearEntry& pe = entries[i];
      float* ahead = E + 4 * dir;
      float* below = next + 4 * (x + 1);
      float* below_behind = below - 4 * dir;
      float* below_ahead = below + 4 * dir;
      if constexpr (Lanes) {
        __m128 e = _mm_mul_ps(_mm_sub_ps(target, _mm_loadu_ps(&pe.r)), _mm_set1_ps(l));
        if (H < 1.0f) {
          alignas(16) float v[4];
          _mm_store_ps(v, e);
          const __m128 Y = _mm_set1_ps(0.2126f * v[0] + 0.7152f * v[1] + 0.0722f * v[2]);
          const __m128 mixed = _mm_add_ps(Y, _mm_mul_ps(_mm_set1_ps(H), _mm_sub_ps(e, Y)));
          e = _mm_or_ps(_mm_and_ps(colour_lanes, mixed), _mm_andnot_ps(colour_lanes, e));
        }
        auto spread = [&](float* cell, float weight) {
          _mm_storeu_ps(cell, _mm_add_ps(_mm_loadu_ps(cell), _mm_mul_ps(e, _mm_set1_ps(weight))));
        };
        spread(ahead, 0.4375f);
        spread(below_behind, 0.1875f);
        spread(below, 0.3125f);
        spread(below_ahead, 0.0625f);
      } else {
        float er = (tr - pe.r) * l;
        float eg = (tg - pe.g) * l;
        float eb = (tb - pe.b) * l;
        const float ea = (ta - pe.a) * l;
        if (H < 1.0f) {
          const float Y = 0.2126f * er + 0.7152f * eg + 0.0722f * eb;
          er = Y + H * (er - Y);
          eg = Y + H * (eg - Y);
          eb = Y + H * (eb - Y);
        }
        const float e[4] = {er, eg, eb, ea};
        for (int k = 0; k < 4; ++k) {
          ahead[k] += e[k] * 0.4375f;
          below_behind[k] += e[k] * 0.1875f;
          below[k] += e[k] * 0.3125f;
          below_ahead[k] += e[k] * 0.0625f;
        }
      }
    }
  }
}

}  // namespace

void dither_rows_to(const RgbaImage& image, std::span<std::uint8_t> out, std::span<std::uint8_t> indices,
                    const Palette& palette, const DitherParams& params, const std::optional<BlockMask>& mask,
                    std::optional<std::span<const std::uint8_t>> strength_map) {
  dither_rows_to(image, out, indices, palette, params, mask, strength_map, DiffusionInstructions::Vector);
}

void dither_rows_to(const RgbaImage& image, std::span<std::uint8_t> out, std::span<std::uint8_t> indices,
                    const Palette& palette, const DitherParams& params, const std::optional<BlockMask>& mask,
                    std::optional<std::span<const std::uint8_t>> strength_map, DiffusionInstructions instructions) {
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  if (image.rgba.size() / 4 < w * h) throw InternalFault("dither: image buffer shorter than its size");
  if (out.size() / 4 < w * h || indices.size() < w * h) throw InternalFault("dither: output shorter than the image");
  if (w == 0 || h == 0 || palette.empty()) {
    std::fill_n(indices.begin(), w * h, std::uint8_t{0});
    if (out.data() != image.rgba.data()) std::copy_n(image.rgba.begin(), 4 * w * h, out.begin());
    return;
  }
  if (strength_map && strength_map->size() < w * h) throw InternalFault("dither: strength map shorter than the image");
  const float T = noise_threshold(image, palette, params.strength > 0.0f ? std::min(params.strength, 1.0f) : 0.0f);
  if (instructions == DiffusionInstructions::Vector)
    diffuse<true>(image, out.data(), indices, palette, params, mask, strength_map, T, 0, 0, h, nullptr);
  else
    diffuse<false>(image, out.data(), indices, palette, params, mask, strength_map, T, 0, 0, h, nullptr);
}

void dither_rows_banded_to(const RgbaImage& image, std::span<std::uint8_t> out, std::span<std::uint8_t> indices,
                           const Palette& palette, const DitherParams& params, const std::optional<BlockMask>& mask,
                           std::optional<std::span<const std::uint8_t>> strength_map, std::size_t threads) {
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  if (image.rgba.size() / 4 < w * h) throw InternalFault("dither: image buffer shorter than its size");
  if (out.size() / 4 < w * h || indices.size() < w * h) throw InternalFault("dither: output shorter than the image");
  if (w == 0 || h == 0 || palette.empty()) {
    dither_rows_to(image, out, indices, palette, params, mask, strength_map);
    return;
  }
  if (strength_map && strength_map->size() < w * h) throw InternalFault("dither: strength map shorter than the image");
  const float T = noise_threshold(image, palette, params.strength > 0.0f ? std::min(params.strength, 1.0f) : 0.0f);
  const std::size_t bands = (h + DIFFUSION_BAND_ROWS - 1) / DIFFUSION_BAND_ROWS;
  // Written in place, a band's lead-in rows would be the band above's output by the time they are
  // read: each band reads copies of them taken before any band starts.
  const bool in_place = out.data() == image.rgba.data();
  std::vector<Bytes> lead_in(in_place ? bands : 0);
  for (std::size_t band = 1; band < lead_in.size(); ++band) {
    const std::size_t start = band * DIFFUSION_BAND_ROWS - DIFFUSION_LEAD_IN_ROWS;
    lead_in[band].assign(image.rgba.begin() + static_cast<std::ptrdiff_t>(4 * start * w),
                         image.rgba.begin() + static_cast<std::ptrdiff_t>(4 * (start + DIFFUSION_LEAD_IN_ROWS) * w));
  }
  parallel::for_each_index(bands, std::max<std::size_t>(threads, 1), [&](std::size_t, std::size_t band) {
    const std::size_t top = band * DIFFUSION_BAND_ROWS;
    const std::size_t end = std::min(h, top + DIFFUSION_BAND_ROWS);
    const std::size_t warm = band == 0 ? 0 : DIFFUSION_LEAD_IN_ROWS;
    const std::uint8_t* warm_pixels = in_place && band > 0 ? lead_in[band].data() : nullptr;
    diffuse<true>(image, out.data(), indices, palette, params, mask, strength_map, T, top - warm, warm, end,
                  warm_pixels);
  });
}

}  // namespace kelvane::dither
