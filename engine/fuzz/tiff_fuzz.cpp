// Feeds arbitrary bytes to the TIFF header reader and decoder under small limits, so deep
// allocations stay cheap while every parsing path is reachable.
#include <cstddef>
#include <cstdint>

#include "tiff_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::Limits limits;
  limits.max_pixels = 1 << 20;
  limits.max_memory_bytes = 64ull << 20;
  const kelvane::ByteView bytes(data, size);
  (void)kelvane::tiff_decode::source_info(bytes, limits);
  (void)kelvane::tiff_decode::decode(bytes, limits);
  return 0;
}
