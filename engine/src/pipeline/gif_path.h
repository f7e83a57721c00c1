// The pipeline's branch for GIF input that stays GIF.
#pragma once

#include "base/error.h"
#include "base/types.h"

namespace kelvane::pipeline {

// Decodes every frame under a sixth of the working memory budget and hands the animation to the
// GIF optimiser; decoding errors are returned unchanged.
Result<PathOutput> compress_gif_keep(ByteView input, const CompressOptions& options);

}  // namespace kelvane::pipeline
