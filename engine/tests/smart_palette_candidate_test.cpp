/*
 * Checks the palette PNG candidate from classification to finished file. A picture, a colour count
 * and a step figure are turned into flags, and one of them decides whether the gradient mask is
 * wanted. Candidates are built from a request that ties together the call's context, the decoded
 * picture and its histogram, with optional pointers that bring prepared data in and take the
 * palette and index map out. Finishing may hand back the source in place of the candidate, so the
 * source format matters as well as the pixels.
 */
#include "pipeline/smart_palette_candidate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "pipeline/decode.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "quality/histogram.h"
#include "quality/quality.h"
#include "rgba_fixture.h"
#include "test_support.h"
#include "webp_test_support.h"

namespace kelvane::pipeline {
namespace {

using test::have_tool;
using test::ramp;
using test::run_tool;

// The colour count and e are handed in, so a small picture can stand for one with 60000 colours.
// At e 0.001, 4096 colours do not set large_low_noise and 5000 do. The see-through picture is
// translucent at 4096 colours and e 0.001, but not at 5000 colours or at e 0.003. In each row
// wants_mask is the opposite of is_flat.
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
  // Shorter than a PNG can be: the signature (8 bytes), IHDR (25), an empty IDAT (12) and IEND
  // (12) already make 57. The candidate is therefore larger than its input and survives only
  // because the source is marked as JPEG.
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
  // The output record holds the score clamped to 0 to 1, while result->score is the figure before
  // clamping.
  EXPECT_DOUBLE_EQ(*result->output.perceptual_score, std::clamp(result->score, 0.0, 1.0));
  EXPECT_GE(result->banding, 0.0);
  ASSERT_TRUE(details.has_value());
  // The cap is an upper bound, so fewer entries are fine, but the index map needs one entry for
  // each of the 64 x 48 = 3072 pixels.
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
  // Equal bytes alone would not show that the input came back, since a rebuild could match them;
  // the missing score does. Banding 0 and score 1 then describe an unchanged source, not the
  // dropped candidate.
  EXPECT_FALSE(returned->output.perceptual_score);
  EXPECT_EQ(returned->banding, 0.0);
  EXPECT_EQ(returned->score, 1.0);
}

// A caller's picture facts, prepared reference and threads give the candidate built without them:
// the same file, figures and index map, for a picture that wants the gradient mask and one that does
// not, on one thread and on several.
TEST(SmartPaletteCandidate, CallerPreparedPictureChangesNothing) {
  const DecodedImage textured = test::noisy_picture(400, 340, 7);
  const DecodedImage smooth = ramp(400, 340, 64);
  const Bytes input(50, 0);
  const CompressOptions options;
  for (const DecodedImage* image : {&textured, &smooth}) {
    const histogram::Histogram hist = palette_histogram(*image);
    const double steps = oklab_step_fraction(*image);
    const SmartPalettePicture picture = smart_palette_picture(*image, hist.size(), steps);
    EXPECT_EQ(picture.kind.wants_mask, image == &textured);  // both ways of building are covered
    const quality::PreparedReference prepared(*image, 2, quality::PreparedReference::Use::Palette);
    // Without `given` the request's picture and reference stay at their defaults, and the
    // candidate has to work them out itself.
    auto build = [&](std::size_t threads, bool given) {
      const PathContext call = path_context(input, *image, options, threads);
      std::optional<PaletteCandidate> details;
      SmartPaletteRequest request(call, *image, hist);
      request.colour_cap = 64;
      request.details = &details;
      if (given) {
        request.picture = &picture;
        request.reference = &prepared;
      }
      auto result = smart_palette_candidate(request);
      EXPECT_TRUE(result.has_value());
      EXPECT_TRUE(details.has_value());
      return std::make_pair(std::move(*result), std::move(*details));
    };
    const auto [alone, alone_details] = build(1, false);
    // One thread isolates the effect of the prepared data; three add the split of the work.
    for (const std::size_t threads : {1u, 3u}) {
      SCOPED_TRACE(::testing::Message() << (image == &smooth ? "smooth" : "textured") << " on " << threads);
      const auto [given, given_details] = build(threads, true);
      EXPECT_EQ(given.output.data, alone.output.data);
      // Compared exactly, without a rounding tolerance: figures that shifted in the last bit with
      // the number of threads would fail here.
      EXPECT_EQ(given.score, alone.score);
      EXPECT_EQ(given.banding, alone.banding);
      EXPECT_EQ(given.smooth_weighted, alone.smooth_weighted);
      EXPECT_EQ(given_details.indices, alone_details.indices);
    }
  }
}

}  // namespace
}  // namespace kelvane::pipeline
