// Entry points of engine modules that are not built yet. Each answers Unsupported (never any
// output) until its module lands; then its declaration moves to the module's own header.
#pragma once

#include <optional>

#include "error.h"
#include "types.h"

namespace kelvane {

namespace pipeline {
Result<PathOutput> compress_animated(ByteView input, const CompressOptions& options);
// GIF sources converted to WebP.
Result<PathOutput> compress_gif_to_webp(ByteView input, const CompressOptions& options);
}  // namespace pipeline

}  // namespace kelvane
