// The animated-input path: an animated WebP source re-encoded as an animated WebP (output Keep or
// Webp), or reduced to its first frame for the still output formats.
#pragma once

#include "base/error.h"
#include "base/types.h"

namespace kelvane::pipeline {

// Decodes the animated WebP `input` under the options' limits and runs the output the options ask
// for; output Gif is refused.
Result<PathOutput> compress_animated(ByteView input, const CompressOptions& options);

}  // namespace kelvane::pipeline
