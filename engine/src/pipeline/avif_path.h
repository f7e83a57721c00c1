// The AVIF output path: searches the encoder quality for the call's quality mode, scoring each
// candidate after decoding it again, and finishes the smallest acceptable file.
#pragma once

#include "base/error.h"
#include "base/types.h"
#include "pipeline/finish.h"

namespace kelvane::pipeline {

// AVIF output of one compression call. An AVIF source keeps its NCLX colour description; its ICC
// profile (like any source's) travels unless it is standard sRGB or `strip_icc` is set.
Result<PathOutput> compress_avif(const PathContext& context, const DecodedImage& image);

}  // namespace kelvane::pipeline
