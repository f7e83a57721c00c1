// Estimates of the quality setting that produced a JPEG, read from its luminance quantisation
// table alone (no pixel is decoded).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/types.h"

namespace kelvane::jpeg_encoder {

// The first table with identifier 0 before the first SOS, in natural order; none when absent or
// when the marker walk meets malformed data.
std::optional<std::array<std::uint16_t, 64>> find_luma_quant_table(ByteView data);

// Closed-form estimate from the table's mean scale against the standard luminance table.
std::optional<std::uint8_t> estimate_quality(ByteView data);

// The standard quality 1..100 whose scaled table is closest in squared error (lower wins ties).
std::optional<std::uint8_t> estimate_ijg_quality(ByteView data);

}  // namespace kelvane::jpeg_encoder
