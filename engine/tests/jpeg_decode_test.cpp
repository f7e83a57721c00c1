#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/samples.h"
#include "decode_test_support.h"
#include "jpeg/jpeg_decode.h"

namespace kelvane {

void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

namespace {

using namespace test;
namespace fs = std::filesystem;

TEST(DecodeJpeg, CmykAndYcckConversions) {
  Bytes cmyk = {255, 128, 0, 255, 200, 100, 50, 128, 9};
  jpeg_decode::cmyk_to_rgba(cmyk);
  EXPECT_EQ(cmyk, (Bytes{255, 128, 0, 255, (200 * 128 + 127) / 255, (100 * 128 + 127) / 255, (50 * 128 + 127) / 255,
                         255, 9}));

  // Neutral YCC: R' = G' = B' = Y, then inverted and multiplied by K.
  Bytes ycck = {100, 128, 128, 255, 0, 128, 128, 128, 255, 0, 255, 255};
  jpeg_decode::ycck_to_rgba(ycck);
  EXPECT_EQ(ycck[0], 155);
  EXPECT_EQ(ycck[1], 155);
  EXPECT_EQ(ycck[2], 155);
  EXPECT_EQ(ycck[3], 255);
  EXPECT_EQ(ycck[4], 128);  // Y 0 inverts to 255, times K 128
  // Y 255, Cb 0, Cr 255: R' = 433 clamps to 255, G' = 208.35 and B' = 28.18 truncate; K 255.
  EXPECT_EQ(ycck[8], 0);
  EXPECT_EQ(ycck[9], 47);
  EXPECT_EQ(ycck[10], 227);
}

TEST(DecodeJpeg, CorpusMatchesDjpeg) {
  KELVANE_REQUIRE_TOOLS("djpeg");
  std::vector<fs::path> files = test::corpus_files("photo");
  for (const auto& f : test::corpus_files("screenshot"))
    if (f.extension() == ".jpg") files.push_back(f);
  KELVANE_REQUIRE_CORPUS("photo", "screenshot");
  TempDir tmp;
  for (const auto& file : files) {
    auto image = jpeg_decode::decode(test::read_file(file), Limits{});
    ASSERT_TRUE(image) << file << ": " << image.error().describe();
    EXPECT_EQ(image->source_format, InputFormat::JPEG);
    fs::path ppm = tmp / "ref.ppm";
    ASSERT_EQ(test::run_tool({"djpeg", "-rgb", "-outfile", ppm.string(), file.string()}).exit_code, 0) << file;
    Bytes rgb = pnm_pixels(test::read_file(ppm), image->pixel_count() * 3);
    ASSERT_FALSE(rgb.empty()) << file;
    EXPECT_TRUE(rgb_to_rgba(rgb) == image->rgba) << file;
  }
}

Bytes app2_icc(const Bytes& profile) {
  Bytes payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
  payload.insert(payload.end(), profile.begin(), profile.end());
  std::size_t len = payload.size() + 2;
  Bytes seg = {0xFF, 0xE2, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
  seg.insert(seg.end(), payload.begin(), payload.end());
  return seg;
}

Bytes insert_after_soi(Bytes jpeg, const Bytes& segment) {
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

TEST(DecodeJpeg, ExifOrientationAndProfile) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert", "exiftool");
  TempDir tmp;
  fs::path jpg = tmp / "o.jpg";
  ASSERT_EQ(test::run_tool({"/usr/bin/convert", "-size", "8x4", "xc:red", jpg.string()}).exit_code, 0);
  ASSERT_EQ(test::run_tool({"exiftool", "-q", "-n", "-Orientation=6", "-overwrite_original", jpg.string()}).exit_code,
            0);
  const Bytes profile = test::profile_like(300, 1);
  auto image = jpeg_decode::decode(insert_after_soi(test::read_file(jpg), app2_icc(profile)), Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_EQ(image->exif_orientation, 6);
  EXPECT_EQ(image->width, 8u);  // the pipeline rotates, not the decoder
  EXPECT_EQ(image->height, 4u);
  EXPECT_EQ(image->icc_profile, profile);
}

TEST(DecodeJpeg, CmykComesOutAsRgbWithoutProfile) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert");
  fs::path photo = test::corpus_dir() / "photo/FreshFlower.jpg";
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg");
  TempDir tmp;
  fs::path cmyk = tmp / "cmyk.jpg", rgb = tmp / "rgb.png";
  ASSERT_EQ(
      test::run_tool({"/usr/bin/convert", photo.string(), "-resize", "64x64", "-colorspace", "CMYK", cmyk.string()})
          .exit_code,
      0);
  ASSERT_EQ(test::run_tool({"/usr/bin/convert", cmyk.string(), "-colorspace", "sRGB", rgb.string()}).exit_code, 0);
  // The ink profile describes C, M, Y, K values, not the RGB derived from them: it is not kept.
  auto image = jpeg_decode::decode(insert_after_soi(test::read_file(cmyk), app2_icc(Bytes(200, 0x44))), Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_FALSE(image->icc_profile);
  Bytes expected = reference_rgba(rgb, tmp);
  ASSERT_EQ(expected.size(), image->rgba.size());
  std::uint64_t diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff += static_cast<std::uint64_t>(std::abs(expected[i] - image->rgba[i]));
  EXPECT_LT(static_cast<double>(diff) / static_cast<double>(expected.size()), 2.0);
}

TEST(DecodeJpeg, ProgressiveAndTooManyScans) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert");
  TempDir tmp;
  fs::path jpg = tmp / "p.jpg";
  ASSERT_EQ(
      test::run_tool({"/usr/bin/convert", "-size", "32x16", "gradient:white-navy", "-interlace", "JPEG", jpg.string()})
          .exit_code,
      0);
  Bytes progressive = test::read_file(jpg);
  auto image = jpeg_decode::decode(progressive, Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_EQ(image->width, 32u);

  // The last scan repeated 600 times: libjpeg only warns about the bogus progression, so without
  // a scan cap such a file would keep the decoder busy in proportion to its scan count.
  std::size_t last_sos = 0;
  for (std::size_t i = 2; i + 1 < progressive.size(); ++i)
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) last_sos = i;
  ASSERT_GT(last_sos, 0u);
  Bytes scan(progressive.begin() + static_cast<std::ptrdiff_t>(last_sos), progressive.end() - 2);
  Bytes many(progressive.begin(), progressive.end() - 2);
  for (int i = 0; i < 600; ++i) many.insert(many.end(), scan.begin(), scan.end());
  many.insert(many.end(), {0xFF, 0xD9});
  auto refused = jpeg_decode::decode(many, Limits{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EngineError::decode(InputFormat::JPEG, "JPEG 扫描数超过 500"));
}

// One picture decodes a sequence of files: larger, smaller, failing, the same size with other pixels,
// with and without profile and orientation. Each result must be that of a fresh decode, with nothing
// left over from the picture before.
TEST(DecodeJpeg, ReusedPictureMatchesFreshDecodes) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert", "exiftool");
  TempDir tmp;
  int made = 0;
  auto make = [&](const std::vector<std::string>& args, bool rotated = false) {
    const fs::path jpg = tmp / ("f" + std::to_string(made++) + ".jpg");
    std::vector<std::string> command = {"/usr/bin/convert"};
    command.insert(command.end(), args.begin(), args.end());
    command.push_back(jpg.string());
    EXPECT_EQ(test::run_tool(command).exit_code, 0);
    if (rotated) {
      EXPECT_EQ(
          test::run_tool({"exiftool", "-q", "-n", "-Orientation=6", "-overwrite_original", jpg.string()}).exit_code, 0);
    }
    return test::read_file(jpg);
  };
  const Bytes noisy = make({"-size", "64x48", "gradient:red-blue", "-attenuate", "0.6", "+noise", "Gaussian"}, true);
  const Bytes cut(noisy.begin(), noisy.begin() + static_cast<std::ptrdiff_t>(noisy.size() / 2));
  const std::vector<Bytes> files = {
      insert_after_soi(noisy, app2_icc(test::profile_like(300, 1))),
      make({"-size", "24x40", "gradient:white-navy", "-interlace", "JPEG"}),
      Bytes{0xFF, 0xD8, 0xFF},
      make({"-size", "64x48", "xc:green"}),
      cut,
      make({"-size", "64x48", "gradient:yellow-black", "-colorspace", "CMYK"}),
      noisy,
      make({"-size", "80x50", "gradient:white-red"}),
  };
  DecodedImage picture;
  std::size_t decoded = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Status got = jpeg_decode::decode_into(files[i], Limits{}, picture);
    const Result<DecodedImage> fresh = jpeg_decode::decode(files[i], Limits{});
    ASSERT_EQ(got.has_value(), fresh.has_value()) << "file " << i;
    if (!fresh) {
      EXPECT_EQ(got.error(), fresh.error()) << "file " << i;
      continue;
    }
    ++decoded;
    EXPECT_EQ(picture.width, fresh->width) << "file " << i;
    EXPECT_EQ(picture.height, fresh->height) << "file " << i;
    EXPECT_TRUE(picture.rgba == fresh->rgba) << "file " << i;
    EXPECT_EQ(picture.icc_profile, fresh->icc_profile) << "file " << i;
    EXPECT_EQ(picture.exif_orientation, fresh->exif_orientation) << "file " << i;
    EXPECT_EQ(picture.damage, fresh->damage) << "file " << i;
    EXPECT_EQ(picture.source_format, InputFormat::JPEG);
  }
  EXPECT_EQ(decoded, 6u);
}

TEST(DecodeJpeg, BrokenHeaders) {
  for (const Bytes& data :
       {Bytes{0xFF, 0xD8, 0xFF}, Bytes{0xFF, 0xD8, 0xFF, 0xD9}, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x00}}) {
    auto image = jpeg_decode::decode(data, Limits{});
    ASSERT_FALSE(image);
    const auto* m = decode_message(image.error());
    ASSERT_NE(m, nullptr) << image.error().describe();
    EXPECT_EQ(m->format, InputFormat::JPEG);
    EXPECT_FALSE(m->message.empty());
  }
}

}  // namespace
}  // namespace kelvane
