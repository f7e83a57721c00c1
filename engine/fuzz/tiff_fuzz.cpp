// Feeds arbitrary bytes to the TIFF header reader and decoder under small limits, so deep
// allocations stay cheap while every parsing path is reachable. Small pictures that decode are
// written with our TIFF writer and must read back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tiff/tiff_decode.h"
#include "tiff/tiff_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvane::Limits limits;
  limits.max_pixels = 1 << 20;
  limits.max_memory_bytes = 64ull << 20;
  const kelvane::ByteView bytes(data, size);
  (void)kelvane::tiff_decode::source_info(bytes, limits);
  auto image = kelvane::tiff_decode::decode(bytes, limits);
  if (!image || image->pixel_count() > 4096) return 0;
  auto file =
      kelvane::tiff_encode::encode_with_icc(*image, image->icc_profile ? *image->icc_profile : kelvane::Bytes{});
  if (!file) std::abort();
  auto back = kelvane::tiff_decode::decode(*file, limits);
  if (!back || back->rgba != image->rgba || back->icc_profile != image->icc_profile) std::abort();
  return 0;
}
