// Perceptual quality metrics: how close a compressed candidate looks to its source. Every quality
// mode's target score (0.93, 0.97, 0.88 ...) is tuned to exactly these formulas, so the constants,
// sampling and summation order here are part of the contract, not tuning knobs.
//
// Conventions: the reference (source) image comes first, the candidate second; images of different
// sizes are refused with kind Unsupported; scores are doubles where 1.0 means visually equal and are
// never clamped. All functions are pure and safe to call from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/color.h"
#include "base/error.h"
#include "base/types.h"

namespace kelvane::quality {

// A background colour in linear light, used to composite translucent pixels before comparing them.
struct LinearRgb {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
};

inline constexpr LinearRgb WHITE_BACKGROUND{1.0f, 1.0f, 1.0f};
// The sRGB colour (24, 26, 24) in linear light: the dark backdrop transparent images must also pass.
LinearRgb dark_background();

// One Oklab triple per block, row-major, with the block grid's size.
struct BlockMeans {
  std::vector<Oklab> means;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
};

struct BlockStats {
  std::uint64_t pairs = 0;
  std::uint64_t flat_pairs = 0;
  std::uint64_t gentle_pairs = 0;
  std::uint64_t edge_runs = 0;
  double p95_shift = 0.0;
};

// The reference's side of the metrics, measured once per search; defined below.
class PreparedReference;
class ScoreScratch;

struct PairFlags {
  bool flat = false;
  bool gentle = false;
  bool new_edge = false;
};

// The general score: block SSIM in Oklab minus penalties for new steps in smooth gradients and for
// a colour shift over a large part of the image. Translucent images are judged on white and dark.
Result<double> perceptual_score(const RgbaImage& source, const RgbaImage& candidate);
Result<double> perceptual_score(const PreparedReference& source, const RgbaImage& candidate);
Result<double> perceptual_score(const PreparedReference& source, const RgbaImage& candidate, ScoreScratch& scratch);

// Mean over 8x8 blocks of 0.8 SSIM(L) + 0.1 (SSIM(a) + SSIM(b)); 1.0 for empty images.
Result<double> block_ssim(const RgbaImage& x, const RgbaImage& y, LinearRgb background);

// Oklab of each 8x8 block's mean linear colour after compositing over the background.
BlockMeans block_means(const RgbaImage& image, LinearRgb background);

// Pair statistics of the 8x8 block means; none when the grid is 2 blocks or less either way. Measured
// in bands of block rows side by side on up to `threads` threads; the statistics do not depend on it.
Result<std::optional<BlockStats>> block_stats(const RgbaImage& x, const RgbaImage& y, LinearRgb background,
                                              std::size_t threads = 1);

// Whether blocks i and j are a flat or gentle pair in the source and a new edge in the candidate.
PairFlags pair_edge_test(const BlockMeans& source, const BlockMeans& candidate, std::size_t i, std::size_t j);

// One luma byte per pixel after compositing over white in 8-bit integers.
std::vector<std::uint8_t> luma_over_white(const RgbaImage& image);
// The same plane written to `out`, which holds at least width * height bytes.
void luma_over_white(const RgbaImage& image, std::uint8_t* out);

// The working buffers of scoring one candidate, kept by a search from one candidate to the next so
// that each score does not allocate (and fault in) its planes again. Every score writes in full what
// it reads back, so nothing of one candidate reaches the next; one scratch serves one score at a time.
// A score may run parts of itself on up to `threads` threads; its result does not depend on that.
class ScoreScratch {
 public:
  // At least 1; a scratch starts with 1.
  void set_threads(std::size_t threads) { threads_ = threads < 1 ? 1 : threads; }
  std::size_t threads() const { return threads_; }
  // A buffer of at least n luma bytes, contents unspecified.
  std::uint8_t* luma(std::size_t n);
  // One worker's block SSIM buffers: the strips of both images and a row of linear colour.
  struct Strips {
    std::vector<float> x, y, linear;
  };
  // The buffers of workers 0..workers-1, each grown by its own worker with `grow`.
  Strips* strips(std::size_t workers) {
    if (strips_.size() < workers) strips_.resize(workers);
    return strips_.data();
  }
  // At least n floats of v, contents unspecified.
  static float* grow(std::vector<float>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
  }

 private:
  std::unique_ptr<std::uint8_t[]> luma_;
  std::size_t luma_size_ = 0;
  std::vector<Strips> strips_;
  std::size_t threads_ = 1;
};

// How much more the candidate steps across the 8-pixel grid than inside blocks, in luma / 255; bands
// of rows may be measured side by side on `threads`, which the value does not depend on.
Result<double> blockiness_score(const RgbaImage& source, const RgbaImage& candidate, std::size_t threads = 1);

// Oklab of each 16x16 block's mean, composited over white in gamma space (banding's own path).
BlockMeans block_means_16(const RgbaImage& image);

// Smooth gradients of the source that the candidate turns into flat bands with steps between them
// (posterisation), counted on tiles of 16 x 16 pixels over white. A gradient tile's source steps
// between neighbouring pixels are all small (at most 3 levels in every channel) while its colours
// span at least 4 levels; it is banded when the candidate adds a step of 4 levels or more there and
// flattens at least half of the source's non-zero steps. Images of other sizes count nothing.
constexpr std::uint32_t POSTERISATION_TILE = 16;
constexpr int POSTERISATION_SMOOTH_STEP = 3;
constexpr int POSTERISATION_MIN_RANGE = 4;
constexpr int POSTERISATION_NEW_STEP = 4;
struct PosterisationStats {
  std::uint64_t gradient_tiles = 0;
  std::uint64_t banded_tiles = 0;
};
PosterisationStats posterisation_stats(const RgbaImage& source, const RgbaImage& candidate);
// The same counts against a prepared reference, whose gradient tiles are known when it was prepared
// for palette scores; rows of tiles may be counted side by side on `threads`, which the counts do not
// depend on.
PosterisationStats posterisation_stats(const PreparedReference& source, const RgbaImage& candidate,
                                       std::size_t threads = 1);

// The score of palette candidates: `perceptual_score` less POSTERISATION_WEIGHT times the share of
// the source's gradient tiles that the candidate bands, when there are at least
// POSTERISATION_MIN_TILES gradient tiles, and less the charge for local damage (see local_damage).
constexpr std::uint64_t POSTERISATION_MIN_TILES = 4;
constexpr double POSTERISATION_WEIGHT = 0.15;
Result<double> perceptual_score_palette(const RgbaImage& source, const RgbaImage& candidate);
// The same score against a prepared reference, on the scratch's threads; bit for bit the above.
Result<double> perceptual_score_palette(const PreparedReference& source, const RgbaImage& candidate,
                                        ScoreScratch& scratch);

// Damage the block means and the block SSIM average away: a few ruined blocks of text, thin lines,
// a title bar or a flat panel in an otherwise clean picture. Per 8x8 block over white, the mean of
// each pixel's largest channel error (levels) is measured against the block's own detail, 1 plus the
// mean of each pixel's largest channel step to its right and lower neighbours in the source, a step
// counted up to LOCAL_DETAIL_CAP levels: texture hides error, but a sharp stroke hides no more than
// a mild texture, so errors in and beside text and lines count almost in full. The value is the mean
// of the worst LOCAL_WORST_SHARE of the blocks (at least one); 0 when the sizes differ.
constexpr int LOCAL_DETAIL_CAP = 16;
constexpr double LOCAL_WORST_SHARE = 0.01;
double local_damage(const RgbaImage& source, const RgbaImage& candidate);
// The palette score's charge for it: LOCAL_DAMAGE_WEIGHT per unit above LOCAL_DAMAGE_ALLOWANCE, at
// most LOCAL_DAMAGE_MAX_CHARGE.
constexpr double LOCAL_DAMAGE_ALLOWANCE = 1.5;
constexpr double LOCAL_DAMAGE_WEIGHT = 0.1;
constexpr double LOCAL_DAMAGE_MAX_CHARGE = 0.15;

// New steps between 16-pixel blocks in the smooth areas of the source; 0 when there is too little
// smooth area to judge. The blocks and their pairs may be measured in bands side by side on
// `threads` (here and in banding_continued); the value does not depend on it.
Result<double> banding_external(const RgbaImage& source, const RgbaImage& candidate, std::size_t threads = 1);
Result<double> banding_external(const PreparedReference& source, const RgbaImage& candidate, std::size_t threads = 1);
// The same measure counting a step only as far as a pair beside it steps too: band edges are lines
// across blocks, while a JPEG 4:2:0 chroma block's own error moves one 16-pixel block alone. The
// JPEG score's banding term, given alone for measuring tools.
Result<double> banding_continued(const RgbaImage& source, const RgbaImage& candidate, std::size_t threads = 1);

// Median absolute Laplacian of the luma per 8x8 cell; -1 marks a cell with too few interior samples.
struct GrainMap {
  std::vector<float> values;
  std::uint32_t cols = 1;
  std::uint32_t rows = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool has_grain() const;
};

// Rows of cells may be measured side by side on `threads`; the map does not depend on it.
GrainMap grain_map(const RgbaImage& image, std::size_t threads = 1);
// At least 2 % of the measured cells have a grain value of 3 or more.
bool has_grain(const GrainMap& map);

// The reference image's side of the metrics, measured once for a whole search instead of once per
// candidate: its block means over white (and over the dark backdrop when it is not fully opaque), its
// 16-pixel block means and its luma plane. Scores against it are bit for bit those of the functions
// that take the reference image itself. It refers to the image, which must outlive it; it is
// read-only after construction, so scoring threads may share one.
class PreparedReference {
 public:
  // What the reference is prepared for. Palette: the palette score and banding, which leave out the
  // luma plane (a score that reads it makes it from the image) and add the posterisation's gradient
  // tiles.
  enum class Use : std::uint8_t { Any, Palette };
  // The measures may be taken in bands side by side on `threads`; they do not depend on it.
  explicit PreparedReference(const RgbaImage& image, std::size_t threads = 1, Use use = Use::Any);
  PreparedReference(RgbaImage&&, std::size_t = 1, Use = Use::Any) = delete;

  const RgbaImage& image() const { return *image_; }
  bool opaque() const { return opaque_; }
  const BlockMeans& white_means() const { return white_means_; }
  // None when the image is fully opaque.
  const BlockMeans* dark_means() const { return dark_means_ ? &*dark_means_ : nullptr; }
  const BlockMeans& means_16() const { return means_16_; }
  // The luma plane (one byte a pixel, as luma_over_white makes it); null when the image is 8 pixels
  // or less either way, where blockiness does not look at it.
  const std::uint8_t* luma() const { return luma_.get(); }
  // One byte per whole posterisation tile, row-major, non-zero for the source's gradient tiles; empty
  // unless prepared for palette scores.
  const std::vector<std::uint8_t>& gradient_tiles() const { return gradient_tiles_; }

 private:
  const RgbaImage* image_;
  bool opaque_ = true;
  BlockMeans white_means_;
  std::optional<BlockMeans> dark_means_;
  BlockMeans means_16_;
  std::unique_ptr<std::uint8_t[]> luma_;
  std::vector<std::uint8_t> gradient_tiles_;
};

// 0..1: how much grain the candidate lost or added in the grainy cells of the source map; the
// candidate's map may be measured on `threads`, which the value does not depend on.
Result<double> grain_penalty(const GrainMap& source_map, const RgbaImage& candidate, std::size_t threads = 1);

// The JPEG candidates' score: perceptual_score minus grain, blockiness and banding penalties.
Result<double> perceptual_score_with_grain(const RgbaImage& source, const RgbaImage& candidate,
                                           const GrainMap& source_map);
Result<double> perceptual_score_with_grain(const PreparedReference& source, const RgbaImage& candidate,
                                           const GrainMap& source_map);
Result<double> perceptual_score_with_grain(const PreparedReference& source, const RgbaImage& candidate,
                                           const GrainMap& source_map, ScoreScratch& scratch);

// The WebP candidates' score: SSIM over white, the aligned new edges between 8-pixel blocks as in
// the base score, and a 16-pixel banding measure in which steps in dark areas cost less.
Result<double> perceptual_score_webp(const RgbaImage& source, const RgbaImage& candidate, const GrainMap& source_map);
Result<double> perceptual_score_webp(const PreparedReference& source, const RgbaImage& candidate,
                                     const GrainMap& source_map);
Result<double> perceptual_score_webp(const PreparedReference& source, const RgbaImage& candidate,
                                     const GrainMap& source_map, ScoreScratch& scratch);

}  // namespace kelvane::quality
