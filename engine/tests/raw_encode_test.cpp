/*
 * Raw RGBA encoding is exercised at two levels: encode_raw_rgba directly, where the message or
 * error value shows which check stopped the call, and kelvane_encode_rgba, where status, format
 * and bytes are compared. The second group draws a repeatable picture, lays it out with or without
 * junk between rows, and encodes both forms. Outputs are matched against each other, and outside
 * tools then judge the files, so the engine's own decoder is not needed to vouch for them.
 */
#include "pipeline/raw_encode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kelvane_engine.h"
#include "test_support.h"

namespace kelvane::raw_encode {
namespace {

CompressOptions png_options(QualityMode mode = QualityMode::lossless()) {
  CompressOptions o;
  o.mode = mode;
  o.output_format = OutputFormat::Png;
  return o;
}

// An unexpected success is recorded as a failure and yields an empty string, so error() is read
// only when there is one and the caller's remaining checks still run.
std::string message_of(const Result<PathOutput>& r) {
  EXPECT_FALSE(r.has_value());
  return r.has_value() ? std::string() : r.error().message();
}

// After the first call, each one breaks a single rule and keeps the rest valid, so the message
// identifies the check that fired.
TEST(RawEncode, ChecksRunInOrderWithTheirMessages) {
  Bytes px(64, 0x7F);
  CompressOptions keep = png_options();
  // The first call also passes an empty view, zero dimensions and a zero stride; a later check
  // running first would give a different message.
  keep.output_format = OutputFormat::Keep;
  // The output format is checked before anything else.
  EXPECT_EQ(message_of(encode_raw_rgba(ByteView(px).first(0), 0, 0, 0, keep)),
            "原始像素编码只支持 PNG / JPEG 输出（请求 Keep）");
  CompressOptions webp = png_options();
  webp.output_format = OutputFormat::Webp;
  EXPECT_EQ(message_of(encode_raw_rgba(px, 2, 2, 8, webp)), "原始像素编码只支持 PNG / JPEG 输出（请求 Webp）");
  EXPECT_EQ(message_of(encode_raw_rgba(px, 2, 2, 8, png_options(QualityMode::target_size(0)))), "目标体积不能为 0");
  EXPECT_EQ(message_of(encode_raw_rgba(px, 2, 2, 8, png_options(QualityMode::custom(101)))),
            "自定义质量值 101 越界（合法范围 1–100）");
  EXPECT_EQ(message_of(encode_raw_rgba(px, 0, 2, 8, png_options())), "原始像素尺寸不能为 0");
  EXPECT_EQ(message_of(encode_raw_rgba(px, 2, 2, 7, png_options())), "stride 7 小于一行像素字节数 8");
  // The last row needs no padding: one stride of 12 plus 8 bytes of pixels makes 20, and 19 is one
  // short.
  EXPECT_EQ(message_of(encode_raw_rgba(ByteView(px).first(19), 2, 2, 12, png_options())),
            "原始像素缓冲 19 字节，不足 20 字节");
  // Three rows are needed to overflow: two strides of UINT64_MAX / 2 come to UINT64_MAX - 1, and
  // the last row's 8 bytes no longer fit.
  EXPECT_EQ(message_of(encode_raw_rgba(px, 2, 3, UINT64_MAX / 2, png_options())), "原始像素缓冲长度溢出");

  CompressOptions tight = png_options();
  tight.limits.max_pixels = 3;
  auto pixels = encode_raw_rgba(px, 2, 2, 8, tight);
  ASSERT_FALSE(pixels.has_value());
  EXPECT_EQ(pixels.error(), EngineError::limit(LimitError::pixels(2, 2, 4, 3)));
  // Start from fresh options, or the pixel limit of 3 would still be set and could answer instead
  // of the memory limit.
  tight = png_options();
  // The expected need is 28 bytes for each of the 4 pixels, 112 in total, so the limit of 111 is
  // the largest that must fail.
  tight.limits.max_memory_bytes = 4 * 28 - 1;
  auto memory = encode_raw_rgba(px, 2, 2, 8, tight);
  ASSERT_FALSE(memory.has_value());
  EXPECT_EQ(memory.error(), EngineError::limit(LimitError::memory(112, 111)));
}

// The same encoder seen through the flat interface.

struct Picture {
  // RGBA bytes, row after row with no padding: width * height * 4 in total.
  std::vector<std::uint8_t> tight;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A gradient with some noise and a translucent corner: enough colours that every path has work to do.
Picture picture(std::uint32_t w, std::uint32_t h) {
  Picture p{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), w, h};
  // A fixed seed and wrapping 32-bit arithmetic give the same noise on each run.
  std::uint32_t s = 99;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      std::uint8_t* px = &p.tight[(static_cast<std::size_t>(y) * w + x) * 4];
      px[0] = static_cast<std::uint8_t>(x * 255 / w);
      px[1] = static_cast<std::uint8_t>(y * 255 / h);
      // The top three bits of s add 0 to 7, so blue stays within 128 to 135.
      px[2] = static_cast<std::uint8_t>(128 + (s >> 29));
      px[3] = x < 8 && y < 8 ? 90 : 255;
    }
  return p;
}

// The same rows, each followed by `gap` bytes of junk that the engine must ignore; the last row
// has no gap after it.
std::vector<std::uint8_t> with_gaps(const Picture& p, std::size_t gap) {
  const std::size_t row = static_cast<std::size_t>(p.width) * 4;
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    out.insert(out.end(), p.tight.begin() + static_cast<std::ptrdiff_t>(y * row),
               p.tight.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
    // The filler value changes from row to row, so padding mistaken for pixels would alter the
    // encoded output.
    if (y + 1 < p.height) out.insert(out.end(), gap, static_cast<std::uint8_t>(0xA5 + y));
  }
  return out;
}

// bytes and format keep their empty defaults unless status is KELVANE_OK.
struct Encoded {
  std::uint32_t status = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t format = 0;
};

Encoded encode(const std::vector<std::uint8_t>& buffer, const Picture& p, std::uint64_t stride,
               const kelvane_options& o) {
  kelvane_result r{};
  Encoded e;
  e.status = kelvane_encode_rgba(buffer.data(), buffer.size(), p.width, p.height, stride, &o, &r);
  if (e.status == KELVANE_OK) {
    // Copy the output before kelvane_buffer_free, so that Encoded owns its bytes.
    e.bytes.assign(r.data, r.data + r.len);
    e.format = r.format;
    kelvane_buffer_free(&r);
  }
  return e;
}

// The pixels of a PNG as ImageMagick reads them.
std::vector<std::uint8_t> magick_rgba(const std::vector<std::uint8_t>& png) {
  test::TempDir dir;
  test::write_file(dir / "in.png", png);
  // The rgba: output is headerless, four 8-bit samples per pixel, the same layout as
  // Picture::tight, so the two compare directly.
  auto run = test::run_tool(
      {"/usr/bin/convert", (dir / "in.png").string(), "-depth", "8", "rgba:" + (dir / "out.rgba").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return run.exit_code == 0 ? test::read_file(dir / "out.rgba") : std::vector<std::uint8_t>{};
}

// The file's path goes last on the command line, and the exit code alone decides; the tool's
// output is shown on failure.
bool tool_accepts(const std::vector<std::string>& argv_prefix, const std::vector<std::uint8_t>& file,
                  const std::string& name) {
  test::TempDir dir;
  test::write_file(dir / name, file);
  std::vector<std::string> argv = argv_prefix;
  argv.push_back((dir / name).string());
  auto run = test::run_tool(argv);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return run.exit_code == 0;
}

TEST(RawEncodeOutput, PaddedRowsGiveTheTightOutput) {
  KELVANE_REQUIRE_TOOLS("pngcheck", "djpeg", "/usr/bin/convert");
  // Neither side is a multiple of 8, so JPEG blocks at the right and bottom edges are only partly
  // covered.
  const Picture p = picture(61, 37);
  struct Case {
    std::uint32_t output;
    std::uint32_t mode;
    std::uint8_t quality;
    std::uint32_t format;
  } cases[] = {
      {KELVANE_OUTPUT_PNG, KELVANE_MODE_LOSSLESS, 0, KELVANE_FORMAT_PNG},
      {KELVANE_OUTPUT_PNG, KELVANE_MODE_SMART, 0, KELVANE_FORMAT_PNG},
      {KELVANE_OUTPUT_JPEG, KELVANE_MODE_SMART, 0, KELVANE_FORMAT_JPEG},
      {KELVANE_OUTPUT_JPEG, KELVANE_MODE_CUSTOM, 70, KELVANE_FORMAT_JPEG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "output " << c.output << " mode " << c.mode);
    kelvane_options o{};
    o.output_format = c.output;
    o.mode = c.mode;
    o.quality = c.quality;
    const Encoded tight = encode(p.tight, p, static_cast<std::uint64_t>(p.width) * 4, o);
    // Stop here on failure: two failed encodes would both have empty bytes and compare equal.
    ASSERT_EQ(tight.status, KELVANE_OK);
    EXPECT_EQ(tight.format, c.format);
    // With rows of 244 bytes, the strides are 245, which is not a multiple of 4, then 248, and
    // 577, where the gap is longer than the row.
    for (std::size_t gap : {1u, 4u, 333u}) {
      const Encoded padded = encode(with_gaps(p, gap), p, p.width * 4 + gap, o);
      ASSERT_EQ(padded.status, KELVANE_OK) << "gap " << gap;
      EXPECT_EQ(padded.bytes, tight.bytes) << "gap " << gap;
    }
    // Matching bytes could still be a broken file, so a separate tool reads it; checking the tight
    // output covers the padded ones equal to it.
    if (c.format == KELVANE_FORMAT_PNG) {
      EXPECT_TRUE(tool_accepts({"pngcheck", "-q"}, tight.bytes, "out.png"));
    } else {
      EXPECT_TRUE(tool_accepts({"djpeg", "-outfile", "/dev/null"}, tight.bytes, "out.jpg"));
    }
  }
}

TEST(RawEncodeOutput, LosslessPngKeepsEveryPixel) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/convert");
  const Picture p = picture(50, 20);
  kelvane_options o{};
  o.output_format = KELVANE_OUTPUT_PNG;
  o.mode = KELVANE_MODE_LOSSLESS;
  const Encoded padded = encode(with_gaps(p, 12), p, p.width * 4 + 12, o);
  ASSERT_EQ(padded.status, KELVANE_OK);
  EXPECT_EQ(magick_rgba(padded.bytes), p.tight);
}

TEST(RawEncodeOutput, GeometryErrorsLeaveNoOutput) {
  const Picture p = picture(4, 3);
  kelvane_options o{};
  o.output_format = KELVANE_OUTPUT_PNG;
  // Three rows of 16 bytes with two gaps of 8 make 64 bytes. A stride of 25 needs 2 * 25 + 16 =
  // 66, while 24 needs exactly 64.
  const auto padded = with_gaps(p, 8);
  // The padded buffer is one byte too short for a stride of one more byte per row.
  kelvane_result r{};
  EXPECT_EQ(kelvane_encode_rgba(padded.data(), padded.size(), p.width, p.height, p.width * 4 + 9, &o, &r),
            static_cast<std::uint32_t>(KELVANE_ERR_GEOMETRY));
  EXPECT_EQ(r.data, nullptr);
  // The failed call left no data in r, so it can be reused without a free in between.
  EXPECT_EQ(kelvane_encode_rgba(padded.data(), padded.size(), p.width, p.height, p.width * 4 + 8, &o, &r),
            static_cast<std::uint32_t>(KELVANE_OK));
  kelvane_buffer_free(&r);
}

}  // namespace
}  // namespace kelvane::raw_encode
