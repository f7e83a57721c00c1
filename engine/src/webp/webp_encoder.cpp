#include "webp/webp_encoder.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "webp/near_lossless_stand_in.h"
#include "webp/webp_mux.h"

namespace kelvane::webp_encoder {
namespace {

using webp_mux::MuxPtr;
using webp_mux::open_mux;
using webp_mux::WebpFree;

// Assembles the mux into an engine-owned buffer.
WebpResult<Bytes> assemble(WebPMux* mux) {
  WebPData out;
  WebPDataInit(&out);
  WebPMuxError err = WebPMuxAssemble(mux, &out);
  std::unique_ptr<std::uint8_t, WebpFree> owned(const_cast<std::uint8_t*>(out.bytes));
  if (err != WEBP_MUX_OK || !out.bytes) return std::unexpected(WebpFailure{static_cast<int>(err)});
  return Bytes(out.bytes, out.bytes + out.size);
}

WebpFailure message(const char* text) { return WebpFailure{std::string(text)}; }

constexpr std::uint64_t MAX_DIMENSION = std::uint64_t{1} << 31;
constexpr std::uint64_t MAX_ROW_WIDTH = std::uint64_t{1} << 29;  // 4 * width must fit an int stride

float clamp_quality(std::uint8_t quality) { return static_cast<float>(std::clamp<int>(quality, 1, 100)); }

// WebPConfigInit with the default preset at quality 75: the base every configuration starts from.
WebpResult<WebPConfig> base_config() {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return std::unexpected(message("WebPConfigInit 失败"));
  return config;
}

WebpResult<WebPConfig> validated(const WebPConfig& config) {
  if (!WebPValidateConfig(&config)) return std::unexpected(message("WebPConfig 参数校验未通过"));
  return config;
}

// Frees the buffers of a picture that lives elsewhere (on the stack).
struct PictureBuffersFree {
  void operator()(WebPPicture* p) const { WebPPictureFree(p); }
};
struct WriterClear {
  void operator()(WebPMemoryWriter* w) const { WebPMemoryWriterClear(w); }
};

WebpResult<Bytes> with_icc(WebpResult<Bytes> encoded, const std::optional<Bytes>& icc) {
  if (!encoded || !icc || icc->empty()) return encoded;
  return embed_icc(*encoded, *icc);
}

}  // namespace

std::optional<WebpFailure> check_encodable(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return message("空图像（0 尺寸）不可编码");
  if (image.width >= MAX_DIMENSION || image.height >= MAX_DIMENSION) return message("尺寸超出 libwebp c_int 范围");
  if (image.width >= MAX_ROW_WIDTH) return message("stride 溢出");
  // A short buffer would have libwebp read past its end.
  if (image.rgba.size() / 4 / image.width < image.height) return message("像素缓冲区小于图像尺寸");
  return std::nullopt;
}

std::uint64_t sample_step(std::uint32_t width, std::uint32_t height) {
  const double raw = std::ceil(std::sqrt(static_cast<double>(width) * static_cast<double>(height) / 200'000.0));
  if (raw >= 18446744073709551615.0) return UINT64_MAX;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(raw));
}

// The caller has checked the buffer (check_encodable).
int sns_strength_for(const RgbaImage& image) {
  const std::uint64_t step = sample_step(image.width, image.height);
  std::uint64_t samples = 0, translucent = 0;
  for (std::uint64_t y = 0; y < image.height; y += step)
    for (std::uint64_t x = 0; x < image.width; x += step) {
      ++samples;
      if (image.rgba[4 * (y * image.width + x) + 3] != 255) ++translucent;
    }
  if (samples == 0) return 50;
  return static_cast<double>(translucent) / static_cast<double>(samples) >= 0.05 ? 25 : 50;
}

WebpResult<WebPConfig> lossy_config(int sns_strength, float quality) {
  auto config = base_config();
  if (!config) return config;
  config->quality = quality;
  config->method = 6;
  config->image_hint = WEBP_HINT_PICTURE;
  config->sns_strength = sns_strength;
  config->filter_strength = 60;
  config->filter_sharpness = 0;
  config->filter_type = 1;
  // The alpha plane is kept exactly (alpha_quality 100), so its filter decides only its size. At
  // method 6 each filter tried is a lossless encode at libwebp's strongest effort; the fast choice
  // tries the filter the plane's statistics point to and no filter, where the best one tries all
  // four: half the time or less, and on every corpus picture with an alpha plane the same file or one
  // a few bytes apart.
  config->alpha_filtering = 1;
  config->alpha_quality = 100;
  config->pass = 1;
  config->use_sharp_yuv = 1;
  return validated(*config);
}

WebpResult<WebPConfig> search_config(int sns_strength, float quality) {
  auto config = lossy_config(sns_strength, quality);
  if (!config) return config;
  // Probes are only decoded and scored: a quicker method, no alpha filtering, and the alpha plane
  // stored as it is. Its levels are reduced (alpha_quality) before any compression, which is
  // lossless, so the decoded pixels are those of a compressed plane; compressing it took several
  // times as long as the colour data on translucent photos.
  config->method = 4;
  config->alpha_filtering = 0;
  config->alpha_quality = 80;
  config->alpha_compression = 0;
  return validated(*config);
}

namespace {

// An ARGB picture of the image's pixels in `picture`, which the caller frees: of its rows first_row ..
// first_row + rows - 1 when `rows` is given (the caller has checked they lie in the image).
std::optional<WebpFailure> import_rgba(const RgbaImage& image, WebPPicture& picture, std::uint32_t first_row = 0,
                                       std::optional<std::uint32_t> rows = std::nullopt) {
  if (image.width >= MAX_ROW_WIDTH) return message("stride 溢出");
  if (!WebPPictureInit(&picture)) return message("WebPPictureInit 失败");
  picture.use_argb = 1;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(rows.value_or(image.height));
  const std::uint8_t* start = image.rgba.data() + std::size_t{first_row} * image.width * 4;
  if (!WebPPictureImportRGBA(&picture, start, static_cast<int>(4 * image.width)))
    return WebpFailure{static_cast<int>(picture.error_code)};
  return std::nullopt;
}

// Encodes a picture into an engine-owned buffer.
WebpResult<Bytes> encode_picture(const WebPConfig& config, WebPPicture& picture) {
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  std::unique_ptr<WebPMemoryWriter, WriterClear> writer_guard(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) return std::unexpected(WebpFailure{static_cast<int>(picture.error_code)});
  if (!writer.mem || writer.size == 0) return std::unexpected(WebpFailure{0});
  return Bytes(writer.mem, writer.mem + writer.size);
}

// Whether WebPEncode would turn an RGBA picture into YUV with the sharp conversion, the form a
// LossySource holds.
bool takes_sharp_yuv(const WebPConfig& config) {
  return !config.lossless && (config.use_sharp_yuv || (config.preprocessing & 4));
}

}  // namespace

WebpResult<Bytes> encode_with_config(const RgbaImage& image, const WebPConfig& config) {
  WebPPicture picture{};
  std::unique_ptr<WebPPicture, PictureBuffersFree> picture_guard(&picture);
  if (auto refused = import_rgba(image, picture)) return std::unexpected(*refused);
  return encode_picture(config, picture);
}

void PictureDelete::operator()(WebPPicture* picture) const {
  WebPPictureFree(picture);
  delete picture;
}

WebpResult<LossySource> LossySource::convert(const RgbaImage& image) {
  if (auto refused = check_encodable(image)) return std::unexpected(*refused);
  WebPPicture argb{};
  std::unique_ptr<WebPPicture, PictureBuffersFree> argb_guard(&argb);
  if (auto refused = import_rgba(image, argb)) return std::unexpected(*refused);
  if (!WebPPictureSharpARGBToYUVA(&argb)) return std::unexpected(WebpFailure{static_cast<int>(argb.error_code)});
  // The copy takes the YUV and alpha planes alone; the ARGB pixels go with `argb`.
  std::unique_ptr<WebPPicture, PictureDelete> yuva(new WebPPicture{});
  if (!WebPPictureCopy(&argb, yuva.get())) return std::unexpected(WebpFailure{VP8_ENC_ERROR_OUT_OF_MEMORY});
  // What WebPEncode does to the converted picture before coding it (unless told to keep hidden
  // pixels exact), done here once: encodes then tell it the pixels are to be kept as they are.
  WebPCleanupTransparentArea(yuva.get());
  return LossySource(image, std::move(yuva), sns_strength_for(image));
}

// libwebp's writer appending to the Bytes behind custom_ptr; no exception crosses into the library.
int append_output(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* out = static_cast<Bytes*>(picture->custom_ptr);
  try {
    out->insert(out->end(), data, data + size);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

bool LossySource::has_alpha() const { return picture_->a != nullptr; }

WebpResult<Bytes> LossySource::encode(const WebPConfig& config) const {
  Bytes out;
  if (auto ok = encode_into(config, out); !ok) return std::unexpected(ok.error());
  return out;
}

WebpResult<void> LossySource::encode_into(const WebPConfig& config, Bytes& out) const {
  out.clear();
  if (!takes_sharp_yuv(config) || config.exact) {
    auto file = encode_with_config(*image_, config);
    if (!file) return std::unexpected(file.error());
    out = std::move(*file);
    return {};
  }
  // The coder only reads a YUV picture whose hidden pixels it need not clear, so every encode codes
  // a view of the one picture, from any thread, without a copy.
  WebPConfig keep = coded_config(config);
  keep.exact = 1;
  WebPPicture view = *picture_;
  view.writer = append_output;
  view.custom_ptr = &out;
  if (!WebPEncode(&keep, &view)) {
    out.clear();
    return std::unexpected(WebpFailure{static_cast<int>(view.error_code)});
  }
  if (out.empty()) return std::unexpected(WebpFailure{0});
  return {};
}

namespace {

// A lossless file at these settings, with near-lossless preprocessing at `near_level` (lowered to 100
// at most) when one is given; no ICC profile. Of the image's rows first_row .. first_row + rows - 1
// alone when `rows` is given (the caller has checked they lie in the image).
WebpResult<Bytes> lossless_file(const RgbaImage& image, float quality, int method,
                                std::optional<std::uint8_t> near_level, std::uint32_t first_row = 0,
                                std::optional<std::uint32_t> rows = std::nullopt) {
  if (auto refused = check_encodable(image)) return std::unexpected(*refused);
  auto config = base_config();
  if (!config) return std::unexpected(config.error());
  config->lossless = 1;
  config->quality = quality;
  config->method = method;
  if (near_level) {
    config->near_lossless = std::min<int>(*near_level, 100);
    config->exact = 0;
  }
  auto checked = validated(*config);
  if (!checked) return std::unexpected(checked.error());
  WebPPicture picture{};
  std::unique_ptr<WebPPicture, PictureBuffersFree> picture_guard(&picture);
  if (auto refused = import_rgba(image, picture, first_row, rows)) return std::unexpected(*refused);
  return encode_picture(*checked, picture);
}

}  // namespace

// Above QUICK_LOSSLESS_ABOVE pixels a lossy file with an alpha plane takes method 5: at method 6 libwebp codes the
// plane with its slowest lossless effort, which spent over 150 s of a core on a 10000x9999 picture
// of transparent pixels (a 4000x4000 one: 4.6 s of a core, 1.8 s at method 5, for the same 29 kB).
namespace {
void quicker_alpha_when_large(WebPConfig& config, std::uint64_t pixels, bool alpha) {
  if (alpha && pixels > QUICK_LOSSLESS_ABOVE && config.method > 5) config.method = 5;
}

std::uint64_t pixels_of(const RgbaImage& image) { return std::uint64_t{image.width} * image.height; }

bool any_translucent(const RgbaImage& image) {
  for (std::size_t at = 3; at < image.rgba.size(); at += 4)
    if (image.rgba[at] != 255) return true;
  return false;
}
}  // namespace

namespace {
// The default lossless file (see encode) of the whole image's rows first_row .. first_row + rows - 1,
// which the caller has checked lie in the image.
WebpResult<Bytes> default_lossless_rows(const RgbaImage& image, std::uint32_t first_row, std::uint32_t rows) {
  if (std::uint64_t{image.width} * image.height > QUICK_LOSSLESS_ABOVE)
    return lossless_file(image, 25, 0, std::nullopt, first_row, rows);
  const std::uint8_t* start = image.rgba.data() + std::size_t{first_row} * image.width * 4;
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(start, static_cast<int>(image.width), static_cast<int>(rows),
                                                  static_cast<int>(4 * image.width), &out);
  std::unique_ptr<std::uint8_t, WebpFree> owned(out);
  if (!out || size == 0) return std::unexpected(WebpFailure{0});
  return Bytes(out, out + size);
}
}  // namespace

WebpResult<Bytes> encode(const RgbaImage& image, bool lossy, std::uint8_t quality, const std::optional<Bytes>& icc) {
  if (auto refused = check_encodable(image)) return std::unexpected(*refused);
  if (lossy) {
    auto config = lossy_config(sns_strength_for(image), clamp_quality(quality));
    if (!config) return std::unexpected(config.error());
    if (std::uint64_t{image.width} * image.height > QUICK_LOSSLESS_ABOVE)
      quicker_alpha_when_large(*config, pixels_of(image), any_translucent(image));
    return with_icc(encode_with_config(image, *config), icc);
  }
  return with_icc(default_lossless_rows(image, 0, image.height), icc);
}

WebpResult<Bytes> LossySource::encode_over_flat_colour(const WebPConfig& config) const {
  if (!has_alpha() || !takes_sharp_yuv(config) || config.exact) return std::unexpected(message("无透明平面可单独编码"));
  // Planes of the picture's own strides, every sample mid-grey.
  const std::size_t luma = static_cast<std::size_t>(picture_->y_stride) * static_cast<std::size_t>(picture_->height);
  const std::size_t chroma_rows = static_cast<std::size_t>((picture_->height + 1) / 2);
  const std::size_t chroma = static_cast<std::size_t>(picture_->uv_stride) * chroma_rows;
  Bytes flat;
  try {
    flat.assign(luma + 2 * chroma, 128);
  } catch (const std::bad_alloc&) {
    return std::unexpected(WebpFailure{VP8_ENC_ERROR_OUT_OF_MEMORY});
  }
  WebPConfig keep = coded_config(config);
  keep.exact = 1;
  // The colour settings leave the alpha chunk as it is: the least work on the flat planes.
  keep.segments = 1;
  keep.sns_strength = 0;
  keep.filter_strength = 0;
  keep.autofilter = 0;
  WebPPicture view = *picture_;
  view.y = flat.data();
  view.u = flat.data() + luma;
  view.v = flat.data() + luma + chroma;
  Bytes out;
  view.writer = append_output;
  view.custom_ptr = &out;
  if (!WebPEncode(&keep, &view)) return std::unexpected(WebpFailure{static_cast<int>(view.error_code)});
  if (out.empty()) return std::unexpected(WebpFailure{0});
  return out;
}

namespace {

// The filter libwebp's fast alpha filter choice tries beside no filter on a plane of `width` x
// `height` levels (1 horizontal, 2 vertical, 3 gradient), 0 where it tries none: on a plane of at
// most 16 levels, or where its guess from the plane's neighbour differences is no filter. The guess
// is made as the choice makes it: over every other pixel of every other row, which differences (in
// steps of 16 levels) occur against a running mean (no filter), the left neighbour (horizontal), the
// one above (vertical) and their gradient; the filter whose occurring steps add up least wins, no
// filter on a tie.
int alpha_filter_guess(const std::uint8_t* plane, int width, int height, std::ptrdiff_t stride) {
  std::array<bool, 256> seen{};
  int levels = 0;
  for (int y = 0; y < height && levels <= 16; ++y) {
    const std::uint8_t* row = plane + y * stride;
    for (int x = 0; x < width; ++x)
      if (!seen[row[x]]) {
        seen[row[x]] = true;
        ++levels;
      }
  }
  if (levels <= 16) return 0;
  constexpr int STEPS = 16;
  std::array<std::array<bool, STEPS>, 4> occurs{};
  auto step = [](int a, int b) { return std::abs(a - b) >> 4; };
  for (int y = 2; y < height - 1; y += 2) {
    const std::uint8_t* p = plane + y * stride;
    const std::uint8_t* up = p - stride;
    int mean = p[0];
    for (int x = 2; x < width - 1; x += 2) {
      const int gradient = std::clamp(p[x - 1] + up[x] - up[x - 1], 0, 255);
      occurs[0][step(p[x], mean)] = true;
      occurs[1][step(p[x], p[x - 1])] = true;
      occurs[2][step(p[x], up[x])] = true;
      occurs[3][step(p[x], gradient)] = true;
      mean = (3 * mean + p[x] + 2) >> 2;
    }
  }
  int best = 0, best_sum = std::numeric_limits<int>::max();
  for (int filter = 0; filter < 4; ++filter) {
    int sum = 0;
    for (int i = 0; i < STEPS; ++i)
      if (occurs[filter][i]) sum += i;
    if (sum < best_sum) {
      best_sum = sum;
      best = filter;
    }
  }
  return best;
}

// Offset and length (header and padding included) of the chunk tagged `tag` of a RIFF WebP file;
// none when the chunks do not walk cleanly to it.
std::optional<std::pair<std::size_t, std::size_t>> chunk_of(ByteView file, const char (&tag)[5]) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0)
    return std::nullopt;
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::uint64_t size = std::uint64_t{file[at + 4]} | std::uint64_t{file[at + 5]} << 8 |
                               std::uint64_t{file[at + 6]} << 16 | std::uint64_t{file[at + 7]} << 24;
    const std::uint64_t length = 8 + size + (size & 1);
    if (length > file.size() - at) return std::nullopt;
    if (std::memcmp(file.data() + at, tag, 4) == 0) return std::pair{at, static_cast<std::size_t>(length)};
    at += static_cast<std::size_t>(length);
  }
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> colour_chunk(ByteView file) { return chunk_of(file, "VP8 "); }

// Whether libwebp's fast alpha filter choice tries a filter beside no filter on the plane.
bool fast_choice_tries_a_filter(const WebPPicture& picture) {
  return alpha_filter_guess(picture.a, picture.width, picture.height, picture.a_stride) != 0;
}

}  // namespace

WebPConfig LossySource::coded_config(const WebPConfig& config) const {
  WebPConfig coded = config;
  if (has_alpha() && config.method == 6 && config.alpha_compression == 1 && config.alpha_filtering == 1)
    coded.alpha_filtering = strongest_alpha_filtering();
  return coded;
}

int LossySource::strongest_alpha_filtering() const {
  std::call_once(alpha_filtering_->once, [&] {
    if (!has_alpha() || pixels_of(*image_) < STRONGEST_ALPHA_FROM || !fast_choice_tries_a_filter(*picture_)) return;
    const Bytes* file = method5_alpha_file();
    if (!file) return;
    // The chunk's first byte after its header holds the filter in bits 2-3.
    const auto alpha = chunk_of(*file, "ALPH");
    if (alpha && alpha->second > 8 && (((*file)[alpha->first + 8] >> 2) & 3) == 0) alpha_filtering_->value = 0;
  });
  return alpha_filtering_->value;
}

const Bytes* LossySource::method5_alpha_file() const {
  std::call_once(alpha_filtering_->method5_once, [&] {
    if (!has_alpha() || pixels_of(*image_) < STRONGEST_ALPHA_FROM) return;
    auto config = lossy_config(sns_strength_, 75);
    if (!config) return;
    config->method = 5;
    if (auto file = encode_over_flat_colour(*config)) alpha_filtering_->method5 = std::move(*file);
  });
  return alpha_filtering_->method5 ? &*alpha_filtering_->method5 : nullptr;
}

const Bytes* method5_alpha_for(const LossySource& source, std::uint8_t quality) {
  if (!source.has_alpha() || pixels_of(source.image()) < STRONGEST_ALPHA_FROM) return nullptr;
  // One encode at libwebp's quickest method gives the colour data's stand-in (quick_preview_size's
  // bytes: the colour data does not depend on the plane's coding) and the plane's quickest coding.
  auto config = lossy_config(source.sns_strength(), clamp_quality(quality));
  if (!config) return nullptr;
  config->method = 0;
  auto quick = source.encode(*config);
  if (!quick) return nullptr;
  const auto quick_alpha = chunk_of(*quick, "ALPH");
  if (!quick_alpha) return nullptr;
  const auto colour = static_cast<double>(size_outside_alpha(*quick));
  const double most = METHOD5_ALPHA_SHARE / (1.0 - METHOD5_ALPHA_SHARE) * colour;
  if (METHOD5_LEAST_SHARE_OF_QUICK * static_cast<double>(quick_alpha->second) > most) return nullptr;
  const Bytes* file = source.method5_alpha_file();
  if (!file) return nullptr;
  const auto alpha = chunk_of(*file, "ALPH");
  if (!alpha) return nullptr;
  return static_cast<double>(alpha->second) <= most ? file : nullptr;
}

namespace {

// `into` with its "VP8 " chunk replaced by the one of `from`, the RIFF size set again; none when
// either has no such chunk.
std::optional<Bytes> with_colour_of(ByteView into_file, ByteView from_file) {
  const auto into = colour_chunk(into_file);
  const auto from = colour_chunk(from_file);
  if (!into || !from) return std::nullopt;
  Bytes out(into_file.begin(), into_file.begin() + static_cast<std::ptrdiff_t>(into->first));
  const auto chunk = from_file.begin() + static_cast<std::ptrdiff_t>(from->first);
  out.insert(out.end(), chunk, chunk + static_cast<std::ptrdiff_t>(from->second));
  out.insert(out.end(), into_file.begin() + static_cast<std::ptrdiff_t>(into->first + into->second), into_file.end());
  const std::uint64_t riff = out.size() - 8;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  return out;
}

// The lossy configuration with the alpha plane stored uncompressed: the same colour data, quickly.
WebpResult<Bytes> encode_colour_probe(const LossySource& source, std::uint8_t quality, std::size_t threads) {
  auto config = lossy_config(source.sns_strength(), clamp_quality(quality));
  if (!config) return std::unexpected(config.error());
  config->alpha_compression = 0;
  config->thread_level = threads > 1 ? 1 : 0;
  // The colour data of the file encode_lossy gives.
  quicker_alpha_when_large(*config, pixels_of(source.image()), source.has_alpha());
  auto checked = validated(*config);
  if (!checked) return std::unexpected(checked.error());
  return source.encode(*checked);
}

// The method-5 coding's file whose plane a final file of the source at `quality` keeps (a crop
// coded as a picture of `picture_pixels`, 0 for the source's own); none where the file is coded
// whole. Only at method 6 (see quicker_alpha_when_large).
const Bytes* kept_plane(const LossySource& source, std::uint8_t quality, std::uint64_t picture_pixels) {
  if (!source.has_alpha() || (picture_pixels ? picture_pixels : pixels_of(source.image())) > QUICK_LOSSLESS_ABOVE)
    return nullptr;
  return method5_alpha_for(source, quality);
}

// encode_lossy's file: with `kept`, the colour data of an encode storing the plane uncompressed
// beside that file's plane; the whole encode otherwise.
WebpResult<Bytes> lossy_file(const LossySource& source, std::uint8_t quality, const std::optional<Bytes>& icc,
                             std::size_t threads, std::uint64_t picture_pixels, const Bytes* kept) {
  if (kept) {
    auto colour = encode_colour_probe(source, quality, threads);
    if (!colour) return colour;
    if (auto out = with_colour_of(*kept, *colour)) return with_icc(std::move(*out), icc);
  }
  auto config = lossy_config(source.sns_strength(), clamp_quality(quality));
  if (!config) return std::unexpected(config.error());
  config->thread_level = threads > 1 ? 1 : 0;
  quicker_alpha_when_large(*config, picture_pixels ? picture_pixels : pixels_of(source.image()), source.has_alpha());
  return with_icc(source.encode(*config), icc);
}

}  // namespace

WebpResult<Bytes> encode_lossy(const LossySource& source, std::uint8_t quality, const std::optional<Bytes>& icc,
                               std::size_t threads, std::uint64_t picture_pixels) {
  return lossy_file(source, quality, icc, threads, picture_pixels, kept_plane(source, quality, picture_pixels));
}

WebpResult<Bytes> encode_lossy_preview(const LossySource& source, std::uint8_t quality, std::size_t threads) {
  return encode_colour_probe(source, quality, threads);
}

WebpResult<std::uint64_t> quick_preview_size(const LossySource& source, std::uint8_t quality) {
  auto config = lossy_config(source.sns_strength(), clamp_quality(quality));
  if (!config) return std::unexpected(config.error());
  config->method = 0;
  config->alpha_compression = 0;
  auto file = source.encode(*config);
  if (!file) return std::unexpected(file.error());
  return size_outside_alpha(*file);
}

WebpResult<std::uint64_t> plain_quick_size(const RgbaImage& image, std::uint8_t quality) {
  if (auto refused = check_encodable(image)) return std::unexpected(*refused);
  if (any_translucent(image)) return std::unexpected(message("图像含非不透明像素"));
  auto config = lossy_config(sns_strength_for(image), clamp_quality(quality));
  if (!config) return std::unexpected(config.error());
  config->method = 2;
  config->use_sharp_yuv = 0;
  auto checked = validated(*config);
  if (!checked) return std::unexpected(checked.error());
  auto file = encode_with_config(image, *checked);
  if (!file) return std::unexpected(file.error());
  return file->size();
}

std::uint64_t size_outside_alpha(ByteView file) {
  const auto alpha = chunk_of(file, "ALPH");
  return alpha ? file.size() - alpha->second : file.size();
}

WebpResult<Bytes> LossyFiles::at(std::uint8_t quality) {
  // A file keeping the method-5 plane is made from its colour data alone; the first whole file
  // lends its plane to the later ones that take the strongest coding.
  if (const Bytes* kept = kept_plane(source_, quality, 0)) return lossy_file(source_, quality, icc_, threads_, 0, kept);
  if (!first_) {
    auto file = lossy_file(source_, quality, icc_, threads_, 0, nullptr);
    if (file) first_ = *file;
    return file;
  }
  auto probe = encode_colour_probe(source_, quality, threads_);
  if (!probe) return probe;
  auto out = with_colour_of(*first_, *probe);
  if (!out) return lossy_file(source_, quality, icc_, threads_, 0, nullptr);
  return std::move(*out);
}

WebpResult<Bytes> encode_lossy_from_preview(const LossySource& source, ByteView preview, std::uint8_t quality,
                                            const std::optional<Bytes>& icc, std::size_t threads) {
  auto config = lossy_config(source.sns_strength(), clamp_quality(quality));
  if (!config) return std::unexpected(config.error());
  config->thread_level = threads > 1 ? 1 : 0;
  quicker_alpha_when_large(*config, pixels_of(source.image()), source.has_alpha());
  if (!source.has_alpha()) return with_icc(source.encode(*config), icc);
  if (const Bytes* kept = kept_plane(source, quality, 0))
    if (auto out = with_colour_of(*kept, preview)) return with_icc(std::move(*out), icc);
  // Should either part not come out, the whole file is encoded as it would be without a preview.
  auto flat = source.encode_over_flat_colour(*config);
  std::optional<Bytes> out;
  if (flat) out = with_colour_of(*flat, preview);
  if (!out) return encode_lossy(source, quality, icc, threads);
  return with_icc(std::move(*out), icc);
}

WebpResult<Bytes> encode_search(const RgbaImage& image, std::uint8_t quality) {
  if (auto refused = check_encodable(image)) return std::unexpected(*refused);
  auto config = search_config(sns_strength_for(image), clamp_quality(quality));
  if (!config) return std::unexpected(config.error());
  return encode_with_config(image, *config);
}

WebpResult<Bytes> encode_search(const LossySource& source, std::uint8_t quality) {
  Bytes out;
  if (auto ok = encode_search_into(source, quality, out); !ok) return std::unexpected(ok.error());
  return out;
}

WebpResult<void> encode_search_into(const LossySource& source, std::uint8_t quality, Bytes& out) {
  auto config = search_config(source.sns_strength(), clamp_quality(quality));
  if (!config) return std::unexpected(config.error());
  return source.encode_into(*config, out);
}

WebpResult<std::uint64_t> fast_lossless_size(const RgbaImage& image) {
  auto file = lossless_file(image, 0, 0, std::nullopt);
  if (!file) return std::unexpected(file.error());
  return file->size();
}

WebpResult<std::uint64_t> lossless_rows_size(const RgbaImage& image, std::uint32_t first_row, std::uint32_t rows) {
  if (auto refused = check_encodable(image)) return std::unexpected(*refused);
  if (rows == 0 || first_row >= image.height || rows > image.height - first_row)
    return std::unexpected(message("行带超出图像"));
  auto file = default_lossless_rows(image, first_row, rows);
  if (!file) return std::unexpected(file.error());
  return file->size();
}

WebpResult<Bytes> encode_near_lossless(const RgbaImage& image, std::uint8_t level, const std::optional<Bytes>& icc) {
  return with_icc(lossless_file(image, NEAR_LOSSLESS_QUALITY, NEAR_LOSSLESS_METHOD, level), icc);
}

WebpResult<std::uint64_t> fast_near_lossless_size(const RgbaImage& image, std::uint8_t level, int method,
                                                  float quality) {
  auto file = fast_near_lossless_file(image, level, method, quality);
  if (!file) return std::unexpected(file.error());
  return file->size();
}

WebpResult<Bytes> fast_near_lossless_file(const RgbaImage& image, std::uint8_t level, int method, float quality) {
  return lossless_file(image, quality, method, level);
}

namespace {
// A lossless configuration at method 1 and `quality` keeping every pixel exact, for the stand-ins.
WebpResult<WebPConfig> exact_method1_config(float quality) {
  auto config = base_config();
  if (!config) return std::unexpected(config.error());
  config->lossless = 1;
  config->quality = quality;
  config->method = 1;
  config->exact = 1;
  return validated(*config);
}
}  // namespace

WebpResult<std::uint64_t> near_lossless_stand_in_size(const RgbaImage& image, std::uint8_t level) {
  if (auto refused = check_encodable(image)) return std::unexpected(*refused);
  auto checked = exact_method1_config(40);
  if (!checked) return std::unexpected(checked.error());
  auto file = encode_with_config(near_lossless_residuals(image, level).residuals, *checked);
  if (!file) return std::unexpected(file.error());
  return file->size();
}

WebpResult<std::uint64_t> alpha_plane_stand_in_size(const RgbaImage& image, std::uint64_t below) {
  if (auto refused = check_encodable(image)) return std::unexpected(*refused);
  auto checked = exact_method1_config(100);
  if (!checked) return std::unexpected(checked.error());
  const std::uint32_t width = image.width, height = image.height;
  Bytes alpha(std::size_t{width} * height);
  for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = image.rgba[4 * i + 3];
  // The plane as a picture of its own, its levels in green (as libwebp codes a plane), after the
  // filter: each level less its left, upper or gradient prediction; the first row from the left and
  // the first column from above.
  RgbaImage plane;
  plane.width = width;
  plane.height = height;
  plane.rgba.assign(alpha.size() * 4, 0);
  auto coded = [&](int filter) -> WebpResult<std::uint64_t> {
    auto at = [&](std::uint32_t x, std::uint32_t y) { return int{alpha[std::size_t{y} * width + x]}; };
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        int predicted = 0;
        if (filter != 0 && (x > 0 || y > 0)) {
          if (y == 0)
            predicted = at(x - 1, 0);
          else if (x == 0)
            predicted = at(0, y - 1);
          else if (filter == 1)
            predicted = at(x - 1, y);
          else if (filter == 2)
            predicted = at(x, y - 1);
          else
            predicted = std::clamp(at(x - 1, y) + at(x, y - 1) - at(x - 1, y - 1), 0, 255);
        }
        std::uint8_t* px = &plane.rgba[4 * (std::size_t{y} * width + x)];
        px[1] = static_cast<std::uint8_t>(at(x, y) - predicted);
        px[3] = 255;
      }
    auto file = encode_with_config(plane, *checked);
    if (!file) return std::unexpected(file.error());
    return file->size();
  };
  const int guess = alpha_filter_guess(alpha.data(), static_cast<int>(width), static_cast<int>(height), width);
  std::uint64_t least = UINT64_MAX;
  for (const int filter : {guess, 0, 1, 2, 3}) {
    if (filter == guess && least != UINT64_MAX) continue;
    auto size = coded(filter);
    if (!size) return size;
    least = std::min(least, *size);
    if (least < below) break;
  }
  return least;
}

WebpResult<Bytes> embed_icc(ByteView webp, ByteView icc) {
  MuxPtr mux = open_mux(webp, true);
  if (!mux) return std::unexpected(message("WebPMuxCreate 解析自家产物失败"));
  WebPData profile{icc.data(), icc.size()};
  WebPMuxError err = WebPMuxSetChunk(mux.get(), "ICCP", &profile, 1);
  if (err != WEBP_MUX_OK) return std::unexpected(WebpFailure{static_cast<int>(err)});
  return assemble(mux.get());
}

EngineError WebpFailure::to_error() const {
  if (auto* text = std::get_if<std::string>(&value)) return EngineError::encode(*text);
  return EngineError::webp_status(std::get<int>(value));
}

WebpResult<Bytes> strip_metadata_chunks(ByteView data, bool also_icc) {
  MuxPtr mux = open_mux(data, true);
  if (!mux) return std::unexpected(WebpFailure{std::string("WebPMuxCreate 解析容器失败")});
  for (const char* id : {"EXIF", "XMP ", "ICCP"}) {
    if (!also_icc && std::strcmp(id, "ICCP") == 0) continue;
    WebPMuxError err = WebPMuxDeleteChunk(mux.get(), id);
    if (err != WEBP_MUX_OK && err != WEBP_MUX_NOT_FOUND) return std::unexpected(WebpFailure{static_cast<int>(err)});
  }
  return assemble(mux.get());
}

}  // namespace kelvane::webp_encoder
