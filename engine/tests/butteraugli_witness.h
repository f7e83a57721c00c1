// butteraugli, the tests' independent witness of how alike two pictures look.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/types.h"
#include "png/png_encoder.h"
#include "test_support.h"

namespace kelvane::test {

// butteraugli's distances from one opaque image to others, through PNG files: the reference image's
// file is written once however many images are measured against it.
class ButteraugliFrom {
 public:
  explicit ButteraugliFrom(const RgbaImage& reference) { write(reference, "a.png"); }

  double operator()(const RgbaImage& other) const {
    write(other, "b.png");
    const ToolRun run = run_tool({"butteraugli", (dir_ / "a.png").string(), (dir_ / "b.png").string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return std::strtod(run.output.c_str(), nullptr);
  }

 private:
  void write(const RgbaImage& image, const char* name) const {
    auto png = png_encoder::encode_rgb_opaque(image, {}, std::nullopt, {});
    EXPECT_TRUE(png.has_value());
    if (png) write_file(dir_ / name, *png);
  }

  TempDir dir_;
};

// butteraugli's distance between two opaque images.
inline double butteraugli(const RgbaImage& a, const RgbaImage& b) { return ButteraugliFrom(a)(b); }

}  // namespace kelvane::test
