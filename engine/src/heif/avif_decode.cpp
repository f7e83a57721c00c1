#include "heif/avif_decode.h"

#include <algorithm>

#include "base/limits.h"

namespace kelvane::avif_decode {
namespace {

constexpr InputFormat AVIF = InputFormat::AVIF;

bool is_depth(int bits) { return bits == 8 || bits == 10 || bits == 12; }

std::optional<heif_support::NclxPtr> nclx_of(const heif_image_handle* handle) {
  heif_color_profile_nclx* profile = nullptr;
  heif_error err = heif_image_handle_get_nclx_color_profile(handle, &profile);
  heif_support::NclxPtr owned(profile);
  if (err.code != heif_error_Ok || !owned) return std::nullopt;
  return owned;
}

}  // namespace

std::uint32_t map_primaries(std::uint32_t c) { return (c == 0 || c == 3 || (c >= 13 && c <= 21) || c > 22) ? 23 : c; }
std::uint32_t map_transfer(std::uint32_t c) { return (c == 0 || c == 3 || c > 18) ? 19 : c; }
std::uint32_t map_matrix(std::uint32_t c) { return (c == 3 || c > 14) ? 15 : c; }

std::uint8_t bit_depth(int luma, int chroma) {
  if (is_depth(luma)) return static_cast<std::uint8_t>(is_depth(chroma) ? std::max(luma, chroma) : luma);
  if (is_depth(chroma)) return static_cast<std::uint8_t>(chroma);
  return 8;
}

Result<AvifSourceInfo> source_info(ByteView data, const Limits& limits) {
  auto primary = heif_support::read_primary(data, AVIF);
  if (!primary) return fail(primary.error());
  const heif_image_handle* handle = primary->handle.get();
  int w = heif_image_handle_get_width(handle);
  int h = heif_image_handle_get_height(handle);
  if (w < 0 || h < 0) return fail(EngineError::decode(AVIF, "libheif 报告的尺寸无效"));
  AvifSourceInfo info;
  info.width = static_cast<std::uint32_t>(w);
  info.height = static_cast<std::uint32_t>(h);
  if (auto ok = check_limits(info.width, info.height, limits); !ok) return fail(ok.error());
  info.bit_depth =
      bit_depth(heif_image_handle_get_luma_bits_per_pixel(handle), heif_image_handle_get_chroma_bits_per_pixel(handle));
  info.icc_profile = heif_support::raw_color_profile(handle, AVIF);
  if (auto nclx = nclx_of(handle)) {
    const heif_color_profile_nclx& p = **nclx;
    info.nclx = NclxCodes{map_primaries(static_cast<std::uint32_t>(p.color_primaries)),
                          map_transfer(static_cast<std::uint32_t>(p.transfer_characteristics)),
                          map_matrix(static_cast<std::uint32_t>(p.matrix_coefficients)), p.full_range_flag != 0};
  }
  return info;
}

Result<std::optional<heif_support::NclxPtr>> source_nclx(ByteView data) {
  auto primary = heif_support::read_primary(data, AVIF);
  if (!primary) return fail(primary.error());
  return nclx_of(primary->handle.get());
}

Result<DecodedImage> decode(ByteView data, const Limits& limits) {
  return heif_support::decode_primary(data, limits, AVIF, true);
}

}  // namespace kelvane::avif_decode
