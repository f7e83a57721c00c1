// Unicode character classes the SVG passes need, from the Unicode 14 property tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvane::svg::unicode {

// The White_Space property.
bool is_white_space(char32_t c);
// Alphabetic or Numeric (general categories Nd, Nl, No).
bool is_alphabetic_or_numeric(char32_t c);

// Decodes one UTF-8 sequence at `pos` of already validated text, advancing `pos`.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Trims White_Space characters from both ends.
std::string_view trim(std::string_view text);

}  // namespace kelvane::svg::unicode
