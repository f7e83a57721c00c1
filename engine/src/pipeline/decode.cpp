#include "pipeline/decode.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>

#include "bmp/bmp_decode.h"
#include "gif/gif_decode.h"
#include "heif/avif_decode.h"
#include "heif/heif_support.h"
#include "pipeline/sniff.h"
#include "tiff/tiff_decode.h"
#include "webp/webp_encoder.h"

namespace kelvane::decode {
namespace {

Result<DecodedImage> decode_webp(ByteView data, const Limits& limits) {
  int w = 0, h = 0;
  if (!WebPGetInfo(data.data(), data.size(), &w, &h) || w <= 0 || h <= 0)
    return fail(EngineError::decode(InputFormat::WebP, "WebPGetInfo 无法解析头部"));
  if (auto ok = check_limits(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), limits); !ok)
    return fail(ok.error());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) == VP8_STATUS_OK && features.has_animation)
    return fail(EngineError::animated(InputFormat::WebP));
  auto image = webp_encoder::decode_rgba(data, limits);
  if (!image) return fail(image.error());
  if (auto exif = webp_encoder::get_chunk(data, "EXIF")) image->exif_orientation = read_exif_orientation(*exif);
  image->icc_profile = webp_encoder::get_chunk(data, "ICCP");
  image->source_format = InputFormat::WebP;
  return image;
}

std::uint16_t read16(ByteView d, std::size_t at, bool little) {
  return little ? static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8))
                : static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

std::uint32_t read32(ByteView d, std::size_t at, bool little) {
  std::uint32_t a = d[at], b = d[at + 1], c = d[at + 2], e = d[at + 3];
  return little ? (a | (b << 8) | (c << 16) | (e << 24)) : ((a << 24) | (b << 16) | (c << 8) | e);
}

// Expands units of `in_unit` bytes into RGBA pixels with `expand(unit, pixel)`.
template <class Expand>
Bytes expand_units(ByteView in, std::size_t in_unit, Expand expand) {
  std::size_t units = in.size() / in_unit;
  Bytes out(units * 4);
  const std::uint8_t* src = in.data();
  std::uint8_t* dst = out.data();
  for (std::size_t i = 0; i < units; ++i, src += in_unit, dst += 4) expand(src, dst);
  return out;
}

}  // namespace

Status check_limits(std::uint32_t width, std::uint32_t height, const Limits& limits) {
  std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > limits.max_pixels)
    return fail(EngineError::limit(LimitError::pixels(width, height, pixels, limits.max_pixels)));
  std::uint64_t needed = sat_mul(pixels, MEMORY_BYTES_PER_PIXEL);
  if (needed > limits.max_memory_bytes)
    return fail(EngineError::limit(LimitError::memory(needed, limits.max_memory_bytes)));
  return {};
}

Status check_rgba_length(const RgbaImage& image, InputFormat format) {
  std::uint64_t expected = 0;
  bool overflow = __builtin_mul_overflow(std::uint64_t{image.width}, std::uint64_t{image.height}, &expected) ||
                  __builtin_mul_overflow(expected, std::uint64_t{4}, &expected);
  if (overflow || image.rgba.size() != expected) return fail(EngineError::decode(format, "解码输出长度与尺寸不一致"));
  return {};
}

// libheif applies the container's rotation and mirroring itself, so no EXIF orientation is kept.
Result<DecodedImage> decode_heic(ByteView data, const Limits& limits) {
  return heif_support::decode_primary(data, limits, InputFormat::HEIC, false);
}

Result<DecodedImage> decode(ByteView data, const Limits& limits) {
  if (data.size() > limits.max_input_bytes)
    return fail(EngineError::limit(LimitError::input_bytes(data.size(), limits.max_input_bytes)));
  auto format = sniff_format(data);
  if (!format) return fail(format.error());
  switch (*format) {
    case InputFormat::PNG: return decode_png(data, limits);
    case InputFormat::JPEG: return decode_jpeg(data, limits);
    case InputFormat::WebP: return decode_webp(data, limits);
    case InputFormat::HEIC: return decode_heic(data, limits);
    case InputFormat::AVIF: return avif_decode::decode(data, limits);
    case InputFormat::BMP: return bmp_decode::decode(data, limits);
    case InputFormat::GIF: return gif_decode::decode_first_frame(data, limits);
    case InputFormat::TIFF: return tiff_decode::decode(data, limits);
    case InputFormat::SVG:
      return fail(EngineError::unsupported("SVG 为矢量输入，不经位图解码链路（由 svg::optimize 文本管线处理）"));
  }
  return fail(EngineError::sniff(SniffFailure::Unrecognised));
}

Bytes gray_to_rgba(ByteView gray) {
  return expand_units(gray, 1, [](const std::uint8_t* s, std::uint8_t* d) {
    d[0] = d[1] = d[2] = s[0];
    d[3] = 255;
  });
}

Bytes gray_alpha_to_rgba(ByteView gray_alpha) {
  return expand_units(gray_alpha, 2, [](const std::uint8_t* s, std::uint8_t* d) {
    d[0] = d[1] = d[2] = s[0];
    d[3] = s[1];
  });
}

Bytes rgb_to_rgba(ByteView rgb) {
  return expand_units(rgb, 3, [](const std::uint8_t* s, std::uint8_t* d) {
    std::memcpy(d, s, 3);
    d[3] = 255;
  });
}

Bytes narrow_16_to_8(ByteView samples) {
  Bytes out(samples.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned v = (unsigned{samples[2 * i]} << 8) | samples[2 * i + 1];
    out[i] = static_cast<std::uint8_t>((v + 128) / 257);
  }
  return out;
}

void cmyk_to_rgba(std::span<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    unsigned k = pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * k + 127) / 255);
    pixels[i + 3] = 255;
  }
}

void ycck_to_rgba(std::span<std::uint8_t> pixels) {
  auto to_byte = [](float v) { return static_cast<unsigned>(std::clamp(v, 0.0f, 255.0f)); };
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    float y = pixels[i];
    float cb = static_cast<float>(pixels[i + 1]) - 128.0f;
    float cr = static_cast<float>(pixels[i + 2]) - 128.0f;
    unsigned k = pixels[i + 3];
    unsigned rgb[3] = {to_byte(y + 1.402f * cr), to_byte(y - 0.344136f * cb - 0.714136f * cr),
                       to_byte(y + 1.772f * cb)};
    for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>(((255 - rgb[c]) * k + 127) / 255);
    pixels[i + 3] = 255;
  }
}

std::optional<std::uint8_t> read_exif_orientation(ByteView exif) {
  static constexpr std::uint8_t PREFIX[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (exif.size() >= 6 && std::memcmp(exif.data(), PREFIX, 6) == 0) exif = exif.subspan(6);
  const std::size_t n = exif.size();
  if (n < 8 || exif[0] != exif[1] || (exif[0] != 'I' && exif[0] != 'M')) return std::nullopt;
  const bool little = exif[0] == 'I';
  if (read16(exif, 2, little) != 42) return std::nullopt;
  const std::uint64_t ifd = read32(exif, 4, little);
  if (ifd + 2 > n) return std::nullopt;
  const std::uint16_t count = read16(exif, ifd, little);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + 12 * i;
    if (entry + 2 > n) return std::nullopt;
    if (read16(exif, entry, little) != 274) continue;
    if (entry + 4 > n) return std::nullopt;
    if (read16(exif, entry + 2, little) != 3) continue;
    if (entry + 10 > n) return std::nullopt;
    std::uint16_t value = read16(exif, entry + 8, little);
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<std::uint8_t>(value);
  }
  return std::nullopt;
}

}  // namespace kelvane::decode
