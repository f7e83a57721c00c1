#include "quality/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "base/color.h"
#include "quality/histogram.h"
#include "quality/quantize.h"
#include "rgba_fixture.h"

namespace kelvane::dither {
namespace {

using quantize::pack_rgba;
using quantize::Palette;
using quantize::PaletteEntry;

constexpr std::uint32_t BLACK = pack_rgba(0, 0, 0, 255);
constexpr std::uint32_t WHITE = pack_rgba(255, 255, 255, 255);
constexpr std::uint32_t CLEAR = pack_rgba(0, 0, 0, 0);

using test::image_of;
using test::set_pixel;

std::uint32_t pixel(const RgbaImage& img, std::size_t i) {
  const std::uint8_t* p = &img.rgba[4 * i];
  return pack_rgba(p[0], p[1], p[2], p[3]);
}

Palette palette_of(std::vector<std::uint32_t> colors) { return *Palette::from_colors(colors); }

// A photo-like test image: smooth gradients, noise, a hard edge and a translucent corner.
RgbaImage test_image(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  RgbaImage img = image_of(w, h, BLACK);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      int n = static_cast<int>(rng() % 9) - 4;
      auto ch = [&](int v) { return static_cast<std::uint8_t>(std::clamp(v + n, 0, 255)); };
      std::uint8_t a = (x < w / 4 && y < h / 4) ? static_cast<std::uint8_t>(x * 255 / std::max(1u, w / 4)) : 255;
      if (x > w / 2 && y > h / 2)
        set_pixel(img, x, y, pack_rgba(ch(200), ch(40), ch(60), a));
      else
        set_pixel(img, x, y,
                  pack_rgba(ch(static_cast<int>(x * 255 / w)), ch(static_cast<int>(y * 255 / h)), ch(128), a));
    }
  return img;
}

Palette quantized(const RgbaImage& img, std::uint16_t colors) {
  return quantize::quantize(histogram::Histogram::from_image(img), {0.0001f, colors, 16});
}

void expect_pixels_hold_entries(const RgbaImage& img, const Bytes& indices, const Palette& palette) {
  ASSERT_EQ(indices.size(), img.pixel_count());
  for (std::size_t i = 0; i < indices.size(); ++i) {
    ASSERT_LT(indices[i], palette.size());
    ASSERT_EQ(pixel(img, i), palette.entries()[indices[i]].color) << "pixel " << i;
  }
}

TEST(Dither, EmptyImageOrPaletteGivesZerosAndLeavesTheImage) {
  const Palette empty = *Palette::sort_and_remap({});
  const Palette two = palette_of({BLACK, WHITE});
  RgbaImage img = image_of(3, 2, pack_rgba(1, 2, 3, 4));
  const RgbaImage before = img;
  EXPECT_EQ(dither_rows(img, empty, {}, std::nullopt, std::nullopt), Bytes(6, 0));
  EXPECT_EQ(dither_to_indices_structure_adaptive(img, empty, {}), Bytes(6, 0));
  EXPECT_EQ(img.rgba, before.rgba);
  RgbaImage flat = image_of(0, 5, 0);
  EXPECT_TRUE(dither_rows(flat, two, {}, std::nullopt, std::nullopt).empty());
  EXPECT_TRUE(dither_to_indices_structure_adaptive(flat, two, {}).empty());
}

TEST(Dither, RefusesBuffersShorterThanTheImage) {
  const Palette two = palette_of({BLACK, WHITE});
  RgbaImage img = image_of(4, 4, WHITE);
  const Bytes short_map(15, 255);
  EXPECT_THROW(dither_rows(img, two, {}, std::nullopt, std::span<const std::uint8_t>(short_map)),
               quantize::InternalFault);
  img.rgba.resize(4 * 15);
  EXPECT_THROW(dither_rows(img, two, {}, std::nullopt, std::nullopt), quantize::InternalFault);
  EXPECT_THROW(dither_to_indices_structure_adaptive(img, two, {}), quantize::InternalFault);
}

TEST(Dither, EveryPixelEndsAsItsEntry) {
  const RgbaImage source = test_image(61, 47, 1);
  const Palette palette = quantized(source, 40);
  std::mt19937 rng(2);
  Bytes strength(source.pixel_count());
  for (auto& b : strength) b = static_cast<std::uint8_t>(rng());
  const std::uint8_t blocks[] = {1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0};
  const BlockMask mask{blocks, 4, 4};

  RgbaImage a = source;
  expect_pixels_hold_entries(a, dither_rows(a, palette, {1.0f, 0.01f, 0.02f, true}, mask, std::nullopt), palette);
  RgbaImage b = source;
  expect_pixels_hold_entries(
      b, dither_rows(b, palette, {0.7f, 0.0f, 0.0f, false}, std::nullopt, std::span<const std::uint8_t>(strength)),
      palette);
  RgbaImage c = source;
  expect_pixels_hold_entries(c, dither_to_indices_structure_adaptive(c, palette, {1.0f, 0.0f, 0.0f, true}), palette);

  // A one-entry palette takes every pixel, with no error to spread.
  RgbaImage d = source;
  const Palette one = palette_of({pack_rgba(9, 8, 7, 255)});
  EXPECT_EQ(dither_rows(d, one, {}, std::nullopt, std::nullopt), Bytes(d.pixel_count(), 0));
  expect_pixels_hold_entries(d, Bytes(d.pixel_count(), 0), one);
}

// The forms that write into a caller's buffers give exactly the in-place results, whatever the
// buffers held before, and leave the source as it was.
TEST(Dither, WritingIntoSeparateBuffersMatchesInPlace) {
  const RgbaImage source = test_image(57, 300, 11);  // tall enough for the adaptive pass's bands
  const Palette palette = quantized(source, 36);
  const std::uint8_t blocks[] = {1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0};
  const BlockMask mask{blocks, 4, 4};
  const DitherParams params{0.85f, 0.02f, 0.04f, true};
  std::mt19937 rng(4);
  const std::size_t n = source.pixel_count();
  for (int adaptive = 0; adaptive < 2; ++adaptive) {
    RgbaImage in_place = source;
    const Bytes expected = adaptive ? dither_to_indices_structure_adaptive(in_place, palette, params, 3)
                                    : dither_rows(in_place, palette, params, mask, std::nullopt);
    Bytes out(4 * n), indices(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    for (auto& b : indices) b = static_cast<std::uint8_t>(rng());
    if (adaptive)
      dither_structure_adaptive_to(source, out, indices, palette, params, 3);
    else
      dither_rows_to(source, out, indices, palette, params, mask, std::nullopt);
    EXPECT_EQ(indices, expected) << adaptive;
    EXPECT_EQ(out, in_place.rgba) << adaptive;
  }
  EXPECT_EQ(source.rgba, test_image(57, 300, 11).rgba);

  // Empty palette: zero indices, the source's pixels copied. Short outputs are refused.
  Bytes out(4 * n, 7), indices(n, 7);
  dither_rows_to(source, out, indices, *Palette::sort_and_remap({}), params, std::nullopt, std::nullopt);
  EXPECT_EQ(indices, Bytes(n, 0));
  EXPECT_EQ(out, source.rgba);
  Bytes short_out(4 * n - 1);
  EXPECT_THROW(dither_rows_to(source, short_out, indices, palette, params, std::nullopt, std::nullopt),
               quantize::InternalFault);
  Bytes short_indices(n - 1);
  EXPECT_THROW(dither_structure_adaptive_to(source, out, short_indices, palette, params), quantize::InternalFault);
}

// The vector arithmetic against the one-value-at-a-time reference, bit for bit in the indices and
// the painted pixels: pictures with translucency, odd widths, the channel extremes and saturated
// colours far outside a muted palette (errors that pile up to the clamps), over palettes opaque and
// translucent, with every option that changes the per-pixel path.
TEST(Dither, VectorArithmeticMatchesTheScalarReference) {
  std::mt19937 rng(23);
  auto random_image = [&](std::uint32_t w, std::uint32_t h, bool translucent) {
    RgbaImage img = image_of(w, h, BLACK);
    for (std::size_t i = 0; i < img.pixel_count(); ++i) {
      const std::uint32_t v = rng();
      const std::uint8_t a = translucent ? static_cast<std::uint8_t>(v >> 24) : 255;
      set_pixel(img, i % w, i / w, (v & 0xFFFFFFu) | std::uint32_t{a} << 24);
    }
    return img;
  };
  // Only the channel extremes and the alpha bytes the target treats apart (0, 255) and next to them.
  RgbaImage extremes = image_of(33, 19, BLACK);
  const std::uint8_t levels[] = {0, 1, 254, 255};
  for (std::size_t i = 0; i < extremes.pixel_count(); ++i) {
    const std::uint32_t v = rng();
    set_pixel(extremes, i % 33, i / 33,
              pack_rgba(levels[v & 3], levels[v >> 2 & 3], levels[v >> 4 & 3], levels[v >> 6 & 3]));
  }
  const RgbaImage saturated = image_of(17, 9, pack_rgba(255, 0, 255, 255));
  // Flat runs of a few colours: transparent black next to opaque black (equal colour lanes), and a
  // grey matching two equal entries of the palette below (a tie the hint decides). The vector path
  // takes a repeated lookup's last answer.
  RgbaImage flats = image_of(29, 16, WHITE);
  const std::uint32_t runs[] = {pack_rgba(10, 200, 30, 255), CLEAR, BLACK, pack_rgba(128, 128, 128, 128),
                                pack_rgba(77, 77, 77, 255)};
  for (std::size_t i = 0; i < flats.pixel_count(); ++i) {
    const std::size_t x = i % 29, y = i / 29;
    set_pixel(flats, x, y, runs[(x / 7 + y / 5) % std::size(runs)]);
  }
  const struct {
    const char* name;
    RgbaImage image;
  } pictures[] = {
      {"photo-like, translucent corner", test_image(61, 47, 5)},
      {"noise, opaque, odd width", random_image(37, 23, false)},
      {"noise, translucent", random_image(40, 21, true)},
      {"channel and alpha extremes", extremes},
      {"one column", random_image(1, 29, true)},
      {"saturated far from the palette", saturated},
      {"flat runs", flats},
  };
  const std::uint8_t blocks[] = {1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0};
  const BlockMask mask{blocks, 4, 2};
  const DitherParams settings[] = {
      {1.0f, 0.0f, 0.0f, true}, {0.75f, 0.004f, 0.008f, true}, {0.6f, 0.05f, 0.3f, false}, {1.0f, 0.0f, 0.0f, false}};
  for (const auto& picture : pictures) {
    const Palette palettes[] = {
        quantized(picture.image, 12),
        quantized(picture.image, 256),
        palette_of({BLACK, WHITE, CLEAR, pack_rgba(128, 128, 128, 128)}),
        palette_of({pack_rgba(120, 110, 100, 255), pack_rgba(90, 100, 110, 255), pack_rgba(100, 100, 100, 60)}),
        palette_of({pack_rgba(77, 77, 77, 255), BLACK, pack_rgba(77, 77, 77, 255), CLEAR, pack_rgba(10, 200, 30, 255)}),
    };
    const std::size_t n = picture.image.pixel_count();
    Bytes strength(n);
    for (auto& b : strength) b = static_cast<std::uint8_t>(rng());
    for (std::size_t p = 0; p < std::size(palettes); ++p)
      for (const DitherParams& params : settings)
        for (int extra = 0; extra < 3; ++extra) {
          const std::optional<BlockMask> marked = extra == 1 ? std::optional<BlockMask>(mask) : std::nullopt;
          const std::optional<std::span<const std::uint8_t>> map =
              extra == 2 ? std::optional<std::span<const std::uint8_t>>(strength) : std::nullopt;
          Bytes vector_out(4 * n), vector_indices(n), scalar_out(4 * n), scalar_indices(n);
          dither_rows_to(picture.image, vector_out, vector_indices, palettes[p], params, marked, map,
                         DiffusionInstructions::Vector);
          dither_rows_to(picture.image, scalar_out, scalar_indices, palettes[p], params, marked, map,
                         DiffusionInstructions::Scalar);
          ASSERT_EQ(vector_indices, scalar_indices)
              << picture.name << ", palette " << p << ", strength " << params.strength << ", variant " << extra;
          ASSERT_EQ(vector_out, scalar_out) << picture.name << ", palette " << p;
        }
  }
}

TEST(Dither, StrengthZeroIsThePlainMappingAndStrengthIsClamped) {
  const RgbaImage source = test_image(40, 30, 3);
  const Palette palette = quantized(source, 24);
  RgbaImage none = source;
  const Bytes plain = dither_rows(none, palette, {0.0f, 0.0f, 0.0f, true}, std::nullopt, std::nullopt);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const std::uint8_t* p = &source.rgba[4 * i];
    Oklab lab = srgb_to_oklab(p[0], p[1], p[2]);
    float alpha = static_cast<float>(p[3]) / 255.0f;
    const auto& e = palette.entries()[plain[i]];
    ASSERT_EQ(quantize::palette_distance(lab.L, lab.a, lab.b, alpha, e.L, e.a, e.b, e.alpha),
              palette.nearest_oklab(lab.L, lab.a, lab.b, alpha).distance);
  }
  RgbaImage negative = source;
  EXPECT_EQ(dither_rows(negative, palette, {-2.0f, 0.0f, 0.0f, true}, std::nullopt, std::nullopt), plain);

  RgbaImage nan_strength = source;
  EXPECT_EQ(dither_rows(nan_strength, palette, {NAN, NAN, NAN, true}, std::nullopt, std::nullopt), plain);

  RgbaImage full = source, over = source, nan_zone = source;
  const Bytes one = dither_rows(full, palette, {1.0f, 0.0f, 0.0f, true}, std::nullopt, std::nullopt);
  EXPECT_EQ(dither_rows(over, palette, {3.0f, 0.0f, 0.0f, true}, std::nullopt, std::nullopt), one);
  EXPECT_EQ(dither_rows(nan_zone, palette, {1.0f, NAN, NAN, true}, std::nullopt, std::nullopt), one);
  EXPECT_NE(one, plain);
}

TEST(Dither, SerpentineWalksOddRowsRightToLeft) {
  // Row 0 matches exactly and passes nothing. In row 1 the first pixel walked becomes white and
  // pushes the next one walked down to black.
  const Palette bw = palette_of({BLACK, WHITE});
  RgbaImage img = image_of(2, 2, pack_rgba(149, 149, 149, 255));
  set_pixel(img, 0, 0, WHITE);
  set_pixel(img, 1, 0, WHITE);
  RgbaImage forward = img;
  EXPECT_EQ(dither_rows(img, bw, {1.0f, 0.0f, 0.0f, true}, std::nullopt, std::nullopt), (Bytes{1, 1, 0, 1}));
  EXPECT_EQ(dither_rows(forward, bw, {1.0f, 0.0f, 0.0f, false}, std::nullopt, std::nullopt), (Bytes{1, 1, 1, 0}));
}

TEST(Dither, DeadZoneKeepsCloseMatchesFromSpreadingError) {
  const Palette bw = palette_of({BLACK, WHITE});
  auto whites = [&](float lo, float hi) {
    RgbaImage img = image_of(64, 64, pack_rgba(20, 20, 20, 255));  // about 0.16 from black
    Bytes idx = dither_rows(img, bw, {1.0f, lo, hi, true}, std::nullopt, std::nullopt);
    return std::count(idx.begin(), idx.end(), 1);
  };
  EXPECT_GT(whites(0.0f, 0.0f), 10);  // about 0.7 % of the pixels in linear light
  EXPECT_EQ(whites(0.2f, 0.4f), 0);
}

TEST(Dither, MarkedBlocksSpreadErrorDespiteExactMatches) {
  // Pixel 0 is transparent white: it maps by alpha alone to the transparent entry at distance 0,
  // carrying a full white colour error. Only inside a marked block is 0.8 of it passed on, which
  // lifts the dark grey beside it to white.
  const Palette palette = palette_of({BLACK, WHITE, CLEAR});
  RgbaImage img = image_of(2, 1, pack_rgba(60, 60, 60, 255));
  set_pixel(img, 0, 0, pack_rgba(255, 255, 255, 0));
  const std::uint8_t first_marked[] = {1, 0};
  const BlockMask mask{first_marked, 2, 0};
  RgbaImage a = img, b = img, c = img;
  EXPECT_EQ(dither_rows(a, palette, {}, std::nullopt, std::nullopt), (Bytes{2, 0}));
  EXPECT_EQ(dither_rows(b, palette, {}, mask, std::nullopt), (Bytes{2, 1}));
  const Bytes off(2, 0);
  EXPECT_EQ(dither_rows(c, palette, {}, mask, std::span<const std::uint8_t>(off)), (Bytes{2, 0}));
  EXPECT_EQ(pixel(b, 0), CLEAR);
}

// ---- Structure-adaptive -------------------------------------------------------------------------

void expect_same_for_any_thread_count(const RgbaImage& source, const Palette& palette) {
  RgbaImage reference_image = source;
  const Bytes reference = dither_to_indices_structure_adaptive(reference_image, palette, {1.0f, 0.0f, 0.0f, true}, 1);
  expect_pixels_hold_entries(reference_image, reference, palette);
  for (std::size_t threads : {2u, 3u, 8u, 16u}) {
    RgbaImage img = source;
    EXPECT_EQ(dither_to_indices_structure_adaptive(img, palette, {1.0f, 0.0f, 0.0f, true}, threads), reference)
        << threads << " threads";
    EXPECT_EQ(img.rgba, reference_image.rgba) << threads << " threads";
  }
}

TEST(StructureAdaptive, SameResultForAnyThreadCount) {
  const RgbaImage source = test_image(83, 300, 5);
  Palette base = quantized(source, 48);
  // Duplicate entries make exact ties, where only the lookup hint decides.
  std::vector<PaletteEntry> entries = base.entries();
  for (std::size_t i = 0; i < 16; ++i) entries.push_back(entries[i * 2]);
  const Palette palette = *Palette::sort_and_remap(entries);

  expect_same_for_any_thread_count(source, palette);

  // Grey 128 twice: a query lighter than it finds the second copy first, a darker one the first
  // copy unless the hint already names the second. Lighter rows above darker ones thus map the
  // darker rows by whatever hint reaches them, which must not depend on how rows meet threads.
  RgbaImage halves = image_of(16, 256, pack_rgba(129, 129, 129, 255));
  for (std::size_t y = 128; y < 256; ++y)
    for (std::size_t x = 0; x < 16; ++x) set_pixel(halves, x, y, pack_rgba(127, 127, 127, 255));
  const std::uint32_t g = pack_rgba(128, 128, 128, 255);
  expect_same_for_any_thread_count(halves,
                                   palette_of({pack_rgba(124, 124, 124, 255), pack_rgba(132, 132, 132, 255), g, g}));
}

TEST(StructureAdaptive, BandsJoinWithoutSeams) {
  EXPECT_EQ(band_height(100), 100u);
  EXPECT_EQ(band_height(255), 255u);
  EXPECT_EQ(band_height(1000), 125u);
  EXPECT_EQ(band_height(257), 33u);

  const RgbaImage img = test_image(50, 40, 8);
  const Palette palette = quantized(img, 32);
  const std::size_t n = img.pixel_count();
  Bytes one_idx(n), one_edge(n), split_idx(n), split_edge(n);
  dither_band_worker({img.rgba, &palette, one_idx, one_edge, 50, 0, 40});
  for (std::uint64_t first : {0u, 13u, 14u, 30u}) {
    const std::uint64_t end = first == 0 ? 13 : first == 13 ? 14 : first == 14 ? 30 : 40;
    dither_band_worker({img.rgba, &palette, std::span<std::uint8_t>(split_idx).subspan(first * 50, (end - first) * 50),
                        std::span<std::uint8_t>(split_edge).subspan(first * 50, (end - first) * 50), 50, first,
                        end - first});
  }
  EXPECT_EQ(split_edge, one_edge);
  EXPECT_EQ(split_idx, one_idx);  // no two entries tie here
  EXPECT_EQ(one_edge[0], 0);      // the first pixel has no neighbours

  // Edge bytes: a squared step of 0.02 or more saturates.
  RgbaImage bw = image_of(2, 1, BLACK);
  set_pixel(bw, 1, 0, WHITE);
  Bytes idx(2), edge(2);
  dither_band_worker({bw.rgba, &palette, idx, edge, 2, 0, 1});
  EXPECT_EQ(edge, (Bytes{0, 255}));
  EXPECT_THROW(dither_band_worker({bw.rgba, &palette, idx, edge, 2, 0, 2}), quantize::InternalFault);
}

TEST(StructureAdaptive, StrengthMap) {
  const Palette bw = palette_of({BLACK, WHITE});
  const Palette one = palette_of({BLACK});
  const std::uint32_t w = 40, h = 40;
  const Bytes zeros(w * h, 0), steep(w * h, 255);

  // One entry: no boundaries, X = 0.8; the gradient factor alone scales it.
  EXPECT_EQ(structure_strength_map(zeros, zeros, one, w, h), Bytes(w * h, 204));
  EXPECT_EQ(structure_strength_map(zeros, steep, one, w, h), Bytes(w * h, 61));  // 0.8 x 0.3 x 255

  // Checkerboard: every pixel a boundary, density 1, v = 0.4.
  Bytes checker(w * h);
  for (std::size_t i = 0; i < checker.size(); ++i) checker[i] = static_cast<std::uint8_t>((i % w + i / w) % 2);
  EXPECT_EQ(structure_strength_map(checker, zeros, bw, w, h), Bytes(w * h, 102));

  // A vertical line between columns 19 and 20.
  Bytes halves(w * h);
  for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = i % w >= 20 ? 1 : 0;
  const Bytes strong = structure_strength_map(halves, zeros, bw, w, h);
  const Palette close = palette_of({pack_rgba(100, 100, 100, 255), pack_rgba(110, 110, 110, 255)});
  const Bytes weak = structure_strength_map(halves, zeros, close, w, h);
  const std::size_t row = 20 * w;
  EXPECT_EQ(strong[row + 19], 255);
  EXPECT_EQ(strong[row + 20], 255);
  EXPECT_NEAR(strong[row + 17], 229.5, 0.5);  // two away from contrast 0.1: X = 0.9
  EXPECT_NEAR(strong[row + 5], 229.5, 0.5);   // the contrast of the nearest boundary carries
  EXPECT_EQ(weak[row + 19], 255);
  EXPECT_EQ(weak[row + 18], 204);  // proximity 0.75 is lifted to 0.8
  EXPECT_EQ(weak[row + 5], 204);

  EXPECT_THROW(structure_strength_map(Bytes(w * h, 2), zeros, bw, w, h), quantize::InternalFault);
}

// ---- diffusion in row bands ----

// Three bands (1024, 1024 and 52 rows) of a noisy picture with a translucent corner.
constexpr std::uint32_t BANDED_W = 41, BANDED_H = 2 * DIFFUSION_BAND_ROWS + 52;

struct BandedCase {
  const char* name;
  bool adaptive;
  bool masked;
  bool strength_map;
};

// Every form of the banded pass: its bands are fixed by the picture, so 1, 2, 3 and 8 threads give
// the same bytes, in place and into separate buffers alike (in place, a band's lead-in rows must
// still be read as the source had them), and its first band, which starts at the top as the
// one-pass diffusion does, is that diffusion's rows exactly.
TEST(BandedDiffusion, SameBytesOnAnyThreadCountAndTheFirstBandAsOnePass) {
  const RgbaImage source = test_image(BANDED_W, BANDED_H, 17);
  const Palette palette = quantized(source, 40);
  const std::size_t n = source.pixel_count();
  const std::uint8_t blocks[] = {1, 0, 1, 0, 0, 1, 1, 0};
  const BlockMask mask{blocks, 2, 5};
  Bytes strength(n);
  for (std::size_t i = 0; i < n; ++i) strength[i] = static_cast<std::uint8_t>(i * 37 % 256);
  const DitherParams params{0.9f, 0.01f, 0.02f, true};
  const BandedCase cases[] = {{"plain", false, false, false},
                              {"marked blocks", false, true, false},
                              {"strength map", false, false, true},
                              {"structure-adaptive", true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<BlockMask> m = c.masked ? std::optional<BlockMask>(mask) : std::nullopt;
    const std::optional<std::span<const std::uint8_t>> map =
        c.strength_map ? std::optional<std::span<const std::uint8_t>>(strength) : std::nullopt;
    auto banded = [&](std::span<std::uint8_t> out, std::span<std::uint8_t> indices, const RgbaImage& from,
                      std::size_t threads) {
      if (c.adaptive)
        dither_structure_adaptive_banded_to(from, out, indices, palette, params, threads);
      else
        dither_rows_banded_to(from, out, indices, palette, params, m, map, threads);
    };
    Bytes out(4 * n), indices(n);
    banded(out, indices, source, 1);
    expect_pixels_hold_entries(RgbaImage{out, BANDED_W, BANDED_H}, indices, palette);
    for (std::size_t threads : {2u, 3u, 8u}) {
      Bytes other_out(4 * n, 0xAB), other_indices(n, 0xCD);
      banded(other_out, other_indices, source, threads);
      EXPECT_EQ(other_indices, indices) << threads << " threads";
      EXPECT_EQ(other_out, out) << threads << " threads";
    }
    RgbaImage in_place = source;
    Bytes in_place_indices(n);
    banded(in_place.rgba, in_place_indices, in_place, 3);
    EXPECT_EQ(in_place_indices, indices) << "in place";
    EXPECT_EQ(in_place.rgba, out) << "in place";

    Bytes one_out(4 * n), one_indices(n);
    if (c.adaptive)
      dither_structure_adaptive_to(source, one_out, one_indices, palette, params, 3);
    else
      dither_rows_to(source, one_out, one_indices, palette, params, m, map);
    const std::size_t first_band = std::size_t{BANDED_W} * DIFFUSION_BAND_ROWS;
    EXPECT_TRUE(std::equal(indices.begin(), indices.begin() + first_band, one_indices.begin()));
  }

  // A picture of one band is the one-pass diffusion's whole; degenerate inputs as dither_rows_to.
  for (std::uint32_t h : {1u, 300u, static_cast<std::uint32_t>(DIFFUSION_BAND_ROWS)}) {
    const RgbaImage small = test_image(23, h, 3);
    const std::size_t m = small.pixel_count();
    Bytes a(4 * m), ai(m), b(4 * m), bi(m);
    dither_rows_banded_to(small, a, ai, palette, params, std::nullopt, std::nullopt, 4);
    dither_rows_to(small, b, bi, palette, params, std::nullopt, std::nullopt);
    EXPECT_EQ(ai, bi) << h << " rows";
    EXPECT_EQ(a, b) << h << " rows";
  }
  Bytes empty_out(4 * n, 7), empty_indices(n, 7);
  dither_rows_banded_to(source, empty_out, empty_indices, *Palette::sort_and_remap({}), params, std::nullopt,
                        std::nullopt, 2);
  EXPECT_EQ(empty_indices, Bytes(n, 0));
  EXPECT_EQ(empty_out, source.rgba);
  Bytes short_out(4 * n - 1);
  EXPECT_THROW(dither_rows_banded_to(source, short_out, empty_indices, palette, params, std::nullopt, std::nullopt, 2),
               quantize::InternalFault);
  EXPECT_THROW(dither_rows_banded_to(source, empty_out, empty_indices, palette, params, std::nullopt,
                                     std::span<const std::uint8_t>(strength).first(n - 1), 2),
               quantize::InternalFault);
}

// Mean luminance error (linear light, output minus source) of each row of a picture.
std::vector<double> row_errors(const RgbaImage& source, ByteView out) {
  const auto& lin = SRGB_TO_LINEAR;
  std::vector<double> errors(source.height, 0.0);
  for (std::size_t y = 0; y < source.height; ++y) {
    double sum = 0.0;
    for (std::size_t x = 0; x < source.width; ++x) {
      const std::size_t i = 4 * (y * source.width + x);
      for (int k = 0; k < 3; ++k)
        sum += (k == 0 ? 0.2126 : k == 1 ? 0.7152 : 0.0722) * (lin[out[i + k]] - lin[source.rgba[i + k]]);
    }
    errors[y] = sum / source.width;
  }
  return errors;
}

// A ramp that does not change down its columns, on a coarse palette: the picture's top rows start
// the diffusion from no error at all, so a band started the same way would repeat them row for row,
// a seam across the picture. Led in by the rows above it, each band continues their pattern, and
// its first rows are on average as close to the ramp as any rows inside the bands.
TEST(BandedDiffusion, BandsJoinWithoutASeam) {
  const std::uint32_t w = 512, h = 2 * DIFFUSION_BAND_ROWS + 64;
  RgbaImage ramp = image_of(w, h, BLACK);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto v = static_cast<std::uint8_t>(40 + x * 160 / w);
      set_pixel(ramp, x, y, pack_rgba(v, v, v, 255));
    }
  const Palette greys = palette_of({pack_rgba(30, 30, 30, 255), pack_rgba(90, 90, 90, 255),
                                    pack_rgba(150, 150, 150, 255), pack_rgba(210, 210, 210, 255)});
  const std::size_t n = ramp.pixel_count();
  Bytes out(4 * n), indices(n);
  dither_rows_banded_to(ramp, out, indices, greys, {1.0f, 0.0f, 0.0f, true}, std::nullopt, std::nullopt, 3);
  const std::size_t rows = 16;
  const Bytes top(indices.begin(), indices.begin() + rows * w);
  const std::vector<double> errors = row_errors(ramp, out);
  double settled = 0.0;  // the largest mean error of the rows inside the bands
  for (std::size_t y = rows; y < h; ++y)
    if (y % DIFFUSION_BAND_ROWS >= rows) settled = std::max(settled, std::abs(errors[y]));
  for (std::size_t first = DIFFUSION_BAND_ROWS; first < h; first += DIFFUSION_BAND_ROWS) {
    const auto band = indices.begin() + static_cast<std::ptrdiff_t>(first * w);
    EXPECT_NE(Bytes(band, band + static_cast<std::ptrdiff_t>(rows * w)), top) << "band from row " << first;
    for (std::size_t y = first; y < first + rows; ++y) EXPECT_LE(std::abs(errors[y]), settled) << "row " << y;
  }
}

}  // namespace
}  // namespace kelvane::dither
