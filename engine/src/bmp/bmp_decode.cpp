#include "bmp/bmp_decode.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/huge_pages.h"
#include "base/limits.h"

namespace kelvane::bmp_decode {
namespace {

constexpr std::uint32_t COMPRESSION_RGB = 0;
constexpr std::uint32_t COMPRESSION_RLE8 = 1;
constexpr std::uint32_t COMPRESSION_RLE4 = 2;
constexpr std::uint32_t COMPRESSION_BITFIELDS = 3;
constexpr std::uint32_t COMPRESSION_ALPHABITFIELDS = 6;

EngineError bmp_error(std::string text) { return EngineError::decode(InputFormat::BMP, std::move(text)); }

template <class... Args>
EngineError bmp_errorf(std::string_view pattern, const Args&... args) {
  return bmp_error(format_message(pattern, args...));
}

// Callers have checked that the bytes exist.
std::uint16_t le16(ByteView d, std::uint64_t at) { return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8)); }
std::uint32_t le32(ByteView d, std::uint64_t at) {
  return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
         (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// The zeroed RGBA buffer of a picture. A large one is taken in 2 MiB pages: filling hundreds of
// megabytes (a header may declare 100 megapixels over a stream of a few bytes) costs a fault per
// page touched first, far fewer with large pages.
Bytes picture_buffer(std::uint64_t width, std::uint64_t rows) {
  Bytes rgba;
  huge_pages::grow(rgba, static_cast<std::size_t>(width * rows * 4), 1);
  return rgba;
}

// One colour mask with its shift and range, precomputed so that every pixel costs a mask, a shift and
// one rounding division.
struct Channel {
  std::uint32_t mask = 0;
  std::uint32_t shift = 0;
  std::uint32_t range = 0;

  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (m != 0) {
      shift = static_cast<std::uint32_t>(__builtin_ctz(m));
      range = m >> shift;
    }
  }
  std::uint8_t value(std::uint32_t pixel, std::uint8_t when_absent) const {
    if (mask == 0) return when_absent;
    std::uint64_t v = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + range / 2) / range);
  }
};

struct Header {
  std::uint32_t header_size = 0;
  std::uint64_t pixel_offset = 0;
  std::int64_t width = 0;  // signed as stored, checked positive before use
  std::int32_t height = 0;
  std::uint16_t bpp = 0;
  std::uint32_t compression = COMPRESSION_RGB;
  std::uint32_t colors_used = 0;
  bool core = false;
  // Uncompressed 32-bit pixels keep a fourth byte that the oldest header calls reserved. It is read
  // as alpha, and counts only when its value is not the same in every pixel.
  bool fourth_byte_alpha = false;
  Channel red, green, blue, alpha;

  std::uint32_t abs_height() const {
    return static_cast<std::uint32_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
  }
  bool top_down() const { return height < 0; }
};

Result<Header> read_header(ByteView d) {
  const std::uint64_t n = d.size();
  Header h;
  if (n < 2 || d[0] != 'B' || d[1] != 'M') return fail(bmp_error("缺少 BM 文件头签名"));
  if (n < 14) return fail(bmp_error("文件头截断（bfOffBits）"));
  h.pixel_offset = le32(d, 10);
  if (n < 18) return fail(bmp_error("DIB 头截断（biSize）"));
  h.header_size = le32(d, 14);

  if (h.header_size == 12) {
    if (n < 26) return fail(bmp_error("CORE 头截断"));
    h.core = true;
    h.width = le16(d, 18);
    h.height = le16(d, 20);
    h.bpp = le16(d, 24);
  } else if (h.header_size < 40) {
    return fail(bmp_errorf("未知 DIB 头大小 {}", h.header_size));
  } else {
    if (n < 22) return fail(bmp_error("INFO 头截断（width）"));
    h.width = static_cast<std::int32_t>(le32(d, 18));
    if (n < 26) return fail(bmp_error("INFO 头截断（height）"));
    h.height = static_cast<std::int32_t>(le32(d, 22));
    if (n < 30) return fail(bmp_error("INFO 头截断（bpp）"));
    h.bpp = le16(d, 28);
    if (n < 34) return fail(bmp_error("INFO 头截断（compression）"));
    h.compression = le32(d, 30);
    if (n < 50) return fail(bmp_error("INFO 头截断（clrUsed）"));
    h.colors_used = le32(d, 46);
  }

  if (h.compression == 4 || h.compression == 5 || h.compression > COMPRESSION_ALPHABITFIELDS)
    return fail(EngineError::unsupported(
        format_message("BMP 压缩方式 {} 不支持（仅 RGB/RLE4/RLE8/BITFIELDS）", h.compression)));

  if (h.compression == COMPRESSION_BITFIELDS || h.compression == COMPRESSION_ALPHABITFIELDS) {
    if (n < 58) return fail(bmp_error("BITFIELDS R 掩码截断"));
    h.red = Channel(le32(d, 54));
    if (n < 62) return fail(bmp_error("BITFIELDS G 掩码截断"));
    h.green = Channel(le32(d, 58));
    if (n < 66) return fail(bmp_error("BITFIELDS B 掩码截断"));
    h.blue = Channel(le32(d, 62));
    if (h.header_size >= 56 || h.compression == COMPRESSION_ALPHABITFIELDS) {
      if (n < 70) return fail(bmp_error("BITFIELDS A 掩码截断"));
      h.alpha = Channel(le32(d, 66));
    }
  } else if (h.compression == COMPRESSION_RGB) {
    // 16-bit RGB pixels leave their top bit unused; 32-bit ones carry the fourth byte, judged after
    // the decode.
    if (h.bpp == 16) {
      h.red = Channel(0x7C00);
      h.green = Channel(0x03E0);
      h.blue = Channel(0x001F);
    } else if (h.bpp == 32) {
      h.red = Channel(0x00FF0000);
      h.green = Channel(0x0000FF00);
      h.blue = Channel(0x000000FF);
      h.alpha = Channel(0xFF000000);
      h.fourth_byte_alpha = true;
    }
  }

  if (h.width <= 0) return fail(bmp_errorf("非法宽度 {}", h.width));
  if (h.height == 0) return fail(bmp_error("非法高度 0"));
  return h;
}

using Palette = std::vector<std::array<std::uint8_t, 4>>;

Result<Palette> read_palette(ByteView d, const Header& h) {
  Palette palette;
  if (h.bpp > 8) return palette;
  std::uint64_t count = std::uint64_t{1} << h.bpp;
  if (h.colors_used != 0) count = std::min<std::uint64_t>(count, h.colors_used);
  const std::uint64_t entry = h.core ? 3 : 4;
  const std::uint64_t start = 14 + static_cast<std::uint64_t>(h.header_size);
  palette.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t at = start + i * entry;
    if (at + entry > d.size()) return fail(bmp_error("调色板项越界（文件截断）"));
    palette.push_back({d[at + 2], d[at + 1], d[at], 255});
  }
  return palette;
}

bool supported_depth(std::uint16_t bpp) {
  return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Checks every stored row against the data before the picture is allocated, so that a short file
// cannot make the decoder reserve memory for rows it does not hold. The order of the checks is the
// order in which a row-by-row decode would meet them.
Status check_rows(ByteView d, const Header& h, std::uint64_t stride) {
  const std::uint64_t rows = h.abs_height();
  for (std::uint64_t r = 0; r < rows; ++r) {
    std::uint64_t offset, end;
    if (__builtin_mul_overflow(r, stride, &offset) || __builtin_add_overflow(offset, h.pixel_offset, &offset))
      return fail(bmp_error("行偏移溢出"));
    if (__builtin_add_overflow(offset, stride, &end) || end > d.size())
      return fail(bmp_error("像素行越界（文件截断）"));
    if (r == 0 && !supported_depth(h.bpp))
      return fail(EngineError::unsupported(format_message("BMP {}bpp 不支持", h.bpp)));
  }
  return {};
}

// A fourth byte of one value in every pixel (files written with 0 or 255 there) is no alpha: the
// picture is opaque.
void opaque_unless_alpha_varies(Bytes& rgba) {
  if (rgba.size() < 4) return;
  const std::uint8_t first = rgba[3];
  for (std::size_t i = 7; i < rgba.size(); i += 4)
    if (rgba[i] != first) return;
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
}

Result<Bytes> decode_rows(ByteView d, const Header& h, const Palette& palette) {
  const std::uint64_t width = static_cast<std::uint64_t>(h.width);
  const std::uint64_t rows = h.abs_height();
  const std::uint64_t stride = ((h.bpp * width + 7) / 8 + 3) & ~std::uint64_t{3};
  if (auto ok = check_rows(d, h, stride); !ok) return fail(ok.error());

  Bytes rgba = picture_buffer(width, rows);
  for (std::uint64_t r = 0; r < rows; ++r) {
    const std::uint8_t* src = d.data() + h.pixel_offset + r * stride;
    const std::uint64_t dst_row = h.top_down() ? r : rows - 1 - r;
    std::uint8_t* dst = rgba.data() + dst_row * width * 4;
    switch (h.bpp) {
      case 1:
      case 4:
      case 8: {
        const unsigned per_byte = 8 / h.bpp;
        const unsigned value_mask = (1u << h.bpp) - 1;
        for (std::uint64_t x = 0; x < width; ++x) {
          const unsigned slot = static_cast<unsigned>(x % per_byte);
          const unsigned shift = 8 - h.bpp * (slot + 1);
          const unsigned index = (src[x / per_byte] >> shift) & value_mask;
          if (index >= palette.size()) return fail(bmp_error("索引超出调色板范围"));
          std::copy_n(palette[index].begin(), 4, dst + x * 4);
        }
        break;
      }
      case 24:
        for (std::uint64_t x = 0; x < width; ++x) {
          dst[x * 4] = src[x * 3 + 2];
          dst[x * 4 + 1] = src[x * 3 + 1];
          dst[x * 4 + 2] = src[x * 3];
          dst[x * 4 + 3] = 255;
        }
        break;
      case 16:
      case 32:
        for (std::uint64_t x = 0; x < width; ++x) {
          const std::uint8_t* p = src + x * (h.bpp / 8);
          const std::uint32_t px = h.bpp == 16 ? static_cast<std::uint32_t>(p[0] | (p[1] << 8))
                                               : static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) |
                                                     (static_cast<std::uint32_t>(p[3]) << 24);
          dst[x * 4] = h.red.value(px, 0);
          dst[x * 4 + 1] = h.green.value(px, 0);
          dst[x * 4 + 2] = h.blue.value(px, 0);
          dst[x * 4 + 3] = h.alpha.value(px, 255);
        }
        break;
    }
  }
  if (h.fourth_byte_alpha) opaque_unless_alpha_varies(rgba);
  return rgba;
}

// Run-length data: runs, end-of-line, end-of-bitmap, delta and absolute blocks. Pixels the stream
// never reaches stay transparent black; runs are clipped at the row's end, never wrapped.
Result<Bytes> decode_rle(ByteView d, std::uint64_t offset, std::uint64_t width, std::int32_t height,
                         const Palette& palette, unsigned code_width, bool top_down) {
  const std::uint64_t n = d.size();
  const std::uint64_t rows =
      height < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height)) : static_cast<std::uint64_t>(height);
  Bytes rgba = picture_buffer(width, rows);
  std::uint64_t pos = offset, x = 0, y = 0;

  // Writes pixel j of a run or absolute block starting at column x; clipped to the picture.
  auto put = [&](std::uint64_t j, unsigned index) -> Status {
    if (y >= rows || x + j >= width) return {};
    if (index >= palette.size()) return fail(bmp_error("RLE 索引超出调色板范围"));
    const std::uint64_t row = top_down ? y : rows - 1 - y;
    std::copy_n(palette[index].begin(), 4, rgba.data() + (row * width + x + j) * 4);
    return {};
  };
  auto remaining = [&] { return pos <= n ? n - pos : 0; };

  for (;;) {
    if (remaining() < 2) return fail(bmp_error("RLE 流截断"));
    const unsigned count = d[pos], value = d[pos + 1];
    pos += 2;
    if (count > 0) {
      const std::uint64_t visible = y < rows && x < width ? std::min<std::uint64_t>(count, width - x) : 0;
      for (std::uint64_t j = 0; j < visible; ++j) {
        unsigned index = code_width == 8 ? value : (j % 2 == 0 ? value >> 4 : value & 0x0F);
        if (auto ok = put(j, index); !ok) return fail(ok.error());
      }
      x += count;
    } else if (value == 0) {
      ++y;
      if (y >= rows) break;
      x = 0;
      continue;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (remaining() < 2) return fail(bmp_error("RLE delta 截断"));
      x += d[pos];
      y += d[pos + 1];
      pos += 2;
    } else {
      const std::uint64_t bytes = code_width == 8 ? value : (value + 1) / 2;
      if (remaining() < bytes) return fail(bmp_error(code_width == 8 ? "RLE8 绝对块截断" : "RLE4 绝对块截断"));
      const std::uint64_t visible = y < rows && x < width ? std::min<std::uint64_t>(value, width - x) : 0;
      for (std::uint64_t j = 0; j < visible; ++j) {
        unsigned index = code_width == 8 ? d[pos + j] : (j % 2 == 0 ? d[pos + j / 2] >> 4 : d[pos + j / 2] & 0x0F);
        if (auto ok = put(j, index); !ok) return fail(ok.error());
      }
      x += value;
      pos += bytes + (bytes & 1);
    }
    if (y >= rows && x == 0) break;
  }
  return rgba;
}

}  // namespace

Result<DecodedImage> decode(ByteView data, const Limits& limits) {
  auto header = read_header(data);
  if (!header) return fail(header.error());
  const Header& h = *header;
  const std::uint32_t width = static_cast<std::uint32_t>(h.width);
  const std::uint32_t height = h.abs_height();

  if (auto within = check_limits(width, height, limits); !within) return fail(within.error());
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;

  auto palette = read_palette(data, h);
  if (!palette) return fail(palette.error());

  Result<Bytes> rgba = h.compression == COMPRESSION_RLE8 || h.compression == COMPRESSION_RLE4
                           ? decode_rle(data, h.pixel_offset, width, h.height, *palette,
                                        h.compression == COMPRESSION_RLE8 ? 8 : 4, h.top_down())
                           : decode_rows(data, h, *palette);
  if (!rgba) return fail(rgba.error());
  if (rgba->size() != pixels * 4) return fail(bmp_error("解码输出长度与尺寸不一致"));

  DecodedImage out;
  out.rgba = std::move(*rgba);
  out.width = width;
  out.height = height;
  out.source_format = InputFormat::BMP;
  return out;
}

}  // namespace kelvane::bmp_decode
