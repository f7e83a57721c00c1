// The engine's whole treatment of SVG input: parse, clean, write back. SVG is never rasterised.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/types.h"
#include "svg/transform/pass.h"

namespace kelvane::svg {

struct OptimizeOutput {
  Bytes bytes;
  transform::PassStats stats;
  bool has_dimensions = false;
  std::uint32_t width = 0;   // meaningful when has_dimensions
  std::uint32_t height = 0;  // meaningful when has_dimensions
};

// Optimises one SVG file under the limits and the deadline (the pipeline passes ten seconds from
// its call). The cleaned text is returned when something executable was removed or when it is
// strictly shorter; otherwise the input bytes come back unchanged (stats.unchanged).
Result<OptimizeOutput> optimize(ByteView input, const Limits& limits,
                                std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace kelvane::svg
