// Feeds arbitrary bytes to the ICC profile check and its description readers.
#include <cstddef>
#include <cstdint>

#include "base/icc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::ByteView bytes(data, size);
  (void)kelvane::icc::is_standard_srgb(bytes);
  (void)kelvane::icc::read_mluc_text(bytes);
  (void)kelvane::icc::read_desc_text(bytes);
  return 0;
}
