/*
 * Pins the exact text shown for the listed LimitError factories and the status number of four
 * EngineError kinds, so that a changed wording or a reordered kind fails here.
 */
#include <gtest/gtest.h>

#include "base/error.h"

namespace kelvane {
namespace {

TEST(Error, LimitTexts) {
  struct Case {
    // Arguments go measured value first, limit second; pixels takes width and height before them,
    // and the product 20000 x 6000 = 120000000 is passed in.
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

TEST(Error, StatusIsKindPlusOne) {
  // None of the four kinds maps to 0.
  EXPECT_EQ(EngineError::decode(InputFormat::PNG, "x").status(), 1u);
  EXPECT_EQ(EngineError::limit(LimitError::memory(1, 0)).status(), 2u);
  EXPECT_EQ(EngineError::encode("x").status(), 3u);
  EXPECT_EQ(EngineError::unsupported("x").status(), 4u);
}

}  // namespace
}  // namespace kelvane
