/*
 * Compares the PNG decoder with ImageMagick over the corpus, then with small hand-built files
 * whose samples, palette entries and colour chunks are known. The builders from the support header
 * assemble chunks into a file; tests add chunks to it or damage single bytes. Successful decodes
 * are compared exactly, pixel bytes and stored colour values alike, while broken input must give a
 * PNG decode error with a message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "decode_test_support.h"
#include "png/png_decode.h"

namespace kelvane {

// GoogleTest finds this by the argument's namespace, so it has to stay in kelvane itself, outside
// the unnamed namespace. Failed comparisons then print the error's description.
inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

namespace {

using namespace test;
namespace fs = std::filesystem;

TEST(DecodePng, CorpusMatchesImageMagick) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert");
  std::vector<fs::path> files = test::corpus_files("pngsuite");
  for (const auto& f : test::corpus_files("png")) files.push_back(f);
  for (const auto& f : test::corpus_files("screenshot"))
    if (f.extension() == ".png") files.push_back(f);
  KELVANE_REQUIRE_CORPUS("pngsuite", "png", "screenshot");
  TempDir tmp;
  for (const auto& file : files) {
    Bytes data = test::read_file(file);
    auto image = png_decode::decode(data, Limits{});
    // PngSuite names its deliberately corrupt files this way. The rule covers all three folders,
    // so a valid file added under a name starting with x would be expected to fail.
    bool broken = file.filename().string().starts_with("x");
    if (broken) {
      ASSERT_FALSE(image) << file;
      EXPECT_EQ(image.error().kind, EngineError::Kind::Decode) << file;
      continue;
    }
    ASSERT_TRUE(image) << file << ": " << image.error().describe();
    EXPECT_EQ(image->source_format, InputFormat::PNG);
    EXPECT_FALSE(image->exif_orientation);
    Bytes expected = reference_rgba(file, tmp);
    // Sizes are compared first, so that a wrong dimension stops the test before the pixel
    // comparison.
    ASSERT_EQ(image->rgba.size(), expected.size()) << file;
    EXPECT_TRUE(image->rgba == expected) << file;
  }
}

TEST(DecodePng, SixteenBitNarrowing) {
  // Four big-endian samples around the rounding point. A 16-bit value is divided by 257 and
  // rounded: 0x0081 is 129 / 257 = 0.502 and gives 1, 0x0080 is 0.498 and gives 0. Dropping the
  // low byte would give 0 for both.
  Bytes samples = {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x81, 0x00, 0x80};
  auto image = png_decode::decode(make_png(4, 1, 16, 0, samples), Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_EQ(image->rgba, (Bytes{255, 255, 255, 255, 128, 128, 128, 255, 1, 1, 1, 255, 0, 0, 0, 255}));
}

TEST(DecodePng, PaletteWithTransparency) {
  Bytes plte = {255, 0, 0, 0, 255, 0};
  // One alpha for two entries: entry 0 gets 77 and entry 1, beyond the end of tRNS, is opaque. The
  // indices are 1, 0, so the opaque green comes first.
  Bytes trns = {77};
  auto image =
      png_decode::decode(make_png(2, 1, 8, 3, {1, 0}, {png_chunk("PLTE", plte), png_chunk("tRNS", trns)}), Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_EQ(image->rgba, (Bytes{0, 255, 0, 255, 255, 0, 0, 77}));
}

TEST(DecodePng, ColourChunksAndProfileAsStored) {
  Bytes gama;
  put_be32(gama, 45455);
  Bytes chrm;
  // Eight values in file order: white point, red, green and blue, x before y, each times 100,000.
  for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) put_be32(chrm, v);
  // A profile libpng would refuse (its header claims a grey colour space for an RGB image): the
  // engine keeps it byte for byte.
  Bytes profile = test::profile_like(300);
  // Bytes 16 to 19 of an ICC header name the colour space.
  std::memcpy(profile.data() + 16, "GRAY", 4);
  // Profile name, its terminating NUL and compression method 0; the zlib stream follows.
  Bytes iccp = {'I', 'C', 'C', 0, 0};
  Bytes packed = zlib_compress(profile);
  iccp.insert(iccp.end(), packed.begin(), packed.end());

  auto image = png_decode::decode(
      rgba_png(3, 2,
               {png_chunk("gAMA", gama), png_chunk("cHRM", chrm), png_chunk("sRGB", {2}), png_chunk("iCCP", iccp)}),
      Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  ASSERT_TRUE(image->png_color);
  EXPECT_EQ(image->png_color->gamma, 45455u);
  EXPECT_EQ(image->png_color->chromaticities,
            (std::array<std::uint32_t, 8>{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}));
  EXPECT_TRUE(image->png_color->srgb);
  EXPECT_EQ(image->png_color->srgb_intent, 2);
  EXPECT_EQ(image->icc_profile, profile);

  auto gamma_only = png_decode::decode(rgba_png(3, 2, {png_chunk("gAMA", gama)}), Limits{});
  ASSERT_TRUE(gamma_only);
  ASSERT_TRUE(gamma_only->png_color);
  EXPECT_EQ(gamma_only->png_color->gamma, 45455u);
  EXPECT_FALSE(gamma_only->png_color->chromaticities);
  EXPECT_FALSE(gamma_only->png_color->srgb);
  // Valid intents are 0 to 3, so 4 marks that no sRGB chunk was read.
  EXPECT_EQ(gamma_only->png_color->srgb_intent, 4);

  Bytes damaged = png_chunk("gAMA", gama);
  // The last byte belongs to the chunk's CRC. An optional chunk that fails its check is dropped
  // and the image still decodes.
  damaged.back() ^= 1;
  auto plain = png_decode::decode(rgba_png(3, 2, {damaged}), Limits{});
  ASSERT_TRUE(plain) << plain.error().describe();
  EXPECT_FALSE(plain->png_color);
  EXPECT_FALSE(plain->icc_profile);
}

TEST(DecodePng, AnimatedRefused) {
  Bytes actl;
  // Frame count 2, then the number of plays, where 0 means endless.
  put_be32(actl, 2);
  put_be32(actl, 0);
  auto image = png_decode::decode(rgba_png(2, 2, {png_chunk("acTL", actl)}), Limits{});
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), EngineError::animated(InputFormat::PNG));
}

TEST(DecodePng, BrokenFilesGiveDecodeErrors) {
  Bytes good = rgba_png(8, 8);
  Bytes bad_ihdr_crc = good;
  // Behind the signature (8), the length and type (8) and the 13 data bytes: the first CRC byte of
  // IHDR.
  bad_ihdr_crc[8 + 8 + 13] ^= 0xFF;
  Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  Bytes bad_zlib = PNG_SIGNATURE;
  // The chunk structure is intact; only the compressed stream is bad. The low four bits of 0x5A
  // are 10, where zlib requires 8 for deflate.
  for (const Bytes& c : {ihdr(8, 8, 8, 6), png_chunk("IDAT", Bytes(40, 0x5A)), png_chunk("IEND", {})})
    bad_zlib.insert(bad_zlib.end(), c.begin(), c.end());
  Bytes no_idat = PNG_SIGNATURE;
  for (const Bytes& c : {ihdr(8, 8, 8, 6), png_chunk("IEND", {})}) no_idat.insert(no_idat.end(), c.begin(), c.end());
  Bytes bad_depth = PNG_SIGNATURE;
  // PNG allows bit depths of 1, 2, 4, 8 and 16 only.
  for (const Bytes& c : {ihdr(8, 8, 7, 6), png_chunk("IEND", {})})
    bad_depth.insert(bad_depth.end(), c.begin(), c.end());

  for (const Bytes* data : {&bad_ihdr_crc, &truncated, &bad_zlib, &no_idat, &bad_depth}) {
    auto image = png_decode::decode(*data, Limits{});
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind, EngineError::Kind::Decode);
    const auto* m = decode_message(image.error());
    ASSERT_NE(m, nullptr) << image.error().describe();
    EXPECT_EQ(m->format, InputFormat::PNG);
    EXPECT_FALSE(m->message.empty());
  }
}

TEST(DecodePng, WideImagePassesLibpngDefaults) {
  // 1,000,001 pixels wide: over libpng's default width limit, well within the engine's.
  const std::uint32_t w = 1'000'001;
  // One bit per pixel, 125,001 bytes for the row. 0xAA alternates ones and zeros, so the first
  // pixel is white and the second black.
  auto image = png_decode::decode(make_png(w, 1, 1, 0, Bytes((w + 7) / 8, 0xAA)), Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_EQ(image->width, w);
  EXPECT_EQ(image->rgba[0], 255);
  EXPECT_EQ(image->rgba[4], 0);
}

}  // namespace
}  // namespace kelvane
