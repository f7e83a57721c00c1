/*
 * Picks one raster decoder from the content of the input and returns its picture or its error
 * unchanged, after the checks on size and format have passed.
 */
#include "pipeline/decode.h"

#include "bmp/bmp_decode.h"
#include "gif/gif_decode.h"
#include "heif/avif_decode.h"
#include "heif/heif_support.h"
#include "jpeg/jpeg_decode.h"
#include "pipeline/sniff.h"
#include "png/png_decode.h"
#include "tiff/tiff_decode.h"
#include "webp/webp_decode.h"

namespace kelvane::decode {

Result<DecodedImage> decode(ByteView data, const Limits& limits, std::size_t threads) {
  // Tested before sniffing, so oversized input reports the limit even when its format is unknown.
  if (data.size() > limits.max_input_bytes)
    return fail(EngineError::limit(LimitError::input_bytes(data.size(), limits.max_input_bytes)));
  auto format = sniff_format(data);
  if (!format) return fail(format.error());
  switch (*format) {
    case InputFormat::PNG: return png_decode::decode(data, limits, threads);
    case InputFormat::JPEG: return jpeg_decode::decode(data, limits, threads);
    case InputFormat::WebP: return webp_decode::decode(data, limits);
    // libheif applies the container's rotation and mirroring itself, so no EXIF orientation is kept.
    case InputFormat::HEIC: return heif_support::decode_primary(data, limits, InputFormat::HEIC, false);
    case InputFormat::AVIF: return avif_decode::decode(data, limits);
    case InputFormat::BMP: return bmp_decode::decode(data, limits);
    // An animated GIF is not refused here; it yields its first frame.
    case InputFormat::GIF: return gif_decode::decode_first_frame(data, limits);
    case InputFormat::TIFF: return tiff_decode::decode(data, limits);
    case InputFormat::SVG:
      return fail(EngineError::unsupported("SVG 为矢量输入，不经位图解码链路（由 svg::optimize 文本管线处理）"));
  }
  // The switch has no default, which lets a compiler warn when InputFormat gains a value; a value
  // matching no case ends here as unrecognised.
  return fail(EngineError::sniff(SniffFailure::Unrecognised));
}

}  // namespace kelvane::decode
