// A cheap stand-in for libwebp's near-lossless coding: the residuals a near-lossless level allows,
// against one predictor per tile of the picture, laid out as a picture to be coded losslessly at quick
// settings. Its file is no near-lossless file; it only tells how small one can come out (see
// webp_path's bound on it).
#pragma once

#include <cstdint>

#include "base/types.h"

namespace kelvane::webp_encoder {

// The tile side of the stand-in's predictor choice.
inline constexpr std::uint32_t NEAR_LOSSLESS_TILE = 32;

struct NearLosslessResiduals {
  RgbaImage residuals;      // each channel's residual against its prediction, modulo 256
  RgbaImage reconstructed;  // the picture those residuals code
};

// The residuals of `image` at a near-lossless level. Each pixel is predicted from the reconstructed
// picture: the first row from the left, the first column from above, the first pixel as opaque
// black, every other pixel by its tile's predictor (the one of eight, from the left, upper,
// upper-right and upper-left neighbours, whose residuals on the source add up least; in the last
// column the upper neighbour stands for the upper-right one). A pixel away from the border that
// stands out from its four neighbours by more than 2 in some channel has its residuals rounded to
// the nearest multiple of the level's step (ties towards the prediction), keeping the pixel within
// 0..255: the step is 2^(5 - level / 20) (8 at level 40), halved until it is below that difference,
// and an alpha of 0 or 255 keeps its value. Every other residual is exact; level 100 and above
// round nothing.
NearLosslessResiduals near_lossless_residuals(const RgbaImage& image, std::uint8_t level);

}  // namespace kelvane::webp_encoder
