// libjpeg reports errors by longjmp, so every libjpeg call that may fail runs inside a small wrapper
// that holds no C++ objects.
#include "jpeg/jpeg_decode.h"

#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

#include <jerror.h>  // after jpeglib.h, whose configuration decides its message codes

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "base/huge_pages.h"
#include "base/icc.h"
#include "base/limits.h"
#include "base/orientation.h"

namespace kelvane::jpeg_decode {
namespace {

constexpr InputFormat JPEG = InputFormat::JPEG;

// Each progressive scan costs a pass over the whole coefficient buffer, so a small file with
// thousands of scans would keep a worker busy for minutes; real encoders write a dozen or so.
constexpr int MAX_SCANS = 500;

struct JpegErrors {
  jpeg_error_mgr pub;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char text[2 * JMSG_LENGTH_MAX];  // room for libjpeg's message inside one of our own
  char damage[JMSG_LENGTH_MAX];    // the first warning that the picture data is damaged; empty when none
};

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->text);
  std::longjmp(errors->jump, 1);
}

// libjpeg only warns about damaged data and decodes on. When the entropy data ends before the
// picture does, it would fill the rest with grey however large the header claims the picture to
// be, so that ends the decode at once. The other warnings that the picture data is damaged are
// kept: the picture decodes, but the file is not handed back as a result.
void on_jpeg_emit(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  switch (cinfo->err->msg_code) {
    case JWRN_HIT_MARKER:
      std::snprintf(errors->text, sizeof errors->text, "JPEG 熵编码数据在图像结束前中断，文件不完整或已损坏（%s）",
                    message);
      std::longjmp(errors->jump, 1);
    case JWRN_JPEG_EOF:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      if (errors->damage[0] == 0) std::snprintf(errors->damage, sizeof errors->damage, "%s", message);
      break;
    default: break;  // stray bytes before a marker, odd headers or metadata: the picture itself is whole
  }
  ++cinfo->err->num_warnings;
}

void on_jpeg_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > MAX_SCANS) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    std::snprintf(errors->text, sizeof errors->text, "JPEG 扫描数超过 %d", MAX_SCANS);
    std::longjmp(errors->jump, 1);
  }
}

bool guarded_read_header(j_decompress_ptr cinfo, JpegErrors* errors, int* result) {
  if (setjmp(errors->jump)) return false;
  *result = jpeg_read_header(cinfo, TRUE);
  return true;
}

bool guarded_calc_output(j_decompress_ptr cinfo, JpegErrors* errors) {
  if (setjmp(errors->jump)) return false;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

bool guarded_read_icc(j_decompress_ptr cinfo, JpegErrors* errors, JOCTET** profile, unsigned* length) {
  if (setjmp(errors->jump)) return false;
  return jpeg_read_icc_profile(cinfo, profile, length);
}

// `out` has room reserved for every row. A fresh buffer grows (zeroed) by a row as the decoder
// reaches it, so a file whose data ends early costs only the rows decoded before that, whatever its
// header claims; rows a reused buffer already has are overwritten as they stand.
bool guarded_decompress(j_decompress_ptr cinfo, JpegErrors* errors, Bytes* out, std::size_t stride) {
  if (setjmp(errors->jump)) return false;
  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < cinfo->output_height) {
    const std::size_t end = (std::size_t{cinfo->output_scanline} + 1) * stride;
    if (out->size() < end) out->resize(end);
    JSAMPROW row = out->data() + std::size_t{cinfo->output_scanline} * stride;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  return true;
}

// Owns the decompressor; not movable, libjpeg keeps pointers to the error and progress records.
class JpegReader {
 public:
  JpegReader() {
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = on_jpeg_error;
    errors.pub.emit_message = on_jpeg_emit;
    progress.progress_monitor = on_jpeg_progress;
    created = guarded_create();
    if (created) cinfo.progress = &progress;
  }
  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  EngineError error() const { return EngineError::decode(JPEG, errors.text); }

  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  jpeg_progress_mgr progress{};
  bool created = false;

 private:
  bool guarded_create() {
    if (setjmp(errors.jump)) return false;
    jpeg_create_decompress(&cinfo);
    return true;
  }
};

std::optional<Bytes> icc_profile(JpegReader& reader) {
  JOCTET* profile = nullptr;
  unsigned length = 0;
  bool ok = guarded_read_icc(&reader.cinfo, &reader.errors, &profile, &length);
  std::optional<Bytes> out;
  if (ok && profile && length > 0) out = Bytes(profile, profile + length);
  std::free(profile);  // allocated by libjpeg with malloc
  return out;
}

std::optional<std::uint8_t> orientation(const jpeg_decompress_struct& cinfo) {
  static constexpr std::uint8_t EXIF[6] = {'E', 'x', 'i', 'f', 0, 0};
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, EXIF, 6) == 0)
      return read_exif_orientation(ByteView(m->data, m->data_length));
  }
  return std::nullopt;
}

}  // namespace

Result<DecodedImage> decode(ByteView data, const Limits& limits) {
  DecodedImage image;
  if (Status ok = decode_into(data, limits, image); !ok) return fail(std::move(ok.error()));
  return image;
}

Status decode_into(ByteView data, const Limits& limits, DecodedImage& picture) {
  // Only the pixel buffer's allocation carries over.
  Bytes buffer = std::move(picture.rgba);
  picture = DecodedImage{};
  JpegReader reader;
  if (!reader.created) return fail(reader.error());
  jpeg_decompress_struct& cinfo = reader.cinfo;
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);

  int header = 0;
  if (!guarded_read_header(&cinfo, &reader.errors, &header)) return fail(reader.error());
  if (header != JPEG_HEADER_OK || cinfo.image_width == 0 || cinfo.image_height == 0)
    return fail(EngineError::decode(JPEG, "头部缺失"));
  if (auto ok = check_limits(cinfo.image_width, cinfo.image_height, limits); !ok) return fail(ok.error());

  const J_COLOR_SPACE source = cinfo.jpeg_color_space;
  const bool four_channel = source == JCS_CMYK || source == JCS_YCCK;
  cinfo.out_color_space = four_channel ? source : JCS_EXT_RGBA;
  if (!guarded_calc_output(&cinfo, &reader.errors)) return fail(reader.error());

  std::uint64_t stride = 0, total = 0;
  if (cinfo.output_components != 4 ||
      __builtin_mul_overflow(std::uint64_t{cinfo.output_width}, std::uint64_t{4}, &stride) ||
      __builtin_mul_overflow(stride, std::uint64_t{cinfo.output_height}, &total) || total > SIZE_MAX)
    return fail(EngineError::decode(JPEG, "输出缓冲大小溢出"));

  DecodedImage& image = picture;
  image.source_format = JPEG;
  image.width = cinfo.output_width;
  image.height = cinfo.output_height;
  // A reused buffer too small for this picture is let go before the new one is taken: growing it
  // would copy its stale contents and hold both at once.
  if (buffer.capacity() >= total) image.rgba = std::move(buffer);
  buffer = Bytes();
  if (image.rgba.size() > total) image.rgba.resize(static_cast<std::size_t>(total));
  huge_pages::reserve(image.rgba, static_cast<std::size_t>(total));
  if (!guarded_decompress(&cinfo, &reader.errors, &image.rgba, static_cast<std::size_t>(stride)))
    return fail(reader.error());

  if (source == JCS_YCCK) ycck_to_rgba(image.rgba);
  if (source == JCS_CMYK) cmyk_to_rgba(image.rgba);
  // A CMYK profile describes the ink values, not the RGB the engine derived from them.
  if (!four_channel) image.icc_profile = icc::accept_profile(icc_profile(reader), JPEG);
  if (reader.errors.damage[0] != 0) image.damage = reader.errors.damage;
  image.exif_orientation = orientation(cinfo);
  if (auto ok = check_rgba_length(image, JPEG); !ok) return fail(ok.error());
  return {};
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

}  // namespace kelvane::jpeg_decode
