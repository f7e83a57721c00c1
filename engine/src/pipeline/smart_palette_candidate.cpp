/*
 * Builds one palette PNG from a request, in three stages. The picture is first classified by
 * colour count and OKLab step fraction, with a gradient tile mask when it is not flat; a caller
 * may supply this result to share it between candidates. The class then selects the builder's
 * settings, and the built PNG goes through finish, whose output decides whether the measured
 * figures are reported.
 */
#include "pipeline/smart_palette_candidate.h"

#include <algorithm>

#include "base/icc.h"
#include "pipeline/finish.h"
#include "pipeline/image_analysis.h"

namespace kelvane::pipeline {

SmartPaletteClass classify_smart_palette(const RgbaImage& image, std::size_t colours, double oklab_steps) {
  SmartPaletteClass c;
  c.is_flat = oklab_steps < 0.003;
  c.wants_mask = !c.is_flat;
  // Translucency is sampled only for flat pictures of at most 4096 colours. With 60,000 colours
  // and steps of 0.005, a picture is not flat, has low noise, is smooth-weighted and wants a mask;
  // at steps of 0.002 it is flat, so only is_flat and large_low_noise are set.
  if (colours > 4096) {
    c.large_low_noise = oklab_steps < 0.01;
    c.smooth_weighted = !c.is_flat && colours >= 50'001;
  } else if (c.is_flat) {
    c.translucent = sampled_translucent(image);
  }
  return c;
}

SmartPalettePicture smart_palette_picture(const RgbaImage& image, std::size_t colours, double oklab_steps) {
  SmartPalettePicture picture;
  picture.kind = classify_smart_palette(image, colours, oklab_steps);
  if (picture.kind.wants_mask) picture.mask = gradient_tile_mask(image);
  return picture;
}

Result<SmartPaletteResult> smart_palette_candidate(const SmartPaletteRequest& request) {
  const DecodedImage& image = request.image;
  std::optional<Bytes> icc;
  if (!request.context.options.strip_icc && image.icc_profile && !icc::is_standard_srgb(*image.icc_profile))
    icc = image.icc_profile;

  // Declared outside the expression below because picture may refer into it, and settings.mask
  // points into picture until the build ends.
  std::optional<SmartPalettePicture> own;
  const SmartPalettePicture& picture =
      request.picture ? *request.picture
                      : own.emplace(smart_palette_picture(image, request.histogram.size(), oklab_step_fraction(image)));
  const SmartPaletteClass& c = picture.kind;
  const std::optional<GradientTileMask>& mask = picture.mask;

  PaletteCandidateSettings settings;
  settings.quality = 90;
  settings.deflate = request.deflate;
  settings.is_flat = c.is_flat;
  settings.large_low_noise = c.large_low_noise;
  settings.translucent = c.translucent;
  settings.mask = mask ? &*mask : nullptr;
  if (icc) settings.icc = *icc;
  settings.color = image.png_color;
  settings.colour_cap = request.colour_cap;
  // The caller's refinement counts only here, and its global radius is always replaced by 2.0; a
  // dither override or any other class gets the defaults.
  if (c.smooth_weighted && !request.dither_override) {
    settings.refinement = request.refinement;
    settings.refinement.global_radius = 2.0f;
  } else {
    settings.refinement = PaletteRefinement{};
  }
  settings.dither_override = request.dither_override;
  settings.cache = request.cache;
  settings.reference = request.reference;
  settings.threads = request.context.threads;
  settings.large_picture_threads = std::max<std::size_t>(2 * request.context.threads, 1);
  settings.want_banding = true;

  auto candidate = build_palette_candidate(image, request.histogram, settings);
  if (!candidate) return fail(candidate.error());
  // The figures and the PNG bytes are taken out first, because the candidate may be moved into
  // details next.
  const double banding = candidate->banding.value_or(0.0);
  const double score = candidate->score;
  Bytes png = std::move(candidate->png);
  if (request.details) request.details->emplace(std::move(*candidate));

  SmartPaletteResult result;
  result.output = finish(request.context, {std::move(png), ConcreteFormat::Png, score, 90, 1});
  result.smooth_weighted = c.smooth_weighted;
  if (result.output.perceptual_score) {
    result.banding = banding;
    result.score = score;
  }
  return result;
}

}  // namespace kelvane::pipeline
