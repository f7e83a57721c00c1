#include "heif/avif_encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "test_support.h"

namespace kelvane {
namespace {

using test::have_tool;
using test::run_tool;
using test::TempDir;

constexpr const char* CONVERT = "/usr/bin/convert";

// A smooth colour field with some texture; translucent images get an alpha ramp that reaches 0.
RgbaImage pattern(std::uint32_t w, std::uint32_t h, bool translucent) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<std::uint8_t>(128 + 60 * std::sin(x * 0.3) * std::cos(y * 0.2));
      p[3] = translucent ? static_cast<std::uint8_t>((x + y) * 255 / (w + h - 2)) : 255;
    }
  return img;
}

// Not a colour-managed profile, only bytes shaped like one; neither libheif nor the checking tools
// interpret it, they carry it.
Bytes fake_icc_profile() {
  Bytes icc(300, 0);
  icc[3] = 44;  // big-endian size 300
  icc[2] = 1;
  icc[36] = 'a', icc[37] = 'c', icc[38] = 's', icc[39] = 'p';
  for (std::size_t i = 128; i < icc.size(); ++i) icc[i] = static_cast<std::uint8_t>(i * 7);
  return icc;
}

struct NclxFree {
  void operator()(heif_color_profile_nclx* p) const { heif_nclx_color_profile_free(p); }
};
using NclxPtr = std::unique_ptr<heif_color_profile_nclx, NclxFree>;

NclxPtr nclx(int primaries, int transfer, int matrix, bool full_range) {
  NclxPtr p(heif_nclx_color_profile_alloc());
  p->color_primaries = static_cast<heif_color_primaries>(primaries);
  p->transfer_characteristics = static_cast<heif_transfer_characteristics>(transfer);
  p->matrix_coefficients = static_cast<heif_matrix_coefficients>(matrix);
  p->full_range_flag = full_range ? 1 : 0;
  return p;
}

Bytes encode_ok(const RgbaImage& img, bool use_quality, std::uint8_t quality, ByteView icc = {},
                const heif_color_profile_nclx* profile = nullptr) {
  auto out = avif_encode::encode_with_profiles(img, use_quality, quality, icc, profile);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  return out ? *out : Bytes{};
}

class AvifEncodeTest : public ::testing::Test {
 protected:
  void SetUp() override { KELVANE_REQUIRE_TOOLS("avifdec", "heif-info"); }

  // avifdec's --info report of the file.
  std::string avif_info(const Bytes& file) {
    auto path = dir_ / "info.avif";
    test::write_file(path, file);
    auto run = run_tool({"avifdec", "--info", path.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
  }

  std::string heif_info(const Bytes& file) {
    auto path = dir_ / "heif.avif";
    test::write_file(path, file);
    auto run = run_tool({"heif-info", path.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
  }

  // The file's pixels as decoded by libavif (dav1d), then flattened to raw RGBA by ImageMagick.
  Bytes decode_independently(const Bytes& file) {
    auto avif = dir_ / "in.avif", png = dir_ / "out.png", raw = dir_ / "out.rgba";
    test::write_file(avif, file);
    auto run = run_tool({"avifdec", avif.string(), png.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    run = run_tool({CONVERT, png.string(), "-depth", "8", "rgba:" + raw.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return test::read_file(raw);
  }

  TempDir dir_;
};

bool has_line(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// Mean absolute difference per channel; alpha compared as well.
double mean_error(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

TEST_F(AvifEncodeTest, IndependentDecoderReadsPixelsAndAlpha) {
  struct Case {
    std::uint32_t w, h;
    bool translucent;
  };
  for (const Case c : {Case{64, 64, false}, Case{37, 23, true}, Case{1, 1, true}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    RgbaImage img = c.w == 1 ? RgbaImage{{200, 30, 90, 128}, 1, 1} : pattern(c.w, c.h, c.translucent);
    Bytes file = encode_ok(img, true, 85);
    Bytes pixels = decode_independently(file);
    ASSERT_EQ(pixels.size(), img.rgba.size());
    EXPECT_LT(mean_error(pixels, img.rgba), 4.0);
    std::string info = avif_info(file);
    EXPECT_TRUE(has_line(info, "Resolution     : " + std::to_string(c.w) + "x" + std::to_string(c.h))) << info;
    if (c.translucent) {
      EXPECT_FALSE(has_line(info, "Alpha          : Absent")) << info;
      EXPECT_TRUE(has_line(heif_info(file), "alpha channel: yes"));
    }
  }
}

TEST_F(AvifEncodeTest, ColourBoxesFollowTheGivenProfiles) {
  const RgbaImage img = pattern(32, 24, false);
  const Bytes icc = fake_icc_profile();
  const auto hdr = nclx(9, 16, 9, true);
  const auto limited = nclx(1, 1, 1, false);

  // ICC only: the profile travels byte for byte.
  Bytes with_icc = encode_ok(img, true, 70, icc);
  std::string info = avif_info(with_icc);
  EXPECT_TRUE(has_line(info, "ICC Profile    : Present (300 bytes)")) << info;
  EXPECT_TRUE(has_line(heif_info(with_icc), "color profile: prof"));

  // NCLX only: the codes and the range reach the file.
  info = avif_info(encode_ok(img, true, 70, {}, hdr.get()));
  EXPECT_TRUE(has_line(info, "ICC Profile    : Absent")) << info;
  EXPECT_TRUE(has_line(info, "Color Primaries: 9")) << info;
  EXPECT_TRUE(has_line(info, "Transfer Char. : 16")) << info;
  EXPECT_TRUE(has_line(info, "Matrix Coeffs. : 9")) << info;
  EXPECT_TRUE(has_line(info, "Range          : Full")) << info;
  info = avif_info(encode_ok(img, true, 70, {}, limited.get()));
  EXPECT_TRUE(has_line(info, "Matrix Coeffs. : 1")) << info;
  EXPECT_TRUE(has_line(info, "Range          : Limited")) << info;

  // Both: two colour boxes.
  info = avif_info(encode_ok(img, true, 70, icc, hdr.get()));
  EXPECT_TRUE(has_line(info, "ICC Profile    : Present (300 bytes)")) << info;
  EXPECT_TRUE(has_line(info, "Transfer Char. : 16")) << info;
}

TEST_F(AvifEncodeTest, QualityIsClampedAndChromaFollowsTheQualitySetting) {
  const RgbaImage img = pattern(48, 32, true);
  const Bytes q0 = encode_ok(img, true, 0), q1 = encode_ok(img, true, 1);
  const Bytes q100 = encode_ok(img, true, 100), q250 = encode_ok(img, true, 250);
  EXPECT_EQ(q0, q1);
  EXPECT_EQ(q250, q100);
  EXPECT_LT(q1.size(), q100.size());
  EXPECT_TRUE(has_line(avif_info(q100), "Format         : YUV420"));

  // Without the quality setting: 4:4:4 at quality 100, still the lossy encoder.
  const Bytes full = encode_ok(img, false, 5);
  std::string info = avif_info(full);
  EXPECT_TRUE(has_line(info, "Format         : YUV444")) << info;
  EXPECT_FALSE(has_line(info, "Matrix Coeffs. : 0")) << info;
  EXPECT_GT(full.size(), q1.size());

  // The identity matrix (as lossless AVIF sources carry it) cannot be combined with 4:2:0 chroma.
  const auto gbr = nclx(1, 13, 0, true);
  const Bytes identity = encode_ok(img, true, 60, {}, gbr.get());
  info = avif_info(identity);
  EXPECT_TRUE(has_line(info, "Format         : YUV444")) << info;
  EXPECT_TRUE(has_line(info, "Matrix Coeffs. : 0")) << info;
  EXPECT_LT(mean_error(decode_independently(identity), img.rgba), 4.0);
}

TEST(AvifEncode, RefusesImagesItCannotEncode) {
  RgbaImage empty;
  empty.width = 0;
  empty.height = 10;
  auto out = avif_encode::encode_with_profiles(empty, true, 50, {}, nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "空图像（0 尺寸）不可编码");

  RgbaImage short_buffer = pattern(8, 8, false);
  short_buffer.rgba.resize(8 * 8 * 4 - 1);
  out = avif_encode::encode_with_profiles(short_buffer, true, 50, {}, nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "AVIF(libheif/aom) 编码失败：RGBA 数据长度与图像尺寸不一致");
}

}  // namespace
}  // namespace kelvane
