/*
 * Turns a decoded GIF into a WebP and fills in the path result itself instead of going through
 * finish, so the GIF is not handed back here even if it is smaller. compress_gif_to_webp decodes
 * under the reduced budget and passes the frames on by move; compress then picks the still or the
 * animated encoder by frame count.
 */
#include "pipeline/gif_to_webp.h"

#include <algorithm>
#include <vector>

#include "gif/gif_decode.h"
#include "webp/webp_anim.h"
#include "webp/webp_encoder.h"

namespace kelvane::gif_to_webp {

// Delays 0 and 1 give 10 * 10 = 100 ms, while 2 gives 20 ms. The largest delay gives 655,350 ms,
// well within the type.
std::int32_t frame_duration_ms(std::uint16_t delay_cs) { return 10 * (delay_cs < 2 ? 10 : std::int32_t{delay_cs}); }

Result<PathOutput> compress(std::uint64_t input_size, GifAnimation gif, const CompressOptions& options) {
  const std::optional<std::uint8_t> quality = webp_encoder::animation_quality(options.mode);
  const auto frame_count = static_cast<std::uint32_t>(gif.frames.size());
  webp_encoder::WebpResult<Bytes> encoded;
  if (gif.frames.size() == 1) {
    RgbaImage image;
    image.rgba = std::move(gif.frames.front().canvas);
    image.width = gif.frames.front().width;
    image.height = gif.frames.front().height;
    encoded = webp_encoder::encode(image, quality.has_value(), quality.value_or(100), std::nullopt);
  } else {
    std::vector<webp_encoder::TimedFrame> timed;
    timed.reserve(gif.frames.size());
    std::int64_t time = 0;
    for (const GifFrame& frame : gif.frames) {
      timed.push_back({frame.canvas, frame.width, frame.height, static_cast<std::int32_t>(time)});
      // Each frame is stored with its start time, so delays of 5, 0 and 10 give starts 0, 50 and
      // 150 and a total of 250 ms. The sum is capped because timestamps are passed as 32-bit
      // values.
      time = std::min<std::int64_t>(time + frame_duration_ms(frame.delay), INT32_MAX);
    }
    // In WebP a loop count of 0 means endless.
    const std::int32_t loop = gif.loop_finite ? gif.loop_count : 0;
    encoded = webp_encoder::encode_animation_with(
        timed, gif.width, gif.height, static_cast<std::int32_t>(time), loop,
        quality ? webp_encoder::WebpFrameMode::Lossy : webp_encoder::WebpFrameMode::Lossless, quality.value_or(100));
  }
  // The size must be read before the next line clears the animation.
  const std::uint32_t width = gif.width, height = gif.height;
  gif = GifAnimation{};  // the frames are no longer needed, whatever the outcome
  if (!encoded) return fail(encoded.error().to_error());

  PathOutput out;
  out.data = std::move(*encoded);
  out.format = ConcreteFormat::Webp;
  out.input_format = InputFormat::GIF;
  out.width = width;
  out.height = height;
  out.input_size = input_size;
  out.output_size = out.data.size();
  out.ratio = input_size == 0 ? 0.0 : static_cast<double>(out.output_size) / static_cast<double>(input_size);
  out.quality = quality;  // present only for lossy output
  out.progressive = false;
  out.attempts = 1;
  out.frame_count = frame_count;
  return out;
}

}  // namespace kelvane::gif_to_webp

namespace kelvane::pipeline {

Result<PathOutput> compress_gif_to_webp(ByteView input, const CompressOptions& options) {
  CompressOptions reduced = options;
  reduced.limits.max_memory_bytes /= 3;
  auto gif = gif_decode::decode(input, reduced.limits);
  if (!gif) return fail(gif.error());
  return gif_to_webp::compress(input.size(), std::move(*gif), reduced);
}

}  // namespace kelvane::pipeline
