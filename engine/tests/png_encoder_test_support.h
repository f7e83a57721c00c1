// Helpers shared by the PNG writer tests: libpng as the independent decoder, pngcheck, and the
// reduction of an image to an indexed one.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "base/types.h"
#include "libpng_reader.h"
#include "test_support.h"

namespace kelvane::png_encoder {

// Independent decoder: libpng's simplified reader, to 8-bit RGBA.
inline std::optional<RgbaImage> libpng_decode(const Bytes& png) { return test::libpng_read(png); }

inline void expect_valid_png(const Bytes& png, const RgbaImage& expected, const std::string& what) {
  test::TempDir dir;
  test::write_file(dir / "out.png", png);
  auto run = test::run_tool({"pngcheck", "-v", (dir / "out.png").string()});
  EXPECT_EQ(run.exit_code, 0) << what << "\n" << run.output;
  auto decoded = libpng_decode(png);
  ASSERT_TRUE(decoded) << what;
  EXPECT_EQ(decoded->width, expected.width) << what;
  EXPECT_EQ(decoded->height, expected.height) << what;
  EXPECT_TRUE(decoded->rgba == expected.rgba) << what;
}

inline RgbaImage opaque(RgbaImage img) {
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
  return img;
}

// An indexed version of an image: its colours reduced to at most `max_colors` distinct values.
struct Indexed {
  Bytes indices;
  std::vector<std::uint32_t> palette;
  RgbaImage pixels;  // what a decoder must show
};
inline Indexed index_image(const RgbaImage& img, std::size_t max_colors) {
  Indexed out{{}, {}, img};
  std::map<std::uint32_t, std::uint8_t> seen;
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    const std::uint8_t* p = img.rgba.data() + i * 4;
    std::uint32_t c =
        std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    auto it = seen.find(c);
    if (it == seen.end()) {
      if (seen.size() == max_colors) c = out.palette[i % max_colors];  // reuse an existing colour
      it = seen.find(c);
      if (it == seen.end()) {
        it = seen.emplace(c, static_cast<std::uint8_t>(out.palette.size())).first;
        out.palette.push_back(c);
      }
    }
    out.indices.push_back(it->second);
    for (int k = 0; k < 4; ++k) out.pixels.rgba[i * 4 + k] = static_cast<std::uint8_t>(c >> (8 * k));
  }
  return out;
}

}  // namespace kelvane::png_encoder
