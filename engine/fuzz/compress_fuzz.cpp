// The whole engine entry: the first byte picks the output format and mode, the rest is the file.
// With KELVANE_FUZZ_FULL_BUDGET=1 each call gets the engine's default memory budget (0 in the
// options) in place of 512 MiB: the pixel limit still bounds every picture, so growth that only
// the budget would have stopped shows as an out-of-memory finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kelvane_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  kelvane_options options{};
  options.output_format = data[0] % 7;
  options.mode = (data[0] / 7) % 6;
  options.quality = 75;
  options.target_bytes = size;
  // Keep single runs small enough for the fuzzer's memory budget.
  options.max_pixels = 4'000'000;
  static const bool full_budget = [] {
    const char* v = std::getenv("KELVANE_FUZZ_FULL_BUDGET");
    return v && std::strcmp(v, "1") == 0;
  }();
  options.max_memory_bytes = full_budget ? 0 : 512ull << 20;
  kelvane_result result;
  std::uint32_t status = kelvane_compress(data + 1, size - 1, &options, &result);
  if (status == KELVANE_OK) {
    if (result.len != result.output_size) std::abort();
    kelvane_buffer_free(&result);
  } else if (status == KELVANE_ERR_INTERNAL || result.data != nullptr) {
    std::abort();
  }
  return 0;
}
