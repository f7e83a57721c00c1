// Frame-by-frame readers of animated GIF (giflib, with our own disposal compositing) and WebP
// (libwebp's animation decoder) for animation sequences. The bytes must outlive the source.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "animation_sequence.h"

namespace kelvane {

// Canvases larger than this many pixels are not read.
inline constexpr std::uint64_t kMaxAnimationCanvasPixels = 100'000'000;

// None when the bytes are not a GIF, are damaged or cut short, or the canvas is too large. The
// whole block structure is walked first, so a file that ends early is refused before any decoding.
std::unique_ptr<KVAnimationSource> openGifAnimation(std::span<const std::uint8_t> bytes);

// None when the bytes are not a complete WebP file or the canvas is too large.
std::unique_ptr<KVAnimationSource> openWebPAnimation(std::span<const std::uint8_t> bytes);

}  // namespace kelvane
