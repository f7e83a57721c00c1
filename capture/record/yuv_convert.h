// BGRA pictures (Qt's RGB32 and ARGB32 in memory) to the planar 4:2:0 YUV that H.264 encoders take,
// BT.601 limited range as in every player's default for this size class; chroma is the mean of each
// 2 × 2 block (the last column or row of an odd size stands alone). Row bands run side by side; the
// bytes do not depend on how many.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

struct KVYuvPlanes {
  std::uint8_t* y = nullptr;
  std::uint8_t* u = nullptr;
  std::uint8_t* v = nullptr;
  std::ptrdiff_t yStride = 0, uStride = 0, vStride = 0;
};

// `bgra` points at the first pixel of a width × height area whose rows are `stride` bytes apart.
// `bands` at most splits the rows between threads (1 converts on the caller's thread).
void bgraToYuv420p(const std::uint8_t* bgra, std::ptrdiff_t stride, int width, int height, const KVYuvPlanes& out,
                   int bands);

}  // namespace kelvane
