// libFuzzer harness of the SVG sanitiser: any bytes give a cleaned document or a refusal, never a
// crash, and a cleaned document is a fixed point (cleaning it again gives the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ai_safe_svg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto cleaned = kelvane::safeVectorSvg(bytes);
  if (!cleaned) return 0;
  const auto again = kelvane::safeVectorSvg(*cleaned);
  if (!again || *again != *cleaned) std::abort();
  return 0;
}
