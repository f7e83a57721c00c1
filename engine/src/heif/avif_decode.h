// AVIF reading over libheif: header information for the pipeline's format rules, the NCLX colour
// description, and decoding to 8-bit RGBA.
#pragma once

#include <optional>

#include "base/error.h"
#include "base/types.h"
#include "heif/heif_support.h"

namespace kelvane::avif_decode {

// ITU-T H.273 code points; reserved or unknown values are reported as the "unknown" codes
// (primaries 23, transfer 19, matrix 15).
struct NclxCodes {
  std::uint32_t colour_primaries = 2;
  std::uint32_t transfer_characteristics = 2;
  std::uint32_t matrix_coefficients = 2;
  bool full_range = false;

  bool operator==(const NclxCodes&) const = default;
};

struct AvifSourceInfo {
  std::optional<Bytes> icc_profile;
  // The file embeds a profile that failed the checks and was dropped (icc_profile is then none).
  bool profile_dropped = false;
  std::optional<NclxCodes> nclx;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 8;
};

// The H.273 mappings of reserved and out-of-range codes.
std::uint32_t map_primaries(std::uint32_t code);
std::uint32_t map_transfer(std::uint32_t code);
std::uint32_t map_matrix(std::uint32_t code);
// The bit depth reported for libheif's luma and chroma depths.
std::uint8_t bit_depth(int luma, int chroma);

// Header information under the pixel and memory limits; nothing is decoded.
Result<AvifSourceInfo> source_info(ByteView data, const Limits& limits);
// The primary image's NCLX profile object (owned by the caller), or none.
Result<std::optional<heif_support::NclxPtr>> source_nclx(ByteView data);
// The primary image as 8-bit RGBA with its raw ICC profile; `damage` holds container_fault's text.
Result<DecodedImage> decode(ByteView data, const Limits& limits);

// Why the file's box structure breaks rules that AVIF readers enforce, although libheif reads on: a
// box that overruns its parent or leaves bytes over, a meta box of a version other than 0, no "pict"
// handler, a primary item without a well-formed image size property, a malformed AV1 configuration.
// None when the structure holds.
std::optional<std::string> container_fault(ByteView data);

}  // namespace kelvane::avif_decode
