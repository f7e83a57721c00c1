// The engine's main operation: options and size checks, format rules, decoding and the choice of
// exactly one output path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::pipeline {

Result<PathOutput> compress(ByteView input, const CompressOptions& options);

// The mode's own parameters: a TargetSize of 0 and a Custom quality outside 1..100 are refused.
Status validate_options(const CompressOptions& options);

// Compressions in progress in this process.
std::uint32_t active_compressions();

// The search threads one call may use: half the processors, shared among the running compressions.
std::size_t search_threads(std::size_t processors, std::uint32_t active);

}  // namespace kelvane::pipeline
