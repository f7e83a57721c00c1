#include "pipeline/palette_candidate.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "png_encoder_test_support.h"
#include "png_path_test_support.h"
#include "quality/quality.h"
#include "rgba_fixture.h"

namespace kelvane::pipeline {
namespace {

using histogram::Histogram;
using quantize::PaletteEntry;
using test::image_of;
using test::set_pixel;

using test::photo_like;
using test::rgba;

RgbaImage paint(const quantize::Palette& palette, const Bytes& indices, std::uint32_t w, std::uint32_t h) {
  RgbaImage img = image_of(w, h);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::uint32_t c = palette.entries().at(indices[i]).color;
    for (int k = 0; k < 4; ++k) img.rgba[4 * i + k] = static_cast<std::uint8_t>(c >> (8 * k));
  }
  return img;
}

PaletteCandidate build(const RgbaImage& img, const Histogram& h, PaletteCandidateSettings s) {
  auto c = build_palette_candidate(img, h, s);
  EXPECT_TRUE(c) << (c ? "" : c.error().describe());
  return c ? std::move(*c) : PaletteCandidate{};
}

TEST(PaletteParameters, PaletteSizeFollowsTheQualityCurve) {
  const std::pair<int, int> cases[] = {{0, 12},   {1, 12},   {20, 12},   {30, 16},   {50, 59},  {70, 141},
                                       {87, 249}, {88, 256}, {100, 256}, {120, 256}, {255, 256}};
  for (auto [q, size] : cases) EXPECT_EQ(palette_size_for_quality(static_cast<std::uint8_t>(q)), size) << q;
}

TEST(PaletteParameters, DitherTableFirstMatchingRow) {
  struct Case {
    DitherClass c;
    int q;
    float strength;
    float noise;
  };
  DitherClass flat{true, false, false, false, false}, flat_lln{true, true, false, false, false},
      flat_translucent{true, false, true, false, false}, lln{false, true, false, true, true},
      smooth{false, false, false, true, true}, sparse{false, false, false, false, true}, plain{};
  const Case cases[] = {
      {flat, 69, 0.85f, 0.0f},
      {flat, 70, 1.0f, 0.0f},
      {flat, 39, 0.70f, 0.0f},
      {flat_lln, 10, 0.85f, 0.004f},
      {flat_lln, 40, 0.82f, 0.004f},
      {flat_lln, 99, 0.75f, 0.004f},
      {flat_translucent, 90, 0.25f, 0.0f},
      {lln, 50, 0.85f, 0.0f},
      {smooth, 20, 1.0f, 0.0f},
      {sparse, 39, 0.85f, 0.008f},
      {sparse, 69, 0.78f, 0.008f},
      {sparse, 70, 0.70f, 0.008f},
      {plain, 60, 0.85f, 0.028f},
      {plain, 10, 0.70f, 0.04f},
      {plain, 100, 1.0f, 0.015f},
      {plain, 0, 0.70f, 0.04f},
  };
  for (const auto& c : cases) {
    DitherSettings d = dither_settings(static_cast<std::uint8_t>(c.q), c.c);
    EXPECT_FLOAT_EQ(d.strength, c.strength) << c.q;
    EXPECT_NEAR(d.noise, c.noise, 1e-6) << c.q;
  }
  EXPECT_NEAR(capped_strength(1.0f, 64, 256), 0.4f, 1e-6);
  EXPECT_NEAR(capped_strength(1.0f, 200, 256), 0.825f, 1e-5);
  EXPECT_NEAR(capped_strength(0.7f, 256, 300), 0.7f * 0 + (0.4f + (256.0f / 300 - 0.25f) / 0.75f * 0.3f), 1e-5);
}

TEST(PaletteCandidate, PngShowsThePaletteAndIndicesAndScoresThem) {
  const RgbaImage img = photo_like(96, 80);
  const Histogram h = Histogram::from_image(img);
  ASSERT_GT(h.size(), 1000u);
  PaletteCandidateSettings s;
  s.quality = 50;
  s.want_banding = true;
  PaletteCandidate c = build(img, h, s);
  EXPECT_EQ(c.palette.size(), 59u);
  EXPECT_FALSE(c.usage_order);
  ASSERT_EQ(c.indices.size(), img.pixel_count());
  const RgbaImage shown = paint(c.palette, c.indices, img.width, img.height);
  png_encoder::expect_valid_png(c.png, shown, "quality 50");
  EXPECT_GT(c.score, 0.5);
  EXPECT_LE(c.score, 1.0);
  auto direct = quality::perceptual_score_palette(img, shown);
  ASSERT_TRUE(direct);
  EXPECT_EQ(c.score, *direct);
  ASSERT_TRUE(c.banding);
  EXPECT_GE(*c.banding, 0.0);

  s.want_banding = false;
  s.quality = 87;
  PaletteCandidate c87 = build(img, h, s);
  EXPECT_EQ(c87.palette.size(), 249u);
  EXPECT_FALSE(c87.banding);
  EXPECT_GT(c87.score, c.score);
}

TEST(PaletteCandidate, QualityOutsideTheRangeIsClamped) {
  const RgbaImage img = photo_like(40, 40, 2);
  const Histogram h = Histogram::from_image(img);
  PaletteCandidateSettings s;
  for (auto [out_of_range, edge] : {std::pair<int, int>{0, 1}, {120, 100}}) {
    s.quality = static_cast<std::uint8_t>(out_of_range);
    const Bytes a = build(img, h, s).png;
    s.quality = static_cast<std::uint8_t>(edge);
    EXPECT_EQ(a, build(img, h, s).png) << out_of_range;
  }
}

TEST(PaletteCandidate, ColourCapBoundsThePalette) {
  const RgbaImage img = photo_like(64, 64, 3);
  const Histogram h = Histogram::from_image(img);
  PaletteCandidateSettings s;
  s.quality = 100;
  s.colour_cap = 64;
  PaletteCandidate capped = build(img, h, s);
  EXPECT_EQ(capped.palette.size(), 64u);
  // The capped candidate dithers at the lowered strength: the same as asking for it directly.
  const QuantizedImage direct =
      quantize_and_dither(img, h, 64, false, nullptr, capped_strength(1.0f, 64, h.size()), 0.015f, 0.03f, false);
  EXPECT_EQ(capped.indices, direct.indices);
}

TEST(PaletteCandidate, CacheServesOnlyTheSameSizeAndOverride) {
  const RgbaImage img = photo_like(48, 48, 4);
  const Histogram h = Histogram::from_image(img);
  QuantizeCache cache;
  PaletteCandidateSettings s;
  s.quality = 70;  // 141 entries
  s.cache = &cache;
  const PaletteCandidate first = build(img, h, s);
  ASSERT_TRUE(cache.held);
  EXPECT_EQ(cache.held->palette_size, 141u);
  EXPECT_EQ(cache.held->indices, first.indices);

  // Poison the cache: a call that reuses it shows the poisoned indices.
  std::fill(cache.held->indices.begin(), cache.held->indices.end(), 0);
  const PaletteCandidate reused = build(img, h, s);
  EXPECT_EQ(reused.indices, Bytes(img.pixel_count(), 0));
  png_encoder::expect_valid_png(reused.png, paint(reused.palette, reused.indices, 48, 48), "reused");

  for (int variant = 0; variant < 2; ++variant) {
    std::fill(cache.held->indices.begin(), cache.held->indices.end(), 0);
    PaletteCandidateSettings other = s;
    if (variant == 0)
      other.dither_override = DitherOverride{0.5f, 0.0f};
    else
      other.quality = 71;
    const PaletteCandidate fresh = build(img, h, other);
    EXPECT_NE(fresh.indices, Bytes(img.pixel_count(), 0)) << variant;
    EXPECT_EQ(cache.held->indices, fresh.indices) << variant;  // the cache now holds the new result
  }
}

// One cache carried through a series of candidates, as Smart's trials share it, gives each the file,
// indices and score of a candidate built alone, whatever the kept picture buffer held.
TEST(PaletteCandidate, KeptBuffersNeverShowInTheResult) {
  const RgbaImage img = photo_like(72, 56, 9);
  const Histogram h = Histogram::from_image(img);
  struct Step {
    std::uint16_t cap;
    std::uint32_t mode;
  };
  // Different sizes, a repeat of the last size (served by the held quantisation), and both the
  // whole-image merge (which repaints the picture) and the band merges.
  const Step steps[] = {{64, 2}, {128, PaletteRefinement::NONE}, {32, 2}, {32, 0}, {200, 1}};
  QuantizeCache cache;
  std::mt19937 rng(3);
  for (const Step& step : steps) {
    PaletteCandidateSettings s;
    s.quality = 90;
    s.colour_cap = step.cap;
    s.refinement.mode = step.mode;
    s.refinement.global_radius = step.mode == 2 ? 2.0f : 0.0f;
    s.refinement.band_radius = 5.0f;
    s.refinement.upper_radius = 6.0f;
    s.want_banding = true;
    const PaletteCandidate alone = build(img, h, s);
    for (auto& b : cache.reconstructed.rgba) b = static_cast<std::uint8_t>(rng());
    s.cache = &cache;
    const PaletteCandidate shared = build(img, h, s);
    EXPECT_EQ(shared.png, alone.png) << step.cap;
    EXPECT_EQ(shared.indices, alone.indices) << step.cap;
    EXPECT_EQ(shared.score, alone.score) << step.cap;
    EXPECT_EQ(shared.banding, alone.banding) << step.cap;
    EXPECT_EQ(cache.reconstructed.rgba.size(), img.rgba.size());
  }
}

// The prepared reference and the threads (the file written while the score is measured, the score's
// bands side by side) change nothing of the candidate: a picture big enough for the score to band.
TEST(PaletteCandidate, PreparedReferenceAndThreadsLeaveTheCandidateAlone) {
  const RgbaImage img = photo_like(400, 336, 5);
  const Histogram h = Histogram::from_image(img);
  PaletteCandidateSettings s;
  s.quality = 60;
  s.want_banding = true;
  const PaletteCandidate serial = build(img, h, s);
  ASSERT_TRUE(serial.banding);
  const quality::PreparedReference prepared(img, 3, quality::PreparedReference::Use::Palette);
  const std::pair<bool, std::size_t> variants[] = {{false, 3}, {true, 1}, {true, 3}};
  for (const auto& [with_reference, threads] : variants) {
    s.reference = with_reference ? &prepared : nullptr;
    s.threads = threads;
    const PaletteCandidate c = build(img, h, s);
    EXPECT_EQ(c.png, serial.png) << with_reference << " " << threads;
    EXPECT_EQ(c.indices, serial.indices) << with_reference << " " << threads;
    EXPECT_EQ(c.score, serial.score) << with_reference << " " << threads;
    EXPECT_EQ(c.banding, serial.banding) << with_reference << " " << threads;
  }
}

TEST(MergeNearDuplicates, RadiusAlphaAndHeavyUse) {
  std::vector<PaletteEntry> entries = {
      PaletteEntry::from_rgba(rgba(100, 100, 100)),       // 0
      PaletteEntry::from_rgba(rgba(101, 100, 100)),       // 1: within 2 of 0
      PaletteEntry::from_rgba(rgba(100, 100, 100, 128)),  // 2: same colour, other alpha
      PaletteEntry::from_rgba(rgba(104, 100, 100)),       // 3: 3 away from 1
      PaletteEntry::from_rgba(rgba(10, 10, 10)),          // 4
  };
  // Entry 1 is the most used: it represents 0 and, within radius 2, not 3.
  std::vector<std::uint32_t> counts = {10, 50, 40, 5, 1};
  EXPECT_EQ(merge_near_duplicate_entries(entries, counts, 2.0f), (std::vector<std::uint8_t>{1, 1, 2, 3, 4}));
  EXPECT_EQ(merge_near_duplicate_entries(entries, counts, 0.5f), (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
  // Equal counts: the lower entry number represents.
  EXPECT_EQ(merge_near_duplicate_entries(entries, std::vector<std::uint32_t>{1, 1, 1, 1, 1}, 1.0f),
            (std::vector<std::uint8_t>{0, 0, 2, 3, 4}));
  // A heavily used entry (at least 4096 and 1 % of all uses) only merges within 2.5 once r >= 2.5.
  counts = {10000, 20000, 1, 9000, 1};
  EXPECT_EQ(merge_near_duplicate_entries(entries, counts, 4.0f), (std::vector<std::uint8_t>{1, 1, 2, 3, 4}));
  counts = {10000, 20000, 1, 9, 1};
  EXPECT_EQ(merge_near_duplicate_entries(entries, counts, 4.0f), (std::vector<std::uint8_t>{1, 1, 2, 1, 4}));
}

TEST(MergeNearDuplicates, ApplyRewritesOnlyTheGivenRows) {
  std::vector<PaletteEntry> entries = {PaletteEntry::from_rgba(rgba(1, 2, 3)), PaletteEntry::from_rgba(rgba(4, 5, 6))};
  Bytes indices = {1, 1, 1, 1, 1, 1};  // 2 x 3
  RgbaImage recon = image_of(2, 3, rgba(4, 5, 6));
  apply_merge_rows(indices, recon, entries, std::vector<std::uint8_t>{0, 0}, 2, 1, 9);
  EXPECT_EQ(indices, (Bytes{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(recon.rgba[0], 4);
  EXPECT_EQ(recon.rgba[8], 1);
  EXPECT_EQ(recon.rgba[23], 255);
}

TEST(PaletteRefinement, WholeImageMergeRenumbersAndWritesInUsageOrder) {
  // Two near-identical colours and a distant one.
  RgbaImage img = image_of(64, 64, rgba(200, 10, 10));
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x)
      if (x < 32) set_pixel(img, x, y, (x + y) % 2 ? rgba(50, 60, 70) : rgba(51, 60, 70));
  const Histogram h = Histogram::from_image(img);
  ASSERT_EQ(h.size(), 3u);
  PaletteCandidateSettings s;
  s.refinement.mode = 2;
  s.refinement.global_radius = 1.5f;
  PaletteCandidate c = build(img, h, s);
  EXPECT_TRUE(c.usage_order);
  ASSERT_EQ(c.palette.size(), 2u);
  const RgbaImage shown = paint(c.palette, c.indices, 64, 64);
  png_encoder::expect_valid_png(c.png, shown, "merged");
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < shown.pixel_count(); ++i)
    colours.insert(shown.rgba[4 * i] | shown.rgba[4 * i + 1] << 8 | shown.rgba[4 * i + 2] << 16);
  EXPECT_EQ(colours.size(), 2u);
  EXPECT_TRUE(colours.count(0x0A0AC8u));
  EXPECT_LT(c.score, 1.0);

  // Without refinement the three colours stay and the picture is exact.
  PaletteCandidate plain = build(img, h, PaletteCandidateSettings{});
  EXPECT_EQ(plain.palette.size(), 3u);
  EXPECT_EQ(paint(plain.palette, plain.indices, 64, 64).rgba, img.rgba);
}

TEST(PaletteRefinement, BusyBandsStartTheBandMerge) {
  std::mt19937 rng(9);
  RgbaImage noise = image_of(320, 512);
  for (std::size_t i = 0; i < noise.pixel_count(); ++i)
    for (int k = 0; k < 3; ++k) noise.rgba[4 * i + k] = static_cast<std::uint8_t>(rng());
  // From a quarter of the height (band 4) the first window of busy bands starts at band 4.
  EXPECT_EQ(busy_band_start_row(noise), 4u * 32 + 36);

  // Calm upper half (bands 0-7): the window of bands 7-10 is the first with three busy ones.
  RgbaImage half = noise;
  std::fill(half.rgba.begin(), half.rgba.begin() + 320 * 256 * 4, 128);
  EXPECT_EQ(busy_band_start_row(half), 7u * 32 + 36);

  // Too narrow, too low, or calm: none.
  RgbaImage narrow = image_of(319, 512);
  for (std::size_t i = 0; i < narrow.pixel_count(); ++i)
    for (int k = 0; k < 3; ++k) narrow.rgba[4 * i + k] = static_cast<std::uint8_t>(rng());
  EXPECT_FALSE(busy_band_start_row(narrow));
  EXPECT_FALSE(busy_band_start_row(image_of(320, 255)));
  EXPECT_FALSE(busy_band_start_row(image_of(640, 512, rgba(9, 9, 9))));
}

TEST(PaletteRefinement, BandMergeTouchesOnlyRowsBelowTheStart) {
  std::mt19937 rng(5);
  // Noise in 12 grey pairs one value apart: busy everywhere, with near duplicates to merge.
  RgbaImage img = image_of(320, 256);
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    const std::uint8_t v = static_cast<std::uint8_t>(rng() % 12 * 20 + rng() % 2);
    img.rgba[4 * i] = img.rgba[4 * i + 1] = img.rgba[4 * i + 2] = v;
  }
  const Histogram h = Histogram::from_image(img);
  ASSERT_EQ(h.size(), 24u);
  const std::optional<std::uint32_t> start = busy_band_start_row(img);
  ASSERT_EQ(start, 2u * 32 + 36);
  PaletteCandidateSettings s;
  s.refinement = PaletteRefinement{0, 0.0f, 2.0f, 0.0f};
  PaletteCandidate c = build(img, h, s);
  const RgbaImage shown = paint(c.palette, c.indices, 320, 256);
  png_encoder::expect_valid_png(c.png, shown, "band merge");
  auto distinct_in_rows = [&](std::uint32_t from, std::uint32_t to) {
    std::set<std::uint8_t> greys;
    for (std::size_t i = std::size_t{from} * 320; i < std::size_t{to} * 320; ++i) greys.insert(shown.rgba[4 * i]);
    return greys.size();
  };
  EXPECT_EQ(distinct_in_rows(0, *start), 24u);  // above the start the exact colours stay
  EXPECT_EQ(distinct_in_rows(*start, 256), 12u);
  EXPECT_EQ(c.palette.size(), 24u);

  // Mode 1 merges again with the wider radius from the start to five eighths of the height (160):
  // greys 20 apart (35 in RGB) fall together there, and only there.
  s.refinement = PaletteRefinement{1, 35.0f, 2.0f, 0.0f};
  PaletteCandidate upper = build(img, h, s);
  const RgbaImage upper_shown = paint(upper.palette, upper.indices, 320, 256);
  png_encoder::expect_valid_png(upper.png, upper_shown, "upper merge");
  auto distinct_upper = [&](std::uint32_t from, std::uint32_t to) {
    std::set<std::uint8_t> greys;
    for (std::size_t i = std::size_t{from} * 320; i < std::size_t{to} * 320; ++i) greys.insert(upper_shown.rgba[4 * i]);
    return greys.size();
  };
  EXPECT_EQ(distinct_upper(0, *start), 24u);
  EXPECT_LT(distinct_upper(*start, 160), 12u);
  EXPECT_EQ(distinct_upper(160, 256), 12u);
}

}  // namespace
}  // namespace kelvane::pipeline
