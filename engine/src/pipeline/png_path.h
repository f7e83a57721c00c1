// The PNG output of a compression call: a lossless PNG (an exact palette when the image has few
// colours), a palette PNG bisected on the quality until it fits a byte target, or a palette PNG
// whose quality is searched on a preview for the smallest file that reaches a score target.
#pragma once

#include <atomic>

#include <compare>
#include <cstdint>
#include <map>
#include <optional>

#include "base/error.h"
#include "base/types.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "pipeline/palette_candidate.h"
#include "quality/histogram.h"
#include "quality/quality_search.h"

namespace kelvane::pipeline {

// The colour description every writer of the call repeats.
struct PngColorInfo {
  std::optional<Bytes> icc;  // dropped when stripped or when it is merely standard sRGB
  std::optional<PngColorChunks> color;

  ByteView icc_view() const { return icc ? ByteView(*icc) : ByteView(); }
};

PngColorInfo png_color_info(const DecodedImage& image, const CompressOptions& options);

// What the path learns about the image once per call.
struct PaletteImageFacts {
  histogram::Histogram histogram;                  // the palette histogram
  std::optional<histogram::Histogram> smoothness;  // only for smooth colourful images
  std::size_t colours = 0;                         // distinct colours of `histogram`
  double step_fraction = 0.0;
  bool is_flat = false;
  bool large_low_noise = false;
  bool translucent = false;
  bool smooth_weighted = false;
  std::optional<GradientTileMask> mask;  // computed only when asked for and the image is not flat

  // The histogram palettes are built from: the smoothness histogram when there is one.
  const histogram::Histogram& histogram2() const { return smoothness ? *smoothness : histogram; }
  const GradientTileMask* mask_ptr() const { return mask ? &*mask : nullptr; }
};

PaletteImageFacts palette_image_facts(const RgbaImage& image, bool want_mask);

// At least 5 % of the pixels sampled on the cheap grid are partly transparent.
bool is_translucent(const RgbaImage& image);

struct ModeBands {
  quality::QualityBand own;    // the mode's own target and band
  quality::QualityBand first;  // the band of the first search
};
// The bands of a searching mode: the mode's own band, and Smart's for Extreme's first search.
// Lossless has no band; TargetSize does not search.
Result<ModeBands> mode_bands(const QualityMode& mode);

// Probes are memoised on the palette parameters a quality maps to.
struct ProbeKey {
  std::uint16_t palette_size = 0;
  std::uint8_t dither_percent = 0;
  std::uint16_t noise_per_mille = 0;
  auto operator<=>(const ProbeKey&) const = default;
};
struct ProbeRecord {
  std::uint64_t png_size = 0;
  std::uint8_t quality = 0;
  double score = 0.0;
};
using ProbeMemo = std::map<ProbeKey, ProbeRecord>;

// Everything a search probe needs; the memo and score cell live as long as the call.
struct ProbeState {
  const RgbaImage& image;  // the search image (the preview when there is one)
  const histogram::Histogram& histogram;
  const GradientTileMask* mask = nullptr;
  const PngColorInfo& color;
  bool is_flat = false;
  bool large_low_noise = false;
  bool translucent = false;
  bool smooth_weighted = false;
  ModeBands bands;
  ProbeMemo memo;
  double score_cell = 1.0;
};

// The quality a probe at `quality` really builds (large low-noise images probe multiples of 8).
std::uint8_t probe_quality(const ProbeState& state, std::uint8_t quality);
// The memo key of a probe quality.
ProbeKey probe_key(const ProbeState& state, std::uint8_t quality);

// One probe of the band search: the palette PNG of the search image at a quality, or, for
// parameters already built, a zero-filled buffer of the remembered size. Writes the score cell.
Result<Bytes> encode_palette_png_at(ProbeState& state, std::uint8_t quality);

// A full-resolution palette PNG of the TargetSize bisection.
struct TargetState {
  const RgbaImage& image;
  const PaletteImageFacts& facts;
  const PngColorInfo& color;
};
Result<Bytes> target_size_candidate(const TargetState& state, std::uint8_t quality);

// The plain lossless file: the exact palette of the histogram's colours on images up to 1,048,576
// pixels, or the RGBA file when that is strictly smaller. Lossless mode keeps it unless a searched
// layout comes out strictly smaller, so no lossless file is larger than this one. The RGBA write
// stops as soon as it cannot beat the palette file. Given `rival`, the size of a file already in
// hand (another thread may set it while this runs), each write also stops once it is sure to come
// out larger than that; when both stop, the result is empty: the rival's file is the smaller.
Result<Bytes> plain_lossless_png(const DecodedImage& image, const PngColorInfo& color, const PaletteImageFacts& facts,
                                 const std::atomic<std::uint64_t>* rival = nullptr);

Result<PathOutput> compress_png(const PathContext& context, const DecodedImage& image);

}  // namespace kelvane::pipeline
