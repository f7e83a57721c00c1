// Damaged versions of a file, for robustness checks: cut short, bit-flipped, with a header that
// claims a huge canvas, or with a length field that claims more bytes than there are. Header-only so the benchmarks can
// build the same inputs as the tests.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kelvane_engine.h"

namespace kelvane::test::damage {

using Bytes = std::vector<std::uint8_t>;

struct Variant {
  std::string name;
  Bytes bytes;
};

inline std::string label(const std::filesystem::path& file, const std::string& what) {
  return file.parent_path().filename().string() + "/" + file.filename().string() + " " + what;
}

// Inside the signature, just past a typical header, a quarter, half, and one byte short.
inline std::vector<Variant> truncated(const std::filesystem::path& file, const Bytes& whole) {
  const std::size_t n = whole.size();
  std::set<std::size_t> cuts = {std::min<std::size_t>(n, 6), std::min<std::size_t>(n, 40), n / 4, n / 2,
                                n > 0 ? n - 1 : 0};
  std::vector<Variant> out;
  for (std::size_t cut : cuts) {
    out.push_back({label(file, "cut at " + std::to_string(cut) + " of " + std::to_string(n)),
                   Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut))});
  }
  return out;
}

// Three copies with six flipped bits each; half the flips land in the first 512 bytes, where the
// headers are, the rest anywhere. Seeded from the length, so every run builds the same inputs.
inline std::vector<Variant> bit_flipped(const std::filesystem::path& file, const Bytes& whole) {
  std::vector<Variant> out;
  if (whole.empty()) return out;
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    std::mt19937 rng(seed * 7919u + static_cast<std::uint32_t>(whole.size()));
    Bytes flipped = whole;
    std::string flips;
    for (int i = 0; i < 6; ++i) {
      std::size_t span = i % 2 == 0 ? std::min<std::size_t>(flipped.size(), 512) : flipped.size();
      std::size_t at = std::uniform_int_distribution<std::size_t>(0, span - 1)(rng);
      int bit = std::uniform_int_distribution<int>(0, 7)(rng);
      flipped[at] ^= static_cast<std::uint8_t>(1u << bit);
      flips += ' ';
      flips += std::to_string(at);
      flips += '.';
      flips += std::to_string(bit);
    }
    out.push_back({label(file, "bits flipped at" + flips), std::move(flipped)});
  }
  return out;
}

namespace detail {

inline void put_be(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
}

inline void put_le(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint64_t get(const Bytes& b, std::size_t at, int width, bool little) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    std::uint64_t byte = b[at + i];
    v |= little ? byte << (8 * i) : byte << (8 * (width - 1 - i));
  }
  return v;
}

// PNG: IHDR width and height, with the chunk CRC recomputed so the reader gets as far as the size.
inline std::optional<Bytes> png_huge(Bytes b, std::uint32_t w, std::uint32_t h) {
  static const std::uint8_t SIG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 33 || std::memcmp(b.data(), SIG, 8) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  put_be(b, 16, w, 4);
  put_be(b, 20, h, 4);
  put_be(b, 29, static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17)), 4);
  return b;
}

// BMP: the signed 32-bit width and height of the info header.
inline std::optional<Bytes> bmp_huge(Bytes b, std::uint32_t w, std::uint32_t h) {
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  put_le(b, 18, w, 4);
  put_le(b, 22, h, 4);
  return b;
}

// GIF: the logical screen size (16 bits each).
inline std::optional<Bytes> gif_huge(Bytes b, std::uint32_t w, std::uint32_t h) {
  if (b.size() < 13 || std::memcmp(b.data(), "GIF8", 4) != 0) return std::nullopt;
  put_le(b, 6, std::min<std::uint32_t>(w, 0xFFFF), 2);
  put_le(b, 8, std::min<std::uint32_t>(h, 0xFFFF), 2);
  return b;
}

// JPEG: the first frame header (any SOFn), 16-bit height then width.
inline std::optional<Bytes> jpeg_huge(Bytes b, std::uint32_t w, std::uint32_t h) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 9 < b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    std::uint8_t marker = b[at + 1];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      put_be(b, at + 5, std::min<std::uint32_t>(h, 0xFFFF), 2);
      put_be(b, at + 7, std::min<std::uint32_t>(w, 0xFFFF), 2);
      return b;
    }
    at += 2 + get(b, at + 2, 2, false);
  }
  return std::nullopt;
}

// Classic TIFF: ImageWidth and ImageLength in the first directory, at the width of their type.
inline std::optional<Bytes> tiff_huge(Bytes b, std::uint32_t w, std::uint32_t h) {
  if (b.size() < 8) return std::nullopt;
  bool little = b[0] == 'I' && b[1] == 'I';
  if (!little && !(b[0] == 'M' && b[1] == 'M')) return std::nullopt;
  if (get(b, 2, 2, little) != 42) return std::nullopt;
  std::uint64_t ifd = get(b, 4, 4, little);
  if (ifd + 2 > b.size()) return std::nullopt;
  std::uint64_t count = get(b, ifd, 2, little);
  bool patched = false;
  for (std::uint64_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= b.size(); ++i) {
    std::size_t entry = ifd + 2 + 12 * i;
    std::uint64_t tag = get(b, entry, 2, little);
    if (tag != 256 && tag != 257) continue;
    std::uint32_t value = tag == 256 ? w : h;
    std::uint64_t type = get(b, entry + 2, 2, little);
    if (type == 3) {  // SHORT, left-justified in the value field
      value = std::min<std::uint32_t>(value, 0xFFFF);
      little ? put_le(b, entry + 8, value, 2) : put_be(b, entry + 8, value, 2);
    } else if (type == 4) {  // LONG
      little ? put_le(b, entry + 8, value, 4) : put_be(b, entry + 8, value, 4);
    } else {
      continue;
    }
    patched = true;
  }
  if (!patched) return std::nullopt;
  return b;
}

}  // namespace detail

// The file with its header's canvas size replaced, for the containers whose header holds one.
inline std::optional<Bytes> huge_header(const Bytes& b, std::uint32_t w, std::uint32_t h) {
  for (auto patch : {detail::png_huge, detail::bmp_huge, detail::gif_huge, detail::jpeg_huge, detail::tiff_huge}) {
    if (auto out = patch(b, w, h)) return out;
  }
  return std::nullopt;
}

// Both sides at the field's maximum; one side huge alone; 65535 square; a canvas just over a
// 4-megapixel limit. Empty when the container has no size field this knows.
inline std::vector<Variant> oversized(const std::filesystem::path& file, const Bytes& whole) {
  struct Size {
    std::uint32_t w, h;
  };
  static constexpr Size SIZES[] = {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0x7FFFFFFFu, 1}, {0xFFFF, 0xFFFF}, {2001, 2001}};
  std::vector<Variant> out;
  for (const Size& s : SIZES) {
    auto bytes = huge_header(whole, s.w, s.h);
    if (!bytes) break;
    out.push_back({label(file, "header size " + std::to_string(s.w) + "x" + std::to_string(s.h)), std::move(*bytes)});
  }
  return out;
}

// The file with one length field claiming far more than the file holds, and, where the format
// allows, the same field claiming a little more than it should (the next structure then starts
// inside the data): a PNG's first IDAT, a JPEG's first segment after SOI, a RIFF (WebP) file's size
// and first chunk, a BMP's pixel data size and offset, a classic TIFF's first strip byte count.
// Empty for other containers.
inline std::vector<Variant> length_lies(const std::filesystem::path& file, const Bytes& whole) {
  using detail::get;
  std::vector<Variant> out;
  auto add = [&](const std::string& what, Bytes bytes) { out.push_back({label(file, what), std::move(bytes)}); };
  const std::size_t n = whole.size();
  static const std::uint8_t PNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n > 33 && std::memcmp(whole.data(), PNG, 8) == 0) {
    for (std::size_t at = 8; at + 12 <= n; at += 12 + get(whole, at, 4, false)) {
      if (std::memcmp(whole.data() + at + 4, "IDAT", 4) != 0) continue;
      Bytes huge = whole, more = whole;
      detail::put_be(huge, at, 0x7FFFFFF0u, 4);
      detail::put_be(more, at, get(whole, at, 4, false) + 7, 4);
      add("IDAT length 2147483632", std::move(huge));
      add("IDAT length 7 over", std::move(more));
      break;
    }
  } else if (n > 6 && whole[0] == 0xFF && whole[1] == 0xD8 && whole[2] == 0xFF) {
    Bytes huge = whole, more = whole;
    detail::put_be(huge, 4, 0xFFFF, 2);
    detail::put_be(more, 4, (get(whole, 4, 2, false) + 9) & 0xFFFF, 2);
    add("first segment length 65535", std::move(huge));
    add("first segment length 9 over", std::move(more));
  } else if (n > 20 && std::memcmp(whole.data(), "RIFF", 4) == 0) {
    Bytes riff = whole, chunk = whole;
    detail::put_le(riff, 4, 0xFFFFFFF0u, 4);
    detail::put_le(chunk, 16, 0x7FFFFFF0u, 4);
    add("RIFF size 4294967280", std::move(riff));
    add("first chunk size 2147483632", std::move(chunk));
  } else if (n > 54 && whole[0] == 'B' && whole[1] == 'M') {
    Bytes size = whole, offset = whole;
    detail::put_le(size, 34, 0x7FFFFFF0u, 4);
    detail::put_le(offset, 10, n + 4096, 4);
    add("image size 2147483632", std::move(size));
    add("pixel offset past the end", std::move(offset));
  } else if (n > 8 && ((whole[0] == 'I' && whole[1] == 'I') || (whole[0] == 'M' && whole[1] == 'M'))) {
    const bool little = whole[0] == 'I';
    if (get(whole, 2, 2, little) != 42) return out;
    const std::uint64_t ifd = get(whole, 4, 4, little);
    if (ifd + 2 > n) return out;
    const std::uint64_t count = get(whole, ifd, 2, little);
    for (std::uint64_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= n; ++i) {
      const std::size_t entry = ifd + 2 + 12 * i;
      if (get(whole, entry, 2, little) != 279) continue;  // StripByteCounts
      const std::uint64_t type = get(whole, entry + 2, 2, little), values = get(whole, entry + 4, 4, little);
      // The first count: in the entry itself when it fits, else where the entry points.
      const int width = type == 3 ? 2 : 4;
      const std::size_t at = values * width <= 4 ? entry + 8 : get(whole, entry + 8, 4, little);
      if (at + width > n) break;
      Bytes bytes = whole;
      const std::uint64_t huge = width == 2 ? 0xFFF0u : 0x7FFFFFF0u;
      little ? detail::put_le(bytes, at, huge, width) : detail::put_be(bytes, at, huge, width);
      add("first strip byte count huge", std::move(bytes));
      break;
    }
  }
  return out;
}

// An 8-bit run-length BMP declaring width x height whose pixel data is only the end-of-bitmap code:
// a file of about a kilobyte that decodes to width x height transparent black pixels.
inline Bytes rle8_end_of_bitmap_bmp(std::uint32_t width, std::uint32_t height) {
  auto le = [](Bytes& out, std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  constexpr std::uint32_t PIXEL_OFFSET = 14 + 40 + 256 * 4;
  Bytes out = {'B', 'M'};
  le(out, PIXEL_OFFSET + 2, 4);  // file size
  le(out, 0, 4);                 // reserved
  le(out, PIXEL_OFFSET, 4);
  le(out, 40, 4);  // information header
  le(out, width, 4);
  le(out, height, 4);
  le(out, 1, 2);  // planes
  le(out, 8, 2);  // bits per pixel
  le(out, 1, 4);  // RLE8
  le(out, 2, 4);  // image size
  le(out, 2835, 4);
  le(out, 2835, 4);
  le(out, 256, 4);  // colours used
  le(out, 0, 4);
  for (std::uint32_t i = 0; i < 256; ++i) le(out, i * 0x010101, 4);  // a grey ramp, never used
  out.insert(out.end(), {0, 1});                                     // end of bitmap
  return out;
}

// Each damaged input runs with Keep and with one other output format, rotating through them with
// `salt` so a sweep touches every encoder.
inline std::vector<std::uint32_t> formats_for(std::size_t salt) {
  static constexpr std::uint32_t OTHER_FORMATS[] = {KELVANE_OUTPUT_PNG, KELVANE_OUTPUT_JPEG, KELVANE_OUTPUT_WEBP,
                                                    KELVANE_OUTPUT_GIF, KELVANE_OUTPUT_AVIF, KELVANE_OUTPUT_TIFF};
  return {KELVANE_OUTPUT_KEEP, OTHER_FORMATS[salt % std::size(OTHER_FORMATS)]};
}

// Small limits keep the cases that still decode cheap to re-encode; the second format takes the
// large photos only as far as the pixel limit, since Keep already re-encodes them.
inline kelvane_options options_for(std::uint32_t format) {
  kelvane_options options{};
  options.mode = KELVANE_MODE_CUSTOM;
  options.quality = 70;
  options.output_format = format;
  options.max_pixels = format == KELVANE_OUTPUT_KEEP ? 4'000'000 : 1'000'000;
  options.max_memory_bytes = 512ull << 20;
  return options;
}

}  // namespace kelvane::test::damage
