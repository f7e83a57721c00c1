// Feeds arbitrary bytes to the decode dispatch (PNG, JPEG, WebP, HEIC, AVIF and the refusals) under
// limits small enough that a hostile header cannot exhaust the fuzzer's memory.
#include <cstddef>
#include <cstdint>

#include "pipeline/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::Limits limits;
  limits.max_pixels = 1u << 22;
  limits.max_memory_bytes = std::uint64_t{1} << 28;
  auto image = kelvane::decode::decode(kelvane::ByteView(data, size), limits);
  if (image && image->rgba.size() != std::size_t{image->width} * image->height * 4) __builtin_trap();
  return 0;
}
