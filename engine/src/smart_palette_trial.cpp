#include "smart_palette_trial.h"

#include "finish.h"
#include "image_analysis.h"
#include "png_path.h"
#include "smart_candidates.h"

namespace kelvane::pipeline {

Result<SmartPaletteResult> smart_palette_candidate(ByteView input, const DecodedImage& image,
                                                   const histogram::Histogram& histogram, bool strip_icc,
                                                   const MetadataPlan& plan, std::uint16_t cap,
                                                   const deflate::DeflateOptions& deflate,
                                                   const PaletteRefinement& refinement,
                                                   std::optional<DitherOverride> dither_override,
                                                   QuantizeCache* cache, SmartPaletteDetails* slot) {
  const std::size_t n = histogram.size();
  const double e = oklab_step_fraction(image);
  PaletteCandidateSettings s;
  s.quality = 90;
  s.deflate = deflate;
  s.is_flat = e < 0.003;
  s.large_low_noise = n > 4096 && e < 0.01;
  s.translucent = n <= 4096 && s.is_flat && is_translucent(image);
  const bool smooth_weighted = n > 4096 && !s.is_flat && n >= 50'001;
  std::optional<GradientTileMask> mask;
  if (!s.is_flat) mask = gradient_tile_mask(image);
  s.mask = mask ? &*mask : nullptr;
  s.icc = smart_output_icc(image, strip_icc);
  s.color = image.png_color;
  s.colour_cap = cap;
  // Merging near-duplicate entries only pays where the palette is spread over smooth colour.
  if (smooth_weighted && !dither_override) {
    s.refinement = refinement;
    s.refinement.global_radius = 2.0f;
  }
  s.dither_override = dither_override;
  s.cache = cache;
  s.want_banding = true;
  auto candidate = build_palette_candidate(image, histogram, s);
  if (!candidate) return fail(std::move(candidate.error()));
  const double banding = candidate->banding.value_or(0.0);
  const double score = candidate->score;
  if (slot) *slot = {std::move(candidate->palette), std::move(candidate->indices), candidate->usage_order};
  SmartPaletteResult r;
  r.output = finish_output(input, std::move(candidate->png), ConcreteFormat::Png, image.source_format, score,
                           image.width, image.height, 90, 1, plan, strip_icc);
  r.banding = r.output.perceptual_score ? banding : 0.0;
  r.score = r.output.perceptual_score ? score : 1.0;
  r.smooth_weighted = smooth_weighted;
  return r;
}

}  // namespace kelvane::pipeline
