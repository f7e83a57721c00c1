// The engine's main operation: options and size checks, format rules, decoding and the choice of
// exactly one output path.
#pragma once

#include <atomic>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::pipeline {

// Compressions in progress in this process; the WebP path shares its search threads by it.
extern std::atomic<std::uint32_t> ACTIVE_COMPRESSIONS;

Result<PathOutput> compress(ByteView input, const CompressOptions& options);

// The mode's own parameters: a TargetSize of 0 and a Custom quality outside 1..100 are refused.
Status validate_options(const CompressOptions& options);

// Applies an EXIF orientation (2-8) to the pixels; other values leave the image unchanged.
DecodedImage apply_orientation(DecodedImage image, std::uint8_t orientation);

// Folds a non-sRGB PNG gamma into the pixels and drops the colour chunks (see the .cpp).
void normalize_png_gamma(DecodedImage& image);

}  // namespace kelvane::pipeline
