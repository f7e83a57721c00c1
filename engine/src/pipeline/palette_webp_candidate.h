// The palette alternative of the WebP path: the image reduced to the smallest palette of 256, 128,
// 64 or 32 colours that still scores at least 0.98 and shows little banding, stored losslessly.
#pragma once

#include <optional>

#include "base/types.h"
#include "quality/quality.h"

namespace kelvane::pipeline {

// A file with the perceptual score of its decoded pixels against the source.
struct ScoredFile {
  Bytes data;
  double score = 0.0;
};

// The lossless WebP of the best reduced image with its score against the source; none when the
// source has 32 colours or fewer, when it is grainy with 16,384 colours or more and at least a colour
// per three pixels (no such picture was seen to pass at 256), no size passes, or anything on the way
// fails. `oklab_steps` is the source's Oklab step fraction.
std::optional<ScoredFile> palette_webp_candidate(const RgbaImage& source, const std::optional<Bytes>& icc,
                                                 const quality::GrainMap& grain, double oklab_steps);
// The same, scored against a prepared measure of the source (its image): the measures a caller has
// already taken for its own scores are not taken again for each palette size.
std::optional<ScoredFile> palette_webp_candidate(const quality::PreparedReference& source,
                                                 const std::optional<Bytes>& icc, const quality::GrainMap& grain,
                                                 double oklab_steps);

// The dithering strength for one palette size: the base strength for conservative sources, else
// scaled down from it as the palette keeps fewer of the source's colours (never below 0.4).
float palette_webp_strength(float base, bool conservative, std::uint16_t palette_size, std::size_t colours);

}  // namespace kelvane::pipeline
