#include "base/orientation.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "decode_test_support.h"

namespace kelvane {
namespace {

using test::exif_block;

TEST(Orientation, ReadFromExif) {
  for (bool little : {true, false}) {
    for (bool prefix : {true, false}) {
      EXPECT_EQ(read_exif_orientation(exif_block(little, prefix, {{274, 3, 6}})), 6);
      EXPECT_EQ(read_exif_orientation(exif_block(little, prefix, {{256, 3, 9}, {274, 3, 8}})), 8);
    }
  }
  EXPECT_EQ(read_exif_orientation(exif_block(true, true, {{274, 4, 3}, {274, 3, 2}})), 2);  // LONG passed over
  EXPECT_EQ(read_exif_orientation(exif_block(true, true, {{274, 4, 3}})), std::nullopt);
  EXPECT_EQ(read_exif_orientation(exif_block(true, true, {{274, 3, 0}})), std::nullopt);
  EXPECT_EQ(read_exif_orientation(exif_block(true, true, {{274, 3, 9}})), std::nullopt);
  EXPECT_EQ(read_exif_orientation(exif_block(true, true, {})), std::nullopt);

  Bytes mixed = exif_block(true, false, {{274, 3, 6}});
  mixed[1] = 'M';
  EXPECT_EQ(read_exif_orientation(mixed), std::nullopt);
  // Cut inside the entry's value: none, never a read past the end.
  Bytes whole = exif_block(true, false, {{274, 3, 6}});
  for (std::size_t cut = 0; cut < 20; ++cut)
    EXPECT_EQ(read_exif_orientation(ByteView(whole).first(cut)), std::nullopt) << cut;
  EXPECT_EQ(read_exif_orientation(ByteView(whole).first(20)), 6);
}

// A 4 x 2 image whose pixel (x, y) has R = x, G = y.
DecodedImage four_by_two() {
  DecodedImage img;
  img.width = 4;
  img.height = 2;
  for (std::uint8_t y = 0; y < 2; ++y)
    for (std::uint8_t x = 0; x < 4; ++x) img.rgba.insert(img.rgba.end(), {x, y, 7, 255});
  return img;
}

std::vector<std::pair<int, int>> coords(const DecodedImage& img) {
  std::vector<std::pair<int, int>> out;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) out.emplace_back(img.rgba[i], img.rgba[i + 1]);
  return out;
}

TEST(Orientation, ApplyMovesWholePixels) {
  using V = std::vector<std::pair<int, int>>;
  struct Case {
    std::uint8_t orientation;
    std::uint32_t w, h;
    V pixels;  // output row by row: (source x, source y)
  } cases[] = {
      {1, 4, 2, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}},
      {2, 4, 2, {{3, 0}, {2, 0}, {1, 0}, {0, 0}, {3, 1}, {2, 1}, {1, 1}, {0, 1}}},
      {3, 4, 2, {{3, 1}, {2, 1}, {1, 1}, {0, 1}, {3, 0}, {2, 0}, {1, 0}, {0, 0}}},
      {4, 4, 2, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {5, 2, 4, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}},
      // First output row: the source's first column read bottom to top.
      {6, 2, 4, {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}, {3, 1}, {3, 0}}},
      {7, 2, 4, {{3, 1}, {3, 0}, {2, 1}, {2, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}}},
      {8, 2, 4, {{3, 0}, {3, 1}, {2, 0}, {2, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}}},
      {9, 4, 2, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}},
  };
  for (const auto& c : cases) {
    DecodedImage out = apply_orientation(four_by_two(), c.orientation);
    EXPECT_EQ(out.width, c.w) << int(c.orientation);
    EXPECT_EQ(out.height, c.h) << int(c.orientation);
    EXPECT_EQ(coords(out), c.pixels) << int(c.orientation);
    for (std::size_t i = 2; i < out.rgba.size(); i += 4) EXPECT_EQ(out.rgba[i], 7);
  }
  // A buffer that does not match its size is left alone.
  DecodedImage odd = four_by_two();
  odd.rgba.pop_back();
  DecodedImage same = apply_orientation(odd, 6);
  EXPECT_EQ(same.width, 4u);
  EXPECT_EQ(same.rgba, odd.rgba);
}

// A picture large enough to be turned in bands gives the one-thread result on any thread count, for
// every orientation (odd sides, so that no band edge falls on a neat boundary).
TEST(Orientation, BandsMatchOneThread) {
  DecodedImage img;
  img.width = 701;
  img.height = 333;
  img.rgba.resize(std::size_t{img.width} * img.height * 4);
  std::uint32_t seed = 1;
  for (std::uint8_t& v : img.rgba) v = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  for (std::uint8_t orientation = 2; orientation <= 8; ++orientation) {
    const DecodedImage one = apply_orientation(img, orientation, 1);
    for (std::size_t threads : {2, 3, 8}) {
      const DecodedImage many = apply_orientation(img, orientation, threads);
      EXPECT_EQ(many.width, one.width) << int(orientation) << ", " << threads;
      EXPECT_EQ(many.height, one.height) << int(orientation) << ", " << threads;
      EXPECT_TRUE(many.rgba == one.rgba) << int(orientation) << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace kelvane
