/*
 * Pins the exact text of modes and formats: custom(80) prints its value as "Custom(80)", while
 * WebP reads "Webp" as an output format and "WebP" as an input format.
 */
#include <gtest/gtest.h>

#include "base/types.h"

namespace kelvane {
namespace {

TEST(Types, DebugAndDisplayTexts) {
  EXPECT_EQ(debug_text(QualityMode::smart()), "Smart");
  EXPECT_EQ(debug_text(QualityMode::high_fidelity()), "HighFidelity");
  EXPECT_EQ(debug_text(QualityMode::custom(80)), "Custom(80)");
  EXPECT_EQ(debug_text(QualityMode::target_size(1000)), "TargetSize { max_bytes: 1000 }");
  EXPECT_EQ(debug_text(OutputFormat::Webp), "Webp");
  EXPECT_EQ(display_text(InputFormat::WebP), "WebP");
  EXPECT_EQ(display_text(InputFormat::HEIC), "HEIC");
}

}  // namespace
}  // namespace kelvane
