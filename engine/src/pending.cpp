#include "pending.h"

namespace kelvane {

namespace {
std::unexpected<EngineError> not_built(const char* what) {
  return fail(EngineError::unsupported(format_message("{} 尚未接入本引擎", what)));
}
}  // namespace

namespace pipeline {
Result<PathOutput> compress_smart(ByteView, const DecodedImage&, const CompressOptions&) { return not_built("多候选选择"); }
}  // namespace pipeline

}  // namespace kelvane
