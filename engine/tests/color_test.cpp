/*
 * Checks the sRGB-to-linear table, the scalar Oklab conversion with its fast cube root, and the
 * SSE lanes version, which is held to the scalar result as its reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "base/color.h"
#include "base/oklab_lanes.h"

namespace kelvane {
namespace {

TEST(Color, SrgbTableSwitchesBetween10And11) {
  const auto& t = SRGB_TO_LINEAR;
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[255], 1.0f);
  // 10/255 is about 0.0392 and 11/255 about 0.0431, so the two entries straddle sRGB's 0.04045
  // threshold between the linear and power segments.
  EXPECT_FLOAT_EQ(t[10], (10.0f / 255.0f) / 12.92f);
  EXPECT_FLOAT_EQ(t[11], std::pow((11.0f / 255.0f + 0.055f) / 1.055f, 2.4f));
}

TEST(Color, OklabOfWhiteAndBlack) {
  Oklab w = srgb_to_oklab(255, 255, 255);
  EXPECT_NEAR(w.L, 1.0f, 1e-4f);
  EXPECT_NEAR(w.a, 0.0f, 1e-4f);
  EXPECT_NEAR(w.b, 0.0f, 1e-4f);
  Oklab k = srgb_to_oklab(0, 0, 0);
  EXPECT_EQ(k.L, 0.0f);
  EXPECT_NEAR(fast_cbrt(27.0f), 3.0f, 1e-5f);
  // Negative input gives 0, not the real cube root -1.
  EXPECT_EQ(fast_cbrt(-1.0f), 0.0f);
}

// The lanes form gives linear_to_oklab's bits: over the sRGB table's values, zero and negative
// inputs (whose cube roots are 0), values past 1, tiny and huge magnitudes and random bit patterns.
TEST(Color, OklabLanesMatchTheScalarConversionBitForBit) {
  std::vector<float> values = {0.0f, -0.0f, -1e-30f, -0.5f, 1e-38f, 1e-45f, 1.0f, 1.5f, 3.0e38f};
  for (float v : srgb_to_linear_table()) values.push_back(v);
  std::mt19937 rng(9);
  for (int i = 0; i < 3000; ++i) {
    std::uint32_t bits = rng();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // Bit patterns that are infinities or NaNs are dropped, so slightly fewer than 3000 may be
    // added.
    if (std::isfinite(v)) values.push_back(v);
  }
  // Comparing bytes tells -0.0 from 0.0, which == would not; two NaNs match whatever their
  // payloads.
  auto same = [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y)); };
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Different strides mix magnitudes and signs in one colour: i = 0 gives 0.0, -0.5, 1e-45.
    const float r = values[i], g = values[(i * 7 + 3) % values.size()], b = values[(i * 13 + 5) % values.size()];
    const Oklab want = linear_to_oklab(r, g, b);
    // _mm_store_ps needs a 16-byte aligned address.
    alignas(16) float got[4];
    _mm_store_ps(got, linear_to_oklab_lanes(_mm_setr_ps(r, g, b, 0.0f)));
    ASSERT_TRUE(same(got[0], want.L) && same(got[1], want.a) && same(got[2], want.b))
        << r << " " << g << " " << b << ": " << got[0] << " " << got[1] << " " << got[2];
  }
}

}  // namespace
}  // namespace kelvane
