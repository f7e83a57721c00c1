// GIF output: RGBA frames to an animated GIF, and the optimiser of GIF input that keeps it a GIF.
// Every candidate file is decoded again and kept only when it shows exactly the intended frames.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "base/types.h"
#include "gif/gif_types.h"
#include "quality/quantize.h"

namespace kelvane::gif_encoder {

// Equally sized RGBA frames (back to back) with one delay each, to a GIF89a file under one shared
// palette. No loop count loops forever.
Result<PathOutput> encode_rgba_frames(std::uint32_t width, std::uint32_t height, ByteView frames,
                                      std::span<const std::uint16_t> delays, std::optional<std::uint16_t> loop_count,
                                      const CompressOptions& options);

// A smaller GIF of the same frames: lossless re-assembly first, then (smart, extreme, custom up to
// 94) a shared re-quantised palette held to a per-frame quality gate. Falls back to the input bytes.
Result<PathOutput> optimize(ByteView input, GifAnimation anim, const CompressOptions& options);

// Indices of one RGBA frame in the palette; alpha 0 gives the transparent index P (the palette
// size). With a tolerance above 0 a pixel may take its left or upper neighbour's index when that
// costs at most the tolerance more than its nearest entry, lengthening runs.
Bytes map_to_palette(ByteView rgba, std::uint32_t width, std::uint32_t height, const quantize::Palette& palette,
                     float tolerance);

// A palette of at most `max_colors` opaque colours for all frames, from at most about a million
// sampled opaque pixels; none when no pixel is opaque.
std::optional<quantize::Palette> shared_palette(std::span<const ByteView> frames, std::uint16_t max_colors);

// 3x3 median of the opaque neighbours' channels for every opaque pixel; alpha-0 pixels become 0.
Bytes median_denoise(ByteView rgba, std::uint32_t width, std::uint32_t height);

}  // namespace kelvane::gif_encoder
