#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "base/color.h"
#include "base/trace.h"
#include "pipeline/decode.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "pipeline/jpeg_path.h"
#include "pipeline/smart_candidates.h"
#include "pipeline/smart_path.h"
#include "pipeline/smart_plan.h"
#include "pipeline/webp_path.h"
#include "png/png_encoder.h"
#include "quality/quantize.h"
#include "rgba_fixture.h"
#include "smart_path_test_support.h"
#include "test_support.h"
#include "trace_capture.h"

namespace kelvane::pipeline {
namespace {

namespace fs = std::filesystem;
using K = CandidateKind;
using test::image_of;
using test::set_pixel;

constexpr std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return quantize::pack_rgba(r, g, b, a);
}

DecodedImage decoded(RgbaImage image) {
  DecodedImage out;
  static_cast<RgbaImage&>(out) = std::move(image);
  return out;
}

// The file's pixels as ImageMagick reads them: an independent decoder for the PNGs written here.
std::optional<Bytes> magick_rgba(const Bytes& file) {
  test::TempDir dir;
  test::write_file(dir / "in.png", file);
  auto run = test::run_tool(
      {"/usr/bin/convert", (dir / "in.png").string(), "-depth", "8", "rgba:" + (dir / "out.rgba").string()});
  if (run.exit_code != 0) return std::nullopt;
  return test::read_file(dir / "out.rgba");
}

// ---- plan, targets, choice ----------------------------------------------------------------------

TEST(SmartPlan, ByBaseAndAnalysis) {
  struct Case {
    ConcreteFormat base;
    std::uint64_t n;
    double g, e;
    std::vector<CandidateSpec> plan;
  };
  auto P = [](std::uint16_t cap) { return CandidateSpec{K::PlainPalette, 0, cap}; };
  const CandidateSpec R1{K::RefinedPalette, 1, 256}, R0{K::RefinedPalette, 0, 256}, D{K::DitheredPalette, 0, 256};
  const Case cases[] = {
      {ConcreteFormat::Webp, 9, 0, 0, {{K::WebpPath, 0, 0}}},
      {ConcreteFormat::Jpeg, 90'000, 0.5, 0.5, {{K::JpegPath, 0, 0}}},
      {ConcreteFormat::Gif, 10, 0, 0, {}},
      {ConcreteFormat::Tiff, 10, 0, 0, {}},
      {ConcreteFormat::Png, 300, 0, 0.2, {P(32), P(64), P(128)}},
      {ConcreteFormat::Png, 4096, 0, 0.119, {P(32), P(64), P(128)}},
      {ConcreteFormat::Png, 512, 0, 0.12, {P(128), P(256)}},
      {ConcreteFormat::Png, 4097, 0.9, 0.9, {P(64), P(128), P(256)}},
      {ConcreteFormat::Png, 50'000, 0.9, 0.9, {P(64), P(128), P(256)}},
      {ConcreteFormat::Png, 50'001, 0.12, 0.15, {R1, R0, D, P(256)}},
      {ConcreteFormat::Png, 50'001, 0.12, 0.149, {R1, R0, P(256)}},
      {ConcreteFormat::Png, 60'000, 0.119, 0.15, {D, P(256)}},
      {ConcreteFormat::Png, 60'000, 0.119, 0.149, {P(64), P(128), P(256)}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(smart_plan(c.base, c.n, c.g, c.e), c.plan) << "n=" << c.n << " g=" << c.g << " e=" << c.e;
}

TEST(SmartPlan, TargetsByKind) {
  struct Case {
    CandidateSpec spec;
    std::uint64_t m;
    double banding, score;
  };
  const Case cases[] = {
      {{K::DitheredPalette, 0, 256}, 1'000'000, 1.1, 0.9},
      {{K::RefinedPalette, 1, 256}, 1'000'000, 0.75, 0.84},
      {{K::RefinedPalette, 0, 256}, 1'000'000, 0.58, 0.93},  // cap 256: never the strict target
      {{K::PlainPalette, 0, 64}, 65, 0.58, 0.98},            // the cap really drops colours
      {{K::PlainPalette, 0, 64}, 64, 0.58, 0.93},
      {{K::LosslessPng, 0, 0}, 5, 0.58, 0.93},
      {{K::WebpPath, 0, 0}, 5, 0.58, 0.93},
      {{K::JpegPath, 0, 0}, 5, 0.58, 0.93},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(banding_limit(c.spec), c.banding) << kind_name(c.spec.kind);
    EXPECT_EQ(score_target(c.spec, c.m), c.score) << kind_name(c.spec.kind) << " cap " << c.spec.cap;
    EXPECT_TRUE(meets_targets(c.spec, c.m, c.banding, c.score));
    EXPECT_FALSE(meets_targets(c.spec, c.m, std::nextafter(c.banding, 9.0), 1.0));
    EXPECT_FALSE(meets_targets(c.spec, c.m, 0.0, std::nextafter(c.score, 0.0)));
  }
}

TEST(SmartChoice, Rules) {
  const CandidateSpec p256{K::PlainPalette, 0, 256};
  const CandidateSpec jpeg{K::JpegPath, 0, 0};
  EXPECT_FALSE(choose_candidate({}, 10).has_value());

  // Within half a percent of the smallest acceptable one, the earlier candidate wins.
  std::vector<CandidateFigures> slack{{p256, 10'040, 0.1, 0.95}, {p256, 10'000, 0.1, 0.95}};
  auto c = choose_candidate(slack, 300);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->index, 0u);
  EXPECT_TRUE(c->targets_met);
  slack[0].output_size = 10'051;
  EXPECT_EQ(choose_candidate(slack, 300)->index, 1u);

  // An unacceptable smaller file never beats an acceptable one.
  std::vector<CandidateFigures> mixed{{p256, 100, 0.9, 0.99}, {p256, 5000, 0.1, 0.95}};
  EXPECT_EQ(choose_candidate(mixed, 300)->index, 1u);

  // Nothing acceptable: the best score, the later one of equal scores; a lone candidate wins anyway.
  std::vector<CandidateFigures> none{{p256, 100, 0.9, 0.8}, {p256, 900, 0.9, 0.85}, {p256, 50, 0.9, 0.85}};
  c = choose_candidate(none, 300);
  EXPECT_EQ(c->index, 2u);
  EXPECT_FALSE(c->targets_met);
  std::vector<CandidateFigures> lone{{jpeg, 100, 0.9, 0.2}};
  c = choose_candidate(lone, 0);
  EXPECT_EQ(c->index, 0u);
  EXPECT_FALSE(c->targets_met);
}

TEST(SmartPlan, LosslessScreeningAndDeflateSteps) {
  EXPECT_FALSE(lossless_screened_out(1'000'000, std::nullopt, false));
  EXPECT_FALSE(lossless_screened_out(1299, 1000, true));
  EXPECT_TRUE(lossless_screened_out(1300, 1000, true));
  EXPECT_FALSE(lossless_screened_out(2999, 1000, false));
  EXPECT_TRUE(lossless_screened_out(3000, 1000, false));

  EXPECT_EQ(lossless_slow_deflate(1'048'576), (deflate::DeflateOptions{32768, 256, 3, 258, 258}));
  EXPECT_EQ(lossless_slow_deflate(1'048'577), (deflate::DeflateOptions{32768, 4096, 0, 258, 258}));
  EXPECT_FALSE(lossless_slow_deflate(3'145'729));

  EXPECT_EQ(final_deflate(6'291'456, true), (deflate::DeflateOptions{32768, 1024, 6, 258, 258}));
  EXPECT_EQ(final_deflate(6'291'456, false), (deflate::DeflateOptions{32768, 256, 3, 258, 258}));
  EXPECT_EQ(final_deflate(6'291'457, true), (deflate::DeflateOptions{32768, 128, 2, 258, 258}));
  EXPECT_FALSE(final_deflate(30'000'000, false));
}

// ---- analysis -----------------------------------------------------------------------------------

TEST(SmartAnalysis, GentleStepsNeedTwoBlocksEachWay) {
  // One grey step of one level in the middle of a flat grey: small but visible in Oklab.
  const float d = std::fabs(srgb_to_oklab(129, 129, 129).L - srgb_to_oklab(128, 128, 128).L);
  ASSERT_GE(d, 0.0005f);
  ASSERT_LT(d, 0.0035f);

  RgbaImage eight = image_of(8, 100, rgba(128, 128, 128));
  EXPECT_EQ(gentle_step_fraction(eight), 0.0);  // a single block column

  // Nine columns make two block columns, the second one pixel wide; 13 block rows give 13 right
  // pairs (all gentle) and 2 x 12 vertical pairs (all equal).
  RgbaImage nine = image_of(9, 100, rgba(128, 128, 128));
  for (std::uint32_t y = 0; y < 100; ++y) set_pixel(nine, 8, y, rgba(129, 129, 129));
  EXPECT_DOUBLE_EQ(gentle_step_fraction(nine), 13.0 / 37.0);

  // A real edge is not gentle.
  for (std::uint32_t y = 0; y < 100; ++y) set_pixel(nine, 8, y, rgba(0, 0, 0));
  EXPECT_EQ(gentle_step_fraction(nine), 0.0);
}

TEST(SmartAnalysis, GreyLevelsSpread) {
  auto ramp = [](std::uint32_t levels) {
    RgbaImage img = image_of(levels, 10);
    for (std::uint32_t x = 0; x < levels; ++x)
      for (std::uint32_t y = 0; y < 10; ++y) set_pixel(img, x, y, rgba(x, x, x));
    return img;
  };
  EXPECT_TRUE(grey_levels_spread(ramp(200)));
  EXPECT_TRUE(grey_levels_spread(ramp(96)));
  EXPECT_FALSE(grey_levels_spread(ramp(95)));

  RgbaImage translucent = ramp(200);
  set_pixel(translucent, 3, 3, rgba(3, 3, 3, 254));
  EXPECT_FALSE(grey_levels_spread(translucent));
  RgbaImage tinted = ramp(200);
  set_pixel(tinted, 3, 3, rgba(3, 4, 3));
  EXPECT_FALSE(grey_levels_spread(tinted));

  // 200 levels, but the 8 commonest hold more than 35 % of the pixels.
  RgbaImage crowded = image_of(300, 10);
  for (std::uint32_t x = 0; x < 300; ++x)
    for (std::uint32_t y = 0; y < 10; ++y) {
      std::uint8_t v = static_cast<std::uint8_t>(x < 200 ? x : x % 8);
      set_pixel(crowded, x, y, rgba(v, v, v));
    }
  EXPECT_FALSE(grey_levels_spread(crowded));
}

// ---- exact palette ------------------------------------------------------------------------------

TEST(SmartExact, ColoursSortedWithTransparentPixelsAsOne) {
  RgbaImage img = image_of(4, 2, rgba(9, 1, 1));
  set_pixel(img, 0, 0, rgba(1, 200, 0));
  set_pixel(img, 1, 0, rgba(1, 2, 3, 0));     // transparent with stray colour
  set_pixel(img, 2, 0, rgba(77, 66, 55, 0));  // another one
  set_pixel(img, 3, 0, rgba(1, 200, 0, 128));
  auto colours = exact_colours(img);
  ASSERT_TRUE(colours);
  EXPECT_EQ(*colours, (std::vector<std::uint32_t>{0u, rgba(1, 200, 0, 128), rgba(1, 200, 0), rgba(9, 1, 1)}));

  RgbaImage many = image_of(257, 1);
  for (std::uint32_t x = 0; x < 257; ++x) set_pixel(many, x, 0, rgba(static_cast<std::uint8_t>(x), x > 255, 0));
  EXPECT_FALSE(exact_colours(many));
  many.width = 256;
  many.rgba.resize(256 * 4);
  EXPECT_EQ(exact_colours(many)->size(), 256u);
  EXPECT_FALSE(exact_colours(image_of(0, 0)));
}

TEST(SmartExact, PngHoldsThePixelsWithTransparentCleared) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert");
  // 200 opaque colours scattered at random (the indexed file wins) and stray colours under
  // transparent pixels.
  RgbaImage img = image_of(40, 30);
  std::uint32_t s = 7;
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      s = s * 1103515245u + 12345u;
      std::uint32_t k = (s >> 16) % 200;
      set_pixel(img, x, y,
                (x + y) % 7 == 0 ? rgba(static_cast<std::uint8_t>(x), 5, 5, 0)
                                 : rgba(static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k * 3), 9));
    }
  DecodedImage source = decoded(img);
  // The exact index map alone refuses stray colour under transparency.
  auto colours = exact_colours(source);
  ASSERT_TRUE(colours);
  EXPECT_FALSE(exact_index_map(*colours, source));
  DecodedImage cleared = source;
  for (std::size_t i = 0; i < cleared.rgba.size(); i += 4)
    if (cleared.rgba[i + 3] == 0) cleared.rgba[i] = cleared.rgba[i + 1] = cleared.rgba[i + 2] = 0;
  ASSERT_NE(source.rgba, cleared.rgba);
  auto png = exact_palette_png(source, {});
  ASSERT_TRUE(png);
  EXPECT_EQ((*png)[25], 3) << "expected an indexed PNG";
  auto pixels = magick_rgba(*png);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(*pixels, cleared.rgba);
}

TEST(SmartExact, TruecolourKeptOnlyWhenSmaller) {
  // A single-colour picture: the indexed file is never larger than the truecolour one.
  DecodedImage flat = decoded(image_of(64, 64, rgba(10, 20, 30)));
  auto png = exact_palette_png(flat, {});
  ASSERT_TRUE(png);
  EXPECT_EQ((*png)[25], 3);
}

// ---- lossless fallback and scoring --------------------------------------------------------------

DecodedImage noisy_picture(std::uint32_t w, std::uint32_t h, bool translucent) {
  RgbaImage img = image_of(w, h);
  std::uint32_t s = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      set_pixel(img, x, y,
                rgba(static_cast<std::uint8_t>(x * 3 + (s >> 28)), static_cast<std::uint8_t>(y * 2),
                     static_cast<std::uint8_t>(s >> 24), translucent && x < 4 ? 100 : 255));
    }
  return decoded(std::move(img));
}

// The lossless candidate of a source under a given metadata plan.
Result<PathOutput> lossless_of(ByteView input, const DecodedImage& image, const MetadataPlan& plan) {
  static const CompressOptions options;
  const PathContext context{input, options, image.source_format, image.width, image.height, plan};
  return lossless_png_candidate(context, image, SMART_TRIAL_DEFLATE);
}

TEST(SmartLossless, ColourTypeByAlphaAndScoreOne) {
  for (bool translucent : {false, true}) {
    DecodedImage image = noisy_picture(64, 48, translucent);
    image.source_format = InputFormat::JPEG;
    Bytes input(100, 0xAB);  // a different container: the PNG is returned however large
    auto out = lossless_of(input, image, MetadataPlan::keep_all());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->format, ConcreteFormat::Png);
    EXPECT_EQ(out->data[25], translucent ? 6 : 2);
    EXPECT_EQ(out->perceptual_score, 1.0);
    EXPECT_EQ(out->attempts, 1);
    EXPECT_FALSE(out->quality);
    auto back = decode::decode(out->data, Limits{});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, image.rgba);
  }
}

TEST(SmartLossless, PngSourceNotWorthReencodingIsReturned) {
  DecodedImage image = noisy_picture(64, 48, false);
  auto input = png_encoder::encode_rgb_opaque(image, {}, std::nullopt, deflate::DEFLATE_MAX_EFFORT);
  ASSERT_TRUE(input);
  auto out = lossless_of(*input, image, MetadataPlan::keep_all());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->data, *input);
  EXPECT_FALSE(out->perceptual_score);
  // Under ReencodeOnly the input may not come back: the new file with score 1.0.
  out = lossless_of(*input, image, MetadataPlan::reencode_only());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->perceptual_score, 1.0);
}

TEST(SmartScore, DecodesAndMeasuresOrGivesNone) {
  DecodedImage image = noisy_picture(64, 48, false);
  PathOutput same;
  same.format = ConcreteFormat::Png;
  same.data = *png_encoder::encode_rgba(image, {}, std::nullopt, SMART_TRIAL_DEFLATE);
  auto s = score_candidate(image, same, Limits{});
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->score, 1.0, 1e-9);
  EXPECT_EQ(s->banding, 0.0);

  DecodedImage other = noisy_picture(48, 64, false);
  EXPECT_FALSE(score_candidate(other, same, Limits{}));  // another size
  Limits tight;
  tight.max_pixels = 100;
  EXPECT_FALSE(score_candidate(image, same, tight));  // refused by the decoder
  PathOutput gif = same;
  gif.format = ConcreteFormat::Gif;
  EXPECT_FALSE(score_candidate(image, gif, Limits{}));
  PathOutput broken = same;
  broken.data.resize(60);
  EXPECT_FALSE(score_candidate(image, broken, Limits{}));

  // A visibly different candidate scores lower.
  DecodedImage darker = image;
  for (std::size_t i = 0; i < darker.rgba.size(); ++i)
    if (i % 4 != 3) darker.rgba[i] = static_cast<std::uint8_t>(darker.rgba[i] / 2);
  PathOutput dark;
  dark.format = ConcreteFormat::Png;
  dark.data = *png_encoder::encode_rgba(darker, {}, std::nullopt, SMART_TRIAL_DEFLATE);
  auto d = score_candidate(image, dark, Limits{});
  ASSERT_TRUE(d);
  EXPECT_LT(d->score, 0.9);
}

// The lossless candidate is measured without decoding its own file: the figures are those of the
// decoded file, refusals included, also against the picture prepared for palette scores and on
// several threads (the picture is big enough for the measures to band); the input returned in its
// place is still decoded.
TEST(SmartScore, LosslessCandidateMeasuresAsItsDecodedFile) {
  for (bool translucent : {false, true}) {
    SCOPED_TRACE(translucent ? "translucent" : "opaque");
    DecodedImage image = noisy_picture(380, 350, translucent);
    image.source_format = InputFormat::JPEG;
    auto own = lossless_of(Bytes(100, 0xAB), image, MetadataPlan::keep_all());
    ASSERT_TRUE(own);
    ASSERT_FALSE(own->from_source);
    auto fast = score_lossless_candidate(image, *own, Limits{});
    auto decoded = score_candidate(image, *own, Limits{});
    ASSERT_TRUE(fast && decoded);
    EXPECT_EQ(fast->score, decoded->score);
    EXPECT_EQ(fast->banding, decoded->banding);
    const quality::PreparedReference prepared(image, 2, quality::PreparedReference::Use::Palette);
    for (const std::size_t threads : {1u, 3u}) {
      auto with_reference = score_lossless_candidate(image, *own, Limits{}, &prepared, threads);
      ASSERT_TRUE(with_reference);
      EXPECT_EQ(with_reference->score, decoded->score) << threads;
      EXPECT_EQ(with_reference->banding, decoded->banding) << threads;
    }
    Limits tight;
    tight.max_pixels = 100;
    EXPECT_FALSE(score_lossless_candidate(image, *own, tight));
  }
  // A source returned as it is: measured from its decoded bytes (here darker than the picture).
  DecodedImage image = noisy_picture(64, 48, false);
  DecodedImage darker = image;
  for (std::size_t i = 0; i < darker.rgba.size(); ++i)
    if (i % 4 != 3) darker.rgba[i] = static_cast<std::uint8_t>(darker.rgba[i] / 2);
  PathOutput returned;
  returned.format = ConcreteFormat::Png;
  returned.from_source = true;
  returned.data = *png_encoder::encode_rgba(darker, {}, std::nullopt, SMART_TRIAL_DEFLATE);
  auto s = score_lossless_candidate(image, returned, Limits{});
  ASSERT_TRUE(s);
  EXPECT_LT(s->score, 0.9);
}

// ---- the whole selection -------------------------------------------------------------------------

// The trials ran in plan order and stopped at the first that met its targets; a lossless fallback
// comes last and is smaller than the input.
void expect_consistent(const SmartTrace& t, std::uint64_t input_size) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < t.candidates.size(); ++i) {
    const auto& c = t.candidates[i];
    if (c.spec.kind == K::LosslessPng) {
      EXPECT_EQ(i + 1, t.candidates.size());
      EXPECT_LT(c.output_size, input_size);
      continue;
    }
    while (next < t.plan.size() && !(t.plan[next] == c.spec)) ++next;
    ASSERT_LT(next, t.plan.size()) << "candidate out of plan order: " << describe(t);
    ++next;
    const bool last_trial = i + 1 == t.candidates.size() ||
                            (i + 2 == t.candidates.size() && t.candidates[i + 1].spec.kind == K::LosslessPng);
    if (!last_trial) {
      EXPECT_FALSE(c.meets_targets) << "no early stop: " << describe(t);
    }
  }
}

RgbaImage scattered_colours(std::uint32_t w, std::uint32_t h, std::uint32_t colours, bool grey) {
  RgbaImage img = image_of(w, h);
  std::uint32_t s = 4242;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      const auto k = static_cast<std::uint8_t>((s >> 16) % colours);
      set_pixel(img, x, y,
                grey ? rgba(k, k, k) : rgba(k, static_cast<std::uint8_t>(255 - k), static_cast<std::uint8_t>(k / 2)));
    }
  return img;
}

Bytes png_of(const RgbaImage& img) { return *png_encoder::encode_rgba(img, {}, std::nullopt, SMART_TRIAL_DEFLATE); }

TEST(SmartSelect, FewColoursGiveTheExactPaletteWithoutTrials) {
  RgbaImage img = scattered_colours(64, 64, 200, false);
  // Stray colour under transparent pixels: one colour for Smart, written as transparent black.
  for (std::uint32_t x = 0; x < 64; ++x) set_pixel(img, x, 5, rgba(static_cast<std::uint8_t>(x), 9, 200, 0));
  const Bytes input = png_of(img);

  // Through the pipeline entry, which hands PNG sources in Smart mode to the selection.
  auto out = compress(input, test::smart_keep());
  ASSERT_TRUE(out) << out.error().describe();
  EXPECT_EQ(out->format, ConcreteFormat::Png);
  EXPECT_EQ(out->attempts, 1);
  EXPECT_FALSE(out->perceptual_score);
  EXPECT_FALSE(out->quality);
  EXPECT_LT(out->output_size, input.size());
  RgbaImage expected = img;
  for (std::uint32_t x = 0; x < 64; ++x) set_pixel(expected, x, 5, 0);
  if (test::have_tool("/usr/bin/convert")) {
    EXPECT_EQ(magick_rgba(out->data), expected.rgba);
  }

  // Lossless mode stays strict: the hidden colour survives.
  CompressOptions lossless = test::smart_keep();
  lossless.mode = QualityMode::lossless();
  auto strict = compress(input, lossless);
  ASSERT_TRUE(strict) << strict.error().describe();
  auto strict_pixels = decode::decode(strict->data, Limits{});
  ASSERT_TRUE(strict_pixels);
  EXPECT_EQ(strict_pixels->rgba, img.rgba);

  auto run = test::run_smart(input);
  ASSERT_TRUE(run.out);
  EXPECT_EQ(run.trace.result, "exact-palette");
  EXPECT_EQ(run.trace.trials, 0);
  EXPECT_TRUE(run.trace.candidates.empty());
  EXPECT_EQ(run.out->data, out->data);

  // The same decisions reach the debug trace while a sink is installed.
  test::TraceCapture capture;
  auto logged = compress(input, test::smart_keep());
  const std::string log = capture.lines("smart:");
  ASSERT_TRUE(logged);
  EXPECT_NE(log.find("smart: exact palette\n"), std::string::npos) << log;
  EXPECT_NE(log.find("smart: trials 0 result exact-palette"), std::string::npos) << log;
}

TEST(SmartSelect, EvenlySpreadGreyLevelsLetTheTrialsTry) {
  const Bytes input = png_of(scattered_colours(96, 64, 200, true));
  auto run = test::run_smart(input);
  ASSERT_TRUE(run.out) << run.out.error().describe();
  const SmartTrace& t = run.trace;
  EXPECT_TRUE(t.exact_found);
  EXPECT_TRUE(t.exact_held_back);
  EXPECT_GE(t.trials, 1);
  EXPECT_FALSE(t.candidates.empty());
  expect_consistent(t, input.size());
  EXPECT_EQ(run.out->format, ConcreteFormat::Png);
  EXPECT_LE(run.out->output_size, input.size());
  if (t.result == "exact-palette") {
    EXPECT_EQ(run.out->attempts, t.trials + 1);
  }
  if (test::have_tool("pngcheck")) {
    EXPECT_TRUE(test::decoder_accepts(ConcreteFormat::Png, run.out->data));
  }
}

TEST(SmartSelect, ManyColoursRunThePaletteTrialsInOrder) {
  // About 300 colours in smooth patches with noise: the plan is caps 32, 64, 128.
  RgbaImage img = image_of(120, 90);
  for (std::uint32_t y = 0; y < 90; ++y)
    for (std::uint32_t x = 0; x < 120; ++x)
      set_pixel(img, x, y,
                rgba(static_cast<std::uint8_t>(x / 6 * 12), static_cast<std::uint8_t>(y / 6 * 16),
                     static_cast<std::uint8_t>((x * 7 + y * 3) % 3 * 40)));
  const Bytes input = png_of(img);
  auto run = test::run_smart(input);
  ASSERT_TRUE(run.out) << run.out.error().describe();
  const SmartTrace& t = run.trace;
  EXPECT_GT(t.colours, 256u);
  EXPECT_FALSE(t.exact_found);
  ASSERT_FALSE(t.candidates.empty());
  EXPECT_EQ(t.candidates.front().spec, t.plan.front());
  expect_consistent(t, input.size());
  EXPECT_NE(t.result, "exact-palette");
  EXPECT_LE(run.out->output_size, input.size());
  if (test::have_tool("pngcheck")) {
    EXPECT_TRUE(test::decoder_accepts(ConcreteFormat::Png, run.out->data));
  }
}

TEST(SmartSelect, JpegAndWebpSourcesMakeOneTrialOfTheirPath) {
  KELVANE_REQUIRE(test::missing_smart_tools());
  KELVANE_REQUIRE_CORPUS("screenshot/alien-map-taj.jpg", "webp/sample.webp");
  const auto dir = test::corpus_dir();
  const fs::path files[] = {dir / "screenshot" / "alien-map-taj.jpg", dir / "webp" / "sample.webp"};
  for (const auto& file : files) {
    test::check_smart_keep(file);
    auto run = test::run_smart(test::read_file(file));
    ASSERT_TRUE(run.out);
    ASSERT_EQ(run.trace.plan.size(), 1u);
    EXPECT_LE(run.trace.candidates.size(), 1u);
    EXPECT_EQ(run.trace.result, kind_name(run.trace.plan[0].kind));
  }
}

// Each raise after the first is the file and the scores of a fresh run of `path` at its quality,
// scored afresh; when that file is the result, so is its record.
template <class Path>
void expect_raises_are_fresh_runs(const Bytes& input, const DecodedImage& image, const CompressOptions& options,
                                  const SmartTrace& trace, const PathOutput& out, Path path, int threads) {
  for (std::size_t i = 1; i < trace.raises.size(); ++i) {
    const auto& r = trace.raises[i];
    SCOPED_TRACE(int{r.quality});
    CompressOptions fixed = options;
    fixed.mode = QualityMode::custom(r.quality);
    auto fresh = path(path_context(input, image, fixed, threads), image);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->output_size, r.output_size);
    auto s = score_candidate(image, *fresh, options.limits);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->banding, r.banding);
    EXPECT_EQ(s->score, r.score);
    if (fresh->data == out.data) {
      EXPECT_EQ(fresh->perceptual_score, out.perceptual_score);
      EXPECT_EQ(fresh->quality, out.quality);
      EXPECT_EQ(fresh->progressive, out.progressive);
    }
  }
}

// A WebP whose trial misses Smart's score floor: the raise's runs share the trial's work, yet each
// raise is the file and the scores of a fresh run of the path at its quality, scored afresh, and the
// call's bytes and decisions do not depend on its threads.
TEST(SmartSelect, WebpRaiseRunsAreThoseOfFreshRuns) {
  KELVANE_REQUIRE_CORPUS("webp/wood-d.webp");
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert");
  test::TempDir dir;
  const auto crop = dir / "crop.webp";
  auto made = test::run_tool({"/usr/bin/convert", (test::corpus_dir() / "webp" / "wood-d.webp").string(), "-crop",
                              "160x160+1000+1000", "+repage", "-quality", "85", crop.string()});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const Bytes input = test::read_file(crop);
  const CompressOptions options = test::smart_keep();
  auto image = decode::decode(input, options.limits);
  ASSERT_TRUE(image.has_value());

  SmartTrace one, three;
  auto out = compress_smart_traced(path_context(input, *image, options, 1), *image, &one);
  auto out3 = compress_smart_traced(path_context(input, *image, options, 3), *image, &three);
  ASSERT_TRUE(out && out3);
  EXPECT_EQ(out->data, out3->data);
  EXPECT_EQ(out->perceptual_score, out3->perceptual_score);
  EXPECT_EQ(describe(one), describe(three));
  ASSERT_GE(one.raises.size(), 3u) << describe(one);

  expect_raises_are_fresh_runs(
      input, *image, options, one, *out,
      [](const PathContext& c, const DecodedImage& i) { return compress_webp(c, i); }, 1);
  EXPECT_GT(out->quality.value_or(0), one.raises.front().quality);
}

// JPEG screenshots whose trials miss Smart's score floor: each raise run is one encode of the picture
// measured once, yet its file and scores are those of a fresh run of the path at its quality, and the
// winner's record is that fresh run's.
TEST(SmartSelect, JpegRaiseRunsAreSingleEncodesOfFreshRuns) {
  KELVANE_REQUIRE_CORPUS("screenshot/distort-taj-newsprint.jpg", "screenshot/edge-taj-edge-prewitt.jpg");
  for (const char* name : {"distort-taj-newsprint.jpg", "edge-taj-edge-prewitt.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes input = test::read_file(test::corpus_dir() / "screenshot" / name);
    const CompressOptions options = test::smart_keep();
    auto image = decode::decode(input, options.limits);
    ASSERT_TRUE(image.has_value());
    ASSERT_FALSE(image->exif_orientation);
    const PathContext context = path_context(input, *image, options, 2);

    trace::reset_counts();
    auto trial = compress_jpeg(context, *image);
    ASSERT_TRUE(trial.has_value());
    const std::uint64_t trial_encodes = trace::counted(trace::Work::JpegEncode).steps;
    SmartTrace t;
    trace::reset_counts();
    auto out = compress_smart_traced(context, *image, &t);
    ASSERT_TRUE(out.has_value());
    ASSERT_GE(t.raises.size(), 3u) << describe(t);
    EXPECT_EQ(trace::counted(trace::Work::JpegEncode).steps, trial_encodes + t.raises.size() - 1) << describe(t);

    expect_raises_are_fresh_runs(
        input, *image, options, t, *out,
        [](const PathContext& c, const DecodedImage& i) { return compress_jpeg(c, i); }, 2);
    EXPECT_GT(out->quality.value_or(0), t.raises.front().quality);
  }
}

TEST(SmartSelect, SourcesWithoutAPlanAreRefused) {
  DecodedImage tiff = decoded(image_of(16, 16, rgba(1, 2, 3)));
  tiff.source_format = InputFormat::TIFF;
  SmartTrace t;
  const Bytes input(10, 0);
  const CompressOptions options = test::smart_keep();
  auto out = compress_smart_traced(path_context(input, tiff, options), tiff, &t);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), EngineError::unsupported("智能决策：所有候选编码/度量均失败"));
  EXPECT_TRUE(t.plan.empty());
}

TEST(SmartSelect, SmallCorpusFilesKeepTheirFormat) {
  KELVANE_REQUIRE(test::missing_smart_tools());
  const auto suite = test::corpus_files("pngsuite");
  KELVANE_REQUIRE_CORPUS("pngsuite");
  // Every third PngSuite file: grey, palette, truecolour, 16-bit and transparent sources.
  for (std::size_t i = 0; i < suite.size(); i += 3) test::check_smart_keep(suite[i]);
  for (const char* name : {"tux.lossless.webp", "yellow_rose.lossy-with-alpha.webp"}) {
    const auto file = test::corpus_dir() / "webp" / name;
    if (test::have_file(file)) test::check_smart_keep(file);
  }
}

}  // namespace
}  // namespace kelvane::pipeline
