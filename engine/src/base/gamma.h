// PNG gamma for outputs that cannot carry it: a gAMA chunk that is not sRGB's is folded into the
// samples.
#pragma once

#include <cstddef>

#include "base/types.h"

namespace kelvane {

// Folds a non-sRGB PNG gamma into the pixels and drops the colour chunks. Nothing changes when the
// image has an ICC profile or an sRGB chunk, when the gamma is 0, or when it is within 1 % of sRGB's
// 1/2.2 (45455). The pixels go in bands on up to `threads` threads.
void normalize_png_gamma(DecodedImage& image, std::size_t threads = 1);

}  // namespace kelvane
