// butteraugli, the tests' independent witness of how alike two pictures look.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "base/types.h"
#include "png/png_encoder.h"
#include "test_support.h"

namespace kelvane::test {

// butteraugli's distance between two opaque images, through PNG files.
inline double butteraugli(const RgbaImage& a, const RgbaImage& b) {
  TempDir dir;
  for (const auto& [image, name] : {std::pair{&a, "a.png"}, std::pair{&b, "b.png"}}) {
    auto png = png_encoder::encode_rgb_opaque(*image, {}, std::nullopt, {});
    EXPECT_TRUE(png.has_value());
    if (png) write_file(dir / name, *png);
  }
  const ToolRun run = run_tool({"butteraugli", (dir / "a.png").string(), (dir / "b.png").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return std::strtod(run.output.c_str(), nullptr);
}

}  // namespace kelvane::test
