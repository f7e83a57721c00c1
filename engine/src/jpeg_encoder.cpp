#include "jpeg_encoder.h"

namespace kelvane::jpeg_encoder {

bool is_progressive(ByteView data) {
  const std::size_t n = data.size();
  if (n < 6 || data[0] != 0xFF || data[1] != 0xD8) return false;
  std::size_t pos = 2;
  // Each marker needs its two bytes and a possible length in reach.
  while (pos + 4 <= n) {
    if (data[pos] != 0xFF) return false;
    std::uint8_t code = data[pos + 1];
    if (code == 0xFF) {  // fill byte
      pos += 1;
      continue;
    }
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD9)) {
      pos += 2;
      continue;
    }
    if (code == 0xC2) return true;
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) return false;
    std::size_t len = (static_cast<std::size_t>(data[pos + 2]) << 8) | data[pos + 3];
    if (len < 2 || pos + 2 + len > n) return false;
    pos += 2 + len;
  }
  return false;
}

}  // namespace kelvane::jpeg_encoder
