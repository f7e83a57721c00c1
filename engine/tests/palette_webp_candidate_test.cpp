/*
 * Checks the palette WebP from its dither strength to its place among the other WebP encodings.
 * Each candidate is built from a picture, an optional colour profile, a grain map and a
 * colour-step figure. The pictures are chosen for one outcome each: too few colours or heavy noise
 * gives no candidate, while smooth ramps, a grain-free gradient and a screenshot give one. Asserts
 * on colour count, grain or file size come first, so that a changed fixture shows up as such.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pipeline/decode.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "pipeline/palette_candidate.h"
#include "pipeline/palette_webp_candidate.h"
#include "pipeline/webp_path.h"
#include "quality/histogram.h"
#include "rgba_fixture.h"
#include "test_support.h"
#include "webp/webp_decode.h"
#include "webp/webp_encoder.h"
#include "webp_test_support.h"

namespace kelvane::pipeline {
namespace {

using test::distinct_colours;
using test::have_tool;
using test::ramp;
using test::run_tool;

TEST(PaletteWebpCandidate, StrengthFollowsTheShareOfColoursKept) {
  EXPECT_FLOAT_EQ(palette_webp_strength(0.75f, true, 32, 100000), 0.75f);
  EXPECT_FLOAT_EQ(palette_webp_strength(1.0f, false, 64, 1000), 0.4f);  // keeps 6 %: the floor
  // Keeping 256 of 300 colours gives a share of 0.853, and the formula returns that same value
  // because its two factors of 0.75 cancel out; the cap of 1.0 is not reached.
  EXPECT_FLOAT_EQ(palette_webp_strength(1.0f, false, 256, 300),
                  std::min(1.0f, 0.4f + 0.75f * ((256.0f / 300.0f - 0.4f) / 0.75f)));
  EXPECT_FLOAT_EQ(palette_webp_strength(1.0f, false, 128, 100), 1.0f);    // capped at the base
  EXPECT_FLOAT_EQ(palette_webp_strength(0.25f, false, 256, 257), 0.25f);  // a base under 0.4 stays the cap
}

TEST(PaletteWebpCandidate, FewColoursGetNothing) {
  const DecodedImage img = ramp(64, 16, 32);
  ASSERT_EQ(distinct_colours(img), 32u);
  EXPECT_FALSE(palette_webp_candidate(img, std::nullopt, quality::grain_map(img), 0.02));
}

TEST(PaletteWebpCandidate, SmoothRampsShrinkToTheSmallestPassingPalette) {
  KELVANE_REQUIRE_TOOLS("webpinfo", "webpmux");
  for (std::uint32_t levels : {100u, 300u}) {
    SCOPED_TRACE(levels);
    const DecodedImage img = ramp(levels * 2, 24, levels);
    ASSERT_EQ(distinct_colours(img), levels);
    // These bytes are no real colour profile; the test only asks that they come back from the ICCP
    // chunk unchanged.
    const Bytes profile(64, 0x42);
    auto candidate = palette_webp_candidate(img, profile, quality::grain_map(img), oklab_step_fraction(img));
    ASSERT_TRUE(candidate.has_value());
    EXPECT_GE(candidate->score, 0.98);
    EXPECT_NE(test::webpinfo_text(candidate->data).find("Format: Lossless"), std::string::npos);
    EXPECT_EQ(webp_decode::get_chunk(candidate->data, "ICCP"), profile);
    auto back = webp_decode::decode_rgba(candidate->data, Limits{});
    ASSERT_TRUE(back.has_value());
    const std::size_t kept = distinct_colours(*back);
    // 100 colours would fit a palette as they are, so at most 64 proves a real reduction; 300
    // cannot fit, and 256 is the format's own limit.
    EXPECT_LE(kept, levels == 100 ? 64u : 256u);
    // Its score is the reduced image's own.
    EXPECT_DOUBLE_EQ(*quality::perceptual_score_webp(img, *back, quality::grain_map(img)), candidate->score);
  }
}

TEST(PaletteWebpCandidate, NoisyPhotosFailAt256) {
  const DecodedImage img = test::noisy_picture(96, 64, 20);
  // The picture has 96 x 64 = 6144 pixels, so this means more than two colours for every three
  // pixels.
  ASSERT_GT(distinct_colours(img), 4096u);
  EXPECT_FALSE(palette_webp_candidate(img, std::nullopt, quality::grain_map(img), oklab_step_fraction(img)));
}

// Many colours leave out the palette file only with grain: a smooth gradient of a colour per pixel
// (a fine pattern of blue over it) still reduces to a palette that passes.
TEST(PaletteWebpCandidate, ManyColoursWithoutGrainStillGetAPalette) {
  DecodedImage smooth;
  static_cast<RgbaImage&>(smooth) = test::image_of(256, 128);
  // Red holds x / 4 and green y / 2, while blue holds the remainders x % 4 and y % 2, so no two
  // pixels share a colour. The pixel at x = 5, y = 3 gets red 97, green 97 and blue 96 + 1 + 4 =
  // 101. Blue spans only 96 to 103, which keeps the pattern fine.
  for (std::uint32_t y = 0; y < 128; ++y)
    for (std::uint32_t x = 0; x < 256; ++x)
      test::set_pixel(smooth, x, y, (96 + x / 4) | (96 + y / 2) << 8 | (96 + x % 4 + 4 * (y % 2)) << 16 | 0xFF000000u);
  ASSERT_EQ(distinct_colours(smooth), 256u * 128u);
  const auto smooth_grain = quality::grain_map(smooth);
  // With grain the many colours could rule out a palette, and the test would no longer cover the
  // smooth case.
  ASSERT_FALSE(smooth_grain.has_grain());
  auto kept = palette_webp_candidate(smooth, std::nullopt, smooth_grain, oklab_step_fraction(smooth));
  ASSERT_TRUE(kept.has_value());
  EXPECT_GE(kept->score, 0.98);
}

TEST(PaletteWebpCandidate, WinsTheWebpPathForScreenshots) {
  const auto path = test::corpus_dir() / "screenshot" / "cmlexplorer4.png";
  KELVANE_REQUIRE_CORPUS("screenshot/cmlexplorer4.png");
  auto img = decode::decode(test::read_file(path), Limits{});
  ASSERT_TRUE(img.has_value());
  const auto grain = quality::grain_map(*img);
  auto palette = palette_webp_candidate(*img, std::nullopt, grain, oklab_step_fraction(*img));
  ASSERT_TRUE(palette.has_value());
  CompressOptions options;
  options.mode = QualityMode::custom(60);
  options.output_format = OutputFormat::Webp;
  auto out = compress_webp(pipeline::path_context(test::read_file(path), *img, options), *img);
  ASSERT_TRUE(out.has_value());
  const std::size_t lossy = webp_encoder::encode(*img, true, 60, std::nullopt)->size();
  const std::size_t lossless = webp_encoder::encode(*img, false, 0, std::nullopt)->size();
  // Without this the equality below would not follow, since the path may pick a smaller lossy or
  // lossless file.
  ASSERT_LT(palette->data.size(), std::min(lossy, lossless));
  EXPECT_EQ(out->data, palette->data);
  EXPECT_FALSE(out->quality);
  ASSERT_TRUE(out->perceptual_score);
  // The path must pass on the score of the palette candidate itself, not one belonging to an
  // encoding that lost.
  EXPECT_DOUBLE_EQ(*out->perceptual_score, palette->score);
}

}  // namespace
}  // namespace kelvane::pipeline
