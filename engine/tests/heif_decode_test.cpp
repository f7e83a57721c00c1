#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "heif/avif_decode.h"
#include "pipeline/decode.h"
#include "test_support.h"

namespace kelvane {

void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

namespace {

using test::TempDir;
namespace fs = std::filesystem;

bool have_tools(std::initializer_list<const char*> tools) {
  for (const char* t : tools)
    if (!test::have_tool(t)) return false;
  return true;
}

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
  if (!have_tools({"/usr/bin/convert", "avifenc", "avifdec"})) GTEST_SKIP() << "ImageMagick or libavif tools missing";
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
  if (!have_tools({"/usr/bin/convert", "avifenc"})) GTEST_SKIP() << "ImageMagick or avifenc missing";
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

}  // namespace
}  // namespace kelvane
