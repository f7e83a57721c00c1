#include <gtest/gtest.h>

#include "pipeline/raw_encode.h"

namespace kelvane::raw_encode {
namespace {

CompressOptions png_options(QualityMode mode = QualityMode::lossless()) {
  CompressOptions o;
  o.mode = mode;
  o.output_format = OutputFormat::Png;
  return o;
}

std::string message_of(const Result<PathOutput>& r) {
  EXPECT_FALSE(r.has_value());
  return r.has_value() ? std::string() : r.error().message();
}

TEST(RawEncode, ChecksRunInOrderWithTheirMessages) {
  Bytes px(64, 0x7F);
  CompressOptions keep = png_options();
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
  EXPECT_EQ(message_of(encode_raw_rgba(ByteView(px).first(19), 2, 2, 12, png_options())),
            "原始像素缓冲 19 字节，不足 20 字节");
  EXPECT_EQ(message_of(encode_raw_rgba(px, 2, 3, UINT64_MAX / 2, png_options())), "原始像素缓冲长度溢出");

  CompressOptions tight = png_options();
  tight.limits.max_pixels = 3;
  auto pixels = encode_raw_rgba(px, 2, 2, 8, tight);
  ASSERT_FALSE(pixels.has_value());
  EXPECT_EQ(pixels.error(), EngineError::limit(LimitError::pixels(2, 2, 4, 3)));
  tight = png_options();
  tight.limits.max_memory_bytes = 4 * 28 - 1;
  auto memory = encode_raw_rgba(px, 2, 2, 8, tight);
  ASSERT_FALSE(memory.has_value());
  EXPECT_EQ(memory.error(), EngineError::limit(LimitError::memory(112, 111)));
}

}  // namespace
}  // namespace kelvane::raw_encode
