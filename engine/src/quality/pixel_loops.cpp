#include "quality/pixel_loops.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/loop_bounds.h"

namespace kelvane::quality::loops {

const AlphaTables& alpha_tables() {
  static const AlphaTables tables = [] {
    AlphaTables t{};
    for (int a = 0; a < 256; ++a) {
      const auto i = static_cast<std::size_t>(a);
      t.alpha[i] = static_cast<float>(a) / 255.0f;
      t.keep[i] = 1.0f - t.alpha[i];
      t.alpha_d[i] = a / 255.0;
      t.keep_255_d[i] = (1.0 - t.alpha_d[i]) * 255.0;
    }
    return t;
  }();
  return tables;
}

// Composites a row of w pixels over the background into planes of linear r, g and b, each element
// exactly as composite_linear does it, and tells whether every pixel of the row is opaque. Also built
// for AVX2 and picked at load time: the same single-precision products and sums per element, only
// more of them at once.
__attribute__((target_clones("avx2", "default"))) bool composite_row(const std::uint8_t* __restrict src,
                                                                     std::uint32_t w, LinearRgb bg,
                                                                     float* __restrict lr, float* __restrict lg,
                                                                     float* __restrict lb) {
  loop_touches(src, w * 4ull);
  for (const float* plane : {lr, lg, lb}) loop_touches(plane, w * sizeof(float));
  const auto& lut = SRGB_TO_LINEAR;
  const AlphaTables& at = alpha_tables();
  // An opaque pixel keeps its own colour: bg * 0 + lut * 1 is lut exactly for a finite background
  // (bg * 0 is a zero of bg's sign, and adding a zero to lut's non-negative values changes no bit).
  std::uint32_t opaque = 0xFF;
  for (std::uint32_t px = 0; px < w; ++px) opaque &= src[px * 4ull + 3];
  if (opaque == 0xFF && std::isfinite(bg.r) && std::isfinite(bg.g) && std::isfinite(bg.b)) {
    for (std::uint32_t px = 0; px < w; ++px) {
      lr[px] = lut[src[px * 4ull]];
      lg[px] = lut[src[px * 4ull + 1]];
      lb[px] = lut[src[px * 4ull + 2]];
    }
    return true;
  }
  for (std::uint32_t px = 0; px < w; ++px) {
    const Linear c = composite_linear(src + px * 4ull, bg, lut, at);
    lr[px] = c.r;
    lg[px] = c.g;
    lb[px] = c.b;
  }
  return opaque == 0xFF;
}

namespace {

using V4d = double __attribute__((vector_size(32)));
using V4f = float __attribute__((vector_size(16)));

// Transposes four rows of four floats in place: v[k][j] becomes the old v[j][k].
[[gnu::always_inline]] inline void transpose4(V4f* v) {
  const V4f t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
  const V4f t1 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
  const V4f t2 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
  const V4f t3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
  v[0] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
  v[1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
  v[2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
  v[3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

// One row of four whole blocks (32 floats at p) as the blocks' columns: out[c] holds column c of
// blocks 0..3, each half of the 8 columns read as four rows of four and transposed.
[[gnu::always_inline]] inline void block_columns(const float* p, V4f (&out)[8]) {
  loop_touches(p, 32 * sizeof(float));
  for (int half = 0; half < 2; ++half) {
    for (int j = 0; j < 4; ++j) std::memcpy(&out[4 * half + j], p + 8 * j + 4 * half, sizeof(V4f));
    transpose4(out + 4 * half);
  }
}

// The K sums of four whole blocks per channel: add(acc, a, b) adds each column's values of x and y
// (one block a lane) to the channel's K sums, row by row, left to right. A channel at a time, so that
// its sums stay in registers.
template <std::size_t K, class Add>
[[gnu::always_inline]] inline void sums_x4(const float* xs, const float* ys, std::size_t plane, std::size_t w,
                                           std::uint32_t rows, double (&out)[4][3][K], Add add) {
  for (std::size_t ch = 0; ch < 3; ++ch) {
    V4d acc[K] = {};
    for (std::uint32_t r = 0; r < rows; ++r) {
      V4f xc[8], yc[8];
      block_columns(xs + ch * plane + static_cast<std::size_t>(r) * w, xc);
      block_columns(ys + ch * plane + static_cast<std::size_t>(r) * w, yc);
      for (int c = 0; c < 8; ++c) add(acc, __builtin_convertvector(xc[c], V4d), __builtin_convertvector(yc[c], V4d));
    }
    for (std::size_t j = 0; j < 4; ++j)
      for (std::size_t k = 0; k < K; ++k) out[j][ch][k] = acc[k][j];
  }
}

}  // namespace

// The block SSIM sums of four neighbouring whole blocks (8 columns each) of a strip of `rows` rows:
// out[j][ch] = {sum x, sum y, sum x^2, sum y^2, sum xy} of block j in channel ch, from the planes of
// `plane` floats (rows of `w`) that xs and ys point into at the first block's first column. Each
// block's sums are added in the order one block alone adds them (row by row, left to right), only
// the four blocks side by side, in vectors of four doubles, one block per lane: lane-wise additions
// and products, each the scalar operation of its block (the build contracts nothing into FMA), so the
// same sums bit for bit. Also built for AVX2 and picked at load time, with the same results.
__attribute__((target_clones("avx2", "default"))) void block_sums_x4(const float* __restrict xs,
                                                                     const float* __restrict ys, std::size_t plane,
                                                                     std::size_t w, std::uint32_t rows,
                                                                     double (&out)[4][3][5]) {
  sums_x4(xs, ys, plane, w, rows, out, [](V4d(&acc)[5], const V4d& a, const V4d& b) {
    acc[0] += a;
    acc[1] += b;
    acc[2] += a * a;
    acc[3] += b * b;
    acc[4] += a * b;
  });
}

__attribute__((target_clones("avx2", "default"))) void add_row_8(const float* __restrict lr, const float* __restrict lg,
                                                                 const float* __restrict lb, std::uint32_t w,
                                                                 float* __restrict sr, float* __restrict sg,
                                                                 float* __restrict sb) {
  for (const float* plane : {lr, lg, lb}) loop_touches(plane, w * sizeof(float));
  for (const float* sums : {sr, sg, sb}) loop_touches(sums, (w + 7) / 8 * sizeof(float));
  const float* const planes[3] = {lr, lg, lb};
  float* const sums[3] = {sr, sg, sb};
  std::uint32_t done = 0;
#if defined(__SSE2__)
  // Four whole blocks at a time, one per lane: each half of their 8 columns is read as four rows of
  // four and transposed, so that each addition adds one column to every block, in the blocks' order.
  const std::uint32_t quads = w / 32;
  for (std::uint32_t q = 0; q < quads; ++q) {
    for (int c = 0; c < 3; ++c) {
      const float* p = planes[c] + static_cast<std::size_t>(q) * 32;
      __m128 acc = _mm_loadu_ps(sums[c] + 4 * q);
      for (int half = 0; half < 2; ++half) {
        __m128 c0 = _mm_loadu_ps(p + 4 * half);
        __m128 c1 = _mm_loadu_ps(p + 8 + 4 * half);
        __m128 c2 = _mm_loadu_ps(p + 16 + 4 * half);
        __m128 c3 = _mm_loadu_ps(p + 24 + 4 * half);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        acc = _mm_add_ps(acc, c0);
        acc = _mm_add_ps(acc, c1);
        acc = _mm_add_ps(acc, c2);
        acc = _mm_add_ps(acc, c3);
      }
      _mm_storeu_ps(sums[c] + 4 * q, acc);
    }
  }
  done = quads * 32;
#endif
  for (int c = 0; c < 3; ++c)
    for (std::uint32_t x = done; x < w; ++x) sums[c][x / 8] += planes[c][x];
}

namespace {

// x / 255 for x up to 65534 (checked for every such x), in adds and shifts that vectorise.
inline std::uint32_t div255(std::uint32_t x) { return (x + (x >> 8) + 1) >> 8; }

}  // namespace

// n pixels of the luma plane over white. Each channel's x = c * a + (255 - a) * 255 + 127 is at most
// 255 * 255 + 127, well within div255's range. A pixel is read as one little-endian word (R in the
// low byte), so that every step is a lane-wise integer operation: also built for AVX2 and picked at
// load time, with the same integer results.
__attribute__((target_clones("avx2", "default"))) void luma_row(const std::uint8_t* __restrict rgba,
                                                                std::uint8_t* __restrict out, std::size_t n) {
  static_assert(std::endian::native == std::endian::little);
  loop_touches(rgba, 4 * n);
  loop_touches(out, n);
  // Opaque pixels keep their channels (div255(c * 255 + 127) is c), so a run of them skips the
  // compositing arithmetic.
  std::uint32_t alpha = 0xFF;
  for (std::size_t i = 0; i < n; ++i) alpha &= rgba[4 * i + 3];
  if (alpha == 0xFF) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t px;
      std::memcpy(&px, rgba + 4 * i, 4);
      out[i] = static_cast<std::uint8_t>(
          (77 * (px & 0xFF) + 150 * ((px >> 8) & 0xFF) + 29 * ((px >> 16) & 0xFF) + 128) >> 8);
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t px;
    std::memcpy(&px, rgba + 4 * i, 4);
    const std::uint32_t a = px >> 24;
    const std::uint32_t white = (255 - a) * 255 + 127;
    const std::uint32_t r = div255((px & 0xFF) * a + white);
    const std::uint32_t g = div255(((px >> 8) & 0xFF) * a + white);
    const std::uint32_t b = div255(((px >> 16) & 0xFF) * a + white);
    out[i] = static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
  }
}

namespace {

// The steps of smooth_steps; with `grid`, also those of the pairs i with i % 8 == 7 into it.
[[gnu::always_inline]] inline SmoothSteps steps_of(const std::uint8_t* __restrict s0, const std::uint8_t* __restrict s1,
                                                   const std::uint8_t* __restrict c0, const std::uint8_t* __restrict c1,
                                                   std::size_t n, SmoothSteps* grid) {
  for (const std::uint8_t* row : {s0, s1, c0, c1}) loop_touches(row, n);
  std::uint32_t sum = 0, count = 0, grid_sum = 0, grid_count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t e = std::abs(static_cast<std::int32_t>(s0[i]) - static_cast<std::int32_t>(s1[i]));
    const std::int32_t dc = std::abs(static_cast<std::int32_t>(c0[i]) - static_cast<std::int32_t>(c1[i]));
    const std::uint32_t smooth = e < 6 ? 1u : 0u;
    const std::uint32_t added = dc > e ? static_cast<std::uint32_t>(dc - e) : 0u;
    sum += smooth * added;
    count += smooth;
    if (grid) {
      const std::uint32_t on = (i & 7) == 7 ? smooth : 0u;
      grid_sum += on * added;
      grid_count += on;
    }
  }
  if (grid) *grid = {grid_sum, grid_count};
  return {sum, count};
}

}  // namespace

__attribute__((target_clones("avx2", "default"))) SmoothSteps smooth_steps(const std::uint8_t* __restrict s0,
                                                                           const std::uint8_t* __restrict s1,
                                                                           const std::uint8_t* __restrict c0,
                                                                           const std::uint8_t* __restrict c1,
                                                                           std::size_t n) {
  return steps_of(s0, s1, c0, c1, n, nullptr);
}

__attribute__((target_clones("avx2", "default"))) SmoothSteps smooth_steps_with_grid(const std::uint8_t* __restrict s0,
                                                                                     const std::uint8_t* __restrict s1,
                                                                                     const std::uint8_t* __restrict c0,
                                                                                     const std::uint8_t* __restrict c1,
                                                                                     std::size_t n, SmoothSteps& grid) {
  SmoothSteps on_grid;
  const SmoothSteps all = steps_of(s0, s1, c0, c1, n, &on_grid);
  grid = on_grid;
  return all;
}

__attribute__((target_clones("avx2", "default"))) void add_row_16(const std::uint8_t* __restrict row, std::uint32_t w,
                                                                  WholeRgb* __restrict sums) {
  static_assert(std::endian::native == std::endian::little);
  loop_touches(row, w * 4ull);
  loop_touches(sums, (w + 15) / 16 * sizeof(WholeRgb));
  const std::uint32_t groups = w / 16;
#if defined(__SSE2__)
  // Sixteen pixels in four vectors: each channel's bytes kept by a mask and added up by psadbw, eight
  // bytes (two pixels) to a lane; whole numbers, so the same sums as one pixel at a time.
  const __m128i zero = _mm_setzero_si128();
  const __m128i masks[3] = {_mm_set1_epi32(0xFF), _mm_set1_epi32(0xFF00), _mm_set1_epi32(0xFF0000)};
  for (std::uint32_t g = 0; g < groups; ++g) {
    const std::uint8_t* at = row + static_cast<std::size_t>(g) * 64;
    __m128i lanes[3] = {zero, zero, zero};
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
      for (int c = 0; c < 3; ++c) lanes[c] = _mm_add_epi64(lanes[c], _mm_sad_epu8(_mm_and_si128(v, masks[c]), zero));
    }
    std::uint32_t total[3];
    for (int c = 0; c < 3; ++c)
      total[c] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(lanes[c])) +
                 static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(lanes[c], 8)));
    sums[g].r += total[0];
    sums[g].g += total[1];
    sums[g].b += total[2];
  }
#else
  for (std::uint32_t g = 0; g < groups; ++g) {
    std::uint32_t words[16];
    std::memcpy(words, row + static_cast<std::size_t>(g) * 64, sizeof words);
    std::uint32_t r = 0, gr = 0, b = 0;
    for (std::uint32_t i = 0; i < 16; ++i) {
      r += words[i] & 0xFF;
      gr += (words[i] >> 8) & 0xFF;
      b += (words[i] >> 16) & 0xFF;
    }
    sums[g].r += r;
    sums[g].g += gr;
    sums[g].b += b;
  }
#endif
  for (std::uint32_t x = groups * 16; x < w; ++x) {
    const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
    sums[x / 16].r += p[0];
    sums[x / 16].g += p[1];
    sums[x / 16].b += p[2];
  }
}

}  // namespace kelvane::quality::loops
