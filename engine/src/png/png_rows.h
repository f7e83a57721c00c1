// The rows of a non-interlaced 8-bit PNG image after inflation: reversing the row filters, and
// turning the rows into RGBA pixels, on several threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"

namespace kelvane::png_rows {

// Reverses the row filters in place. Row y starts at `rows + y * (row_bytes + 1)` with its filter
// type byte, followed by its `row_bytes` filtered bytes, which become the row's samples; the type
// bytes stay as they were. `pixel_bytes` (1 to 4) is the distance to a byte's left neighbour. Runs
// in column bands on up to `threads` threads, each band a row behind the band on its left. False,
// with nothing changed, when a row's type byte names no filter.
bool unfilter(std::uint8_t* rows, std::size_t row_bytes, std::size_t height, unsigned pixel_bytes, std::size_t threads);

// The RGBA pixels of unfiltered rows laid out as above, of `channels` samples a pixel (grey, grey
// and alpha, RGB, RGBA), on up to `threads` threads. RGBA rows are packed within `rows`' own buffer;
// the others are expanded into a new one, and `rows` is released.
Bytes to_rgba(Bytes rows, std::size_t width, std::size_t height, unsigned channels, std::size_t threads);

}  // namespace kelvane::png_rows
