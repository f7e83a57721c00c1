#include "webp/webp_decode.h"

#include <webp/decode.h>

#include <memory>
#include <string>

#include "base/icc.h"
#include "base/limits.h"
#include "base/orientation.h"
#include "webp/webp_mux.h"

namespace kelvane::webp_decode {
namespace {

using webp_mux::MuxPtr;
using webp_mux::open_mux;

constexpr InputFormat WEBP = InputFormat::WebP;

std::string chunk_id(std::string_view fourcc) {
  std::string id(fourcc.substr(0, 4));
  id.resize(4, ' ');
  return id;
}

// The bytes of the RIFF chunk alone. Data after it is no part of the container and libwebp's
// decoder ignores it, but the mux would read it as further chunks and refuse the whole file.
ByteView riff_extent(ByteView data) {
  if (data.size() < 12) return data;
  const std::uint64_t end = 8 + (std::uint64_t{data[4]} | std::uint64_t{data[5]} << 8 | std::uint64_t{data[6]} << 16 |
                                 std::uint64_t{data[7]} << 24);
  return end < data.size() ? data.first(static_cast<std::size_t>(end)) : data;
}

}  // namespace

Result<DecodedImage> decode(ByteView data, const Limits& limits) {
  int w = 0, h = 0;
  if (!WebPGetInfo(data.data(), data.size(), &w, &h) || w <= 0 || h <= 0)
    return fail(EngineError::decode(WEBP, "WebPGetInfo 无法解析头部"));
  if (auto ok = check_limits(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), limits); !ok)
    return fail(ok.error());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) == VP8_STATUS_OK && features.has_animation)
    return fail(EngineError::animated(WEBP));
  auto image = decode_rgba(data, limits);
  if (!image) return fail(image.error());
  if (auto exif = get_chunk(data, "EXIF")) image->exif_orientation = read_exif_orientation(*exif);
  const std::optional<Bytes> stored_icc = get_chunk(data, "ICCP");
  image->icc_profile = icc::accept_profile(stored_icc, WEBP);
  image->profile_dropped = stored_icc && !image->icc_profile;
  image->source_format = WEBP;
  return image;
}

Result<DecodedImage> decode_rgba(ByteView data, const Limits& limits) {
  DecodedImage image;
  if (auto ok = decode_rgba_into(data, limits, image); !ok) return fail(ok.error());
  image.source_format = WEBP;
  return image;
}

namespace {

Status decode_into(ByteView data, const Limits& limits, RgbaImage& out) {
  int w = 0, h = 0;
  if (!WebPGetInfo(data.data(), data.size(), &w, &h) || w <= 0 || h <= 0)
    return fail(EngineError::decode(WEBP, "WebPGetInfo 无法解析头部"));
  const std::uint64_t pixels = std::uint64_t{static_cast<std::uint32_t>(w)} * static_cast<std::uint32_t>(h);
  if (pixels > limits.max_pixels)
    return fail(EngineError::decode(
        WEBP, display_text(LimitError::pixels(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), pixels,
                                              limits.max_pixels))));
  const std::uint64_t needed = sat_mul(pixels, MEMORY_BYTES_PER_PIXEL);
  if (needed > limits.max_memory_bytes)
    return fail(EngineError::decode(WEBP, display_text(LimitError::memory(needed, limits.max_memory_bytes))));

  // Decoded in place: libwebp writes every byte of the rows it is given, so a buffer kept from an
  // earlier picture of the same size is neither copied nor cleared.
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  const std::size_t stride = std::size_t{out.width} * 4;
  const std::size_t size = stride * out.height;
  out.rgba.resize(size);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail(EngineError::decode(WEBP, "WebPDecodeRGBA 解码失败"));
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.rgba.data();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = size;
  switch (WebPDecode(data.data(), data.size(), &config)) {
    case VP8_STATUS_OK: break;
    // What libwebp found names the damage: data that ends before the picture does, or a bitstream
    // it cannot read.
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return fail(EngineError::decode(WEBP, "WebPDecodeRGBA 解码失败：数据在图像结束前中断（文件不完整）"));
    case VP8_STATUS_BITSTREAM_ERROR: return fail(EngineError::decode(WEBP, "WebPDecodeRGBA 解码失败：码流已损坏"));
    default: return fail(EngineError::decode(WEBP, "WebPDecodeRGBA 解码失败"));
  }
  return {};
}

}  // namespace

Status decode_rgba_into(ByteView data, const Limits& limits, RgbaImage& out) {
  Status ok = decode_into(data, limits, out);
  if (!ok) {
    // No picture of the earlier file is left to be mistaken for this one.
    out.width = 0;
    out.height = 0;
    out.rgba.clear();
  }
  return ok;
}

std::optional<Bytes> get_chunk(ByteView data, std::string_view fourcc) {
  MuxPtr mux = open_mux(riff_extent(data), false);  // reads the caller's bytes in place for this call
  if (!mux) return std::nullopt;
  WebPData chunk;
  WebPDataInit(&chunk);
  if (WebPMuxGetChunk(mux.get(), chunk_id(fourcc).c_str(), &chunk) != WEBP_MUX_OK || !chunk.bytes || chunk.size == 0)
    return std::nullopt;
  return Bytes(chunk.bytes, chunk.bytes + chunk.size);
}

}  // namespace kelvane::webp_decode
