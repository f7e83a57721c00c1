#include "pipeline/png_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "kelvane_engine.h"
#include "pipeline/lossless_png.h"
#include "pipeline/pipeline.h"
#include "png/png_encoder.h"
#include "png_path_test_support.h"
#include "quality/quality.h"
#include "rgba_fixture.h"
#include "test_support.h"

namespace kelvane::pipeline {
namespace {

using test::dialog_screenshot;
using test::image_of;
using test::libpng_samples;
using test::photo_like;
using test::png_colour_type;
using test::rgba;
using test::set_pixel;

DecodedImage decoded(RgbaImage img, InputFormat format) {
  DecodedImage d;
  static_cast<RgbaImage&>(d) = std::move(img);
  d.source_format = format;
  return d;
}

// `count` distinct colours scattered over the image.
RgbaImage with_colours(std::uint32_t w, std::uint32_t h, std::uint32_t count) {
  std::mt19937 rng(count);
  RgbaImage img = image_of(w, h);
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    const std::uint32_t c = i < count ? static_cast<std::uint32_t>(i) : rng() % count;
    for (int k = 0; k < 3; ++k) img.rgba[4 * i + k] = static_cast<std::uint8_t>(c * (k + 3) + (c >> 6) * 40);
  }
  return img;
}

RgbaImage noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  RgbaImage img = image_of(w, h);
  for (std::size_t i = 0; i < img.pixel_count(); ++i)
    for (int k = 0; k < 3; ++k) img.rgba[4 * i + k] = static_cast<std::uint8_t>(rng());
  return img;
}

Bytes truecolour_png(const RgbaImage& img) {
  auto png = png_encoder::encode_rgba(img, {}, std::nullopt, deflate::DEFLATE_FAST);
  EXPECT_TRUE(png);
  return png ? *png : Bytes{};
}

// A tEXt chunk placed right after IHDR.
Bytes with_text_chunk(const Bytes& png) {
  Bytes chunk;
  const std::string text = std::string("Comment") + '\0' + "made by a test";
  png_encoder::write_chunk(chunk, "tEXt", ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  Bytes out(png.begin(), png.begin() + 33);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

CompressOptions options_for(QualityMode mode) {
  CompressOptions o;
  o.mode = mode;
  return o;
}

PathOutput run(ByteView input, const DecodedImage& image, QualityMode mode) {
  auto out = compress_png(pipeline::path_context(input, image, options_for(mode)), image);
  EXPECT_TRUE(out) << (out ? "" : out.error().describe());
  return out ? std::move(*out) : PathOutput{};
}

void expect_valid_png(const Bytes& png, const std::string& what) {
  if (!test::have_tool("pngcheck")) return;
  test::TempDir dir;
  test::write_file(dir / "out.png", png);
  auto check = test::run_tool({"pngcheck", (dir / "out.png").string()});
  EXPECT_EQ(check.exit_code, 0) << what << "\n" << check.output;
}

bool has_chunk(const Bytes& png, const char* type) {
  return std::search(png.begin(), png.end(), type, type + 4) != png.end();
}

// A grey ramp (R = G = B); with `alpha`, alpha runs across the other way, giving over 256 colours.
RgbaImage grey_ramp(std::uint32_t w, std::uint32_t h, bool alpha) {
  RgbaImage img = image_of(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto v = static_cast<std::uint8_t>((x + y) % 256);
      set_pixel(img, x, y, rgba(v, v, v, alpha ? static_cast<std::uint8_t>(255 - y % 200) : 255));
    }
  return img;
}

// Some of the colours made translucent.
RgbaImage translucent(RgbaImage img) {
  for (std::size_t i = 0; i < img.pixel_count(); ++i)
    if (img.rgba[4 * i] % 3 == 0) img.rgba[4 * i + 3] = 128;
  return img;
}

TEST(PngLossless, LayoutFollowsThePixelsAndEveryFileDecodesExactly) {
  struct Case {
    const char* name;
    RgbaImage img;
    std::vector<int> colour_types;
  };
  const Case cases[] = {
      {"opaque, 300 colours", with_colours(64, 64, 300), {2}},
      {"opaque, 200 colours", with_colours(64, 64, 200), {3}},
      {"opaque, 200 colours on 2000x1000", with_colours(2000, 1000, 200), {3}},
      {"opaque grey ramp", grey_ramp(300, 200, false), {0}},
      {"grey ramp with alpha", grey_ramp(300, 200, true), {4}},
      {"noise", noise(200, 100, 7), {2}},
      // Over 4 MiB of image data: the single-pass write, without short matches when filtered.
      {"photo of 4.3 MB of samples", photo_like(1200, 1200), {2}},
  };
  const Bytes input(100, 1);  // a BMP source: never handed back
  for (const auto& c : cases) {
    PathOutput out = run(input, decoded(c.img, InputFormat::BMP), QualityMode::lossless());
    const int type = png_colour_type(out.data);
    EXPECT_TRUE(std::find(c.colour_types.begin(), c.colour_types.end(), type) != c.colour_types.end())
        << c.name << ": colour type " << type;
    auto shown = libpng_samples(out.data);
    ASSERT_TRUE(shown) << c.name;
    EXPECT_TRUE(shown->rgba == c.img.rgba) << c.name;
    expect_valid_png(out.data, c.name);
    EXPECT_EQ(out.attempts, 1);
    EXPECT_FALSE(out.quality);
    EXPECT_FALSE(out.perceptual_score);
    EXPECT_EQ(out.format, ConcreteFormat::Png);
    EXPECT_EQ(out.input_format, InputFormat::BMP);
    EXPECT_EQ(out.output_size, out.data.size());
  }
}

TEST(PngLossless, TranslucentPaletteOnALargeImage) {
  // 200 colours on 2000 x 2000, some translucent: an exact palette with tRNS, whatever the size.
  const RgbaImage img = translucent(with_colours(2000, 2000, 200));
  PathOutput out = run(Bytes(100, 1), decoded(img, InputFormat::BMP), QualityMode::lossless());
  EXPECT_EQ(png_colour_type(out.data), 3);
  EXPECT_TRUE(has_chunk(out.data, "tRNS"));
  auto shown = libpng_samples(out.data);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->rgba == img.rgba);
}

TEST(PngLossless, NeverLargerThanThePlainFile) {
  const RgbaImage images[] = {with_colours(64, 64, 300), translucent(with_colours(300, 200, 150)),
                              grey_ramp(300, 200, true), noise(120, 80, 2), photo_like(160, 120)};
  for (const RgbaImage& img : images) {
    const DecodedImage d = decoded(img, InputFormat::BMP);
    const CompressOptions options = options_for(QualityMode::lossless());
    auto plain = plain_lossless_png(d, png_color_info(d, options), palette_image_facts(d, false));
    ASSERT_TRUE(plain);
    PathOutput out = run(Bytes(100, 1), d, QualityMode::lossless());
    EXPECT_LE(out.output_size, plain->size());
  }
}

TEST(PngLossless, TwoThreadsWriteTheBytesOfOne) {
  // Beside the search, the plain file starts after the trials, or waits for the searched file
  // where those put it far behind; the bytes never depend on it. A palette picture whose
  // transparent pixels keep colour bytes has only the RGBA plain file (it waits); ramps whose
  // search picks one of the plain file's pairs, or a close one, write side by side.
  RgbaImage hidden = with_colours(300, 300, 40);
  for (std::uint32_t x = 0; x < 300; x += 7) set_pixel(hidden, x, 5, rgba(x % 200, 9, 30, 0));
  for (const RgbaImage& img : {hidden, grey_ramp(300, 300, true), photo_like(320, 240)}) {
    const DecodedImage d = decoded(img, InputFormat::BMP);
    const CompressOptions options = options_for(QualityMode::lossless());
    auto one = compress_png(pipeline::path_context(Bytes(100, 1), d, options, 1), d);
    auto two = compress_png(pipeline::path_context(Bytes(100, 1), d, options, 2), d);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->data, two->data);
    auto shown = libpng_samples(two->data);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->rgba == d.rgba);
  }
}

TEST(PngLossless, WritesStopOnlyWhenSureToLose) {
  // Each write given a rival's size gives up only once its own file is sure to be larger (the
  // plain file) or not strictly smaller (the searched file); otherwise its bytes are unchanged.
  const RgbaImage images[] = {with_colours(64, 64, 300), translucent(with_colours(300, 200, 150)),
                              grey_ramp(300, 200, true), photo_like(160, 120)};
  for (const RgbaImage& img : images) {
    const DecodedImage d = decoded(img, InputFormat::BMP);
    const CompressOptions options = options_for(QualityMode::lossless());
    const PngColorInfo color = png_color_info(d, options);
    const PaletteImageFacts facts = palette_image_facts(d, false);
    auto plain = plain_lossless_png(d, color, facts);
    ASSERT_TRUE(plain);
    ASSERT_FALSE(plain->empty());
    std::atomic<std::uint64_t> rival{plain->size()};
    EXPECT_EQ(plain_lossless_png(d, color, facts, &rival), plain);
    rival = UINT64_MAX;
    EXPECT_EQ(plain_lossless_png(d, color, facts, &rival), plain);
    rival = 0;
    auto beaten = plain_lossless_png(d, color, facts, &rival);
    ASSERT_TRUE(beaten);
    EXPECT_TRUE(beaten->empty());

    const LosslessFacts lossless = lossless_facts(d);
    auto searched = smallest_lossless_png(d, lossless, {}, color.color, deflate::DEFLATE_STRONG);
    ASSERT_TRUE(searched);
    ASSERT_FALSE(searched->png.empty());
    std::atomic<std::uint64_t> give_up{searched->png.size()};
    auto kept = smallest_lossless_png(d, lossless, {}, color.color, deflate::DEFLATE_STRONG, {}, &give_up);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->given_up);
    EXPECT_EQ(kept->png, searched->png);
    give_up = 0;
    auto stopped = smallest_lossless_png(d, lossless, {}, color.color, deflate::DEFLATE_STRONG, {}, &give_up);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->given_up);
    EXPECT_TRUE(stopped->png.empty());
  }
}

TEST(PngLossless, TrialsLeftOffOnlyWhenTheyCannotWin) {
  // Tried whole, a filter whose file is sure to end no smaller than the best so far stops early,
  // and on a picture of at least 256 rows one whose estimate on sampled bands is far above the best
  // pair's is not tried whole; the pair chosen is the one every trial run to its end would have
  // chosen. On these ramps the unfiltered rows come out several times larger than the filtered
  // ones; the shortest picture, too short to be sampled on bands, leaves them at their first
  // quarter, far behind the best trial's stream there.
  for (const RgbaImage& img : {photo_like(600, 400), photo_like(500, 300, 7), photo_like(300, 200)}) {
    const DecodedImage d = decoded(img, InputFormat::BMP);
    const LosslessFacts lossless = lossless_facts(d);
    ASSERT_EQ(lossless_layouts(lossless), std::vector<LosslessLayout>{LosslessLayout::Rgb});
    auto searched = smallest_lossless_png(d, lossless, {}, std::nullopt, deflate::DEFLATE_STRONG);
    ASSERT_TRUE(searched);
    ASSERT_FALSE(searched->banded);
    const Bytes rows = png_encoder::pack_samples(d, png_encoder::SampleLayout::Rgb);
    std::optional<std::uint64_t> best;
    LosslessChoice expected;
    std::size_t sampled_out = 0;
    for (const LosslessTrial& t : searched->trials) {
      const Bytes filtered = png_encoder::filter_rows(rows, std::size_t{d.width} * 3, 3, 0, d.height, t.choice.filter);
      const std::uint64_t full = deflate::compress_zlib(filtered, LOSSLESS_TRIAL_DEFLATE, 1).size();
      EXPECT_FALSE(t.stopped && t.sampled_out) << describe(t.choice);
      if (t.stopped) {
        ASSERT_TRUE(best);
        EXPECT_GE(full, *best) << describe(t.choice);
        EXPECT_LE(t.estimate, full) << describe(t.choice);
      } else if (t.sampled_out) {
        ++sampled_out;
      } else {
        EXPECT_EQ(t.estimate, full) << describe(t.choice);
      }
      if (!best || full < *best) {
        best = full;
        expected = t.choice;
      }
    }
    EXPECT_GE(sampled_out, 1u) << describe(*searched);
    EXPECT_EQ(searched->choice, expected) << describe(*searched);
    auto shown = libpng_samples(searched->png);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->rgba == d.rgba);
  }
}

// Ramps under film grain: every sample has noise of its own, so rows hardly ever repeat.
RgbaImage grainy(std::uint32_t w, std::uint32_t h) {
  std::mt19937 rng(5);
  RgbaImage img = image_of(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto c = [&](std::uint32_t v) {
        return static_cast<std::uint8_t>(std::clamp<int>(int(v + rng() % 25) - 12, 0, 255));
      };
      set_pixel(img, x, y, rgba(c(x * 255 / w), c(y * 255 / h), c(128 + (x + 2 * y) % 96), 255));
    }
  return img;
}

TEST(PngLossless, FiltersOfMatchlessRowsAreRankedWithoutCompressing) {
  // Where the first filter's trial shows that matches gain next to nothing (noisy ramps), the other
  // filters are only modelled, and the pair chosen comes within a hair of the best real trial;
  // where matches matter (repeated rows, a dialog's panel and text), every filter is compressed.
  // The first trial of a picture whose filtered rows reach twice the probe's 16 KiB is itself left
  // at its first quarter once that shows no gain from matches and no long repeats lie ahead.
  struct Case {
    const char* name;
    RgbaImage image;
    bool first_modelled;
    bool others_modelled;
  };
  // The same grain with 30 of its rows repeated right below them (well inside the window):
  // matches save about 15 % there.
  RgbaImage repeating = grainy(300, 200);
  std::copy_n(repeating.rgba.begin() + 300 * 100 * 4, 300 * 30 * 4, repeating.rgba.begin() + 300 * 130 * 4);
  const Case cases[] = {{"grainy ramps", grainy(300, 200), true, true},
                        {"grainy ramps, too few rows for the probe", grainy(100, 60), false, true},
                        {"grainy ramps, some rows repeated", repeating, false, false},
                        {"dialog", dialog_screenshot(300, 200), false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedImage d = decoded(c.image, InputFormat::BMP);
    const LosslessFacts lossless = lossless_facts(d);
    ASSERT_EQ(lossless_layouts(lossless), std::vector<LosslessLayout>{LosslessLayout::Rgb});
    auto searched = smallest_lossless_png(d, lossless, {}, std::nullopt, deflate::DEFLATE_STRONG);
    ASSERT_TRUE(searched);
    ASSERT_EQ(searched->trials.size(), 3u);
    EXPECT_EQ(searched->trials[0].modelled, c.first_modelled) << describe(*searched);
    for (std::size_t i = 1; i < searched->trials.size(); ++i)
      EXPECT_EQ(searched->trials[i].modelled, c.others_modelled) << describe(*searched);
    const Bytes rows = png_encoder::pack_samples(d, png_encoder::SampleLayout::Rgb);
    std::uint64_t best = UINT64_MAX, chosen = 0;
    for (const LosslessTrial& t : searched->trials) {
      const Bytes filtered = png_encoder::filter_rows(rows, std::size_t{d.width} * 3, 3, 0, d.height, t.choice.filter);
      const std::uint64_t full = deflate::compress_zlib(filtered, LOSSLESS_TRIAL_DEFLATE, 1).size();
      best = std::min(best, full);
      if (t.choice == searched->choice) chosen = full;
    }
    EXPECT_LE(chosen * 200, best * 201) << describe(*searched);
    auto shown = libpng_samples(searched->png);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->rgba == d.rgba);
  }
}

TEST(PngLossless, HiddenColoursOfTransparentPixelsSurvive) {
  // Few colours, and transparent pixels with colour bytes: each such pixel value keeps its own entry.
  RgbaImage img = with_colours(32, 32, 20);
  set_pixel(img, 3, 3, rgba(10, 20, 30, 0));
  set_pixel(img, 4, 3, rgba(0, 0, 0, 0));
  PathOutput out = run(Bytes(10, 0), decoded(img, InputFormat::GIF), QualityMode::lossless());
  EXPECT_EQ(png_colour_type(out.data), 3);
  auto shown = libpng_samples(out.data);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->rgba == img.rgba);
}

TEST(PngLossless, SourceComesBackWhenTheReencodeSavesTooLittle) {
  // Noise written as RGB: the RGBA re-encode is larger, so the source returns.
  const RgbaImage img = noise(96, 64, 3);
  auto rgb = png_encoder::encode_rgb_opaque(img, {}, std::nullopt, deflate::DEFLATE_FAST);
  ASSERT_TRUE(rgb);
  PathOutput plain = run(*rgb, decoded(img, InputFormat::PNG), QualityMode::lossless());
  EXPECT_EQ(plain.data, *rgb);
  EXPECT_DOUBLE_EQ(plain.ratio, 1.0);

  // With metadata it comes back stripped (the default plan strips).
  const Bytes tagged = with_text_chunk(*rgb);
  PathOutput stripped = run(tagged, decoded(img, InputFormat::PNG), QualityMode::lossless());
  EXPECT_EQ(stripped.data, *rgb);
  EXPECT_LT(stripped.output_size, tagged.size());

  // A source that a re-encode shrinks by more than 2 % is replaced.
  const RgbaImage flat = with_colours(96, 64, 3);
  const Bytes loose = truecolour_png(flat);
  PathOutput smaller = run(loose, decoded(flat, InputFormat::PNG), QualityMode::lossless());
  EXPECT_LT(smaller.output_size, 0.98 * static_cast<double>(loose.size()));
  EXPECT_EQ(png_colour_type(smaller.data), 3);
}

TEST(PngLossless, SixteenBitSourceIsNotNarrowed) {
  // libpng writes a 16-bit file; the engine decodes it to 8 bits, which Lossless must not return.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 40;
  image.height = 30;
  image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
  std::vector<std::uint16_t> samples(40 * 30 * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i * 977 % 65536);
  for (std::size_t i = 3; i < samples.size(); i += 4) samples[i] = 65535;
  png_alloc_size_t size = 0;
  ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, nullptr));
  Bytes source(size);
  ASSERT_TRUE(png_image_write_to_memory(&image, source.data(), &size, 0, samples.data(), 0, nullptr));
  source.resize(size);
  ASSERT_EQ(source[24], 16);

  auto result = pipeline::compress(source, options_for(QualityMode::lossless()));
  ASSERT_TRUE(result) << result.error().describe();
  EXPECT_EQ(result->data, source);
}

TEST(PngLossless, CorpusSampleDecodesToTheSourceSamples) {
  auto files = test::corpus_files("pngsuite");
  KELVANE_REQUIRE_CORPUS("pngsuite");
  int checked = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Bytes source = test::read_file(files[i]);
    auto expected = libpng_samples(source);
    auto result = pipeline::compress(source, options_for(QualityMode::lossless()));
    if (!result || !expected) continue;  // broken or animated suite files
    auto shown = libpng_samples(result->data);
    ASSERT_TRUE(shown) << files[i];
    EXPECT_TRUE(shown->rgba == expected->rgba) << files[i];
    EXPECT_LE(result->output_size, source.size()) << files[i];
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

TEST(PngQualityModes, PalettePngWithQualityAndScore) {
  const RgbaImage img = photo_like(160, 120);
  const Bytes input = truecolour_png(img);
  const QualityMode modes[] = {QualityMode::smart(), QualityMode::high_fidelity(), QualityMode::extreme(),
                               QualityMode::custom(60)};
  for (const auto& mode : modes) {
    const std::string what = debug_text(mode);
    PathOutput out = run(input, decoded(img, InputFormat::PNG), mode);
    expect_valid_png(out.data, what);
    EXPECT_EQ(png_colour_type(out.data), 3) << what;
    auto shown = libpng_samples(out.data);
    ASSERT_TRUE(shown) << what;
    EXPECT_EQ(shown->width, 160u);
    EXPECT_EQ(shown->height, 120u);
    ASSERT_TRUE(out.quality) << what;
    ASSERT_TRUE(out.perceptual_score) << what;
    EXPECT_GE(*out.perceptual_score, 0.0) << what;
    EXPECT_LE(*out.perceptual_score, 1.0) << what;
    EXPECT_GE(out.attempts, 2) << what;
    EXPECT_LT(out.output_size, input.size()) << what;
    // The reported score belongs to the written pixels.
    auto rescored = quality::perceptual_score_palette(img, *shown);
    ASSERT_TRUE(rescored);
    EXPECT_NEAR(std::clamp(*rescored, 0.0, 1.0), *out.perceptual_score, 1e-12) << what;
  }
  // Custom(60): one probe, one final candidate, no scan, no retry.
  PathOutput custom = run(input, decoded(img, InputFormat::PNG), QualityMode::custom(60));
  EXPECT_EQ(custom.quality, 60);
  EXPECT_EQ(custom.attempts, 2);
}

TEST(PngQualityModes, SmartStopsAtTheTopWhenItMissesTheTarget) {
  // Every RGB ramp at once: even 256 entries score below 0.93, so the search ends at 90 after one
  // probe; the final candidate follows, and its flat retry unless the image counts as flat.
  RgbaImage img = image_of(256, 256);
  for (std::uint32_t y = 0; y < 256; ++y)
    for (std::uint32_t x = 0; x < 256; ++x)
      set_pixel(
          img, x, y,
          rgba(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x * y >> 8)));
  const bool flat = palette_image_facts(img, false).is_flat;
  PathOutput out = run(Bytes(10, 0), decoded(img, InputFormat::BMP), QualityMode::smart());
  EXPECT_EQ(out.quality, 90);
  EXPECT_EQ(out.attempts, flat ? 2 : 3);
  ASSERT_TRUE(out.perceptual_score);
  EXPECT_LT(*out.perceptual_score, 0.93);
}

TEST(PngQualityModes, ExtremeBuildsOneFinalCandidateWhenBothScansAgree) {
  // Four colours: every quality writes the same exact palette, so both scans settle on the highest
  // quality of equal size, 90, the first search's own answer. Probes: 90, 65, 52, 46, 43, 41, 40
  // over 40..90, then 40, 30, 25, 22, 21, 20 over 20..40; one final candidate, no second one at q1
  // and no retry, since it scores 1.
  const RgbaImage img = with_colours(64, 48, 4);
  PathOutput out = run(Bytes(10, 0), decoded(img, InputFormat::BMP), QualityMode::extreme());
  EXPECT_EQ(out.quality, 90);
  EXPECT_EQ(out.attempts, 7 + 6 + 1);
  ASSERT_TRUE(out.perceptual_score);
  EXPECT_DOUBLE_EQ(*out.perceptual_score, 1.0);
  auto shown = libpng_samples(out.data);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->rgba == img.rgba);
}

TEST(PngProbe, MemoBuildsEachParameterSetOnce) {
  const RgbaImage img = photo_like(64, 48, 5);
  const histogram::Histogram h = histogram::Histogram::from_image(img);
  const PngColorInfo color;
  ProbeState state{img, h, nullptr, color, false, false, false, false, *mode_bands(QualityMode::smart()), {}, 1.0};
  auto first = encode_palette_png_at(state, 60);
  ASSERT_TRUE(first);
  const double score = state.score_cell;
  EXPECT_EQ(state.memo.size(), 1u);
  EXPECT_EQ(state.memo.begin()->second.quality, 60);
  state.score_cell = -1.0;
  auto again = encode_palette_png_at(state, 60);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, Bytes(first->size(), 0));
  EXPECT_EQ(state.score_cell, score);
  EXPECT_EQ(state.memo.size(), 1u);

  // Large low-noise images probe multiples of 8 within the mode's minimum and the first maximum.
  state.large_low_noise = true;
  EXPECT_EQ(probe_quality(state, 45), 40);
  EXPECT_EQ(probe_quality(state, 90), 88);
  EXPECT_EQ(probe_quality(state, 39), 40);
  ProbeState extreme{img, h, nullptr, color, false, true, false, false, *mode_bands(QualityMode::extreme()), {}, 1.0};
  EXPECT_EQ(probe_quality(extreme, 7), 20);
  EXPECT_EQ(probe_quality(extreme, 90), 88);
  ProbeState custom{img, h, nullptr, color, false, true, false, false, *mode_bands(QualityMode::custom(45)), {}, 1.0};
  EXPECT_EQ(probe_quality(custom, 45), 45);
  // Qualities with the same palette parameters share one key.
  EXPECT_EQ(probe_key(state, 95), probe_key(state, 100));
  EXPECT_NE(probe_key(state, 60), probe_key(state, 61));
}

TEST(PngTargetSize, BisectsToTheLargestQualityThatFits) {
  const RgbaImage img = photo_like(96, 72, 6);
  const DecodedImage image = decoded(img, InputFormat::BMP);
  const Bytes input(10, 0);
  const PaletteImageFacts facts = palette_image_facts(img, true);
  const PngColorInfo color;
  auto lowest = target_size_candidate(TargetState{img, facts, color}, 1);
  ASSERT_TRUE(lowest);

  // Everything fits: quality 100 after seven loop probes.
  PathOutput all = run(input, image, QualityMode::target_size(1'000'000));
  EXPECT_EQ(all.quality, 100);
  EXPECT_EQ(all.attempts, 8);
  EXPECT_FALSE(all.perceptual_score);

  // A target between the extremes is met, and the next quality up would not fit.
  const std::uint64_t target = lowest->size() + (all.output_size - lowest->size()) / 3;
  PathOutput mid = run(input, image, QualityMode::target_size(target));
  EXPECT_LE(mid.output_size, target);
  ASSERT_TRUE(mid.quality);
  EXPECT_GT(*mid.quality, 1);
  EXPECT_LT(*mid.quality, 100);
  EXPECT_LE(mid.attempts, 8);
  expect_valid_png(mid.data, "target");

  // Below the quality-1 candidate: refused, naming the smallest size in KB, rounded up.
  auto refused = compress_png(
      pipeline::path_context(input, image, options_for(QualityMode::target_size(lowest->size() - 1))), image);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, EngineError::Kind::Unsupported);
  EXPECT_EQ(refused.error().message(),
            format_message("目标体积 {} 字节不可达：此图最低可压至 {} KB", std::uint64_t{lowest->size() - 1},
                           (lowest->size() + 1023) / 1024));
  auto zero = compress_png(pipeline::path_context(input, image, options_for(QualityMode::target_size(0))), image);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "目标体积不能为 0");
}

TEST(PngFlatInterface, LosslessAndCustomEndToEnd) {
  const RgbaImage img = photo_like(120, 90, 7);
  const Bytes source = truecolour_png(img);
  kelvane_options options{};
  options.mode = KELVANE_MODE_LOSSLESS;
  kelvane_result result{};
  ASSERT_EQ(kelvane_compress(source.data(), source.size(), &options, &result), KELVANE_OK);
  const Bytes lossless(result.data, result.data + result.len);
  EXPECT_EQ(result.format, KELVANE_FORMAT_PNG);
  EXPECT_EQ(result.has_quality, 0);
  EXPECT_EQ(result.perceptual_score, -1.0);
  EXPECT_LE(result.output_size, source.size());
  kelvane_buffer_free(&result);
  auto shown = libpng_samples(lossless);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->rgba == img.rgba);

  options.mode = KELVANE_MODE_CUSTOM;
  options.quality = 60;
  options.output_format = KELVANE_OUTPUT_PNG;
  ASSERT_EQ(kelvane_compress(source.data(), source.size(), &options, &result), KELVANE_OK);
  const Bytes custom(result.data, result.data + result.len);
  EXPECT_EQ(result.has_quality, 1);
  EXPECT_EQ(result.quality, 60);
  EXPECT_GE(result.perceptual_score, 0.0);
  EXPECT_LE(result.perceptual_score, 1.0);
  EXPECT_EQ(result.width, 120u);
  kelvane_buffer_free(&result);
  expect_valid_png(custom, "flat interface custom");
  EXPECT_EQ(png_colour_type(custom), 3);

  options.mode = KELVANE_MODE_TARGET_SIZE;
  options.target_bytes = 50;
  EXPECT_EQ(kelvane_compress(source.data(), source.size(), &options, &result), KELVANE_ERR_UNSUPPORTED);
  EXPECT_EQ(result.data, nullptr);
}

}  // namespace
}  // namespace kelvane::pipeline
