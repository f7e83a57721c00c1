/*
 * Turns animated WebP bytes into full-canvas RGBA frames, and such frames back into an animated
 * file. Decoding reads the canvas size and frame count from the chunk headers, applies the limits
 * to them, and refuses the file if libwebp's demuxer or animation decoder reports other numbers.
 * Encoding passes the frames in order to one libwebp encoder, closes the sequence with the end
 * time, and copies out the assembled file. Failures return early, and the libwebp objects are held
 * by guards that free them on those paths.
 */
#include "webp/webp_anim.h"

#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/limits.h"

namespace kelvane::webp_encoder {
namespace {

constexpr InputFormat WEBP = InputFormat::WebP;

std::unexpected<EngineError> webp_error(const char* message) { return fail(EngineError::decode(WEBP, message)); }
std::unexpected<WebpFailure> failure(const char* message) { return std::unexpected(WebpFailure{std::string(message)}); }
// Carries a libwebp status instead of a text. A literal 0 selects this overload, as an exact match
// for int, and not the pointer one.
std::unexpected<WebpFailure> failure(int status) { return std::unexpected(WebpFailure{status}); }

// Little-endian and without a bounds check: the caller must know that the three bytes (four for
// read_u32) are present.
std::uint32_t read_u24(ByteView d, std::uint64_t at) {
  return std::uint32_t{d[at]} | std::uint32_t{d[at + 1]} << 8 | std::uint32_t{d[at + 2]} << 16;
}
std::uint32_t read_u32(ByteView d, std::uint64_t at) { return read_u24(d, at) | std::uint32_t{d[at + 3]} << 24; }
bool is_id(ByteView d, std::uint64_t at, const char* id) { return std::memcmp(d.data() + at, id, 4) == 0; }

struct DemuxDelete {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
struct AnimEncoderDelete {
  void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};
struct WebpBufferFree {
  void operator()(const std::uint8_t* p) const { WebPFree(const_cast<std::uint8_t*>(p)); }
};

// Frees a picture on every way out; the picture starts zeroed, so freeing before (or after a
// failed) WebPPictureInit releases nothing.
struct PictureGuard {
  WebPPicture* picture;
  ~PictureGuard() { WebPPictureFree(picture); }
};

// Initialises an ARGB picture of the frame's size and imports its RGBA rows.
std::optional<WebpFailure> import_frame(WebPPicture& picture, const TimedFrame& frame) {
  if (!WebPPictureInit(&picture)) return WebpFailure{std::string("WebPPictureInit 失败")};
  picture.use_argb = 1;
  picture.width = static_cast<int>(frame.width);
  picture.height = static_cast<int>(frame.height);
  // The stride is passed as an int: 536870911 * 4 is 2147483644 and still fits, one pixel more
  // would not. The check has to come before the multiplication below.
  if (frame.width > 536'870'911u) return WebpFailure{std::string("stride 溢出")};
  if (!WebPPictureImportRGBA(&picture, frame.rgba.data(), static_cast<int>(frame.width * 4)))
    return WebpFailure{picture.error_code};
  return std::nullopt;
}

// The still encoder's transparency rule (sns_strength_for) on a frame view, with the sampling step
// computed once for the whole canvas: 25 when at least 5 % of the samples are not opaque, else 50.
int sns_strength(const TimedFrame& frame, std::uint64_t step) {
  std::uint64_t samples = 0, translucent = 0;
  for (std::uint64_t y = 0; y < frame.height; y += step) {
    for (std::uint64_t x = 0; x < frame.width; x += step) {
      ++samples;
      if (frame.rgba[(y * frame.width + x) * 4 + 3] != 255) ++translucent;
    }
  }
  // The threshold is inclusive: 1 translucent sample in 20 is exactly 0.05 and gives 25.
  return samples > 0 && static_cast<double>(translucent) / static_cast<double>(samples) >= 0.05 ? 25 : 50;
}

// The frame configuration of one mode; lossy frames take the still lossy settings with the faster
// method, since an animation encodes many frames.
WebpResult<WebPConfig> frame_config(WebpFrameMode mode, std::uint8_t quality, int sns_strength) {
  WebPConfig config;
  if (mode == WebpFrameMode::Lossy) {
    auto lossy = lossy_config(sns_strength, static_cast<float>(std::clamp<int>(quality, 1, 100)));
    if (!lossy) return std::unexpected(lossy.error());
    config = *lossy;
    // lossy_config has already validated its settings, and both values set here lie within
    // libwebp's ranges, so this branch needs no second validation.
    config.method = 4;
    config.pass = 1;
  } else {
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75)) return failure("WebPConfigInit 失败");
    config.lossless = 1;
    config.quality = 100;
    config.method = 6;
    if (mode == WebpFrameMode::NearLossless) {
      config.near_lossless = std::min<int>(quality, 100);
      // Lets libwebp change the colour under fully transparent pixels, which plain lossless frames
      // keep through exact = 1.
      config.exact = 0;
    } else {
      config.exact = 1;
    }
    if (!WebPValidateConfig(&config)) return failure("无损 WebPConfig 校验未过");
  }
  config.thread_level = 0;
  return config;
}

WebpFrameMode normalised(WebpFrameMode mode) {
  const auto value = static_cast<std::uint8_t>(mode);
  if (value == 0) return WebpFrameMode::Lossy;
  if (value == 2) return WebpFrameMode::NearLossless;
  return WebpFrameMode::Lossless;
}

}  // namespace

std::optional<std::uint8_t> animation_quality(const QualityMode& mode) {
  switch (mode.tag) {
    case QualityTag::Smart:
    case QualityTag::HighFidelity: return 82;
    case QualityTag::Extreme: return 70;
    // Passed on as given; frame_config bounds it for lossy frames, where 0 becomes 1.
    case QualityTag::Custom: return mode.quality;
    case QualityTag::TargetSize: return 78;
    case QualityTag::Lossless: return std::nullopt;
  }
  return 82;
}

Result<AnimationDirectory> walk_animation_container(ByteView d) {
  if (d.size() < 12 || !is_id(d, 0, "RIFF") || !is_id(d, 8, "WEBP")) return webp_error("WebP RIFF 头非法或截断");
  const std::uint64_t riff_size = read_u32(d, 4);
  // The declared size leaves out the 8 bytes of tag and length. Data after the RIFF chunk is
  // accepted, and the walk does not enter it.
  if (riff_size + 8 > d.size()) return webp_error("WebP RIFF 声明长度超过输入");
  // 12 is the WEBP tag (4) plus one chunk header (8), the least that lets the loop below read a
  // header.
  if (riff_size < 12) return webp_error("动图 WebP 无法取得有效画布尺寸");

  bool have_vp8x = false;
  std::uint32_t vp8x_width = 0, vp8x_height = 0, frames = 0;
  std::uint64_t extent_x = 0, extent_y = 0;
  // position <= riff_size keeps every chunk header inside the declared (and present) RIFF data.
  for (std::uint64_t position = 12; position <= riff_size;) {
    const std::uint64_t size = read_u32(d, position + 4);
    const std::uint64_t end = position + 8 + size;
    // The sums are 64-bit, so a size near 2^32 cannot wrap. The padding byte is not counted, so an
    // odd last chunk may lack it.
    if (end > riff_size + 8) return webp_error("WebP chunk 数据截断");
    const std::uint64_t payload = position + 8;
    if (is_id(d, position, "ANMF")) {
      if (position + 24 > d.size()) return webp_error("ANMF 帧头截断");
      if (frames == UINT32_MAX) return webp_error("WebP 动图帧数溢出");
      const std::uint64_t x = 2 * std::uint64_t{read_u24(d, payload)};
      const std::uint64_t y = 2 * std::uint64_t{read_u24(d, payload + 3)};
      // Offsets are stored halved and sizes less one: a stored x of 5 and width of 99 mean x = 10
      // and a right edge of 10 + 99 + 1 = 110.
      extent_x = std::max(extent_x, x + read_u24(d, payload + 6) + 1);
      extent_y = std::max(extent_y, y + read_u24(d, payload + 9) + 1);
      ++frames;
    } else if (is_id(d, position, "VP8X")) {
      if (position + 18 > d.size()) return webp_error("VP8X chunk 截断");
      vp8x_width = read_u24(d, payload + 4) + 1;
      vp8x_height = read_u24(d, payload + 7) + 1;
      have_vp8x = true;
    }
    // Chunks start at even distances: a 5-byte payload at position 12 ends at 25, and the next
    // header is at 26.
    position = end + (size & 1);
  }

  AnimationDirectory dir;
  // Extents stay below 2^26, so they fit the 32-bit canvas fields.
  dir.canvas_width = have_vp8x ? vp8x_width : static_cast<std::uint32_t>(extent_x);
  dir.canvas_height = have_vp8x ? vp8x_height : static_cast<std::uint32_t>(extent_y);
  dir.frame_count = frames;
  // With neither VP8X nor ANMF the canvas is 0 x 0 and fails here, so the frame check below
  // catches files that have VP8X but no frames.
  if (dir.canvas_width == 0 || dir.canvas_height == 0) return webp_error("动图 WebP 无法取得有效画布尺寸");
  if (frames == 0) return webp_error("动图 WebP 无 ANMF 帧");
  return dir;
}

Result<WebpAnimation> decode_animation(ByteView data, const Limits& limits) {
  auto walked = walk_animation_container(data);
  if (!walked) return fail(walked.error());
  const AnimationDirectory dir = *walked;
  const std::uint64_t pixels = std::uint64_t{dir.canvas_width} * dir.canvas_height;
  const std::uint64_t n = dir.frame_count;

  if (auto within = check_limits(dir.canvas_width, dir.canvas_height, limits); !within) return fail(within.error());
  if (n > limits.max_frames) return fail(EngineError::limit(LimitError::frames(dir.frame_count, limits.max_frames)));
  if (const auto total = sat_mul(pixels, n); total > limits.max_animation_pixels)
    return fail(EngineError::limit(LimitError::animation_pixels(total, limits.max_animation_pixels)));

  const WebPData bytes{data.data(), data.size()};
  std::uint32_t demux_loop = 0;
  {
    // The inner scope releases the demuxer before the animation decoder is created; only the loop
    // count is kept, to be compared with the decoder's.
    std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&bytes));
    if (!demux) return webp_error("WebPDemux 无法解析动图容器");
    const auto get = [&](WebPFormatFeature feature) { return WebPDemuxGetI(demux.get(), feature); };
    if (get(WEBP_FF_CANVAS_WIDTH) != dir.canvas_width || get(WEBP_FF_CANVAS_HEIGHT) != dir.canvas_height ||
        get(WEBP_FF_FRAME_COUNT) != dir.frame_count)
      return webp_error("RIFF walker 与 demux 动图目录不一致");
    demux_loop = get(WEBP_FF_LOOP_COUNT);
  }

  // Every decoded frame is held at full canvas size, plus libwebp's own canvases and the input.
  std::uint64_t needed = sat_mul(sat_mul(pixels, n), 4);
  needed = sat_add(needed, sat_mul(pixels, MEMORY_BYTES_PER_PIXEL));
  needed = sat_add(needed, data.size());
  needed = sat_add(needed, sat_mul(n, 80));
  if (needed > limits.max_memory_bytes)
    return fail(EngineError::limit(LimitError::memory(needed, limits.max_memory_bytes)));

  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return webp_error("WebPAnimDecoderOptionsInit 失败");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // The decoder reads the caller's bytes in place, so `data` must stay alive until it is deleted.
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(WebPAnimDecoderNew(&bytes, &options));
  if (!decoder) return webp_error("WebPAnimDecoderNew 无法解析动图容器");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return webp_error("WebPAnimDecoderGetInfo 失败");
  if (info.canvas_width != dir.canvas_width || info.canvas_height != dir.canvas_height ||
      info.frame_count != dir.frame_count || info.loop_count != demux_loop)
    return webp_error("动图容器目录与解码器元数据不一致");

  WebpAnimation animation;
  animation.canvas_width = dir.canvas_width;
  animation.canvas_height = dir.canvas_height;
  animation.loop_count = info.loop_count;
  animation.frames.reserve(dir.frame_count);
  // The canvas size was checked against the decoder's own, so each canvas holds exactly this much.
  const std::size_t frame_bytes = static_cast<std::size_t>(pixels) * 4;
  while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas)
      return webp_error("动图帧解码失败（帧数据损坏或截断）");
    WebpFrame frame;
    // The canvas belongs to the decoder and is overwritten by the next call, so each frame needs
    // its own copy.
    frame.rgba.assign(canvas, canvas + frame_bytes);
    frame.width = dir.canvas_width;
    frame.height = dir.canvas_height;
    // libwebp reports the time at which a frame ends, whereas TimedFrame takes its start: frames
    // lasting 100 and 50 ms arrive here as 100 and 150, but are encoded with 0 and 100.
    frame.timestamp_ms = timestamp;
    animation.frames.push_back(std::move(frame));
  }
  if (animation.frames.empty()) return webp_error("动图不含任何可解码帧");
  return animation;
}

WebpResult<Bytes> encode_animation_with(std::span<const TimedFrame> frames, std::int32_t canvas_width,
                                        std::int32_t canvas_height, std::int32_t end_timestamp_ms,
                                        std::int32_t loop_count, WebpFrameMode mode, std::uint8_t quality) {
  if (frames.empty()) return failure("动图 WebP 至少需 1 帧");
  if (canvas_width <= 0 || canvas_height <= 0) return failure("动图画布尺寸非法");
  mode = normalised(mode);

  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) return failure("WebPAnimEncoderOptionsInit 失败（libwebp ABI 不兼容）");
  options.anim_params.bgcolor = 0;
  options.anim_params.loop_count = loop_count;
  options.minimize_size = 1;
  // Mixing lets libwebp choose lossy or lossless coding for each frame; it stays off in the
  // lossless modes so that no frame turns lossy.
  options.allow_mixed = mode == WebpFrameMode::Lossy ? 1 : 0;
  std::unique_ptr<WebPAnimEncoder, AnimEncoderDelete> encoder(
      WebPAnimEncoderNew(canvas_width, canvas_height, &options));
  if (!encoder) return failure("WebPAnimEncoderNew 失败（画布过大或 OOM）");

  const auto width = static_cast<std::uint32_t>(canvas_width);
  const auto height = static_cast<std::uint32_t>(canvas_height);
  // One step serves every frame because the loop refuses any whose size differs from the canvas.
  // At 4000 x 3000 it is 8, the square root of 60 rounded up.
  const std::uint64_t step = sample_step(width, height);
  for (const TimedFrame& frame : frames) {
    if (frame.width != width || frame.height != height || frame.rgba.size() < std::uint64_t{width} * height * 4)
      return failure("动图帧尺寸与画布不一致（路线 A 须喂合成全画布帧）");
    const int sns = mode == WebpFrameMode::Lossy ? sns_strength(frame, step) : 0;
    auto config = frame_config(mode, quality, sns);
    if (!config) return std::unexpected(config.error());

    WebPPicture picture{};
    PictureGuard guard{&picture};
    if (auto failed = import_frame(picture, frame)) return std::unexpected(*failed);
    // libwebp derives a frame's duration from the timestamp that follows it, so the times must not
    // run backwards.
    if (!WebPAnimEncoderAdd(encoder.get(), &picture, frame.timestamp_ms, &*config)) return failure(picture.error_code);
  }
  // The null frame only closes the last duration: starts of 0 and 100 with an end of 150 give 100
  // and 50 ms. Without a picture there is no error code to pass on, hence status 0.
  if (!WebPAnimEncoderAdd(encoder.get(), nullptr, end_timestamp_ms, nullptr)) return failure(0);

  WebPData assembled;
  WebPDataInit(&assembled);
  const bool ok = WebPAnimEncoderAssemble(encoder.get(), &assembled);
  // Ownership is taken before the result is checked, so the buffer is freed on failure too; a null
  // pointer is left alone.
  std::unique_ptr<const std::uint8_t, WebpBufferFree> owned(assembled.bytes);
  if (!ok || !assembled.bytes || assembled.size == 0) return failure(0);
  return Bytes(assembled.bytes, assembled.bytes + assembled.size);
}

}  // namespace kelvane::webp_encoder
