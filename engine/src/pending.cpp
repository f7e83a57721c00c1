#include "pending.h"

#include "sniff.h"

namespace kelvane {

namespace {
std::unexpected<EngineError> not_built(const char* what) {
  return fail(EngineError::unsupported(format_message("{} 尚未接入本引擎", what)));
}
}  // namespace

namespace decode {
Result<DecodedImage> decode(ByteView data, const Limits& limits) {
  if (data.size() > limits.max_input_bytes)
    return fail(EngineError::limit(LimitError::input_bytes(data.size(), limits.max_input_bytes)));
  auto format = sniff_format(data);
  if (!format) return fail(format.error());
  return not_built("位图解码");
}
}  // namespace decode

namespace avif_decode {
Result<AvifSourceInfo> source_info(ByteView, const Limits&) { return not_built("AVIF 头信息读取"); }
}  // namespace avif_decode

namespace tiff_decode {
Result<TiffSourceInfo> source_info(ByteView, const Limits&) { return not_built("TIFF 头信息读取"); }
}  // namespace tiff_decode

namespace svg {
Result<OptimizeResult> optimize(ByteView, const Limits&, std::chrono::steady_clock::time_point) {
  return not_built("SVG 优化");
}
}  // namespace svg

namespace pipeline {
Result<PathOutput> compress_png(ByteView, const DecodedImage&, const CompressOptions&) { return not_built("PNG 输出"); }
Result<PathOutput> compress_jpeg(ByteView, const DecodedImage&, const CompressOptions&) { return not_built("JPEG 输出"); }
Result<PathOutput> compress_webp(ByteView, const DecodedImage&, const CompressOptions&) { return not_built("WebP 输出"); }
Result<PathOutput> compress_avif(ByteView, const DecodedImage&, const CompressOptions&) { return not_built("AVIF 输出"); }
Result<PathOutput> compress_smart(ByteView, const DecodedImage&, const CompressOptions&) { return not_built("多候选选择"); }
Result<PathOutput> compress_tiff(ByteView, const DecodedImage&, const CompressOptions&) { return not_built("TIFF 输出"); }
Result<PathOutput> compress_animated(ByteView, const CompressOptions&) { return not_built("动图 WebP 处理"); }
Result<PathOutput> compress_gif_to_webp(ByteView, const CompressOptions&) { return not_built("GIF 转 WebP"); }
}  // namespace pipeline

namespace raw_encode {
Result<PathOutput> encode_raw_rgba(ByteView, std::uint32_t, std::uint32_t, std::uint64_t, const CompressOptions&) {
  return not_built("原始像素编码");
}
}  // namespace raw_encode

}  // namespace kelvane
