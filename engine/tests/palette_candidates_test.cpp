/*
 * Checks two ways of shrinking a picture to few colours: a palette WebP, which must score at least
 * 0.98 here, and a palette PNG that goes through finishing, along with the classifier that sorts
 * images by colour count, step size and alpha. Ramps with an exact number of colours serve where
 * the result hangs on that number, and noisy pictures where there is too much to keep. The WebP
 * tests compute the grain map from the same picture they pass in, and the ramp test decodes the
 * file again and scores it afresh. Tests that need outside tools or the corpus picture skip
 * themselves when those are absent.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pipeline/decode.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "pipeline/palette_candidate.h"
#include "pipeline/palette_webp_candidate.h"
#include "pipeline/smart_palette_candidate.h"
#include "pipeline/webp_path.h"
#include "quality/histogram.h"
#include "rgba_fixture.h"
#include "test_support.h"
#include "webp/webp_decode.h"
#include "webp/webp_encoder.h"
#include "webp_test_support.h"

namespace kelvane::pipeline {
namespace {

using test::have_tool;
using test::run_tool;

// A horizontal ramp of `levels` distinct colours, each run of columns one colour; above 256 levels
// the lower half of the rows carries the second half of the levels with another green.
DecodedImage ramp(std::uint32_t w, std::uint32_t h, std::uint32_t levels, std::uint8_t alpha = 255) {
  DecodedImage img;
  // Assigning through the base reference replaces only the picture part, so the other fields of
  // the DecodedImage keep their defaults.
  static_cast<RgbaImage&>(img) = test::image_of(w, h);
  // With 300 levels there are two bands of 150. An odd count above 256 would lose one level to the
  // integer division, and a band narrower than its levels would skip some, so callers that count
  // colours pass a width that is a multiple of the levels per band.
  const std::uint32_t bands = levels > 256 ? 2 : 1, per_band = levels / bands;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t band = y * bands / h, level = x * per_band / w;
      // Red alone tells the levels of a band apart, which works up to 256 of them; the blue of 96
      // or 200 keeps the two bands from sharing a colour. The max avoids a division by zero for a
      // single level.
      const auto r = static_cast<std::uint8_t>(level * 255 / std::max<std::uint32_t>(1, per_band - 1));
      const auto g = static_cast<std::uint8_t>(band ? 90 + r / 3 : 255 - r / 2);
      test::set_pixel(img, x, y, quantize::pack_rgba(r, g, band ? 200 : 96, alpha));
    }
  return img;
}

// Counts whole pixels including alpha, so one RGB value at two opacities is two colours. The bytes
// are copied with memcpy because the buffer need not be aligned for a 32-bit read, and their order
// doesn't matter for counting.
std::size_t distinct_colours(const RgbaImage& img) {
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    std::uint32_t v;
    std::memcpy(&v, &img.rgba[i], 4);
    seen.insert(v);
  }
  return seen.size();
}

TEST(PaletteWebpCandidate, StrengthFollowsTheShareOfColoursKept) {
  // With the flag set the base strength comes back unchanged, even though 32 of 100000 colours is
  // a tiny share.
  EXPECT_FLOAT_EQ(palette_webp_strength(0.75f, true, 32, 100000), 0.75f);
  EXPECT_FLOAT_EQ(palette_webp_strength(1.0f, false, 64, 1000), 0.4f);  // keeps 6 %: the floor
  // The share kept is 256 / 300 = 0.853. The slope and the divisor cancel out, so the strength is
  // 0.853 too, below the base of 1.0.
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
  if (!have_tool("webpinfo") || !have_tool("webpmux")) GTEST_SKIP() << "webp tools missing";
  for (std::uint32_t levels : {100u, 300u}) {
    SCOPED_TRACE(levels);
    // Two columns per level for 100 levels; 300 levels make two bands of 150, with four columns
    // per level and twelve rows each.
    const DecodedImage img = ramp(levels * 2, 24, levels);
    ASSERT_EQ(distinct_colours(img), levels);
    const Bytes profile(64, 0x42);
    auto candidate = palette_webp_candidate(img, profile, quality::grain_map(img), oklab_step_fraction(img));
    ASSERT_TRUE(candidate.has_value());
    EXPECT_GE(candidate->score, 0.98);
    // A lossless file brings the reduced colours back exactly, which the colour count after
    // decoding relies on.
    EXPECT_NE(test::webpinfo_text(candidate->data).find("Format: Lossless"), std::string::npos);
    EXPECT_EQ(webp_decode::get_chunk(candidate->data, "ICCP"), profile);
    auto back = webp_decode::decode_rgba(candidate->data, Limits{});
    ASSERT_TRUE(back.has_value());
    const std::size_t kept = distinct_colours(*back);
    // 256 is the most a palette can hold, so for 300 levels this only shows that a palette was
    // applied. For 100 levels the limit of 64 shows that the search went on below the first size
    // that holds every colour.
    EXPECT_LE(kept, levels == 100 ? 64u : 256u);
    // Its score is the reduced image's own.
    EXPECT_DOUBLE_EQ(*quality::perceptual_score_webp(img, *back, quality::grain_map(img)), candidate->score);
  }
}

TEST(PaletteWebpCandidate, NoisyPhotosFailAt256) {
  const DecodedImage img = test::noisy_picture(96, 64, 20);
  ASSERT_GT(distinct_colours(img), 4096u);
  EXPECT_FALSE(palette_webp_candidate(img, std::nullopt, quality::grain_map(img), oklab_step_fraction(img)));
}

TEST(SmartPaletteCandidate, Classification) {
  const DecodedImage opaque = ramp(64, 64, 64);
  const DecodedImage see_through = ramp(64, 64, 64, 128);
  // The colour count is passed in by hand and need not match the image, which has only 64 colours.
  // The rows sit on both sides of the limits: 4096 colours is not yet large while 5000 is, and a
  // step of 0.001 is flat while 0.003 is not. The see-through image counts as translucent only in
  // the row that is flat and not large. In each row the mask is wanted exactly when the image is
  // not flat.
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
  if (!have_tool("pngcheck")) GTEST_SKIP() << "pngcheck missing";
  const DecodedImage img = test::noisy_picture(64, 48, 6);
  const histogram::Histogram hist = palette_histogram(img);
  // Shorter than any PNG can be, as the signature, IHDR, one IDAT and IEND take 57 bytes already.
  // Size alone would therefore favour the input, and keeping the candidate must come from the
  // differing container.
  const Bytes input(50, 0);
  DecodedImage from_jpeg = img;  // another container: finishing always keeps the candidate
  from_jpeg.source_format = InputFormat::JPEG;
  std::optional<PaletteCandidate> details;
  const CompressOptions options;
  const PathContext jpeg_call = path_context(input, from_jpeg, options);
  SmartPaletteRequest request(jpeg_call, from_jpeg, hist);
  request.colour_cap = 64;
  // The request holds a pointer to this local, which has to outlive the call that fills it.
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
  // The first result now serves as the input. The same pixels and the same cap build the same
  // candidate again, so the sizes tie and the input wins.
  DecodedImage as_png = img;
  as_png.source_format = InputFormat::PNG;
  const PathContext png_call = path_context(same, as_png, options);
  SmartPaletteRequest from_png(png_call, as_png, hist);
  from_png.colour_cap = 64;
  auto returned = smart_palette_candidate(from_png);
  ASSERT_TRUE(returned.has_value());
  EXPECT_EQ(returned->output.data, same);
  // The input's own bytes carry no loss, so figures measured on the dropped candidate must not
  // leak into the result.
  EXPECT_FALSE(returned->output.perceptual_score);
  EXPECT_EQ(returned->banding, 0.0);
  EXPECT_EQ(returned->score, 1.0);
}

TEST(PaletteWebpCandidate, WinsTheWebpPathForScreenshots) {
  const auto path = test::corpus_dir() / "screenshot" / "cmlexplorer4.png";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus missing";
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
  // This is a precondition for the next check: the palette file can only be expected to win if it
  // is smaller than both the lossy file at quality 60 and the plain lossless one.
  ASSERT_LT(palette->data.size(), std::min(lossy, lossless));
  EXPECT_EQ(out->data, palette->data);
  // The winner is lossless, so no quality is reported although 60 was asked for.
  EXPECT_FALSE(out->quality);
  ASSERT_TRUE(out->perceptual_score);
  EXPECT_DOUBLE_EQ(*out->perceptual_score, palette->score);
}

}  // namespace
}  // namespace kelvane::pipeline
