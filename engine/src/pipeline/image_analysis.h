// Looks taken at an image before palette quantisation or a quality search: histograms whose cost
// stays bounded on large or very colourful images, the map of smooth-gradient tiles that dithering
// treats gently, and the point-sampled preview and the crops that searches run on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/types.h"
#include "quality/dither.h"
#include "quality/histogram.h"

namespace kelvane::pipeline {

// One byte per 32 x 32 tile (4 x 4 blocks of 8 x 8), row-major: 1 where the tile is a smooth
// gradient, 0 elsewhere.
struct GradientTileMask {
  static constexpr std::uint8_t SHIFT = 5;

  Bytes tiles;
  std::uint32_t tiles_per_row = 0;
  std::uint8_t shift = SHIFT;

  std::size_t marked() const;
  // The view the dithering reads; valid while this mask lives.
  dither::BlockMask view() const { return {tiles, tiles_per_row, shift}; }
};

// Histograms are exact up to 1,048,576 pixels and 262,144 colours, sampled beyond.
inline constexpr std::uint64_t EXACT_HISTOGRAM_PIXELS = 1'048'576;
inline constexpr std::size_t LARGE_SAMPLE_COUNT = 1'048'576;
inline constexpr std::size_t SMALL_SAMPLE_COUNT = 262'144;
inline constexpr std::size_t MAX_HISTOGRAM_COLOURS = 262'144;

// The histogram palettes are built from.
histogram::Histogram palette_histogram(const RgbaImage& image);
// A sampled histogram whose counts favour pixels of smooth areas.
histogram::Histogram smoothness_histogram(const RgbaImage& image);
// A sample may miss every fully opaque or fully transparent pixel, and a palette without them
// turns solid areas translucent: adds one opaque colour and the transparent key when missing.
void ensure_alpha_extremes(ByteView rgba, histogram::Histogram& histogram);

// Tiles whose 8 x 8 block means change in small steps that mostly point one way; none when no
// tile qualifies or the image is under two blocks in either direction.
std::optional<GradientTileMask> gradient_tile_mask(const RgbaImage& image);

// The search preview: a point-sampled copy of at most about `budget` pixels (every step-th pixel of every step-th row
// from the top-left corner); none when the image has no more pixels than the budget. The image must hold width * height
// * 4 bytes. The rows are copied on up to `threads` threads; the preview does not depend on their number.
std::optional<RgbaImage> sampled_preview(const RgbaImage& image, std::uint64_t budget, std::size_t threads = 1);

// A rectangle of a picture, in pixels.
struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

// Pictures above this many pixels search their quality on a few crops of themselves (see
// search_crops), not on the whole or a point-sampled preview: at 100 Mpx a search at full size took
// several times the 20-second budget on two cores, while below it the searches stay within a few
// seconds and keep the files they always made.
inline constexpr std::uint64_t CROP_SEARCH_FROM = 16'777'216;
// The side of each crop, a whole number of 64-pixel superblocks (and so of JPEG's MCUs and the
// score's 8 x 8 blocks).
inline constexpr std::uint32_t CROP_SIDE = 1024;

// Crops of `side` x `side` (or the picture's side where it is shorter) that stand for the picture in
// a quality search, each a contiguous part of it at full scale, so that each is encoded and scored
// as the picture would be there: the most detailed, a typical (the median) and the smoothest of the
// picture's cells of that size, by the mean luma step between neighbouring pixels (every other row
// of a cell is measured). The cells lie on a grid from the top-left corner whose steps are multiples
// of 64 pixels; ties go to the earlier cell, so a flat picture gives its first cells. Fewer crops
// when the picture holds fewer cells; none for an empty picture or `side` 0. The cells are measured
// in bands on up to `threads` threads; the choice does not depend on their number.
std::vector<PixelRect> representative_crops(const RgbaImage& image, std::uint32_t side, std::size_t threads = 1);

// The crops a quality search runs on: representative_crops of CROP_SIDE for a picture of more than
// CROP_SEARCH_FROM pixels, none for any smaller picture (which is searched as it always was).
std::vector<PixelRect> search_crops(const RgbaImage& image, std::size_t threads = 1);

// The share of the picture each of `crops` (representative_crops of the picture, all of one side)
// stands for: every cell of the grid they were chosen from counts for the crop whose detail is
// nearest its own, the earlier crop among equals. The shares add up to 1; none without crops.
std::vector<double> crop_shares(const RgbaImage& image, const std::vector<PixelRect>& crops, std::size_t threads = 1);

// A copy of the pixels of `rect` (inside the picture); of a decoded picture, with its colour facts
// (profile, source format).
RgbaImage crop_of(const RgbaImage& image, const PixelRect& rect);
DecodedImage crop_of(const DecodedImage& image, const PixelRect& rect);

// Calls visit(pixel offset in bytes) for every pixel of the sampling grid (about 200,000 pixels).
template <class F>
void for_each_sample(const RgbaImage& image, std::uint64_t step, F&& visit) {
  for (std::uint64_t y = 0; y < image.height; y += step)
    for (std::uint64_t x = 0; x < image.width; x += step) visit(4 * (y * image.width + x));
}

// True when the sampled pixels hold at most `limit` distinct RGBA values (or the image is empty).
bool sampled_colors_at_most(const RgbaImage& image, std::size_t limit);

// Share of sampled pixels whose alpha is not 255 (0 without samples).
double sampled_transparency(const RgbaImage& image);

// At least 5 % of the sampled pixels (and at least one sample) are partly transparent, alpha 1..254.
bool sampled_translucent(const RgbaImage& image);

// Share (0..1) of sampled pixels that differ visibly in Oklab from their left or upper neighbour,
// counted in bands of sampled rows on up to `threads` threads (the counts, and so the share, do not
// depend on their number).
double oklab_step_fraction(const RgbaImage& image, std::size_t threads = 1);

// Share (0..1) of sampled 2 x 2 cells (aligned to even coordinates) in which some pixel's Oklab
// chroma (a, b) lies farther than `threshold` from the cell's mean chroma: the colour detail that
// half-resolution chroma averages away. Counted in bands on up to `threads` threads (the share does
// not depend on their number); 0 for a picture under 2 x 2.
double chroma_detail_fraction(const RgbaImage& image, float threshold, std::size_t threads = 1);

// The colour of a picture whose every pixel is the same, packed as R | G << 8 | B << 16 | A << 24;
// none when two pixels differ (found at the first row that holds one) or the picture is empty.
std::optional<std::uint32_t> single_colour(const RgbaImage& image);

// True when each of the four samples spans at most `spread` levels over the whole picture: a
// picture that reads as one flat colour, as a lossy file of one colour decodes (within a few levels
// of it). False for an empty picture; stops at the first row that goes beyond.
bool flat_within(const RgbaImage& image, std::uint8_t spread);

// One palette index per pixel when every pixel's colour is listed exactly (colours packed
// little-endian as R | G << 8 | B << 16 | A << 24, at most 256; a colour listed twice maps to its
// later position); none otherwise, or for a transparent pixel with colour bytes.
std::optional<Bytes> exact_index_map(std::span<const std::uint32_t> colours, const RgbaImage& image);

}  // namespace kelvane::pipeline
