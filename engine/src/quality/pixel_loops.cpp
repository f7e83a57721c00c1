#include "quality/pixel_loops.h"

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

// The block SSIM sums of four neighbouring whole blocks (8 columns each) of a strip of `rows` rows:
// out[j][ch] = {sum x, sum y, sum x^2, sum y^2, sum xy} of block j in channel ch, from the planes of
// `plane` floats (rows of `w`) that xs and ys point into at the first block's first column. Each
// block's sums are added in the order one block alone adds them (row by row, left to right), only
// the four blocks side by side: also built for AVX2 and picked at load time, with the same results.
__attribute__((target_clones("avx2", "default"))) void block_sums_x4(const float* __restrict xs,
                                                                     const float* __restrict ys, std::size_t plane,
                                                                     std::size_t w, std::uint32_t rows,
                                                                     double (&out)[4][3][5]) {
  double acc[3][5][4] = {};
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::size_t base = static_cast<std::size_t>(r) * w;
    for (std::size_t ch = 0; ch < 3; ++ch) {
      loop_touches(xs + ch * plane + base, 32 * sizeof(float));
      loop_touches(ys + ch * plane + base, 32 * sizeof(float));
    }
    for (std::uint32_t c = 0; c < 8; ++c) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        double a[4];
        double b[4];
        for (std::size_t j = 0; j < 4; ++j) {
          a[j] = xs[ch * plane + base + 8 * j + c];
          b[j] = ys[ch * plane + base + 8 * j + c];
        }
        for (std::size_t j = 0; j < 4; ++j) {
          acc[ch][0][j] += a[j];
          acc[ch][1][j] += b[j];
          acc[ch][2][j] += a[j] * a[j];
          acc[ch][3][j] += b[j] * b[j];
          acc[ch][4][j] += a[j] * b[j];
        }
      }
    }
  }
  for (std::size_t j = 0; j < 4; ++j)
    for (std::size_t ch = 0; ch < 3; ++ch)
      for (std::size_t k = 0; k < 5; ++k) out[j][ch][k] = acc[ch][k][j];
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

__attribute__((target_clones("avx2", "default"))) SmoothSteps smooth_steps(const std::uint8_t* __restrict s0,
                                                                           const std::uint8_t* __restrict s1,
                                                                           const std::uint8_t* __restrict c0,
                                                                           const std::uint8_t* __restrict c1,
                                                                           std::size_t n) {
  for (const std::uint8_t* row : {s0, s1, c0, c1}) loop_touches(row, n);
  std::uint32_t sum = 0;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t e = std::abs(static_cast<std::int32_t>(s0[i]) - static_cast<std::int32_t>(s1[i]));
    const std::int32_t dc = std::abs(static_cast<std::int32_t>(c0[i]) - static_cast<std::int32_t>(c1[i]));
    const std::uint32_t smooth = e < 6 ? 1u : 0u;
    const std::uint32_t added = dc > e ? static_cast<std::uint32_t>(dc - e) : 0u;
    sum += smooth * added;
    count += smooth;
  }
  return {sum, count};
}

__attribute__((target_clones("avx2", "default"))) void add_row_16(const std::uint8_t* __restrict row, std::uint32_t w,
                                                                  WholeRgb* __restrict sums) {
  static_assert(std::endian::native == std::endian::little);
  loop_touches(row, w * 4ull);
  loop_touches(sums, (w + 15) / 16 * sizeof(WholeRgb));
  const std::uint32_t groups = w / 16;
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
  for (std::uint32_t x = groups * 16; x < w; ++x) {
    const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
    sums[x / 16].r += p[0];
    sums[x / 16].g += p[1];
    sums[x / 16].b += p[2];
  }
}

}  // namespace kelvane::quality::loops
