// Feeds arbitrary bytes to the EXIF orientation reader.
#include <cstddef>
#include <cstdint>

#include "base/orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto orientation = kelvane::read_exif_orientation(kelvane::ByteView(data, size));
  if (orientation && (*orientation < 1 || *orientation > 8)) __builtin_trap();
  return 0;
}
