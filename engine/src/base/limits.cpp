/*
 * Compares sizes in 64 bits before and after decoding. The product of two 32-bit dimensions cannot
 * overflow there, and a value equal to its limit passes.
 */
#include "base/limits.h"

namespace kelvane {

Status check_limits(std::uint32_t width, std::uint32_t height, const Limits& limits) {
  std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > limits.max_pixels)
    return fail(EngineError::limit(LimitError::pixels(width, height, pixels, limits.max_pixels)));
  std::uint64_t needed = sat_mul(pixels, MEMORY_BYTES_PER_PIXEL);
  if (needed > limits.max_memory_bytes)
    return fail(EngineError::limit(LimitError::memory(needed, limits.max_memory_bytes)));
  return {};
}

Status check_rgba_length(const RgbaImage& image, InputFormat format) {
  std::uint64_t expected = 0;
  // Four bytes per pixel can overflow: 2^31 by 2^31 by 4 is 2^64, which would wrap to 0 and match
  // an empty buffer.
  bool overflow = __builtin_mul_overflow(std::uint64_t{image.width}, std::uint64_t{image.height}, &expected) ||
                  __builtin_mul_overflow(expected, std::uint64_t{4}, &expected);
  if (overflow || image.rgba.size() != expected) return fail(EngineError::decode(format, "解码输出长度与尺寸不一致"));
  return {};
}

}  // namespace kelvane
