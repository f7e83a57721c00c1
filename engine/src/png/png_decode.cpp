// libpng reports errors by longjmp, so every libpng call that may fail runs inside a small wrapper
// that holds no C++ objects.
#include "png/png_decode.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>

#include "base/huge_pages.h"
#include "base/icc.h"
#include "base/limits.h"
#include "base/parallel.h"
#include "base/samples.h"
#include "png/inflate_check.h"
#include "png/png_rows.h"

namespace kelvane::png_decode {
namespace {

constexpr InputFormat PNG = InputFormat::PNG;

struct PngErrorText {
  char text[256] = {};
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrorText*>(png_get_error_ptr(png));
  std::snprintf(errors->text, sizeof errors->text, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

struct MemorySource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

void read_from_memory(png_structp png, png_bytep out, std::size_t length) {
  auto* src = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (length > src->size - src->pos) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, src->data + src->pos, length);
  src->pos += length;
}

bool guarded_read_info(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

bool guarded_expand(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool guarded_read_image(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// Owns the libpng read and info structures; not movable, libpng keeps a pointer to `errors`.
class PngReader {
 public:
  PngReader() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, on_png_error, on_png_warning);
    if (png) info = png_create_info_struct(png);
  }
  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  EngineError error() const { return EngineError::decode(PNG, errors.text); }

  png_structp png = nullptr;
  png_infop info = nullptr;
  PngErrorText errors;
};

std::uint32_t be32(ByteView d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// What our own chunk walk finds: libpng knows nothing of animation, and it drops colour data it
// judges inconsistent, while the engine keeps profiles and colour chunks as the file stores them.
struct ChunkFacts {
  bool animated = false;
  std::optional<Bytes> icc;
  bool icc_seen = false;  // an iCCP chunk anywhere, read or not
  std::optional<std::uint32_t> gamma;
  std::optional<std::array<std::uint32_t, 8>> chromaticities;
  std::optional<std::uint8_t> srgb_intent;
  // Why the file is damaged even where libpng decodes it: a chunk cut short, a CRC that does not
  // match in a chunk the picture depends on, or no IEND. libpng stops reading after the image data,
  // so only the walk sees the tail.
  std::optional<std::string> damage;
};

// Inflates a zlib stream; none on a damaged stream, and none as soon as the output would pass `cap`
// (with `too_large` set).
std::optional<Bytes> inflate_capped(ByteView in, std::uint64_t cap, bool& too_large) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  Bytes out;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  std::uint8_t buf[16384];
  while (rc == Z_OK) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    std::size_t produced = sizeof buf - z.avail_out;
    if (out.size() + produced > cap) {
      too_large = true;
      rc = Z_MEM_ERROR;
    } else {
      out.insert(out.end(), buf, buf + produced);
    }
    if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0 && z.avail_in == 0)) rc = Z_DATA_ERROR;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// iCCP: keyword (1-79 bytes), NUL, compression method 0, zlib stream. Inflation stops at the
// largest profile any writer can store (or the memory budget, when smaller); a stream that would
// pass it, or bytes that are no profile, are dropped with a warning line.
std::optional<Bytes> iccp_profile(ByteView body, std::uint64_t memory_cap) {
  auto nul = std::find(body.begin(), body.begin() + std::min<std::size_t>(body.size(), 80), 0);
  std::size_t keyword = static_cast<std::size_t>(nul - body.begin());
  if (keyword == 0 || keyword >= 80 || keyword + 2 > body.size() || body[keyword + 1] != 0) return std::nullopt;
  bool too_large = false;
  auto profile =
      inflate_capped(body.subspan(keyword + 2), std::min<std::uint64_t>(memory_cap, icc::MAX_PROFILE_BYTES), too_large);
  if (too_large) icc::report_dropped_profile(PNG, std::string("解压后") + icc::TOO_LARGE_FAULT);
  if (!profile || profile->empty()) return std::nullopt;
  return icc::accept_profile(std::move(profile), PNG);
}

// Whether a chunk's loss changes the picture: every critical chunk, and the ancillary ones that
// carry transparency or colour. A failed CRC in any other ancillary chunk (text, time, physical
// size, private data) is no damage: libpng drops such a chunk and reads on, as other careful readers
// do, and the pixels are whole.
bool shapes_picture(ByteView type) {
  if ((type[0] & 0x20) == 0) return true;
  for (const char* chunk : {"tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "cICP"})
    if (std::memcmp(type.data(), chunk, 4) == 0) return true;
  return false;
}

ChunkFacts walk_chunks(ByteView data, std::uint64_t icc_cap) {
  ChunkFacts facts;
  bool before_idat = true;
  std::size_t pos = 8;
  for (; pos + 8 <= data.size();) {
    std::uint32_t length = be32(data, pos);
    ByteView type = data.subspan(pos + 4, 4);
    std::string name;
    for (std::uint8_t c : type) name += std::isalpha(c) ? static_cast<char>(c) : '?';
    if (length > 0x7FFFFFFF || pos + 12 > data.size() || length > data.size() - pos - 12) {
      facts.damage = "PNG 数据在 " + name + " 块中途结束（文件不完整）";
      return facts;
    }
    ByteView body = data.subspan(pos + 8, length);
    auto is = [&](const char* chunk) { return std::memcmp(type.data(), chunk, 4) == 0; };
    const bool intact = crc32(crc32(0, type.data(), 4), body.data(), length) == be32(data, pos + 8 + length);
    if (!intact && !facts.damage && shapes_picture(type))
      facts.damage = "PNG 块 " + name + " 的 CRC 校验失败（文件已损坏）";
    if (is("acTL")) facts.animated = true;
    if (is("iCCP")) facts.icc_seen = true;
    if (is("IDAT")) before_idat = false;
    if (is("IEND")) return facts;
    // Colour chunks count only before the image data and with an intact CRC, as libpng reads them.
    if (before_idat && (is("gAMA") || is("cHRM") || is("sRGB") || is("iCCP")) && intact) {
      if (is("gAMA") && length == 4 && !facts.gamma) facts.gamma = be32(body, 0);
      if (is("cHRM") && length == 32 && !facts.chromaticities) {
        std::array<std::uint32_t, 8> values;
        for (std::size_t i = 0; i < 8; ++i) values[i] = be32(body, 4 * i);
        facts.chromaticities = values;
      }
      if (is("sRGB") && length == 1 && body[0] <= 3 && !facts.srgb_intent) facts.srgb_intent = body[0];
      if (is("iCCP") && !facts.icc) facts.icc = iccp_profile(body, icc_cap);
    }
    pos += 12 + std::size_t{length};
  }
  if (!facts.damage) {
    facts.damage = pos < data.size() ? "PNG 数据在块头中途结束（文件不完整）" : "PNG 缺少 IEND 结束块（文件不完整）";
  }
  return facts;
}

std::optional<PngColorChunks> color_chunks(const ChunkFacts& facts) {
  if (!facts.gamma && !facts.chromaticities && !facts.srgb_intent) return std::nullopt;
  PngColorChunks chunks;
  chunks.gamma = facts.gamma;
  chunks.chromaticities = facts.chromaticities;
  chunks.srgb = facts.srgb_intent.has_value();
  chunks.srgb_intent = facts.srgb_intent.value_or(4);
  return chunks;
}

// The largest IDAT chunk libpng takes for an 8-bit non-interlaced image: the image data with the
// most zlib and deflate overhead its writers add (libpng takes more when the memory budget is larger).
std::uint64_t idat_chunk_limit(std::uint64_t row_bytes, std::uint64_t height) {
  std::uint64_t row_factor = row_bytes + 1;
  std::uint64_t limit = height > PNG_UINT_32_MAX / row_factor ? PNG_UINT_31_MAX : height * row_factor;
  row_factor = std::min<std::uint64_t>(row_factor, 32566);
  limit += 6 + 5 * (limit / row_factor + 1);
  return std::min<std::uint64_t>(limit, PNG_UINT_31_MAX);
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The image data of an 8-bit, non-interlaced grey, grey and alpha, RGB or RGBA file as RGBA, decoded
// without libpng: a whole-buffer inflate checked against zlib's rules, and the row filters undone in
// bands on `threads` threads. `first_idat` is where the first IDAT chunk's data begins (libpng has
// read the chunks before it). None as soon as anything in the image data is unusual (a chunk cut
// short or with a bad CRC, another chunk among the IDATs, a stream zlib would refuse or that holds
// more or less than the rows, an unknown filter type), for libpng to decode it as before, with its
// own errors and warnings. With `crc_checked`, the chunk walk has found every critical chunk's CRC
// right.
std::optional<Bytes> decode_plain(ByteView data, std::size_t first_idat, std::uint32_t width, std::uint32_t height,
                                  unsigned channels, bool crc_checked, std::size_t threads) {
  if (first_idat < 16 || first_idat > data.size() || std::memcmp(data.data() + first_idat - 4, "IDAT", 4) != 0)
    return std::nullopt;
  const std::uint64_t row_bytes = std::uint64_t{width} * channels;
  const std::uint64_t chunk_limit = idat_chunk_limit(row_bytes, height);
  std::vector<ByteView> parts;
  std::size_t stream_size = 0;
  for (std::size_t pos = first_idat - 8;
       pos + 8 <= data.size() && std::memcmp(data.data() + pos + 4, "IDAT", 4) == 0;) {
    const std::uint32_t length = be32(data, pos);
    if (length > chunk_limit || length > data.size() - pos - 12) return std::nullopt;
    if (!crc_checked &&
        crc32(crc32(0, data.data() + pos + 4, 4), data.data() + pos + 8, length) != be32(data, pos + 8 + length))
      return std::nullopt;
    parts.push_back(data.subspan(pos + 8, length));
    stream_size += length;
    pos += 12 + std::size_t{length};
  }
  Bytes joined;
  if (parts.size() > 1) {
    // Its fresh pages faulted in at once rather than one by one by the copies.
    huge_pages::reserve_to_fill(joined, stream_size, threads);
    for (ByteView part : parts) joined.insert(joined.end(), part.begin(), part.end());
  }
  const ByteView stream = parts.size() > 1 ? ByteView(joined) : parts.front();

  const std::size_t filtered = static_cast<std::size_t>((row_bytes + 1) * height);
  Bytes rows;
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return std::nullopt;
  bool clean = false, inflated = false;
  auto check = [&] { clean = inflate_check::reads_cleanly(stream, filtered); };
  // The rows' pages are faulted in on the threads while the stream is checked.
  auto inflate = [&] {
    huge_pages::grow(rows, filtered, threads);
    std::size_t in_used = 0, out_used = 0;
    inflated = libdeflate_zlib_decompress_ex(inflater.get(), stream.data(), stream.size(), rows.data(), filtered,
                                             &in_used, &out_used) == LIBDEFLATE_SUCCESS &&
               in_used == stream.size() && out_used == filtered;
  };
  if (threads > 1) {
    parallel::for_each_index(2, 2, [&](std::size_t, std::size_t task) { task ? inflate() : check(); });
  } else {
    check();
    if (clean) inflate();
  }
  joined = {};
  if (!clean || !inflated || !png_rows::unfilter(rows.data(), row_bytes, height, channels, threads))
    return std::nullopt;
  return png_rows::to_rgba(std::move(rows), width, height, channels, threads);
}

// The decode; with `fast` off, every file's image data goes through libpng.
Result<DecodedImage> decode_image(ByteView data, const Limits& limits, std::size_t threads, bool fast) {
  PngReader reader;
  if (!reader.png || !reader.info) return fail(EngineError::decode(PNG, "libpng 无法创建解码器"));
  MemorySource source{data.data(), data.size(), 0};
  png_set_read_fn(reader.png, &source, read_from_memory);
  // libpng's defaults refuse legal images wider than 1,000,000 pixels; the engine's own limits
  // decide instead. A chunk allocation cap of 0 would mean "unlimited", so it is at least 1.
  png_set_user_limits(reader.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  std::uint64_t cap = std::clamp<std::uint64_t>(limits.max_memory_bytes, 1, PNG_SIZE_MAX);
  png_set_chunk_malloc_max(reader.png, static_cast<png_alloc_size_t>(cap));
  png_set_benign_errors(reader.png, 1);
  // Chunks the walk above reads itself, or that only cost memory here, are skipped by libpng.
  static constexpr png_byte SKIPPED[] = "iCCP\0tEXt\0zTXt\0iTXt\0eXIf\0sPLT";
  png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, SKIPPED, 6);

  if (!guarded_read_info(reader.png, reader.info)) return fail(reader.error());
  const std::uint32_t width = png_get_image_width(reader.png, reader.info);
  const std::uint32_t height = png_get_image_height(reader.png, reader.info);
  if (auto ok = check_limits(width, height, limits); !ok) return fail(ok.error());

  ChunkFacts facts = walk_chunks(data, cap);
  if (facts.animated) return fail(EngineError::animated(PNG));

  DecodedImage image;
  image.width = width;
  image.height = height;
  image.source_format = PNG;
  image.icc_profile = std::move(facts.icc);
  image.profile_dropped = facts.icc_seen && !image.icc_profile;
  image.png_color = color_chunks(facts);
  const bool crc_checked = !facts.damage;
  image.damage = std::move(facts.damage);

  const int stored_color_type = png_get_color_type(reader.png, reader.info);
  const int stored_depth = png_get_bit_depth(reader.png, reader.info);
  const bool plain = stored_depth == 8 && stored_color_type != PNG_COLOR_TYPE_PALETTE &&
                     png_get_interlace_type(reader.png, reader.info) == PNG_INTERLACE_NONE &&
                     !png_get_valid(reader.png, reader.info, PNG_INFO_tRNS);
  if (!guarded_expand(reader.png, reader.info)) return fail(reader.error());
  const std::uint64_t channels = png_get_channels(reader.png, reader.info);
  const std::uint64_t depth = png_get_bit_depth(reader.png, reader.info);
  const int color_type = png_get_color_type(reader.png, reader.info);
  std::uint64_t row_bits = 0, row_bytes = 0, total = 0;
  if (__builtin_mul_overflow(std::uint64_t{width}, channels * depth, &row_bits) || row_bits > UINT64_MAX - 7 ||
      __builtin_mul_overflow((row_bits + 7) / 8, std::uint64_t{height}, &total) || total > SIZE_MAX ||
      (row_bytes = (row_bits + 7) / 8) < png_get_rowbytes(reader.png, reader.info))
    return fail(EngineError::decode(PNG, "输出缓冲大小溢出"));

  // The common files skip libpng's rows; libpng decodes the rest, and whatever that path refuses.
  if (fast && plain && color_type == stored_color_type && depth == 8) {
    if (std::optional<Bytes> rgba = decode_plain(data, source.pos, width, height, channels, crc_checked, threads)) {
      image.rgba = std::move(*rgba);
      if (auto ok = check_rgba_length(image, PNG); !ok) return fail(ok.error());
      return image;
    }
  }

  // Backed by 2 MiB pages: the zero fill below faults in a few dozen pages instead of thousands. (They
  // are not faulted in on several threads beforehand: that was measured to raise the peak memory.)
  Bytes raw;
  huge_pages::reserve(raw, static_cast<std::size_t>(total));
  raw.resize(static_cast<std::size_t>(total));
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = raw.data() + y * row_bytes;
  // A decoder error on a file the walk found damaged is reported as that damage, its cause: libpng
  // meets a cut-short or corrupt stream only as bad compressed data.
  if (!guarded_read_image(reader.png, rows.data()))
    return fail(image.damage ? EngineError::decode(PNG, *image.damage) : reader.error());
  rows = {};
  if (depth == 16) raw = narrow_16_to_8(raw);

  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: image.rgba = gray_to_rgba(raw); break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: image.rgba = gray_alpha_to_rgba(raw); break;
    case PNG_COLOR_TYPE_RGB: image.rgba = rgb_to_rgba(raw); break;
    case PNG_COLOR_TYPE_RGB_ALPHA: image.rgba = std::move(raw); break;
    default: return fail(EngineError::decode(PNG, "EXPAND 后仍为索引色"));
  }
  if (auto ok = check_rgba_length(image, PNG); !ok) return fail(ok.error());
  return image;
}

}  // namespace

Result<DecodedImage> decode(ByteView data, const Limits& limits, std::size_t threads) {
  return decode_image(data, limits, threads, true);
}

Result<DecodedImage> decode_with_libpng(ByteView data, const Limits& limits) {
  return decode_image(data, limits, 1, false);
}

}  // namespace kelvane::png_decode
