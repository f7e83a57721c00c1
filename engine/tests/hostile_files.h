// Small hostile and damaged files, built at run time: colour profiles that inflate to gigabytes or
// are no profile at all, JPEGs whose entropy data ends early or is corrupt, a PNG cut inside its
// last CRC, an AVIF whose container other readers refuse. Header-only so that the benchmark that
// measures them (kelvane-hostile) builds the same files as the tests.
#pragma once

#include <zlib.h>

#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

#include <jerror.h>  // after jpeglib.h, whose configuration decides its message codes

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/types.h"
#include "heif/avif_encode.h"
#include "jpeg/jpeg_encoder.h"
#include "png/deflate.h"
#include "png/png_encoder.h"

namespace kelvane::test::hostile {

inline void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A zlib stream that inflates to `mib` MiB of zeros (at least 3), built from one steady-state
// deflate block repeated, so gigabytes of output cost only their compressed size to make.
inline Bytes zeros_zlib(std::uint64_t mib) {
  if (mib < 3) throw std::invalid_argument("zeros_zlib needs at least 3 MiB");
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
  const Bytes block(1 << 20, 0);
  auto run = [&](const Bytes& in, int flush) {
    Bytes out(deflateBound(&z, in.size()) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (::deflate(&z, flush) == Z_STREAM_ERROR || z.avail_in != 0) throw std::runtime_error("deflate");
    out.resize(out.size() - z.avail_out);
    return out;
  };
  const Bytes first = run(block, Z_FULL_FLUSH);
  const Bytes steady = run(block, Z_FULL_FLUSH);
  if (run(block, Z_FULL_FLUSH) != steady) throw std::runtime_error("deflate output is not steady after a full flush");
  Bytes tail = run({}, Z_FINISH);
  deflateEnd(&z);
  // The trailer is the Adler-32 of the whole output: for n zeros, a = 1 and b = n mod 65521.
  const std::uint64_t n = mib << 20;
  tail.resize(tail.size() - 4);
  put_be32(tail, static_cast<std::uint32_t>(((n % 65521) << 16) | 1));
  Bytes out = first;
  for (std::uint64_t i = 1; i < mib; ++i) out.insert(out.end(), steady.begin(), steady.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

inline void png_chunk(Bytes& out, const char* type, ByteView body) {
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, static_cast<std::uint32_t>(::crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A 1x1 opaque PNG whose iCCP chunk holds `zlib_profile` (a zlib stream).
inline Bytes one_pixel_png_with_iccp(ByteView zlib_profile) {
  static const std::uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes out(SIGNATURE, SIGNATURE + 8);
  const std::uint8_t ihdr[] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0};
  png_chunk(out, "IHDR", ihdr);
  Bytes iccp = {'i', 'c', 'c', 0, 0};
  iccp.insert(iccp.end(), zlib_profile.begin(), zlib_profile.end());
  png_chunk(out, "iCCP", iccp);
  const std::uint8_t row[] = {0, 200, 100, 50};
  Bytes idat(compressBound(sizeof row));
  uLongf idat_size = idat.size();
  if (::compress(idat.data(), &idat_size, row, sizeof row) != Z_OK) throw std::runtime_error("compress");
  idat.resize(idat_size);
  png_chunk(out, "IDAT", idat);
  png_chunk(out, "IEND", {});
  return out;
}

// A 1x1 PNG whose profile inflates to `mib` MiB of zeros.
inline Bytes png_with_huge_profile(std::uint64_t mib) { return one_pixel_png_with_iccp(zeros_zlib(mib)); }

// A photo-like picture: smooth colour fields with fine noise; `alpha(x, y)` gives its alpha.
template <class Alpha>
DecodedImage picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed, Alpha alpha) {
  DecodedImage image;
  image.width = w;
  image.height = h;
  image.rgba.resize(std::size_t{w} * h * 4);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &image.rgba[(std::size_t{y} * w + x) * 4];
      const int base[3] = {static_cast<int>(255 * x / w), static_cast<int>(255 * y / h),
                           static_cast<int>(128 + 100 * ((x / 97 + y / 61) % 2))};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0, 255));
      p[3] = alpha(x, y);
    }
  return image;
}

inline DecodedImage opaque_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  return picture(w, h, seed, [](std::uint32_t, std::uint32_t) -> std::uint8_t { return 255; });
}

// A baseline JPEG (4:2:0, optimised tables).
inline Bytes jpeg_of(const DecodedImage& image, std::uint8_t quality) {
  jpeg_encoder::JpegEncodeSettings settings;
  settings.subsample_chroma = 1;
  settings.optimize_huffman = 1;
  settings.quality = quality;
  auto jpeg = jpeg_encoder::encode(image, std::nullopt, settings);
  if (!jpeg) throw std::runtime_error("jpeg encode");
  return *jpeg;
}

inline Bytes png_of(const RgbaImage& image) {
  auto png = png_encoder::encode_rgba(image, {}, std::nullopt, deflate::DEFLATE_MAX_EFFORT);
  if (!png) throw std::runtime_error("png encode");
  return *png;
}

// Offset of the first byte after the JPEG's first SOS header: the entropy-coded data.
inline std::size_t jpeg_scan_start(const Bytes& jpeg) {
  for (std::size_t at = 2; at + 4 <= jpeg.size();) {
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (jpeg[at + 1] == 0xDA) return at + 2 + length;
    at += 2 + length;
  }
  throw std::runtime_error("no scan in JPEG");
}

// The JPEG with the frame header's size replaced.
inline Bytes with_frame_size(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t at = 2; at + 9 < jpeg.size();) {
    if (jpeg[at + 1] == 0xC0) {
      jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[at + 6] = static_cast<std::uint8_t>(height);
      jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[at + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
    at += 2 + ((std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
  }
  throw std::runtime_error("no baseline frame header");
}

// A baseline JPEG of a small picture whose frame header claims 10000x10000, cut to 3300 bytes: the
// entropy data ends a few rows in.
inline Bytes truncated_huge_jpeg() {
  Bytes jpeg = with_frame_size(jpeg_of(opaque_picture(256, 256, 3), 85), 10000, 10000);
  jpeg.resize(3300);
  return jpeg;
}

// A JPEG carrying 255 APP2 "ICC_PROFILE" segments of 100 zero bytes each: a 25,500-byte
// "profile" that is no profile at all.
inline Bytes jpeg_with_zero_profile() {
  Bytes jpeg = jpeg_of(opaque_picture(64, 64, 4), 80);
  Bytes segments;
  static const char TAG[] = "ICC_PROFILE";
  constexpr std::size_t LENGTH = 2 + sizeof TAG + 2 + 100;
  for (int seq = 1; seq <= 255; ++seq) {
    segments.insert(segments.end(), {0xFF, 0xE2, LENGTH >> 8, LENGTH & 0xFF});
    segments.insert(segments.end(), TAG, TAG + sizeof TAG);
    segments.insert(segments.end(), {static_cast<std::uint8_t>(seq), 255});
    segments.insert(segments.end(), 100, 0);
  }
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
  return jpeg;
}

// A JPEG carrying `profile` in as many APP2 "ICC_PROFILE" segments as it needs (at most 255).
inline Bytes jpeg_with_profile(const DecodedImage& image, ByteView profile) {
  Bytes jpeg = jpeg_of(image, 80);
  static const char TAG[] = "ICC_PROFILE";
  constexpr std::size_t PART = 65519;
  const std::size_t parts = (profile.size() + PART - 1) / PART;
  if (parts > 255) throw std::invalid_argument("a profile over 255 APP2 segments");
  Bytes segments;
  for (std::size_t seq = 1; seq <= parts; ++seq) {
    const std::size_t begin = (seq - 1) * PART, n = std::min(PART, profile.size() - begin);
    const std::size_t length = 2 + sizeof TAG + 2 + n;
    segments.insert(segments.end(),
                    {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)});
    segments.insert(segments.end(), TAG, TAG + sizeof TAG);
    segments.insert(segments.end(), {static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(parts)});
    segments.insert(segments.end(), profile.begin() + static_cast<std::ptrdiff_t>(begin),
                    profile.begin() + static_cast<std::ptrdiff_t>(begin + n));
  }
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
  return jpeg;
}

// 255 full APP2 segments (16,707,345 bytes) of random bytes behind a header that looks like an RGB
// display profile's. With `one_tag`, the tag table is one tag over all the rest: a well-formed
// profile, but sixteen times larger than any output carries. Otherwise the table is random too.
inline Bytes random_profile(bool one_tag) {
  Bytes p(std::size_t{255} * 65519);
  std::mt19937 rng(2026);
  for (auto& b : p) b = static_cast<std::uint8_t>(rng());
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
  };
  put(0, static_cast<std::uint32_t>(p.size()));
  std::memcpy(&p[12], "mntrRGB XYZ ", 12);
  std::memcpy(&p[36], "acsp", 4);
  if (one_tag) {
    put(128, 1);
    std::memcpy(&p[132], "wtpt", 4);
    put(136, 144);
    put(140, static_cast<std::uint32_t>(p.size() - 144));
  }
  return p;
}

namespace detail {

struct JpegWarnings {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  long corrupt = 0;        // warnings other than the end of the file
  bool cut_short = false;  // the entropy data of a scan ended before its last block
};

// libjpeg's own count of corrupt-data warnings over a whole decode, when no scan's entropy data
// ended early; -1 when one did or the decode fails outright.
inline long corrupt_data_warnings(const Bytes& jpeg) {
  jpeg_decompress_struct cinfo{};
  JpegWarnings errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegWarnings*>(c->err)->jump, 1); };
  errors.pub.emit_message = [](j_common_ptr c, int level) {
    auto* warnings = reinterpret_cast<JpegWarnings*>(c->err);
    if (level < 0 && c->err->msg_code == JWRN_HIT_MARKER) warnings->cut_short = true;
    if (level < 0 && c->err->msg_code != JWRN_JPEG_EOF) ++warnings->corrupt;
  };
  jpeg_create_decompress(&cinfo);
  long result = -1;
  // Outside the part that libjpeg's error exit jumps out of, so that its memory is still freed.
  std::vector<std::uint8_t> row;
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    row.resize(std::size_t{cinfo.output_width} * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW rows[] = {row.data()};
      jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    result = errors.cut_short ? -1 : errors.corrupt;
  }
  jpeg_destroy_decompress(&cinfo);
  return result;
}

}  // namespace detail

// A JPEG with one bit flipped in its entropy data: the first flip from the middle on after which
// libjpeg decodes every block but warns of corrupt data.
inline Bytes jpeg_with_flipped_bit(std::uint32_t width = 512, std::uint32_t height = 384) {
  const Bytes jpeg = jpeg_of(opaque_picture(width, height, 5), 40);
  const std::size_t start = jpeg_scan_start(jpeg);
  for (std::size_t at = start + (jpeg.size() - start) / 2; at + 2 < jpeg.size(); ++at) {
    Bytes flipped = jpeg;
    flipped[at] ^= 0x10;
    if (detail::corrupt_data_warnings(flipped) > 0) return flipped;
  }
  throw std::runtime_error("no flipped bit gave a corrupt-data warning");
}

// A PNG cut two bytes before its end, inside the CRC of IEND.
inline Bytes png_cut_before_crc(std::uint32_t width = 384, std::uint32_t height = 256) {
  Bytes png = png_of(opaque_picture(width, height, 6));
  png.resize(png.size() - 2);
  return png;
}

// An AVIF of the engine's own encoder.
inline Bytes avif_of(const RgbaImage& image, ByteView icc = {}) {
  auto avif = avif_encode::encode_with_profiles(image, true, 40, icc, nullptr);
  if (!avif) throw std::runtime_error("avif encode: " + avif.error());
  return *avif;
}

// Offsets (of the size field) of every box of that type, found by a plain search.
inline std::vector<std::size_t> boxes_at(const Bytes& file, const char* type) {
  std::vector<std::size_t> found;
  for (std::size_t at = 0; at + 8 <= file.size(); ++at)
    if (std::memcmp(&file[at + 4], type, 4) == 0) found.push_back(at);
  if (found.empty()) throw std::runtime_error(std::string("no box ") + type);
  return found;
}

// An AVIF whose meta box claims version 1: libheif reads on, readers that keep to the container's
// rules refuse it.
inline Bytes avif_bad_meta_version() {
  Bytes avif = avif_of(opaque_picture(256, 192, 7));
  avif[boxes_at(avif, "meta").front() + 8] = 1;
  return avif;
}

// 1920x1200 with alpha rising across the picture, translucent everywhere but where it wraps to 0.
inline Bytes translucent_png() {
  return png_of(picture(1920, 1200, 8, [](std::uint32_t x, std::uint32_t y) -> std::uint8_t {
    return static_cast<std::uint8_t>(std::max<std::uint32_t>(1, (x * 255 / 1920 + y % 7) % 256));
  }));
}

}  // namespace kelvane::test::hostile
