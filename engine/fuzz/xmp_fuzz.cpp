// Feeds arbitrary bytes to the XMP reader and writer. The first byte gives the length of a packet
// taken from the following bytes; the rest is the file. Whatever injection accepts must read back as
// exactly the packet it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pipeline/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t packet_len = std::min<std::size_t>(data[0], size - 1);
  kelvane::ByteView packet(data + 1, packet_len);
  kelvane::ByteView file(data + 1 + packet_len, size - 1 - packet_len);

  auto found = kelvane::metadata::extract_xmp(file);
  if (!found) __builtin_trap();  // extraction never fails
  (void)kelvane::metadata::parse_png_chunks(file);
  (void)kelvane::metadata::parse_jpeg_segments(file);
  (void)kelvane::metadata::parse_riff_chunks(file);

  auto injected = kelvane::metadata::inject_xmp(file, packet);
  if (injected) {
    auto back = kelvane::metadata::extract_xmp(*injected);
    if (!back || !*back || !std::equal(back->value().begin(), back->value().end(), packet.begin(), packet.end()))
      __builtin_trap();
  }
  return 0;
}
