// GIF decoding: a structural walk of the raw blocks that refuses malformed and over-limit files
// before any canvas memory exists, then giflib for the LZW data and our own frame compositing.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.h"
#include "base/types.h"
#include "gif/gif_types.h"

namespace kelvane::gif_decode {

// Every frame of the file composited onto the full canvas (straight-alpha RGBA; the canvas starts
// transparent and the background colour is never painted), with each frame's stored form, the
// global table, the loop setting and the screen size. Frame count, canvas pixels times frames and
// running memory estimates are held to the limits.
Result<GifAnimation> decode(ByteView data, const Limits& limits);

// As decode, but with a sink every frame is handed to it in turn instead of being kept (the
// animation comes back without frames), so only one canvas lives at a time; the limits and memory
// estimates are those of decode. A sink that returns false ends decoding with an error.
using FrameSink = std::function<bool(GifFrame&&)>;
Result<GifAnimation> decode_each(ByteView data, const Limits& limits, const FrameSink& sink);

// The first composited frame as a still image; the limits still apply to every frame of the file.
Result<DecodedImage> decode_first_frame(ByteView data, const Limits& limits);

// Sets every pixel of the rectangle to (0, 0, 0, 0).
void clear_rect(Bytes& canvas, std::uint32_t canvas_width, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                std::uint32_t height);
// Copies a saved width * height * 4 block back into the rectangle, row by row.
void restore_rect(Bytes& canvas, std::uint32_t canvas_width, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                  std::uint32_t height, ByteView saved);

// Decode errors naming GIF.
EngineError gif_error(std::string message);

}  // namespace kelvane::gif_decode
