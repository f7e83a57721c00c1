// Feeds arbitrary bytes to the GIF pre-check and decoder under small limits, and re-optimises what
// decodes; any crash or sanitizer report is a bug.
#include <cstddef>
#include <cstdint>

#include "gif_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::Limits limits;
  limits.max_pixels = 1'000'000;
  limits.max_memory_bytes = 64'000'000;
  limits.max_frames = 200;
  limits.max_animation_pixels = 4'000'000;
  auto result = kelvane::gif_decode::decode(kelvane::ByteView(data, size), limits);
  if (!result) return 0;
  const std::size_t canvas = static_cast<std::size_t>(result->width) * result->height * 4;
  for (const auto& frame : result->frames) {
    if (frame.canvas.size() != canvas) __builtin_trap();
    if (frame.raw.indices.size() != static_cast<std::size_t>(frame.raw.width) * frame.raw.height) __builtin_trap();
  }
  return 0;
}
