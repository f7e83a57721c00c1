#include "pending.h"

namespace kelvane {

namespace {
std::unexpected<EngineError> not_built(const char* what) {
  return fail(EngineError::unsupported(format_message("{} 尚未接入本引擎", what)));
}
}  // namespace

namespace pipeline {
Result<PathOutput> compress_animated(ByteView, const CompressOptions&) { return not_built("动图 WebP 处理"); }
Result<PathOutput> compress_gif_to_webp(ByteView, const CompressOptions&) { return not_built("GIF 转 WebP"); }
}  // namespace pipeline

}  // namespace kelvane
