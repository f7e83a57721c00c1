#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "base/gamma.h"
#include "thread_count_test_support.h"

namespace kelvane {
namespace {

DecodedImage grey_with_gamma(std::optional<std::uint32_t> gamma, bool srgb = false, bool icc = false) {
  DecodedImage img;
  img.width = 2;
  img.height = 1;
  img.rgba = {64, 128, 200, 10, 0, 255, 1, 99};
  PngColorChunks chunks;
  chunks.gamma = gamma;
  chunks.srgb = srgb;
  chunks.srgb_intent = srgb ? 0 : 4;
  img.png_color = chunks;
  if (icc) img.icc_profile = Bytes{1, 2, 3};
  return img;
}

TEST(Gamma, PngGammaIsFoldedUnlessSrgb) {
  // Near the sRGB gamma, with an sRGB chunk or an ICC profile, or gamma 0: untouched, chunks kept.
  struct Keep {
    std::optional<std::uint32_t> gamma;
    bool srgb, icc;
  } keep[] = {{45455, false, false}, {45000, false, false}, {45910, false, false},       {100000, true, false},
              {100000, false, true}, {0, false, false},     {std::nullopt, false, false}};
  for (const auto& k : keep) {
    DecodedImage img = grey_with_gamma(k.gamma, k.srgb, k.icc);
    DecodedImage before = img;
    normalize_png_gamma(img);
    EXPECT_EQ(img.rgba, before.rgba);
    EXPECT_TRUE(img.png_color.has_value());
  }
  // Gamma 1.0 (100000) brightens by exponent 0.45455; alpha stays; the chunks go.
  DecodedImage img = grey_with_gamma(100000);
  normalize_png_gamma(img);
  EXPECT_FALSE(img.png_color.has_value());
  auto expect_mapped = [](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::lround(255.0 * std::pow(v / 255.0, 0.45455)));
  };
  Bytes expected = {expect_mapped(64), expect_mapped(128), expect_mapped(200), 10, 0, 255, expect_mapped(1), 99};
  EXPECT_EQ(img.rgba, expected);
  EXPECT_GT(img.rgba[0], 64);
  // 45911 is just outside the tolerance (|g - 45455| = 456).
  DecodedImage edge = grey_with_gamma(45911);
  normalize_png_gamma(edge);
  EXPECT_FALSE(edge.png_color.has_value());
}

// In bands on several threads, every sample maps as on one.
TEST(Gamma, SameOnEveryThreadCount) {
  DecodedImage img = grey_with_gamma(100000);
  img.width = 1500;
  img.height = 800;
  img.rgba.resize(std::size_t{img.width} * img.height * 4);
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>(i * 37 + i / 4099);
  const DecodedImage one = test::expect_same_on_every_thread_count(
      img, [](DecodedImage& copy, std::size_t threads) { normalize_png_gamma(copy, threads); });
  EXPECT_FALSE(one.png_color.has_value());
  EXPECT_NE(one.rgba, img.rgba);
}

}  // namespace
}  // namespace kelvane
