/*
 * Widens packed gray, gray-alpha and RGB samples to four-byte pixels through one shared loop that
 * hands each unit to a small lambda, and separately rounds 16-bit samples to 8 bits; each
 * conversion returns a new buffer.
 */
#include "base/samples.h"

#include <cstring>

namespace kelvane {
namespace {

// Expands units of `in_unit` bytes into RGBA pixels with `expand(unit, pixel)`.
template <class Expand>
Bytes expand_units(ByteView in, std::size_t in_unit, Expand expand) {
  std::size_t units = in.size() / in_unit;
  Bytes out(units * 4);
  const std::uint8_t* src = in.data();
  std::uint8_t* dst = out.data();
  for (std::size_t i = 0; i < units; ++i, src += in_unit, dst += 4) expand(src, dst);
  return out;
}

}  // namespace

Bytes gray_to_rgba(ByteView gray) {
  return expand_units(gray, 1, [](const std::uint8_t* s, std::uint8_t* d) {
    d[0] = d[1] = d[2] = s[0];
    d[3] = 255;
  });
}

Bytes gray_alpha_to_rgba(ByteView gray_alpha) {
  return expand_units(gray_alpha, 2, [](const std::uint8_t* s, std::uint8_t* d) {
    d[0] = d[1] = d[2] = s[0];
    d[3] = s[1];
  });
}

Bytes rgb_to_rgba(ByteView rgb) {
  return expand_units(rgb, 3, [](const std::uint8_t* s, std::uint8_t* d) {
    std::memcpy(d, s, 3);
    d[3] = 255;
  });
}

Bytes narrow_16_to_8(ByteView samples) {
  Bytes out(samples.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned v = (unsigned{samples[2 * i]} << 8) | samples[2 * i + 1];
    // Adding 128, half of 257 rounded down, rounds to nearest: 128 gives 0 and 129 gives 1. The
    // largest sample, 65535, gives 255, so the cast loses nothing.
    out[i] = static_cast<std::uint8_t>((v + 128) / 257);
  }
  return out;
}

}  // namespace kelvane
