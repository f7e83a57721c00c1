// The PNG reader's route for common files (whole-buffer inflate, row filters undone in column bands)
// against libpng's row-by-row decode of the same files, on one thread and several.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>

#include "decode_test_support.h"
#include "libpng_reader.h"
#include "png/inflate_check.h"
#include "png/png_decode.h"
#include "png/png_rows.h"

namespace kelvane {

inline void PrintTo(const EngineError& e, std::ostream* os) { *os << e.describe(); }

namespace {

using namespace test;

// The PNG row filters applied forwards, written out from the format's definitions.
Bytes filter_rows(const Bytes& raw, std::size_t row_bytes, unsigned bpp, const std::vector<std::uint8_t>& types) {
  Bytes out;
  const std::size_t height = raw.size() / row_bytes;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* cur = raw.data() + y * row_bytes;
    const std::uint8_t* up = y ? cur - row_bytes : nullptr;
    const std::uint8_t type = types[y % types.size()];
    out.push_back(type);
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const int a = i >= bpp ? cur[i - bpp] : 0, b = up ? up[i] : 0, c = up && i >= bpp ? up[i - bpp] : 0;
      int prediction = 0;
      switch (type) {
        case 1: prediction = a; break;
        case 2: prediction = b; break;
        case 3: prediction = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          prediction = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: break;
      }
      out.push_back(static_cast<std::uint8_t>(cur[i] - prediction));
    }
  }
  return out;
}

Bytes noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  // Smooth runs with noise on top, so that every predictor meets small and large differences.
  int value = 128;
  for (auto& v : out) {
    value = (value + static_cast<int>(rng() % 9) - 4) & 255;
    v = static_cast<std::uint8_t>(rng() % 5 == 0 ? rng() : static_cast<std::uint32_t>(value));
  }
  return out;
}

const std::vector<std::uint8_t> EVERY_FILTER = {0, 1, 2, 3, 4, 4, 3, 2, 1, 2, 4};

struct Picture {
  std::uint32_t width, height;
  std::uint8_t color_type;
  unsigned channels;
  Bytes raw;
};

Picture picture(std::uint32_t width, std::uint32_t height, std::uint8_t color_type, std::uint32_t seed) {
  const unsigned channels = color_type == 0 ? 1 : color_type == 4 ? 2 : color_type == 2 ? 3 : 4;
  return {width, height, color_type, channels, noise(std::size_t{width} * height * channels, seed)};
}

// The file's chunks: IHDR, `extra`, the zlib stream of `filtered` cut into IDATs of `idat_size`
// bytes, IEND.
Bytes png_file(const Picture& p, const Bytes& stream, std::size_t idat_size, const std::vector<Bytes>& extra = {}) {
  Bytes png = PNG_SIGNATURE;
  auto add = [&](const Bytes& chunk) { png.insert(png.end(), chunk.begin(), chunk.end()); };
  add(ihdr(p.width, p.height, 8, p.color_type));
  for (const Bytes& chunk : extra) add(chunk);
  for (std::size_t at = 0; at < stream.size(); at += idat_size)
    add(png_chunk("IDAT",
                  Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + idat_size)))));
  add(png_chunk("IEND", {}));
  return png;
}

Bytes filtered_stream(const Picture& p, const std::vector<std::uint8_t>& types = EVERY_FILTER) {
  return zlib_compress(filter_rows(p.raw, std::size_t{p.width} * p.channels, p.channels, types));
}

std::size_t find(const Bytes& png, const char* type) {
  for (std::size_t pos = 8; pos + 8 <= png.size();) {
    if (std::memcmp(png.data() + pos + 4, type, 4) == 0) return pos;
    pos += 12 + ((std::size_t{png[pos]} << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3]);
  }
  return png.size();
}

// Every field the decode returns, or its error, is libpng's, on every thread count.
void expect_same_as_libpng(const Bytes& png, const std::string& name) {
  const Result<DecodedImage> reference = png_decode::decode_with_libpng(png, Limits{});
  for (std::size_t threads : {1, 2, 4}) {
    SCOPED_TRACE(name + " on " + std::to_string(threads) + " threads");
    const Result<DecodedImage> image = png_decode::decode(png, Limits{}, threads);
    ASSERT_EQ(image.has_value(), reference.has_value()) << (image ? reference.error() : image.error()).describe();
    if (!image) {
      EXPECT_EQ(image.error(), reference.error());
      continue;
    }
    EXPECT_EQ(image->width, reference->width);
    EXPECT_EQ(image->height, reference->height);
    EXPECT_TRUE(image->rgba == reference->rgba);
    EXPECT_EQ(image->damage, reference->damage);
    EXPECT_EQ(image->icc_profile, reference->icc_profile);
    EXPECT_EQ(image->png_color, reference->png_color);
  }
}

TEST(DecodePngFast, PlainFilesMatchLibpng) {
  struct Case {
    std::string name;
    std::uint32_t width, height;
    std::uint8_t color_type;
    std::size_t idat_size;
  };
  // Widths from one pixel to rows wide enough for several column bands; IDATs whole and cut small.
  const std::vector<Case> cases = {
      {"grey 1x1", 1, 1, 0, 1 << 20},       {"grey odd", 4099, 13, 0, 997},
      {"grey+alpha", 2051, 11, 4, 1 << 20}, {"rgb 3 wide", 3, 40, 2, 1 << 20},
      {"rgb odd", 2049, 17, 2, 4096},       {"rgba 1 wide", 1, 9, 6, 7},
      {"rgba odd", 2101, 23, 6, 1 << 20},   {"rgba packed in parts", 2049, 300, 6, 65536},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    const Picture p = picture(c.width, c.height, c.color_type, seed++);
    const Bytes png = png_file(p, filtered_stream(p), c.idat_size);
    expect_same_as_libpng(png, c.name);
    // An independent reader agrees on the samples themselves.
    const auto independent = libpng_read(png);
    ASSERT_TRUE(independent) << c.name;
    auto image = png_decode::decode(png, Limits{}, 4);
    ASSERT_TRUE(image) << c.name;
    EXPECT_TRUE(image->rgba == independent->rgba) << c.name;
  }
}

TEST(DecodePngFast, UnusualAndDamagedFilesMatchLibpng) {
  const Picture p = picture(2051, 9, 6, 7);
  const Bytes stream = filtered_stream(p);
  const Bytes good = png_file(p, stream, 1000);
  std::vector<std::pair<std::string, Bytes>> files;
  auto add = [&](std::string name, Bytes png) { files.emplace_back(std::move(name), std::move(png)); };

  Bytes bad_crc = good;
  bad_crc[find(good, "IDAT") + 8 + 500] ^= 0x40;
  add("IDAT with a bad CRC", bad_crc);
  Bytes bad_last_crc = good;
  bad_last_crc[find(good, "IEND") - 1] ^= 1;
  add("last IDAT with a bad CRC", bad_last_crc);
  add("cut inside the image data", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)));
  add("cut after the image data", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(find(good, "IEND"))));
  Bytes trailing = good;
  trailing.insert(trailing.end(), {'t', 'r', 'a', 'i', 'l'});
  add("data after IEND", trailing);
  add("colour chunks and text", png_file(p, stream, 1000,
                                         {png_chunk("gAMA", {0, 0, 0xB1, 0x8F}), png_chunk("sRGB", {0}),
                                          png_chunk("tEXt", {'k', 0, 'v'}), png_chunk("pHYs", Bytes(9, 1))}));
  add("grey with a transparent colour", [] {
    const Picture g = picture(300, 5, 0, 3);
    return png_file(g, filtered_stream(g), 1 << 20, {png_chunk("tRNS", {0, 7})});
  }());
  add("16-bit", make_png(3, 2, 16, 2, noise(36, 5)));
  // A chunk among the IDATs, which libpng refuses.
  Bytes split = PNG_SIGNATURE;
  const auto half = static_cast<std::ptrdiff_t>(stream.size() / 2);
  for (const Bytes& chunk :
       {ihdr(p.width, p.height, 8, 6), png_chunk("IDAT", Bytes(stream.begin(), stream.begin() + half)),
        png_chunk("tEXt", {'k', 0, 'v'}), png_chunk("IDAT", Bytes(stream.begin() + half, stream.end())),
        png_chunk("IEND", {})})
    split.insert(split.end(), chunk.begin(), chunk.end());
  add("chunk between IDATs", split);

  // Streams that hold one row too few, one byte too many, or more after their end.
  const std::size_t row_bytes = std::size_t{p.width} * 4;
  Bytes rows = filter_rows(p.raw, row_bytes, 4, EVERY_FILTER);
  add("a row short",
      png_file(p, zlib_compress(Bytes(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(row_bytes + 1))),
               1 << 20));
  Bytes longer = rows;
  longer.push_back(0);
  add("a byte too many", png_file(p, zlib_compress(longer), 1 << 20));
  Bytes extra = stream;
  extra.insert(extra.end(), {1, 2, 3});
  add("bytes after the stream", png_file(p, extra, 1 << 20));
  Bytes bad_filter = rows;
  bad_filter[3 * (row_bytes + 1)] = 5;
  add("unknown filter type", png_file(p, zlib_compress(bad_filter), 1 << 20));
  Bytes bad_check = stream;
  bad_check.back() ^= 1;
  add("wrong check value", png_file(p, bad_check, 1 << 20));
  Bytes small_window = stream;
  small_window[0] = 0x58;  // a 8 KiB window: zlib refuses the longer distances of this stream
  small_window[1] = static_cast<std::uint8_t>(31 - (0x58 * 256) % 31);
  add("smaller window", png_file(p, small_window, 1 << 20));

  for (const auto& [name, png] : files) expect_same_as_libpng(png, name);
}

// Bits least significant first, Huffman codes most significant first, as DEFLATE writes them.
struct BitWriter {
  Bytes out;
  unsigned used = 0;
  void put(std::uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
      if (used == 0) out.push_back(0);
      out.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << used);
      used = (used + 1) % 8;
    }
  }
  void code(std::uint32_t code, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) put((code >> i) & 1, 1);
  }
};

// A fixed-code block: filter byte 0 and one grey sample 5 as literals, then length symbol 286 (which
// the format leaves unused) at distance 1, and the end of the block. An inflater that reads 286 as
// a length of 258 finds the 260 bytes of a 259-pixel row, and the check value is computed over them.
Bytes stream_with_unused_length_symbol() {
  BitWriter w;
  w.put(1, 1);  // last block
  w.put(1, 2);  // fixed codes
  w.code(0x30 + 0, 8);
  w.code(0x30 + 5, 8);
  w.code(0xC0 + (286 - 280), 8);
  w.code(0, 5);  // distance 1
  w.code(0, 7);  // end of block
  Bytes rows = {0};
  rows.insert(rows.end(), 259, 5);
  Bytes stream = {0x78, 0x01};
  stream.insert(stream.end(), w.out.begin(), w.out.end());
  put_be32(stream,
           static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), rows.data(), static_cast<uInt>(rows.size()))));
  return stream;
}

TEST(DecodePngFast, StreamZlibRefusesIsRefused) {
  const Bytes stream = stream_with_unused_length_symbol();
  EXPECT_FALSE(inflate_check::reads_cleanly(stream, 260));
  const Picture p{259, 1, 0, 1, Bytes(259, 5)};
  const Bytes png = png_file(p, stream, 1 << 20);
  ASSERT_FALSE(png_decode::decode_with_libpng(png, Limits{}));
  expect_same_as_libpng(png, "length symbol 286");
}

// zlib's own raw inflate as the judge: the whole deflate body read to its end, exactly `size` bytes.
bool zlib_reads_cleanly(const Bytes& stream, std::size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  Bytes out(size + 1);
  z.next_in = const_cast<Bytef*>(stream.data() + 2);
  z.avail_in = static_cast<uInt>(stream.size() - 6);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  while (rc == Z_OK) rc = inflate(&z, Z_NO_FLUSH);
  const bool clean = rc == Z_STREAM_END && z.total_out == size && z.avail_in == 0;
  inflateEnd(&z);
  return clean;
}

TEST(InflateCheck, AgreesWithZlibOnMutatedStreams) {
  const Bytes data = noise(20000, 11);
  std::vector<Bytes> streams;
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
    for (int level : {0, 1, 9}) {
      z_stream z{};
      ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
      Bytes out(deflateBound(&z, data.size()));
      z.next_in = const_cast<Bytef*>(data.data());
      z.avail_in = static_cast<uInt>(data.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
      out.resize(z.total_out);
      deflateEnd(&z);
      streams.push_back(out);
    }
  }
  std::mt19937 rng(5);
  int accepted = 0, refused = 0;
  for (const Bytes& clean : streams) {
    ASSERT_TRUE(inflate_check::reads_cleanly(clean, data.size()));
    EXPECT_FALSE(inflate_check::reads_cleanly(clean, data.size() - 1));
    EXPECT_FALSE(inflate_check::reads_cleanly(Bytes(clean.begin(), clean.end() - 5), data.size()));
    for (int round = 0; round < 300; ++round) {
      Bytes s = clean;
      // One to three damaged bytes in the deflate body, mostly near its start where the codes are.
      for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
        const std::size_t body = s.size() - 6;
        const std::size_t at = 2 + (rng() % 2 ? rng() % std::min<std::size_t>(body, 64) : rng() % body);
        s[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      const bool zlib = zlib_reads_cleanly(s, data.size());
      ASSERT_EQ(inflate_check::reads_cleanly(s, data.size()), zlib) << "stream " << &clean - streams.data();
      (zlib ? accepted : refused)++;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

TEST(PngRows, UnfilterIsTheSameOnAnyThreadCount) {
  for (unsigned bpp : {1u, 2u, 3u, 4u}) {
    // Rows wide enough for four column bands, and narrow ones that stay whole.
    for (std::size_t pixels : {std::size_t{3}, std::size_t{8200} / bpp + 1}) {
      const std::size_t row_bytes = pixels * bpp, height = 23;
      const Bytes raw = noise(row_bytes * height, static_cast<std::uint32_t>(bpp * 100 + pixels));
      const Bytes filtered = filter_rows(raw, row_bytes, bpp, EVERY_FILTER);
      for (std::size_t threads : {1, 3, 4}) {
        SCOPED_TRACE("bpp " + std::to_string(bpp) + ", " + std::to_string(pixels) + " pixels, " +
                     std::to_string(threads) + " threads");
        Bytes rows = filtered;
        ASSERT_TRUE(png_rows::unfilter(rows.data(), row_bytes, height, bpp, threads));
        for (std::size_t y = 0; y < height; ++y) {
          ASSERT_EQ(0, std::memcmp(rows.data() + y * (row_bytes + 1) + 1, raw.data() + y * row_bytes, row_bytes))
              << "row " << y;
        }
      }
    }
  }
  Bytes rows = filter_rows(Bytes(40, 1), 8, 4, {0, 2, 5});
  const Bytes before = rows;
  EXPECT_FALSE(png_rows::unfilter(rows.data(), 8, 5, 4, 2));
  EXPECT_EQ(rows, before);
}

}  // namespace
}  // namespace kelvane
