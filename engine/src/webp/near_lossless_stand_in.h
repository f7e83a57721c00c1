// A cheap stand-in for libwebp's near-lossless coding: the picture with the changes a near-lossless
// level allows made by plain rounding, to be coded losslessly at quick settings. Its file is no
// near-lossless file; it only tells how small one can come out (see webp_path's bound on it).
#pragma once

#include <cstdint>

#include "base/types.h"

namespace kelvane::webp_encoder {

// `image` with every channel of a pixel away from the border rounded to a multiple of the level's
// step, where the pixel stands out from its four neighbours: the step is 2^(5 - level / 20) (8 at
// level 40), halved until it is below the largest difference of a channel from a neighbour, and a
// pixel within 2 of every neighbour, or with no step left above 1, keeps its values. Alpha is rounded
// only where it is neither 0 nor 255. Level 100 and above leave the picture as it is.
RgbaImage near_lossless_rounded(const RgbaImage& image, std::uint8_t level);

}  // namespace kelvane::webp_encoder
