// One palette PNG for multi-candidate selection: the image classified the way the palette builder
// expects, built at quality 90 with banding measured, and passed through output finishing.
#pragma once

#include <optional>

#include "base/error.h"
#include "base/types.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"
#include "pipeline/palette_candidate.h"
#include "png/deflate.h"
#include "quality/histogram.h"

namespace kelvane::pipeline {

struct SmartPalettePicture;

struct SmartPaletteRequest {
  SmartPaletteRequest(const PathContext& call, const DecodedImage& source, const histogram::Histogram& colours)
      : context(call), image(source), histogram(colours) {}

  const PathContext& context;
  const DecodedImage& image;
  const histogram::Histogram& histogram;  // the caller's histogram of the image
  std::uint16_t colour_cap = 256;
  deflate::DeflateOptions deflate = deflate::DEFLATE_STRONG;
  // Refinement asked for: mode, upper radius and band radius (used for smooth-weighted images).
  PaletteRefinement refinement;
  std::optional<DitherOverride> dither_override;
  QuantizeCache* cache = nullptr;
  // The image prepared for palette scores, and smart_palette_picture of it and the histogram, when
  // the caller builds several candidates of them (none: learnt here).
  const quality::PreparedReference* reference = nullptr;
  const SmartPalettePicture* picture = nullptr;
  // Receives the built candidate (palette, index map, palette order) when given; its PNG bytes
  // have moved on into the output.
  std::optional<PaletteCandidate>* details = nullptr;
};

struct SmartPaletteResult {
  PathOutput output;
  double banding = 0.0;  // 0 when the finished output carries no score
  double score = 1.0;    // 1 when the finished output carries no score
  bool smooth_weighted = false;
};

// How the palette builder should treat an image of `colours` histogram colours.
struct SmartPaletteClass {
  bool is_flat = false;
  bool large_low_noise = false;
  bool translucent = false;
  bool smooth_weighted = false;
  bool wants_mask = false;
};
SmartPaletteClass classify_smart_palette(const RgbaImage& image, std::size_t colours, double oklab_steps);

// What a candidate learns of the picture before building: the same for every candidate of one
// picture and histogram, so a caller that builds several learns it once.
struct SmartPalettePicture {
  SmartPaletteClass kind;
  std::optional<GradientTileMask> mask;  // when the class wants one
};
// `oklab_steps` is oklab_step_fraction of the picture.
SmartPalettePicture smart_palette_picture(const RgbaImage& image, std::size_t colours, double oklab_steps);

Result<SmartPaletteResult> smart_palette_candidate(const SmartPaletteRequest& request);

}  // namespace kelvane::pipeline
