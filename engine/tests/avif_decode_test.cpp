#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "decode_test_support.h"
#include "heif/avif_decode.h"
#include "pipeline/decode.h"
#include "test_support.h"

namespace kelvane {

inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

namespace {

using namespace test;
namespace fs = std::filesystem;

// ImageMagick's 8-bit RGBA of an image file (empty when it fails).
Bytes magick_rgba(const fs::path& file, const TempDir& tmp) {
  fs::path out = tmp / "ref.rgba";
  if (test::run_tool({"/usr/bin/convert", file.string(), "-depth", "8", "rgba:" + out.string()}).exit_code != 0)
    return {};
  return test::read_file(out);
}

int max_difference(const Bytes& a, const Bytes& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// A file stored with colour premultiplied by alpha must still come out with straight alpha: the
// re-encoders treat the pixels as straight, and premultiplied colour would darken every
// translucent pixel. Lossless coding keeps the comparison with the reference decoder exact.
TEST(AvifDecode, PremultipliedAlphaComesOutStraight) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert", "avifenc", "avifdec");
  TempDir tmp;
  fs::path png = tmp / "src.png";
  ASSERT_EQ(test::run_tool({"/usr/bin/convert", "-size", "32x24", "gradient:red-blue", "(", "-size", "32x24",
                            "gradient:white-gray25", ")", "-alpha", "off", "-compose", "copy_opacity", "-composite",
                            "-depth", "8", "png32:" + png.string()})
                .exit_code,
            0);
  for (bool premultiply : {false, true}) {
    SCOPED_TRACE(premultiply);
    fs::path avif = tmp / "t.avif", back = tmp / "back.png";
    std::vector<std::string> args = {"avifenc", "-l", png.string(), avif.string()};
    if (premultiply) args.insert(args.begin() + 1, "--premultiply");
    ASSERT_EQ(test::run_tool(args).exit_code, 0);
    ASSERT_EQ(test::run_tool({"avifdec", avif.string(), back.string()}).exit_code, 0);
    Bytes reference = magick_rgba(back, tmp);

    auto image = decode::decode(test::read_file(avif), Limits{});
    ASSERT_TRUE(image) << image.error().describe();
    ASSERT_EQ(image->rgba.size(), reference.size());
    EXPECT_LE(max_difference(image->rgba, reference), 1);
    const Bytes source = magick_rgba(png, tmp);
    ASSERT_EQ(source.size(), image->rgba.size());
    EXPECT_LE(max_difference(image->rgba, source), 3);
  }
}

// The container's rotation is applied by the decoder (lossless coding keeps the comparison with
// ImageMagick's own rotation exact), so no EXIF orientation is left to apply.
TEST(AvifDecode, ContainerRotationIsApplied) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert", "avifenc");
  TempDir tmp;
  fs::path png = tmp / "src.png", avif = tmp / "rot.avif", rotated = tmp / "rotated.png";
  ASSERT_EQ(test::run_tool(
                {"/usr/bin/convert", "-size", "32x24", "gradient:red-blue", "-depth", "8", "png24:" + png.string()})
                .exit_code,
            0);
  // irot 1 turns the picture 90 degrees anticlockwise.
  ASSERT_EQ(test::run_tool({"avifenc", "-l", "--irot", "1", png.string(), avif.string()}).exit_code, 0);
  ASSERT_EQ(test::run_tool({"/usr/bin/convert", png.string(), "-rotate", "-90", rotated.string()}).exit_code, 0);
  auto image = decode::decode(test::read_file(avif), Limits{});
  ASSERT_TRUE(image) << image.error().describe();
  EXPECT_EQ(image->width, 24u);
  EXPECT_EQ(image->height, 32u);
  EXPECT_FALSE(image->exif_orientation);
  const Bytes reference = magick_rgba(rotated, tmp);
  ASSERT_EQ(reference.size(), image->rgba.size());
  EXPECT_EQ(max_difference(image->rgba, reference), 0);
}

TEST(AvifDecode, CodeMappingsAndBitDepth) {
  struct Map {
    std::uint32_t code, primaries, transfer, matrix;
  } maps[] = {{0, 23, 19, 0},   {1, 1, 1, 1},     {2, 2, 2, 2},     {3, 23, 19, 15},  {9, 9, 9, 9},
              {12, 12, 12, 12}, {13, 23, 13, 13}, {14, 23, 14, 14}, {15, 23, 15, 15}, {16, 23, 16, 15},
              {18, 23, 18, 15}, {19, 23, 19, 15}, {21, 23, 19, 15}, {22, 22, 19, 15}, {23, 23, 19, 15}};
  for (const auto& m : maps) {
    EXPECT_EQ(avif_decode::map_primaries(m.code), m.primaries) << m.code;
    EXPECT_EQ(avif_decode::map_transfer(m.code), m.transfer) << m.code;
    EXPECT_EQ(avif_decode::map_matrix(m.code), m.matrix) << m.code;
  }
  EXPECT_EQ(avif_decode::bit_depth(10, 8), 10);
  EXPECT_EQ(avif_decode::bit_depth(8, 10), 10);
  EXPECT_EQ(avif_decode::bit_depth(9, 11), 8);
  EXPECT_EQ(avif_decode::bit_depth(9, 12), 12);
  EXPECT_EQ(avif_decode::bit_depth(12, 0), 12);
}

TEST(AvifDecode, SourceInfoAndDeepDecode) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert", "avifenc");
  TempDir tmp;
  fs::path png = tmp / "g16.png";
  ASSERT_EQ(test::run_tool({"/usr/bin/convert", "-size", "20x10", "gradient:red-blue", "-depth", "16", png.string()})
                .exit_code,
            0);
  // libheif itself refuses reserved codes (primaries 3): its failed query leaves the description absent.
  struct Case {
    const char* cicp;
    const char* range;
    std::optional<avif_decode::NclxCodes> expected;
  } cases[] = {{"9/16/9", "full", avif_decode::NclxCodes{9, 16, 9, true}},
               {"1/13/1", "limited", avif_decode::NclxCodes{1, 13, 1, false}},
               {"3/3/1", "full", std::nullopt}};
  for (const auto& c : cases) {
    fs::path avif = tmp / "out.avif";
    ASSERT_EQ(
        test::run_tool({"avifenc", "-d", "10", "--cicp", c.cicp, "-r", c.range, png.string(), avif.string()}).exit_code,
        0)
        << c.cicp;
    Bytes data = test::read_file(avif);
    auto info = avif_decode::source_info(data, Limits{});
    ASSERT_TRUE(info) << info.error().describe();
    EXPECT_EQ(info->width, 20u);
    EXPECT_EQ(info->height, 10u);
    EXPECT_EQ(info->bit_depth, 10);
    EXPECT_EQ(info->nclx, c.expected) << c.cicp;
    EXPECT_FALSE(info->icc_profile);
    auto nclx = avif_decode::source_nclx(data);
    ASSERT_TRUE(nclx);
    EXPECT_EQ(nclx->has_value(), c.expected.has_value());

    Limits tight;
    tight.max_pixels = 199;
    EXPECT_EQ(avif_decode::source_info(data, tight).error(), EngineError::limit(LimitError::pixels(20, 10, 200, 199)));

    auto image = decode::decode(data, Limits{});
    ASSERT_TRUE(image) << image.error().describe();
    EXPECT_EQ(image->source_format, InputFormat::AVIF);
    EXPECT_EQ(image->rgba.size(), 20u * 10 * 4);
    EXPECT_GT(image->rgba[0], 200);  // red end of the gradient, narrowed to 8 bits
    EXPECT_LT(image->rgba[2], 60);
  }
  auto bad = avif_decode::source_info(Bytes{0, 0, 0, 12, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, Limits{});
  ASSERT_FALSE(bad);
  const auto* m = decode_message(bad.error());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->format, InputFormat::AVIF);
}

}  // namespace
}  // namespace kelvane
