// Palette PNG and TIFF files of pictures large enough to be made on several threads, in dithering
// bands and compression slices: the bytes are the same on any thread count, independent readers
// (libpng, libtiff) read back exactly what was written, and the banded dithering scores as the
// one-pass dithering of a picture just below the size does.
#include <gtest/gtest.h>

#include <cmath>

#include "libpng_reader.h"
#include "pipeline/palette_candidate.h"
#include "png_path_test_support.h"
#include "quality/histogram.h"
#include "tiff/tiff_decode.h"
#include "tiff/tiff_encode.h"

namespace kelvane::pipeline {
namespace {

constexpr std::uint32_t SIDE = 4096;  // SIDE x SIDE is the first size made in bands and slices
static_assert(std::uint64_t{SIDE} * SIDE == PALETTE_BANDED_PIXELS);
static_assert(std::uint64_t{SIDE} * SIDE == tiff_encode::SLICED_STRIP_PIXELS);

PaletteCandidate candidate(const RgbaImage& image, const histogram::Histogram& colours, std::size_t threads) {
  PaletteCandidateSettings settings;
  settings.quality = 70;
  settings.deflate = deflate::DEFLATE_FAST;
  settings.large_picture_threads = threads;
  auto built = build_palette_candidate(image, colours, settings);
  EXPECT_TRUE(built) << (built ? "" : built.error().describe());
  return built ? std::move(*built) : PaletteCandidate{};
}

TEST(LargePicturePalette, BandedCandidateOnAnyThreadCountReadsBackAndScoresAsOnePass) {
  // Two smooth ramps across each other: 65,536 colours, so the structure-adaptive dithering.
  RgbaImage image = test::image_of(SIDE, SIDE);
  for (std::uint32_t y = 0; y < SIDE; ++y)
    for (std::uint32_t x = 0; x < SIDE; ++x)
      test::set_pixel(image, x, y,
                      test::rgba(static_cast<std::uint8_t>(x / 16), static_cast<std::uint8_t>(y / 16), 128));
  const histogram::Histogram colours = histogram::Histogram::from_image(image);
  const PaletteCandidate one = candidate(image, colours, 1);
  const PaletteCandidate three = candidate(image, colours, 3);
  ASSERT_FALSE(one.png.empty());
  EXPECT_TRUE(one.png == three.png);
  EXPECT_TRUE(one.indices == three.indices);
  EXPECT_EQ(one.score, three.score);

  const auto read = test::libpng_read(one.png);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->width, SIDE);
  ASSERT_EQ(read->height, SIDE);
  const auto& entries = one.palette.entries();
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < one.indices.size(); ++i) {
    const std::uint32_t c = entries.at(one.indices[i]).color;
    for (int k = 0; k < 4; ++k) wrong += read->rgba[4 * i + k] != static_cast<std::uint8_t>(c >> (8 * k));
  }
  EXPECT_EQ(wrong, 0u);

  // One row fewer is dithered in one pass over the whole picture.
  RgbaImage shorter = image;
  shorter.height = SIDE - 1;
  shorter.rgba.resize(shorter.pixel_count() * 4);
  const PaletteCandidate below = candidate(shorter, histogram::Histogram::from_image(shorter), 3);
  EXPECT_NEAR(one.score, below.score, 0.005);
  EXPECT_NEAR(static_cast<double>(one.png.size()), static_cast<double>(below.png.size()), 0.01 * below.png.size());
}

// Half grainy (slices of real matches and literals), half smooth.
TEST(LargePictureTiff, SlicedStripOnAnyThreadCountReadsBackExactly) {
  RgbaImage image = test::photo_like(SIDE, SIDE, 9);
  std::uint32_t state = 777;
  for (std::size_t i = image.rgba.size() / 2; i < image.rgba.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    if (i % 4 != 3) image.rgba[i] = static_cast<std::uint8_t>(image.rgba[i] + (state >> 28));
  }
  auto file = tiff_encode::encode_with_icc(image, {}, 1);
  ASSERT_TRUE(file) << file.error();
  auto other = tiff_encode::encode_with_icc(image, {}, 4);
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(*file == *other);
  auto read = tiff_decode::decode(*file, Limits{});
  ASSERT_TRUE(read) << read.error().describe();
  EXPECT_TRUE(read->rgba == image.rgba);
}

}  // namespace
}  // namespace kelvane::pipeline
