// One indexed-PNG candidate of an image at a quality 1..100: the quality becomes a palette size and
// dithering settings, the image is quantised and dithered, the palette optionally thinned by merging
// near-duplicate entries, and the PNG is written and scored against the source.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/types.h"
#include "pipeline/image_analysis.h"
#include "png/deflate.h"
#include "quality/histogram.h"
#include "quality/quality.h"
#include "quality/quantize.h"

namespace kelvane::pipeline {

// Merging near-duplicate palette entries after dithering. Mode 2 merges over the whole image by
// `global_radius`; modes 0 and 1 also merge by `band_radius` below the first busy band, and mode 1
// by `upper_radius` in the rows from there to five eighths of the height. Radii in 8-bit RGB units.
struct PaletteRefinement {
  static constexpr std::uint32_t NONE = 3;
  std::uint32_t mode = NONE;
  float upper_radius = 0.0f;
  float band_radius = 0.0f;
  float global_radius = 0.0f;
};

// Dithering strength and noise threshold that replace the ones derived from the quality.
struct DitherOverride {
  float strength = 0.0f;
  float noise = 0.0f;
  bool operator==(const DitherOverride&) const = default;
};

// The last quantisation a caller asked to keep, reused when the palette size and override match.
struct QuantizeCache {
  struct Held {
    quantize::Palette palette;
    Bytes indices;
    std::uint16_t palette_size = 0;
    std::optional<DitherOverride> dither_override;
  };
  std::optional<Held> held;
  // The last candidate's picture as its palette shows it, kept only for its memory: the next
  // candidate of the call writes every pixel of it again.
  RgbaImage reconstructed;
};

struct PaletteCandidateSettings {
  std::uint8_t quality = 100;
  deflate::DeflateOptions deflate = deflate::DEFLATE_STRONG;
  bool is_flat = false;
  bool large_low_noise = false;
  bool translucent = false;
  const GradientTileMask* mask = nullptr;
  ByteView icc;  // empty: no profile
  std::optional<PngColorChunks> color;
  std::optional<std::uint16_t> colour_cap;
  PaletteRefinement refinement;
  std::optional<DitherOverride> dither_override;
  QuantizeCache* cache = nullptr;
  bool want_banding = false;
  // The source prepared for palette scores (none: measured from the image on each candidate), and the
  // threads a candidate may use: given two or more, the PNG is written while the score is measured.
  // The candidate does not depend on either.
  const quality::PreparedReference* reference = nullptr;
  std::size_t threads = 1;
  // The threads of a picture of PALETTE_BANDED_PIXELS or more (0: `threads`): its dithering and its
  // file are made on them in bands and slices, which give the same bytes on any count.
  std::size_t large_picture_threads = 0;
};

// From this many pixels a candidate's dithering runs in row bands and its file is compressed in
// slices, each on the call's threads: one thread's passes over such a picture take too long.
inline constexpr std::uint64_t PALETTE_BANDED_PIXELS = 16'777'216;

struct PaletteCandidate {
  std::optional<double> banding;
  Bytes png;
  double score = 0.0;
  quantize::Palette palette;
  Bytes indices;
  bool usage_order = false;  // the PNG lists its palette in order of use
};

// Palette entries for a quality: 256 from 88 up, else 256 (q / 88)^2.6 rounded, within 12..256.
std::uint16_t palette_size_for_quality(std::uint8_t quality);

// The image classes that pick a dithering row.
struct DitherClass {
  bool is_flat = false;
  bool large_low_noise = false;
  bool translucent = false;
  bool smooth_weighted = false;
  bool sparse_gradients = false;
};

struct DitherSettings {
  float strength = 0.0f;
  float noise = 0.0f;  // the dead zone's lower end; its upper end is twice this
};

// Strength and noise threshold for a quality (clamped to 1..100) and image class.
DitherSettings dither_settings(std::uint8_t quality, const DitherClass& image_class);

// The strength under a colour cap for images of no special class: from 0.4 when the palette keeps a
// quarter of the colours or fewer up to the full strength when it keeps them all.
float capped_strength(float strength, std::uint16_t palette_size, std::size_t colours);

Result<PaletteCandidate> build_palette_candidate(const RgbaImage& image, const histogram::Histogram& histogram,
                                                 const PaletteCandidateSettings& settings);

struct QuantizedImage {
  quantize::Palette palette;
  RgbaImage reconstructed;  // each pixel the colour of its palette entry
  Bytes indices;
};

// Quantises the histogram to `colours` entries and dithers a copy of the image onto them: with the
// threaded structure-adaptive pass when `threaded` is set and no override was given, else serially.
// The `_into` form writes into `out`, reusing the buffers it already holds (their contents are not read);
// given `banded_threads`, its diffusion runs in row bands on that many threads (dither_rows_banded_to).
void quantize_and_dither_into(QuantizedImage& out, const RgbaImage& image, const histogram::Histogram& histogram,
                              std::uint16_t colours, bool threaded, const GradientTileMask* mask, float strength,
                              float noise, float second_noise, bool override_given, std::size_t banded_threads = 0);
QuantizedImage quantize_and_dither(const RgbaImage& image, const histogram::Histogram& histogram, std::uint16_t colours,
                                   bool threaded, const GradientTileMask* mask, float strength, float noise,
                                   float second_noise, bool override_given);

// For each entry, the entry that stands for it: entries visited by falling use, each unmerged one
// taking in the later ones of equal alpha within `radius` (2.5 for heavily used ones once the
// radius reaches 2.5).
std::vector<std::uint8_t> merge_near_duplicate_entries(std::span<const quantize::PaletteEntry> entries,
                                                       std::span<const std::uint32_t> counts, float radius);

// Rewrites the indices and reconstructed pixels of rows [first_row, end_row) through the remapping.
void apply_merge_rows(Bytes& indices, RgbaImage& reconstructed, std::span<const quantize::PaletteEntry> entries,
                      std::span<const std::uint8_t> remap, std::uint32_t width, std::uint32_t first_row,
                      std::uint32_t end_row);

// The first row of the busy-band merge: 36 rows into the first window of up to four 32-row bands,
// from a quarter of the height on, with at least three busy bands; none without such a window or
// for images under 320 x 256.
std::optional<std::uint32_t> busy_band_start_row(const RgbaImage& image);

}  // namespace kelvane::pipeline
