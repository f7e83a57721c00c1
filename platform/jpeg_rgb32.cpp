// libjpeg reports errors by longjmp: the functions that call it hold plain data only, and the
// picture's buffer is made by the caller before any of them runs.
#include "jpeg_rgb32.h"

#include "image_buffer.h"

#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

namespace kelvane {
namespace {

struct Decoder {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  bool created;
};

[[noreturn]] void onError(j_common_ptr cinfo) {
  // The error manager is the second member of the record that holds the decompressor.
  auto* decoder = reinterpret_cast<Decoder*>(reinterpret_cast<char*>(cinfo->err) - offsetof(Decoder, errors));
  std::longjmp(decoder->jump, 1);
}

// Warnings (stray bytes, data that ends early) decode on, as every JPEG reader does.
void onMessage(j_common_ptr, int) {}

// The smallest DCT scale (in eighths) whose longest side is still at least `minSide`.
unsigned scaleInEighths(unsigned width, unsigned height, int minSide) {
  if (minSide <= 0) return 8;
  const unsigned longest = std::max(width, height);
  for (unsigned eighths = 1; eighths < 8; ++eighths)
    if ((longest * eighths + 7) / 8 >= static_cast<unsigned>(minSide)) return eighths;
  return 8;
}

// Reads the header and sets up the output; false on an error.
bool readHeader(Decoder* d, const std::uint8_t* data, std::size_t size, int minSide, std::uint64_t maxPixels) {
  if (setjmp(d->jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&d->cinfo, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(&d->cinfo, TRUE) != JPEG_HEADER_OK) return false;
  const jpeg_decompress_struct& c = d->cinfo;
  if (c.image_width == 0 || c.image_height == 0 ||
      std::uint64_t{c.image_width} * std::uint64_t{c.image_height} > maxPixels)
    return false;
  if (c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK) {
    d->cinfo.out_color_space = JCS_CMYK;
  } else {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    d->cinfo.out_color_space = JCS_EXT_BGRA;  // 0xAARRGGBB in memory order, as Format_RGB32 holds it
#else
    d->cinfo.out_color_space = JCS_EXT_ARGB;
#endif
  }
  d->cinfo.scale_num = scaleInEighths(c.image_width, c.image_height, minSide);
  d->cinfo.scale_denom = 8;
  jpeg_calc_output_dimensions(&d->cinfo);
  return d->cinfo.output_components == 4;
}

bool readProfile(Decoder* d, JOCTET** profile, unsigned* length) {
  if (setjmp(d->jump)) return false;
  return jpeg_read_icc_profile(&d->cinfo, profile, length);
}

// Decodes every row into `bits`, a buffer of output_height rows of `stride` bytes.
bool readRows(Decoder* d, std::uint8_t* bits, std::size_t stride) {
  if (setjmp(d->jump)) return false;
  jpeg_start_decompress(&d->cinfo);
  JSAMPROW rows[16];
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    const unsigned first = d->cinfo.output_scanline;
    const unsigned count = std::min<unsigned>(16, d->cinfo.output_height - first);
    for (unsigned i = 0; i < count; ++i) rows[i] = bits + (std::size_t{first} + i) * stride;
    if (jpeg_read_scanlines(&d->cinfo, rows, count) == 0) return false;
  }
  jpeg_finish_decompress(&d->cinfo);
  return true;
}

}  // namespace

std::optional<KVJpegRgb32> decodeJpegRgb32(const std::uint8_t* data, std::size_t size, int minSide,
                                           std::uint64_t maxPixels) {
  Decoder decoder{};
  decoder.cinfo.err = jpeg_std_error(&decoder.errors);
  decoder.errors.error_exit = onError;
  decoder.errors.emit_message = onMessage;
  struct Destroy {
    Decoder& d;
    ~Destroy() {
      if (d.created) jpeg_destroy_decompress(&d.cinfo);
    }
  } destroy{decoder};

  if (!readHeader(&decoder, data, size, minSide, maxPixels)) return std::nullopt;
  KVJpegRgb32 out;
  out.cmyk = decoder.cinfo.out_color_space == JCS_CMYK;
  out.inkInverted = out.cmyk && decoder.cinfo.saw_Adobe_marker;
  out.storedSize = QSize(static_cast<int>(decoder.cinfo.image_width), static_cast<int>(decoder.cinfo.image_height));
  JOCTET* profile = nullptr;
  unsigned length = 0;
  if (readProfile(&decoder, &profile, &length) && profile && length > 0)
    out.iccProfile = QByteArray(reinterpret_cast<const char*>(profile), static_cast<qsizetype>(length));
  std::free(profile);  // made by libjpeg with malloc

  out.image =
      allocateImage(QSize(static_cast<int>(decoder.cinfo.output_width), static_cast<int>(decoder.cinfo.output_height)),
                    QImage::Format_RGB32);
  if (out.image.isNull()) return std::nullopt;
  if (!readRows(&decoder, out.image.bits(), static_cast<std::size_t>(out.image.bytesPerLine()))) return std::nullopt;
  return out;
}

}  // namespace kelvane
