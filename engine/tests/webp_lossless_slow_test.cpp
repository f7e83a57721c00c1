// Lossless WebP files of pictures on either side of the size from which the quick lossless settings
// are taken: below it the default settings' bytes, above it the quick settings' bytes, and both
// decode to the picture exactly. Above it a translucent picture's lossy files are coded at method 5,
// whose alpha coding is far quicker than method 6's, and the files made from one converted source at
// several qualities are still the whole encodes.
#include <gtest/gtest.h>

#include <webp/encode.h>

#include "webp/webp_decode.h"
#include "webp/webp_encoder.h"

namespace kelvane::webp_encoder {
namespace {

// A picture with structure for the lossless transforms to work on: gradients, a checker and a
// sprinkle of noise.
RgbaImage textured(std::uint32_t width, std::uint32_t height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.rgba.resize(std::size_t{width} * height * 4);
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      std::uint8_t* p = image.rgba.data() + (std::size_t{y} * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x / 23 + ((state >> 20) == 0 ? 1 : 0));
      p[1] = static_cast<std::uint8_t>(y / 23);
      p[2] = ((x / 64 + y / 64) & 1) ? 200 : 40;
      p[3] = 255;
    }
  return image;
}

Bytes with_config(const RgbaImage& image, int method, float quality) {
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  config.lossless = 1;
  config.method = method;
  config.quality = quality;
  return *encode_with_config(image, config);
}

TEST(LargeLossless, QuickSettingsOnlyAboveTheThreshold) {
  struct Case {
    std::uint32_t width, height;
    bool quick;
  } cases[] = {
      {5792, 5793, false},  // 33,553,056 pixels
      {5793, 5793, true},   // 33,558,849 pixels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const RgbaImage image = textured(c.width, c.height);
    auto file = encode(image, false, 0, std::nullopt);
    ASSERT_TRUE(file.has_value());
    if (c.quick) {
      EXPECT_EQ(*file, with_config(image, 0, 25));
    } else {
      std::uint8_t* out = nullptr;
      const std::size_t size =
          WebPEncodeLosslessRGBA(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                                 static_cast<int>(4 * image.width), &out);
      EXPECT_EQ(*file, Bytes(out, out + size));
      WebPFree(out);
    }
    auto decoded = webp_decode::decode_rgba(*file, Limits{});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->rgba == image.rgba);
  }
}

TEST(LargeLossy, TranslucentPicturesAboveTheThresholdTakeMethodFive) {
  // The textured picture, its alpha falling from opaque at the top to clear at the bottom.
  RgbaImage image = textured(5793, 5793);  // 33,558,849 pixels
  const std::size_t row = std::size_t{image.width} * 4;
  for (std::size_t at = 3; at < image.rgba.size(); at += 4)
    image.rgba[at] = static_cast<std::uint8_t>(255 - at / row * 255 / image.height);
  auto config = lossy_config(sns_strength_for(image), 80);
  ASSERT_TRUE(config.has_value());
  config->method = 5;
  auto expected = encode_with_config(image, *config);
  ASSERT_TRUE(expected.has_value());
  auto file = encode(image, true, 80, std::nullopt);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, *expected);

  // The second file takes its colour data from a quicker encode and its alpha from the first: both
  // must follow the same rule to give the whole encode.
  auto source = LossySource::convert(image);
  ASSERT_TRUE(source.has_value());
  const std::optional<Bytes> no_profile;
  LossyFiles files(*source, no_profile, 2);
  auto first = files.at(60);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, *encode(image, true, 60, std::nullopt));
  auto second = files.at(80);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *expected);
  auto decoded = webp_decode::decode_rgba(*second, Limits{});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, image.width);
}

}  // namespace
}  // namespace kelvane::webp_encoder
