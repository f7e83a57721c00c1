// The forward Oklab conversion of one colour held in the lanes of a vector: the three rows of each
// matrix side by side and the three cube roots at once. Every lane goes through the single-precision
// operations of linear_to_oklab in their order (a subtraction of a product is the addition of the
// product by the negated weight, which is the same value), so the results are its bits.
#pragma once

#include <cstdint>

#include <immintrin.h>

namespace kelvane {

namespace oklab_lanes_detail {

// x / 3 of each unsigned 32-bit lane, exactly: (x * 0xAAAAAAAB) >> 33 in 64 bits.
inline __m128i divide_by_three(__m128i x) {
  const __m128i magic = _mm_set1_epi32(static_cast<int>(0xAAAAAAABu));
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, magic), 33);
  const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), magic), 33);
  return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// fast_cbrt of each lane: the bit-pattern estimate, two Newton steps, and 0 where x <= 0 or NaN.
inline __m128 cube_root(__m128 x) {
  const __m128i bits = _mm_add_epi32(divide_by_three(_mm_castps_si128(x)), _mm_set1_epi32(0x2A5119F2));
  __m128 y = _mm_castsi128_ps(bits);
  const __m128 two = _mm_set1_ps(2.0f), third = _mm_set1_ps(0.33333334f);
  y = _mm_mul_ps(_mm_add_ps(_mm_div_ps(x, _mm_mul_ps(y, y)), _mm_mul_ps(two, y)), third);
  y = _mm_mul_ps(_mm_add_ps(_mm_div_ps(x, _mm_mul_ps(y, y)), _mm_mul_ps(two, y)), third);
  return _mm_and_ps(y, _mm_cmpgt_ps(x, _mm_setzero_ps()));
}

// c0 * v[0] + c1 * v[1] + c2 * v[2] per lane, summed left to right.
inline __m128 rows(__m128 v, __m128 c0, __m128 c1, __m128 c2) {
  const __m128 v0 = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 v1 = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 v2 = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, v0), _mm_mul_ps(c1, v1)), _mm_mul_ps(c2, v2));
}

}  // namespace oklab_lanes_detail

// Linear sRGB in lanes 0-2 (lane 3 is ignored) to Oklab L, a and b in lanes 0-2 (lane 3 is 0).
inline __m128 linear_to_oklab_lanes(__m128 rgb) {
  using namespace oklab_lanes_detail;
  const __m128 lms = rows(rgb, _mm_setr_ps(0.4122214708f, 0.2119034982f, 0.0883024619f, 0.0f),
                          _mm_setr_ps(0.5363325363f, 0.6806995451f, 0.2817188376f, 0.0f),
                          _mm_setr_ps(0.0514459929f, 0.1073969566f, 0.6299787005f, 0.0f));
  return rows(cube_root(lms), _mm_setr_ps(0.2104542553f, 1.9779984951f, 0.0259040371f, 0.0f),
              _mm_setr_ps(0.7936177850f, -2.4285922050f, 0.7827717662f, 0.0f),
              _mm_setr_ps(-0.0040720468f, 0.4505937099f, -0.8086757660f, 0.0f));
}

}  // namespace kelvane
