// Mapping an RGBA image onto a palette: serial Floyd-Steinberg error diffusion in linear light with
// entries chosen in Oklab, and the structure-adaptive entry that computes a per-pixel strength map
// on worker threads first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/types.h"
#include "quality/quantize.h"

namespace kelvane::dither {

struct DitherParams {
  float strength = 1.0f;        // share of the error diffused, clamped to 0..1
  float dead_zone_low = 0.0f;   // at or below this (square root of the palette distance) nothing is diffused
  float dead_zone_high = 0.0f;  // from this distance on the full error is diffused
  bool serpentine = true;       // odd rows walked right to left
};

// Marked square blocks of 2^shift pixels: one byte per block, row-major; non-zero marks the block.
// A view: the caller owns the bytes for the duration of the call.
struct BlockMask {
  std::span<const std::uint8_t> blocks;
  std::uint32_t blocks_per_row = 0;
  std::uint8_t shift = 0;

  bool marks(std::uint32_t x, std::uint32_t y) const;
};

// Maps every pixel to a palette index (row-major, width x height bytes) and rewrites the pixel to
// its entry's colour. Empty image or palette: all zeros, image untouched. The strength map, when
// given, holds one byte per pixel scaling the strength by byte / 255. Throws InternalFault when the
// image buffer or the strength map is shorter than the image.
Bytes dither_rows(RgbaImage& image, const quantize::Palette& palette, const DitherParams& params,
                  const std::optional<BlockMask>& mask, std::optional<std::span<const std::uint8_t>> strength_map);

// The same mapping reading `source` and writing every pixel's entry colour to `out` (RGBA, at least
// width x height pixels; it may be the source's own buffer) and every index to `indices` (at least
// width x height bytes). Empty image or palette: zero indices, `out` a copy of the source.
void dither_rows_to(const RgbaImage& source, std::span<std::uint8_t> out, std::span<std::uint8_t> indices,
                    const quantize::Palette& palette, const DitherParams& params, const std::optional<BlockMask>& mask,
                    std::optional<std::span<const std::uint8_t>> strength_map);

// The same mapping in bands of DIFFUSION_BAND_ROWS rows on up to `threads` threads, for pictures
// so large that one thread's pass takes too long. Each band below the first starts from the error
// its DIFFUSION_LEAD_IN_ROWS rows above leave (diffused again, written nowhere), so bands join
// without a seam; the bands are fixed by the picture alone, so the result does not depend on the
// thread count. A picture of one band comes out as dither_rows_to's. `out` may be the source's buffer.
inline constexpr std::size_t DIFFUSION_BAND_ROWS = 1024;
inline constexpr std::size_t DIFFUSION_LEAD_IN_ROWS = 32;
void dither_rows_banded_to(const RgbaImage& source, std::span<std::uint8_t> out, std::span<std::uint8_t> indices,
                           const quantize::Palette& palette, const DitherParams& params,
                           const std::optional<BlockMask>& mask,
                           std::optional<std::span<const std::uint8_t>> strength_map, std::size_t threads);

// How dither_rows_to does a pixel's arithmetic: the four channels in the lanes of one vector, or
// one at a time. Both give the same bits; the second is the reference the first is checked against.
enum class DiffusionInstructions : std::uint8_t { Vector, Scalar };
void dither_rows_to(const RgbaImage& source, std::span<std::uint8_t> out, std::span<std::uint8_t> indices,
                    const quantize::Palette& palette, const DitherParams& params, const std::optional<BlockMask>& mask,
                    std::optional<std::span<const std::uint8_t>> strength_map, DiffusionInstructions instructions);

// Error diffusion whose strength follows the palette's structure in the image: full at palette
// boundaries, weaker where boundaries crowd or the image changes steeply. The first pass runs on
// up to `threads` worker threads (none: the processors online); the result does not depend on it.
Bytes dither_to_indices_structure_adaptive(RgbaImage& image, const quantize::Palette& palette,
                                           const DitherParams& params,
                                           std::optional<std::size_t> threads = std::nullopt);
// The same reading `source` and writing to `out` and `indices` as dither_rows_to does.
void dither_structure_adaptive_to(const RgbaImage& source, std::span<std::uint8_t> out, std::span<std::uint8_t> indices,
                                  const quantize::Palette& palette, const DitherParams& params,
                                  std::optional<std::size_t> threads = std::nullopt);

// The same with the diffusion in bands as dither_rows_banded_to does it, both passes on up to
// `threads` threads; the result does not depend on the thread count.
void dither_structure_adaptive_banded_to(const RgbaImage& source, std::span<std::uint8_t> out,
                                         std::span<std::uint8_t> indices, const quantize::Palette& palette,
                                         const DitherParams& params, std::size_t threads);

// The strength map (diffusion strength x 255 per pixel) of the structure-adaptive entry, from the
// plain nearest-entry indices and the gradient bytes of the first pass.
Bytes structure_strength_map(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> gradient,
                             const quantize::Palette& palette, std::uint32_t width, std::uint32_t height);

// One band of the first pass: the plain nearest-entry index and the gradient byte of each pixel.
struct BandTask {
  std::span<const std::uint8_t> pixels;  // the whole image, RGBA, row-major
  const quantize::Palette* palette = nullptr;
  std::span<std::uint8_t> indices;  // this band's rows of the index map
  std::span<std::uint8_t> edges;    // this band's rows of the gradient map
  std::uint64_t width = 0;
  std::uint64_t first_row = 0;
  std::uint64_t rows = 0;
};
void dither_band_worker(const BandTask& task);

// Row ranges of the first pass: one band below 256 rows, else eight bands of ceil(height / 8) rows
// (fewer when the rounding leaves the last ones empty). Each band restarts its lookup hint.
std::size_t band_height(std::uint32_t height);

}  // namespace kelvane::dither
