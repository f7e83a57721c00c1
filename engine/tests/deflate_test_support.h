// Helpers shared by the DEFLATE tests: the presets under test, zlib as the independent inflater,
// and generated inputs.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>

#include "png/deflate.h"

namespace kelvane::deflate {

struct NamedPreset {
  const char* name;
  DeflateOptions options;
};
inline const NamedPreset PRESETS[] = {
    {"strong", DEFLATE_STRONG},
    {"fast", DEFLATE_FAST},
    {"max_effort", DEFLATE_MAX_EFFORT},
    {"optimal_128x2", {32768, 128, 2, 258, 258}},
    {"lossless_final", DEFLATE_LOSSLESS_FINAL},
    {"strong, matches of 6 or more", {32768, 4096, 0, 258, 258, false, 6}},
    {"fast, a match's last 16 positions added", {32768, 128, 0, 16, 128, false, 3, 0, 16}},
};

// Independent check: zlib's inflater must give the input back, with nothing left over. `raw` reads
// a bare DEFLATE stream.
inline Bytes inflate_zlib(ByteView stream, std::size_t expected_size, bool raw = false) {
  Bytes out(expected_size + 1);
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, raw ? -15 : 15), Z_OK);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "trailing bytes after the zlib stream";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

inline Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

// Text-like data with repeats at all distances and a skewed alphabet.
inline Bytes structured_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(n);
  while (b.size() < n) {
    if (b.size() > 300 && rng() % 3 != 0) {
      std::size_t dist = 1 + rng() % std::min<std::size_t>(b.size() - 1, 40000);
      std::size_t len = 3 + rng() % 60;
      for (std::size_t k = 0; k < len && b.size() < n; ++k) b.push_back(b[b.size() - dist]);
    } else {
      b.push_back(static_cast<std::uint8_t>('a' + rng() % 12));
    }
  }
  return b;
}

}  // namespace kelvane::deflate
