#include "quality/histogram.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "rgba_fixture.h"

namespace kelvane::histogram {
namespace {

using test::image_of;
using test::set_pixel;

std::map<std::uint32_t, std::uint32_t> as_map(const Histogram& h) {
  std::map<std::uint32_t, std::uint32_t> m;
  for (const auto& c : h.to_weighted_colors()) m[c.color] = c.count;
  return m;
}

constexpr std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return r | g << 8 | b << 16 | static_cast<std::uint32_t>(a) << 24;
}

TEST(Histogram, TransparentPixelsAreOneColour) {
  RgbaImage img = image_of(2, 1);
  set_pixel(img, 0, 0, rgba(10, 20, 30, 0));
  set_pixel(img, 1, 0, rgba(0, 0, 0, 0));
  Histogram h = Histogram::from_image(img);
  EXPECT_EQ(h.size(), 1u);
  EXPECT_EQ(as_map(h), (std::map<std::uint32_t, std::uint32_t>{{0u, 2u}}));

  Histogram added;
  EXPECT_EQ(added.add_color(rgba(5, 6, 7, 0), 3), 3u);
  EXPECT_EQ(added.add_color(rgba(5, 6, 7, 0), 2), 5u);
  EXPECT_EQ(added.to_weighted_colors(), (std::vector<WeightedColor>{{0u, 5u}}));
  EXPECT_EQ(added.add_color(rgba(1, 1, 1, 1), 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(added.add_color(rgba(1, 1, 1, 1), 2), 1u);  // counts wrap
  // Keys are big-endian RGBA; the list gives colours with red in the low byte.
  added.add_color(rgba(1, 2, 3, 4), 1);
  EXPECT_EQ(added.size(), 3u);
  std::vector<std::uint32_t> keys;
  added.for_each([&](std::uint32_t key, std::uint32_t) { keys.push_back(key); });
  EXPECT_NE(std::find(keys.begin(), keys.end(), 0x01020304u), keys.end());
}

TEST(Histogram, CountsMatchAnIndependentTallyAndRepeat) {
  std::mt19937 rng(4);
  RgbaImage img = image_of(300, 200);
  for (auto& b : img.rgba) b = static_cast<std::uint8_t>(rng() % 8 * 36);  // ~4096 colours, many alpha-0
  img.rgba.push_back(77);  // trailing bytes that make no whole pixel are ignored
  img.rgba.push_back(78);
  std::map<std::uint32_t, std::uint32_t> tally;
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    const std::uint8_t* p = &img.rgba[4 * i];
    std::uint32_t c = p[3] == 0 ? 0 : rgba(p[0], p[1], p[2], p[3]);
    ++tally[c];
  }
  Histogram h = Histogram::from_image(img);
  EXPECT_EQ(h.size(), tally.size());
  EXPECT_EQ(as_map(h), tally);
  EXPECT_EQ(Histogram::from_image(img).to_weighted_colors(), h.to_weighted_colors());
  EXPECT_EQ(Histogram::from_image_sampled(img, 0).to_weighted_colors(), h.to_weighted_colors());
}

TEST(Histogram, SamplingStride) {
  struct Case {
    std::uint32_t w, h;
    std::size_t samples;
    std::uint64_t stride;
  };
  const Case cases[] = {
      {1000, 1000, 100000, 11},  // ceil 10 shares 2 and 5 with the width
      {640, 480, 307200, 1},
      {640, 480, 400000, 1},
      {640, 480, 0, 1},
      {640, 480, 307199, 3},  // ceil 2 shares 2 with 640
      {1, 1000, 10, 100},     // a width of 1 shares nothing
      {0, 5, 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(sampling_stride(c.w, c.h, c.samples), c.stride) << c.w << "x" << c.h;

  RgbaImage img = image_of(1000, 1000);
  std::size_t total = 0;
  for (const auto& c : Histogram::from_image_sampled(img, 100000).to_weighted_colors()) total += c.count;
  EXPECT_EQ(total, 90910u);
}

TEST(Histogram, SmoothnessWeights) {
  // A single pixel has no neighbours and weighs 4.
  Histogram one = Histogram::from_image_smoothness_weighted(image_of(1, 1, rgba(9, 9, 9, 255)), 0);
  EXPECT_EQ(as_map(one), (std::map<std::uint32_t, std::uint32_t>{{rgba(9, 9, 9, 255), 4u}}));

  // Halves meeting at x = 4: only the column left of the line steps across it and weighs 1.
  const std::uint32_t dark = rgba(20, 20, 20, 255), light = rgba(230, 230, 230, 255);
  RgbaImage halves = image_of(8, 4, dark);
  for (std::size_t y = 0; y < 4; ++y)
    for (std::size_t x = 4; x < 8; ++x) set_pixel(halves, x, y, light);
  EXPECT_EQ(as_map(Histogram::from_image_smoothness_weighted(halves, 0)),
            (std::map<std::uint32_t, std::uint32_t>{{dark, 4 * (3 * 4 + 1)}, {light, 4 * 4 * 4}}));

  // A step between the flat and the edge thresholds gets a weight in between; alpha plays no part.
  RgbaImage mid = image_of(2, 1, rgba(128, 128, 128, 255));
  set_pixel(mid, 1, 0, rgba(148, 128, 128, 7));  // squared step about 0.00094: 4 - 3 x 0.57 = 2.29
  EXPECT_EQ(as_map(Histogram::from_image_smoothness_weighted(mid, 0)),
            (std::map<std::uint32_t, std::uint32_t>{{rgba(128, 128, 128, 255), 2u}, {rgba(148, 128, 128, 7), 2u}}));

  // A buffer shorter than width x height is read only as far as it goes.
  RgbaImage shorter = image_of(4, 4, dark);
  shorter.rgba.resize(4 * 6);
  Histogram partial = Histogram::from_image_smoothness_weighted(shorter, 0);
  EXPECT_EQ(as_map(partial), (std::map<std::uint32_t, std::uint32_t>{{dark, 6 * 4}}));
}

}  // namespace
}  // namespace kelvane::histogram
