// Quality band searches: a quality mode fixes a band of encoder qualities and a target score, and
// these searches look for the lowest quality in the band whose candidate still reaches the target.
// The encoders and scorers come in as callbacks, so the searches know nothing of any codec.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::quality {

struct QualityBand {
  double target = 0.0;  // lowest acceptable perceptual score
  std::uint8_t min_quality = 1;
  std::uint8_t max_quality = 100;
};

struct BandResult {
  double score = 0.0;
  Bytes bytes;
  std::uint8_t quality = 0;
  std::uint8_t attempts = 0;  // candidates built and scored, saturating at 255
};

// When even the band's best quality misses the target, an enabled tolerance settles for
// max(best score - margin, floor) instead of giving up.
struct BandTolerance {
  bool enabled = false;
  double margin = 0.0;
  double floor = 0.0;
};

// The band (qualities and score target) of a quality mode. Custom(q) is q..q with no target,
// TargetSize is 1..100 with no target; Lossless has no band.
Result<QualityBand> quality_band(const QualityMode& mode);

// Fails with kind Unsupported unless 1 <= min_quality <= max_quality <= 100.
Status validate_band(const QualityBand& band);

// attempts + more, saturating at 255: the result record's attempt counter is one byte.
std::uint8_t add_attempts(std::uint8_t attempts, std::uint64_t more);

// Builds the palette-PNG candidate at a quality and writes its score into the shared score cell.
using PaletteCandidateBuilder = std::function<Result<Bytes>(std::uint8_t quality)>;

// Bisects the band for the lowest quality whose score (read from `score_cell` after each build)
// reaches the target; the band's top quality is built first and returned when it misses.
Result<BandResult> search_palette_band(const PaletteCandidateBuilder& build, const double& score_cell,
                                       const QualityBand& band);

// The JPEG encoder's option record as the search fills it: byte 0 chroma subsampling, bytes 1 to 6
// encoder switches, byte 7 quality.
struct JpegProbeOptions {
  std::uint8_t subsample_chroma = 0;
  std::uint8_t progressive = 0;
  std::uint8_t optimize_huffman = 0;
  std::uint8_t smooth_tables = 0;
  std::uint8_t trellis = 0;
  std::uint8_t preserve_texture = 0;
  std::uint8_t trellis_second_pass = 0;
  std::uint8_t quality = 0;

  bool operator==(const JpegProbeOptions&) const = default;
};

// The options of a search candidate at `quality`: no subsampling for flat images (their gradients
// show chroma blur); otherwise subsampling below 86. From 86 up, the half-resolution
// chroma is what limits the picture: more luma quality buys hardly any perceptual distance while the
// file grows, grain or not.
JpegProbeOptions jpeg_probe_options(std::uint8_t quality, bool flat);

// Encodes an RGBA image as JPEG with an optional ICC profile; an error is the encoder's message.
using JpegEncodeFn = std::function<std::expected<Bytes, std::string>(
    const RgbaImage& image, const std::optional<Bytes>& icc_profile, const JpegProbeOptions& options)>;
// Scores candidate JPEG bytes against the reference (the pipeline decodes, scores and logs them).
using JpegScoreFn = std::function<Result<double>(ByteView jpeg)>;

// What the JPEG search needs to build a candidate. The quality cell belongs to the caller: the search
// sets it to the quality being built so that the scorer can log it.
struct JpegCandidateContext {
  std::uint8_t& quality_cell;
  const RgbaImage& reference;
  const std::optional<Bytes>& icc_profile;
  bool flat = false;
  JpegEncodeFn encode;
};

Result<BandResult> search_jpeg_band(const JpegCandidateContext& context, const JpegScoreFn& score,
                                    const QualityBand& band, const BandTolerance& tolerance);

// A quality and the score of its candidate, as the searches log them.
struct QualityScore {
  std::uint8_t quality = 0;
  double score = 0.0;
  bool operator==(const QualityScore&) const = default;
};

// One probe of the WebP search: encodes, decodes and scores the source at a quality.
using WebpSearchWorker = std::function<Result<QualityScore>(std::uint8_t quality)>;

// Runs the worker for every quality, `threads` at a time on scoped threads, each batch joined before
// the next starts. Returns the pairs in list order, or the first error in list order of the first
// batch that has one (later batches never start). A worker that throws yields the Encode error
// "质量搜索线程 panic" for its slot.
Result<std::vector<QualityScore>> run_webp_search_threads(const WebpSearchWorker& worker, std::size_t threads,
                                                          const std::vector<std::uint8_t>& qualities);

}  // namespace kelvane::quality
