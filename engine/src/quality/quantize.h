// Palettes in Oklab with alpha: the palette entry, the lightness-sorted search index, the palette
// with its second index over opaque entries, and palette quantisation of a colour histogram.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "quality/histogram.h"

namespace kelvane::quantize {

// A broken internal promise of the palette and dithering modules (a caller handed in something the
// callers are known never to hand in). The flat interface reports it as the internal-fault status.
class InternalFault : public std::logic_error {
 public:
  explicit InternalFault(const std::string& what) : std::logic_error(what) {}
};

// One palette colour: its bytes (red in the low byte, alpha in the high byte) and the Oklab
// coordinates of those exact bytes.
struct PaletteEntry {
  std::uint32_t color = 0;
  float L = 0.0f;
  float a = 0.0f;
  float b = 0.0f;
  float alpha = 0.0f;

  static PaletteEntry from_rgba(std::uint32_t rgba);
  // The entry of the byte colour nearest to an Oklab colour with alpha (0..1).
  static PaletteEntry from_oklab(float L, float a, float b, float alpha);

  std::uint8_t red() const { return static_cast<std::uint8_t>(color); }
  std::uint8_t green() const { return static_cast<std::uint8_t>(color >> 8); }
  std::uint8_t blue() const { return static_cast<std::uint8_t>(color >> 16); }
  std::uint8_t alpha_byte() const { return static_cast<std::uint8_t>(color >> 24); }

  bool operator==(const PaletteEntry&) const = default;
};

// Colour packed in memory order (red in the low byte).
constexpr std::uint32_t pack_rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(a) << 24;
}

// Sort key that orders floats as the IEEE total order does.
inline std::uint32_t total_order_key(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

// A point in Oklab with alpha, the unit the search index works on.
struct OklabPoint {
  float L = 0.0f;
  float a = 0.0f;
  float b = 0.0f;
  float alpha = 0.0f;
};

// The weights of lightness and of the two colour axes in the palette distance.
inline constexpr float PALETTE_WEIGHT_L = 0.7f;
inline constexpr float PALETTE_WEIGHT_AB = 1.5f;

// Distance between a query and an entry: alpha difference squared plus the weighted Oklab difference,
// scaled by the smaller alpha so that colour only counts as far as both colours are visible.
inline float palette_distance(float L, float a, float b, float q, float L2, float a2, float b2, float p) {
  float dq = q - p;
  float m = p < q ? p : q;  // a minimum that is not a number is taken as q
  float dL = L - L2;
  float da = a - a2;
  float db = b - b2;
  return dq * dq + m * (PALETTE_WEIGHT_L * (dL * dL) + PALETTE_WEIGHT_AB * (da * da + db * db));
}

struct SearchResult {
  std::uint16_t member = 0;
  float distance = std::numeric_limits<float>::infinity();
};

// Members sorted by lightness, coordinates in separate arrays, for exact nearest-member search.
class OklabIndex {
 public:
  OklabIndex() = default;
  explicit OklabIndex(std::span<const OklabPoint> members);

  std::size_t size() const { return n_; }
  std::uint16_t rank(std::uint16_t member) const { return rank_[member]; }
  std::uint16_t order(std::uint16_t position) const { return order_[position]; }

  // Exact nearest member. `start` is a sorted position whose member's distance is `seed`; without a
  // start (or with a seed that is not finite) the search starts from scratch. The start wins every
  // tie; among other equal members the one nearest in lightness (the right one of two equally far)
  // wins. Evaluates four members at a time.
  SearchResult search(float L, float a, float b, float alpha, std::optional<std::uint16_t> start, float seed) const;
  // The same answer by walking outward one member at a time from the query's lightness, closing a
  // side as soon as a lower bound shows no member there can be nearer.
  SearchResult search_walk(float L, float a, float b, float alpha, std::optional<std::uint16_t> start,
                           float seed) const;

 private:
  // Room before and after the coordinates so that four-member blocks never leave the arrays; the
  // padding holds NaN, which is never nearer than anything.
  static constexpr std::size_t PAD = 4;

  std::size_t locate(float L) const;
  const float* Ls() const { return L_.data() + PAD; }
  const float* as() const { return a_.data() + PAD; }
  const float* bs() const { return b_.data() + PAD; }
  const float* alphas() const { return alpha_.data() + PAD; }

  // first_at_least_[k]: the first position whose lightness is not below k / BUCKETS, so that a
  // query's position is found by a short scan from its bucket.
  static constexpr std::size_t BUCKETS = 1024;
  std::vector<std::uint16_t> first_at_least_;

  std::size_t n_ = 0;
  std::vector<float> L_, a_, b_, alpha_;
  std::vector<std::uint16_t> order_;
  std::vector<std::uint16_t> rank_;
};

struct Nearest {
  std::uint8_t index = 0;
  float distance = std::numeric_limits<float>::infinity();
};

// An immutable palette of at most 256 entries with its search indexes.
class Palette {
 public:
  static constexpr std::size_t MAX_ENTRIES = 256;

  Palette() = default;
  // A palette holding the entries in the given order; none when there are more than 256.
  static std::optional<Palette> sort_and_remap(std::vector<PaletteEntry> entries);
  // A palette whose entry i is colour i; none when the list is empty or longer than 256.
  static std::optional<Palette> from_colors(std::span<const std::uint32_t> colors);

  const std::vector<PaletteEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool has_opaque_index() const { return opaque_index_.has_value(); }

  // Nearest entry to an Oklab colour with alpha 0..1; the hint (usually the previous answer) only
  // speeds the search up and wins ties. An empty palette answers 0 at infinite distance.
  Nearest nearest_oklab_hinted(float L, float a, float b, std::uint8_t hint, float alpha) const;
  Nearest nearest_oklab(float L, float a, float b, float alpha) const;

 private:
  std::vector<PaletteEntry> entries_;
  OklabIndex full_index_;
  std::optional<OklabIndex> opaque_index_;
  std::vector<std::uint16_t> opaque_to_palette_;
  std::vector<std::uint16_t> palette_to_opaque_;
};

// ---- Quantisation -------------------------------------------------------------------------------

struct QuantizeOptions {
  float convergence_threshold = 0.0001f;
  std::uint16_t max_colors = 256;
  std::uint8_t refinement_passes = 16;
};

// One histogram colour in Oklab with alpha 0..1 and its count as weight.
struct OklabSample {
  float L = 0.0f;
  float a = 0.0f;
  float b = 0.0f;
  float alpha = 0.0f;
  float weight = 0.0f;
};

std::vector<OklabSample> to_oklab_samples(std::span<const histogram::WeightedColor> colors);

// The palette of a histogram: its own colours when they fit, else transparent, translucent and
// opaque classes each quantised by median cut and k-means. Throws InternalFault for an empty
// histogram, or one of more than 256 colours that fits the maximum.
Palette quantize(const histogram::Histogram& histogram, const QuantizeOptions& options);

// Weighted median cut in Oklab with alpha to at most min(max_colors, 256) entries (0 counts as 1).
std::vector<PaletteEntry> median_cut(std::span<const histogram::WeightedColor> colors, std::uint16_t max_colors);

// Palette of one alpha class: median cut to the budget, k-means refinement kept only when it
// lowers the total distance, then the class's alpha fix-up.
std::vector<PaletteEntry> build_class_palette(std::span<const histogram::WeightedColor> colors, std::size_t budget,
                                              bool opaque_class, std::uint8_t passes, float threshold);

// For each centroid, a palette distance below which an opaque sample's nearest centroid is that one,
// by a margin far beyond single-precision rounding: OklabIndex::search started there at the sample's
// distance to it returns it at that distance. Zero (no sample settles) for every centroid when any
// is translucent, where the distance is no metric, and for centroids on or next to another.
std::vector<double> settled_below(std::span<const OklabPoint> centroids);

// Sum over the samples of weight times the distance to the nearest entry.
double palette_cost(std::span<const OklabSample> samples, std::span<const PaletteEntry> entries);

struct BoxStats {
  std::uint8_t axis = 0;  // 0 L, 1 a, 2 b, 3 alpha
  double score = 0.0;
};
// Split axis and score of a box of sample numbers.
BoxStats box_stats(std::span<const OklabSample> samples, std::span<const std::uint32_t> members);

}  // namespace kelvane::quantize
