// Feeds arbitrary bytes to the GIF pre-check and decoder under small limits, and runs the lossless
// optimiser (every assembly strategy and the re-decode check) on what decodes; any crash or
// sanitizer report is a bug.
#include <cstddef>
#include <cstdint>

#include "gif/gif_decode.h"
#include "gif/gif_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::CompressOptions options;
  options.mode = kelvane::QualityMode::lossless();
  options.limits.max_pixels = 1'000'000;
  options.limits.max_memory_bytes = 64'000'000;
  options.limits.max_frames = 200;
  options.limits.max_animation_pixels = 4'000'000;
  const kelvane::ByteView input(data, size);
  auto result = kelvane::gif_decode::decode(input, options.limits);
  if (!result) return 0;
  const std::size_t canvas = static_cast<std::size_t>(result->width) * result->height * 4;
  for (const auto& frame : result->frames) {
    if (frame.canvas.size() != canvas) __builtin_trap();
    if (frame.raw.indices.size() != static_cast<std::size_t>(frame.raw.width) * frame.raw.height) __builtin_trap();
  }
  auto optimised = kelvane::gif_encoder::optimize(input, std::move(*result), options);
  if (!optimised || optimised->data.size() > size) __builtin_trap();
  return 0;
}
