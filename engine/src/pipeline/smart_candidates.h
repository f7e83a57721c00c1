// The lossless candidates of Smart-mode selection and its yardstick: the exact-palette PNG of a picture
// with at most 256 colours, the lossless PNG fallback, and the scoring of any candidate file
// against the source picture.
#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "base/types.h"
#include "pipeline/finish.h"
#include "png/deflate.h"
#include "quality/quality.h"

namespace kelvane::pipeline {

// The ICC profile Smart's PNG files carry: the source's, unless stripping was asked for or the
// profile is merely standard sRGB. Empty when none.
ByteView smart_output_icc(const DecodedImage& image, bool strip_icc);

// The distinct pixel values sorted by R, then G, then B, then A (packed red-lowest like palette
// colours); none when there are none or more than 256. Transparent pixels count as (0, 0, 0, 0).
std::optional<std::vector<std::uint32_t>> exact_colours(const RgbaImage& image);

// The exact-palette PNG of the picture, or its truecolour PNG when that is strictly smaller; none
// when the picture has more than 256 colours, when neither file comes out below `below` bytes or a
// writer fails. Both files write every fully transparent pixel as (0, 0, 0, 0), whatever colour it
// hid.
std::optional<Bytes> exact_palette_png(const DecodedImage& image, ByteView icc, std::uint64_t below = UINT64_MAX);

// The picture as a lossless PNG (truecolour, alpha only when some pixel needs it), finished like
// every other PNG of the call: the (stripped) input replaces it when it saves less than 2 %.
Result<PathOutput> lossless_png_candidate(const PathContext& context, const DecodedImage& image,
                                          const deflate::DeflateOptions& deflate);

struct CandidateScore {
  double banding = 0.0;
  double score = 0.0;
};

// Decodes the candidate file and measures it against the source; none when it cannot be decoded,
// comes out at another size, or a measure fails.
std::optional<CandidateScore> score_candidate(const DecodedImage& source, const PathOutput& candidate,
                                              const Limits& limits);

// score_candidate of a candidate made by lossless_png_candidate from `source`. A file of its own
// holds the source's pixels exactly, so it is measured against the source without being decoded
// (the decoder's size limits still apply); the input returned in its place is decoded as usual.
// `reference`, when given, is the source prepared for scoring, and the measures of a file of its own
// may run on `threads`; neither changes the figures.
std::optional<CandidateScore> score_lossless_candidate(const DecodedImage& source, const PathOutput& candidate,
                                                       const Limits& limits,
                                                       const quality::PreparedReference* reference = nullptr,
                                                       std::size_t threads = 1);

}  // namespace kelvane::pipeline
