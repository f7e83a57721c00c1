/*
 * Tests the TIFF writer at two levels: the bytes that encode_with_icc produces, and the output
 * path that decides whether those bytes or the original input are returned. The helpers parse the
 * directory by hand and inflate the strip with zlib, so layout and samples are checked without
 * relying on the project's own decoder. Further checks read the file back through that decoder
 * and, where they are installed, through tiffinfo and ImageMagick. The later tests build a path
 * context for compress_tiff or run pipeline::compress on corpus files, then compare the decoded
 * result with the source pixels.
 */
#include "tiff/tiff_encode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/gamma.h"
#include "base/icc.h"
#include "pipeline/decode.h"
#include "pipeline/pipeline.h"
#include "pipeline/tiff_path.h"
#include "test_support.h"
#include "tiff/tiff_decode.h"

namespace kelvane {
namespace {

using test::have_tool;
using test::read_file;
using test::run_tool;
using test::TempDir;
using test::write_file;

// Reads little-endian, low byte first: bytes 0x2A 0x00 give 42. The at() calls throw on an offset
// past the end, so a truncated file fails the test instead of reading stray memory.
std::uint32_t get16(const Bytes& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }
std::uint32_t get32(const Bytes& b, std::size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

// One 12-byte directory entry: two 16-bit fields, then two 32-bit ones. The value stays the raw
// last four bytes, so it is either the value itself or a file offset when the data needs more than
// four bytes. A short value is compared together with its two padding bytes, which must be zero.
struct Entry {
  std::uint32_t tag, type, count, value;
  bool operator==(const Entry&) const = default;
};
// Lets a failed comparison print the entries as numbers.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.tag << ", " << e.type << ", " << e.count << ", " << e.value << "}";
}

// The directory as written: checks the fixed header and returns the entries in file order.
std::vector<Entry> directory(const Bytes& file) {
  // 0x4949 is "II", the little-endian byte order mark, and 42 is the TIFF magic number.
  EXPECT_EQ(get16(file, 0), 0x4949u);
  EXPECT_EQ(get16(file, 2), 42u);
  const std::uint32_t ifd = get32(file, 4);
  std::vector<Entry> entries;
  const std::uint32_t n = get16(file, ifd);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Entries follow the 16-bit count at 12 bytes each. With the directory at 14, entry 0 starts
    // at 16 and entry 1 at 28.
    const std::size_t at = ifd + 2 + 12 * i;
    entries.push_back({get16(file, at), get16(file, at + 2), get32(file, at + 4), get32(file, at + 8)});
  }
  // The four bytes after the last entry point to the next directory, and zero ends the chain.
  EXPECT_EQ(get32(file, ifd + 2 + 12 * n), 0u) << "no further directory";
  return entries;
}

// Returns the first entry with the tag, or nullopt when it is absent. Tests use the empty result
// to assert that an optional field was not written.
std::optional<Entry> find(const std::vector<Entry>& entries, std::uint32_t tag) {
  for (const Entry& e : entries) {
    if (e.tag == tag) return e;
  }
  return std::nullopt;
}

// The samples of the strip, inflated with zlib and with the predictor undone.
Bytes strip_samples(const Bytes& file) {
  const auto entries = directory(file);
  // Tags 273 and 279 are the strip's offset and byte count. Reading them straight from the entry
  // works only because there is one strip; with several, the value would be the offset of an
  // array.
  const std::uint32_t offset = find(entries, 273)->value;
  const std::uint32_t size = find(entries, 279)->value;
  const std::uint32_t width = find(entries, 256)->value;
  const std::uint32_t height = find(entries, 257)->value;
  const std::uint32_t spp = find(entries, 277)->value;
  Bytes out(static_cast<std::size_t>(width) * height * spp);
  // uncompress takes the buffer's capacity in n and leaves the inflated length there, so the check
  // below also catches a strip that inflates to fewer bytes than the dimensions require.
  uLongf n = out.size();
  EXPECT_EQ(uncompress(out.data(), &n, file.data() + offset, size), Z_OK);
  EXPECT_EQ(n, out.size());
  if (find(entries, 317)) {
    for (std::size_t y = 0; y < height; ++y) {
      // Starts at the second pixel because the first of each row is stored as it is. Going left to
      // right matters: each sum needs the neighbour spp bytes back already restored. For RGB,
      // stored 10, 20, 30, 2, 5, 255 becomes 10, 20, 30, 12, 25, 29, the last from 30 + 255 modulo
      // 256.
      for (std::size_t k = spp; k < static_cast<std::size_t>(width) * spp; ++k) {
        out[y * width * spp + k] = static_cast<std::uint8_t>(out[y * width * spp + k] + out[y * width * spp + k - spp]);
      }
    }
  }
  return out;
}

// Smooth images step by a constant 3, 5 and 1 per pixel along a row (modulo 256), so differencing
// turns a row into repeated bytes that deflate well. Noise images have no such pattern. The seed
// is fixed, so the same arguments give the same pixels on each run.
RgbaImage make_image(std::uint32_t w, std::uint32_t h, bool smooth, std::uint8_t alpha = 255, std::uint32_t seed = 1) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      if (smooth) {
        p[0] = static_cast<std::uint8_t>(x * 3 + y);
        p[1] = static_cast<std::uint8_t>(x * 5);
        p[2] = static_cast<std::uint8_t>(y * 2 + x);
      } else {
        p[0] = static_cast<std::uint8_t>(rng());
        p[1] = static_cast<std::uint8_t>(rng());
        p[2] = static_cast<std::uint8_t>(rng());
      }
      p[3] = alpha;
    }
  }
  return img;
}

// Drops each fourth byte, giving the samples expected in a three-channel strip.
Bytes rgb_of(const RgbaImage& img) {
  Bytes out;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) out.insert(out.end(), &img.rgba[i], &img.rgba[i] + 3);
  return out;
}

// tiffinfo -D must read the whole file without complaint and list exactly these fields.
void expect_tiffinfo(const Bytes& file, const std::vector<std::string>& fields) {
  // Without the tool this check passes silently, so a missing tiffinfo does not fail the test.
  if (!have_tool("tiffinfo")) return;
  TempDir dir;
  write_file(dir / "out.tif", file);
  auto run = run_tool({"tiffinfo", "-D", (dir / "out.tif").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::vector<std::string> lines;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) {
    // Field lines are indented by two spaces, which are removed here. The directory line is not
    // indented and is kept whole, because it carries the offset.
    if (line.rfind("  ", 0) == 0) lines.push_back(line.substr(2));
    if (line.rfind("TIFF Directory", 0) == 0) lines.push_back(line);
    // Leaving out the first letter matches both "Error" and "error", and likewise for warnings.
    EXPECT_EQ(line.find("rror"), std::string::npos) << line;
    EXPECT_EQ(line.find("arning"), std::string::npos) << line;
  }
  std::vector<std::string> want = fields;
  // Both lists are sorted so that only the set of fields counts, not the order in which tiffinfo
  // prints them.
  std::sort(lines.begin(), lines.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want) << run.output;
}

// The file read back by ImageMagick and by our own decoder gives the image's pixels.
void expect_round_trip(const Bytes& file, const RgbaImage& image) {
  // Decoding yields RGBA even from a three-channel file, so an opaque image must come back with
  // alpha 255 to equal the source buffer.
  auto ours = tiff_decode::decode(file, Limits{});
  ASSERT_TRUE(ours.has_value()) << ours.error().describe();
  EXPECT_TRUE(ours->rgba == image.rgba);
  if (!have_tool("/usr/bin/convert")) return;
  TempDir dir;
  write_file(dir / "out.tif", file);
  ASSERT_EQ(
      run_tool({"/usr/bin/convert", (dir / "out.tif").string(), "-depth", "8", "rgba:" + (dir / "out.rgba").string()})
          .exit_code,
      0);
  EXPECT_TRUE(read_file(dir / "out.rgba") == image.rgba);
}

// The fields tiffinfo lists for every file of the writer, plus the optional ones given.
std::vector<std::string> listed_fields(std::uint32_t w, std::uint32_t h, std::uint32_t spp,
                                       std::vector<std::string> optional) {
  // The directory follows the 8-byte header and the bits-per-sample array, which holds one 16-bit
  // number per channel: 8 + 3 * 2 = 14 for RGB, 8 + 4 * 2 = 16 for RGBA.
  const std::string offset = spp == 3 ? "0xe (14)" : "0x10 (16)";
  std::vector<std::string> fields = {"TIFF Directory at offset " + offset,
                                     "Image Width: " + std::to_string(w) + " Image Length: " + std::to_string(h),
                                     "Bits/Sample: 8",
                                     "Compression Scheme: AdobeDeflate",
                                     "Photometric Interpretation: RGB color",
                                     "Samples/Pixel: " + std::to_string(spp),
                                     "Rows/Strip: " + std::to_string(h),
                                     "Planar Configuration: single image plane"};
  fields.insert(fields.end(), optional.begin(), optional.end());
  return fields;
}

// ---------------------------------------------------------------------------------------------

TEST(TiffEncode, OpaqueSmoothImageIsRgbWithPredictor) {
  const RgbaImage image = make_image(40, 30, true);
  auto file = tiff_encode::encode_with_icc(image);
  ASSERT_TRUE(file.has_value()) << file.error();
  const auto entries = directory(*file);
  EXPECT_EQ(get32(*file, 4), 14u);
  EXPECT_EQ(get16(*file, 8), 8u);
  // Here h is the start of the strip, not the image height: directory at 14, 6 bytes for the entry
  // count and the next-directory offset, and 11 entries of 12 bytes make 152. The strip runs from
  // there to the end of the file, so c is its compressed size.
  const std::uint32_t h = 14 + 6 + 12 * 11;
  const auto c = static_cast<std::uint32_t>(file->size() - h);
  // Tags are listed in ascending order, as TIFF requires, and the vector comparison checks that
  // order too. Entry 258 holds the value 8 as an offset: three 16-bit numbers take 6 bytes and do
  // not fit in the entry, so they sit right after the header.
  const std::vector<Entry> expected = {
      {256, 4, 1, 40}, {257, 4, 1, 30}, {258, 3, 3, 8}, {259, 3, 1, 8}, {262, 3, 1, 2}, {273, 4, 1, h},
      {277, 3, 1, 3},  {278, 4, 1, 30}, {279, 4, 1, c}, {284, 3, 1, 1}, {317, 3, 1, 2},
  };
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(strip_samples(*file), rgb_of(image));
  expect_tiffinfo(*file, listed_fields(40, 30, 3, {"Predictor: horizontal differencing 2 (0x2)"}));
  expect_round_trip(*file, image);
}

TEST(TiffEncode, OneTranslucentPixelMakesTheFileRgba) {
  RgbaImage image = make_image(9, 7, false);
  // Pixel 20 is column 2 of row 2 in a 9-pixel-wide image. Alpha 254 is the smallest step away
  // from opaque, so one barely translucent pixel must be enough to keep the alpha channel.
  image.rgba[4 * 20 + 3] = 254;
  auto file = tiff_encode::encode_with_icc(image);
  ASSERT_TRUE(file.has_value()) << file.error();
  const auto entries = directory(*file);
  EXPECT_EQ(get32(*file, 4), 16u);
  EXPECT_EQ(find(entries, 258), (Entry{258, 3, 4, 8}));
  EXPECT_EQ(find(entries, 277)->value, 4u);
  // Value 2 of tag 338 marks the alpha as unassociated, meaning the colour samples are not
  // premultiplied.
  EXPECT_EQ(find(entries, 338), (Entry{338, 3, 1, 2}));
  EXPECT_FALSE(find(entries, 317).has_value()) << "noise gains nothing from differencing";
  EXPECT_EQ(entries.size(), 11u);
  // The RGBA array is two bytes longer than the RGB one, so 8 + 8 + 6 + 12 * 11 puts the strip at
  // 154.
  EXPECT_EQ(find(entries, 273)->value, 14u + 8 + 12 * 11);
  EXPECT_EQ(strip_samples(*file), image.rgba);
  expect_tiffinfo(*file, listed_fields(9, 7, 4, {"Extra Samples: 1<unassoc-alpha>"}));
  expect_round_trip(*file, image);
}

// In a one-pixel row no sample has a left neighbour, so differencing would leave the data
// unchanged and the tag would gain nothing. Alpha 200 makes these files RGBA as well.
TEST(TiffEncode, OnePixelWideImagesNeverGetAPredictor) {
  for (std::uint32_t h : {1u, 300u}) {
    const RgbaImage image = make_image(1, h, true, 200);
    auto file = tiff_encode::encode_with_icc(image);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_FALSE(find(directory(*file), 317).has_value());
    expect_round_trip(*file, image);
  }
}

TEST(TiffEncode, IccProfileLayout) {
  const RgbaImage image = make_image(16, 16, false);
  Bytes profile = test::profile_like(3000, 31);

  auto file = tiff_encode::encode_with_icc(image, profile);
  ASSERT_TRUE(file.has_value()) << file.error();
  auto entries = directory(*file);
  ASSERT_EQ(entries.size(), 11u);
  // The noise image has no predictor entry, so ten basic entries plus the profile make 11 and the
  // directory ends at 14 + 6 + 132 = 152. The profile starts there, and the strip follows at 152 +
  // 3000 = 3152.
  EXPECT_EQ(find(entries, 34675), (Entry{34675, 7, 3000, 152}));
  EXPECT_EQ(find(entries, 273)->value, 3152u);
  EXPECT_TRUE(std::equal(profile.begin(), profile.end(), file->begin() + 152));
  EXPECT_EQ(file->size(), 3152u + find(entries, 279)->value);
  expect_tiffinfo(*file, listed_fields(16, 16, 3, {"ICC Profile: <present>, 3000 bytes"}));
  auto decoded = tiff_decode::decode(*file, Limits{});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->icc_profile, profile);

  // An odd length is padded with one zero byte before the strip.
  profile = test::profile_like(2999, 31);
  file = tiff_encode::encode_with_icc(image, profile);
  ASSERT_TRUE(file.has_value());
  entries = directory(*file);
  EXPECT_EQ(find(entries, 34675)->count, 2999u);
  // The 2999 bytes end at 3151, and the padding byte moves the strip to the even offset 3152. The
  // entry's count stays 2999, so the padding is not part of the profile when it is read back.
  EXPECT_EQ((*file)[152 + 2999], 0);
  EXPECT_EQ(find(entries, 273)->value, 3152u);
  EXPECT_EQ(strip_samples(*file), rgb_of(image));
  EXPECT_EQ(tiff_decode::decode(*file, Limits{})->icc_profile, profile);

  // An empty profile writes no entry at all.
  file = tiff_encode::encode_with_icc(image, Bytes{});
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(directory(*file).size(), 10u);
  EXPECT_EQ(*file, *tiff_encode::encode_with_icc(image));

  // A profile of four bytes or less sits in the entry itself, as readers expect.
  const Bytes tiny = {1, 2, 3};
  file = tiff_encode::encode_with_icc(image, tiny);
  ASSERT_TRUE(file.has_value());
  // The bytes 1, 2, 3 and a zero fill the value field, which reads as 0x030201 in little-endian
  // order.
  EXPECT_EQ(find(directory(*file), 34675), (Entry{34675, 7, 3, 0x030201}));
  // Three bytes are no profile: the reader drops them.
  EXPECT_FALSE(tiff_decode::decode(*file, Limits{})->icc_profile);
}

TEST(TiffEncode, LargeImagesChooseThePredictorFromASample) {
  // 700 x 520 RGB is 1,092,000 bytes of samples: over the 1 MiB line.
  const RgbaImage smooth = make_image(700, 520, true);
  auto file = tiff_encode::encode_with_icc(smooth);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_TRUE(find(directory(*file), 317).has_value());
  EXPECT_EQ(strip_samples(*file), rgb_of(smooth));

  // The noise image is opaque and has the same dimensions, so it crosses the same size line. Only
  // the content differs, and it must lead to the opposite choice.
  const RgbaImage noise = make_image(700, 520, false, 255, 7);
  file = tiff_encode::encode_with_icc(noise);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_FALSE(find(directory(*file), 317).has_value());
  expect_round_trip(*file, noise);
}

TEST(TiffEncode, Failures) {
  RgbaImage empty;
  empty.width = 0;
  empty.height = 5;
  EXPECT_EQ(tiff_encode::encode_with_icc(empty).error(), "空图像（0 尺寸）不可编码");
  RgbaImage short_buffer = make_image(4, 4, true);
  // A 4 x 4 image needs 4 * 4 * 4 = 64 bytes of RGBA, so 60 is one pixel short.
  short_buffer.rgba.resize(60);
  EXPECT_EQ(tiff_encode::encode_with_icc(short_buffer).error(), "TIFF 编码失败：RGBA 缓冲长度 60 与尺寸期望 64 不符");
}

TEST(TiffEncode, HorizontalPredictor) {
  // Two rows of three RGB pixels. In the first row 29 - 30 wraps to 255 and 0 - 25 to 231. The
  // second row starts again with its own 1, 2, 3, which shows that differences do not carry over
  // from the row above.
  Bytes samples = {10, 20, 30, 12, 25, 29, 255, 0, 1,  //
                   1,  2,  3,  0,  0,  0,  5,   5, 5};
  ASSERT_TRUE(tiff_encode::horizontal_predictor(samples, 3, 2, 3).has_value());
  EXPECT_EQ(samples, (Bytes{10, 20, 30, 2, 5, 255, 243, 231, 228,  //
                            1, 2, 3, 255, 254, 253, 5, 5, 5}));
  EXPECT_EQ(tiff_encode::horizontal_predictor(samples, 3, 3, 3).error(),
            "TIFF 编码失败：预测器输入长度 18 与尺寸期望 27 不符");
  // The product of these dimensions is about 2^66 and does not fit in 64 bits. The overflow must
  // be reported as such, not as a length mismatch against a wrapped total.
  EXPECT_EQ(tiff_encode::horizontal_predictor(samples, 0xFFFFFFFF, 0xFFFFFFFF, 4).error(),
            "TIFF 编码失败：预测器样本总数溢出");
}

// ---------------------------------------------------------------------------------------------
// The TIFF output path.

// A display profile with one text description, enough for the sRGB check to read.
Bytes described_profile(const std::string& description) {
  auto be32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // 128 bytes of header, a 4-byte tag count and one 12-byte table entry make 144, which is also
  // the offset at which the description tag is appended.
  Bytes p(144, 0);
  std::copy_n("mntrRGB XYZ ", 12, p.begin() + 12);
  std::copy_n("acsp", 4, p.begin() + 36);
  be32(p, 128, 1);
  std::copy_n("desc", 4, p.begin() + 132);
  be32(p, 136, 144);
  // The tag holds a 4-byte type, 4 reserved bytes, a 4-byte length, the text and its closing zero.
  // "Display P3" has 10 characters, so the tag takes 12 + 10 + 1 = 23 bytes.
  be32(p, 140, static_cast<std::uint32_t>(12 + description.size() + 1));
  Bytes tag(12 + description.size() + 1, 0);
  std::copy_n("desc", 4, tag.begin());
  be32(tag, 8, static_cast<std::uint32_t>(description.size() + 1));
  std::copy(description.begin(), description.end(), tag.begin() + 12);
  p.insert(p.end(), tag.begin(), tag.end());
  // The header's first field is the size of the whole profile, so it is written after the tag has
  // been appended.
  be32(p, 0, static_cast<std::uint32_t>(p.size()));
  return p;
}

DecodedImage png_source(std::uint32_t w, std::uint32_t h) {
  DecodedImage image;
  // Assigns only the RgbaImage part, leaving the other fields of DecodedImage at their defaults.
  static_cast<RgbaImage&>(image) = make_image(w, h, true);
  image.source_format = InputFormat::PNG;
  return image;
}

// A PNG signature and an empty IEND chunk, 20 bytes in all. It holds no pixels, because the tests
// pass the decoded image separately.
const Bytes PNG_INPUT = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0};

TEST(TiffPath, EveryModeButTargetSizeGivesTheSameFile) {
  const DecodedImage image = png_source(30, 20);
  const Bytes expected = *tiff_encode::encode_with_icc(image);
  for (QualityMode mode : {QualityMode::lossless(), QualityMode::smart(), QualityMode::high_fidelity(),
                           QualityMode::extreme(), QualityMode::custom(30)}) {
    SCOPED_TRACE(debug_text(mode));
    CompressOptions options;
    options.mode = mode;
    auto out = pipeline::compress_tiff(pipeline::path_context(PNG_INPUT, image, options), image);
    ASSERT_TRUE(out.has_value()) << out.error().describe();
    EXPECT_EQ(out->data, expected);
    EXPECT_EQ(out->format, ConcreteFormat::Tiff);
    EXPECT_EQ(out->input_format, InputFormat::PNG);
    EXPECT_EQ(out->width, 30u);
    EXPECT_EQ(out->height, 20u);
    EXPECT_EQ(out->attempts, 1);
    EXPECT_FALSE(out->perceptual_score.has_value());
    EXPECT_FALSE(out->quality.has_value());
    EXPECT_FALSE(out->progressive);
    EXPECT_EQ(out->input_size, PNG_INPUT.size());
    EXPECT_EQ(out->output_size, expected.size());
    // The ratio is output size over input size. With a 20-byte input it is far above 1, so a PNG
    // source gets its TIFF even though the file grows.
    EXPECT_DOUBLE_EQ(out->ratio, static_cast<double>(expected.size()) / PNG_INPUT.size());
  }
  CompressOptions target;
  target.mode = QualityMode::target_size(5000);
  EXPECT_EQ(pipeline::compress_tiff(pipeline::path_context(PNG_INPUT, image, target), image).error(),
            EngineError::unsupported(
                "TIFF 为无损输出，无法保证任意 TargetSize；请改用 PNG/WebP/JPEG/AVIF，或选择 TIFF 无损档"));
  DecodedImage empty = image;
  empty.width = 0;
  EXPECT_EQ(pipeline::compress_tiff(pipeline::path_context(PNG_INPUT, empty, CompressOptions{}), empty).error(),
            EngineError::encode("空图像（0 尺寸）不可编码"));
}

TEST(TiffPath, IccProfileUnlessStandardSrgbOrStripped) {
  const Bytes srgb = described_profile("sRGB IEC61966-2.1");
  const Bytes p3 = described_profile("Display P3");
  // Checks the two fixtures first. If the sRGB one were not recognised, or the other one were, the
  // cases below would test the wrong branch.
  ASSERT_TRUE(icc::is_standard_srgb(srgb));
  ASSERT_FALSE(icc::is_standard_srgb(p3));
  struct Case {
    const Bytes* profile;
    bool strip_icc;
    bool kept;
  };
  for (const Case& c : {Case{&srgb, false, false}, Case{&p3, false, true}, Case{&p3, true, false}}) {
    DecodedImage image = png_source(8, 8);
    image.icc_profile = *c.profile;
    CompressOptions options;
    options.strip_icc = c.strip_icc;
    auto out = pipeline::compress_tiff(pipeline::path_context(PNG_INPUT, image, options), image);
    ASSERT_TRUE(out.has_value()) << out.error().describe();
    auto back = tiff_decode::decode(out->data, Limits{});
    ASSERT_TRUE(back.has_value());
    // Only the second case keeps its profile, and that profile is p3, so the expected value can
    // name it directly.
    EXPECT_EQ(back->icc_profile, c.kept ? std::optional<Bytes>(p3) : std::nullopt);
    EXPECT_TRUE(back->rgba == image.rgba);
  }
}

// A TIFF source whose new file is about 99 % of its size.
TEST(TiffPath, TiffSourceIsReturnedOnlyUnderKeepAll) {
  KELVANE_REQUIRE_TOOLS("tiffset");
  RgbaImage pixels = make_image(64, 64, false);
  const Bytes fresh = *tiff_encode::encode_with_icc(pixels);
  TempDir dir;
  write_file(dir / "src.tif", fresh);
  ASSERT_EQ(run_tool({"tiffset", "-s", "270", "kelvane test", (dir / "src.tif").string()}).exit_code, 0);
  const Bytes described = read_file(dir / "src.tif");
  ASSERT_GT(described.size(), fresh.size());
  // The described file must be at most about 2 % larger than the fresh one. Otherwise the new file
  // would win on size and the KeepAll case below could not return the input.
  ASSERT_GE(static_cast<double>(fresh.size()), 0.98 * static_cast<double>(described.size()));

  // Decodes the input, sends it through the TIFF path and returns the resulting bytes. The three
  // preserve flags are set together, so a call asks to keep all of that metadata or none of it.
  auto run = [&](const Bytes& input, bool preserve_all) {
    auto image = tiff_decode::decode(input, Limits{});
    EXPECT_TRUE(image.has_value());
    CompressOptions options;
    options.preserve_copyright = options.preserve_creation = options.preserve_location = preserve_all;
    auto out = pipeline::compress_tiff(pipeline::path_context(input, *image, options), *image);
    EXPECT_TRUE(out.has_value());
    return out->data;
  };
  // All preserve flags: plan KeepAll, the input comes back as it is.
  EXPECT_EQ(run(described, true), described);
  // No flag and an ImageDescription to remove: plan Strip, which a TIFF cannot honour, so the new file.
  EXPECT_EQ(run(described, false), fresh);
  // Nothing to remove: KeepAll again.
  Bytes padded = fresh;
  // Zeros added after the strip change the file size but no pixel or field. One percent of padding
  // means the fresh file saves about 1 - 1/1.01 = 0.99 %, below the 2 % limit.
  padded.resize(fresh.size() + fresh.size() / 100, 0);
  EXPECT_EQ(run(padded, false), padded);
  // KeepAll, but the new file saves more than 2 %.
  padded.resize(fresh.size() + fresh.size() / 40, 0);
  EXPECT_EQ(run(padded, false), fresh);
}

// Whole compressions through the pipeline: TIFF and PNG sources written as TIFF.
TEST(TiffPath, PipelineWritesTiff) {
  const auto dir = test::corpus_dir();
  KELVANE_REQUIRE_CORPUS("tiff", "pngsuite");
  struct Case {
    std::filesystem::path file;
    OutputFormat format;
    QualityMode mode;
  };
  // The first case uses Keep, so TIFF output has to follow from the source's own format; the
  // others ask for TIFF explicitly.
  const Case cases[] = {
      {dir / "tiff" / "video-001-uncompressed.tiff", OutputFormat::Keep, QualityMode::smart()},
      {dir / "tiff" / "video-001-16bit.tiff", OutputFormat::Tiff, QualityMode::extreme()},
      {dir / "tiff" / "bw-gopher_ccittGroup4.tiff", OutputFormat::Tiff, QualityMode::custom(60)},
      {dir / "pngsuite" / "basn6a08.png", OutputFormat::Tiff, QualityMode::lossless()},
      {dir / "pngsuite" / "basn2c16.png", OutputFormat::Tiff, QualityMode::high_fidelity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    const Bytes input = read_file(c.file);
    CompressOptions options;
    options.output_format = c.format;
    options.mode = c.mode;
    auto out = pipeline::compress(input, options);
    ASSERT_TRUE(out.has_value()) << out.error().describe();
    EXPECT_EQ(out->format, ConcreteFormat::Tiff);
    // Decodes the input a second time, outside the pipeline, to get reference pixels for the
    // comparison.
    auto source = decode::decode(input, Limits{});
    ASSERT_TRUE(source.has_value());
    normalize_png_gamma(*source);      // the pipeline's step before every TIFF path
    if (out->data == input) continue;  // a TIFF that the new file would not beat by 2 %
    auto back = tiff_decode::decode(out->data, Limits{});
    ASSERT_TRUE(back.has_value()) << back.error().describe();
    EXPECT_EQ(back->width, source->width);
    EXPECT_TRUE(back->rgba == source->rgba);
    // A TIFF source is only replaced by a smaller file; other sources may grow.
    if (source->source_format == InputFormat::TIFF) {
      EXPECT_LT(out->output_size, input.size());
    }
  }
}

TEST(TiffPath, PipelineAppliesTheOrientationTag) {
  const auto source = test::corpus_dir() / "tiff" / "sample.tif";
  KELVANE_REQUIRE_CORPUS("tiff/sample.tif");
  KELVANE_REQUIRE_TOOLS("tiffset");
  TempDir dir;
  // tiffset changes the file in place, so it works on a copy and the corpus file stays as it was.
  std::filesystem::copy_file(source, dir / "rotated.tif");
  ASSERT_EQ(run_tool({"tiffset", "-s", "274", "6", (dir / "rotated.tif").string()}).exit_code, 0);
  auto upright = tiff_decode::decode(read_file(source), Limits{});
  ASSERT_TRUE(upright.has_value());
  CompressOptions options;
  options.mode = QualityMode::lossless();
  auto out = pipeline::compress(read_file(dir / "rotated.tif"), options);
  ASSERT_TRUE(out.has_value()) << out.error().describe();
  auto back = tiff_decode::decode(out->data, Limits{});
  ASSERT_TRUE(back.has_value());
  // Orientation 6: the output's first row is the source's first column read bottom to top.
  ASSERT_EQ(back->width, upright->height);
  ASSERT_EQ(back->height, upright->width);
  for (std::uint32_t x = 0; x < back->width; ++x) {
    // Output pixel x of the first row comes from column 0 of source row height - 1 - x. For a
    // source 3 wide and 2 high, x = 0 reads byte offset 1 * 3 * 4 = 12 and x = 1 reads offset 0.
    const std::size_t from = (static_cast<std::size_t>(upright->height - 1 - x) * upright->width) * 4;
    EXPECT_TRUE(std::equal(&back->rgba[4 * x], &back->rgba[4 * x] + 4, &upright->rgba[from])) << x;
  }
  // The rotation is already in the pixels, so a tag left in the output would make viewers turn the
  // image a second time.
  EXPECT_FALSE(back->exif_orientation.has_value());
}

}  // namespace
}  // namespace kelvane
