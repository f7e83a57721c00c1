// Feeds arbitrary bytes to the BMP decoder under small limits; any crash or sanitizer report is a bug.
#include <cstddef>
#include <cstdint>

#include "bmp/bmp_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::Limits limits;
  limits.max_pixels = 4'000'000;
  limits.max_memory_bytes = 4'000'000ull * kelvane::MEMORY_BYTES_PER_PIXEL;
  auto result = kelvane::bmp_decode::decode(kelvane::ByteView(data, size), limits);
  if (result && result->rgba.size() != static_cast<std::size_t>(result->width) * result->height * 4) __builtin_trap();
  return 0;
}
