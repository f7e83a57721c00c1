/*
 * Runs the format sniffer and the SVG test on arbitrary bytes, ignoring their answers.
 */
#include <cstddef>
#include <cstdint>

#include "pipeline/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::ByteView bytes(data, size);
  (void)kelvane::decode::sniff_format(bytes);
  (void)kelvane::decode::looks_like_svg(bytes);
  return 0;
}
