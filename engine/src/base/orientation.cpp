#include "base/orientation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/huge_pages.h"
#include "base/parallel.h"

namespace kelvane {
namespace {

// Pixels per band at least (as a power of two) when a picture is turned on several threads.
constexpr unsigned MIN_BAND_PIXELS_SHIFT = 16;
// Side of the square of pixels turned at a time.
constexpr std::uint64_t TILE = 64;

std::uint16_t read16(ByteView d, std::size_t at, bool little) {
  return little ? static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8))
                : static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

std::uint32_t read32(ByteView d, std::size_t at, bool little) {
  std::uint32_t a = d[at], b = d[at + 1], c = d[at + 2], e = d[at + 3];
  return little ? (a | (b << 8) | (c << 16) | (e << 24)) : ((a << 24) | (b << 16) | (c << 8) | e);
}

}  // namespace

std::optional<std::uint8_t> read_exif_orientation(ByteView exif) {
  static constexpr std::uint8_t PREFIX[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (exif.size() >= 6 && std::memcmp(exif.data(), PREFIX, 6) == 0) exif = exif.subspan(6);
  const std::size_t n = exif.size();
  if (n < 8 || exif[0] != exif[1] || (exif[0] != 'I' && exif[0] != 'M')) return std::nullopt;
  const bool little = exif[0] == 'I';
  if (read16(exif, 2, little) != 42) return std::nullopt;
  const std::uint64_t ifd = read32(exif, 4, little);
  if (ifd + 2 > n) return std::nullopt;
  const std::uint16_t count = read16(exif, ifd, little);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + 12 * i;
    if (entry + 2 > n) return std::nullopt;
    if (read16(exif, entry, little) != 274) continue;
    if (entry + 4 > n) return std::nullopt;
    if (read16(exif, entry + 2, little) != 3) continue;
    if (entry + 10 > n) return std::nullopt;
    std::uint16_t value = read16(exif, entry + 8, little);
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<std::uint8_t>(value);
  }
  return std::nullopt;
}

DecodedImage apply_orientation(DecodedImage image, std::uint8_t orientation, std::size_t threads) {
  if (orientation < 2 || orientation > 8) return image;
  const std::uint64_t w = image.width, h = image.height;
  if (image.rgba.size() != w * h * 4) return image;
  const bool swap = orientation >= 5;
  const std::uint64_t ow = swap ? h : w, oh = swap ? w : h;
  // The source pixel of output pixel (x, y) is at base + x * dx + y * dy (in pixels).
  const auto sw = static_cast<std::int64_t>(w), sh = static_cast<std::int64_t>(h);
  std::int64_t base = 0, dx = 0, dy = 0;
  switch (orientation) {
    case 2: base = sw - 1, dx = -1, dy = sw; break;
    case 3: base = (sh - 1) * sw + sw - 1, dx = -1, dy = -sw; break;
    case 4: base = (sh - 1) * sw, dx = 1, dy = -sw; break;
    case 5: base = 0, dx = sw, dy = 1; break;
    case 6: base = (sh - 1) * sw, dx = -sw, dy = 1; break;
    case 7: base = (sh - 1) * sw + sw - 1, dx = -sw, dy = -1; break;
    default: base = sw - 1, dx = sw, dy = -1; break;  // 8
  }
  // The new picture's pages are faulted in on the threads too, rather than one by one here.
  Bytes out;
  huge_pages::grow(out, image.rgba.size(), threads);
  const std::uint8_t* from = image.rgba.data();
  std::uint8_t* to = out.data();
  // Output rows [first, last), in tiles: a tile's source pixels (a column of the source, when the
  // sides swap) stay in the cache while the tile is written.
  const auto turn_rows = [&](std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t y0 = first; y0 < last; y0 += TILE) {
      const std::uint64_t y1 = std::min(last, y0 + TILE);
      for (std::uint64_t x0 = 0; x0 < ow; x0 += TILE) {
        const std::uint64_t x1 = std::min(ow, x0 + TILE);
        for (std::uint64_t y = y0; y < y1; ++y) {
          std::int64_t at = base + static_cast<std::int64_t>(x0) * dx + static_cast<std::int64_t>(y) * dy;
          std::uint8_t* row = to + (y * ow + x0) * 4;
          for (std::uint64_t x = x0; x < x1; ++x, at += dx, row += 4)
            std::memcpy(row, from + static_cast<std::uint64_t>(at) * 4, 4);
        }
      }
    }
  };
  const std::size_t bands = parallel::worthwhile_bands(threads, oh, w * h, MIN_BAND_PIXELS_SHIFT);
  parallel::for_each_index(bands, bands,
                           [&](std::size_t, std::size_t b) { turn_rows(oh * b / bands, oh * (b + 1) / bands); });
  image.rgba = std::move(out);
  image.width = static_cast<std::uint32_t>(ow);
  image.height = static_cast<std::uint32_t>(oh);
  return image;
}

}  // namespace kelvane
