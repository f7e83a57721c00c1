/*
 * Cuts a picture into horizontal bands and turns each into luma and chroma with integer
 * arithmetic, the first band on the calling thread and the others on a worker apiece. Bands begin
 * on even rows, so no two write the same luma or chroma row and no lock is needed. The chroma
 * planes need room for (width + 1) / 2 by (height + 1) / 2 samples.
 */
#include "yuv_convert.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace kelvane {

namespace {

// 16-bit fixed point BT.601 limited-range coefficients.
constexpr int kYr = 16829, kYg = 33039, kYb = 6416;
// The U factors sum to -1 and the V factors to 0, so a grey pixel rounds to 128 in both planes.
constexpr int kUr = -9714, kUg = -19071, kUb = 28784;
constexpr int kVr = 28784, kVg = -24103, kVb = -4681;
constexpr int kHalf = 1 << 15;

inline std::uint8_t luma(int b, int g, int r) {
  // White gives (255 * 56284 + 32768) >> 16 = 219, plus 16 is 235, and black gives 16, so the cast
  // needs no clamp.
  return static_cast<std::uint8_t>(((kYr * r + kYg * g + kYb * b + kHalf) >> 16) + 16);
}

// `b`, `g`, `r` are sums over `n` pixels (n = 1, 2 or 4, shift = log2 n).
inline std::uint8_t chroma(int b, int g, int r, int cr, int cg, int cb, int shift) {
  const int round = 1 << (15 + shift);
  return static_cast<std::uint8_t>(((cr * r + cg * g + cb * b + round) >> (16 + shift)) + 128);
}

// Rows [first, last) of the luma plane, with `first` even.
void convertRows(const std::uint8_t* bgra, std::ptrdiff_t stride, int width, int first, int last,
                 const KVYuvPlanes& out) {
  for (int y = first; y < last; y += 2) {
    const std::uint8_t* top = bgra + stride * y;
    // False only on the last row of an odd height; top and bottom are then one row, written twice
    // with equal values.
    const bool pair = y + 1 < last;
    const std::uint8_t* bottom = pair ? top + stride : top;
    std::uint8_t* yTop = out.y + out.yStride * y;
    std::uint8_t* yBottom = pair ? yTop + out.yStride : yTop;
    for (int x = 0; x < width; ++x) {
      yTop[x] = luma(top[4 * x], top[4 * x + 1], top[4 * x + 2]);
      yBottom[x] = luma(bottom[4 * x], bottom[4 * x + 1], bottom[4 * x + 2]);
    }
    std::uint8_t* u = out.u + out.uStride * (y / 2);
    std::uint8_t* v = out.v + out.vStride * (y / 2);
    const int evenWidth = width & ~1;
    for (int x = 0; x < evenWidth; x += 2) {
      const int b = top[4 * x] + top[4 * x + 4] + bottom[4 * x] + bottom[4 * x + 4];
      const int g = top[4 * x + 1] + top[4 * x + 5] + bottom[4 * x + 1] + bottom[4 * x + 5];
      const int r = top[4 * x + 2] + top[4 * x + 6] + bottom[4 * x + 2] + bottom[4 * x + 6];
      // A lone row counts twice, so every pair of columns sums four samples.
      u[x / 2] = chroma(b, g, r, kUr, kUg, kUb, 2);
      v[x / 2] = chroma(b, g, r, kVr, kVg, kVb, 2);
    }
    if (width & 1) {
      const int x = width - 1;
      const int b = top[4 * x] + bottom[4 * x];
      const int g = top[4 * x + 1] + bottom[4 * x + 1];
      const int r = top[4 * x + 2] + bottom[4 * x + 2];
      u[x / 2] = chroma(b, g, r, kUr, kUg, kUb, 1);
      v[x / 2] = chroma(b, g, r, kVr, kVg, kVb, 1);
    }
  }
}

}  // namespace

void bgraToYuv420p(const std::uint8_t* bgra, std::ptrdiff_t stride, int width, int height, const KVYuvPlanes& out,
                   int bands) {
  if (width <= 0 || height <= 0) return;
  const int pairs = (height + 1) / 2;
  // A band has at least 16 row pairs: 100 rows are 50 pairs, so 8 requested bands become 3,
  // starting at rows 0, 32 and 66. The inner max keeps the upper bound from dropping below 1,
  // which std::clamp does not allow.
  bands = std::clamp(bands, 1, std::max(1, pairs / 16));
  if (bands == 1) {
    convertRows(bgra, stride, width, 0, height, out);
    return;
  }
  // Before the workers: they use it until they are joined, as `workers` goes.
  const auto bandRows = [&](int band) { return std::min(height, 2 * (pairs * band / bands)); };
  std::vector<std::jthread> workers;
  workers.reserve(static_cast<std::size_t>(bands - 1));
  for (int band = 1; band < bands; ++band)
    workers.emplace_back([&, band] { convertRows(bgra, stride, width, bandRows(band), bandRows(band + 1), out); });
  // The workers' destructors join them on return, so the planes are complete when the caller gets
  // control back.
  convertRows(bgra, stride, width, 0, bandRows(1), out);
}

}  // namespace kelvane
