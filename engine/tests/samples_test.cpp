/*
 * Pins byte-exact widening and narrowing of samples, including inputs that end mid-pixel.
 */
#include "base/samples.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(Samples, NarrowAndExpand) {
  // Big-endian pairs round to nearest: 0x0081 / 257 is about 0.502, giving 1, while 0x0080 gives
  // 0; the unpaired 0x12 is dropped.
  EXPECT_EQ(narrow_16_to_8(Bytes{0xFF, 0xFF, 0x80, 0x80, 0x00, 0x81, 0x00, 0x80, 0x12}), (Bytes{255, 128, 1, 0}));
  EXPECT_EQ(gray_to_rgba(Bytes{7, 9}), (Bytes{7, 7, 7, 255, 9, 9, 9, 255}));
  EXPECT_EQ(gray_alpha_to_rgba(Bytes{7, 3, 1}), (Bytes{7, 7, 7, 3}));
  EXPECT_EQ(rgb_to_rgba(Bytes{1, 2, 3, 4, 5}), (Bytes{1, 2, 3, 255}));
}

}  // namespace
}  // namespace kelvane
