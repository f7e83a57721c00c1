// Small direct-mapped memories for the per-pixel work of the histogram and dithering passes. Flat
// areas repeat the same colour, and with it the same conversion and the same lookup; a memory hit
// returns exactly what the computation would, since both are pure functions of the key.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/color.h"
#include "quality/quantize.h"

namespace kelvane::quantize {

// Oklab of sRGB bytes.
class OklabMemo {
 public:
  OklabMemo() : keys_(SIZE, 0xFFFFFFFFu), values_(SIZE) {}

  const Oklab& get(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const std::uint32_t rgb =
        static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16;
    const std::size_t slot = (rgb * 0x9E3779B1u) >> (32 - BITS);
    if (keys_[slot] != rgb) {
      keys_[slot] = rgb;
      values_[slot] = srgb_to_oklab(r, g, b);
    }
    return values_[slot];
  }

 private:
  static constexpr unsigned BITS = 12;
  static constexpr std::size_t SIZE = std::size_t{1} << BITS;
  std::vector<std::uint32_t> keys_;
  std::vector<Oklab> values_;
};

// The palette's smallest distance to a colour given as RGBA bytes. The search is exact, so that
// distance does not depend on the hint it was found with.
class DistanceMemo {
 public:
  DistanceMemo() : keys_(SIZE, 0), values_(SIZE, -1.0f) {}

  // The remembered distance of `rgba`, or a negative value when there is none.
  float find(std::uint32_t rgba) const {
    const std::size_t slot = slot_of(rgba);
    return keys_[slot] == rgba ? values_[slot] : -1.0f;
  }
  void store(std::uint32_t rgba, float distance) {
    const std::size_t slot = slot_of(rgba);
    keys_[slot] = rgba;
    values_[slot] = distance;
  }

 private:
  static constexpr unsigned BITS = 12;
  static constexpr std::size_t SIZE = std::size_t{1} << BITS;
  static std::size_t slot_of(std::uint32_t rgba) { return (rgba * 0x9E3779B1u) >> (32 - BITS); }
  std::vector<std::uint32_t> keys_;
  std::vector<float> values_;
};

// Nearest-entry answers keyed by four floats (the query, or the linear values it is computed from)
// and the hint.
class NearestMemo {
 public:
  NearestMemo() : slots_(SIZE) {}

  // The slot for a key; `hit` tells whether it holds that key's answer. On a miss the caller
  // computes the answer and stores it with `fill`.
  struct Slot {
    std::uint32_t key[4] = {0, 0, 0, 0};
    std::uint8_t hint = 0;
    bool used = false;
    Nearest answer;
  };

  Slot& find(float k0, float k1, float k2, float k3, std::uint8_t hint, bool& hit) {
    std::uint32_t k[4];
    std::memcpy(&k[0], &k0, 4);
    std::memcpy(&k[1], &k1, 4);
    std::memcpy(&k[2], &k2, 4);
    std::memcpy(&k[3], &k3, 4);
    const std::uint32_t h = (k[0] * 0x9E3779B1u) ^ (k[1] * 0x85EBCA77u) ^ (k[2] * 0xC2B2AE3Du) ^ (k[3] * 0x27D4EB2Fu) ^
                            (static_cast<std::uint32_t>(hint) * 0x165667B1u);
    Slot& s = slots_[(h ^ (h >> 15)) & (SIZE - 1)];
    hit = s.used && s.hint == hint && s.key[0] == k[0] && s.key[1] == k[1] && s.key[2] == k[2] && s.key[3] == k[3];
    if (!hit) {
      std::memcpy(s.key, k, sizeof k);
      s.hint = hint;
      s.used = true;
    }
    return s;
  }

 private:
  static constexpr std::size_t SIZE = 4096;
  std::vector<Slot> slots_;
};

}  // namespace kelvane::quantize
