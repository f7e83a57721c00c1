// Feeds arbitrary bytes to the animated-WebP container walk and, under small limits, to the whole
// animation decoder, which must refuse or decode without reading outside the input.
#include <cstddef>
#include <cstdint>

#include "webp/webp_anim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane;
  ByteView input(data, size);
  auto dir = webp_encoder::walk_animation_container(input);
  if (dir && (dir->canvas_width == 0 || dir->canvas_height == 0 || dir->frame_count == 0)) __builtin_trap();

  Limits limits;
  limits.max_pixels = 1 << 20;
  limits.max_memory_bytes = 64u << 20;
  limits.max_frames = 64;
  limits.max_animation_pixels = 1 << 22;
  if (auto anim = webp_encoder::decode_animation(input, limits)) {
    if (!dir || anim->frames.size() != dir->frame_count) __builtin_trap();
    for (const auto& frame : anim->frames)
      if (frame.rgba.size() != std::size_t{anim->canvas_width} * anim->canvas_height * 4) __builtin_trap();
  }
  return 0;
}
