#include "pipeline/palette_webp_candidate.h"

#include <algorithm>
#include <array>

#include "pipeline/image_analysis.h"
#include "pipeline/palette_candidate.h"
#include "quality/quantize.h"
#include "webp/webp_encoder.h"

namespace kelvane::pipeline {
namespace {

constexpr std::size_t GRAINY_MANY_COLOURS = 16'384;

}  // namespace

float palette_webp_strength(float base, bool conservative, std::uint16_t palette_size, std::size_t colours) {
  if (conservative) return base;
  const float kept = static_cast<float>(palette_size) / static_cast<float>(colours);
  return std::min(base, 0.4f + (base - 0.25f) * std::clamp((kept - 0.4f) / 0.75f, 0.0f, 1.0f));
}

std::optional<ScoredFile> palette_webp_candidate(const RgbaImage& source, const std::optional<Bytes>& icc,
                                                 const quality::GrainMap& grain, double oklab_steps) {
  return palette_webp_candidate(quality::PreparedReference(source), icc, grain, oklab_steps);
}

std::optional<ScoredFile> palette_webp_candidate(const quality::PreparedReference& reference,
                                                 const std::optional<Bytes>& icc, const quality::GrainMap& grain,
                                                 double oklab_steps) {
  const RgbaImage& source = reference.image();
  const histogram::Histogram histogram = palette_histogram(source);
  const std::size_t n = histogram.size();
  if (n < 33) return std::nullopt;  // the lossless alternative covers such images
  // A grainy picture of many colours spread over all of it does not keep 0.98 at 256 colours: over
  // the corpus the six pictures of GRAINY_MANY_COLOURS or more with at least a colour per three pixels
  // (24,500 to 56,764 colours on 27,600 to 120,400 pixels, all grainy) scored 0.973 at most there
  // (distort-taj-newsprint). The nearest that passed: high-pass-origin, 20,495 colours on 124,780
  // pixels (0.991), and 7,842 colours on 15,000 pixels (0.981). The quantisation and its score were
  // 30 to 46 % of the calls of the three screenshots among them.
  if (n >= GRAINY_MANY_COLOURS && 3 * n >= source.pixel_count() && grain.has_grain()) return std::nullopt;

  const bool smooth = oklab_steps < 0.003;
  const bool large_low_noise = n >= 4097 && oklab_steps < 0.01;
  const bool translucent = smooth && !large_low_noise && sampled_translucent(source);
  std::optional<GradientTileMask> mask;
  if (!smooth) mask = gradient_tile_mask(source);
  const bool sparse_gradients = mask && n >= 4097 && oklab_steps >= 0.01 && 2 * mask->marked() < mask->tiles.size();
  const bool threaded = !smooth && n >= 50'001;

  float base = 1.0f, noise = 0.0f;
  if (smooth && large_low_noise) {
    base = 0.75f;
    noise = 0.004f;
  } else if (smooth && translucent) {
    base = 0.25f;
  } else if (!smooth && n <= 50'000 && !large_low_noise) {
    noise = 0.015f;
  }
  const bool conservative = large_low_noise || translucent || sparse_gradients || smooth || threaded;

  std::optional<std::pair<RgbaImage, double>> best;
  try {
    for (std::uint16_t size : std::array<std::uint16_t, 4>{256, 128, 64, 32}) {
      if (size >= n) continue;
      const float strength = palette_webp_strength(base, conservative, size, n);
      QuantizedImage reduced = quantize_and_dither(source, histogram, size, threaded, mask ? &*mask : nullptr, strength,
                                                   noise, 2 * noise, false);
      auto score = quality::perceptual_score_webp(reference, reduced.reconstructed, grain);
      if (!score) return std::nullopt;
      if (*score < 0.98) break;
      auto banding = quality::banding_external(reference, reduced.reconstructed);
      if (!banding) return std::nullopt;
      if (*banding > 0.58) break;
      best.emplace(std::move(reduced.reconstructed), *score);
    }
  } catch (const quantize::InternalFault&) {
    return std::nullopt;
  }
  if (!best) return std::nullopt;
  auto file = webp_encoder::encode(best->first, false, 0, icc);
  if (!file) return std::nullopt;
  return ScoredFile{std::move(*file), best->second};
}

}  // namespace kelvane::pipeline
