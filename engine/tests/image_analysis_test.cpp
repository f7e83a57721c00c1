#include "pipeline/image_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "base/color.h"
#include "quality/quality.h"
#include "rgba_fixture.h"

namespace kelvane::pipeline {
namespace {

using histogram::Histogram;
using test::image_of;
using test::set_pixel;

constexpr std::uint32_t grey(std::uint8_t v, std::uint8_t a = 255) {
  return v | std::uint32_t{v} << 8 | std::uint32_t{v} << 16 | std::uint32_t{a} << 24;
}

std::uint64_t total_count(const Histogram& h) {
  std::uint64_t sum = 0;
  h.for_each([&](std::uint32_t, std::uint32_t n) { sum += n; });
  return sum;
}

std::map<std::uint32_t, std::uint32_t> as_map(const Histogram& h) {
  std::map<std::uint32_t, std::uint32_t> m;
  for (const auto& c : h.to_weighted_colors()) m[c.color] = c.count;
  return m;
}

// Every pixel a different colour (up to 2^24), so sampling shows in the total count.
RgbaImage distinct_colours(std::uint32_t w, std::uint32_t h) {
  RgbaImage img = image_of(w, h);
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    img.rgba[4 * i] = static_cast<std::uint8_t>(i);
    img.rgba[4 * i + 1] = static_cast<std::uint8_t>(i >> 8);
    img.rgba[4 * i + 2] = static_cast<std::uint8_t>(i >> 16);
  }
  return img;
}

TEST(PaletteHistogram, ExactUpToAMegapixelAndFewColoursSampledBeyond) {
  // 1024 x 1024 with 4096 colours: the exact histogram.
  RgbaImage exact = image_of(1024, 1024);
  for (std::size_t i = 0; i < exact.pixel_count(); ++i) exact.rgba[4 * i] = static_cast<std::uint8_t>(i % 4096 / 16);
  for (std::size_t i = 0; i < exact.pixel_count(); ++i) exact.rgba[4 * i + 1] = static_cast<std::uint8_t>(i % 16);
  Histogram h = palette_histogram(exact);
  EXPECT_EQ(total_count(h), 1'048'576u);
  EXPECT_EQ(h.size(), 4096u);

  // One row more: sampled to about a million pixels.
  RgbaImage larger = distinct_colours(1025, 1024);
  Histogram s = palette_histogram(larger);
  EXPECT_LT(total_count(s), 1025u * 1024u);
  EXPECT_LE(s.size(), 262'144u + 2);

  // A megapixel of distinct colours has too many for the exact histogram: 262,144 samples.
  Histogram many = palette_histogram(distinct_colours(1024, 1024));
  EXPECT_LE(total_count(many), 262'144u + 2);
  EXPECT_GT(total_count(many), 200'000u);
}

TEST(PaletteHistogram, SampledHistogramKeepsUnsampledAlphaExtremes) {
  // A large opaque image whose only transparent pixel is off the sampling grid.
  RgbaImage img = image_of(2048, 1024, grey(90));
  const std::uint64_t stride = histogram::sampling_stride(2048, 1024, 1'048'576);
  ASSERT_GT(stride, 1u);
  set_pixel(img, 1, 0, grey(0, 0));
  Histogram h = palette_histogram(img);
  auto m = as_map(h);
  EXPECT_EQ(m[0], 1u);
  EXPECT_EQ(m.size(), 2u);

  // The same on a small image is exact: the transparent pixel counts once either way.
  RgbaImage small = image_of(8, 8, grey(90));
  set_pixel(small, 1, 0, grey(7, 0));
  EXPECT_EQ(as_map(palette_histogram(small)), (std::map<std::uint32_t, std::uint32_t>{{0u, 1u}, {grey(90), 63u}}));
}

TEST(EnsureAlphaExtremes, AddsMissingOpaqueAndTransparentOnce) {
  RgbaImage img = image_of(4, 1, grey(50, 128));
  set_pixel(img, 1, 0, grey(200));   // first opaque pixel
  set_pixel(img, 2, 0, grey(100));   // a later opaque one is not added
  set_pixel(img, 3, 0, grey(9, 0));  // transparent
  Histogram h;
  h.add_color(grey(50, 128), 5);
  ensure_alpha_extremes(img.rgba, h);
  EXPECT_EQ(as_map(h), (std::map<std::uint32_t, std::uint32_t>{{0u, 1u}, {grey(50, 128), 5u}, {grey(200), 1u}}));

  // Nothing missing: nothing changes; no transparent pixel: no transparent key.
  ensure_alpha_extremes(img.rgba, h);
  EXPECT_EQ(h.size(), 3u);
  RgbaImage opaque = image_of(2, 1, grey(3));
  Histogram only_translucent;
  only_translucent.add_color(grey(50, 128), 1);
  ensure_alpha_extremes(opaque.rgba, only_translucent);
  EXPECT_EQ(as_map(only_translucent), (std::map<std::uint32_t, std::uint32_t>{{grey(50, 128), 1u}, {grey(3), 1u}}));
}

TEST(SmoothnessHistogram, SmallImagesKeepTheirSampleAndLargeOnesTheirExtremes) {
  RgbaImage small = image_of(64, 64, grey(40));
  set_pixel(small, 5, 5, grey(9, 0));
  auto m = as_map(smoothness_histogram(small));
  EXPECT_EQ(m.size(), 2u);
  EXPECT_GT(m[grey(40)], 4000u);  // smooth pixels weigh more than one each

  RgbaImage large = image_of(2048, 1024, grey(40));
  set_pixel(large, 1, 0, grey(9, 0));
  EXPECT_EQ(as_map(smoothness_histogram(large))[0], 1u);
}

// A ramp of block means along x: block column k holds base + k/4 greys as a mix of two byte values,
// each block uniform in its own mix so the mean steps evenly. `jump_after` adds `jump` byte
// values to every block column after it.
RgbaImage ramp(std::uint8_t base, std::uint32_t width, std::uint32_t height, std::uint32_t quarter_steps,
               int jump_after = -1, int jump = 0) {
  RgbaImage img = image_of(width, height);
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t k = x / 8;
    const std::uint32_t sixty_fourths =
        k * quarter_steps * 16 + (jump_after >= 0 && int(k) > jump_after ? jump * 64 : 0);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint32_t inside = (y % 8) * 8 + x % 8;  // position inside the block
      const std::uint8_t v =
          static_cast<std::uint8_t>(base + sixty_fourths / 64 + (inside < sixty_fourths % 64 ? 1 : 0));
      set_pixel(img, x, y, grey(v));
    }
  }
  return img;
}

std::vector<std::uint8_t> tiles_of(const std::optional<GradientTileMask>& m) {
  return m ? m->tiles : std::vector<std::uint8_t>{};
}

TEST(GradientTileMask, MarksGentleRampsAndRejectsRealSteps) {
  // Mid grey (L about 0.68): quarter-value steps are gentle gradient steps.
  RgbaImage gentle = ramp(150, 128, 64, 1);
  auto means = quality::block_means(gentle, quality::WHITE_BACKGROUND);
  const float step = means.means[1].L - means.means[0].L;
  ASSERT_GT(step, 0.0005f);
  ASSERT_LT(step, 0.0035f);
  auto mask = gradient_tile_mask(gentle);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->tiles_per_row, 4u);
  EXPECT_EQ(mask->shift, 5);
  EXPECT_EQ(mask->tiles, (std::vector<std::uint8_t>(8, 1)));
  EXPECT_TRUE(mask->view().marks(100, 40));

  // Two byte values between block columns 5 and 6 (inside tile column 1): only that tile goes.
  auto stepped = gradient_tile_mask(ramp(150, 128, 64, 1, 5, 2));
  EXPECT_EQ(tiles_of(stepped), (std::vector<std::uint8_t>{1, 0, 1, 1, 1, 0, 1, 1}));

  // Steps of two values: too steep in mid grey, tolerated in the dark (L about 0.24).
  EXPECT_FALSE(gradient_tile_mask(ramp(150, 128, 64, 8)));
  auto dark = gradient_tile_mask(ramp(30, 128, 64, 8));
  EXPECT_EQ(tiles_of(dark), (std::vector<std::uint8_t>(8, 1)));

  // A flat image has no steps; an image at most 8 pixels wide has one block column.
  EXPECT_FALSE(gradient_tile_mask(image_of(128, 64, grey(150))));
  EXPECT_FALSE(gradient_tile_mask(ramp(150, 8, 64, 1)));
  EXPECT_TRUE(gradient_tile_mask(ramp(150, 16, 64, 1)));
}

TEST(SampledPreview, PointSamplesFromTheTopLeftCorner) {
  RgbaImage big = image_of(3000, 2000);
  for (std::size_t i = 0; i < big.pixel_count(); ++i) {
    big.rgba[4 * i] = static_cast<std::uint8_t>(i % 3000);
    big.rgba[4 * i + 1] = static_cast<std::uint8_t>(i / 3000);
  }
  auto preview = sampled_preview(big, 2'097'152);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, 1500u);
  EXPECT_EQ(preview->height, 1000u);
  for (std::uint32_t j : {0u, 1u, 999u})
    for (std::uint32_t i : {0u, 7u, 1499u}) {
      const std::uint8_t* p = preview->rgba.data() + (std::size_t{j} * 1500 + i) * 4;
      EXPECT_EQ(p[0], static_cast<std::uint8_t>(2 * i)) << i << "," << j;
      EXPECT_EQ(p[1], static_cast<std::uint8_t>(2 * j)) << i << "," << j;
    }
  // Rows copied in bands on several threads: the same preview.
  for (std::size_t threads : {2, 5}) {
    auto banded = sampled_preview(big, 2'097'152, threads);
    ASSERT_TRUE(banded);
    EXPECT_TRUE(banded->rgba == preview->rgba) << threads << " threads";
  }
  EXPECT_FALSE(sampled_preview(big, 6'000'000));
  EXPECT_FALSE(sampled_preview(big, 6'000'000 - 1) == std::nullopt);

  // Sides that do not divide by the step keep their last column and row.
  RgbaImage odd = image_of(5, 3);
  for (std::size_t i = 0; i < odd.pixel_count(); ++i) odd.rgba[4 * i] = static_cast<std::uint8_t>(i);
  auto small = sampled_preview(odd, 4);  // step ceil(sqrt(15 / 4)) = 2
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 3u);
  EXPECT_EQ(small->height, 2u);
  std::vector<std::uint8_t> reds;
  for (std::size_t i = 0; i < 6; ++i) reds.push_back(small->rgba[4 * i]);
  EXPECT_EQ(reds, (std::vector<std::uint8_t>{0, 2, 4, 10, 12, 14}));
}

TEST(SampledGrid, ColoursAndTransparency) {
  EXPECT_TRUE(sampled_colors_at_most(test::image_of(0, 10), 0));
  RgbaImage three = test::image_of(3, 1);
  test::set_pixel(three, 1, 0, 0xFF0000FFu);
  test::set_pixel(three, 2, 0, 0x800000FFu);  // same colour, other alpha: a third value
  EXPECT_FALSE(sampled_colors_at_most(three, 2));
  EXPECT_TRUE(sampled_colors_at_most(three, 3));
  EXPECT_DOUBLE_EQ(sampled_transparency(three), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(sampled_transparency(test::image_of(0, 0)), 0.0);
  // Translucent counts alpha 1..254 only, from 5 % of the samples on.
  RgbaImage row = test::image_of(20, 1);
  test::set_pixel(row, 0, 0, 0x00000000u);
  EXPECT_FALSE(sampled_translucent(row));
  test::set_pixel(row, 1, 0, 0xFE000000u);
  EXPECT_TRUE(sampled_translucent(row));
  test::set_pixel(row, 1, 0, 0xFF000000u);
  test::set_pixel(row, 2, 0, 0x01000000u);
  EXPECT_TRUE(sampled_translucent(row));
  RgbaImage wide = test::image_of(21, 1);
  test::set_pixel(wide, 5, 0, 0x80000000u);
  EXPECT_FALSE(sampled_translucent(wide));  // 1 of 21 is under 5 %
  EXPECT_FALSE(sampled_translucent(test::image_of(0, 3, 0x7F000000u)));
  // 1000 x 1000 samples every third pixel: off-grid colours and alpha are not seen.
  RgbaImage grid = test::image_of(1000, 1000);
  for (std::uint32_t y = 0; y < 1000; ++y)
    for (std::uint32_t x = 0; x < 1000; ++x)
      if (x % 3 || y % 3) test::set_pixel(grid, x, y, 0x00000000u + x);
  EXPECT_TRUE(sampled_colors_at_most(grid, 1));
  EXPECT_DOUBLE_EQ(sampled_transparency(grid), 0.0);
}

RgbaImage filled(std::uint32_t w, std::uint32_t h, auto colour_at) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::array<std::uint8_t, 4> c = colour_at(x, y);
      std::memcpy(img.rgba.data() + (std::size_t{y} * w + x) * 4, c.data(), 4);
    }
  return img;
}

// The share oklab_step_fraction gives, counted the plain way: every step-th pixel from (1, 1), each
// colour converted where it is read.
double plain_step_fraction(const RgbaImage& image) {
  const std::uint64_t w = image.width, h = image.height;
  const auto step = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(w * h) / 200000.0)));
  auto lab = [&](std::uint64_t x, std::uint64_t y) {
    const std::uint8_t* p = image.rgba.data() + (y * w + x) * 4;
    return srgb_to_oklab(p[0], p[1], p[2]);
  };
  auto dist2 = [](const Oklab& a, const Oklab& b) {
    const float dl = a.L - b.L, da = a.a - b.a, db = a.b - b.b;
    return dl * dl + da * da + db * db;
  };
  std::uint64_t sampled = 0, counted = 0;
  for (std::uint64_t y = 1; y < h; y += step)
    for (std::uint64_t x = 1; x < w; x += step) {
      ++sampled;
      counted += std::max(dist2(lab(x, y), lab(x - 1, y)), dist2(lab(x, y), lab(x, y - 1))) > 0.0016f;
    }
  return static_cast<double>(counted) / static_cast<double>(sampled);
}

TEST(OklabStepFraction, Cases) {
  using C = std::array<std::uint8_t, 4>;
  EXPECT_EQ(oklab_step_fraction(filled(1, 100, [](auto, auto) { return C{1, 2, 3, 255}; })), 1.0);
  EXPECT_EQ(oklab_step_fraction(filled(50, 40, [](auto, auto) { return C{90, 20, 200, 255}; })), 0.0);
  // Left half black, right half white: only the samples at x = 5 see an edge, 9 of 81.
  auto split = filled(10, 10, [](std::uint32_t x, auto) { return x < 5 ? C{0, 0, 0, 255} : C{255, 255, 255, 255}; });
  EXPECT_DOUBLE_EQ(oklab_step_fraction(split), 9.0 / 81.0);
  // Alpha is ignored; a one-level step in a dark grey is below the threshold.
  auto subtle = filled(10, 10, [](std::uint32_t x, auto) {
    return C{40, 40, static_cast<std::uint8_t>(40 + (x & 1)), static_cast<std::uint8_t>(x * 20)};
  });
  EXPECT_EQ(oklab_step_fraction(subtle), 0.0);
  // 1000 x 1000 samples every third pixel from (1, 1): with white columns at x % 3 == 0 every sample
  // sits right of an edge, where sampling every pixel would count only two thirds.
  auto stripes = filled(1000, 1000, [](std::uint32_t x, auto) {
    return x % 3 == 0 ? C{255, 255, 255, 255} : C{0, 0, 0, 255};
  });
  EXPECT_EQ(oklab_step_fraction(stripes), 1.0);
  // Counted in bands of rows on several threads: the same share, to the last bit, whether every
  // pixel is sampled (400 x 300, each band starting with a row of its own above it) or every third.
  for (const auto& [w, h] : {std::pair{1100u, 900u}, std::pair{400u, 300u}}) {
    std::uint32_t seed = 7;
    auto patches = filled(w, h, [&](std::uint32_t x, std::uint32_t y) {
      seed = seed * 1664525u + 1013904223u;
      const bool busy = (x / 50 + y / 70) % 3 == 0;
      return C{static_cast<std::uint8_t>(busy ? seed >> 24 : x / 5), static_cast<std::uint8_t>(y / 4), 90, 255};
    });
    const double one = oklab_step_fraction(patches);
    // Random colours beside ramps: conversions kept for colours met before must be those colours'.
    EXPECT_EQ(one, plain_step_fraction(patches)) << w;
    EXPECT_GT(one, 0.1) << w;
    EXPECT_LT(one, 0.9) << w;
    for (std::size_t threads : {2, 3, 8}) EXPECT_EQ(oklab_step_fraction(patches, threads), one) << w << " " << threads;
  }
}

TEST(ChromaDetailFraction, CountsColourThatHalfResolutionChromaAveragesAway) {
  using C = std::array<std::uint8_t, 4>;
  const C red{220, 30, 30, 255}, green{30, 200, 40, 255}, black{0, 0, 0, 255}, white{255, 255, 255, 255};
  struct Case {
    const char* name;
    RgbaImage image;
    double share;
  } cases[] = {
      // Colour that changes from one pixel to the next: every cell loses it.
      {"red and green columns", filled(64, 48, [&](std::uint32_t x, auto) { return x % 2 ? red : green; }), 1.0},
      // The same colours in 2-pixel columns: each cell is one colour, nothing is lost.
      {"two-pixel columns", filled(64, 48, [&](std::uint32_t x, auto) { return x / 2 % 2 ? red : green; }), 0.0},
      // Detail of brightness alone is luma's, which keeps its resolution.
      {"black and white checks",
       filled(64, 48, [&](std::uint32_t x, std::uint32_t y) { return (x + y) % 2 ? white : black; }), 0.0},
      // A colour ramp changes too slowly within a cell to count.
      {"colour ramp",
       filled(256, 16,
              [](std::uint32_t x, auto) {
                return C{static_cast<std::uint8_t>(x), 90, static_cast<std::uint8_t>(255 - x), 255};
              }),
       0.0},
      // A red dot in every fourth cell of a grey picture.
      {"sparse dots",
       filled(64, 64,
              [&](std::uint32_t x, std::uint32_t y) {
                return x % 4 == 0 && y % 4 == 0 ? red : C{128, 128, 128, 255};
              }),
       0.25},
      {"one pixel", filled(1, 1, [&](auto, auto) { return red; }), 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(chroma_detail_fraction(c.image, 0.04f), c.share) << c.name;
  // Sampled on a large picture and counted in bands: the same share on any number of threads.
  auto mixed = filled(1500, 1100, [&](std::uint32_t x, std::uint32_t y) {
    return (x / 100 + y / 100) % 3 == 0 ? (x % 2 ? red : green) : C{static_cast<std::uint8_t>(x / 6), 80, 80, 255};
  });
  const double one = chroma_detail_fraction(mixed, 0.04f);
  EXPECT_GT(one, 0.2);
  EXPECT_LT(one, 0.5);
  for (std::size_t threads : {2, 5}) EXPECT_EQ(chroma_detail_fraction(mixed, 0.04f, threads), one) << threads;
}

TEST(ExactIndexMap, Cases) {
  const std::uint32_t red = 0xFF0000FF, blue = 0xFFFF0000, clear = 0;
  using C = std::array<std::uint8_t, 4>;
  auto img = filled(3, 1, [](std::uint32_t x, auto) { return x == 1 ? C{0, 0, 255, 255} : C{255, 0, 0, 255}; });
  std::vector<std::uint32_t> twice = {red, red, blue};
  EXPECT_EQ(exact_index_map(twice, img), (Bytes{1, 2, 1}));
  std::vector<std::uint32_t> only_red = {red};
  EXPECT_FALSE(exact_index_map(only_red, img));

  auto transparent = filled(2, 1, [](std::uint32_t x, auto) { return x == 0 ? C{0, 0, 0, 0} : C{255, 0, 0, 255}; });
  std::vector<std::uint32_t> with_clear = {clear, red};
  EXPECT_EQ(exact_index_map(with_clear, transparent), (Bytes{0, 1}));
  auto coloured_clear = filled(1, 1, [](auto, auto) { return C{255, 0, 0, 0}; });
  std::vector<std::uint32_t> listed = {0x000000FF};
  EXPECT_FALSE(exact_index_map(listed, coloured_clear));

  EXPECT_EQ(exact_index_map(twice, RgbaImage{}), Bytes{});
  std::vector<std::uint32_t> too_many(257, red);
  EXPECT_FALSE(exact_index_map(too_many, img));
}

namespace crops {

// A flat grey picture with a rectangle of pixel-sized noise (none when it is empty).
RgbaImage ramp_with_noise(std::uint32_t w, std::uint32_t h, PixelRect noisy) {
  RgbaImage img = image_of(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t v = 128;
      if (x >= noisy.x && x < noisy.x + noisy.width && y >= noisy.y && y < noisy.y + noisy.height)
        v = static_cast<std::uint8_t>((x * 2654435761u ^ y * 40503u) >> 7);
      set_pixel(img, x, y, grey(v));
    }
  return img;
}

}  // namespace crops

TEST(RepresentativeCrops, TheMostDetailedCellLeadsAndEveryCropIsAWholeAlignedCellInside) {
  struct Case {
    const char* name;
    std::uint32_t width, height, side;
    PixelRect noisy;
    std::size_t count;
    PixelRect first;
  };
  const Case cases[] = {
      {"detailed corner", 3072, 2048, 1024, {2048, 1024, 1024, 1024}, 3, {2048, 1024, 1024, 1024}},
      // The cells spread over 3000 x 2000 start at 0, 960 and 1920 across, 0 and 960 down: the one
      // holding most of the noise leads.
      {"detail off the grid", 3000, 2000, 1024, {1500, 300, 800, 600}, 3, {960, 0, 1024, 1024}},
      {"flat: the first cells", 2048, 2048, 1024, {}, 3, {0, 0, 1024, 1024}},
      {"thin strip", 5000, 300, 1024, {4100, 0, 400, 300}, 3, {3968, 0, 1024, 300}},
      {"smaller than a crop: the whole", 500, 400, 1024, {0, 0, 10, 10}, 1, {0, 0, 500, 400}},
      {"two cells", 2048, 1024, 1024, {}, 2, {0, 0, 1024, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaImage image = crops::ramp_with_noise(c.width, c.height, c.noisy);
    const std::vector<PixelRect> found = representative_crops(image, c.side, 3);
    ASSERT_EQ(found.size(), c.count);
    EXPECT_EQ(found[0], c.first);
    for (std::size_t i = 0; i < found.size(); ++i) {
      const PixelRect& r = found[i];
      EXPECT_EQ(r.width, std::min(c.side, c.width));
      EXPECT_EQ(r.height, std::min(c.side, c.height));
      EXPECT_LE(r.x + r.width, c.width);
      EXPECT_LE(r.y + r.height, c.height);
      EXPECT_EQ(r.x % 64, 0u);
      EXPECT_EQ(r.y % 64, 0u);
      for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(found[j] == r) << "crop " << i << " repeats crop " << j;
    }
    // The threads only share out the measuring.
    EXPECT_EQ(representative_crops(image, c.side, 1), found);
  }
  EXPECT_TRUE(representative_crops(image_of(0, 0), 1024).empty());
  EXPECT_TRUE(representative_crops(image_of(64, 64), 0).empty());
}

TEST(RepresentativeCrops, ATypicalAndTheSmoothestCellFollowTheMostDetailed) {
  // Four cells across: flat, a gentle ramp, mild noise, strong noise.
  RgbaImage image = image_of(4096, 1024);
  for (std::uint32_t y = 0; y < 1024; ++y)
    for (std::uint32_t x = 0; x < 4096; ++x) {
      const std::uint32_t cell = x / 1024, hash = (x * 2654435761u ^ y * 40503u) >> 7;
      const std::uint32_t v = cell == 0 ? 128 : cell == 1 ? 64 + x % 1024 / 8 : cell == 2 ? 120 + hash % 16 : hash;
      set_pixel(image, x, y, grey(static_cast<std::uint8_t>(v)));
    }
  const std::vector<PixelRect> found = representative_crops(image, 1024, 2);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].x, 3072u);  // strong noise
  EXPECT_EQ(found[1].x, 1024u);  // the median of four in order of detail: the ramp
  EXPECT_EQ(found[2].x, 0u);     // flat
}

TEST(SearchCrops, OnlyPicturesAboveTheThresholdTakeThem) {
  static_assert(CROP_SEARCH_FROM == 4096u * 4096u);
  EXPECT_TRUE(search_crops(image_of(4096, 4096)).empty());
  EXPECT_TRUE(search_crops(image_of(CROP_SIDE * 2, CROP_SIDE)).empty());
  EXPECT_EQ(search_crops(image_of(4160, 4096), 2).size(), 3u);
}

TEST(CropOf, CopiesTheRectangleAndTheColourFacts) {
  DecodedImage image;
  static_cast<RgbaImage&>(image) = crops::ramp_with_noise(300, 200, {});
  image.icc_profile = Bytes{1, 2, 3};
  image.source_format = InputFormat::JPEG;
  const DecodedImage crop = crop_of(image, {128, 64, 100, 50});
  ASSERT_EQ(crop.width, 100u);
  ASSERT_EQ(crop.height, 50u);
  EXPECT_EQ(crop.icc_profile, image.icc_profile);
  EXPECT_EQ(crop.source_format, InputFormat::JPEG);
  for (std::uint32_t y : {0u, 49u})
    for (std::uint32_t x : {0u, 99u})
      EXPECT_EQ(
          0, std::memcmp(crop.rgba.data() + (y * 100 + x) * 4, image.rgba.data() + ((y + 64) * 300 + x + 128) * 4, 4));
}

}  // namespace
}  // namespace kelvane::pipeline
