// One palette PNG trial of Smart mode: the picture classified the way the palette builder expects,
// built at quality 90 with a colour cap and banding measured, then finished like any PNG output.
#pragma once

#include <optional>

#include "deflate.h"
#include "error.h"
#include "histogram.h"
#include "palette_candidate.h"
#include "quantize.h"
#include "types.h"

namespace kelvane::pipeline {

// The quantisation a trial made, kept so that a winner can be written again without quantising.
struct SmartPaletteDetails {
  quantize::Palette palette;
  Bytes indices;
  bool usage_order = false;
};

struct SmartPaletteResult {
  PathOutput output;
  double banding = 0.0;  // 0.0 when the finished output carries no score
  double score = 1.0;    // 1.0 when the finished output carries no score
  bool smooth_weighted = false;
};

Result<SmartPaletteResult> smart_palette_candidate(ByteView input, const DecodedImage& image,
                                                   const histogram::Histogram& histogram, bool strip_icc,
                                                   const MetadataPlan& plan, std::uint16_t cap,
                                                   const deflate::DeflateOptions& deflate,
                                                   const PaletteRefinement& refinement,
                                                   std::optional<DitherOverride> dither_override,
                                                   QuantizeCache* cache, SmartPaletteDetails* slot);

}  // namespace kelvane::pipeline
