// The decisions of the JPEG output path that do not touch a codec: how the JPEG path bends the
// mode's quality band per image, alpha flattening, and the control flow of the target-size bisection, the full-size
// verification and the grain step-down. Encoding and scoring come in as callbacks, so every rule here can be checked
// with plain numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/types.h"
#include "quality/quality_search.h"

namespace kelvane::pipeline {

using quality::QualityScore;

// What the JPEG path learns about an image before it searches.
struct JpegImageFacts {
  bool smooth = false;            // hardly any visible step between neighbouring pixels
  bool grainy = false;            // the full image's grain map has grain
  bool low_quality_jpeg = false;  // Smart/HighFidelity input that is already a strongly compressed JPEG
  bool colour_detail = false;     // enough colour detail finer than two pixels to keep chroma whole
};

// Colour detail that keeps chroma at full resolution: at least this share of a picture's 2 x 2 cells
// holds a pixel whose chroma lies more than COLOUR_DETAIL_STEP (Oklab a, b) from the cell's mean.
inline constexpr float COLOUR_DETAIL_STEP = 0.04f;
inline constexpr double COLOUR_DETAIL_SHARE = 0.003;
// From this quality on, a final file whose candidates had 4:2:0 chroma keeps chroma at full height
// (4:2:2) on coarser chroma tables.
inline constexpr std::uint8_t HALF_WIDTH_CHROMA_QUALITY = 82;
// Whether the final file at `quality` has another chroma form than the search's candidates had.
bool final_chroma_differs(std::uint8_t quality, const JpegImageFacts& facts);

struct JpegBandPlan {
  quality::QualityBand band;
  quality::BandTolerance tolerance;
};

// The mode's band adjusted for the image: grainy photos need high qualities to keep their grain,
// smooth images need a higher floor against banding, and an already-compressed JPEG must not lose
// more. The tolerance lets the search settle slightly below a target the band cannot reach.
// Extreme's aim, margin and floor are Smart's for the same image, 0.05 lower (the margin 0.05 wider).
JpegBandPlan jpeg_band_plan(QualityTag mode, quality::QualityBand band, const JpegImageFacts& facts);

// True for Smart and HighFidelity when the input is a JPEG whose estimated quality is below 86.
bool is_low_quality_jpeg(QualityTag mode, InputFormat source_format, ByteView input);

// Pixel budget of the JPEG search preview.
inline constexpr std::uint64_t JPEG_PREVIEW_BUDGET = 4'194'304;

// True when some pixel is not fully opaque; the pixels are looked at in parts on up to `threads` threads.
bool has_translucency(const RgbaImage& image, std::size_t threads = 1);
// Composites every translucent pixel onto white in integer arithmetic; alpha becomes 255. The rows
// go in bands on up to `threads` threads.
void flatten_onto_white(RgbaImage& image, std::size_t threads = 1);

// Qualities the band search scored, in the order it scored them.
using CandidateLog = std::vector<QualityScore>;

// The lowest logged quality below `chosen` whose score plus `gain` reaches `threshold`.
std::optional<std::uint8_t> lowest_logged_quality(const CandidateLog& log, std::uint8_t chosen, double gain,
                                                  double threshold);

// One encode of the full image at a quality, and the full-size score of a file.
using JpegEncodeAt = std::function<Result<Bytes>(std::uint8_t quality)>;
using JpegScoreFile = std::function<Result<double>(ByteView jpeg)>;

// The file the path currently means to return.
struct JpegChoice {
  Bytes bytes;
  std::uint8_t quality = 0;
  std::optional<double> score;
  std::uint8_t attempts = 0;
};

// Target-size mode: the highest quality whose file fits `max_bytes`, by bisection over 1..100 after a
// quality-1 encode that must fit. Fails with the quoted texts when the target is 0 or unreachable.
Result<JpegChoice> target_size_search(std::uint64_t max_bytes, const JpegEncodeAt& encode);

// Corrects a quality chosen on the preview against the full image. `current` holds the full-size
// file at the searched quality, `search_score` the preview score at that quality; on return the
// current score is the full-size one.
Status verify_full_size(JpegChoice& current, double search_score, const quality::QualityBand& band,
                        const CandidateLog& log, const JpegEncodeAt& encode, const JpegScoreFile& score);

// Whether a grainy JPEG that came out barely smaller than its input deserves the step-down below.
bool grain_step_down_applies(QualityTag mode, const JpegImageFacts& facts, InputFormat source_format,
                             const JpegChoice& current, std::uint64_t input_size);

// Tries qualities below the current one down to 89 for a file under 98 % of the input, and keeps
// the first such file when its score is at least 0.85.
Status grain_step_down(JpegChoice& current, std::uint64_t input_size, const JpegEncodeAt& encode,
                       const JpegScoreFile& score);

}  // namespace kelvane::pipeline
