// Writes a document back as compact SVG text: no indentation, no added line breaks, shortest
// plain-decimal forms for the numeric attributes it knows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/types.h"
#include "svg/model.h"

namespace kelvane::svg::serialize {

Bytes serialize(const model::Document& document);

// The shortest form of a plain decimal number ("0.50" -> ".5", "-0" -> "0"); nothing when the text
// is not one (exponents, units, a lone full stop).
std::optional<std::string> normalize_number(std::string_view text);

}  // namespace kelvane::svg::serialize
