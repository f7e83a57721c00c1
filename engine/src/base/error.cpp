/*
 * Turns the engine's errors into text. A limit error is formatted from its measured and allowed
 * values; message() returns only text that the payload carries or a limit yields, while describe()
 * puts the kind in front, names the payloads that have no text and leaves the rest to message().
 */
#include "base/error.h"

namespace kelvane {

std::string display_text(const LimitError& e) {
  using K = LimitError::Kind;
  switch (e.kind) {
    case K::Pixels: return format_message("图片像素数超限：{}x{} = {} 像素 > 上限 {}", e.width, e.height, e.a, e.b);
    case K::Memory: return format_message("预估内存峰值 {} 字节超出单任务预算 {} 字节", e.a, e.b);
    case K::InputBytes: return format_message("输入文件 {} 字节超过上限 {} 字节", e.a, e.b);
    case K::Frames: return format_message("动图帧数超限：{} 帧 > 上限 {} 帧", e.a, e.b);
    case K::AnimationPixels:
      return format_message("动图总像素量超限：{} 像素（Σ 解码后保留帧像素）> 上限 {}", e.a, e.b);
    case K::SvgElements: return format_message("SVG 元素总数超限：{} > 上限 {}", e.a, e.b);
    case K::SvgDepth: return format_message("SVG 嵌套深度超限：{} > 上限 {}", e.a, e.b);
    case K::SvgAttribute: return format_message("SVG 属性值超长：{} 字节 > 上限 {}", e.a, e.b);
    case K::SvgTimeout: return format_message("SVG 处理超时（软上限 {} ms），文件结构过于复杂", e.a);
  }
  // Reached only when kind holds a value outside the enumerators.
  return "limit";
}

std::string EngineError::message() const {
  if (auto* s = std::get_if<std::string>(&payload)) return *s;
  if (auto* d = std::get_if<DecodeMessage>(&payload)) return d->message;
  if (auto* l = std::get_if<LimitError>(&payload)) return display_text(*l);
  // Sniff failures, refusals, animated inputs and libwebp status codes end here with an empty
  // string.
  return {};
}

std::string EngineError::describe() const {
  // Indexed by the enum's value, so the order must match EngineError::Kind; the two name lists
  // below depend on their enums in the same way.
  static constexpr const char* kinds[] = {"Decode", "Limit", "Encode", "Unsupported"};
  std::string out = kinds[static_cast<int>(kind)];
  out += ": ";
  if (auto* d = std::get_if<DecodeMessage>(&payload)) {
    out += display_text(d->format) + ": " + d->message;
  } else if (auto* sf = std::get_if<SniffFailure>(&payload)) {
    static constexpr const char* names[] = {"Unrecognised", "GzipRefused", "Utf16SvgRefused"};
    out += names[static_cast<int>(*sf)];
  } else if (auto* rr = std::get_if<RefusalReason>(&payload)) {
    static constexpr const char* names[] = {"EntityDeclaration", "Utf16Input", "UnknownEntity", "GzipInput"};
    out += names[static_cast<int>(*rr)];
  } else if (auto* an = std::get_if<AnimatedInput>(&payload)) {
    out += "animated " + display_text(an->format);
  } else if (auto* code = std::get_if<int>(&payload)) {
    out += format_message("libwebp status {}", *code);
  } else {
    // Only a plain string or a LimitError is left here, and message() covers both.
    out += message();
  }
  return out;
}

}  // namespace kelvane
