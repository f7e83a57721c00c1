// A pass over every pixel of an RGBA buffer in place, in bands of pixels side by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/parallel.h"
#include "base/types.h"

namespace kelvane {

// Calls pixel(p) once for every pixel of `rgba`, p pointing at its four bytes, in bands of whole
// pixels on up to `threads` threads (bands of at least 2^18 pixels). `pixel` must touch only the
// bytes it is given, so the result does not depend on the number of threads.
template <class Pixel>
void for_each_pixel_banded(Bytes& rgba, std::size_t threads, const Pixel& pixel) {
  const std::size_t pixels = rgba.size() / 4;
  const std::size_t bands = parallel::worthwhile_bands(threads, pixels, pixels, 18);
  std::uint8_t* const data = rgba.data();
  parallel::for_each_index(bands, bands, [&](std::size_t, std::size_t band) {
    std::uint8_t* const end = data + 4 * (pixels * (band + 1) / bands);
    for (std::uint8_t* p = data + 4 * (pixels * band / bands); p < end; p += 4) pixel(p);
  });
}

}  // namespace kelvane
