// Colour conversions shared by the palette, dithering and quality modules: the sRGB-to-linear table
// and the forward Oklab conversion with its fast cube root. Single precision throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvane {

// 256 linear values of the sRGB byte values, built once on first use, read-only afterwards.
const std::array<float, 256>& srgb_to_linear_table();
#define SRGB_TO_LINEAR (::kelvane::srgb_to_linear_table())

struct Oklab {
  float L = 0.0f;
  float a = 0.0f;
  float b = 0.0f;
};

// Approximate cube root: bit-pattern estimate refined by two Newton steps; 0 for x <= 0.
float fast_cbrt(float x);
// Linear sRGB to Oklab through the published matrices and fast_cbrt.
Oklab linear_to_oklab(float r, float g, float b);
// linear_to_oklab of n colours given as planes of r, g and b, written to planes of L, a and b; the
// results are bit for bit those of linear_to_oklab. The planes must not overlap.
void linear_to_oklab_planes(const float* r, const float* g, const float* b, float* out_l, float* out_a, float* out_b,
                            std::size_t n);
// The same with `ab_offset` added to each a and b: the one single-precision addition a pass over the
// planes of a and b would make after linear_to_oklab_planes, without that pass.
void linear_to_oklab_planes_offset(const float* r, const float* g, const float* b, float* out_l, float* out_a,
                                   float* out_b, std::size_t n, float ab_offset);
// sRGB bytes to Oklab through SRGB_TO_LINEAR.
Oklab srgb_to_oklab(std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace kelvane
