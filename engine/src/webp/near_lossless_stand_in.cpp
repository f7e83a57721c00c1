/*
 * Computes a picture's prediction residuals and the picture they rebuild, in two passes. The first
 * tries eight predictors on the source pixels of each tile and stores the cheapest; the second
 * predicts each pixel from values already reconstructed and may round what is left. The second
 * pass must run row by row from the top left, since a prediction reads the left pixel and the row
 * above. Predicting from reconstructed values keeps rounding errors from piling up.
 */
#include "webp/near_lossless_stand_in.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace kelvane::webp_encoder {

namespace {

constexpr int PREDICTORS = 8;

// The prediction of one channel from its left, upper, upper-left and upper-right neighbours.
int predicted(int predictor, int left, int up, int up_left, int up_right) {
  switch (predictor) {
    case 0: return left;
    case 1: return up;
    case 2: return (left + up) / 2;
    case 3: return std::clamp(left + up - up_left, 0, 255);
    case 4: return (left + up_right) / 2;
    case 5: return (up + up_right) / 2;
    case 6: return up_right;
    default: return (left + up_left) / 2;
  }
}

// A residual modulo 256 as the nearer of its two signed forms.
int folded(int residual) {
  // The mask also brings a negative difference into 0..255: -3 becomes 253 and folds back to -3,
  // while 200 folds to -56.
  residual &= 0xff;
  return residual >= 128 ? residual - 256 : residual;
}

// The largest difference of a channel of the pixel at `at` from the same channel of one of its four
// neighbours, on a row `stride` bytes long.
int largest_neighbour_difference(const std::uint8_t* at, std::size_t stride) {
  int largest = 0;
  // The four neighbours are read without a bounds check, so the pixel must not lie on the
  // picture's border.
  for (const std::uint8_t* n : {at - 4, at + 4, at - stride, at + stride})
    for (int c = 0; c < 4; ++c) largest = std::max(largest, std::abs(int{at[c]} - int{n[c]}));
  return largest;
}

// `residual` to the nearest multiple of `step` (ties towards 0), the other neighbouring multiple where
// that takes `prediction + residual` out of 0..255.
int rounded_residual(int residual, int prediction, int step) {
  const int magnitude = std::abs(residual);
  const int down = magnitude / step * step;
  // With step 8, a magnitude of 13 goes to 16 (5 away from 8, 3 from 16), while 12 is a tie and
  // goes to 8.
  const int nearer = magnitude - down <= down + step - magnitude ? down : down + step;
  const int other = nearer == down ? down + step : down;
  // Prediction 250 with residual 5 at step 8 first tries 8, which gives 258, then settles on 0.
  // The multiple nearer 0 lies between prediction and source, so it fits whenever both are bytes.
  for (int candidate : {nearer, other}) {
    const int signed_candidate = residual < 0 ? -candidate : candidate;
    if (prediction + signed_candidate >= 0 && prediction + signed_candidate <= 255) return signed_candidate;
  }
  return residual;
}

}  // namespace

NearLosslessResiduals near_lossless_residuals(const RgbaImage& image, std::uint8_t level) {
  NearLosslessResiduals out{image, image};
  const std::uint32_t width = image.width, height = image.height;
  if (width == 0 || height == 0 || image.rgba.size() < image.pixel_count() * 4) return out;
  // Levels 0 to 19 give 5 bits (step 32), 40 gives 3 (step 8), and 80 to 99 give 1 (step 2).
  const int bits = level >= 100 ? 0 : 5 - level / 20;
  const std::size_t stride = std::size_t{width} * 4;
  const std::uint8_t* source = image.rgba.data();
  std::uint8_t* rec = out.reconstructed.rgba.data();
  std::uint8_t* res = out.residuals.rgba.data();

  // Each tile's predictor, by the sum of the source's residual magnitudes over its inner pixels.
  const std::uint32_t tiles_across = (width + NEAR_LOSSLESS_TILE - 1) / NEAR_LOSSLESS_TILE;
  const std::uint32_t tiles_down = (height + NEAR_LOSSLESS_TILE - 1) / NEAR_LOSSLESS_TILE;
  std::vector<std::uint8_t> predictor(std::size_t{tiles_across} * tiles_down, 0);
  for (std::uint32_t ty = 0; ty < tiles_down; ++ty)
    for (std::uint32_t tx = 0; tx < tiles_across; ++tx) {
      std::array<std::uint64_t, PREDICTORS> cost{};
      const std::uint32_t y_end = std::min(height, (ty + 1) * NEAR_LOSSLESS_TILE);
      // The last column is left out because its upper-right neighbour would lie outside the row. A
      // tile without inner pixels keeps zero costs, so the first minimum, predictor 0, is taken.
      const std::uint32_t x_end = std::min(width - 1, (tx + 1) * NEAR_LOSSLESS_TILE);
      for (std::uint32_t y = std::max(1u, ty * NEAR_LOSSLESS_TILE); y < y_end; ++y)
        for (std::uint32_t x = std::max(1u, tx * NEAR_LOSSLESS_TILE); x < x_end; ++x) {
          const std::uint8_t* p = source + y * stride + std::size_t{x} * 4;
          for (int c = 0; c < 4; ++c)
            for (int m = 0; m < PREDICTORS; ++m)
              cost[m] += static_cast<std::uint64_t>(
                  std::abs(folded(p[c] - predicted(m, p[c - 4], p[c - stride], p[c - stride - 4], p[c - stride + 4]))));
        }
      predictor[std::size_t{ty} * tiles_across + tx] =
          static_cast<std::uint8_t>(std::min_element(cost.begin(), cost.end()) - cost.begin());
    }

  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t offset = y * stride + std::size_t{x} * 4;
      const std::uint8_t* at = source + offset;
      std::array<int, 4> prediction{0, 0, 0, 255};
      for (int c = 0; c < 4 && (x > 0 || y > 0); ++c) {
        if (y == 0) {
          prediction[c] = rec[offset - 4 + c];
        } else if (x == 0) {
          prediction[c] = rec[offset - stride + c];
        } else {
          const int up_right = x + 1 < width ? rec[offset - stride + 4 + c] : rec[offset - stride + c];
          const int m = predictor[std::size_t{y / NEAR_LOSSLESS_TILE} * tiles_across + x / NEAR_LOSSLESS_TILE];
          prediction[c] =
              predicted(m, rec[offset - 4 + c], rec[offset - stride + c], rec[offset - stride - 4 + c], up_right);
        }
      }
      int step = 1;
      if (bits > 0 && x > 0 && y > 0 && x + 1 < width && y + 1 < height) {
        const int difference = largest_neighbour_difference(at, stride);
        if (difference > 2) {
          step = 1 << bits;
          while (step >= difference && step > 1) step >>= 1;
        }
      }
      for (int c = 0; c < 4; ++c) {
        int residual = folded(at[c] - prediction[c]);
        const bool kept = step <= 1 || (c == 3 && (at[3] == 0 || at[3] == 255));
        // Rounding takes the unfolded difference because its range check needs the true sum:
        // source 250 against prediction 10 is 240, whereas the folded -16 would point to -6.
        if (!kept) residual = rounded_residual(int{at[c]} - prediction[c], prediction[c], step);
        // The wrap undoes the folding: 10 - 16 is -6, stored as 250, so an unrounded residual
        // restores the source value exactly.
        rec[offset + c] = static_cast<std::uint8_t>((prediction[c] + residual) & 0xff);
        res[offset + c] = static_cast<std::uint8_t>(residual & 0xff);
      }
    }
  return out;
}

}  // namespace kelvane::webp_encoder
