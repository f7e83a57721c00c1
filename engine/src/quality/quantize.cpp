// Palette quantisation: alpha classes, weighted median cut and k-means refinement in Oklab.
#include "quality/quantize.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "base/color.h"

namespace kelvane::quantize {

// Between opaque colours the palette distance is the square of a weighted Euclidean distance: a
// sample closer to its centroid than half the way to the centroid's nearest neighbour is nearer to
// it than to any other (the triangle inequality).
std::vector<double> settled_below(std::span<const OklabPoint> centroids) {
  std::vector<double> below(centroids.size(), 0.0);
  // A single translucent centroid leaves the whole table at zero, because the palette distance
  // then scales colour by the smaller alpha and the triangle inequality no longer holds. A zero
  // entry can never pass the strict comparison in refine, so each sample is searched.
  for (const OklabPoint& c : centroids)
    if (c.alpha != 1.0f) return below;
  const double wL = PALETTE_WEIGHT_L, wab = PALETTE_WEIGHT_AB;
  std::vector<double> nearest(centroids.size(), std::numeric_limits<double>::infinity());
  // Visits each pair once and updates both ends, so the work grows with the square of the centroid
  // count.
  for (std::size_t k = 0; k < centroids.size(); ++k)
    for (std::size_t j = k + 1; j < centroids.size(); ++j) {
      const double dL = static_cast<double>(centroids[k].L) - centroids[j].L;
      const double da = static_cast<double>(centroids[k].a) - centroids[j].a;
      const double db = static_cast<double>(centroids[k].b) - centroids[j].b;
      const double d = wL * dL * dL + wab * (da * da + db * db);
      nearest[k] = std::min(nearest[k], d);
      nearest[j] = std::min(nearest[j], d);
    }
  // Half the way, squared, with a margin of 0.1 % on the way that dwarfs single-precision rounding;
  // nearly coincident centroids (whose differences could underflow in single precision) never settle.
  constexpr double MARGIN = 1.001;
  // A lone centroid keeps an infinite nearest distance and so stays at zero. Worked case:
  // centroids differing only in lightness, 0.5 and 0.6, are 0.7 * 0.01 = 0.007 apart, giving a
  // limit of about 0.001747. A sample at 0.54 has distance 0.00112 and settles on the first; its
  // distance to the second is 0.00252.
  for (std::size_t k = 0; k < centroids.size(); ++k)
    if (std::isfinite(nearest[k]) && nearest[k] >= 1e-20) below[k] = nearest[k] / (4.0 * MARGIN * MARGIN);
  return below;
}

namespace {

// The axis numbers are those of BoxStats; any number above 2 reads alpha.
float coordinate(const OklabSample& s, std::uint8_t axis) {
  switch (axis) {
    case 0: return s.L;
    case 1: return s.a;
    case 2: return s.b;
    default: return s.alpha;
  }
}

// Running weighted sums, kept in double so that many small contributions are not lost beside a
// large total.
struct Sums {
  double weight = 0.0;
  double L = 0.0;
  double a = 0.0;
  double b = 0.0;
  double alpha = 0.0;

  void add(const OklabSample& s) {
    double w = s.weight;
    weight += w;
    L += w * s.L;
    a += w * s.a;
    b += w * s.b;
    // For samples of alpha 1 this sum receives the same additions as weight, so the mean alpha
    // comes out as exactly 1. Opaque centroids therefore still pass the exact test in
    // settled_below after they move.
    alpha += w * s.alpha;
  }
  // The weighted mean rounded to single precision; zero when there is no weight.
  OklabPoint mean() const {
    if (!(weight > 0.0)) return {};
    return {static_cast<float>(L / weight), static_cast<float>(a / weight), static_cast<float>(b / weight),
            static_cast<float>(alpha / weight)};
  }
};

// A half-open range start..end of the id list in median_cut, with the axis along which it would be
// split and its spread on that axis. Boxes own no samples; together they cover the list without
// overlap.
struct ColorBox {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint8_t axis = 0;
  double score = 0.0;
};

ColorBox make_box(std::span<const OklabSample> samples, std::span<const std::uint32_t> ids, std::size_t start,
                  std::size_t end) {
  BoxStats stats = box_stats(samples, ids.subspan(start, end - start));
  return {start, end, stats.axis, stats.score};
}

// Used when a class fits its budget: one entry per colour, byte for byte, with no averaging.
std::vector<PaletteEntry> entries_of(std::span<const histogram::WeightedColor> colors) {
  std::vector<PaletteEntry> out;
  out.reserve(colors.size());
  for (const auto& c : colors) out.push_back(PaletteEntry::from_rgba(c.color));
  return out;
}

// Weighted k-means over the class's samples starting from the median-cut entries. Returns the
// refined entries when they do not raise the total distance, else the starting entries.
std::vector<PaletteEntry> refine(std::span<const histogram::WeightedColor> colors, std::vector<PaletteEntry> start,
                                 std::uint8_t passes, float threshold) {
  const std::vector<OklabSample> samples = to_oklab_samples(colors);
  const std::size_t n = samples.size();
  std::vector<OklabPoint> centroids;
  centroids.reserve(start.size());
  for (const auto& e : start) centroids.push_back({e.L, e.a, e.b, e.alpha});
  // Everything starts on centroid 0, so in the first pass that is only the search's starting
  // point; later passes start from the previous answer, which is usually still close.
  std::vector<std::uint16_t> assignment(n, 0);
  std::vector<float> distance(n, 0.0f);
  std::vector<Sums> sums(centroids.size());
  // Shifts are compared squared, so the threshold is squared too: 0.0001 becomes about 1e-8. A
  // threshold of 0 never stops the loop early, since no shift is below zero.
  const double limit = static_cast<double>(threshold) * static_cast<double>(threshold);
  double baseline = 0.0;

  for (unsigned pass = 0; pass < passes; ++pass) {
    // Both the index and the settled limits describe the current centroid positions, so they must
    // be rebuilt in each pass after the centroids have moved.
    OklabIndex index(centroids);
    const std::vector<double> settled = settled_below(centroids);
    double cost = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const OklabSample& s = samples[i];
      const OklabPoint& c = centroids[assignment[i]];
      // Measured afresh because the centroid may have moved since the last pass; the search
      // requires the seed to be the start member's actual distance.
      float seed = palette_distance(s.L, s.a, s.b, s.alpha, c.L, c.a, c.b, c.alpha);
      // A sample well inside its centroid's cell keeps it without a search (the search's answer).
      const SearchResult r = s.alpha == 1.0f && static_cast<double>(seed) < settled[assignment[i]]
                                 ? SearchResult{assignment[i], seed}
                                 : index.search(s.L, s.a, s.b, s.alpha, index.rank(assignment[i]), seed);
      assignment[i] = r.member;
      distance[i] = r.distance;
      cost += static_cast<double>(s.weight) * static_cast<double>(r.distance);
    }
    // The first pass measures the starting entries before anything moves, so its cost is the
    // figure the refined palette has to match or beat.
    if (pass == 0) baseline = cost;

    std::fill(sums.begin(), sums.end(), Sums{});
    for (std::size_t i = 0; i < n; ++i) sums[assignment[i]].add(samples[i]);
    double largest_shift = 0.0;
    std::vector<std::size_t> empty;
    for (std::size_t k = 0; k < centroids.size(); ++k) {
      // A centroid without samples has no mean; taking one would move it to the zero point, so it
      // is set aside for a restart.
      if (!(sums[k].weight > 0.0)) {
        empty.push_back(k);
        continue;
      }
      OklabPoint moved = sums[k].mean();
      OklabPoint& old = centroids[k];
      auto sq = [](float d) { return static_cast<double>(d) * static_cast<double>(d); };
      // Plain squared movement over all four coordinates, without the palette weights. It must be
      // taken before old is overwritten, as old refers to the centroid itself.
      double shift = sq(old.L - moved.L) + sq(old.a - moved.a) + sq(old.b - moved.b) + sq(old.alpha - moved.alpha);
      if (shift > largest_shift) largest_shift = shift;
      old = moved;
    }
    if (!empty.empty()) {
      // Empty centroids restart at the samples that the palette serves worst.
      std::size_t take = std::min(empty.size(), n);
      std::vector<std::uint32_t> worst(n);
      std::iota(worst.begin(), worst.end(), 0u);
      // Weight times distance is the sample's share of this pass's cost, measured before the
      // centroids moved. The integer key gives a strict order even for values that are not
      // numbers, and equal keys fall back to the lower sample number, so the result is repeatable.
      auto key = [&](std::uint32_t i) { return total_order_key(distance[i] * samples[i].weight); };
      std::partial_sort(worst.begin(), worst.begin() + static_cast<std::ptrdiff_t>(take), worst.end(),
                        [&](std::uint32_t x, std::uint32_t y) {
                          std::uint32_t kx = key(x), ky = key(y);
                          return kx != ky ? kx > ky : x < y;
                        });
      for (std::size_t e = 0; e < take; ++e) {
        const OklabSample& s = samples[worst[e]];
        centroids[empty[e]] = {s.L, s.a, s.b, s.alpha};
      }
      // Skips the convergence test: the restarted centroids have no samples yet, so another pass,
      // if one is left, must assign them before a small shift means anything.
      continue;
    }
    if (largest_shift < limit) break;
  }

  std::vector<PaletteEntry> refined;
  refined.reserve(centroids.size());
  for (const auto& c : centroids) refined.push_back(PaletteEntry::from_oklab(c.L, c.a, c.b, c.alpha));
  // Costs the entries after rounding to byte colours, not the raw centroids. Rounding, or a
  // restart in the last pass, can make the palette worse than the start, which is why the
  // comparison is needed.
  double cost = palette_cost(samples, refined);
  if (baseline >= cost) return refined;
  return start;
}

}  // namespace

std::vector<OklabSample> to_oklab_samples(std::span<const histogram::WeightedColor> colors) {
  std::vector<OklabSample> out;
  out.reserve(colors.size());
  for (const auto& c : colors) {
    Oklab lab = srgb_to_oklab(c.red(), c.green(), c.blue());
    // Alpha byte 255 becomes exactly 1, which the opaque tests in refine and settled_below rely
    // on. Counts above 2^24 may be rounded in single precision.
    out.push_back({lab.L, lab.a, lab.b, static_cast<float>(c.alpha()) / 255.0f, static_cast<float>(c.count)});
  }
  return out;
}

BoxStats box_stats(std::span<const OklabSample> samples, std::span<const std::uint32_t> members) {
  Sums sums;
  for (std::uint32_t i : members) sums.add(samples[i]);
  // Score 0 marks a box that median_cut will not split.
  if (!(sums.weight > 0.0)) return {0, 0.0};
  const double mean[4] = {sums.L / sums.weight, sums.a / sums.weight, sums.b / sums.weight, sums.alpha / sums.weight};
  double spread[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::uint32_t i : members) {
    const OklabSample& s = samples[i];
    double w = s.weight;
    for (std::uint8_t axis = 0; axis < 4; ++axis) {
      double d = coordinate(s, axis) - mean[axis];
      // The spread is a weighted sum, not divided by the weight, so of two boxes equally wide the
      // more populous one scores higher and is split first.
      spread[axis] += w * d * d;
    }
  }
  const double scale[4] = {PALETTE_WEIGHT_L, PALETTE_WEIGHT_AB, PALETTE_WEIGHT_AB, 1.0};
  BoxStats stats{0, spread[0] * scale[0]};
  for (std::uint8_t axis = 1; axis < 4; ++axis) {
    double v = spread[axis] * scale[axis];
    // The strict comparison gives ties to the lower axis number, lightness first.
    if (v > stats.score) stats = {axis, v};
  }
  return stats;
}

std::vector<PaletteEntry> median_cut(std::span<const histogram::WeightedColor> colors, std::uint16_t max_colors) {
  const std::size_t target = max_colors == 0 ? 1 : std::min<std::size_t>(max_colors, Palette::MAX_ENTRIES);
  if (colors.empty()) return {};
  const std::vector<OklabSample> samples = to_oklab_samples(colors);
  std::vector<std::uint32_t> ids(samples.size());
  std::iota(ids.begin(), ids.end(), 0u);

  std::vector<ColorBox> boxes;
  boxes.reserve(target);
  boxes.push_back(make_box(samples, ids, 0, ids.size()));
  std::vector<std::uint64_t> keyed;
  keyed.reserve(ids.size());
  while (boxes.size() < target) {
    std::size_t chosen = boxes.size();
    for (std::size_t k = 0; k < boxes.size(); ++k) {
      const ColorBox& box = boxes[k];
      // A box needs two samples and some spread to be split. Once no box qualifies the loop ends,
      // so the result may hold fewer entries than the target.
      if (box.end - box.start < 2 || !(box.score > 0.0)) continue;
      if (chosen == boxes.size() || box.score > boxes[chosen].score) chosen = k;
    }
    if (chosen == boxes.size()) break;
    // A copy, because boxes[chosen] is overwritten with the left half before the right half is
    // built from the old end.
    const ColorBox box = boxes[chosen];
    auto first = ids.begin() + static_cast<std::ptrdiff_t>(box.start);
    auto last = ids.begin() + static_cast<std::ptrdiff_t>(box.end);
    // Sorted by the coordinate along the box's axis, equal coordinates by sample number: the
    // coordinate's order key is taken once per sample, in the high half of a key whose low half is
    // the sample number.
    keyed.clear();
    for (auto it = first; it != last; ++it)
      keyed.push_back(std::uint64_t{total_order_key(coordinate(samples[*it], box.axis))} << 32 | *it);
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < keyed.size(); ++i)
      first[static_cast<std::ptrdiff_t>(i)] = static_cast<std::uint32_t>(keyed[i]);
    double total = 0.0;
    for (auto it = first; it != last; ++it) total += samples[*it].weight;
    const double half = 0.5 * total;
    double running = 0.0;
    std::size_t k = 0;
    for (auto it = first; it != last; ++it) {
      running += samples[*it].weight;
      ++k;
      if (running >= half) break;
    }
    const std::size_t size = box.end - box.start;
    // Keeps both halves non-empty. With weights 1, 1, 6 the half is 4 and the running sum first
    // reaches it at the third sample, so k = 3; the clamp makes it 2 and the heavy sample gets its
    // own box.
    const std::size_t split = std::clamp<std::size_t>(k, 1, size - 1);
    boxes[chosen] = make_box(samples, ids, box.start, box.start + split);
    boxes.push_back(make_box(samples, ids, box.start + split, box.end));
  }

  std::vector<PaletteEntry> entries;
  entries.reserve(boxes.size());
  for (const ColorBox& box : boxes) {
    Sums sums;
    for (std::size_t i = box.start; i < box.end; ++i) sums.add(samples[ids[i]]);
    OklabPoint m = sums.mean();
    entries.push_back(PaletteEntry::from_oklab(m.L, m.a, m.b, m.alpha));
  }
  return entries;
}

double palette_cost(std::span<const OklabSample> samples, std::span<const PaletteEntry> entries) {
  std::vector<OklabPoint> points;
  points.reserve(entries.size());
  for (const auto& e : entries) points.push_back({e.L, e.a, e.b, e.alpha});
  OklabIndex index(points);
  double cost = 0.0;
  for (const OklabSample& s : samples) {
    // No start and an infinite seed make each search begin from scratch, so the cost does not
    // depend on any earlier assignment.
    SearchResult r = index.search(s.L, s.a, s.b, s.alpha, std::nullopt, std::numeric_limits<float>::infinity());
    cost += static_cast<double>(s.weight) * static_cast<double>(r.distance);
  }
  return cost;
}

std::vector<PaletteEntry> build_class_palette(std::span<const histogram::WeightedColor> colors, std::size_t budget,
                                              bool opaque_class, std::uint8_t passes, float threshold) {
  if (colors.empty() || budget == 0) return {};
  budget = std::min(budget, Palette::MAX_ENTRIES);
  // The cap on budget just above makes the narrowing to 16 bits lossless.
  std::vector<PaletteEntry> entries =
      colors.size() > budget ? median_cut(colors, static_cast<std::uint16_t>(budget)) : entries_of(colors);
  if (passes != 0) entries = refine(colors, std::move(entries), passes, threshold);

  // Opaque-class entries stay opaque; translucent ones never collide with the transparent entry
  // nor with the opaque class.
  for (PaletteEntry& e : entries) {
    std::uint8_t alpha = e.alpha_byte();
    std::uint8_t fixed = opaque_class ? 255 : std::clamp<std::uint8_t>(alpha, 1, 254);
    // Rebuilt from bytes rather than patched, so that the entry's alpha coordinate stays in step
    // with its alpha byte.
    if (fixed != alpha) e = PaletteEntry::from_rgba(pack_rgba(e.red(), e.green(), e.blue(), fixed));
  }
  return entries;
}

Palette quantize(const histogram::Histogram& histogram, const QuantizeOptions& options) {
  const std::vector<histogram::WeightedColor> colors = histogram.to_weighted_colors();
  // Few enough colours need no quantising; each becomes its own entry in histogram order.
  if (histogram.size() <= options.max_colors) {
    std::vector<std::uint32_t> list;
    list.reserve(colors.size());
    for (const auto& c : colors) list.push_back(c.color);
    std::optional<Palette> exact = Palette::from_colors(list);
    if (!exact) throw InternalFault("唯一色数已检查 ≤256");
    return std::move(*exact);
  }
  const std::size_t target =
      options.max_colors == 0 ? 1 : std::min<std::size_t>(options.max_colors, Palette::MAX_ENTRIES);

  std::vector<histogram::WeightedColor> opaque;
  std::vector<histogram::WeightedColor> translucent;
  double opaque_weight = 0.0;
  double translucent_weight = 0.0;
  bool has_transparent = false;
  for (const auto& c : colors) {
    if (c.alpha() == 255) {
      opaque.push_back(c);
      opaque_weight += c.count;
    } else if (c.alpha() != 0) {
      translucent.push_back(c);
      translucent_weight += c.count;
    } else {
      has_transparent = true;
    }
  }
  // Keeps the division for the share defined when no visible colour carries weight.
  const double total = std::max(opaque_weight + translucent_weight, DBL_MIN);
  const std::size_t n_opaque = opaque.size();
  const std::size_t n_translucent = translucent.size();
  // One entry stands for all colours of alpha 0. With a single slot, visible colours take
  // precedence and the transparent entry is dropped.
  const bool reserved = has_transparent && (target >= 2 || (n_opaque == 0 && n_translucent == 0));

  // Share the remaining slots by weight, keeping a minimum for each class present.
  const std::size_t d = target - (reserved ? 1 : 0);
  std::size_t o = 0;
  if (d == 0 || n_opaque == 0) {
    o = 0;
  } else if (n_translucent == 0) {
    o = d;
  } else if (d == 1) {
    o = 1;
  } else {
    // lo and m are the minimums for the opaque and translucent classes. Example: d = 256 with 1000
    // opaque colours holding 99 % of the weight and 40 translucent ones gives lo = 16, m = 16 and
    // hi = 240; the share rounds to 253, is cut to 240, and 16 slots remain for translucent
    // colours.
    const std::size_t lo = std::min(n_opaque, d < 4 ? std::size_t{1} : std::min<std::size_t>(d / 4, 16));
    const std::size_t m = std::min<std::size_t>(std::max<std::size_t>(std::min(n_translucent, d - lo), 1), 16);
    const std::size_t hi = d - m;
    double share = std::round(opaque_weight * static_cast<double>(d) / total);
    // Bounds the share before the cast, since converting a value that is not a number or out of
    // range to an integer is undefined.
    std::size_t s = !(share > 0.0) ? 0 : share >= static_cast<double>(d) ? d : static_cast<std::size_t>(share);
    o = std::max(lo, std::min(s, hi));
  }
  std::size_t t = 0;
  // A class never gets more slots than it has colours; the other class takes what is left.
  if (o > n_opaque) {
    // With d = 256, 10 opaque and 500 translucent colours, an opaque share of 200 shrinks to 10
    // and the translucent class gets 246.
    o = n_opaque;
    t = std::min(d - n_opaque, n_translucent);
  } else {
    t = d - o;
    if (t > n_translucent) {
      t = n_translucent;
      o = std::min(n_opaque, d - n_translucent);
    }
  }

  std::vector<PaletteEntry> entries;
  entries.reserve(target);
  if (reserved) entries.push_back(PaletteEntry::from_rgba(0));
  for (const auto& e :
       build_class_palette(translucent, t, false, options.refinement_passes, options.convergence_threshold))
    entries.push_back(e);
  for (const auto& e : build_class_palette(opaque, o, true, options.refinement_passes, options.convergence_threshold))
    entries.push_back(e);
  // The two classes together get at most d slots and the transparent entry takes the one held
  // back, so the list never exceeds target, itself at most 256.
  std::optional<Palette> palette = Palette::sort_and_remap(std::move(entries));
  if (!palette) throw InternalFault("palette larger than 256 entries");
  return std::move(*palette);
}

}  // namespace kelvane::quantize
