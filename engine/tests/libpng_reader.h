// libpng's simplified reader as an independent PNG decoder for the tests and benchmarks.
#pragma once

#include <png.h>

#include <optional>

#include "base/types.h"

namespace kelvane::test {

// Decodes any PNG to 8-bit RGBA; nullopt when libpng refuses it (it handles its own errors).
inline std::optional<RgbaImage> libpng_read(ByteView png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace kelvane::test
