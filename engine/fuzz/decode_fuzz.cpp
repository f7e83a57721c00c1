// Feeds arbitrary bytes to the decode dispatch (PNG, JPEG, WebP, HEIC, AVIF and the refusals) under
// limits small enough that a hostile header cannot exhaust the fuzzer's memory. With
// KELVANE_FUZZ_FULL_BUDGET=1 the memory budget is the engine's default instead: the pixel limit
// still bounds every picture, so growth that only the budget would have stopped shows as an
// out-of-memory finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pipeline/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::Limits limits;
  limits.max_pixels = 1u << 22;
  static const bool full_budget = [] {
    const char* v = std::getenv("KELVANE_FUZZ_FULL_BUDGET");
    return v && std::strcmp(v, "1") == 0;
  }();
  limits.max_memory_bytes = full_budget ? kelvane::Limits::DEFAULT_MAX_MEMORY_BYTES : std::uint64_t{1} << 28;
  auto image = kelvane::decode::decode(kelvane::ByteView(data, size), limits);
  if (image && image->rgba.size() != std::size_t{image->width} * image->height * 4) __builtin_trap();
  return 0;
}
