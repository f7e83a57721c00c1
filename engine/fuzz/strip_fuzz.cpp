// Feeds arbitrary bytes to the metadata test and stripper of every container; the first byte picks
// the format the bytes are taken for and whether ICC profiles go too.
#include <cstddef>
#include <cstdint>

#include "pipeline/finish.h"
#include "pipeline/sniff.h"
#include "webp/webp_decode.h"
#include "webp/webp_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane;
  if (size == 0) return 0;
  const auto format = static_cast<InputFormat>(data[0] % 9);
  const bool strip_icc = (data[0] & 0x80) != 0;
  ByteView input(data + 1, size - 1);
  (void)pipeline::has_metadata(input, format);
  MetadataPlan plan{MetadataPlan::Kind::Strip, false, false, false, strip_icc};
  if (auto stripped = pipeline::strip_source_metadata(plan, strip_icc, input, format)) {
    if (stripped->size() > input.size()) __builtin_trap();
    auto sniffed = decode::sniff_format(*stripped);
    if (!sniffed || *sniffed != format) __builtin_trap();
  }
  (void)webp_decode::get_chunk(input, "EXIF");
  return 0;
}
