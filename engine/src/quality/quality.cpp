#include "quality/quality.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <type_traits>

#include "base/huge_pages.h"
#include "base/parallel.h"
#include "base/trace.h"
#include "quality/pixel_loops.h"

namespace kelvane::quality {

using loops::add_row_16;
using loops::add_row_8;
using loops::alpha_tables;
using loops::AlphaTables;
using loops::block_sums_x4;
using loops::composite_row;
using loops::Linear;
using loops::luma_row;
using loops::smooth_steps;
using loops::smooth_steps_with_grid;
using loops::SmoothSteps;
using loops::WholeRgb;

namespace {

// The decoders always hand over 4 * width * height bytes; anything shorter is a fault of the
// caller, and reading past the buffer would be worse than stopping the call as an internal fault.
void require_pixels(const RgbaImage& image) {
  std::uint64_t need = sat_mul(sat_mul(image.width, image.height), 4);
  if (image.rgba.size() < need) throw std::invalid_argument("quality: pixel buffer shorter than 4 * width * height");
}

bool same_size(const RgbaImage& a, const RgbaImage& b) { return a.width == b.width && a.height == b.height; }

EngineError size_error(const char* pattern, std::uint32_t w1, std::uint32_t h1, std::uint32_t w2, std::uint32_t h2) {
  return EngineError::unsupported(format_message(pattern, w1, h1, w2, h2));
}

constexpr const char* SSIM_SIZE_MESSAGE = "SSIM 输入尺寸不一致：{}x{} vs {}x{}";
constexpr const char* BANDING_SIZE_MESSAGE = "色带检测输入尺寸不一致：{}x{} vs {}x{}";
constexpr const char* BLOCKINESS_SIZE_MESSAGE = "块状检测输入尺寸不一致：{}x{} vs {}x{}";
constexpr const char* GRAIN_SIZE_MESSAGE = "颗粒度量输入尺寸不一致：{}x{} vs {}x{}";

// The Oklab of a block's mean linear colour from its sum over `count` pixels.
inline Oklab linear_block_mean(const Linear& sum, std::uint32_t count) {
  const float n = static_cast<float>(count);
  return linear_to_oklab(sum.r / n, sum.g / n, sum.b / n);
}

inline float oklab_distance(const Oklab& p, const Oklab& q) {
  float dl = p.L - q.L;
  float da = p.a - q.a;
  float db = p.b - q.b;
  return std::sqrt(dl * dl + da * da + db * db);
}

// Weight of a block pair by the lighter block's lightness: dark areas count a fifth, since steps
// there are hard to see.
inline float lightness_weight(float li, float lj) {
  float t = (std::max(li, lj) - 0.35f) / (0.45f - 0.35f);
  t = std::clamp(t, 0.0f, 1.0f);
  return 0.2f + 0.8f * t;
}

// Runs band(worker, i) for i in 0..count-1, on up to `threads` threads side by side (see
// parallel::for_each_index). Each band writes only results of its own, and whatever is summed over
// bands is summed in band order afterwards, so the results do not depend on the thread count.
// Pixels a thread is worth starting for: smaller pictures are measured on the caller's thread alone.
constexpr std::size_t PIXELS_PER_THREAD = std::size_t{1} << 16;

// At most `threads`, and no more than the picture's pixels are worth.
std::size_t threads_for(std::size_t pixels, std::size_t threads) {
  return std::max<std::size_t>(1, std::min(threads, pixels / PIXELS_PER_THREAD));
}

// Rows of blocks per band of the measures on block grids.
constexpr std::size_t BLOCK_BAND_ROWS = 16;

template <class Band>
void run_bands(std::size_t count, std::size_t threads, const Band& band) {
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) band(std::size_t{0}, i);
    return;
  }
  parallel::for_each_index(count, threads, band);
}

// Walks the image once, handing every pixel to `add(sum, pixel)` in the accumulator of its block
// column (or every row to `add(sums, row, width)`, which adds each pixel to its block column's
// accumulator); `finish(sum, count)` turns a block's accumulator into its Oklab mean. Pixels reach a block's
// accumulator row by row, left to right; rows of blocks may be walked side by side on `threads`.
template <std::uint32_t BLOCK, class Acc, class Add, class Finish>
BlockMeans accumulate_blocks(const RgbaImage& image, Add add, Finish finish, std::size_t threads = 1) {
  BlockMeans out;
  std::uint32_t w = image.width;
  std::uint32_t h = image.height;
  if (w == 0 || h == 0) return out;
  require_pixels(image);
  out.cols = (w + BLOCK - 1) / BLOCK;
  out.rows = (h + BLOCK - 1) / BLOCK;
  out.means.resize(static_cast<std::size_t>(out.cols) * out.rows);
  const std::uint8_t* px = image.rgba.data();
  run_bands(out.rows, threads_for(image.pixel_count(), threads), [&](std::size_t, std::size_t block_row) {
    const auto by = static_cast<std::uint32_t>(block_row);
    std::vector<Acc> sums(out.cols);
    std::uint32_t y0 = by * BLOCK;
    std::uint32_t y1 = std::min(y0 + BLOCK, h);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = px + static_cast<std::size_t>(y) * w * 4;
      if constexpr (std::is_invocable_v<Add, Acc*, const std::uint8_t*, std::uint32_t>) {
        add(sums.data(), row, w);  // a whole row at once
      } else {
        // Each block's accumulator is held in registers over its pixels (left to right, the same
        // order), so that the blocks' chains of additions overlap instead of waiting on memory.
        for (std::uint32_t x0 = 0; x0 < w; x0 += BLOCK) {
          Acc sum = sums[x0 / BLOCK];
          const std::uint32_t x1 = std::min(x0 + BLOCK, w);
          for (std::uint32_t x = x0; x < x1; ++x) add(sum, row + static_cast<std::size_t>(x) * 4);
          sums[x0 / BLOCK] = sum;
        }
      }
    }
    for (std::uint32_t bx = 0; bx < out.cols; ++bx) {
      std::uint32_t bw = std::min(bx * BLOCK + BLOCK, w) - bx * BLOCK;
      out.means[static_cast<std::size_t>(by) * out.cols + bx] = finish(sums[bx], bw * (y1 - y0));
    }
  });
  return out;
}

// Block statistics over one background.
struct BlockTerms {
  BlockStats stats;
};

// The statistics of two block grids, measured in bands of block rows side by side on `threads`: every
// count is a whole number, added up in any order to the same value, and the 95th percentile of the
// shifts is the one value a full sort would put at its place.
std::optional<BlockTerms> block_terms(const BlockMeans& s, const BlockMeans& c, std::size_t threads = 1) {
  if (s.cols <= 2 || s.rows <= 2) return std::nullopt;
  const std::size_t cols = s.cols;
  const std::size_t rows = s.rows;
  const std::size_t n = cols * rows;
  const std::size_t bands = (rows + BLOCK_BAND_ROWS - 1) / BLOCK_BAND_ROWS;
  threads = threads_for(n * 64, threads);

  BlockTerms out;
  std::vector<float> shift(n);
  // H: new edge between (x, y) and (x + 1, y); V: new edge between (x, y) and (x, y + 1).
  std::vector<std::uint8_t> h_map(n, 0);
  std::vector<std::uint8_t> v_map(n, 0);
  std::vector<BlockStats> band_stats(bands);
  run_bands(bands, threads, [&](std::size_t, std::size_t band) {
    BlockStats& stats = band_stats[band];
    auto test = [&](std::size_t i, std::size_t j) {
      PairFlags f = pair_edge_test(s, c, i, j);
      stats.pairs += 1;
      stats.flat_pairs += f.flat ? 1 : 0;
      stats.gentle_pairs += f.gentle ? 1 : 0;
      return f.new_edge;
    };
    const std::size_t end = std::min(rows, (band + 1) * BLOCK_BAND_ROWS);
    for (std::size_t k = band * BLOCK_BAND_ROWS * cols; k < end * cols; ++k)
      shift[k] = oklab_distance(s.means[k], c.means[k]);
    for (std::size_t by = band * BLOCK_BAND_ROWS; by < end; ++by) {
      for (std::size_t bx = 0; bx < cols; ++bx) {
        std::size_t k = by * cols + bx;
        if (bx + 1 < cols) h_map[k] = test(k, k + 1) ? 1 : 0;
        if (by + 1 < rows) v_map[k] = test(k, k + cols) ? 1 : 0;
      }
    }
  });
  // A step that continues over two neighbouring blocks is a line across the image, as banding and
  // blocking produce, rather than a single odd block. (The maps of the rows below are all written.)
  run_bands(bands, threads, [&](std::size_t, std::size_t band) {
    std::uint64_t runs = 0;
    for (std::size_t by = band * BLOCK_BAND_ROWS; by < std::min(rows, (band + 1) * BLOCK_BAND_ROWS); ++by) {
      for (std::size_t bx = 0; bx < cols; ++bx) {
        std::size_t k = by * cols + bx;
        if (bx + 1 < cols && v_map[k] && v_map[k + 1]) runs += 1;
        if (by + 1 < rows && h_map[k] && h_map[k + cols]) runs += 1;
      }
    }
    band_stats[band].edge_runs = runs;
  });
  for (const BlockStats& stats : band_stats) {
    out.stats.pairs += stats.pairs;
    out.stats.flat_pairs += stats.flat_pairs;
    out.stats.gentle_pairs += stats.gentle_pairs;
    out.stats.edge_runs += stats.edge_runs;
  }
  std::size_t rank = (95 * n) / 100;
  std::nth_element(shift.begin(), shift.begin() + static_cast<std::ptrdiff_t>(rank), shift.end());
  out.stats.p95_shift = static_cast<double>(shift[rank]);
  return out;
}

// Share of new edges among the flat pairs, judged only where the source has enough smooth gradient.
double gradient_edge_ratio(const BlockStats& stats, double runs) {
  if (stats.flat_pairs * 100 < stats.pairs) return 0.0;
  if (0.2 * static_cast<double>(stats.pairs) > static_cast<double>(stats.gentle_pairs)) return 0.0;
  return runs / static_cast<double>(stats.flat_pairs);
}

// The reference's side of the metrics where a caller has it at hand; a null member is computed from
// the image when needed.
struct ReferenceSide {
  explicit ReferenceSide(const RgbaImage& reference) : image(reference) {}

  const RgbaImage& image;
  const BlockMeans* white_means = nullptr;
  const BlockMeans* dark_means = nullptr;
  const BlockMeans* means_16 = nullptr;
  const std::uint8_t* luma = nullptr;
  std::optional<bool> opaque;
};

// The reference's block means over `background`: the cached ones, or computed into `scratch`.
const BlockMeans& reference_means(const BlockMeans* cached, const RgbaImage& image, LinearRgb background,
                                  BlockMeans& scratch) {
  if (cached) return *cached;
  scratch = block_means(image, background);
  return scratch;
}

Result<double> ssim_over(const RgbaImage& x, const RgbaImage& y, LinearRgb background, ScoreScratch& scratch,
                         BlockMeans* y_means, bool* y_opaque = nullptr);

// With `candidate_opaque`, whether every pixel of the candidate is opaque, as the SSIM pass found it.
Result<double> score_over(const RgbaImage& source, const BlockMeans* source_means, const RgbaImage& candidate,
                          LinearRgb background, ScoreScratch& scratch, bool* candidate_opaque = nullptr) {
  BlockMeans candidate_means;
  auto ssim = ssim_over(source, candidate, background, scratch, &candidate_means, candidate_opaque);
  if (!ssim) return fail(ssim.error());
  // ssim_over has refused images of different sizes, which is block_stats' only failure. A picture
  // measured against itself has its means at hand: ssim_over's are block_means' bit for bit.
  BlockMeans source_scratch;
  const BlockMeans& s = &source == &candidate && !source_means
                            ? candidate_means
                            : reference_means(source_means, source, background, source_scratch);
  auto terms = block_terms(s, candidate_means, scratch.threads());
  double v = 0.0;
  double p = 0.0;
  if (terms) {
    v = gradient_edge_ratio(terms->stats, static_cast<double>(terms->stats.edge_runs));
    p = terms->stats.p95_shift;
  }
  return *ssim - 8.0 * v - 4.0 * std::max(p - 0.002, 0.0);
}

// Whether every pixel of the image is opaque, its rows read in bands side by side on `threads`. Each
// band ANDs its alpha bytes in runs of a few thousand pixels (a loop without exits, which the compiler
// vectorises) and stops at the first run with a translucent pixel.
bool fully_opaque(const RgbaImage& image, std::size_t threads = 1) {
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  if (w == 0 || h == 0) return true;
  const std::uint8_t* px = image.rgba.data();
  constexpr std::size_t RUN = 4096;
  constexpr std::size_t ROWS = 64;
  const std::size_t bands = (h + ROWS - 1) / ROWS;
  std::vector<std::uint8_t> opaque(bands, 1);
  run_bands(bands, threads_for(w * h, threads), [&](std::size_t, std::size_t band) {
    const std::size_t end = std::min(h, (band + 1) * ROWS) * w;
    for (std::size_t i = band * ROWS * w; i < end; i += RUN) {
      std::uint8_t all = 0xFF;
      const std::size_t stop = std::min(end, i + RUN);
      for (std::size_t k = i; k < stop; ++k) all &= px[4 * k + 3];
      if (all != 0xFF) {
        opaque[band] = 0;
        return;
      }
    }
  });
  return std::all_of(opaque.begin(), opaque.end(), [](std::uint8_t o) { return o != 0; });
}

// How banding_from_means counts a step between two 16-pixel blocks.
enum class BandingSteps {
  Plain,
  // Scaled by the lightness weight of its source blocks: steps in dark areas are hard to see.
  LightnessWeighted,
  // Only as far as a pair of the same kind one block beside it (straight or diagonally, across the
  // step's direction) steps too: a band edge is a line across many blocks, while an error of one
  // block's own mean (a JPEG 4:2:0 chroma block covers exactly one 16x16 block) is not.
  Continued,
};

// The banding measure from two 16-pixel block grids. The pairs are measured in bands of block rows
// side by side on `threads`; their steps are then summed in one pass in block order.
double banding_from_means(const BlockMeans& s, const BlockMeans& c, BandingSteps mode, std::size_t threads = 1) {
  if (s.cols <= 1 || s.rows <= 1) return 0.0;
  const std::size_t cols = s.cols;
  const std::size_t rows = s.rows;
  const std::size_t n_blocks = cols * rows;
  const std::size_t bands = (rows + BLOCK_BAND_ROWS - 1) / BLOCK_BAND_ROWS;
  threads = threads_for(n_blocks * 256, threads);
  // The step of each block's right and down pair where the source is smooth there; -1 elsewhere.
  std::vector<float> right(n_blocks, -1.0f);
  std::vector<float> down(n_blocks, -1.0f);
  const std::uint64_t pairs = (cols - 1) * rows + cols * (rows - 1);
  auto pair = [&](std::size_t i, std::size_t j) {
    float ds = oklab_distance(s.means[i], s.means[j]);
    if (!(ds < 0.008f)) return -1.0f;
    float dc = oklab_distance(c.means[i], c.means[j]);
    float v = std::max(0.0f, dc - ds);
    if (mode == BandingSteps::LightnessWeighted) v *= lightness_weight(s.means[i].L, s.means[j].L);
    return v;
  };
  run_bands(bands, threads, [&](std::size_t, std::size_t band) {
    for (std::size_t by = band * BLOCK_BAND_ROWS; by < std::min(rows, (band + 1) * BLOCK_BAND_ROWS); ++by) {
      for (std::size_t bx = 0; bx < cols; ++bx) {
        std::size_t k = by * cols + bx;
        if (bx + 1 < cols) right[k] = pair(k, k + 1);
        if (by + 1 < rows) down[k] = pair(k, k + cols);
      }
    }
  });
  // The largest step among the pairs beside (bx, by): those of the same kind one block across the
  // step's direction, straight or diagonally, so that a slanted band edge continues too.
  auto beside = [&](const std::vector<float>& steps, std::size_t bx, std::size_t by, bool across_rows) {
    float most = 0.0f;
    for (int a = -1; a <= 1; a += 2) {
      for (int along = -1; along <= 1; ++along) {
        const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(bx) + (across_rows ? along : a);
        const std::ptrdiff_t y = static_cast<std::ptrdiff_t>(by) + (across_rows ? a : along);
        if (x < 0 || y < 0 || x >= static_cast<std::ptrdiff_t>(cols) || y >= static_cast<std::ptrdiff_t>(rows))
          continue;
        most = std::max(most, steps[static_cast<std::size_t>(y) * cols + static_cast<std::size_t>(x)]);
      }
    }
    return most;
  };
  // Each pair's step as it counts: as far as it continues, for that mode (a new plane, since the
  // continuation reads the steps of the rows around); the steps themselves otherwise.
  std::vector<float> right_counted;
  std::vector<float> down_counted;
  if (mode == BandingSteps::Continued) {
    right_counted.resize(n_blocks);
    down_counted.resize(n_blocks);
    run_bands(bands, threads, [&](std::size_t, std::size_t band) {
      for (std::size_t by = band * BLOCK_BAND_ROWS; by < std::min(rows, (band + 1) * BLOCK_BAND_ROWS); ++by) {
        for (std::size_t bx = 0; bx < cols; ++bx) {
          const std::size_t k = by * cols + bx;
          // Right pairs continue in the rows above and below, down pairs in the columns beside.
          right_counted[k] = right[k] < 0.0f ? right[k] : std::min(right[k], beside(right, bx, by, true));
          down_counted[k] = down[k] < 0.0f ? down[k] : std::min(down[k], beside(down, bx, by, false));
        }
      }
    });
  }
  const std::vector<float>& right_steps = mode == BandingSteps::Continued ? right_counted : right;
  const std::vector<float>& down_steps = mode == BandingSteps::Continued ? down_counted : down;
  double sum = 0.0;
  std::vector<float> values;
  values.reserve(n_blocks * 2);
  for (std::size_t k = 0; k < n_blocks; ++k) {
    for (const float v : {right_steps[k], down_steps[k]}) {
      if (v < 0.0f) continue;
      values.push_back(v);
      sum += static_cast<double>(v);
    }
  }
  if (pairs == 0 || values.empty()) return 0.0;
  if (static_cast<double>(values.size()) / static_cast<double>(pairs) < 0.02) return 0.0;
  // The 99th percentile: the value a full sort would put at that place.
  const std::size_t n = values.size();
  const std::size_t rank = std::min(n - 1, (99 * n) / 100);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
  const double p99 = static_cast<double>(values[rank]);
  return (10.0 * sum / static_cast<double>(n) + p99) * 100.0;
}

struct GrainCounts {
  std::size_t valid = 0;
  std::size_t grainy = 0;
};
GrainCounts count_grain(const GrainMap& map) {
  GrainCounts c;
  for (float v : map.values) {
    if (v >= 0.0f) c.valid += 1;
    if (v >= 3.0f) c.grainy += 1;
  }
  return c;
}

}  // namespace

LinearRgb dark_background() {
  const auto& lut = SRGB_TO_LINEAR;
  return {lut[24], lut[26], lut[24]};
}

namespace {

// The sums of linear r, g and b of a row of 8x8 blocks (one plane of `cols` each), its rows added one
// by one, each block's pixels left to right: the order of adding every composited pixel to its
// block's sum, only blocks side by side.
class StripSums {
 public:
  explicit StripSums(std::uint32_t cols) : cols_(cols), sums_(static_cast<std::size_t>(cols) * 3, 0.0f) {}
  // A row of w colours as planes of r, g and b (w floats each) at `linear`.
  void add(const float* linear, std::uint32_t w) {
    float* s = sums_.data();
    add_row_8(linear, linear + w, linear + 2 * w, w, s, s + cols_, s + 2 * cols_);
  }
  // Each block's Oklab mean over its pixels in `rows` rows of a picture w wide, into means[0..cols):
  // linear_block_mean of every block, its divisions and conversions a row of blocks at a time (the
  // plane conversion gives linear_to_oklab's values bit for bit). The sums are spent.
  void finish(std::uint32_t w, std::uint32_t rows, Oklab* means) {
    float* const r = sums_.data();
    float* const g = r + cols_;
    float* const b = g + cols_;
    for (std::uint32_t bx = 0; bx < cols_; ++bx) {
      const auto n = static_cast<float>((std::min(bx * 8 + 8, w) - bx * 8) * rows);
      r[bx] /= n;
      g[bx] /= n;
      b[bx] /= n;
    }
    std::vector<float> lab(static_cast<std::size_t>(cols_) * 3);
    linear_to_oklab_planes(r, g, b, lab.data(), lab.data() + cols_, lab.data() + 2 * cols_, cols_);
    for (std::uint32_t bx = 0; bx < cols_; ++bx) means[bx] = {lab[bx], lab[cols_ + bx], lab[2 * cols_ + bx]};
  }

 private:
  std::uint32_t cols_;
  std::vector<float> sums_;
};

// One row of w pixels composited over the background into `linear` (planes of r, g and b, w floats
// each) and converted into a strip's planes of L, a + 0.5 and b + 0.5 (`plane` floats apart) at
// `offset`: the offsets move the chroma channels away from 0, which keeps the mean term of their
// SSIM meaningful. The row is composited first and then converted in one call, which the compiler
// vectorises. Returns whether every pixel of the row is opaque; `linear` keeps the row's colours.
bool convert_row(const std::uint8_t* src, std::uint32_t w, LinearRgb background, float* linear, float* strip,
                 std::size_t plane, std::size_t offset) {
  float* lr = linear;
  float* lg = lr + w;
  float* lb = lg + w;
  const bool opaque = composite_row(src, w, background, lr, lg, lb);
  float* out_l = strip + offset;
  float* out_a = strip + plane + offset;
  float* out_b = strip + 2 * plane + offset;
  linear_to_oklab_planes_offset(lr, lg, lb, out_l, out_a, out_b, w, 0.5f);
  return opaque;
}

// Block bx's sums of a strip of `strip_rows` rows (planes `plane` floats apart, rows of w), per
// channel: sum x, sum y, sum x^2, sum y^2, sum xy, each summed row by row, left to right. Whole blocks
// go four at a time, one per lane, each lane adding in that same order: the first block of a group
// of four sums the group into `group`, which the next three read.
void block_moments(const float* xs, const float* ys, std::size_t plane, std::uint32_t w, std::uint32_t strip_rows,
                   std::uint32_t bx, double (&group)[4][3][5], double (&m)[3][5]) {
  const std::uint32_t x0 = bx * 8;
  if (bx % 4 == 0 && x0 + 32 <= w) block_sums_x4(xs + x0, ys + x0, plane, w, strip_rows, group);
  if (bx / 4 * 32 + 32 <= w) {  // its group of four was summed above
    std::memcpy(m, group[bx % 4], sizeof m);
    return;
  }
  std::memset(m, 0, sizeof m);
  // The fifteen sums are independent, so one loop keeps them all in flight.
  const std::uint32_t block_cols = std::min(8u, w - x0);
  for (std::uint32_t r = 0; r < strip_rows; ++r) {
    const std::size_t base = static_cast<std::size_t>(r) * w + x0;
    for (std::uint32_t c = 0; c < block_cols; ++c) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const double a = xs[ch * plane + base + c];
        const double b = ys[ch * plane + base + c];
        m[ch][0] += a;
        m[ch][1] += b;
        m[ch][2] += a * a;
        m[ch][3] += b * b;
        m[ch][4] += a * b;
      }
    }
  }
}

// A block's SSIM value, 0.8 SSIM(L) + 0.1 (SSIM(a) + SSIM(b)), from its sums over n pixels.
double block_ssim_value(const double (&m)[3][5], double n) {
  double ssim[3];
  for (int ch = 0; ch < 3; ++ch) {
    const double mx = m[ch][0] / n;
    const double my = m[ch][1] / n;
    const double vx = std::max(m[ch][2] / n - mx * mx, 0.0);
    const double vy = std::max(m[ch][3] / n - my * my, 0.0);
    const double cov = m[ch][4] / n - mx * my;
    constexpr double C1 = 0.0001;
    constexpr double C2 = 0.0009;
    ssim[ch] = ((2.0 * cov + C2) * (2.0 * mx * my + C1)) / ((vx + vy + C2) * (mx * mx + my * my + C1));
  }
  return 0.8 * ssim[0] + 0.1 * (ssim[1] + ssim[2]);
}

// The block SSIM of x and y over the background, in `scratch`'s strips. With `y_means`, the 8x8 block
// means of y over the same background are collected on the way, from the very composited values
// block_means sums, added in its order (row by row, left to right within each block), so they are
// bit for bit block_means(y, background) without compositing the candidate a second time. With
// `y_opaque`, whether every pixel of y is opaque, which the compositing finds on its way.
Result<double> ssim_over(const RgbaImage& x, const RgbaImage& y, LinearRgb background, ScoreScratch& scratch,
                         BlockMeans* y_means, bool* y_opaque) {
  if (!same_size(x, y)) return fail(size_error(SSIM_SIZE_MESSAGE, x.width, x.height, y.width, y.height));
  const std::uint32_t w = x.width;
  const std::uint32_t h = x.height;
  if (y_means) *y_means = BlockMeans{};
  if (y_opaque) *y_opaque = true;
  if (w == 0 || h == 0) return 1.0;
  require_pixels(x);
  require_pixels(y);
  const std::uint32_t cols = (w + 7) / 8;
  const std::uint32_t rows = (h + 7) / 8;
  // One strip of 8 rows of both images at a time, as planes of L, a + 0.5 and b + 0.5.
  const std::size_t plane = static_cast<std::size_t>(w) * 8;
  if (y_means) {
    y_means->cols = cols;
    y_means->rows = rows;
    y_means->means.resize(static_cast<std::size_t>(cols) * rows);
  }
  // Each strip's blocks are scored on their own (strips side by side on the scratch's threads, each
  // worker with its own buffers) and summed afterwards in block order, as one pass would sum them.
  std::vector<double> block_values(static_cast<std::size_t>(cols) * rows);
  // A picture measured against itself: its rows are converted once and read as both sides.
  const bool same = &x == &y;
  std::vector<std::uint8_t> strip_opaque(rows, 1);
  const std::size_t workers = std::min<std::size_t>(threads_for(x.pixel_count(), scratch.threads()), rows);
  ScoreScratch::Strips* const buffers = scratch.strips(workers);
  auto score_strip = [&](std::size_t worker, std::uint32_t by) {
    ScoreScratch::Strips& own = buffers[worker];
    float* const strip_x = ScoreScratch::grow(own.x, plane * 3);
    float* const strip_y = same ? strip_x : ScoreScratch::grow(own.y, plane * 3);
    float* const linear = ScoreScratch::grow(own.linear, static_cast<std::size_t>(w) * 3);
    std::optional<StripSums> sums;
    if (y_means) sums.emplace(cols);
    auto add_to_sums = [&] { sums->add(linear, w); };
    const std::uint32_t y0 = by * 8;
    const std::uint32_t strip_rows = std::min(8u, h - y0);
    for (std::uint32_t r = 0; r < strip_rows; ++r) {
      const std::size_t src = static_cast<std::size_t>(y0 + r) * w * 4;
      const std::size_t offset = static_cast<std::size_t>(r) * w;
      bool y_row_opaque = convert_row(x.rgba.data() + src, w, background, linear, strip_x, plane, offset);
      if (same && y_means) add_to_sums();
      if (!same) {
        y_row_opaque = convert_row(y.rgba.data() + src, w, background, linear, strip_y, plane, offset);
        if (y_means) add_to_sums();
      }
      if (!y_row_opaque) strip_opaque[by] = 0;
    }
    if (y_means) sums->finish(w, strip_rows, y_means->means.data() + static_cast<std::size_t>(by) * cols);
    double group[4][3][5];
    for (std::uint32_t bx = 0; bx < cols; ++bx) {
      double m[3][5];
      const std::size_t k = static_cast<std::size_t>(by) * cols + bx;
      block_moments(strip_x, strip_y, plane, w, strip_rows, bx, group, m);
      const std::uint32_t block_cols = std::min(8u, w - bx * 8);
      block_values[k] = block_ssim_value(m, static_cast<double>(block_cols * strip_rows));
    }
  };
  if (workers <= 1) {
    for (std::uint32_t by = 0; by < rows; ++by) score_strip(0, by);
  } else {
    parallel::for_each_index(rows, workers, [&](std::size_t worker, std::size_t by) {
      score_strip(worker, static_cast<std::uint32_t>(by));
    });
  }
  if (y_opaque)
    *y_opaque = std::all_of(strip_opaque.begin(), strip_opaque.end(), [](std::uint8_t o) { return o != 0; });
  double total = 0.0;
  for (const double v : block_values) total += v;
  return total / (static_cast<double>(cols) * static_cast<double>(rows));
}

}  // namespace

Result<double> block_ssim(const RgbaImage& x, const RgbaImage& y, LinearRgb background) {
  ScoreScratch scratch;
  return ssim_over(x, y, background, scratch, nullptr);
}

namespace {

// block_means with rows of blocks side by side on `threads`.
BlockMeans block_means_on(const RgbaImage& image, LinearRgb background, std::size_t threads) {
  BlockMeans out;
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  if (w == 0 || h == 0) return out;
  require_pixels(image);
  out.cols = (w + 7) / 8;
  out.rows = (h + 7) / 8;
  out.means.resize(static_cast<std::size_t>(out.cols) * out.rows);
  run_bands(out.rows, threads_for(image.pixel_count(), threads), [&](std::size_t, std::size_t block_row) {
    const auto y0 = static_cast<std::uint32_t>(block_row) * 8;
    const std::uint32_t y1 = std::min(y0 + 8, h);
    // Written in full by every row: not cleared first.
    const auto linear = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(w) * 3);
    StripSums sums(out.cols);
    for (std::uint32_t y = y0; y < y1; ++y) {
      composite_row(image.rgba.data() + static_cast<std::size_t>(y) * w * 4, w, background, linear.get(),
                    linear.get() + w, linear.get() + 2 * w);
      sums.add(linear.get(), w);
    }
    sums.finish(w, y1 - y0, out.means.data() + block_row * out.cols);
  });
  return out;
}

}  // namespace

BlockMeans block_means(const RgbaImage& image, LinearRgb background) { return block_means_on(image, background, 1); }

PairFlags pair_edge_test(const BlockMeans& source, const BlockMeans& candidate, std::size_t i, std::size_t j) {
  const float ds = oklab_distance(source.means[i], source.means[j]);
  if (ds >= 0.0035f) return {};
  const float dc = oklab_distance(candidate.means[i], candidate.means[j]);
  return {true, ds >= 0.0005f, 3.0f * ds < dc && dc > 0.004f};
}

Result<std::optional<BlockStats>> block_stats(const RgbaImage& x, const RgbaImage& y, LinearRgb background,
                                              std::size_t threads) {
  if (!same_size(x, y)) return fail(size_error(BANDING_SIZE_MESSAGE, x.width, x.height, y.width, y.height));
  auto terms = block_terms(block_means_on(x, background, threads), block_means_on(y, background, threads), threads);
  if (!terms) return std::optional<BlockStats>{};
  return std::optional<BlockStats>{terms->stats};
}

namespace {

// With `candidate_opaque`, also whether every pixel of the candidate is opaque (set on success).
Result<double> perceptual_score_of(const ReferenceSide& ref, const RgbaImage& candidate, ScoreScratch& scratch,
                                   bool* candidate_opaque = nullptr) {
  const RgbaImage& source = ref.image;
  trace::count(trace::Work::Score, candidate.pixel_count());
  bool opaque = true;
  auto white = score_over(source, ref.white_means, candidate, WHITE_BACKGROUND, scratch, &opaque);
  if (!white) return white;
  if (candidate_opaque) *candidate_opaque = opaque;
  const bool source_opaque = ref.opaque ? *ref.opaque : fully_opaque(source, scratch.threads());
  if (source_opaque && opaque) return white;
  auto dark = score_over(source, ref.dark_means, candidate, dark_background(), scratch);
  if (!dark) return dark;
  double worst = std::min(*white, *dark);
  return std::isnan(worst) ? *white : worst;
}

}  // namespace

Result<double> perceptual_score(const RgbaImage& source, const RgbaImage& candidate) {
  ScoreScratch scratch;
  return perceptual_score_of(ReferenceSide(source), candidate, scratch);
}

namespace {

// One channel of a straight-alpha pixel over white in 8-bit integers, as luma_over_white makes it.
inline int over_white(const std::uint8_t* p, int c) {
  if (p[3] == 255) return p[c];
  const std::uint32_t a = p[3];
  return static_cast<int>((p[c] * a + (255 - a) * 255 + 127) / 255);
}

// The pixels of one posterisation tile over white, three channels each, row by row.
using TileColours = std::array<std::uint8_t, POSTERISATION_TILE * POSTERISATION_TILE * 3>;

// One row of a posterisation tile over white into `out`.
void tile_row_over_white(const RgbaImage& image, std::uint32_t tx, std::uint32_t y, std::uint8_t* out) {
  const std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + tx) * 4;
  for (std::uint32_t x = 0; x < POSTERISATION_TILE; ++x, p += 4, out += 3)
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(over_white(p, c));
}

void tile_over_white(const RgbaImage& image, std::uint32_t tx, std::uint32_t ty, TileColours& out) {
  for (std::uint32_t y = 0; y < POSTERISATION_TILE; ++y)
    tile_row_over_white(image, tx, ty + y, out.data() + static_cast<std::size_t>(y) * POSTERISATION_TILE * 3);
}

// The largest step of any colour channel between two tile pixels.
inline int colour_step(const std::uint8_t* p, const std::uint8_t* q) {
  int most = 0;
  for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int{p[c]} - int{q[c]}));
  return most;
}

// Whether a tile of the source is a gradient tile: no step between neighbours above the smooth
// step and a range of at least POSTERISATION_MIN_RANGE in some channel. The tile is read into `s`
// row by row, stopping at the first row that shows a larger step (textured tiles end early).
bool gradient_tile(const RgbaImage& image, std::uint32_t tx, std::uint32_t ty, TileColours& s) {
  constexpr std::size_t TILE = POSTERISATION_TILE;
  for (std::size_t y = 0; y < TILE; ++y) {
    std::uint8_t* row = s.data() + y * TILE * 3;
    tile_row_over_white(image, tx, ty + static_cast<std::uint32_t>(y), row);
    for (std::size_t x = 0; x < TILE; ++x) {
      const std::uint8_t* p = row + 3 * x;
      if (x + 1 < TILE && colour_step(p, p + 3) > POSTERISATION_SMOOTH_STEP) return false;
      if (y > 0 && colour_step(p - 3 * TILE, p) > POSTERISATION_SMOOTH_STEP) return false;
    }
  }
  std::array<int, 3> low{255, 255, 255}, high{0, 0, 0};
  for (std::size_t i = 0; i < TILE * TILE; ++i)
    for (std::size_t c = 0; c < 3; ++c) {
      low[c] = std::min<int>(low[c], s[3 * i + c]);
      high[c] = std::max<int>(high[c], s[3 * i + c]);
    }
  int range = 0;
  for (std::size_t c = 0; c < 3; ++c) range = std::max(range, high[c] - low[c]);
  return range >= POSTERISATION_MIN_RANGE;
}

// Whether the candidate bands a gradient tile: a new step of POSTERISATION_NEW_STEP over the
// source's, and at least half of the source's moving neighbour pairs flat in the candidate.
bool banded_tile(const TileColours& s, const TileColours& c) {
  constexpr std::size_t TILE = POSTERISATION_TILE;
  int candidate_most = 0;
  std::uint32_t moving = 0, flattened = 0;
  auto pair = [&](std::size_t i, std::size_t j) {
    const int e = colour_step(s.data() + 3 * i, s.data() + 3 * j);
    const int f = colour_step(c.data() + 3 * i, c.data() + 3 * j);
    candidate_most = std::max(candidate_most, f - e);  // every step of a gradient tile is smooth
    if (e >= 1) {
      moving += 1;
      flattened += f == 0 ? 1 : 0;
    }
  };
  for (std::size_t y = 0; y < TILE; ++y)
    for (std::size_t x = 0; x < TILE; ++x) {
      const std::size_t i = y * TILE + x;
      if (x + 1 < TILE) pair(i, i + 1);
      if (y + 1 < TILE) pair(i, i + TILE);
    }
  return candidate_most >= POSTERISATION_NEW_STEP && flattened * 2 >= moving;
}

// Whether the tile at (tx, ty) is a gradient tile, as gradient_tile judges it: tiles whose pixels are
// all opaque, where the colours over white are the bytes themselves, are judged on the bytes four
// pixels at a time (every step and range the same integers); any other tile by gradient_tile.
bool is_gradient_tile(const RgbaImage& image, std::uint32_t tx, std::uint32_t ty, TileColours& scratch) {
#if defined(__SSE2__)
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  const std::uint8_t* first = image.rgba.data() + static_cast<std::size_t>(ty) * stride + std::size_t{tx} * 4;
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i limit = _mm_set1_epi8(POSTERISATION_SMOOTH_STEP);
  const __m128i zero = _mm_setzero_si128();
  // The last group's last pixel has no neighbour to its right within the tile.
  const __m128i last_pair = _mm_setr_epi32(0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0);
  auto step = [](__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); };
  __m128i low = _mm_set1_epi8(static_cast<char>(0xFF)), high = zero, above[4] = {zero, zero, zero, zero};
  for (std::uint32_t y = 0; y < POSTERISATION_TILE; ++y) {
    const std::uint8_t* row = first + y * stride;
    __m128i v[4];
    for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * k));
    const __m128i all = _mm_and_si128(_mm_and_si128(v[0], v[1]), _mm_and_si128(v[2], v[3]));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(all, alpha), alpha)) != 0xFFFF)
      return gradient_tile(image, tx, ty, scratch);
    __m128i over = zero;  // the steps beyond the smooth step, per byte
    for (int k = 0; k < 4; ++k) {
      const __m128i right =
          k < 3 ? _mm_or_si128(_mm_srli_si128(v[k], 4), _mm_slli_si128(v[k + 1], 12)) : _mm_srli_si128(v[k], 4);
      const __m128i pairs = k < 3 ? colour : last_pair;
      over = _mm_or_si128(over, _mm_subs_epu8(_mm_and_si128(step(v[k], right), pairs), limit));
      if (y > 0) over = _mm_or_si128(over, _mm_subs_epu8(_mm_and_si128(step(v[k], above[k]), colour), limit));
      low = _mm_min_epu8(low, v[k]);
      high = _mm_max_epu8(high, v[k]);
      above[k] = v[k];
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(over, zero)) != 0xFFFF) return false;
  }
  // Each channel's lowest and highest byte over the four pixel lanes, in bytes 0-2.
  low = _mm_min_epu8(low, _mm_srli_si128(low, 8));
  low = _mm_min_epu8(low, _mm_srli_si128(low, 4));
  high = _mm_max_epu8(high, _mm_srli_si128(high, 8));
  high = _mm_max_epu8(high, _mm_srli_si128(high, 4));
  const std::uint32_t lows = static_cast<std::uint32_t>(_mm_cvtsi128_si32(low));
  const std::uint32_t highs = static_cast<std::uint32_t>(_mm_cvtsi128_si32(high));
  int range = 0;
  for (int c = 0; c < 3; ++c)
    range = std::max(range, static_cast<int>((highs >> (8 * c)) & 0xFF) - static_cast<int>((lows >> (8 * c)) & 0xFF));
  return range >= POSTERISATION_MIN_RANGE;
#else
  return gradient_tile(image, tx, ty, scratch);
#endif
}

// Whether the candidate bands the source's gradient tile at (tx, ty), as banded_tile judges the two
// tiles over white; none when a pixel of either tile is translucent. The colours of opaque pixels
// over white are their bytes, so the pairs are measured on the bytes four at a time, each step the
// same integer colour_step gives.
std::optional<bool> opaque_banded_tile(const RgbaImage& source, const RgbaImage& candidate, std::uint32_t tx,
                                       std::uint32_t ty) {
#if defined(__SSE2__)
  const std::size_t stride = static_cast<std::size_t>(source.width) * 4;
  const std::size_t at = static_cast<std::size_t>(ty) * stride + std::size_t{tx} * 4;
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  const __m128i zero = _mm_setzero_si128();
  // The largest channel step of each pixel pair, in the low byte of its lane.
  auto steps = [&](__m128i a, __m128i b) {
    __m128i d = _mm_and_si128(_mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)), colour);
    d = _mm_max_epu8(d, _mm_srli_epi32(d, 8));
    d = _mm_max_epu8(d, _mm_srli_epi32(d, 16));
    return _mm_and_si128(d, low_byte);
  };
  // Each pixel's right neighbour; the tile's last pixel is paired with itself, which steps by 0 in
  // both pictures and so counts for nothing.
  auto right = [](const __m128i(&v)[4], int k) {
    return k < 3 ? _mm_or_si128(_mm_srli_si128(v[k], 4), _mm_slli_si128(v[k + 1], 12))
                 : _mm_or_si128(_mm_srli_si128(v[k], 4), _mm_slli_si128(_mm_srli_si128(v[k], 12), 12));
  };
  __m128i most = zero;  // the candidate's step less the source's, in 16-bit lanes
  int moving = 0, flattened = 0;
  auto pairs = [&](__m128i sa, __m128i sb, __m128i ca, __m128i cb) {
    const __m128i e = steps(sa, sb), f = steps(ca, cb);
    most = _mm_max_epi16(most, _mm_sub_epi16(f, e));
    const __m128i still = _mm_cmpeq_epi32(e, zero);
    moving += 4 - __builtin_popcount(static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(still))));
    const __m128i flat = _mm_andnot_si128(still, _mm_cmpeq_epi32(f, zero));
    flattened += __builtin_popcount(static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(flat))));
  };
  __m128i s_above[4] = {zero, zero, zero, zero}, c_above[4] = {zero, zero, zero, zero};
  for (std::uint32_t y = 0; y < POSTERISATION_TILE; ++y) {
    const std::uint8_t* s_row = source.rgba.data() + at + y * stride;
    const std::uint8_t* c_row = candidate.rgba.data() + at + y * stride;
    __m128i s[4], c[4];
    __m128i all = alpha;
    for (int k = 0; k < 4; ++k) {
      s[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_row + 16 * k));
      c[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c_row + 16 * k));
      all = _mm_and_si128(all, _mm_and_si128(s[k], c[k]));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(all, alpha)) != 0xFFFF) return std::nullopt;
    for (int k = 0; k < 4; ++k) {
      pairs(s[k], right(s, k), c[k], right(c, k));
      if (y > 0) pairs(s_above[k], s[k], c_above[k], c[k]);
      s_above[k] = s[k];
      c_above[k] = c[k];
    }
  }
  most = _mm_max_epi16(most, _mm_srli_si128(most, 8));
  most = _mm_max_epi16(most, _mm_srli_si128(most, 4));
  most = _mm_max_epi16(most, _mm_srli_si128(most, 2));
  const int candidate_most = static_cast<std::int16_t>(_mm_cvtsi128_si32(most) & 0xFFFF);
  return candidate_most >= POSTERISATION_NEW_STEP && flattened * 2 >= moving;
#else
  (void)source;
  (void)candidate;
  (void)tx;
  (void)ty;
  return std::nullopt;
#endif
}

// Rows of tiles per band of the posterisation counts.
constexpr std::uint32_t POSTERISATION_BAND_ROWS = 8;

// Whole tiles across and down; none when the picture is smaller than a tile either way.
std::uint32_t whole_tiles(std::uint32_t pixels) { return pixels / POSTERISATION_TILE; }

// The source's gradient tiles, one byte per whole tile, row-major; bands of tile rows side by side
// on `threads`.
std::vector<std::uint8_t> gradient_tile_map(const RgbaImage& image, std::size_t threads) {
  const std::uint32_t cols = whole_tiles(image.width);
  const std::uint32_t rows = whole_tiles(image.height);
  std::vector<std::uint8_t> map(static_cast<std::size_t>(cols) * rows);
  const std::size_t bands = (rows + POSTERISATION_BAND_ROWS - 1) / POSTERISATION_BAND_ROWS;
  run_bands(bands, threads_for(image.pixel_count(), threads), [&](std::size_t, std::size_t band) {
    TileColours s;
    const std::uint32_t end = std::min<std::uint32_t>(rows, (band + 1) * POSTERISATION_BAND_ROWS);
    for (std::uint32_t row = static_cast<std::uint32_t>(band) * POSTERISATION_BAND_ROWS; row < end; ++row)
      for (std::uint32_t col = 0; col < cols; ++col)
        map[static_cast<std::size_t>(row) * cols + col] =
            is_gradient_tile(image, col * POSTERISATION_TILE, row * POSTERISATION_TILE, s) ? 1 : 0;
  });
  return map;
}

// The posterisation counts of two pictures of the same size, bands of tile rows side by side on
// `threads` and their counts added up afterwards. `known` marks the source's gradient tiles as
// gradient_tile_map does; without it every tile of the source is judged on the way.
PosterisationStats count_posterisation(const RgbaImage& source, const RgbaImage& candidate, const std::uint8_t* known,
                                       std::size_t threads) {
  require_pixels(source);
  require_pixels(candidate);
  const std::uint32_t cols = whole_tiles(source.width);
  const std::uint32_t rows = whole_tiles(source.height);
  const std::size_t bands = (rows + POSTERISATION_BAND_ROWS - 1) / POSTERISATION_BAND_ROWS;
  std::vector<PosterisationStats> counts(bands);
  run_bands(bands, threads_for(source.pixel_count(), threads), [&](std::size_t, std::size_t band) {
    // The candidate is only read where the source has a gradient tile.
    TileColours s, c;
    PosterisationStats& out = counts[band];
    const std::uint32_t end = std::min<std::uint32_t>(rows, (band + 1) * POSTERISATION_BAND_ROWS);
    for (std::uint32_t row = static_cast<std::uint32_t>(band) * POSTERISATION_BAND_ROWS; row < end; ++row) {
      for (std::uint32_t col = 0; col < cols; ++col) {
        const std::uint32_t tx = col * POSTERISATION_TILE;
        const std::uint32_t ty = row * POSTERISATION_TILE;
        if (known) {
          if (!known[static_cast<std::size_t>(row) * cols + col]) continue;
        } else if (!gradient_tile(source, tx, ty, s)) {
          continue;
        }
        out.gradient_tiles += 1;
        std::optional<bool> banded = opaque_banded_tile(source, candidate, tx, ty);
        if (!banded) {
          if (known) tile_over_white(source, tx, ty, s);
          tile_over_white(candidate, tx, ty, c);
          banded = banded_tile(s, c);
        }
        if (*banded) out.banded_tiles += 1;
      }
    }
  });
  PosterisationStats total;
  for (const PosterisationStats& band : counts) {
    total.gradient_tiles += band.gradient_tiles;
    total.banded_tiles += band.banded_tiles;
  }
  return total;
}

// The largest step of any channel over white between two pixels of an image.
inline int pixel_step(const std::uint8_t* p, const std::uint8_t* q) {
  int most = 0;
  for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(over_white(p, c) - over_white(q, c)));
  return most;
}

// The palette score's charge for damage to a few blocks (see local_damage).
double local_damage_charge(const RgbaImage& source, const RgbaImage& candidate) {
  const double over = local_damage(source, candidate) - LOCAL_DAMAGE_ALLOWANCE;
  return std::min(LOCAL_DAMAGE_MAX_CHARGE, LOCAL_DAMAGE_WEIGHT * std::max(over, 0.0));
}

// The palette score from the base score and the posterisation counts.
double charge_posterisation(double score, const PosterisationStats& stats) {
  // Bands narrower than a block keep the block means and most of the block SSIM of a smooth
  // gradient, so the base score barely moves when a palette posterises one; the share of banded
  // gradient tiles is charged on top.
  if (stats.gradient_tiles < POSTERISATION_MIN_TILES) return score;
  const double share = static_cast<double>(stats.banded_tiles) / static_cast<double>(stats.gradient_tiles);
  return score - POSTERISATION_WEIGHT * share;
}

}  // namespace

PosterisationStats posterisation_stats(const RgbaImage& source, const RgbaImage& candidate) {
  if (!same_size(source, candidate)) return {};
  return count_posterisation(source, candidate, nullptr, 1);
}

PosterisationStats posterisation_stats(const PreparedReference& source, const RgbaImage& candidate,
                                       std::size_t threads) {
  const RgbaImage& image = source.image();
  if (!same_size(image, candidate)) return {};
  const auto& known = source.gradient_tiles();
  const bool mapped = known.size() == std::size_t{whole_tiles(image.width)} * whole_tiles(image.height);
  return count_posterisation(image, candidate, mapped ? known.data() : nullptr, threads);
}

double local_damage(const RgbaImage& source, const RgbaImage& candidate) {
  if (!same_size(source, candidate) || source.width == 0 || source.height == 0) return 0.0;
  require_pixels(source);
  require_pixels(candidate);
  const std::uint32_t w = source.width, h = source.height;
  const std::uint32_t cols = (w + 7) / 8;
  const std::size_t stride = std::size_t{w} * 4;
  std::vector<std::uint32_t> error(cols), detail(cols);
  std::vector<double> blocks;
  blocks.reserve(std::size_t{cols} * ((h + 7) / 8));
  for (std::uint32_t y0 = 0; y0 < h; y0 += 8) {
    std::fill(error.begin(), error.end(), 0u);
    std::fill(detail.begin(), detail.end(), 0u);
    const std::uint32_t y1 = std::min(y0 + 8, h);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* s = source.rgba.data() + y * stride;
      const std::uint8_t* c = candidate.rgba.data() + y * stride;
      for (std::uint32_t x = 0; x < w; ++x, s += 4, c += 4) {
        int most = 0;
        for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(over_white(s, k) - over_white(c, k)));
        int step = 0;
        if (x + 1 < w) step = pixel_step(s, s + 4);
        if (y + 1 < h) step = std::max(step, pixel_step(s, s + stride));
        error[x / 8] += static_cast<std::uint32_t>(most);
        detail[x / 8] += static_cast<std::uint32_t>(std::min(step, LOCAL_DETAIL_CAP));
      }
    }
    for (std::uint32_t bx = 0; bx < cols; ++bx) {
      const double n = static_cast<double>((std::min(bx * 8 + 8, w) - bx * 8) * (y1 - y0));
      blocks.push_back((error[bx] / n) / (1.0 + detail[bx] / n));
    }
  }
  const std::size_t worst = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::ceil(LOCAL_WORST_SHARE * static_cast<double>(blocks.size()))));
  std::nth_element(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(worst - 1), blocks.end(),
                   std::greater<double>());
  double sum = 0.0;
  for (std::size_t i = 0; i < worst; ++i) sum += blocks[i];
  return sum / static_cast<double>(worst);
}

Result<double> perceptual_score_palette(const RgbaImage& source, const RgbaImage& candidate) {
  auto score = perceptual_score(source, candidate);
  if (!score) return score;
  return charge_posterisation(*score, posterisation_stats(source, candidate)) - local_damage_charge(source, candidate);
}

std::vector<std::uint8_t> luma_over_white(const RgbaImage& image) {
  require_pixels(image);
  std::vector<std::uint8_t> out(image.pixel_count());
  luma_over_white(image, out.data());
  return out;
}

namespace {

// Pixels begin..end of the luma plane over white.
void luma_range(const RgbaImage& image, std::uint8_t* out, std::size_t begin, std::size_t end) {
  luma_row(image.rgba.data() + begin * 4, out + begin, end - begin);
}

// Rows of pixels per band of the luma plane, the blockiness and the grain map.
constexpr std::size_t BAND_ROWS = 64;

// The luma plane over white in bands of rows, side by side on `threads`.
void luma_over_white_on(const RgbaImage& image, std::uint8_t* out, std::size_t threads) {
  require_pixels(image);
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  run_bands((h + BAND_ROWS - 1) / BAND_ROWS, threads_for(w * h, threads), [&](std::size_t, std::size_t band) {
    luma_range(image, out, band * BAND_ROWS * w, std::min(h, (band + 1) * BAND_ROWS) * w);
  });
}

}  // namespace

void luma_over_white(const RgbaImage& image, std::uint8_t* out) { luma_over_white_on(image, out, 1); }

std::uint8_t* ScoreScratch::luma(std::size_t n) {
  // Grown without zeroing: luma_over_white writes every byte it is given.
  if (luma_size_ < n) {
    luma_ = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    luma_size_ = n;
    huge_pages::advise(luma_.get(), n);
    huge_pages::populate(luma_.get(), n, threads_);
  }
  return luma_.get();
}

namespace {

// A candidate's luma plane, made on first use: the grain map and the blockiness of one candidate
// both read it, and it is built once for the two.
// It lives in the scratch's luma buffer, written in full when made.
class LazyLuma {
 public:
  LazyLuma(const RgbaImage& image, ScoreScratch& scratch) : image_(image), scratch_(scratch) {}
  const std::uint8_t* get() {
    if (!plane_) {
      plane_ = scratch_.luma(image_.pixel_count());
      luma_over_white_on(image_, plane_, scratch_.threads());
    }
    return plane_;
  }
  // The threads the score may use.
  std::size_t threads() const { return scratch_.threads(); }

 private:
  const RgbaImage& image_;
  ScoreScratch& scratch_;
  std::uint8_t* plane_ = nullptr;
};

// The reference's luma plane: the cached one, or computed into `scratch`.
const std::uint8_t* reference_luma(const ReferenceSide& ref, std::vector<std::uint8_t>& scratch) {
  if (ref.luma) return ref.luma;
  scratch = luma_over_white(ref.image);
  return scratch.data();
}

Result<double> blockiness_of(const ReferenceSide& ref, const RgbaImage& candidate, LazyLuma& candidate_luma) {
  const RgbaImage& source = ref.image;
  if (!same_size(source, candidate)) {
    return fail(size_error(BLOCKINESS_SIZE_MESSAGE, source.width, source.height, candidate.width, candidate.height));
  }
  const std::size_t w = source.width;
  const std::size_t h = source.height;
  if (w <= 8 || h <= 8) return 0.0;
  std::vector<std::uint8_t> scratch;
  const std::uint8_t* ls = reference_luma(ref, scratch);
  const std::uint8_t* lc = candidate_luma.get();
  // The steps are whole numbers of luma levels, so their sums are kept in integers: a double sum of
  // them would be exact too (far below 2^53), and gives the same value in any order.
  struct Sums {
    std::uint64_t boundary_sum = 0;
    std::uint64_t interior_sum = 0;
    std::uint64_t boundary_count = 0;
    std::uint64_t interior_count = 0;
  };
  // Bands of rows side by side, their sums added afterwards.
  std::vector<Sums> bands((h + BAND_ROWS - 1) / BAND_ROWS);
  run_bands(bands.size(), threads_for(w * h, candidate_luma.threads()), [&](std::size_t, std::size_t band) {
    Sums& sums = bands[band];
    // Steps the candidate adds where the source is smooth (e < 6); on the 8-pixel grid they show as
    // JPEG blocking when they outweigh the steps inside the blocks. A row's pairs are summed whole,
    // and those on the grid are taken out again for the interior: whole numbers, so the same sums.
    auto add = [&](SmoothSteps steps, bool on_boundary) {
      (on_boundary ? sums.boundary_sum : sums.interior_sum) += steps.sum;
      (on_boundary ? sums.boundary_count : sums.interior_count) += steps.count;
    };
    for (std::size_t y = band * BAND_ROWS; y < std::min(h, (band + 1) * BAND_ROWS); ++y) {
      const std::size_t row = y * w;
      // Horizontal pairs (x - 1, x), those with x % 8 == 0 on the grid (pair x - 1 of the row's).
      SmoothSteps grid;
      const SmoothSteps across = smooth_steps_with_grid(ls + row, ls + row + 1, lc + row, lc + row + 1, w - 1, grid);
      add(grid, true);
      add({across.sum - grid.sum, across.count - grid.count}, false);
      if (y >= 1) add(smooth_steps(ls + row - w, ls + row, lc + row - w, lc + row, w), y % 8 == 0);
    }
  });
  std::uint64_t boundary_sum = 0;
  std::uint64_t interior_sum = 0;
  std::uint64_t boundary_count = 0;
  std::uint64_t interior_count = 0;
  for (const Sums& sums : bands) {
    boundary_sum += sums.boundary_sum;
    interior_sum += sums.interior_sum;
    boundary_count += sums.boundary_count;
    interior_count += sums.interior_count;
  }
  if (boundary_count == 0 || interior_count == 0) return 0.0;
  const double diff = static_cast<double>(boundary_sum) / static_cast<double>(boundary_count) -
                      static_cast<double>(interior_sum) / static_cast<double>(interior_count);
  return std::max(0.0, diff) / 255.0;
}

}  // namespace

Result<double> blockiness_score(const RgbaImage& source, const RgbaImage& candidate, std::size_t threads) {
  ScoreScratch scratch;
  scratch.set_threads(threads);
  LazyLuma candidate_luma(candidate, scratch);
  return blockiness_of(ReferenceSide(source), candidate, candidate_luma);
}

namespace {

// block_means_16 with rows of blocks side by side on `threads`; `known_opaque` is whether the image is
// fully opaque where the caller knows it already.
BlockMeans block_means_16_on(const RgbaImage& image, std::size_t threads, std::optional<bool> known_opaque = {}) {
  struct Gamma {
    double r = 0.0, g = 0.0, b = 0.0;
  };
  auto to_linear = [](double mean) {
    const float m = static_cast<float>(mean / 255.0);
    return m <= 0.04045f ? m / 12.92f : std::pow((m + 0.055f) / 1.055f, 2.4f);
  };
  auto finish = [&](double r, double g, double b, std::uint32_t count) {
    const double n = count;
    return linear_to_oklab(to_linear(r / n), to_linear(g / n), to_linear(b / n));
  };
  bool opaque = false;
  if (image.width != 0 && image.height != 0) {
    require_pixels(image);  // before the alpha scan reads the buffer
    opaque = known_opaque ? *known_opaque : fully_opaque(image, threads);
  }
  if (opaque) {
    // An opaque pixel adds its own byte values (c * 1.0 + 0.0). Every partial sum of a block is then
    // a whole number far below 2^53, so the double additions are exact and a sum in integers gives
    // the very same value, without the per-pixel conversions.
    return accumulate_blocks<16, WholeRgb>(
        image, [](WholeRgb* sums, const std::uint8_t* row, std::uint32_t w) { add_row_16(row, w, sums); },
        [&](const WholeRgb& sum, std::uint32_t count) { return finish(sum.r, sum.g, sum.b, count); }, threads);
  }
  const AlphaTables& at = alpha_tables();
  return accumulate_blocks<16, Gamma>(
      image,
      [&](Gamma& sum, const std::uint8_t* p) {
        const double alpha = at.alpha_d[p[3]];
        const double keep = at.keep_255_d[p[3]];
        sum.r += p[0] * alpha + keep;
        sum.g += p[1] * alpha + keep;
        sum.b += p[2] * alpha + keep;
      },
      [&](const Gamma& sum, std::uint32_t count) { return finish(sum.r, sum.g, sum.b, count); }, threads);
}

}  // namespace

BlockMeans block_means_16(const RgbaImage& image) { return block_means_16_on(image, 1); }

namespace {

// The banding measure with the reference's 16-pixel block means cached or computed here.
double banding_of(const ReferenceSide& ref, const RgbaImage& candidate, BandingSteps mode, std::size_t threads = 1,
                  std::optional<bool> candidate_opaque = {}) {
  const BlockMeans c = block_means_16_on(candidate, threads, candidate_opaque);
  BlockMeans scratch;
  // A picture measured against itself has its means at hand (the thread count never changes them).
  const BlockMeans& s = ref.means_16               ? *ref.means_16
                        : &ref.image == &candidate ? c
                                                   : (scratch = block_means_16_on(ref.image, threads));
  return banding_from_means(s, c, mode, threads);
}

Result<double> banding_external_of(const ReferenceSide& ref, const RgbaImage& candidate,
                                   BandingSteps mode = BandingSteps::Plain, std::size_t threads = 1,
                                   std::optional<bool> candidate_opaque = {}) {
  const RgbaImage& source = ref.image;
  if (!same_size(source, candidate)) {
    return fail(size_error(BANDING_SIZE_MESSAGE, source.width, source.height, candidate.width, candidate.height));
  }
  return banding_of(ref, candidate, mode, threads, candidate_opaque);
}

}  // namespace

Result<double> banding_external(const RgbaImage& source, const RgbaImage& candidate, std::size_t threads) {
  return banding_external_of(ReferenceSide(source), candidate, BandingSteps::Plain, threads);
}

Result<double> banding_continued(const RgbaImage& source, const RgbaImage& candidate, std::size_t threads) {
  return banding_external_of(ReferenceSide(source), candidate, BandingSteps::Continued, threads);
}

namespace {

// A cell's samples: at most 64 values 0..1020, the places past the last one holding NO_SAMPLE.
using CellSamples = std::array<std::int16_t, 64>;
constexpr std::int16_t NO_SAMPLE = 0x7FFF;

#if defined(__SSE2__)
// How many of the 64 values exceed `limit`, eight at a time: the comparisons' lanes packed to one
// byte each and their top bits counted.
inline int count_above(const __m128i (&v)[8], std::int16_t limit) {
  const __m128i l = _mm_set1_epi16(limit);
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i packed = _mm_packs_epi16(_mm_cmpgt_epi16(v[2 * i], l), _mm_cmpgt_epi16(v[2 * i + 1], l));
    bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(packed))} << (16 * i);
  }
  return std::popcount(bits);
}
#endif

// The least value v in 0..1023 with at_most(v) > k, found by halving (ten counts).
template <class AtMost>
[[gnu::always_inline]] inline int least_above(std::size_t k, const AtMost& at_most) {
  int lo = 0;
  int hi = 1023;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (at_most(mid) > k) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// The k-th smallest (from 0) of a cell's samples, k below their number: the least value v with more
// than k samples at or below it (counts which compare in parallel).
int kth_sample_plain(const CellSamples& samples, std::size_t k) {
#if defined(__SSE2__)
  __m128i v[8];
  for (int i = 0; i < 8; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples.data() + 8 * i));
  return least_above(
      k, [&](int limit) { return static_cast<std::size_t>(64 - count_above(v, static_cast<std::int16_t>(limit))); });
#else
  return least_above(k, [&](int limit) {
    std::size_t n = 0;
    for (const std::int16_t s : samples) n += s <= limit ? 1 : 0;
    return n;
  });
#endif
}

#if defined(__x86_64__)
// The samples at or below a limit, sixteen to a vector: each comparison's lanes give two mask bits.
struct AtMostAvx2 {
  __m256i v[4];
  __attribute__((target("avx2"))) std::size_t operator()(int limit) const {
    const __m256i l = _mm256_set1_epi16(static_cast<std::int16_t>(limit));
    int above = 0;
    for (int i = 0; i < 4; ++i)
      above += std::popcount(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(v[i], l))));
    return static_cast<std::size_t>(64 - above / 2);
  }
};

__attribute__((target("avx2"))) int kth_sample_avx2(const CellSamples& samples, std::size_t k) {
  AtMostAvx2 at_most;
  for (int i = 0; i < 4; ++i)
    at_most.v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples.data() + 16 * i));
  return least_above(k, at_most);
}
#endif

int kth_sample(const CellSamples& samples, std::size_t k) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return kth_sample_avx2(samples, k);
#endif
  return kth_sample_plain(samples, k);
}

// The grain map of an image of w x h pixels whose luma plane `luma` gives on first use; images with
// no interior pixels never ask for it.
template <class LumaOf>
GrainMap grain_map_from(std::uint32_t width, std::uint32_t height, LumaOf luma_of, std::size_t threads = 1) {
  GrainMap map;
  const std::int64_t w = width;
  const std::int64_t h = height;
  map.width = width;
  map.height = height;
  map.cols = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((w + 7) / 8));
  map.rows = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((h + 7) / 8));
  // Fresh pages are faulted in at once rather than one at a time by the fill.
  const std::size_t cells = static_cast<std::size_t>(map.cols) * map.rows;
  map.values.reserve(cells);
  huge_pages::fault_in(map.values.data(), cells * sizeof(float));
  map.values.assign(cells, -1.0f);
  if (w < 3 || h < 3) return map;  // no interior pixels at all
  const std::uint8_t* luma = luma_of();
  // Rows of cells side by side, each writing its own values.
  run_bands(map.rows, threads_for(static_cast<std::size_t>(w * h), threads), [&](std::size_t, std::size_t cell_row) {
    const auto cy = static_cast<std::int64_t>(cell_row);
    CellSamples samples;
    const std::int64_t y0 = std::max<std::int64_t>(8 * cy, 1);
    const std::int64_t y1 = std::min<std::int64_t>(8 * cy + 8, h - 1);
    for (std::int64_t cx = 0; cx < map.cols; ++cx) {
      const std::int64_t x0 = std::max<std::int64_t>(8 * cx, 1);
      const std::int64_t x1 = std::min<std::int64_t>(8 * cx + 8, w - 1);
      samples.fill(NO_SAMPLE);
      std::size_t n = 0;
#if defined(__SSE2__)
      if (x1 - x0 == 8) {
        // A row of eight samples at once, in 16-bit lanes (each at most 4 * 255 either way).
        const __m128i zero = _mm_setzero_si128();
        auto bytes = [&](const std::uint8_t* at) {
          return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), zero);
        };
        for (std::int64_t y = y0; y < y1; ++y) {
          const std::uint8_t* row = luma + y * w + x0;
          const __m128i around = _mm_add_epi16(_mm_add_epi16(bytes(row - 1), bytes(row + 1)),
                                               _mm_add_epi16(bytes(row - w), bytes(row + w)));
          const __m128i d = _mm_sub_epi16(_mm_slli_epi16(bytes(row), 2), around);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(samples.data() + n), _mm_max_epi16(d, _mm_sub_epi16(zero, d)));
          n += 8;
        }
      } else
#endif
      {
        for (std::int64_t y = y0; y < y1; ++y) {
          const std::uint8_t* row = luma + y * w;
          for (std::int64_t x = x0; x < x1; ++x) {
            const int around = row[x - 1] + row[x + 1] + row[x - w] + row[x + w];
            samples[n++] = static_cast<std::int16_t>(std::abs(4 * row[x] - around));
          }
        }
      }
      if (n < 32) continue;
      map.values[static_cast<std::size_t>(cy * map.cols + cx)] = static_cast<float>(kth_sample(samples, n / 2));
    }
  });
  return map;
}

}  // namespace

GrainMap grain_map(const RgbaImage& image, std::size_t threads) {
  std::unique_ptr<std::uint8_t[]> luma;
  return grain_map_from(
      image.width, image.height,
      [&] {
        // Written in full: not cleared first.
        luma = std::make_unique_for_overwrite<std::uint8_t[]>(image.pixel_count());
        huge_pages::advise(luma.get(), image.pixel_count());
        // Faulted in side by side: the bands below would otherwise wait on each other's first touches.
        huge_pages::populate(luma.get(), image.pixel_count(), threads);
        luma_over_white_on(image, luma.get(), threads);
        return luma.get();
      },
      threads);
}

bool has_grain(const GrainMap& map) {
  GrainCounts c = count_grain(map);
  if (c.valid == 0) return false;
  return static_cast<double>(c.grainy) / static_cast<double>(c.valid) >= 0.02;
}

bool GrainMap::has_grain() const { return quality::has_grain(*this); }

namespace {

Result<double> grain_penalty_of(const GrainMap& source_map, const RgbaImage& candidate, LazyLuma& candidate_luma) {
  if (source_map.width != candidate.width || source_map.height != candidate.height) {
    return fail(size_error(GRAIN_SIZE_MESSAGE, source_map.width, source_map.height, candidate.width, candidate.height));
  }
  if (!has_grain(source_map)) return 0.0;
  const GrainMap cand = grain_map_from(
      candidate.width, candidate.height, [&] { return candidate_luma.get(); }, candidate_luma.threads());
  const std::size_t n = std::min(source_map.values.size(), cand.values.size());
  double sum = 0.0;
  std::uint64_t counted = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float s = source_map.values[i];
    const float c = cand.values[i];
    if (s < 3.0f || c < 0.0f) continue;
    const float r = (c - s) / std::max(s, 10.0f);
    float f;
    if (r < 0.0f) {
      // Losing grain costs nothing up to a tolerance that shrinks from 0.72 for faint grain
      // (s <= 10) to 0.25 for strong grain (s >= 40): smoothing strong grain is what shows.
      const float t = std::clamp((s - 10.0f) / 30.0f, 0.0f, 1.0f);
      f = 3.0f * std::max(0.0f, 0.47f * t - 0.72f - r);
    } else {
      f = std::max(0.0f, r - 0.3f);
    }
    sum += std::min(f, 1.0f);
    counted += 1;
  }
  return counted == 0 ? 0.0 : sum / static_cast<double>(counted);
}

Result<double> score_with_grain_of(const ReferenceSide& ref, const RgbaImage& candidate, const GrainMap& source_map,
                                   ScoreScratch& scratch) {
  LazyLuma candidate_luma(candidate, scratch);
  bool opaque = true;
  auto s = perceptual_score_of(ref, candidate, scratch, &opaque);
  if (!s) return s;
  auto g = grain_penalty_of(source_map, candidate, candidate_luma);
  if (!g) return g;
  auto b = blockiness_of(ref, candidate, candidate_luma);
  if (!b) return b;
  // JPEG's 4:2:0 chroma is one 8x8 block per 16x16 pixels, exactly the grid of the banding measure:
  // each such block's own DC error moves its mean, which on a photo with fine chroma grain reads
  // as a step to every neighbour, often enough to cost a good file most of its score. Banding
  // shows as lines of steps across blocks, so only continued steps are charged here.
  auto d = banding_external_of(ref, candidate, BandingSteps::Continued, scratch.threads(), opaque);
  if (!d) return d;
  return *s - 0.6 * *g - 6.0 * *b - 4.0 * std::max(*d - 0.8, 0.0);
}

Result<double> score_webp_of(const ReferenceSide& ref, const RgbaImage& candidate, const GrainMap& source_map,
                             ScoreScratch& scratch) {
  const RgbaImage& source = ref.image;
  BlockMeans candidate_means;
  bool opaque = true;
  auto s = ssim_over(source, candidate, WHITE_BACKGROUND, scratch, &candidate_means, &opaque);
  if (!s) return s;
  double vw = 0.0;
  double k = 0.0;
  BlockMeans source_scratch;
  const BlockMeans& means = reference_means(ref.white_means, source, WHITE_BACKGROUND, source_scratch);
  if (auto terms = block_terms(means, candidate_means, scratch.threads())) {
    // Every aligned new edge counts in full, dark or light, as in the base score. Block means are
    // compared in Oklab, whose lightness already spaces steps by how visible they are; counting
    // dark ones a fifth on top let blotchy steps over a dark gradient (a navy background, Oklab
    // lightness 0.15-0.25, butteraugli 8.3) score 0.87 where the base score gave 0.57.
    vw = 8.0 * gradient_edge_ratio(terms->stats, static_cast<double>(terms->stats.edge_runs));
    k = 4.0 * std::max(terms->stats.p95_shift - 0.002, 0.0);
  }
  LazyLuma candidate_luma(candidate, scratch);
  auto g = grain_penalty_of(source_map, candidate, candidate_luma);
  if (!g) return g;
  auto b = blockiness_of(ref, candidate, candidate_luma);
  if (!b) return b;
  const double w = banding_of(ref, candidate, BandingSteps::LightnessWeighted, scratch.threads(), opaque);
  // Grainy sources hide banding: allow more of it when at least half of the measured cells are grainy.
  const GrainCounts counts = count_grain(source_map);
  const double allowance = counts.valid > 0 && counts.grainy * 2 >= counts.valid ? 1.3 : 0.8;
  return *s - vw - k - 0.3 * *g - 6.0 * *b - 4.0 * std::max(w - allowance, 0.0);
}

ReferenceSide side_of(const PreparedReference& ref) {
  ReferenceSide side(ref.image());
  side.white_means = &ref.white_means();
  side.dark_means = ref.dark_means();
  side.means_16 = &ref.means_16();
  side.luma = ref.luma();
  side.opaque = ref.opaque();
  return side;
}

}  // namespace

Result<double> grain_penalty(const GrainMap& source_map, const RgbaImage& candidate, std::size_t threads) {
  ScoreScratch scratch;
  scratch.set_threads(threads);
  LazyLuma candidate_luma(candidate, scratch);
  return grain_penalty_of(source_map, candidate, candidate_luma);
}

Result<double> perceptual_score_with_grain(const RgbaImage& source, const RgbaImage& candidate,
                                           const GrainMap& source_map) {
  ScoreScratch scratch;
  return score_with_grain_of(ReferenceSide(source), candidate, source_map, scratch);
}

Result<double> perceptual_score_webp(const RgbaImage& source, const RgbaImage& candidate, const GrainMap& source_map) {
  ScoreScratch scratch;
  return score_webp_of(ReferenceSide(source), candidate, source_map, scratch);
}

PreparedReference::PreparedReference(const RgbaImage& image, std::size_t threads, Use use) : image_(&image) {
  require_pixels(image);
  opaque_ = fully_opaque(image, threads);
  white_means_ = block_means_on(image, WHITE_BACKGROUND, threads);
  means_16_ = block_means_16_on(image, threads);
  if (!opaque_) dark_means_ = block_means_on(image, dark_background(), threads);
  // Blockiness, the only reader of the reference's luma, skips images of 8 pixels or less either way;
  // the palette score does not read it. Not cleared first: the bands write every byte, and fault its
  // pages in side by side.
  if (use == Use::Palette) {
    gradient_tiles_ = gradient_tile_map(image, threads);
  } else if (image.width > 8 && image.height > 8) {
    luma_ = std::make_unique_for_overwrite<std::uint8_t[]>(image.pixel_count());
    huge_pages::advise(luma_.get(), image.pixel_count());
    luma_over_white_on(image, luma_.get(), threads);
  }
}

Result<double> perceptual_score(const PreparedReference& source, const RgbaImage& candidate) {
  ScoreScratch scratch;
  return perceptual_score_of(side_of(source), candidate, scratch);
}

Result<double> perceptual_score(const PreparedReference& source, const RgbaImage& candidate, ScoreScratch& scratch) {
  return perceptual_score_of(side_of(source), candidate, scratch);
}

Result<double> banding_external(const PreparedReference& source, const RgbaImage& candidate, std::size_t threads) {
  return banding_external_of(side_of(source), candidate, BandingSteps::Plain, threads);
}

Result<double> perceptual_score_palette(const PreparedReference& source, const RgbaImage& candidate,
                                        ScoreScratch& scratch) {
  auto score = perceptual_score_of(side_of(source), candidate, scratch);
  if (!score) return score;
  return charge_posterisation(*score, posterisation_stats(source, candidate, scratch.threads())) -
         local_damage_charge(source.image(), candidate);
}

Result<double> perceptual_score_with_grain(const PreparedReference& source, const RgbaImage& candidate,
                                           const GrainMap& source_map) {
  ScoreScratch scratch;
  return score_with_grain_of(side_of(source), candidate, source_map, scratch);
}

Result<double> perceptual_score_with_grain(const PreparedReference& source, const RgbaImage& candidate,
                                           const GrainMap& source_map, ScoreScratch& scratch) {
  return score_with_grain_of(side_of(source), candidate, source_map, scratch);
}

Result<double> perceptual_score_webp(const PreparedReference& source, const RgbaImage& candidate,
                                     const GrainMap& source_map) {
  ScoreScratch scratch;
  return score_webp_of(side_of(source), candidate, source_map, scratch);
}

Result<double> perceptual_score_webp(const PreparedReference& source, const RgbaImage& candidate,
                                     const GrainMap& source_map, ScoreScratch& scratch) {
  return score_webp_of(side_of(source), candidate, source_map, scratch);
}

}  // namespace kelvane::quality
