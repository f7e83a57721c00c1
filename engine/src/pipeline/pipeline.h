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

}  // namespace kelvane::pipeline
