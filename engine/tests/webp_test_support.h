// Helpers shared by the WebP tests: a deterministic photo-like picture and webpinfo's verdict.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/types.h"
#include "rgba_fixture.h"
#include "test_support.h"

namespace kelvane::test {

// Gradients, a checker of edges every 12 pixels and noise of the given amplitude (0: none).
inline DecodedImage noisy_picture(std::uint32_t w, std::uint32_t h, int amplitude, std::uint8_t alpha = 255) {
  DecodedImage img;
  static_cast<RgbaImage&>(img) = image_of(w, h);
  std::uint32_t seed = 99;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int n = amplitude ? static_cast<int>((seed >> 16) % (2 * amplitude + 1)) - amplitude : 0;
      std::uint8_t* p = &img.rgba[4 * (std::size_t{y} * w + x)];
      p[0] = static_cast<std::uint8_t>(std::clamp<int>(x * 255 / w + n, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp<int>(y * 255 / h - n, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp<int>(((x / 12 + y / 12) % 2 ? 190 : 60) + n, 0, 255));
      p[3] = alpha;
    }
  return img;
}

// webpinfo's report on the file, which must pass it.
inline std::string webpinfo_text(const Bytes& webp) {
  TempDir dir;
  write_file(dir / "f.webp", webp);
  auto run = run_tool({"webpinfo", (dir / "f.webp").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return run.output;
}

}  // namespace kelvane::test
