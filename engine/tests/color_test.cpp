#include <gtest/gtest.h>

#include <cmath>

#include "base/color.h"

namespace kelvane {
namespace {

TEST(Color, SrgbTableSwitchesBetween10And11) {
  const auto& t = SRGB_TO_LINEAR;
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[255], 1.0f);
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
  EXPECT_EQ(fast_cbrt(-1.0f), 0.0f);
}

}  // namespace
}  // namespace kelvane
