#include "pipeline/smart_palette_candidate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "pipeline/decode.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "quality/histogram.h"
#include "rgba_fixture.h"
#include "test_support.h"
#include "webp_test_support.h"

namespace kelvane::pipeline {
namespace {

using test::have_tool;
using test::ramp;
using test::run_tool;

TEST(SmartPaletteCandidate, Classification) {
  const DecodedImage opaque = ramp(64, 64, 64);
  const DecodedImage see_through = ramp(64, 64, 64, 128);
  struct Case {
    const RgbaImage* image;
    std::size_t colours;
    double e;
    SmartPaletteClass expected;
  } cases[] = {
      {&opaque, 5000, 0.001, {true, true, false, false, false}},
      {&opaque, 5000, 0.005, {false, true, false, false, true}},
      {&opaque, 60000, 0.02, {false, false, false, true, true}},
      {&opaque, 60000, 0.001, {true, true, false, false, false}},  // smooth: never smooth-weighted
      {&opaque, 4096, 0.001, {true, false, false, false, false}},
      {&see_through, 4096, 0.001, {true, false, true, false, false}},
      {&see_through, 5000, 0.001, {true, true, false, false, false}},
      {&see_through, 4096, 0.003, {false, false, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.colours << " " << c.e);
    const SmartPaletteClass got = classify_smart_palette(*c.image, c.colours, c.e);
    EXPECT_EQ(got.is_flat, c.expected.is_flat);
    EXPECT_EQ(got.large_low_noise, c.expected.large_low_noise);
    EXPECT_EQ(got.translucent, c.expected.translucent);
    EXPECT_EQ(got.smooth_weighted, c.expected.smooth_weighted);
    EXPECT_EQ(got.wants_mask, c.expected.wants_mask);
  }
}

TEST(SmartPaletteCandidate, BuildsAFinishedPng) {
  KELVANE_REQUIRE_TOOLS("pngcheck");
  const DecodedImage img = test::noisy_picture(64, 48, 6);
  const histogram::Histogram hist = palette_histogram(img);
  const Bytes input(50, 0);
  DecodedImage from_jpeg = img;  // another container: finishing always keeps the candidate
  from_jpeg.source_format = InputFormat::JPEG;
  std::optional<PaletteCandidate> details;
  const CompressOptions options;
  const PathContext jpeg_call = path_context(input, from_jpeg, options);
  SmartPaletteRequest request(jpeg_call, from_jpeg, hist);
  request.colour_cap = 64;
  request.details = &details;
  auto result = smart_palette_candidate(request);
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_EQ(result->output.format, ConcreteFormat::Png);
  EXPECT_EQ(result->output.quality, 90);
  EXPECT_EQ(result->output.attempts, 1);
  ASSERT_TRUE(result->output.perceptual_score);
  EXPECT_DOUBLE_EQ(*result->output.perceptual_score, std::clamp(result->score, 0.0, 1.0));
  EXPECT_GE(result->banding, 0.0);
  ASSERT_TRUE(details.has_value());
  EXPECT_LE(details->palette.size(), 64u);
  EXPECT_EQ(details->indices.size(), img.pixel_count());
  test::TempDir dir;
  test::write_file(dir / "c.png", result->output.data);
  auto check = run_tool({"pngcheck", (dir / "c.png").string()});
  EXPECT_EQ(check.exit_code, 0) << check.output;

  // When finishing hands back the input (a PNG no larger than the candidate), the numbers reset.
  const Bytes same = result->output.data;
  DecodedImage as_png = img;
  as_png.source_format = InputFormat::PNG;
  const PathContext png_call = path_context(same, as_png, options);
  SmartPaletteRequest from_png(png_call, as_png, hist);
  from_png.colour_cap = 64;
  auto returned = smart_palette_candidate(from_png);
  ASSERT_TRUE(returned.has_value());
  EXPECT_EQ(returned->output.data, same);
  EXPECT_FALSE(returned->output.perceptual_score);
  EXPECT_EQ(returned->banding, 0.0);
  EXPECT_EQ(returned->score, 1.0);
}

}  // namespace
}  // namespace kelvane::pipeline
