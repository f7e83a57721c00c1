#include "base/orientation.h"

#include <cstring>

namespace kelvane {
namespace {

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

DecodedImage apply_orientation(DecodedImage image, std::uint8_t orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const std::uint64_t w = image.width, h = image.height;
  if (image.rgba.size() != w * h * 4) return image;
  const bool swap = orientation >= 5;
  const std::uint64_t ow = swap ? h : w, oh = swap ? w : h;
  Bytes out(image.rgba.size());
  for (std::uint64_t y = 0; y < oh; ++y) {
    for (std::uint64_t x = 0; x < ow; ++x) {
      std::uint64_t sx = 0, sy = 0;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          sy = y;
          break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:
          sx = x;
          sy = h - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;
      }
      std::memcpy(&out[(y * ow + x) * 4], &image.rgba[(sy * w + sx) * 4], 4);
    }
  }
  image.rgba = std::move(out);
  image.width = static_cast<std::uint32_t>(ow);
  image.height = static_cast<std::uint32_t>(oh);
  return image;
}

}  // namespace kelvane
