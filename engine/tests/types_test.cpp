#include <gtest/gtest.h>

#include "base/error.h"
#include "base/types.h"

namespace kelvane {
namespace {

TEST(Types, DebugAndDisplayTexts) {
  EXPECT_EQ(debug_text(QualityMode::smart()), "Smart");
  EXPECT_EQ(debug_text(QualityMode::high_fidelity()), "HighFidelity");
  EXPECT_EQ(debug_text(QualityMode::custom(80)), "Custom(80)");
  EXPECT_EQ(debug_text(QualityMode::target_size(1000)), "TargetSize { max_bytes: 1000 }");
  EXPECT_EQ(debug_text(OutputFormat::Webp), "Webp");
  EXPECT_EQ(display_text(InputFormat::WebP), "WebP");
  EXPECT_EQ(display_text(InputFormat::HEIC), "HEIC");
}

TEST(Types, LimitTexts) {
  struct Case {
    LimitError error;
    const char* text;
  } cases[] = {
      {LimitError::pixels(20000, 6000, 120000000, 100000000),
       "图片像素数超限：20000x6000 = 120000000 像素 > 上限 100000000"},
      {LimitError::memory(200, 199), "预估内存峰值 200 字节超出单任务预算 199 字节"},
      {LimitError::input_bytes(10, 9), "输入文件 10 字节超过上限 9 字节"},
      {LimitError::frames(2001, 2000), "动图帧数超限：2001 帧 > 上限 2000 帧"},
      {LimitError::animation_pixels(5, 4), "动图总像素量超限：5 像素（Σ 解码后保留帧像素）> 上限 4"},
      {LimitError::svg_elements(7, 6), "SVG 元素总数超限：7 > 上限 6"},
      {LimitError::svg_depth(513, 512), "SVG 嵌套深度超限：513 > 上限 512"},
      {LimitError::svg_attribute(9, 8), "SVG 属性值超长：9 字节 > 上限 8"},
      {LimitError::svg_timeout(10000), "SVG 处理超时（软上限 10000 ms），文件结构过于复杂"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.error), c.text);
}

TEST(Types, ErrorStatusIsKindPlusOne) {
  EXPECT_EQ(EngineError::decode(InputFormat::PNG, "x").status(), 1u);
  EXPECT_EQ(EngineError::limit(LimitError::memory(1, 0)).status(), 2u);
  EXPECT_EQ(EngineError::encode("x").status(), 3u);
  EXPECT_EQ(EngineError::unsupported("x").status(), 4u);
}

}  // namespace
}  // namespace kelvane

#include <cmath>

#include "base/color.h"

namespace kelvane {
namespace {

TEST(Color, SrgbTableSwitchesBetween10And11) {
  const auto& t = SRGB_TO_LINEAR;
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[255], 1.0f);
  EXPECT_FLOAT_EQ(t[10], (10.0f / 255.0f) / 12.92f);
  EXPECT_FLOAT_EQ(t[11], std::pow((11.0f / 255.0f + 0.055f) / 1.055f, 2.4f));
}

TEST(Color, OklabOfWhiteAndBlack) {
  Oklab w = srgb_to_oklab(255, 255, 255);
  EXPECT_NEAR(w.L, 1.0f, 1e-4f);
  EXPECT_NEAR(w.a, 0.0f, 1e-4f);
  EXPECT_NEAR(w.b, 0.0f, 1e-4f);
  Oklab k = srgb_to_oklab(0, 0, 0);
  EXPECT_EQ(k.L, 0.0f);
  EXPECT_NEAR(fast_cbrt(27.0f), 3.0f, 1e-5f);
  EXPECT_EQ(fast_cbrt(-1.0f), 0.0f);
}

}  // namespace
}  // namespace kelvane
