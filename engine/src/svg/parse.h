// The strict SVG parser: bytes to a document tree under the engine's limits and deadline. It reads
// only the bytes given: nothing is loaded from disk or network, and no entity is ever expanded.
#pragma once

#include <chrono>
#include <optional>

#include "base/error.h"
#include "base/types.h"
#include "svg/model.h"

namespace kelvane::svg::parse {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Parses a whole SVG file. Refuses UTF-16, invalid UTF-8, entity declarations, unknown entities and
// malformed markup with decode errors; element count, nesting depth, attribute length and the
// deadline (read once per 1024 reader events) give limit errors.
Result<model::Document> parse(ByteView input, const Limits& limits, Deadline deadline);

}  // namespace kelvane::svg::parse
