// The innermost pixel loops of the perceptual score: compositing rows over a background, the block
// sums of the SSIM, the luma plane, the blockiness steps and the 16-pixel block sums. Each loop is
// also built for AVX2 and picked at load time, with the same results bit for bit.
//
// The sanitizer build compiles these loops (pixel_loops.cpp) without its per-element checks, which
// made them several times slower and the corpus sweeps twice as long; each loop checks instead, at
// its entry or once a row, that every element it will read or write is addressable
// (base/loop_bounds.h), so a wrong size or offset from a caller still stops that build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quality/quality.h"

namespace kelvane::quality::loops {

// alpha / 255 and 1 - alpha for every alpha byte, in single precision (8x8 paths) and in double
// precision (the 16-pixel path): the same values the per-pixel divisions give, looked up instead.
struct AlphaTables {
  std::array<float, 256> alpha;
  std::array<float, 256> keep;
  std::array<double, 256> alpha_d;
  std::array<double, 256> keep_255_d;  // (1 - alpha) * 255
};
const AlphaTables& alpha_tables();

// Composites one straight-alpha pixel over a linear background: bg * (1 - a) + linear(c) * a.
struct Linear {
  float r, g, b;
};
inline Linear composite_linear(const std::uint8_t* p, const LinearRgb& bg, const std::array<float, 256>& lut,
                               const AlphaTables& at) {
  const float alpha = at.alpha[p[3]];
  const float keep = at.keep[p[3]];
  return {bg.r * keep + lut[p[0]] * alpha, bg.g * keep + lut[p[1]] * alpha, bg.b * keep + lut[p[2]] * alpha};
}

// Composites a row of w pixels (4 * w bytes at src) over the background into planes of linear r, g
// and b (w floats each), each element exactly as composite_linear does it, and tells whether every
// pixel of the row is opaque.
bool composite_row(const std::uint8_t* src, std::uint32_t w, LinearRgb bg, float* lr, float* lg, float* lb);

// The block SSIM sums of four neighbouring whole blocks (8 columns each) of a strip of `rows` rows:
// out[j][ch] = {sum x, sum y, sum x^2, sum y^2, sum xy} of block j in channel ch, from the planes of
// `plane` floats (rows of `w`) that xs and ys point into at the first block's first column. Each
// block's sums are added in the order one block alone adds them (row by row, left to right), only
// the four blocks side by side.
void block_sums_x4(const float* xs, const float* ys, std::size_t plane, std::size_t w, std::uint32_t rows,
                   double (&out)[4][3][5]);
// Adds a row of w linear colours (planes lr, lg and lb) to the sums of their 8-pixel block columns
// (sr, sg and sb, (w + 7) / 8 floats each), each block's pixels one by one, left to right: the
// order of adding them one pixel at a time, only blocks side by side.
void add_row_8(const float* lr, const float* lg, const float* lb, std::uint32_t w, float* sr, float* sg, float* sb);

// n pixels (4 * n bytes at rgba) of the luma plane over white, into n bytes at out.
void luma_row(const std::uint8_t* rgba, std::uint8_t* out, std::size_t n);

// The steps a candidate adds at n pairs of pixels (source s0[i], s1[i]; candidate c0[i], c1[i]) where
// the source steps by less than 6 levels: their sum and count. A row of a picture at most 65535
// pixels wide sums below 2^32.
struct SmoothSteps {
  std::uint32_t sum = 0;
  std::uint32_t count = 0;
};
SmoothSteps smooth_steps(const std::uint8_t* s0, const std::uint8_t* s1, const std::uint8_t* c0, const std::uint8_t* c1,
                         std::size_t n);

// The same, and in `grid` the steps of the pairs i with i % 8 == 7 alone (those across an 8-pixel
// grid when pair i is pixels i and i + 1 of a row).
SmoothSteps smooth_steps_with_grid(const std::uint8_t* s0, const std::uint8_t* s1, const std::uint8_t* c0,
                                   const std::uint8_t* c1, std::size_t n, SmoothSteps& grid);

// Channel sums of opaque pixels in whole numbers.
struct WholeRgb {
  std::uint32_t r = 0, g = 0, b = 0;
};
// Adds a row of w pixels to the sums of their 16-pixel block columns ((w + 15) / 16 sums).
void add_row_16(const std::uint8_t* row, std::uint32_t w, WholeRgb* sums);

}  // namespace kelvane::quality::loops
