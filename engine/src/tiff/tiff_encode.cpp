/*
 * Writes an RGBA image as a little-endian TIFF holding one deflate-compressed strip, with an
 * optional ICC profile. Data runs one way: the pixels are copied into interleaved RGB or RGBA
 * samples, compressed with or without horizontal differencing, then placed behind a directory
 * whose offsets are computed before the first byte is written. Differencing overwrites the sample
 * buffer, so plain compression and trial sampling must come before it. Failures travel back as
 * message strings, and sizes are checked against the 32-bit limits of the directory fields.
 */
#include "tiff/tiff_encode.h"

#include <algorithm>
#include <vector>

#include "base/error.h"
#include "png/deflate.h"

namespace kelvane::tiff_encode {
namespace {

// Both full compressions of a small image use the thorough settings; the predictor trial on a large
// image's sample and the compression of very large images use the fast ones.
constexpr deflate::DeflateOptions THOROUGH{32768, 256, 3, 258, 258};
constexpr deflate::DeflateOptions FAST{32768, 128, 0, 16, 128};

// Compared with the sample bytes after a possible drop of alpha, not with the RGBA size.
constexpr std::uint64_t SMALL_IMAGE_BYTES = 1 << 20;
constexpr std::uint64_t THOROUGH_LIMIT_BYTES = 32 << 20;
constexpr std::uint64_t TRIAL_SAMPLE_BYTES = 524'288;
constexpr std::uint32_t TRIAL_ROWS = 32;
constexpr std::uint64_t U32_END = 1ull << 32;

constexpr std::uint16_t SHORT = 3;
constexpr std::uint16_t LONG = 4;
constexpr std::uint16_t UNDEFINED = 7;

std::unexpected<std::string> failure(std::string_view inner) {
  return std::unexpected(format_message("TIFF 编码失败：{}", inner));
}

// Interleaved 8-bit samples without row padding; spp is 3 once alpha is dropped, otherwise 4.
struct Samples {
  Bytes bytes;
  std::uint32_t spp = 4;
};

// RGB when every alpha byte is 255: the alpha channel would only cost space.
std::expected<Samples, std::string> sample_buffer(const RgbaImage& image) {
  const std::uint8_t* rgba = image.rgba.data();
  const std::size_t pixels = image.rgba.size() / 4;
  bool opaque = true;
  // Stops at the first pixel that is not fully opaque.
  for (std::size_t i = 0; i < pixels && opaque; ++i) opaque = rgba[4 * i + 3] == 255;
  Samples s;
  if (!opaque) {
    // A copy is needed because the predictor later rewrites these bytes in place, while the image
    // is const.
    s.bytes.assign(image.rgba.begin(), image.rgba.begin() + static_cast<std::ptrdiff_t>(pixels * 4));
    return s;
  }
  std::size_t rgb_size = 0;
  if (__builtin_mul_overflow(pixels, std::size_t{3}, &rgb_size)) return failure("RGB 缓冲溢出");
  s.spp = 3;
  s.bytes.resize(rgb_size);
  for (std::size_t i = 0; i < pixels; ++i) std::copy_n(rgba + 4 * i, 3, s.bytes.data() + 3 * i);
  return s;
}

// Up to 32 rows spread over the image, each a window of at most 512 KiB / rows bytes taken from the
// left, the middle or the right in turn.
Bytes trial_sample(const Samples& s, std::uint32_t width, std::uint32_t height, std::uint32_t& rows,
                   std::uint32_t& cols) {
  rows = std::min(height, TRIAL_ROWS);
  // With 32 rows and RGB, 524288 / 32 / 3 gives at most 5461 columns; a narrower image is taken at
  // full width. Height must not be zero, or this divides by zero.
  cols = static_cast<std::uint32_t>(std::min<std::uint64_t>(width, TRIAL_SAMPLE_BYTES / rows / s.spp));
  const std::size_t row_bytes = static_cast<std::size_t>(s.spp) * width;
  const std::size_t take = static_cast<std::size_t>(cols) * s.spp;
  Bytes sample(take * rows);
  for (std::uint32_t i = 0; i < rows; ++i) {
    // Spaces the rows so that the first and last are both included: for height 100, i = 1 gives 99
    // / 31 = 3 and i = 31 gives 99. A single row is handled apart because rows - 1 would be a zero
    // divisor.
    const std::uint64_t y = rows == 1 ? 0 : static_cast<std::uint64_t>(i) * (height - 1) / (rows - 1);
    const std::uint32_t x = i % 3 == 0 ? 0 : i % 3 == 1 ? (width - cols) / 2 : width - cols;
    const std::uint8_t* from = s.bytes.data() + y * row_bytes + static_cast<std::size_t>(x) * s.spp;
    std::copy_n(from, take, sample.data() + i * take);
  }
  return sample;
}

// Compresses the samples, differenced when that makes the strip smaller. Returns the strip and
// whether the predictor was used.
std::expected<std::pair<Bytes, bool>, std::string> compress_strip(Samples& s, std::uint32_t width, std::uint32_t height,
                                                                  std::size_t threads) {
  const std::uint64_t d = s.bytes.size();
  if (d <= SMALL_IMAGE_BYTES) {
    // Must run before the predictor, which destroys the plain samples.
    Bytes plain = deflate::compress_zlib(s.bytes, THOROUGH);
    // A one-pixel row has no left neighbour, so differencing would change nothing.
    if (width < 2) return std::pair{std::move(plain), false};
    if (auto r = horizontal_predictor(s.bytes, width, height, s.spp); !r) return std::unexpected(r.error());
    Bytes predicted = deflate::compress_zlib(s.bytes, THOROUGH);
    // The predictor needs one more directory entry of 12 bytes, so it must save more than that; on
    // a tie the plain strip wins.
    if (predicted.size() + 12 < plain.size()) return std::pair{std::move(predicted), true};
    return std::pair{std::move(plain), false};
  }

  bool use_predictor = false;
  if (width >= 2) {
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(s.spp) * width, height, &total)) {
      return failure("预选样本总数溢出");
    }
    // The sampling below computes row offsets from width and height, so a shorter buffer would be
    // read past its end.
    if (total != d) return failure("预选输入长度与尺寸不符");
    std::uint32_t rows = 0;
    std::uint32_t cols = 0;
    Bytes sample = trial_sample(s, width, height, rows, cols);
    const std::uint64_t p = deflate::compress_zlib(sample, FAST).size();
    if (auto r = horizontal_predictor(sample, cols, rows, s.spp); !r) return std::unexpected(r.error());
    const std::uint64_t q = deflate::compress_zlib(sample, FAST).size();
    // Demands a gain above 1% of the plain size, and above 12 bytes at least: with p = 200000, q
    // must be below 198000.
    use_predictor = q + std::max<std::uint64_t>(12, p / 100) < p;
  }
  if (use_predictor) {
    if (auto r = horizontal_predictor(s.bytes, width, height, s.spp); !r) return std::unexpected(r.error());
  }
  // Tested before the byte limit, so an image with this many pixels gets the fast settings
  // whatever its byte size. A thread count of 0 is raised to 1.
  if (std::uint64_t{width} * height >= SLICED_STRIP_PIXELS)
    return std::pair{deflate::compress_zlib_in_slices(s.bytes, FAST, std::max<std::size_t>(threads, 1)), use_predictor};
  return std::pair{deflate::compress_zlib(s.bytes, d <= THOROUGH_LIMIT_BYTES ? THOROUGH : FAST), use_predictor};
}

// One directory entry, 12 bytes when written. The value field holds either the value itself or a
// file offset to it.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;
};

void put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

// Replaces each sample with its difference from the same channel one pixel to the left, modulo
// 256; the first pixel of a row stays as it is. One channel of 10, 12, 9 becomes 10, 2, 253.
std::expected<void, std::string> horizontal_predictor(std::span<std::uint8_t> samples, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t spp) {
  std::uint64_t row_bytes = static_cast<std::uint64_t>(spp) * width;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(row_bytes, height, &total)) return failure("预测器样本总数溢出");
  if (samples.size() != total) {
    return failure(
        format_message("预测器输入长度 {} 与尺寸期望 {} 不符", static_cast<std::uint64_t>(samples.size()), total));
  }
  for (std::uint64_t y = 0; y < height; ++y) {
    std::uint8_t* row = samples.data() + y * row_bytes;
    // Runs from right to left so that row[k - spp] still holds its original value when it is
    // subtracted.
    for (std::uint64_t k = row_bytes; k-- > spp;) row[k] = static_cast<std::uint8_t>(row[k] - row[k - spp]);
  }
  return {};
}

std::expected<Bytes, std::string> encode_with_icc(const RgbaImage& image, ByteView icc_profile, std::size_t threads) {
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  if (width == 0 || height == 0) return std::unexpected(std::string("空图像（0 尺寸）不可编码"));
  // A buffer that does not match the size would give a strip that disagrees with the header.
  std::uint64_t rgba_size = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(width) * height, 4, &rgba_size) ||
      rgba_size != image.rgba.size()) {
    return failure(format_message("RGBA 缓冲长度 {} 与尺寸期望 {} 不符", static_cast<std::uint64_t>(image.rgba.size()),
                                  rgba_size));
  }

  auto samples = sample_buffer(image);
  if (!samples) return std::unexpected(samples.error());
  const std::uint32_t spp = samples->spp;
  auto strip = compress_strip(*samples, width, height, threads);
  if (!strip) return std::unexpected(strip.error());
  // Releases the uncompressed samples before the output buffer is allocated; the strip has its own
  // bytes.
  samples->bytes = Bytes();
  const Bytes& data = strip->first;
  const bool predictor = strip->second;

  const std::uint64_t c = data.size();
  if (c >= U32_END) return failure("条带字节数超 u32");
  // Entries must stay in ascending tag order, as TIFF requires, and the later additions keep to
  // it. The 8 in tag 258 is the file offset of the bit depth array, not a depth. Tag 273 stays 0
  // until the strip offset is known, and tag 278 equals the height because there is one strip.
  std::vector<Entry> entries = {
      {256, LONG, 1, width}, {257, LONG, 1, height}, {258, SHORT, spp, 8},
      {259, SHORT, 1, 8},    {262, SHORT, 1, 2},     {273, LONG, 1, 0},
      {277, SHORT, 1, spp},  {278, LONG, 1, height}, {279, LONG, 1, static_cast<std::uint32_t>(c)},
      {284, SHORT, 1, 1},
  };
  if (predictor) entries.push_back({317, SHORT, 1, 2});
  if (spp == 4) entries.push_back({338, SHORT, 1, 2});

  // A profile of four bytes or less must sit in the entry itself, where every reader looks for it.
  const std::uint64_t icc_length = icc_profile.size();
  const bool icc_inline = icc_length > 0 && icc_length <= 4;
  // Counts only profile bytes stored outside the directory, so an inline profile adds neither data
  // nor padding.
  const std::uint64_t l = icc_inline ? 0 : icc_length;
  if (l >= U32_END || l + l % 2 >= U32_END) return failure("ICC 长度超 u32");
  if (icc_length > 0) {
    std::uint32_t inline_value = 0;
    // The first profile byte goes lowest because put32 writes the low byte first: bytes 0x41, 0x42
    // become 0x4241 and reach the file in their original order.
    for (std::size_t i = 0; icc_inline && i < icc_length; ++i) inline_value |= std::uint32_t{icc_profile[i]} << (8 * i);
    entries.push_back({34675, UNDEFINED, static_cast<std::uint32_t>(icc_length), inline_value});
  }

  // Header 8, bit depths 2 * spp, entry count 2, entries 12 each, closing link 4. RGB with 11
  // entries gives 14 + 6 + 132 = 152. All entries must have been added by now.
  const std::uint64_t h = 14 + 2ull * spp + 12ull * entries.size();
  // The pad byte after an odd profile keeps the strip at an even offset, since h is always even.
  const std::uint64_t s = h + l + l % 2;
  if (s >= U32_END) return failure("条带偏移溢出");
  if (s + c >= U32_END) return failure("文件总长溢出");
  for (Entry& e : entries) {
    if (e.tag == 273) e.value = static_cast<std::uint32_t>(s);
    if (e.tag == 34675 && !icc_inline) e.value = static_cast<std::uint32_t>(h);
  }

  Bytes out;
  out.reserve(s + c);
  out.insert(out.end(), {'I', 'I'});
  put16(out, 42);
  // The directory follows the bit depth array, at offset 14 for RGB or 16 for RGBA.
  put32(out, 8 + 2 * spp);
  for (std::uint32_t i = 0; i < spp; ++i) put16(out, 8);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(out, e.tag);
    put16(out, e.type);
    put32(out, e.count);
    put32(out, e.value);
  }
  // A zero link ends the chain of directories: the file holds one image.
  put32(out, 0);
  if (!icc_inline) out.insert(out.end(), icc_profile.begin(), icc_profile.end());
  if (l % 2) out.push_back(0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace kelvane::tiff_encode
