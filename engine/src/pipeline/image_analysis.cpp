/*
 * Measures decoded pictures cheaply so that callers can choose settings without a full encode:
 * colour histograms, a mask of smooth gradients, representative crops, a reduced preview, and
 * shares of pixels with transparency, strong steps or fine chroma. Most measurements work on a
 * regular sample whose step grows with the picture. Threaded ones split the rows into bands that
 * write to places of their own, and add the results up afterwards, so the answer does not depend
 * on the thread count. The crop functions belong together: crop_shares rebuilds the grid from
 * which representative_crops chose.
 */
#include "pipeline/image_analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/color.h"
#include "base/huge_pages.h"
#include "base/parallel.h"
#include "quality/quality.h"
#include "webp/webp_encoder.h"

namespace kelvane::pipeline {

std::size_t GradientTileMask::marked() const {
  return static_cast<std::size_t>(std::count_if(tiles.begin(), tiles.end(), [](std::uint8_t t) { return t != 0; }));
}

// Small pictures are counted exactly first, and sampled only if that finds too many colours.
// Sampling can miss a rare alpha value, hence the call to ensure_alpha_extremes on the sampled
// results but not on the exact one.
histogram::Histogram palette_histogram(const RgbaImage& image) {
  using histogram::Histogram;
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (pixels <= EXACT_HISTOGRAM_PIXELS) {
    Histogram exact = Histogram::from_image(image);
    if (exact.size() <= MAX_HISTOGRAM_COLOURS) return exact;
    Histogram sampled = Histogram::from_image_sampled(image, SMALL_SAMPLE_COUNT);
    ensure_alpha_extremes(image.rgba, sampled);
    return sampled;
  }
  Histogram sampled = Histogram::from_image_sampled(image, LARGE_SAMPLE_COUNT);
  // The second sample replaces the first one instead of trimming it, so the counts stay those of
  // one regular sample.
  if (sampled.size() > MAX_HISTOGRAM_COLOURS) sampled = Histogram::from_image_sampled(image, SMALL_SAMPLE_COUNT);
  ensure_alpha_extremes(image.rgba, sampled);
  return sampled;
}

histogram::Histogram smoothness_histogram(const RgbaImage& image) {
  using histogram::Histogram;
  Histogram h = Histogram::from_image_smoothness_weighted(image, LARGE_SAMPLE_COUNT);
  // Whichever sample is kept, the extremes are added last: added before a resample, they would be
  // lost with the replaced histogram.
  if (h.size() > MAX_HISTOGRAM_COLOURS) {
    h = Histogram::from_image_smoothness_weighted(image, SMALL_SAMPLE_COUNT);
    ensure_alpha_extremes(image.rgba, h);
  } else if (std::uint64_t{image.width} * image.height > EXACT_HISTOGRAM_PIXELS) {
    ensure_alpha_extremes(image.rgba, h);
  }
  return h;
}

// Adds an opaque and a fully clear colour, with weight 1 each, when the picture has them but the
// histogram does not. Keys carry alpha in their low byte, whereas the value given to add_color has
// red lowest and alpha highest.
void ensure_alpha_extremes(ByteView rgba, histogram::Histogram& histogram) {
  bool has_opaque = false, has_clear = false;
  histogram.for_each([&](std::uint32_t key, std::uint32_t) {
    const std::uint8_t alpha = static_cast<std::uint8_t>(key);
    has_opaque |= alpha == 255;
    has_clear |= alpha == 0;
  });
  const bool needs_opaque = !has_opaque, needs_clear = !has_clear;
  // Leaving here spares the pixel scan when both extremes are already present.
  if (!needs_opaque && !needs_clear) return;

  std::optional<std::uint32_t> opaque;
  bool saw_clear = false;
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    const std::uint8_t* p = rgba.data() + i;
    if (needs_opaque && !opaque && p[3] == 255)
      opaque = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | 0xFF000000u;
    if (needs_clear && p[3] == 0) saw_clear = true;
    // Stops as soon as what was missing has been found; a picture without it is read to the end.
    if ((!needs_opaque || opaque) && (!needs_clear || saw_clear)) break;
  }
  if (opaque) histogram.add_color(*opaque, 1);
  if (saw_clear) {
    // The keys are looked at again because the opaque colour may have been added since the first
    // check. A clear pixel goes in as 0, whatever colour lies under its zero alpha.
    bool still_missing = true;
    histogram.for_each([&](std::uint32_t key, std::uint32_t) { still_missing &= static_cast<std::uint8_t>(key) != 0; });
    if (still_missing) histogram.add_color(0, 1);
  }
}

namespace {

constexpr std::uint32_t BLOCKS_PER_TILE = 4;

// Largest step two neighbouring blocks may take and still belong to a gradient: tight in light
// areas, up to ten times looser in dark ones, where steps are hard to see.
float step_limit(float l_min) {
  if (l_min >= 0.5f) return 0.0035f;
  // Smooth ramp between lightness 0.5 and 0.35. At 0.425, t is 0.5 and the limit 0.0035 + 0.0365 *
  // 0.5 = 0.02175; from 0.35 down it stays at 0.04.
  const float t = std::clamp((0.5f - l_min) / 0.15f, 0.0f, 1.0f);
  return 0.0035f + 0.0365f * t * t * (3.0f - 2.0f * t);
}

// Comparing length() with `d` shows whether steps agree. Two steps of +0.002 give 0.004 for both;
// +0.002 followed by -0.002 gives length 0 but distance 0.004.
struct DirectionSums {
  float x = 0.0f, y = 0.0f, z = 0.0f;  // summed (neighbour - block) vectors
  float d = 0.0f;                      // summed distances
  float length() const { return std::sqrt(x * x + y * y + z * z); }
};

// Whether one tile of blocks [bx0, bx1) x [by0, by1) is a smooth gradient.
bool gradient_tile(const quality::BlockMeans& means, std::uint32_t bx0, std::uint32_t bx1, std::uint32_t by0,
                   std::uint32_t by1) {
  DirectionSums horizontal, vertical;
  std::uint32_t pairs = 0, steps = 0;
  auto pair = [&](const Oklab& a, const Oklab& b, DirectionSums& sums) {
    const float dl = b.L - a.L, da = b.a - a.a, db = b.b - a.b;
    const float d = std::sqrt(dl * dl + da * da + db * db);
    // One step over the limit rejects the whole tile, so an edge inside it rules out a gradient.
    // The darker block of the two sets the limit.
    if (d >= step_limit(std::min(a.L, b.L))) return false;
    ++pairs;
    // Smaller differences still count as pairs but not as steps, which lets the test below tell a
    // flat area from a gradient.
    if (d >= 0.0005f) ++steps;
    sums.x += dl;
    sums.y += da;
    sums.z += db;
    sums.d += d;
    return true;
  };
  for (std::uint32_t by = by0; by < by1; ++by) {
    for (std::uint32_t bx = bx0; bx < bx1; ++bx) {
      const Oklab& block = means.means[std::size_t{by} * means.cols + bx];
      // Looking only right and down visits a pair once, and neighbours outside the tile are
      // ignored. A full 4 x 4 tile has 12 + 12 = 24 pairs.
      if (bx + 1 < bx1 && !pair(block, means.means[std::size_t{by} * means.cols + bx + 1], horizontal)) return false;
      if (by + 1 < by1 && !pair(block, means.means[std::size_t{by + 1} * means.cols + bx], vertical)) return false;
    }
  }
  // At 24 pairs at least 8 must be real steps. A single strip of four blocks has only 3 pairs and
  // is thus never marked.
  if (pairs < 4 || static_cast<float>(steps) < 0.3f * static_cast<float>(pairs)) return false;
  // The two directions are summed apart, since a gradient rising to the right and falling
  // downwards would otherwise cancel itself out. The lower bound keeps the divisor above zero.
  const float coherence =
      (horizontal.length() + vertical.length()) / std::max(horizontal.d + vertical.d, 1.1920929e-7f);
  return coherence >= 0.6f;
}

}  // namespace

// A returned mask has at least one marked tile; pictures under two blocks on a side, or without
// gradients, give none.
std::optional<GradientTileMask> gradient_tile_mask(const RgbaImage& image) {
  const quality::BlockMeans means = quality::block_means(image, quality::WHITE_BACKGROUND);
  if (means.cols < 2 || means.rows < 2 || means.means.size() < std::size_t{means.cols} * means.rows)
    return std::nullopt;
  GradientTileMask mask;
  // Rounded up, so the last tile of a row may be narrower: 10 block columns make 3 tiles, the last
  // covering 2.
  mask.tiles_per_row = (means.cols + BLOCKS_PER_TILE - 1) / BLOCKS_PER_TILE;
  const std::uint32_t tile_rows = (means.rows + BLOCKS_PER_TILE - 1) / BLOCKS_PER_TILE;
  mask.tiles.assign(std::size_t{mask.tiles_per_row} * tile_rows, 0);
  bool any = false;
  for (std::uint32_t ty = 0; ty < tile_rows; ++ty) {
    for (std::uint32_t tx = 0; tx < mask.tiles_per_row; ++tx) {
      const std::uint32_t bx0 = tx * BLOCKS_PER_TILE, by0 = ty * BLOCKS_PER_TILE;
      const bool marked = gradient_tile(means, bx0, std::min(bx0 + BLOCKS_PER_TILE, means.cols), by0,
                                        std::min(by0 + BLOCKS_PER_TILE, means.rows));
      mask.tiles[std::size_t{ty} * mask.tiles_per_row + tx] = marked ? 1 : 0;
      any |= marked;
    }
  }
  if (!any) return std::nullopt;
  return mask;
}

namespace {

// Where the cells of one side lie: `count` cells of `cell` pixels spread over `length`, the first
// at 0, the last as near the far edge as a multiple of 64 allows.
std::vector<std::uint32_t> cell_starts(std::uint32_t length, std::uint32_t cell) {
  if (length <= cell) return {0};
  const std::uint32_t count = (length + cell - 1) / cell;
  std::vector<std::uint32_t> starts(count);
  for (std::uint32_t i = 0; i < count; ++i)
    starts[i] = static_cast<std::uint32_t>(std::uint64_t{length - cell} * i / (count - 1)) & ~63u;
  return starts;
}

// The weights add up to 256, so the result stays within 0 to 255. Alpha plays no part.
std::uint32_t luma_of(const std::uint8_t* p) { return (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8; }

// The summed luma steps to the left and upper neighbour over every other row of a cell.
std::uint64_t cell_detail(const RgbaImage& image, const PixelRect& cell) {
  std::uint64_t sum = 0;
  const std::size_t stride = std::size_t{image.width} * 4;
  // Starting at the second row and column keeps both neighbours inside the cell; a cell one row
  // high therefore has detail 0.
  for (std::uint32_t y = cell.y + 1; y < cell.y + cell.height; y += 2) {
    const std::uint8_t* row = image.rgba.data() + y * stride;
    const std::uint8_t* above = row - stride;
    std::uint32_t left = luma_of(row + std::size_t{cell.x} * 4);
    for (std::uint32_t x = cell.x + 1; x < cell.x + cell.width; ++x) {
      const std::uint32_t here = luma_of(row + std::size_t{x} * 4);
      const std::uint32_t up = luma_of(above + std::size_t{x} * 4);
      sum += static_cast<std::uint32_t>(std::abs(static_cast<int>(here) - static_cast<int>(left))) +
             static_cast<std::uint32_t>(std::abs(static_cast<int>(here) - static_cast<int>(up)));
      left = here;
    }
  }
  return sum;
}

// The cells representative_crops chooses among: `side` x `side` (or the picture's side where it is
// shorter), row by row.
std::vector<PixelRect> grid_cells(const RgbaImage& image, std::uint32_t side) {
  // All cells get the same size, which makes their raw detail sums comparable without dividing by
  // area.
  const std::uint32_t cell_w = std::min(side, image.width), cell_h = std::min(side, image.height);
  const std::vector<std::uint32_t> xs = cell_starts(image.width, cell_w), ys = cell_starts(image.height, cell_h);
  std::vector<PixelRect> cells;
  cells.reserve(xs.size() * ys.size());
  for (std::uint32_t y : ys)
    for (std::uint32_t x : xs) cells.push_back({x, y, cell_w, cell_h});
  return cells;
}

std::vector<std::uint64_t> cell_details(const RgbaImage& image, const std::vector<PixelRect>& cells,
                                        std::size_t threads) {
  std::vector<std::uint64_t> detail(cells.size());
  // Each index writes its own element, so the threads need no lock.
  parallel::for_each_index(cells.size(), std::max<std::size_t>(1, threads),
                           [&](std::size_t, std::size_t i) { detail[i] = cell_detail(image, cells[i]); });
  return detail;
}

}  // namespace

std::vector<PixelRect> representative_crops(const RgbaImage& image, std::uint32_t side, std::size_t threads) {
  // Past this guard the grid has at least one cell, on which `order.size() - 1` below relies.
  if (side == 0 || image.width == 0 || image.height == 0 || image.rgba.size() < image.pixel_count() * 4) return {};
  const std::vector<PixelRect> cells = grid_cells(image, side);
  const std::vector<std::uint64_t> detail = cell_details(image, cells, threads);
  // Cells in order of detail, the earlier cell first among equals.
  std::vector<std::size_t> order(cells.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return detail[a] > detail[b]; });
  std::vector<std::size_t> chosen;
  // Takes the most, the middle and the least detailed cell: ranks 0, 4 and 8 of nine. With two
  // cells the ranks are 0, 1 and 1, and the repeated one is dropped, so fewer than three crops can
  // come back.
  for (std::size_t at : {std::size_t{0}, order.size() / 2, order.size() - 1}) {
    if (std::find(chosen.begin(), chosen.end(), order[at]) == chosen.end()) chosen.push_back(order[at]);
  }
  std::vector<PixelRect> crops;
  for (std::size_t i : chosen) crops.push_back(cells[i]);
  return crops;
}

std::vector<PixelRect> search_crops(const RgbaImage& image, std::size_t threads) {
  // An empty list tells the caller that the picture is small enough to do without crops.
  if (std::uint64_t{image.width} * image.height <= CROP_SEARCH_FROM) return {};
  return representative_crops(image, CROP_SIDE, threads);
}

// Gives each crop the share of grid cells whose detail is closest to its own, so the shares add up
// to 1 apart from rounding. The crops must come from representative_crops on the same picture.
std::vector<double> crop_shares(const RgbaImage& image, const std::vector<PixelRect>& crops, std::size_t threads) {
  if (crops.empty()) return {};
  // The longer side recovers the side used for the grid: 600 x 1024 crops of a 600 x 3000 picture
  // give 1024, and grid_cells narrows the width to 600 again.
  const std::vector<PixelRect> cells = grid_cells(image, std::max(crops.front().width, crops.front().height));
  const std::vector<std::uint64_t> detail = cell_details(image, cells, threads);
  const std::vector<std::uint64_t> own = cell_details(image, crops, threads);
  std::vector<double> shares(crops.size(), 0.0);
  for (const std::uint64_t d : detail) {
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < crops.size(); ++i) {
      const auto gap = [&](std::size_t k) { return own[k] > d ? own[k] - d : d - own[k]; };
      // Strictly less, so a tie goes to the earlier crop: with details 900 and 400, a cell of 650
      // counts for the first.
      if (gap(i) < gap(nearest)) nearest = i;
    }
    shares[nearest] += 1.0 / static_cast<double>(detail.size());
  }
  return shares;
}

// The rectangle is not checked against the picture; it must lie inside it.
RgbaImage crop_of(const RgbaImage& image, const PixelRect& rect) {
  RgbaImage crop;
  crop.width = rect.width;
  crop.height = rect.height;
  const std::size_t row_bytes = std::size_t{rect.width} * 4;
  crop.rgba.resize(row_bytes * rect.height);
  for (std::uint32_t y = 0; y < rect.height; ++y)
    std::copy_n(image.rgba.data() + ((std::size_t{rect.y} + y) * image.width + rect.x) * 4, row_bytes,
                crop.rgba.data() + std::size_t{y} * row_bytes);
  return crop;
}

// Also carries over the source facts, which path_context reads when it makes a metadata plan.
DecodedImage crop_of(const DecodedImage& image, const PixelRect& rect) {
  DecodedImage crop;
  static_cast<RgbaImage&>(crop) = crop_of(static_cast<const RgbaImage&>(image), rect);
  crop.icc_profile = image.icc_profile;
  crop.profile_dropped = image.profile_dropped;
  crop.png_color = image.png_color;
  crop.source_format = image.source_format;
  return crop;
}

// Takes every step-th pixel of every step-th row without averaging, so no colour appears that the
// picture lacks. None means that the picture already fits the budget.
std::optional<RgbaImage> sampled_preview(const RgbaImage& image, std::uint64_t budget, std::size_t threads) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(image.width) * image.height;
  budget = std::max<std::uint64_t>(budget, 1);
  if (pixels <= budget) return std::nullopt;
  // 4000 x 3000 pixels with a budget of 1,000,000 give a root of about 3.46, hence step 4 and a
  // 1000 x 750 preview. As the sides round up, a very narrow picture can end slightly above the
  // budget.
  const auto step =
      static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(pixels) / static_cast<double>(budget))));
  RgbaImage preview;
  preview.width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (image.width + step - 1) / step));
  preview.height = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (image.height + step - 1) / step));
  // Its fresh pages are faulted in side by side, not one by one by the clearing on this thread.
  huge_pages::grow(preview.rgba, preview.pixel_count() * 4, threads);
  const auto copy_rows = [&](std::uint32_t begin, std::uint32_t end) {
    std::uint8_t* out = preview.rgba.data() + std::size_t{begin} * preview.width * 4;
    for (std::uint32_t j = begin; j < end; ++j) {
      const std::uint64_t y = std::min<std::uint64_t>(j * step, image.height - 1);
      const std::uint8_t* row = image.rgba.data() + y * image.width * 4;
      for (std::uint32_t i = 0; i < preview.width; ++i) {
        const std::uint64_t x = std::min<std::uint64_t>(i * step, image.width - 1);
        std::copy_n(row + x * 4, 4, out);
        out += 4;
      }
    }
  };
  const std::size_t bands = parallel::worthwhile_bands(threads, preview.height, preview.pixel_count(), 18);
  parallel::for_each_index(bands, bands, [&](std::size_t, std::size_t b) {
    // Neighbouring bands share a boundary, so each row is copied once: 10 rows in 4 bands split at
    // 0, 2, 5, 7 and 10.
    copy_rows(static_cast<std::uint32_t>(std::uint64_t{preview.height} * b / bands),
              static_cast<std::uint32_t>(std::uint64_t{preview.height} * (b + 1) / bands));
  });
  return preview;
}

namespace {

// Share of the sampled pixels whose alpha satisfies `counts`; none without samples.
template <class Pred>
std::optional<double> sampled_alpha_share(const RgbaImage& image, Pred counts) {
  std::uint64_t samples = 0, hits = 0;
  for_each_sample(image, webp_encoder::sample_step(image.width, image.height), [&](std::uint64_t at) {
    ++samples;
    hits += counts(image.rgba[at + 3]);
  });
  // An empty sample has no share; sampled_transparency turns that into 0 and sampled_translucent
  // into false.
  if (samples == 0) return std::nullopt;
  return static_cast<double>(hits) / static_cast<double>(samples);
}

}  // namespace

// True speaks for the sampled pixels only; colours between them may push the real number over the
// limit.
bool sampled_colors_at_most(const RgbaImage& image, std::size_t limit) {
  if (image.width == 0 || image.height == 0) return true;
  const std::uint64_t step = webp_encoder::sample_step(image.width, image.height);
  std::unordered_set<std::uint32_t> seen;
  bool within = true;
  for_each_sample(image, step, [&](std::uint64_t at) {
    // The walk continues once the limit is passed, but the set stops growing, which bounds its
    // memory.
    if (!within) return;
    std::uint32_t value;
    // The bytes are taken in the machine's order, which is enough as the values are only compared
    // for equality.
    std::memcpy(&value, image.rgba.data() + at, 4);
    seen.insert(value);
    within = seen.size() <= limit;
  });
  return within;
}

double sampled_transparency(const RgbaImage& image) {
  return sampled_alpha_share(image, [](std::uint8_t a) { return a != 255; }).value_or(0.0);
}

bool sampled_translucent(const RgbaImage& image) {
  // Fully clear and fully opaque pixels do not count, so hard cut-outs are not translucent. 40
  // partly transparent samples in 1,000 are 4 % and fall short.
  auto share = sampled_alpha_share(image, [](std::uint8_t a) { return a != 0 && a != 255; });
  return share && *share >= 0.05;
}

namespace {

// The Oklab values of the colours met last, by colour: a picture of few colours, or of colours that
// come back row after row, converts each about once.
class OklabMemo {
 public:
  Oklab of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // VALID lies above the 24 colour bits, so even black has a non-zero key and cannot match an
    // unused slot.
    const std::uint32_t key = std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | VALID;
    // The top 12 bits of the product pick one of 4096 slots. Two colours that share a slot
    // overwrite each other, which costs a conversion but never gives a wrong value, as the full
    // key is compared.
    Slot& slot = slots_[(key * 0x9E3779B1u) >> (32 - BITS)];
    if (slot.key != key) slot = {key, srgb_to_oklab(r, g, b)};
    return slot.lab;
  }

 private:
  static constexpr unsigned BITS = 12;
  static constexpr std::uint32_t VALID = 1u << 24;
  struct Slot {
    std::uint32_t key = 0;
    Oklab lab;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << BITS);
};

}  // namespace

double oklab_step_fraction(const RgbaImage& image, std::size_t threads) {
  const std::uint64_t w = image.width, h = image.height;
  // Too small to have both neighbours, or short of pixel data: answered as if every sample were a
  // strong step.
  if (w < 2 || h < 2 || image.rgba.size() < w * h * 4) return 1.0;
  // Aims at no more than about 200,000 samples. 4000 x 3000 gives a root of about 7.75, hence step
  // 8 and 375 rows of 500 samples.
  const std::uint64_t step = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(w * h) / 200000.0))));
  const std::uint8_t* px = image.rgba.data();
  auto dist2 = [](const Oklab& a, const Oklab& b) {
    float dl = a.L - b.L, da = a.a - b.a, db = a.b - b.b;
    return dl * dl + da * da + db * db;
  };
  // Sampled rows 1, 1 + step, ...: counted in bands, each band's counts its own.
  const std::uint64_t rows = (h - 1 + step - 1) / step;
  const std::uint64_t per_row = (w - 1 + step - 1) / step;
  const std::size_t bands = parallel::worthwhile_bands(threads, rows, rows * per_row, 14);
  std::vector<std::array<std::uint64_t, 2>> counts(bands);
  parallel::for_each_index(bands, bands, [&](std::size_t, std::size_t b) {
    std::uint64_t sampled = 0, counted = 0;
    // The memo is changed on lookup, so each band needs its own.
    OklabMemo memo;
    auto lab = [&](std::uint64_t x, std::uint64_t y) {
      const std::uint8_t* p = px + (y * w + x) * 4;
      return memo.of(p[0], p[1], p[2]);
    };
    auto count = [&](const Oklab& c, const Oklab& left, const Oklab& up) {
      ++sampled;
      // Distances are squared, so the limit is 0.04 in Oklab. The larger of the two decides: one
      // distant neighbour is enough.
      if (std::max(dist2(c, left), dist2(c, up)) > 0.0016f) ++counted;
    };
    const std::uint64_t first = rows * b / bands, end = rows * (b + 1) / bands;
    if (step == 1) {
      // Every pixel is a sample and every sample's neighbour is the one before it or the one in the
      // row above: each row is converted once (a pixel of its left neighbour's colour takes its
      // value), the row above kept from the last sampled row.
      std::vector<Oklab> above(w), here(w);
      auto convert_row = [&](std::uint64_t y, std::vector<Oklab>& out) {
        const std::uint8_t* p = px + y * w * 4;
        out[0] = memo.of(p[0], p[1], p[2]);
        for (std::uint64_t x = 1; x < w; ++x) {
          const std::uint8_t* q = p + x * 4;
          out[x] = q[0] == q[-4] && q[1] == q[-3] && q[2] == q[-2] ? out[x - 1] : memo.of(q[0], q[1], q[2]);
        }
      };
      // Picture row `first` is the one above this band's first sampled row, 1 + first. An empty
      // band must not read it.
      if (first < end) convert_row(first, above);
      for (std::uint64_t r = first; r < end; ++r) {
        convert_row(1 + r, here);
        for (std::uint64_t x = 1; x < w; ++x) count(here[x], here[x - 1], above[x]);
        // The row just converted becomes the upper neighbour of the next one, and the old buffer
        // is reused.
        std::swap(above, here);
      }
    } else {
      for (std::uint64_t r = first; r < end; ++r) {
        const std::uint64_t y = 1 + r * step;
        for (std::uint64_t x = 1; x < w; x += step) count(lab(x, y), lab(x - 1, y), lab(x, y - 1));
      }
    }
    counts[b] = {sampled, counted};
  });
  std::uint64_t sampled = 0, counted = 0;
  for (const auto& [s, c] : counts) {
    sampled += s;
    counted += c;
  }
  return sampled == 0 ? 1.0 : static_cast<double>(counted) / static_cast<double>(sampled);
}

// Alpha and the colour under clear pixels count too, so two clear pixels with different hidden
// colours are not a single colour.
std::optional<std::uint32_t> single_colour(const RgbaImage& image) {
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  if (row_bytes == 0 || image.height == 0 || image.rgba.size() < row_bytes * image.height) return std::nullopt;
  const std::uint8_t* first = image.rgba.data();
  // One row of the first pixel's colour; every row is then one comparison of memory.
  Bytes row(row_bytes);
  for (std::size_t at = 0; at < row_bytes; at += 4) std::memcpy(&row[at], first, 4);
  for (std::size_t y = 0; y < image.height; ++y)
    if (std::memcmp(first + y * row_bytes, row.data(), row_bytes) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(first[0] | first[1] << 8 | first[2] << 16 | std::uint32_t{first[3]} << 24);
}

// The range is taken per channel, alpha included, over the whole picture and not between
// neighbours. With spread 2, a channel running from 100 to 103 fails. Testing after each row ends
// the scan early.
bool flat_within(const RgbaImage& image, std::uint8_t spread) {
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  if (row_bytes == 0 || image.height == 0 || image.rgba.size() < row_bytes * image.height) return false;
  std::array<std::uint8_t, 4> low{255, 255, 255, 255}, high{0, 0, 0, 0};
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.rgba.data() + y * row_bytes;
    for (std::size_t at = 0; at < row_bytes; at += 4)
      for (std::size_t c = 0; c < 4; ++c) {
        low[c] = std::min(low[c], row[at + c]);
        high[c] = std::max(high[c], row[at + c]);
      }
    for (std::size_t c = 0; c < 4; ++c)
      if (high[c] - low[c] > spread) return false;
  }
  return true;
}

std::optional<Bytes> exact_index_map(std::span<const std::uint32_t> colours, const RgbaImage& image) {
  if (colours.size() > 256) return std::nullopt;
  std::unordered_map<std::uint32_t, std::uint8_t> index;
  // The colours must be packed like `value` below, red lowest and alpha highest. If one occurs
  // twice, its later index is used.
  for (std::size_t i = 0; i < colours.size(); ++i) index[colours[i]] = static_cast<std::uint8_t>(i);
  const std::size_t pixels = image.rgba.size() / 4;
  Bytes out(pixels);
  std::uint32_t last_value = 0;
  std::uint8_t last_index = 0;
  bool have_last = false;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = image.rgba.data() + 4 * i;
    // A clear pixel with colour left under it is refused before the lookup, even if the list holds
    // that exact value.
    if (p[3] == 0 && (p[0] | p[1] | p[2]) != 0) return std::nullopt;
    std::uint32_t value = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    // Runs of one colour skip the lookup. have_last is needed because a first pixel of value 0
    // would otherwise match the initial last_value and get index 0 unchecked.
    if (!have_last || value != last_value) {
      auto it = index.find(value);
      if (it == index.end()) return std::nullopt;
      last_value = value;
      last_index = it->second;
      have_last = true;
    }
    out[i] = last_index;
  }
  return out;
}

double chroma_detail_fraction(const RgbaImage& image, float threshold, std::size_t threads) {
  const std::uint64_t w = image.width, h = image.height;
  if (w < 2 || h < 2 || image.rgba.size() < w * h * 4) return 0.0;
  // Every step-th 2 x 2 cell of every step-th row of cells, about 200,000 cells in all.
  const std::uint64_t cells_x = w / 2, cells_y = h / 2;
  const std::uint64_t step = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(cells_x * cells_y) / 200000.0))));
  const std::uint8_t* px = image.rgba.data();
  const float limit2 = threshold * threshold;
  const std::uint64_t rows = (cells_y + step - 1) / step;
  const std::uint64_t per_row = (cells_x + step - 1) / step;
  const std::size_t bands = parallel::worthwhile_bands(threads, rows, rows * per_row, 14);
  std::vector<std::array<std::uint64_t, 2>> counts(bands);
  parallel::for_each_index(bands, bands, [&](std::size_t, std::size_t b) {
    std::uint64_t sampled = 0, counted = 0;
    for (std::uint64_t r = rows * b / bands; r < rows * (b + 1) / bands; ++r) {
      const std::uint64_t y = 2 * r * step;
      for (std::uint64_t cx = 0; cx < cells_x; cx += step) {
        const std::uint64_t x = 2 * cx;
        std::array<Oklab, 4> c;
        for (std::size_t i = 0; i < 4; ++i) {
          // i runs over the cell row by row: i / 2 is the row and i % 2 the column.
          const std::uint8_t* p = px + ((y + i / 2) * w + x + i % 2) * 4;
          c[i] = srgb_to_oklab(p[0], p[1], p[2]);
        }
        const float ma = (c[0].a + c[1].a + c[2].a + c[3].a) / 4, mb = (c[0].b + c[1].b + c[2].b + c[3].b) / 4;
        float worst = 0;
        // Lightness is ignored. With equal b and a values of 0.10, 0.10, 0.10 and 0.02, the mean
        // is 0.08 and the worst distance 0.06, so the cell counts at a threshold of 0.05. Both
        // sides of the comparison are squared, which saves the root.
        for (const Oklab& o : c) worst = std::max(worst, (o.a - ma) * (o.a - ma) + (o.b - mb) * (o.b - mb));
        ++sampled;
        if (worst > limit2) ++counted;
      }
    }
    counts[b] = {sampled, counted};
  });
  std::uint64_t sampled = 0, counted = 0;
  for (const auto& [s, n] : counts) {
    sampled += s;
    counted += n;
  }
  return sampled == 0 ? 0.0 : static_cast<double>(counted) / static_cast<double>(sampled);
}

}  // namespace kelvane::pipeline
