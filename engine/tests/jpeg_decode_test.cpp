#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/samples.h"
#include "decode_test_support.h"
#include "jpeg/jpeg_decode.h"
#include "jpeg/jpeg_encoder.h"
#include "libjpeg_reader.h"

namespace kelvane {

inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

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
    // Intact files carry no damage note, read whole or in bands.
    EXPECT_FALSE(image->damage) << file << ": " << *image->damage;
    auto banded = jpeg_decode::decode(test::read_file(file), Limits{}, 4);
    ASSERT_TRUE(banded) << file << ": " << banded.error().describe();
    EXPECT_FALSE(banded->damage) << file << ": " << *banded->damage;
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

// ---- files that restart at every MCU row, decoded in bands ----

DecodedImage noisy_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  DecodedImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      std::uint8_t* p = &img.rgba[(std::size_t{y} * w + x) * 4];
      // Strong vertical colour changes, so that rows upsampled from the wrong chroma rows show.
      p[0] = static_cast<std::uint8_t>(x * 255 / w ^ (seed >> 28));
      p[1] = static_cast<std::uint8_t>((y * 37) % 256);
      p[2] = static_cast<std::uint8_t>(((y / 3) % 2 ? 220 : 30) + (seed >> 29));
      p[3] = 255;
    }
  }
  return img;
}

jpeg_encoder::JpegEncodeSettings band_settings(bool subsample) {
  jpeg_encoder::JpegEncodeSettings s;
  s.subsample_chroma = subsample ? 1 : 0;
  s.trellis = 1;
  s.quality = 85;
  return s;
}

// The encoder's file for decoding in bands (a restart after every MCU row).
Bytes restart_file(const DecodedImage& img, bool subsample, const std::optional<Bytes>& icc = std::nullopt) {
  jpeg_encoder::EncodeScratch scratch;
  scratch.restart_rows = true;
  auto file = jpeg_encoder::encode(img, icc, band_settings(subsample), 3, &scratch);
  EXPECT_TRUE(file);
  return file ? *file : Bytes();
}

// Every band count gives the whole-file decode byte for byte: 4:2:0 (whose band edges are upsampled
// from the neighbouring bands' chroma rows) and 4:4:4, odd sizes whose last MCU row is partial, a
// single row and a single column; the pixels are also libjpeg's own, and those of the same file
// without restarts.
TEST(DecodeJpeg, BandsMatchWholeDecode) {
  struct Case {
    std::uint32_t w, h;
    bool subsample;
  } cases[] = {{333, 517, true}, {333, 517, false}, {1000, 1, true}, {1, 900, true},
               {17, 300, false}, {2001, 197, true}, {64, 192, true}};
  const Bytes profile = test::profile_like(700);
  std::size_t banded_cases = 0;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + (c.subsample ? " 4:2:0" : " 4:4:4");
    const DecodedImage img = noisy_picture(c.w, c.h, c.w + c.h);
    const std::optional<Bytes> icc = c.w == 333 ? std::optional<Bytes>(profile) : std::nullopt;
    const Bytes file = restart_file(img, c.subsample, icc);
    DecodedImage whole;
    ASSERT_TRUE(jpeg_decode::decode_into(file, Limits{}, whole, 1)) << name;
    const auto independent = test::libjpeg_read(file, test::LibjpegColour::Rgba);
    ASSERT_TRUE(independent) << name;
    EXPECT_TRUE(independent->pixels == whole.rgba) << name;
    const auto plain = jpeg_encoder::encode(img, icc, band_settings(c.subsample), 1);
    ASSERT_TRUE(plain) << name;
    const auto plain_pixels = test::libjpeg_read(*plain, test::LibjpegColour::Rgba);
    ASSERT_TRUE(plain_pixels) << name;
    EXPECT_TRUE(plain_pixels->pixels == whole.rgba) << name;

    std::size_t most_bands = 1;
    for (std::size_t threads = 1; threads <= 8; ++threads) {
      most_bands = std::max(most_bands, jpeg_decode::band_count(file, threads));
      DecodedImage picture;
      picture.rgba.assign(std::size_t{c.w} * c.h * 2 + 5, 0xA5);  // a reused buffer holding junk
      ASSERT_TRUE(jpeg_decode::decode_into(file, Limits{}, picture, threads)) << name << ", " << threads;
      EXPECT_EQ(picture.width, c.w);
      EXPECT_EQ(picture.height, c.h);
      EXPECT_TRUE(picture.rgba == whole.rgba) << name << ", " << threads << " threads";
      EXPECT_EQ(picture.icc_profile, whole.icc_profile) << name;
      EXPECT_EQ(picture.damage, whole.damage) << name;
    }
    EXPECT_EQ(whole.icc_profile.has_value(), icc.has_value()) << name;
    if (most_bands > 1) ++banded_cases;
  }
  EXPECT_EQ(banded_cases, 6u);  // all but the single row
}

// A restarting file whose markers are wrong, missing or cut off, or whose restarts are not whole MCU
// rows, is decoded whole; one with a bad code inside a row still decodes in bands. Either way the
// pixels, damage note and error are the whole decode's, whatever the thread count.
TEST(DecodeJpeg, DamagedRestartFilesDecodeAsWhole) {
  const Bytes file = restart_file(noisy_picture(200, 300, 5), true);
  std::size_t scan = 0;
  while (!(file[scan] == 0xFF && file[scan + 1] == 0xDA)) ++scan;
  const auto marker_at = [&](std::uint8_t code) {
    for (std::size_t i = scan + 2; i + 1 < file.size(); ++i) {
      if (file[i] == 0xFF && file[i + 1] == code) return static_cast<std::ptrdiff_t>(i);
    }
    return static_cast<std::ptrdiff_t>(file.size());
  };
  Bytes wrong_marker = file;
  wrong_marker[static_cast<std::size_t>(marker_at(0xD3)) + 1] = 0xD5;
  Bytes missing_marker = file;
  missing_marker.erase(missing_marker.begin() + marker_at(0xD2), missing_marker.begin() + marker_at(0xD2) + 2);
  const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3));
  Bytes half_rows = file;  // restarts every 6 MCUs: not whole rows of 13
  std::size_t dri = 0;
  while (!(half_rows[dri] == 0xFF && half_rows[dri + 1] == 0xDD)) ++dri;
  ASSERT_EQ(half_rows[dri + 5], 13);
  half_rows[dri + 5] = 6;
  // 32 one bits (four stuffed 0xFF bytes) are no code of any table wherever the decoder stands in
  // them: at most 15 of them can be a value's bits, and no code is 16 ones.
  Bytes bad_code = file;
  bad_code.insert(bad_code.begin() + marker_at(0xD4) - 20, {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});

  struct Case {
    const char* name;
    const Bytes& data;
    bool banded;
  } cases[] = {{"wrong marker", wrong_marker, false},
               {"missing marker", missing_marker, false},
               {"cut", cut, false},
               {"half rows", half_rows, false},
               {"bad code", bad_code, true}};
  ASSERT_GT(jpeg_decode::band_count(file, 4), 1u);
  for (const Case& c : cases) {
    EXPECT_EQ(jpeg_decode::band_count(c.data, 4) > 1, c.banded) << c.name;
    DecodedImage one, four;
    const Status a = jpeg_decode::decode_into(c.data, Limits{}, one, 1);
    const Status b = jpeg_decode::decode_into(c.data, Limits{}, four, 4);
    ASSERT_EQ(a.has_value(), b.has_value()) << c.name;
    if (!a) {
      EXPECT_EQ(a.error(), b.error()) << c.name;
      continue;
    }
    EXPECT_TRUE(one.rgba == four.rgba) << c.name;
    EXPECT_EQ(one.damage, four.damage) << c.name;
    EXPECT_EQ(one.damage.has_value(), c.banded) << c.name;
  }
}

// ---- files of one scan without usable restarts, decoded in bands of rows ----

// cjpeg's file of `img` with its command-line options (an encoder other than the engine's own, for
// the sampling layouts and restart spacings the engine never writes).
Bytes cjpeg_file(const DecodedImage& img, const std::vector<std::string>& options, const TempDir& tmp) {
  std::string head = "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
  Bytes ppm(head.begin(), head.end());
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) ppm.insert(ppm.end(), &img.rgba[i], &img.rgba[i] + 3);
  test::write_file(tmp / "in.ppm", ppm);
  std::vector<std::string> argv = {"cjpeg", "-quality", "90"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-outfile", (tmp / "out.jpg").string(), (tmp / "in.ppm").string()});
  EXPECT_EQ(test::run_tool(argv).exit_code, 0);
  return test::read_file(tmp / "out.jpg");
}

// Decodes `file` on 1 to 8 threads into a reused buffer holding junk and checks each against the
// whole-file decode: the same pixels, damage note and error. The most bands any thread count used.
std::size_t expect_same_on_any_threads(const Bytes& file, const std::string& name) {
  DecodedImage whole;
  const Status expected = jpeg_decode::decode_into(file, Limits{}, whole, 1);
  std::size_t most_bands = 1;
  for (std::size_t threads = 2; threads <= 8; ++threads) {
    most_bands = std::max(most_bands, jpeg_decode::band_count(file, threads));
    DecodedImage picture;
    picture.rgba.assign(whole.rgba.size() / 3 + 7, 0xA5);
    const Status got = jpeg_decode::decode_into(file, Limits{}, picture, threads);
    const std::string at = name + ", " + std::to_string(threads) + " threads";
    EXPECT_EQ(got.has_value(), expected.has_value()) << at;
    if (!got || !expected) {
      if (!got && !expected) {
        EXPECT_EQ(got.error(), expected.error()) << at;
      }
      continue;
    }
    EXPECT_EQ(picture.width, whole.width) << at;
    EXPECT_EQ(picture.height, whole.height) << at;
    EXPECT_TRUE(picture.rgba == whole.rgba) << at;
    EXPECT_EQ(picture.damage, whole.damage) << at;
    EXPECT_EQ(picture.icc_profile, whole.icc_profile) << at;
    EXPECT_EQ(picture.exif_orientation, whole.exif_orientation) << at;
  }
  return most_bands;
}

// Every sampling layout, odd sizes whose last iMCU row is partial, grey, and restarts that are not
// whole MCU rows decode in bands of rows to the whole-file decode's pixels on any thread count; a
// progressive file and a small one stay whole.
TEST(DecodeJpeg, RowBandsMatchWholeDecode) {
  KELVANE_REQUIRE_TOOLS("cjpeg");
  TempDir tmp;
  struct Case {
    std::uint32_t w, h;
    std::vector<std::string> options;
    bool banded;
  } cases[] = {
      {701, 517, {"-sample", "2x2"}, true},  {703, 519, {"-sample", "2x1"}, true},
      {517, 701, {"-sample", "1x2"}, true},  {700, 611, {"-sample", "1x1"}, true},
      {641, 483, {"-grayscale"}, true},      {703, 499, {"-sample", "2x2", "-restart", "3B"}, true},
      {1203, 180, {"-sample", "2x2"}, true}, {640, 480, {"-sample", "2x2", "-progressive"}, false},
      {256, 96, {"-sample", "2x2"}, false},
  };
  for (const Case& c : cases) {
    std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
    for (const std::string& o : c.options) name += " " + o;
    const Bytes file = cjpeg_file(noisy_picture(c.w, c.h, c.w * 7 + c.h), c.options, tmp);
    ASSERT_FALSE(file.empty()) << name;
    EXPECT_EQ(jpeg_decode::band_count(file, 4) > 1, c.banded) << name;
    const auto independent = test::libjpeg_read(file, test::LibjpegColour::Rgba);
    ASSERT_TRUE(independent) << name;
    DecodedImage banded;
    ASSERT_TRUE(jpeg_decode::decode_into(file, Limits{}, banded, 4)) << name;
    EXPECT_TRUE(independent->pixels == banded.rgba) << name;
    EXPECT_EQ(expect_same_on_any_threads(file, name) > 1, c.banded) << name;
  }
}

// A damaged one-scan file gives the whole-file decode's pixels and damage note, or its error, on any
// thread count, wherever the damage lies against the bands: a bad code near the top or the bottom,
// bytes missing from the middle (the data runs out inside the last band), data cut off (decoded
// whole: its end-of-image marker is missing), and too few bytes for the blocks.
TEST(DecodeJpeg, DamagedRowBandsMatchWholeDecode) {
  KELVANE_REQUIRE_TOOLS("cjpeg");
  TempDir tmp;
  const Bytes file = cjpeg_file(noisy_picture(900, 700, 11), {"-sample", "2x2"}, tmp);
  ASSERT_GT(jpeg_decode::band_count(file, 4), 1u);
  std::size_t scan = 0;
  while (!(file[scan] == 0xFF && file[scan + 1] == 0xDA)) ++scan;
  const std::size_t entropy = file.size() - scan;
  const auto bad_code_at = [&](double share) {  // 32 one bits are no code of any table
    Bytes out = file;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(scan + entropy * share), {0xFF, 0x00, 0xFF, 0x00});
    return out;
  };
  const auto cut_at = [&](std::size_t kept) {
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(scan + kept));
  };
  const auto short_of = [&](std::size_t kept) {  // the end-of-image marker after `kept` bytes
    Bytes out = cut_at(kept);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
  };
  Bytes missing = file;
  missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(scan + entropy / 2),
                missing.begin() + static_cast<std::ptrdiff_t>(scan + entropy / 2 + entropy / 50));
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {{"bad code near the top", bad_code_at(0.1)},
               {"bad code near the bottom", bad_code_at(0.93)},
               {"bytes missing", missing},
               {"cut near the end", cut_at(entropy * 97 / 100)},
               {"too short", short_of(1000)}};  // fewer bytes than the file has blocks
  for (const auto& c : cases) expect_same_on_any_threads(c.data, c.name);
  EXPECT_GT(jpeg_decode::band_count(cases[2].data, 4), 1u);
  EXPECT_FALSE(jpeg_decode::decode(cases[2].data, Limits{}, 4));  // the data runs out inside a band
  EXPECT_EQ(jpeg_decode::band_count(cases[3].data, 4), 1u);
  EXPECT_EQ(jpeg_decode::band_count(cases[4].data, 4), 1u);
}

// Bytes that the decoder passes over before a marker (libjpeg's "extraneous bytes") are damage:
// entropy data longer than the blocks it codes, before the end of the image or a restart marker,
// and bytes between header segments. Only fill (zeros or 0xFF) before the end or between segments
// is not; what an interval leaves over is reported at a later marker, whatever it was. The note is
// the same decoded whole or in bands, and the fill leaves the pixels of the intact file. (A few
// bytes before the end vanish into the decoder's bit buffer unseen: the cases pass that by far.)
TEST(DecodeJpeg, BytesPassedOverBeforeAMarkerAreDamageUnlessFill) {
  KELVANE_REQUIRE_TOOLS("cjpeg", "jpeginfo");
  TempDir tmp;
  const Bytes one_scan = cjpeg_file(noisy_picture(900, 700, 11), {"-sample", "2x2"}, tmp);
  const Bytes restarts = restart_file(noisy_picture(200, 300, 5), true);
  ASSERT_GT(jpeg_decode::band_count(one_scan, 4), 1u);
  ASSERT_GT(jpeg_decode::band_count(restarts, 4), 1u);
  // Where a marker is: the scan header by walking the segments, a restart or end marker in the data
  // after it (header tables may hold the same byte pairs).
  const auto marker_at = [](const Bytes& file, std::uint8_t code) {
    std::size_t at = 2;
    while (file[at + 1] != 0xDA) at += 2 + (std::size_t{file[at + 2]} << 8 | file[at + 3]);
    if (code == 0xDA) return static_cast<std::ptrdiff_t>(at);
    for (std::size_t i = at + 2; i + 1 < file.size(); ++i)
      if (file[i] == 0xFF && file[i + 1] == code) return static_cast<std::ptrdiff_t>(i);
    throw std::runtime_error("no marker");
  };
  const auto before = [&](const Bytes& file, std::uint8_t code, const Bytes& bytes) {
    Bytes out = file;
    out.insert(out.begin() + marker_at(file, code), bytes.begin(), bytes.end());
    return out;
  };
  Bytes stray, fill(64, 0x00);
  for (int i = 0; i < 64; ++i) stray.push_back(static_cast<std::uint8_t>(0x11 + i));
  fill.back() = 0xFF;
  const struct {
    const char* name;
    Bytes data;
    const Bytes& intact;
    bool damaged;
  } cases[] = {
      {"bytes before the end", before(one_scan, 0xD9, stray), one_scan, true},
      {"fill before the end", before(one_scan, 0xD9, fill), one_scan, false},
      {"bytes before a restart marker", before(restarts, 0xD3, stray), restarts, true},
      {"bytes before the last interval's end", before(restarts, 0xD9, stray), restarts, true},
      {"bytes between header segments", before(one_scan, 0xDA, stray), one_scan, true},
      {"fill between header segments", before(one_scan, 0xDA, fill), one_scan, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage whole, intact;
    ASSERT_TRUE(jpeg_decode::decode_into(c.data, Limits{}, whole, 1));
    ASSERT_TRUE(jpeg_decode::decode_into(c.intact, Limits{}, intact, 1));
    EXPECT_EQ(whole.damage.has_value(), c.damaged);
    if (whole.damage) {
      EXPECT_EQ(*whole.damage, "JPEG 数据已损坏：标记前有图像用不到的字节");
    }
    if (!c.damaged) {
      EXPECT_TRUE(whole.rgba == intact.rgba);
    }
    // jpeginfo warns of every one of them, fill included.
    test::write_file(tmp / "case.jpg", c.data);
    EXPECT_NE(test::run_tool({"jpeginfo", "-c", (tmp / "case.jpg").string()}).exit_code, 0);
    expect_same_on_any_threads(c.data, c.name);
  }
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
