// Animated WebP over libwebp's demuxer, animation decoder and animation encoder. Decoding walks the
// RIFF container itself first, so that limits are enforced and the container is cross-checked with
// libwebp before any frame is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/types.h"
#include "webp/webp_encoder.h"

namespace kelvane::webp_encoder {

// One displayed frame: the whole canvas after compositing (width and height are the canvas's).
struct WebpFrame : RgbaImage {
  std::int32_t timestamp_ms = 0;  // as libwebp's animation decoder reports it with the frame
};

struct WebpAnimation {
  std::vector<WebpFrame> frames;  // display order
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  std::uint32_t loop_count = 0;  // 0: endless
};

// A full-canvas frame to encode: a view of RGBA pixels (width * height * 4 bytes, tightly packed)
// that the caller keeps alive for the call, and the frame's start time.
struct TimedFrame {
  ByteView rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t timestamp_ms = 0;

  static TimedFrame of(const RgbaImage& image, std::int32_t timestamp_ms) {
    return {image.rgba, image.width, image.height, timestamp_ms};
  }
};

// Lossy, lossless or near-lossless frames; any other value is coded as lossless.
enum class WebpFrameMode : std::uint8_t { Lossy = 0, Lossless = 1, NearLossless = 2 };

// The lossy quality an animation is encoded at in each mode; none for Lossless (lossless frames).
// A size target is not pursued for animations.
std::optional<std::uint8_t> animation_quality(const QualityMode& mode);

// What the container walk found: the canvas (VP8X, else the largest frame extent) and the number
// of ANMF frames.
struct AnimationDirectory {
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  std::uint32_t frame_count = 0;
};

// Walks the RIFF chunks of an animated WebP without decoding anything; Decode errors naming WebP.
Result<AnimationDirectory> walk_animation_container(ByteView data);

// Every frame of an animated WebP as full-canvas RGBA, under the pixel, memory, frame and
// animation-pixel limits (all checked before libwebp decodes a frame).
Result<WebpAnimation> decode_animation(ByteView data, const Limits& limits);

// Encodes full-canvas frames into an animated WebP ending at end_timestamp_ms. `quality` is the
// lossy quality (clamped to 1..100) or the near-lossless level (at most 100). Nothing partial is
// returned: one bad frame fails the whole animation.
WebpResult<Bytes> encode_animation_with(std::span<const TimedFrame> frames, std::int32_t canvas_width,
                                        std::int32_t canvas_height, std::int32_t end_timestamp_ms,
                                        std::int32_t loop_count, WebpFrameMode mode, std::uint8_t quality);

}  // namespace kelvane::webp_encoder
