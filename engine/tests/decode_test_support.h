// Small PNG files built byte by byte, EXIF blocks, and the reference tools' pixels that the decoder
// tests compare with.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/types.h"
#include "test_support.h"

namespace kelvane::test {

// Most significant byte first, as PNG stores its integers: 258 becomes 00 00 01 02.
inline void put_be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The type must have at least four characters, of which four are used. The length field counts the
// body alone, so a two-byte body makes a chunk of 14 bytes: 4 length, 4 type, 2 body, 4 CRC.
inline Bytes png_chunk(const char* type, const Bytes& body) {
  Bytes c;
  put_be32(c, static_cast<std::uint32_t>(body.size()));
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), body.begin(), body.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  crc = crc32(crc, body.data(), static_cast<uInt>(body.size()));
  put_be32(c, static_cast<std::uint32_t>(crc));
  return c;
}

inline Bytes zlib_compress(const Bytes& raw) {
  // The bound is the worst case for this input. compress then replaces size with the length really
  // written, and the buffer is cut to it.
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  compress(out.data(), &size, raw.data(), raw.size());
  out.resize(size);
  return out;
}

// Nothing is checked, so tests can announce impossible sizes. The three zeros are the compression
// method, the filter method and no interlacing.
inline Bytes ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t color_type) {
  Bytes b;
  put_be32(b, w);
  put_be32(b, h);
  b.insert(b.end(), {depth, color_type, 0, 0, 0});
  return png_chunk("IHDR", b);
}

inline const Bytes PNG_SIGNATURE = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A PNG of rows (each prefixed with filter byte 0 here) with extra chunks before the image data.
inline Bytes make_png(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t color_type,
                      const Bytes& row_data, const std::vector<Bytes>& extra = {}) {
  // The row length comes from the data, so h must not be zero and the data must divide evenly by
  // it. For 5 x 3 RGBA, 60 bytes give rows of 20, and raw grows to 63 with the filter bytes.
  std::size_t row = row_data.size() / h;
  Bytes raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), row_data.begin() + y * row, row_data.begin() + (y + 1) * row);
  }
  Bytes png = PNG_SIGNATURE;
  Bytes head = ihdr(w, h, depth, color_type);
  png.insert(png.end(), head.begin(), head.end());
  // The extras must be complete chunks, made by png_chunk for example; they are copied as they
  // are, in the order given.
  for (const Bytes& c : extra) png.insert(png.end(), c.begin(), c.end());
  Bytes idat = png_chunk("IDAT", zlib_compress(raw));
  png.insert(png.end(), idat.begin(), idat.end());
  Bytes iend = png_chunk("IEND", {});
  png.insert(png.end(), iend.begin(), iend.end());
  return png;
}

inline Bytes rgba_png(std::uint32_t w, std::uint32_t h, const std::vector<Bytes>& extra = {}) {
  Bytes pixels(std::size_t{w} * h * 4);
  // The values wrap at 256, and as 7 is odd none repeats within 256 bytes. Alpha varies as well:
  // the first pixel is 0, 7, 14, 21.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  return make_png(w, h, 8, 6, pixels, extra);
}

// The PNG without its colour chunks, which ImageMagick would otherwise apply to the samples
// (a gAMA of 1.0 on grey makes it convert from linear grey).
inline Bytes without_colour_chunks(const Bytes& png) {
  Bytes out(png.begin(), png.begin() + 8);
  // Twelve bytes is the smallest chunk: length, type and CRC around an empty body. Kept chunks are
  // copied whole, so their CRCs stay as they were.
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    std::size_t len = (std::size_t{png[pos]} << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
    std::string type(png.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                     png.begin() + static_cast<std::ptrdiff_t>(pos + 8));
    // A length running past the end is cut to the file's size, which also ends the loop.
    std::size_t end = std::min(png.size(), pos + 12 + len);
    if (type != "gAMA" && type != "cHRM" && type != "sRGB" && type != "iCCP")
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(pos),
                 png.begin() + static_cast<std::ptrdiff_t>(end));
    pos = end;
  }
  return out;
}

// ImageMagick's RGBA at 16 bits, narrowed here with (v + 128) / 257, so ImageMagick's own 8-bit
// rounding plays no part.
inline Bytes reference_rgba(const std::filesystem::path& file, const TempDir& tmp) {
  // The names inside tmp are fixed, so a second call with the same directory overwrites the first
  // one's files.
  std::filesystem::path out = tmp / "magick.rgba";
  std::filesystem::path input = file;
  if (file.extension() == ".png") {
    input = tmp / "plain.png";
    test::write_file(input, without_colour_chunks(test::read_file(file)));
  }
  auto run =
      test::run_tool({"/usr/bin/convert", input.string(), "-depth", "16", "-endian", "MSB", "rgba:" + out.string()});
  // A failed conversion gives an empty result, which callers have to tell apart from pixels.
  if (run.exit_code != 0) return {};
  Bytes wide = test::read_file(out);
  Bytes narrow(wide.size() / 2);
  // The high byte comes first, matching the MSB option above. 65535 gives 255, 128 still gives 0
  // and 129 gives 1.
  for (std::size_t i = 0; i < narrow.size(); ++i)
    narrow[i] = static_cast<std::uint8_t>(((wide[2 * i] << 8 | wide[2 * i + 1]) + 128) / 257);
  return narrow;
}

// The pixel bytes of a binary PNM/PAM file written by a reference tool.
inline Bytes pnm_pixels(const Bytes& file, std::size_t expected) {
  // The header is skipped by counting back from the end, not parsed, so expected must be the exact
  // pixel size and nothing may follow the pixels.
  if (file.size() < expected) return {};
  return Bytes(file.end() - static_cast<std::ptrdiff_t>(expected), file.end());
}

// Null when the error holds another kind of payload. The pointer leads into e, so e must outlive
// it.
inline const EngineError::DecodeMessage* decode_message(const EngineError& e) {
  return std::get_if<EngineError::DecodeMessage>(&e.payload);
}

// Builds a TIFF header and one directory of 12-byte entries, each a tag, a type and one 16-bit
// value. One entry makes 26 bytes, or 32 with the prefix.
inline Bytes exif_block(bool little, bool prefix, std::vector<std::array<std::uint16_t, 3>> entries) {
  Bytes b;
  if (prefix) b.insert(b.end(), {'E', 'x', 'i', 'f', 0, 0});
  auto put16 = [&](std::uint16_t v) {
    if (little)
      b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    else
      b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  };
  b.insert(b.end(), {static_cast<std::uint8_t>(little ? 'I' : 'M'), static_cast<std::uint8_t>(little ? 'I' : 'M')});
  put16(42);
  // The directory offset, 8, is a 32-bit number written as two halves, whose order depends on the
  // byte order. It counts from the byte-order mark, not from the Exif prefix.
  put16(little ? 8 : 0);
  put16(little ? 0 : 8);
  put16(static_cast<std::uint16_t>(entries.size()));
  for (auto [tag, type, value] : entries) {
    put16(tag);
    put16(type);
    put16(little ? 1 : 0);  // count 1
    put16(little ? 0 : 1);
    // A short value sits in the first two bytes of its four-byte field in both byte orders, so
    // unlike the count its halves are not swapped.
    put16(value);
    put16(0);
  }
  // A next-directory offset of zero ends the chain.
  put16(0);
  put16(0);
  return b;
}

}  // namespace kelvane::test
