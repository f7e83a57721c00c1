/*
 * Checks HEIC and AVIF decoding through decode::decode against outside tools. One test walks the
 * corpus and lets heif-info decide which files must decode and which must fail with a Decode
 * error. The other makes its own HEIC files at two bit depths and compares the decoded pixels with
 * ImageMagick's reading of the source.
 */
#include "heif/heif_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "decode_test_support.h"
#include "pipeline/decode.h"

namespace kelvane {

// GoogleTest finds this by argument-dependent lookup, which does not reach into the unnamed
// namespace below.
inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

namespace {

using namespace test;
namespace fs = std::filesystem;

TEST(HeifSupport, CorpusAgreesWithHeifInfo) {
  KELVANE_REQUIRE_TOOLS("heif-info");
  auto files = test::corpus_files("heif");
  KELVANE_REQUIRE_CORPUS("heif");
  for (const auto& file : files) {
    // The tool's exit code is the expected result, so no list of damaged files has to be kept.
    bool readable = test::run_tool({"heif-info", file.string()}).exit_code == 0;
    auto image = decode::decode(test::read_file(file), Limits{});
    InputFormat format = file.extension() == ".avif" ? InputFormat::AVIF : InputFormat::HEIC;
    if (readable) {
      ASSERT_TRUE(image) << file << ": " << image.error().describe();
      EXPECT_EQ(image->source_format, format);
      EXPECT_GT(image->width, 0u);
    } else {
      // Cut-off files: a Decode error with libheif's own account of the damage.
      ASSERT_FALSE(image) << file;
      const auto* m = decode_message(image.error());
      ASSERT_NE(m, nullptr) << image.error().describe();
      EXPECT_EQ(m->format, format);
      EXPECT_TRUE(m->message.starts_with("InvalidInput(")) << m->message;
    }
  }
}

TEST(HeifSupport, EncodedHeicAndDeepHeicDecodeToRgba) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert", "heif-enc");
  TempDir tmp;
  fs::path png8 = tmp / "src8.png", png16 = tmp / "src16.png";
  ASSERT_EQ(test::run_tool({"/usr/bin/convert", "-size", "66x34", "gradient:red-blue", "-depth", "8", png8.string()})
                .exit_code,
            0);
  ASSERT_EQ(test::run_tool({"/usr/bin/convert", "-size", "66x34", "gradient:red-blue", "-depth", "16", png16.string()})
                .exit_code,
            0);
  // The 8-bit source is the reference for both passes, since the 10-bit file must also come out as
  // 8-bit RGBA.
  Bytes reference = reference_rgba(png8, tmp);
  // Only "-b" has an effect, adding 10-bit output; "-q" merely marks the plain pass, as both
  // passes get quality 95.
  for (auto [src, extra] : {std::pair{png8, std::string("-q")}, std::pair{png16, std::string("-b")}}) {
    fs::path heic = tmp / "out.heic";
    std::vector<std::string> args = {"heif-enc", "-o", heic.string()};
    if (extra == "-b") args.insert(args.end(), {"-b", "10"});
    args.insert(args.end(), {"-q", "95", src.string()});
    ASSERT_EQ(test::run_tool(args).exit_code, 0) << src;
    auto image = decode::decode(test::read_file(heic), Limits{});
    ASSERT_TRUE(image) << image.error().describe();
    EXPECT_EQ(image->source_format, InputFormat::HEIC);
    // Neither 66 nor 34 is a multiple of 8, HEVC's smallest coding block, so uncropped padding
    // would show here.
    ASSERT_EQ(image->width, 66u);
    ASSERT_EQ(image->height, 34u);
    // Must stop the test on a mismatch, because the loop below indexes both buffers up to the
    // reference's size.
    ASSERT_EQ(image->rgba.size(), reference.size());
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
      diff += static_cast<std::uint64_t>(std::abs(reference[i] - image->rgba[i]));
    // HEVC at this quality is lossy, so the mean error per byte is bounded: 66 x 34 x 4 = 8976
    // bytes, so the sum must stay below 35904.
    EXPECT_LT(static_cast<double>(diff) / static_cast<double>(reference.size()), 4.0) << src;
  }
}

}  // namespace
}  // namespace kelvane
