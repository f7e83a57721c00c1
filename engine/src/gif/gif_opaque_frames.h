// Animated GIF output for frames without transparency (screen recordings), holding only one byte a
// pixel: each RGBA frame is read once, mapped onto the shared palette, and from then on every
// candidate file, canvas comparison and check works from the palette indices. The files written
// are byte for byte those of the general encoder, which keeps every frame's RGBA canvas.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "base/types.h"
#include "quality/quantize.h"

namespace kelvane::gif_encoder {

// `frames` are width x height RGBA frames, every alpha 255; `palette` holds 1 to 255 colours.
Result<PathOutput> encode_opaque_frames(std::uint32_t width, std::uint32_t height, std::span<const ByteView> frames,
                                        std::span<const std::uint16_t> delays, std::optional<std::uint16_t> loop_count,
                                        const quantize::Palette& palette, float tolerance, const Limits& limits);

}  // namespace kelvane::gif_encoder
