#include "base/color.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "base/loop_bounds.h"

namespace kelvane {

const std::array<float, 256>& srgb_to_linear_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      float c = static_cast<float>(i) / 255.0f;
      t[static_cast<std::size_t>(i)] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    return t;
  }();
  return table;
}

namespace {

// The cube root without a branch, so that a loop over many values can be vectorised: the estimate is
// computed for every input and then replaced by 0 where x <= 0 (or NaN). Every value that is kept
// goes through exactly the same single-precision operations as a branching version would.
inline float cbrt_estimate(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits = bits / 3u + 0x2A5119F2u;
  float y;
  std::memcpy(&y, &bits, sizeof y);
  y = (x / (y * y) + 2.0f * y) * 0.33333334f;
  y = (x / (y * y) + 2.0f * y) * 0.33333334f;
  const std::uint32_t keep = x > 0.0f ? 0xFFFFFFFFu : 0u;
  std::memcpy(&bits, &y, sizeof bits);
  bits &= keep;
  std::memcpy(&y, &bits, sizeof y);
  return y;
}

inline Oklab oklab_of(float r, float g, float b) {
  float l = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
  float m = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
  float s = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;
  float l_ = cbrt_estimate(l);
  float m_ = cbrt_estimate(m);
  float s_ = cbrt_estimate(s);
  return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
          1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
          0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

}  // namespace

float fast_cbrt(float x) { return cbrt_estimate(x); }

Oklab linear_to_oklab(float r, float g, float b) { return oklab_of(r, g, b); }

namespace {

// The loop of the plane conversions: `finish` gives what is stored of each a and b.
template <class Finish>
[[gnu::always_inline]] inline void oklab_planes(const float* __restrict r, const float* __restrict g,
                                                const float* __restrict b, float* __restrict out_l,
                                                float* __restrict out_a, float* __restrict out_b, std::size_t n,
                                                Finish finish) {
  for (const float* plane :
       {r, g, b, static_cast<const float*>(out_l), static_cast<const float*>(out_a), static_cast<const float*>(out_b)})
    loop_touches(plane, n * sizeof(float));
  for (std::size_t i = 0; i < n; ++i) {
    const Oklab lab = oklab_of(r[i], g[i], b[i]);
    out_l[i] = lab.L;
    out_a[i] = finish(lab.a);
    out_b[i] = finish(lab.b);
  }
}

}  // namespace

// Also built for AVX2 and picked at load time: eight colours per step instead of four, each through
// the same single-precision operations in the same order (the build contracts nothing into FMA), so
// the planes are the same bits on every machine.
__attribute__((target_clones("avx2", "default"))) void linear_to_oklab_planes(
    const float* __restrict r, const float* __restrict g, const float* __restrict b, float* __restrict out_l,
    float* __restrict out_a, float* __restrict out_b, std::size_t n) {
  oklab_planes(r, g, b, out_l, out_a, out_b, n, [](float v) { return v; });
}

__attribute__((target_clones("avx2", "default"))) void linear_to_oklab_planes_offset(
    const float* __restrict r, const float* __restrict g, const float* __restrict b, float* __restrict out_l,
    float* __restrict out_a, float* __restrict out_b, std::size_t n, float ab_offset) {
  oklab_planes(r, g, b, out_l, out_a, out_b, n, [ab_offset](float v) { return v + ab_offset; });
}

Oklab srgb_to_oklab(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const auto& t = srgb_to_linear_table();
  return linear_to_oklab(t[r], t[g], t[b]);
}

}  // namespace kelvane
