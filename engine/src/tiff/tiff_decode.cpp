#include "tiff/tiff_decode.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/icc.h"
#include "base/limits.h"

namespace kelvane::tiff_decode {
namespace {

// ---------------------------------------------------------------------------------------------
// libtiff over a borrowed memory buffer. Errors are caught per handle: libtiff's process-wide
// handler is not thread-safe and would print to stderr.

struct MemoryFile {
  ByteView data;
  std::uint64_t pos = 0;
  std::string error;  // the last error libtiff reported on this handle
  bool reading_pixels = false;
  std::string damage;  // the first warning, while the pixels are read, that their data is damaged
};

// Keeps the first note of damage to the pixel data while it is read.
void note_damage(MemoryFile* file, const char* module, const char* text) {
  if (!file->reading_pixels || !file->damage.empty()) return;
  try {
    file->damage = (module != nullptr && *module != '\0') ? std::string(module) + ": " + text : std::string(text);
  } catch (...) {
    // Out of memory while recording the text: the picture is still refused by its other faults.
  }
}

// An error while the pixels are read is damage even when libtiff goes on and the strip comes back
// whole: the CCITT decoders report a bad code word and fill the rest of the line.
int capture_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* file = static_cast<MemoryFile*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  try {
    file->error = (module != nullptr && *module != '\0') ? std::string(module) + ": " + text : std::string(text);
  } catch (...) {
    // Out of memory while recording the text: the failure itself still reaches the caller.
  }
  note_damage(file, module, text);
  return 1;  // handled; the process-wide handler never runs
}

// libtiff only warns about some damaged pixel data and decodes on: JPEG-compressed data that
// libjpeg found corrupt or cut short (the strip still decodes, with grey where the data failed),
// and CCITT lines of the wrong length or cut short. The same warnings that mark a JPEG file damaged
// mark the TIFF so. Stray bytes before a JPEG marker, a strip without LZW's end code, and every
// warning about tags, are not damage.
bool is_damage_warning(const char* module, std::string_view text) {
  if (module == nullptr) return false;
  const std::string_view name(module);
  if (name == "JPEGLib") {
    if (text.starts_with("Premature end of JPEG file")) return true;
    return text.starts_with("Corrupt JPEG data") && text.find("extraneous bytes") == std::string_view::npos;
  }
  return name.starts_with("Fax3Decode") || name == "Fax4Decode";
}

int note_warning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* file = static_cast<MemoryFile*>(user);
  if (!file->reading_pixels || !file->damage.empty()) return 1;
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (is_damage_warning(module, text)) note_damage(file, module, text);
  return 1;  // handled; the process-wide handler never runs
}

tmsize_t memory_read(thandle_t handle, void* buf, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size <= 0 || file->pos >= file->data.size()) return 0;
  std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file->data.size() - file->pos);
  std::memcpy(buf, file->data.data() + file->pos, n);
  file->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t memory_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) {
    base = file->pos;
  } else if (whence == SEEK_END) {
    base = file->data.size();
  } else if (whence != SEEK_SET) {
    return static_cast<toff_t>(-1);
  }
  // Relative moves arrive as two's complement offsets.
  const auto delta = static_cast<std::int64_t>(offset);
  std::uint64_t target = 0;
  if (whence != SEEK_SET && delta < 0) {
    const std::uint64_t back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
    if (back > base) return static_cast<toff_t>(-1);
    target = base - back;
  } else if (__builtin_add_overflow(base, static_cast<std::uint64_t>(offset), &target)) {
    return static_cast<toff_t>(-1);
  }
  file->pos = target;
  return target;
}

int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->data.size(); }
int memory_map(thandle_t, void**, toff_t*) { return 0; }
void memory_unmap(thandle_t, void*, toff_t) {}

// One libtiff handle over borrowed bytes, closed on every way out. Not movable: libtiff keeps a
// pointer to `file_`.
class TiffFile {
 public:
  explicit TiffFile(ByteView data) { file_.data = data; }
  ~TiffFile() {
    if (tif_ != nullptr) TIFFClose(tif_);
  }
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;

  // Reads the header and the first image directory.
  bool open() {
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             &TIFFOpenOptionsFree);
    if (!options) {
      file_.error = "out of memory";
      return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), capture_error, &file_);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), note_warning, &file_);
    // "m": read through the procs above, never through a mapping of the caller's buffer.
    tif_ = TIFFClientOpenExt("tiff", "rm", &file_, memory_read, memory_write, memory_seek, memory_close, memory_size,
                             memory_map, memory_unmap, options.get());
    return tif_ != nullptr;
  }

  TIFF* tif() const { return tif_; }
  void clear_error() { file_.error.clear(); }
  // From here on, libtiff's warnings that the pixel data is damaged are kept (see damage()).
  void watch_pixel_data() { file_.reading_pixels = true; }
  std::optional<std::string> damage() const {
    return file_.damage.empty() ? std::nullopt : std::optional<std::string>(file_.damage);
  }
  // What libtiff reported since the last clear_error(), or `fallback` when it said nothing.
  std::string error_or(std::string fallback) const { return file_.error.empty() ? fallback : file_.error; }

 private:
  MemoryFile file_;
  TIFF* tif_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// What the adapter reports about the first image.

struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t photometric = 0;
  bool has_photometric = false;
  std::uint16_t spp = 1;
  std::uint16_t bps = 1;
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t inkset = INKSET_CMYK;
  bool associated_alpha = false;
};

Layout read_layout(TIFF* tif) {
  Layout l;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
  l.has_photometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric) == 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sample_format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &l.inkset);
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) == 1 && extra_count > 0 && extra != nullptr) {
    l.associated_alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  return l;
}

enum class ColorKind : std::uint8_t { Gray, GrayA, Rgb, Rgba, Cmyk, Cmyka, YCbCr, Lab, Multiband };

struct ColorType {
  ColorKind kind = ColorKind::Gray;
  std::uint8_t bits = 8;
  std::uint16_t samples = 1;
};

std::string color_name(const ColorType& c) {
  switch (c.kind) {
    case ColorKind::Gray: return format_message("Gray({})", c.bits);
    case ColorKind::GrayA: return format_message("GrayA({})", c.bits);
    case ColorKind::Rgb: return format_message("RGB({})", c.bits);
    case ColorKind::Rgba: return format_message("RGBA({})", c.bits);
    case ColorKind::Cmyk: return format_message("CMYK({})", c.bits);
    case ColorKind::Cmyka: return format_message("CMYKA({})", c.bits);
    case ColorKind::YCbCr: return format_message("YCbCr({})", c.bits);
    case ColorKind::Lab: return format_message("Lab({})", c.bits);
    case ColorKind::Multiband: return format_message("Multiband({}, {})", c.bits, c.samples);
  }
  return "?";
}

// Channels of the colour types the engine converts; 0 for the rest.
unsigned accepted_channels(ColorKind kind) {
  switch (kind) {
    case ColorKind::Gray: return 1;
    case ColorKind::GrayA: return 2;
    case ColorKind::Rgb: return 3;
    case ColorKind::Rgba:
    case ColorKind::Cmyk: return 4;
    default: return 0;
  }
}

struct ColorRefusal {
  bool palette = false;
  std::string text;
};

std::expected<ColorType, ColorRefusal> color_type(const Layout& l) {
  if (!l.has_photometric) return std::unexpected(ColorRefusal{false, "missing PhotometricInterpretation"});
  if (l.bps > 255) return std::unexpected(ColorRefusal{false, format_message("unsupported BitsPerSample {}", l.bps)});
  const auto bits = static_cast<std::uint8_t>(l.bps);
  auto typed = [&](ColorKind kind) { return ColorType{kind, bits, l.spp}; };
  const ColorType multiband{ColorKind::Multiband, bits, l.spp};
  switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      return l.spp == 1 ? typed(ColorKind::Gray) : l.spp == 2 ? typed(ColorKind::GrayA) : multiband;
    case PHOTOMETRIC_RGB: return l.spp == 3 ? typed(ColorKind::Rgb) : l.spp == 4 ? typed(ColorKind::Rgba) : multiband;
    case PHOTOMETRIC_PALETTE:
      return std::unexpected(ColorRefusal{true, "unsupported PhotometricInterpretation 3 (RGB palette)"});
    case PHOTOMETRIC_SEPARATED:
      if (l.inkset != INKSET_CMYK) return multiband;
      return l.spp == 4 ? typed(ColorKind::Cmyk) : l.spp == 5 ? typed(ColorKind::Cmyka) : multiband;
    case PHOTOMETRIC_YCBCR: return l.spp == 3 ? typed(ColorKind::YCbCr) : multiband;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return l.spp == 3 ? typed(ColorKind::Lab) : multiband;
    default:
      return std::unexpected(
          ColorRefusal{false, format_message("unsupported PhotometricInterpretation {}", l.photometric)});
  }
}

enum class SampleType : std::uint8_t { U8, U16, U32, U64, I8, I16, I32, I64, F16, F32, F64 };

const char* sample_type_name(SampleType t) {
  static constexpr const char* names[] = {"U8", "U16", "U32", "U64", "I8", "I16", "I32", "I64", "F16", "F32", "F64"};
  return names[static_cast<int>(t)];
}

// Packed samples of 1, 2 and 4 bits are widened to 8 bits; other widths have no type here.
std::expected<SampleType, std::string> sample_type(const Layout& l) {
  switch (l.sample_format) {
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_VOID:
      switch (l.bps) {
        case 1:
        case 2:
        case 4:
        case 8: return SampleType::U8;
        case 16: return SampleType::U16;
        case 32: return SampleType::U32;
        case 64: return SampleType::U64;
        default: break;
      }
      break;
    case SAMPLEFORMAT_INT:
      switch (l.bps) {
        case 8: return SampleType::I8;
        case 16: return SampleType::I16;
        case 32: return SampleType::I32;
        case 64: return SampleType::I64;
        default: break;
      }
      break;
    case SAMPLEFORMAT_IEEEFP:
      switch (l.bps) {
        case 16: return SampleType::F16;
        case 32: return SampleType::F32;
        case 64: return SampleType::F64;
        default: break;
      }
      break;
    default: break;
  }
  return std::unexpected(
      format_message("unsupported sample layout: {} bits per sample, SampleFormat {}", l.bps, l.sample_format));
}

// ---------------------------------------------------------------------------------------------
// Reading the samples of the first image into one chunky, row-major buffer.

// Copies `count` samples of a decoded row to `dest` (every `stride`-th element); 16-bit samples
// arrive in host order from libtiff, packed samples (MSB first) are scaled to 0..255.
template <class T>
void unpack_samples(const std::uint8_t* row, std::size_t count, unsigned bps, T* dest, std::size_t stride) {
  if constexpr (sizeof(T) == 2) {
    for (std::size_t i = 0; i < count; ++i) std::memcpy(&dest[i * stride], row + 2 * i, 2);
  } else if (bps == 8) {
    if (stride == 1) {
      std::memcpy(dest, row, count);
    } else {
      for (std::size_t i = 0; i < count; ++i) dest[i * stride] = row[i];
    }
  } else {
    const unsigned max = (1u << bps) - 1;
    const unsigned scale = 255 / max;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t bit = i * bps;
      const unsigned v = (row[bit >> 3] >> (8 - bps - (bit & 7))) & max;
      dest[i * stride] = static_cast<T>(v * scale);
    }
  }
}

// A strip or tile never needs to be much larger than the image; a header asking for more is refused
// before the buffer exists.
constexpr std::uint64_t MIN_CHUNK_ALLOWANCE = 64ull << 20;

template <class T>
std::expected<std::vector<T>, std::string> read_samples(TiffFile& file, const Layout& l) {
  TIFF* tif = file.tif();
  // libtiff refuses empty images when it opens them; the strip arithmetic below relies on that.
  if (l.width == 0 || l.height == 0) return std::unexpected(std::string("empty image"));
  const bool separate = l.planar == PLANARCONFIG_SEPARATE && l.spp > 1;
  const std::uint16_t planes = separate ? l.spp : 1;
  const std::uint16_t chunk_spp = separate ? 1 : l.spp;
  const std::size_t stride = separate ? l.spp : 1;
  const std::size_t w = l.width;
  const std::size_t h = l.height;
  std::vector<T> out(w * h * l.spp);
  const std::uint64_t chunk_allowance = std::max<std::uint64_t>(MIN_CHUNK_ALLOWANCE, out.size() * sizeof(T));

  auto unpack_rows = [&](const std::vector<std::uint8_t>& chunk, std::uint64_t row_bytes, std::size_t x0,
                         std::size_t y0, std::size_t cols, std::size_t rows, std::uint16_t plane) {
    for (std::size_t r = 0; r < rows; ++r) {
      T* dest = out.data() + ((y0 + r) * w + x0) * l.spp + (separate ? plane : 0);
      unpack_samples(chunk.data() + r * row_bytes, cols * chunk_spp, l.bps, dest, stride);
    }
  };

  file.clear_error();
  if (TIFFIsTiled(tif)) {
    std::uint32_t tw = 0;
    std::uint32_t th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const std::uint64_t tile_bytes = TIFFTileSize64(tif);
    const std::uint64_t row_bytes = TIFFTileRowSize64(tif);
    if (tw == 0 || th == 0 || tile_bytes == 0 || row_bytes == 0) {
      return std::unexpected(file.error_or("invalid tile layout"));
    }
    if (tile_bytes > chunk_allowance) {
      return std::unexpected(format_message("tile of {}x{} pixels is too large for the image", tw, th));
    }
    std::vector<std::uint8_t> chunk(tile_bytes);
    for (std::uint16_t p = 0; p < planes; ++p) {
      for (std::uint32_t ty = 0; ty < l.height; ty += std::min(th, l.height - ty)) {
        for (std::uint32_t tx = 0; tx < l.width; tx += std::min(tw, l.width - tx)) {
          const std::uint32_t tile = TIFFComputeTile(tif, tx, ty, 0, p);
          const tmsize_t n = TIFFReadEncodedTile(tif, tile, chunk.data(), static_cast<tmsize_t>(tile_bytes));
          if (n < 0 || static_cast<std::uint64_t>(n) != tile_bytes) {
            return std::unexpected(file.error_or(format_message("tile {} is incomplete", tile)));
          }
          unpack_rows(chunk, row_bytes, tx, ty, std::min<std::size_t>(tw, l.width - tx),
                      std::min<std::size_t>(th, l.height - ty), p);
        }
      }
    }
    return out;
  }

  std::uint32_t rows_per_strip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  if (rows_per_strip == 0 || rows_per_strip > l.height) rows_per_strip = l.height;
  const std::uint64_t row_bytes = TIFFScanlineSize64(tif);
  if (row_bytes == 0) return std::unexpected(file.error_or("invalid strip layout"));
  if (row_bytes > chunk_allowance / rows_per_strip) {
    return std::unexpected(format_message("strip of {} rows is too large for the image", rows_per_strip));
  }
  std::vector<std::uint8_t> chunk(row_bytes * rows_per_strip);
  for (std::uint16_t p = 0; p < planes; ++p) {
    for (std::uint32_t y0 = 0; y0 < l.height; y0 += std::min(rows_per_strip, l.height - y0)) {
      const std::uint32_t rows = std::min(rows_per_strip, l.height - y0);
      const std::uint32_t strip = TIFFComputeStrip(tif, y0, p);
      const std::uint64_t want = row_bytes * rows;
      const tmsize_t n = TIFFReadEncodedStrip(tif, strip, chunk.data(), static_cast<tmsize_t>(want));
      if (n < 0 || static_cast<std::uint64_t>(n) < want) {
        return std::unexpected(file.error_or(format_message("strip {} is incomplete", strip)));
      }
      unpack_rows(chunk, row_bytes, 0, y0, l.width, rows, p);
    }
  }
  return out;
}

// WhiteIsZero gray is inverted and associated (premultiplied) alpha divided out, so the engine
// always sees BlackIsZero values with straight alpha.
template <class T>
void normalise_samples(std::vector<T>& samples, const Layout& l, const ColorType& color) {
  constexpr std::uint32_t max = sizeof(T) == 1 ? 0xFF : 0xFFFF;
  const std::size_t spp = l.spp;
  const bool gray = color.kind == ColorKind::Gray || color.kind == ColorKind::GrayA;
  if (gray && l.photometric == PHOTOMETRIC_MINISWHITE) {
    for (std::size_t i = 0; i < samples.size(); i += spp) samples[i] = static_cast<T>(max - samples[i]);
  }
  if (l.associated_alpha && (color.kind == ColorKind::GrayA || color.kind == ColorKind::Rgba)) {
    for (std::size_t i = 0; i + spp <= samples.size(); i += spp) {
      const std::uint32_t a = samples[i + spp - 1];
      if (a == 0 || a == max) continue;
      for (std::size_t c = 0; c + 1 < spp; ++c) {
        const std::uint32_t v = (static_cast<std::uint32_t>(samples[i + c]) * max + a / 2) / a;
        samples[i + c] = static_cast<T>(std::min(v, max));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Tags the engine reads itself.

// The first image directory as the bytes hold it, for what libtiff's reading hides: a value it drops
// or a count it replaces with its own estimate.
class RawDirectory {
 public:
  struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::uint64_t field = 0;  // where the entry's value, or the offset of its values, is stored
  };

  // None when the header or the directory's entry count cannot be read. The entries are those that
  // lie inside the data.
  static std::optional<RawDirectory> read(ByteView data) {
    if (data.size() < 8) return std::nullopt;
    RawDirectory d;
    d.data_ = data;
    if (data[0] == 'I' && data[1] == 'I') {
      d.little_ = true;
    } else if (!(data[0] == 'M' && data[1] == 'M')) {
      return std::nullopt;
    }
    const std::uint64_t version = *d.get(2, 2);
    d.big_ = version == 43;
    if (!d.big_ && version != 42) return std::nullopt;
    const auto ifd = d.big_ ? d.get(8, 8) : d.get(4, 4);
    if (!ifd) return std::nullopt;
    const auto count = d.big_ ? d.get(*ifd, 8) : d.get(*ifd, 2);
    if (!count) return std::nullopt;
    const unsigned entry_size = d.big_ ? 20 : 12;
    const std::uint64_t first = *ifd + (d.big_ ? 8 : 2);
    for (std::uint64_t i = 0; i < *count; ++i) {
      const std::uint64_t at = first + i * entry_size;
      // The directory runs past the end of the data: the entries from here on are not there.
      if (at > data.size() || entry_size > data.size() - at) break;
      d.entries_.push_back({static_cast<std::uint16_t>(*d.get(at, 2)), static_cast<std::uint16_t>(*d.get(at + 2, 2)),
                            d.big_ ? *d.get(at + 4, 8) : *d.get(at + 4, 4), at + (d.big_ ? 12u : 8u)});
    }
    return d;
  }

  const std::vector<Entry>& entries() const { return entries_; }
  const Entry* find(std::uint16_t tag) const {
    for (const Entry& e : entries_)
      if (e.tag == tag) return &e;
    return nullptr;
  }

  // Bytes of one value of the type; 0 for a type this does not know.
  unsigned type_size(std::uint16_t type) const {
    switch (type) {
      case TIFF_BYTE:
      case TIFF_ASCII:
      case TIFF_SBYTE:
      case TIFF_UNDEFINED: return 1;
      case TIFF_SHORT:
      case TIFF_SSHORT: return 2;
      case TIFF_LONG:
      case TIFF_SLONG:
      case TIFF_FLOAT:
      case TIFF_IFD: return 4;
      case TIFF_RATIONAL:
      case TIFF_SRATIONAL:
      case TIFF_DOUBLE: return 8;
      case TIFF_LONG8:
      case TIFF_SLONG8:
      case TIFF_IFD8: return big_ ? 8 : 0;
      default: return 0;
    }
  }

  // Where the entry's values start and how many bytes they take; none for a type this does not know
  // or a size that overflows.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> values(const Entry& e) const {
    const unsigned size = type_size(e.type);
    std::uint64_t bytes = 0;
    if (size == 0 || __builtin_mul_overflow(e.count, std::uint64_t{size}, &bytes)) return std::nullopt;
    if (bytes <= (big_ ? 8u : 4u)) return std::pair{e.field, bytes};
    const auto at = big_ ? get(e.field, 8) : get(e.field, 4);
    if (!at) return std::nullopt;
    return std::pair{*at, bytes};
  }

  // Value `i` of an unsigned entry (BYTE, SHORT, LONG or LONG8); none when it is not in the data.
  std::optional<std::uint64_t> value(const Entry& e, std::uint64_t i) const {
    if (e.type != TIFF_BYTE && e.type != TIFF_SHORT && e.type != TIFF_LONG && e.type != TIFF_LONG8) return std::nullopt;
    const auto where = values(e);
    if (!where || i >= e.count) return std::nullopt;
    return get(where->first + i * type_size(e.type), type_size(e.type));
  }

  std::optional<std::uint64_t> get(std::uint64_t at, unsigned size) const {
    if (at > data_.size() || size > data_.size() - at) return std::nullopt;
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      const std::uint64_t b = data_[at + i];
      v |= little_ ? b << (8 * i) : b << (8 * (size - 1 - i));
    }
    return v;
  }

 private:
  ByteView data_;
  bool little_ = false;
  bool big_ = false;
  std::vector<Entry> entries_;
};

// One single-valued unsigned tag of the first directory, read straight from the bytes: libtiff
// drops Orientation values outside 1..8, which the pipeline still wants to see.
std::optional<std::uint64_t> first_directory_tag(ByteView data, std::uint16_t wanted) {
  const std::optional<RawDirectory> directory = RawDirectory::read(data);
  if (!directory) return std::nullopt;
  const RawDirectory::Entry* entry = directory->find(wanted);
  if (entry == nullptr || entry->count != 1) return std::nullopt;
  return directory->value(*entry, 0);
}

// What of the first directory lies past the end of the data: the values of a tag, or a strip's or
// tile's bytes as its byte count gives them. libtiff only warns of a tag it cannot read, and
// replaces byte counts that reach past the end with its own estimate; either way the file has been
// cut short or its directory is damaged, and the picture read from it would not be the file's.
std::optional<std::string> first_directory_past_the_end(ByteView data) {
  const std::optional<RawDirectory> directory = RawDirectory::read(data);
  if (!directory) return std::nullopt;
  for (const RawDirectory::Entry& e : directory->entries()) {
    const auto where = directory->values(e);
    if (where && (where->first > data.size() || where->second > data.size() - where->first))
      return format_message("标签 {} 的数据越出文件末尾", e.tag);
  }
  for (const auto& [offsets_tag, counts_tag, what] :
       {std::tuple{TIFFTAG_STRIPOFFSETS, TIFFTAG_STRIPBYTECOUNTS, "条带"},
        std::tuple{TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS, "图块"}}) {
    const RawDirectory::Entry* offsets = directory->find(static_cast<std::uint16_t>(offsets_tag));
    const RawDirectory::Entry* counts = directory->find(static_cast<std::uint16_t>(counts_tag));
    if (offsets == nullptr || counts == nullptr) continue;
    for (std::uint64_t i = 0; i < std::min(offsets->count, counts->count); ++i) {
      const auto offset = directory->value(*offsets, i);
      const auto count = directory->value(*counts, i);
      if (!offset || !count) break;
      if (*offset > data.size() || *count > data.size() - *offset)
        return format_message("{} {} 的数据越出文件末尾（字节数 {}）", what, i, *count);
    }
  }
  return std::nullopt;
}

bool carries_icc(TIFF* tif) {
  std::uint32_t count = 0;
  void* profile = nullptr;
  return TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &profile) == 1 && profile != nullptr && count > 0;
}

std::optional<Bytes> read_icc(TIFF* tif) {
  if (!carries_icc(tif)) return std::nullopt;
  std::uint32_t count = 0;
  void* profile = nullptr;
  TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &profile);
  if (count > icc::MAX_PROFILE_BYTES) {
    icc::report_dropped_profile(InputFormat::TIFF, icc::TOO_LARGE_FAULT);
    return std::nullopt;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(profile);
  return icc::accept_profile(Bytes(bytes, bytes + count), InputFormat::TIFF);
}

// ---------------------------------------------------------------------------------------------
// The steps both operations share.

EngineError decode_error(std::string message) { return EngineError::decode(InputFormat::TIFF, std::move(message)); }

struct OpenedImage {
  Layout layout;
  ColorType color;
};

Result<OpenedImage> open_first_image(ByteView data, TiffFile& file, const Limits& limits) {
  if (!file.open())
    return fail(decode_error(format_message("TIFF 头解析失败：{}", file.error_or("unreadable header"))));
  if (const std::optional<std::string> past = first_directory_past_the_end(data))
    return fail(decode_error(format_message("TIFF 文件不完整或已损坏：{}", *past)));
  OpenedImage image;
  image.layout = read_layout(file.tif());
  if (auto within = check_limits(image.layout.width, image.layout.height, limits); !within) {
    return fail(std::move(within.error()));
  }
  auto color = color_type(image.layout);
  if (!color) {
    if (color.error().palette) {
      return fail(EngineError::unsupported(
          "调色板色 TIFF（photometric=palette）暂不支持，请转存为 RGB/灰度 TIFF 或 PNG 后重试"));
    }
    return fail(decode_error(format_message("读取色彩类型失败：{}", color.error().text)));
  }
  image.color = *color;
  return image;
}

// Reads the samples as T, normalises them and narrows 16-bit values to 8 bits as (v + 128) / 257.
template <class T>
std::expected<Bytes, std::string> read_8bit_samples(TiffFile& file, const OpenedImage& image) {
  auto samples = read_samples<T>(file, image.layout);
  if (!samples) return std::unexpected(std::move(samples.error()));
  normalise_samples(*samples, image.layout, image.color);
  if constexpr (sizeof(T) == 1) {
    return std::move(*samples);
  } else {
    Bytes narrow(samples->size());
    for (std::size_t i = 0; i < narrow.size(); ++i)
      narrow[i] = static_cast<std::uint8_t>(((*samples)[i] + 128u) / 257u);
    return narrow;
  }
}

void to_rgba(const Bytes& s, ColorKind kind, Bytes& rgba) {
  const std::size_t pixels = rgba.size() / 4;
  std::uint8_t* out = rgba.data();
  switch (kind) {
    case ColorKind::Gray:
      for (std::size_t i = 0; i < pixels; ++i) {
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = s[i];
        out[4 * i + 3] = 255;
      }
      break;
    case ColorKind::GrayA:
      for (std::size_t i = 0; i < pixels; ++i) {
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = s[2 * i];
        out[4 * i + 3] = s[2 * i + 1];
      }
      break;
    case ColorKind::Rgb:
      for (std::size_t i = 0; i < pixels; ++i) {
        std::memcpy(out + 4 * i, &s[3 * i], 3);
        out[4 * i + 3] = 255;
      }
      break;
    case ColorKind::Rgba: std::memcpy(out, s.data(), rgba.size()); break;
    case ColorKind::Cmyk:
      for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned k = 255u - s[4 * i + 3];
        for (int c = 0; c < 3; ++c)
          out[4 * i + c] = static_cast<std::uint8_t>(((255u - s[4 * i + c]) * k + 127u) / 255u);
        out[4 * i + 3] = 255;
      }
      break;
    default: break;
  }
}

}  // namespace

Result<TiffSourceInfo> source_info(ByteView data, const Limits& limits) {
  TiffFile file(data);
  auto image = open_first_image(data, file, limits);
  if (!image) return fail(std::move(image.error()));
  TiffSourceInfo info;
  info.width = image->layout.width;
  info.height = image->layout.height;
  const auto orientation = first_directory_tag(data, TIFFTAG_ORIENTATION);
  info.orientation = orientation && *orientation < 65536 ? static_cast<std::uint16_t>(*orientation) : 1;
  info.icc_profile = read_icc(file.tif());
  info.profile_dropped = carries_icc(file.tif()) && !info.icc_profile;
  info.more_images = TIFFLastDirectory(file.tif()) == 0;
  info.bit_depth = image->color.bits;
  return info;
}

Result<DecodedImage> decode(ByteView data, const Limits& limits) {
  TiffFile file(data);
  auto image = open_first_image(data, file, limits);
  if (!image) return fail(std::move(image.error()));
  const Layout& layout = image->layout;
  const ColorType& color = image->color;

  DecodedImage out;
  out.icc_profile = read_icc(file.tif());
  out.profile_dropped = carries_icc(file.tif()) && !out.icc_profile;

  // Sample and colour types are judged before any pixel data is decompressed, so a refused file
  // costs no decoding work or buffers.
  auto type = sample_type(layout);
  if (!type) return fail(decode_error(format_message("像素解码失败：{}", type.error())));
  if (*type != SampleType::U8 && *type != SampleType::U16) {
    return fail(EngineError::unsupported(
        format_message("TIFF 样本位宽不支持（仅 8/16-bit，得到 {} 变体）", sample_type_name(*type))));
  }
  const unsigned channels = accepted_channels(color.kind);
  if (channels == 0) {
    return fail(EngineError::unsupported(
        format_message("TIFF 色彩类型 {} 不支持（仅 Gray/GrayA/RGB/RGBA/CMYK）", color_name(color))));
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(layout.width) * layout.height;
  if (pixels >= (1ull << 62)) return fail(decode_error("输出缓冲大小溢出"));

  file.watch_pixel_data();
  auto samples = *type == SampleType::U8 ? read_8bit_samples<std::uint8_t>(file, *image)
                                         : read_8bit_samples<std::uint16_t>(file, *image);
  if (!samples) return fail(decode_error(format_message("像素解码失败：{}", samples.error())));

  std::uint64_t expected = 0;
  if (__builtin_mul_overflow(pixels, channels, &expected)) return fail(decode_error("样本总数溢出"));
  if (samples->size() != expected) {
    return fail(decode_error(
        format_message("样本数 {} 与像素数×通道数 {} 不符", static_cast<std::uint64_t>(samples->size()), expected)));
  }

  out.width = layout.width;
  out.height = layout.height;
  out.rgba.assign(pixels * 4, 0);
  to_rgba(*samples, color.kind, out.rgba);
  const auto orientation = first_directory_tag(data, TIFFTAG_ORIENTATION);
  if (orientation && *orientation >= 1 && *orientation <= 8) {
    out.exif_orientation = static_cast<std::uint8_t>(*orientation);
  }
  out.source_format = InputFormat::TIFF;
  if (auto damage = file.damage()) out.damage = "TIFF 像素数据已损坏：" + *damage;
  return out;
}

}  // namespace kelvane::tiff_decode
