/*
 * Compresses palette indices by extending the current string while the dictionary knows it, and
 * emitting its code when the next byte no longer fits. Dictionary numbers the strings and
 * BitWriter packs their codes into bytes. encode drives both and keeps code numbers and widths in
 * step with the table a decoder rebuilds from the stream.
 */
#include "gif/lzw.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kelvane::lzw {

namespace {

constexpr std::uint32_t MAX_CODES = 4096;

// Open-addressing map from (prefix code, byte) to code; at most 4094 strings live at once, so a
// table of 8192 slots stays at most half full.
class Dictionary {
 public:
  Dictionary() : keys_(SLOTS, EMPTY), codes_(SLOTS, 0) {}

  void clear() { std::fill(keys_.begin(), keys_.end(), EMPTY); }

  // The code of (prefix, byte), or -1; `slot` is where it would go.
  int find(std::uint32_t key, std::size_t& slot) const {
    std::size_t i = hash(key);
    while (keys_[i] != EMPTY) {
      if (keys_[i] == key) {
        slot = i;
        return codes_[i];
      }
      i = (i + 1) & (SLOTS - 1);
    }
    slot = i;
    return -1;
  }
  // The slot must come from a find for the same key, with no change to the map in between.
  void put(std::size_t slot, std::uint32_t key, std::uint16_t code) {
    keys_[slot] = key;
    codes_[slot] = code;
  }

 private:
  static constexpr std::size_t SLOTS = 8192;
  static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;
  // The shift leaves 13 bits, exactly 0..8191. Keys stay below 2^20 (a 12-bit code and a byte), so
  // none equals EMPTY.
  static std::size_t hash(std::uint32_t key) { return (key * 2654435761u) >> 19; }

  std::vector<std::uint32_t> keys_;
  std::vector<std::uint16_t> codes_;
};

struct BitWriter {
  Bytes out;
  std::uint32_t acc = 0;
  std::uint32_t bits = 0;

  void put(std::uint32_t code, std::uint32_t width) {
    // At most 7 bits are waiting and a code has at most 12, so 32 bits are enough.
    acc |= code << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  void flush() {
    if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc));
    acc = 0;
    bits = 0;
  }
};

}  // namespace

// Each index must be below 2^m, since larger values collide with the clear and end codes.
Bytes encode(ByteView indices, std::uint8_t min_code_size) {
  const std::uint32_t m = std::clamp<std::uint32_t>(min_code_size, 2, 8);
  const std::uint32_t clear = 1u << m;
  const std::uint32_t end = clear + 1;
  std::uint32_t width = m + 1;
  std::uint32_t next = clear + 2;
  Dictionary dict;
  BitWriter w;
  w.out.reserve(indices.size() / 2 + 16);

  w.put(clear, width);
  if (!indices.empty()) {
    std::uint32_t prefix = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
      const std::uint8_t b = indices[i];
      const std::uint32_t key = prefix << 8 | b;
      std::size_t slot = 0;
      if (const int code = dict.find(key, slot); code >= 0) {
        prefix = static_cast<std::uint32_t>(code);
        continue;
      }
      w.put(prefix, width);
      if (next >= MAX_CODES) {
        w.put(clear, width);
        dict.clear();
        width = m + 1;
        next = clear + 2;
      } else {
        dict.put(slot, key, static_cast<std::uint16_t>(next));
        // A decoder adds each entry one code later than this loop. With m = 2, codes keep 3 bits
        // while entries 6 and 7 are added and take 4 once entry 8 is.
        if (width <= 11 && next == (1u << width)) ++width;
        ++next;
      }
      prefix = b;
    }
    w.put(prefix, width);
  }
  w.put(end, width);
  w.flush();
  return std::move(w.out);
}

}  // namespace kelvane::lzw
