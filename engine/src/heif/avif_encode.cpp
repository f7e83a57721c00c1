#include "heif/avif_encode.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "heif/heif_support.h"

namespace kelvane::avif_encode {
namespace {

constexpr std::string_view PREFIX = "AVIF(libheif/aom) 编码失败：";
// libheif refuses larger sides; checked first so that the cast to int below is safe.
constexpr std::uint64_t MAX_IMAGE_SIZE = 2'147'483'647;

struct EncoderRelease {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct EncodingOptionsFree {
  void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};
using EncoderPtr = std::unique_ptr<heif_encoder, EncoderRelease>;
using EncodingOptionsPtr = std::unique_ptr<heif_encoding_options, EncodingOptionsFree>;

std::unexpected<std::string> failure(std::string_view detail) {
  std::string text(PREFIX);
  text += detail;
  return std::unexpected(std::move(text));
}
std::unexpected<std::string> failure(const heif_error& error) { return failure(heif_support::error_text(error)); }

// libheif hands the file over in pieces; this appends them to the Bytes behind `userdata`. No
// exception may cross back into the C library, so a failed allocation becomes a libheif error.
heif_error append_to_bytes(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "无法为 AVIF 输出分配内存"};
  }
  return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

bool has_parameter(heif_encoder* encoder, std::string_view name, heif_encoder_parameter_type type) {
  const heif_encoder_parameter* const* list = heif_encoder_list_parameters(encoder);
  for (; list && *list; ++list) {
    const char* n = heif_encoder_parameter_get_name(*list);
    if (n && name == n && heif_encoder_parameter_get_type(*list) == type) return true;
  }
  return false;
}
bool has_string_parameter(heif_encoder* encoder, std::string_view name) {
  return has_parameter(encoder, name, heif_encoder_parameter_type_string);
}

// The AV1 encoder's fastest settings where it has them (libaom: speed 9 in real-time mode); an
// encoder without them keeps its own. Those settings can move a flat plane by one level, which in
// the alpha plane would make a transparent picture faintly visible or an opaque one see-through, so
// alpha is kept exact (a flat plane costs a few hundred bytes either way).
heif_error set_fastest(heif_encoder* encoder) {
  if (has_parameter(encoder, "lossless-alpha", heif_encoder_parameter_type_boolean)) {
    const heif_error err = heif_encoder_set_parameter_boolean(encoder, "lossless-alpha", 1);
    if (err.code != heif_error_Ok) return err;
  }
  if (has_parameter(encoder, "speed", heif_encoder_parameter_type_integer)) {
    int bounded = 0, lowest = 0, highest = 0;
    heif_error err = heif_encoder_parameter_integer_valid_range(encoder, "speed", &bounded, &lowest, &highest);
    if (err.code != heif_error_Ok) return err;
    if (bounded) {
      err = heif_encoder_set_parameter_integer(encoder, "speed", highest);
      if (err.code != heif_error_Ok) return err;
    }
  }
  if (has_parameter(encoder, "realtime", heif_encoder_parameter_type_boolean))
    return heif_encoder_set_parameter_boolean(encoder, "realtime", 1);
  return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// The AV1 encoder's speed 8 where it has a bounded speed setting that reaches it (libaom's range is
// 0..9, its default 6); an encoder without one keeps its own.
constexpr int REDUCED_SPEED = 8;

heif_error set_reduced(heif_encoder* encoder) {
  if (!has_parameter(encoder, "speed", heif_encoder_parameter_type_integer))
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
  int bounded = 0, lowest = 0, highest = 0;
  const heif_error err = heif_encoder_parameter_integer_valid_range(encoder, "speed", &bounded, &lowest, &highest);
  if (err.code != heif_error_Ok) return err;
  if (bounded && (lowest > REDUCED_SPEED || highest < REDUCED_SPEED))
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
  return heif_encoder_set_parameter_integer(encoder, "speed", REDUCED_SPEED);
}

std::uint8_t clamp_quality(std::uint8_t quality) {
  if (quality == 0) return 1;
  return quality > 100 ? 100 : quality;
}

}  // namespace

EncodeResult encode_with_profiles(const RgbaImage& image, bool use_quality, std::uint8_t quality, ByteView icc,
                                  const heif_color_profile_nclx* nclx, Effort effort) {
  if (image.width == 0 || image.height == 0) return std::unexpected(std::string("空图像（0 尺寸）不可编码"));
  if (image.width > MAX_IMAGE_SIZE || image.height > MAX_IMAGE_SIZE)
    return failure("width or height is greater than MAX_IMAGE_SIZE");
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(image.width) * 4;
  // A short buffer would make the row copy below read past its end.
  if (image.rgba.size() != sat_mul(row_bytes, image.height)) return failure("RGBA 数据长度与图像尺寸不一致");

  heif_support::ensure_initialised();

  heif_encoder* raw_encoder = nullptr;
  heif_error err = heif_context_get_encoder_for_format(nullptr, heif_compression_AV1, &raw_encoder);
  EncoderPtr encoder(raw_encoder);
  if (err.code != heif_error_Ok) return failure(err);
  if (!encoder) return failure("libheif 未提供 AV1 编码器");

  // AV1 allows the identity (GBR) matrix only without chroma subsampling; the AV1 encoder aborts the
  // whole process on the combination, so such a description always gets 4:4:4.
  const bool identity_matrix = nclx && nclx->matrix_coefficients == heif_matrix_coefficients_RGB_GBR;
  if (!use_quality || identity_matrix) {
    if (has_string_parameter(encoder.get(), "chroma")) {
      err = heif_encoder_set_parameter_string(encoder.get(), "chroma", "444");
      if (err.code != heif_error_Ok) return failure(err);
    } else if (identity_matrix) {
      return failure("编码器无法关闭色度抽样，不能写入恒等矩阵（GBR）");
    }
  }
  if (effort == Effort::Fastest) {
    err = set_fastest(encoder.get());
    if (err.code != heif_error_Ok) return failure(err);
  } else if (effort == Effort::Reduced) {
    err = set_reduced(encoder.get());
    if (err.code != heif_error_Ok) return failure(err);
  }
  err = heif_encoder_set_lossless(encoder.get(), 0);
  if (err.code != heif_error_Ok) return failure(err);
  err = heif_encoder_set_lossy_quality(encoder.get(), use_quality ? clamp_quality(quality) : 100);
  if (err.code != heif_error_Ok) return failure(err);

  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  heif_image* raw_image = nullptr;
  err = heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &raw_image);
  heif_support::ImagePtr picture(raw_image);
  if (err.code != heif_error_Ok) return failure(err);
  err = heif_image_add_plane(picture.get(), heif_channel_interleaved, width, height, 8);
  if (err.code != heif_error_Ok) return failure(err);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
  if (!plane) return failure("libheif 未提供 interleaved 平面");
  if (stride < 0 || static_cast<std::uint64_t>(stride) < row_bytes)
    return failure("libheif plane stride 小于行像素字节数");
  for (std::uint64_t y = 0; y < image.height; ++y)
    std::memcpy(plane + y * static_cast<std::uint64_t>(stride), image.rgba.data() + y * row_bytes, row_bytes);

  const bool with_icc = !icc.empty();
  if (with_icc) {
    err = heif_image_set_raw_color_profile(picture.get(), "prof", icc.data(), icc.size());
    if (err.code != heif_error_Ok) return failure(err);
  }
  if (nclx) {
    err = heif_image_set_nclx_color_profile(picture.get(), nclx);
    if (err.code != heif_error_Ok) return failure(err);
  }

  EncodingOptionsPtr options(heif_encoding_options_alloc());
  if (!options) return failure("libheif 无法分配编码选项");
  options->save_alpha_channel = 1;
  if (with_icc) options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;

  heif_support::ContextPtr context(heif_context_alloc());
  if (!context) return failure("libheif 无法分配上下文");
  heif_image_handle* raw_handle = nullptr;
  err = heif_context_encode_image(context.get(), picture.get(), encoder.get(), options.get(), &raw_handle);
  heif_support::HandlePtr handle(raw_handle);
  if (err.code != heif_error_Ok) return failure(err);
  handle.reset();

  Bytes out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = append_to_bytes;
  err = heif_context_write(context.get(), &writer, &out);
  if (err.code != heif_error_Ok) return failure(err);
  if (out.empty()) return failure("write_to_bytes 返回空字节流");
  return out;
}

}  // namespace kelvane::avif_encode
