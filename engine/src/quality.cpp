#include "quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace kelvane::quality {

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

// Composites one straight-alpha pixel over a linear background: bg * (1 - a) + linear(c) * a.
struct Linear {
  float r, g, b;
};
inline Linear composite_linear(const std::uint8_t* p, const LinearRgb& bg, const std::array<float, 256>& lut) {
  float alpha = static_cast<float>(p[3]) / 255.0f;
  float keep = 1.0f - alpha;
  return {bg.r * keep + lut[p[0]] * alpha, bg.g * keep + lut[p[1]] * alpha, bg.b * keep + lut[p[2]] * alpha};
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

// Walks the image once, handing every pixel to `add(sum, pixel)` in the accumulator of its block
// column; `finish(sum, count)` turns a block's accumulator into its Oklab mean. Pixels reach a block's
// accumulator row by row, left to right.
template <std::uint32_t BLOCK, class Acc, class Add, class Finish>
BlockMeans accumulate_blocks(const RgbaImage& image, Add add, Finish finish) {
  BlockMeans out;
  std::uint32_t w = image.width;
  std::uint32_t h = image.height;
  if (w == 0 || h == 0) return out;
  require_pixels(image);
  out.cols = (w + BLOCK - 1) / BLOCK;
  out.rows = (h + BLOCK - 1) / BLOCK;
  out.means.resize(static_cast<std::size_t>(out.cols) * out.rows);
  std::vector<Acc> sums(out.cols);
  const std::uint8_t* px = image.rgba.data();
  for (std::uint32_t by = 0; by < out.rows; ++by) {
    std::fill(sums.begin(), sums.end(), Acc{});
    std::uint32_t y0 = by * BLOCK;
    std::uint32_t y1 = std::min(y0 + BLOCK, h);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = px + static_cast<std::size_t>(y) * w * 4;
      for (std::uint32_t x = 0; x < w; ++x) add(sums[x / BLOCK], row + static_cast<std::size_t>(x) * 4);
    }
    for (std::uint32_t bx = 0; bx < out.cols; ++bx) {
      std::uint32_t bw = std::min(bx * BLOCK + BLOCK, w) - bx * BLOCK;
      out.means[static_cast<std::size_t>(by) * out.cols + bx] = finish(sums[bx], bw * (y1 - y0));
    }
  }
  return out;
}

// Block statistics plus the lightness-weighted count of aligned new edges that the WebP score uses.
struct BlockTerms {
  BlockStats stats;
  double weighted_runs = 0.0;
};

std::optional<BlockTerms> block_terms(const RgbaImage& x, const RgbaImage& y, LinearRgb background) {
  BlockMeans s = block_means(x, background);
  BlockMeans c = block_means(y, background);
  if (s.cols <= 2 || s.rows <= 2) return std::nullopt;
  const std::size_t cols = s.cols;
  const std::size_t rows = s.rows;
  const std::size_t n = cols * rows;

  BlockTerms out;
  std::vector<float> shift(n);
  for (std::size_t k = 0; k < n; ++k) shift[k] = oklab_distance(s.means[k], c.means[k]);
  std::size_t rank = (95 * n) / 100;
  std::nth_element(shift.begin(), shift.begin() + static_cast<std::ptrdiff_t>(rank), shift.end());
  out.stats.p95_shift = static_cast<double>(shift[rank]);

  // H: new edge between (x, y) and (x + 1, y); V: new edge between (x, y) and (x, y + 1).
  std::vector<std::uint8_t> h_map(n, 0);
  std::vector<std::uint8_t> v_map(n, 0);
  auto test = [&](std::size_t i, std::size_t j) {
    PairFlags f = pair_edge_test(s, c, i, j);
    out.stats.pairs += 1;
    out.stats.flat_pairs += f.flat ? 1 : 0;
    out.stats.gentle_pairs += f.gentle ? 1 : 0;
    return f.new_edge;
  };
  for (std::size_t by = 0; by < rows; ++by) {
    for (std::size_t bx = 0; bx < cols; ++bx) {
      std::size_t k = by * cols + bx;
      if (bx + 1 < cols) h_map[k] = test(k, k + 1) ? 1 : 0;
      if (by + 1 < rows) v_map[k] = test(k, k + cols) ? 1 : 0;
    }
  }
  // A step that continues over two neighbouring blocks is a line across the image, as banding and
  // blocking produce, rather than a single odd block.
  for (std::size_t by = 0; by < rows; ++by) {
    for (std::size_t bx = 0; bx < cols; ++bx) {
      std::size_t k = by * cols + bx;
      if (bx + 1 < cols && v_map[k] && v_map[k + 1]) {
        out.stats.edge_runs += 1;
        out.weighted_runs += lightness_weight(s.means[k].L, s.means[k + 1].L);
      }
      if (by + 1 < rows && h_map[k] && h_map[k + cols]) {
        out.stats.edge_runs += 1;
        out.weighted_runs += lightness_weight(s.means[k].L, s.means[k + cols].L);
      }
    }
  }
  return out;
}

// Share of new edges among the flat pairs, judged only where the source has enough smooth gradient.
double gradient_edge_ratio(const BlockStats& stats, double runs) {
  if (stats.flat_pairs * 100 < stats.pairs) return 0.0;
  if (0.2 * static_cast<double>(stats.pairs) > static_cast<double>(stats.gentle_pairs)) return 0.0;
  return runs / static_cast<double>(stats.flat_pairs);
}

Result<double> score_over(const RgbaImage& source, const RgbaImage& candidate, LinearRgb background) {
  auto ssim = block_ssim(source, candidate, background);
  if (!ssim) return fail(ssim.error());
  auto stats = block_stats(source, candidate, background);
  if (!stats) return fail(stats.error());
  double v = 0.0;
  double p = 0.0;
  if (*stats) {
    v = gradient_edge_ratio(**stats, static_cast<double>((*stats)->edge_runs));
    p = (*stats)->p95_shift;
  }
  return *ssim - 8.0 * v - 4.0 * std::max(p - 0.002, 0.0);
}

bool fully_opaque(const RgbaImage& image) {
  const std::size_t len = image.pixel_count() * 4;
  for (std::size_t i = 3; i < len; i += 4) {
    if (image.rgba[i] != 255) return false;
  }
  return true;
}

// The banding measure from two 16-pixel block grids; `weighted` scales each step by the lightness
// weight of its source blocks.
double banding_from_means(const BlockMeans& s, const BlockMeans& c, bool weighted) {
  if (s.cols <= 1 || s.rows <= 1) return 0.0;
  const std::size_t cols = s.cols;
  const std::size_t rows = s.rows;
  std::uint64_t pairs = 0;
  double sum = 0.0;
  std::vector<float> values;
  values.reserve(cols * rows * 2);
  auto pair = [&](std::size_t i, std::size_t j) {
    pairs += 1;
    float ds = oklab_distance(s.means[i], s.means[j]);
    if (ds < 0.008f) {
      float dc = oklab_distance(c.means[i], c.means[j]);
      float v = std::max(0.0f, dc - ds);
      if (weighted) v *= lightness_weight(s.means[i].L, s.means[j].L);
      values.push_back(v);
      sum += static_cast<double>(v);
    }
  };
  for (std::size_t by = 0; by < rows; ++by) {
    for (std::size_t bx = 0; bx < cols; ++bx) {
      std::size_t k = by * cols + bx;
      if (bx + 1 < cols) pair(k, k + 1);
      if (by + 1 < rows) pair(k, k + cols);
    }
  }
  if (pairs == 0 || values.empty()) return 0.0;
  if (static_cast<double>(values.size()) / static_cast<double>(pairs) < 0.02) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double p99 = static_cast<double>(values[std::min(n - 1, (99 * n) / 100)]);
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

Result<double> block_ssim(const RgbaImage& x, const RgbaImage& y, LinearRgb background) {
  if (!same_size(x, y)) return fail(size_error(SSIM_SIZE_MESSAGE, x.width, x.height, y.width, y.height));
  const std::uint32_t w = x.width;
  const std::uint32_t h = x.height;
  if (w == 0 || h == 0) return 1.0;
  require_pixels(x);
  require_pixels(y);
  const auto& lut = SRGB_TO_LINEAR;
  const std::uint32_t cols = (w + 7) / 8;
  const std::uint32_t rows = (h + 7) / 8;
  // One strip of 8 rows of both images at a time, as (L, a + 0.5, b + 0.5): the offsets move the
  // chroma channels away from 0, which keeps the mean term of their SSIM meaningful.
  std::vector<float> strip_x(static_cast<std::size_t>(w) * 8 * 3);
  std::vector<float> strip_y(strip_x.size());
  double total = 0.0;
  for (std::uint32_t by = 0; by < rows; ++by) {
    const std::uint32_t y0 = by * 8;
    const std::uint32_t strip_rows = std::min(8u, h - y0);
    for (std::uint32_t r = 0; r < strip_rows; ++r) {
      const std::size_t src = static_cast<std::size_t>(y0 + r) * w * 4;
      float* ox = strip_x.data() + static_cast<std::size_t>(r) * w * 3;
      float* oy = strip_y.data() + static_cast<std::size_t>(r) * w * 3;
      for (std::uint32_t px = 0; px < w; ++px) {
        Linear lx = composite_linear(x.rgba.data() + src + px * 4ull, background, lut);
        Linear ly = composite_linear(y.rgba.data() + src + px * 4ull, background, lut);
        Oklab kx = linear_to_oklab(lx.r, lx.g, lx.b);
        Oklab ky = linear_to_oklab(ly.r, ly.g, ly.b);
        ox[px * 3] = kx.L;
        ox[px * 3 + 1] = kx.a + 0.5f;
        ox[px * 3 + 2] = kx.b + 0.5f;
        oy[px * 3] = ky.L;
        oy[px * 3 + 1] = ky.a + 0.5f;
        oy[px * 3 + 2] = ky.b + 0.5f;
      }
    }
    for (std::uint32_t bx = 0; bx < cols; ++bx) {
      const std::uint32_t x0 = bx * 8;
      const std::uint32_t block_cols = std::min(8u, w - x0);
      // Per channel: sum x, sum y, sum x^2, sum y^2, sum xy.
      double m[3][5] = {};
      for (std::uint32_t r = 0; r < strip_rows; ++r) {
        const std::size_t base = (static_cast<std::size_t>(r) * w + x0) * 3;
        for (std::uint32_t c = 0; c < block_cols * 3; c += 3) {
          for (int ch = 0; ch < 3; ++ch) {
            const double a = strip_x[base + c + ch];
            const double b = strip_y[base + c + ch];
            m[ch][0] += a;
            m[ch][1] += b;
            m[ch][2] += a * a;
            m[ch][3] += b * b;
            m[ch][4] += a * b;
          }
        }
      }
      const double n = static_cast<double>(block_cols * strip_rows);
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
      total += 0.8 * ssim[0] + 0.1 * (ssim[1] + ssim[2]);
    }
  }
  return total / (static_cast<double>(cols) * static_cast<double>(rows));
}

BlockMeans block_means(const RgbaImage& image, LinearRgb background) {
  const auto& lut = SRGB_TO_LINEAR;
  return accumulate_blocks<8, Linear>(
      image,
      [&](Linear& sum, const std::uint8_t* p) {
        Linear c = composite_linear(p, background, lut);
        sum.r += c.r;
        sum.g += c.g;
        sum.b += c.b;
      },
      [](const Linear& sum, std::uint32_t count) {
        const float n = static_cast<float>(count);
        return linear_to_oklab(sum.r / n, sum.g / n, sum.b / n);
      });
}

PairFlags pair_edge_test(const BlockMeans& source, const BlockMeans& candidate, std::size_t i, std::size_t j) {
  const float ds = oklab_distance(source.means[i], source.means[j]);
  if (ds >= 0.0035f) return {};
  const float dc = oklab_distance(candidate.means[i], candidate.means[j]);
  return {true, ds >= 0.0005f, 3.0f * ds < dc && dc > 0.004f};
}

Result<std::optional<BlockStats>> block_stats(const RgbaImage& x, const RgbaImage& y, LinearRgb background) {
  if (!same_size(x, y)) return fail(size_error(BANDING_SIZE_MESSAGE, x.width, x.height, y.width, y.height));
  auto terms = block_terms(x, y, background);
  if (!terms) return std::optional<BlockStats>{};
  return std::optional<BlockStats>{terms->stats};
}

Result<double> perceptual_score(const RgbaImage& source, const RgbaImage& candidate) {
  auto white = score_over(source, candidate, WHITE_BACKGROUND);
  if (!white) return white;
  if (fully_opaque(source) && fully_opaque(candidate)) return white;
  auto dark = score_over(source, candidate, dark_background());
  if (!dark) return dark;
  double worst = std::min(*white, *dark);
  return std::isnan(worst) ? *white : worst;
}

std::vector<std::uint8_t> luma_over_white(const RgbaImage& image) {
  require_pixels(image);
  const std::size_t n = image.pixel_count();
  std::vector<std::uint8_t> out(n);
  const std::uint8_t* p = image.rgba.data();
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    const std::uint32_t a = p[3];
    const std::uint32_t white = (255 - a) * 255 + 127;
    const std::uint32_t r = (p[0] * a + white) / 255;
    const std::uint32_t g = (p[1] * a + white) / 255;
    const std::uint32_t b = (p[2] * a + white) / 255;
    out[i] = static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
  }
  return out;
}

Result<double> blockiness_score(const RgbaImage& source, const RgbaImage& candidate) {
  if (!same_size(source, candidate)) {
    return fail(size_error(BLOCKINESS_SIZE_MESSAGE, source.width, source.height, candidate.width, candidate.height));
  }
  const std::size_t w = source.width;
  const std::size_t h = source.height;
  if (w <= 8 || h <= 8) return 0.0;
  const std::vector<std::uint8_t> ls = luma_over_white(source);
  const std::vector<std::uint8_t> lc = luma_over_white(candidate);
  double boundary_sum = 0.0;
  double interior_sum = 0.0;
  std::uint64_t boundary_count = 0;
  std::uint64_t interior_count = 0;
  // Steps the candidate adds where the source is smooth (e < 6); on the 8-pixel grid they show as
  // JPEG blocking when they outweigh the steps inside the blocks.
  auto visit = [&](std::size_t a, std::size_t b, bool on_boundary) {
    const float e = static_cast<float>(std::abs(static_cast<int>(ls[a]) - static_cast<int>(ls[b])));
    if (e >= 6.0f) return;
    const float dc = static_cast<float>(std::abs(static_cast<int>(lc[a]) - static_cast<int>(lc[b])));
    const float f = std::max(0.0f, dc - e);
    if (on_boundary) {
      boundary_sum += f;
      boundary_count += 1;
    } else {
      interior_sum += f;
      interior_count += 1;
    }
  };
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t row = y * w;
    for (std::size_t x = 1; x < w; ++x) visit(row + x - 1, row + x, x % 8 == 0);
    if (y >= 1) {
      for (std::size_t x = 0; x < w; ++x) visit(row - w + x, row + x, y % 8 == 0);
    }
  }
  if (boundary_count == 0 || interior_count == 0) return 0.0;
  const double diff = boundary_sum / static_cast<double>(boundary_count) -
                      interior_sum / static_cast<double>(interior_count);
  return std::max(0.0, diff) / 255.0;
}

BlockMeans block_means_16(const RgbaImage& image) {
  struct Gamma {
    double r = 0.0, g = 0.0, b = 0.0;
  };
  auto to_linear = [](double mean) {
    const float m = static_cast<float>(mean / 255.0);
    return m <= 0.04045f ? m / 12.92f : std::pow((m + 0.055f) / 1.055f, 2.4f);
  };
  return accumulate_blocks<16, Gamma>(
      image,
      [](Gamma& sum, const std::uint8_t* p) {
        const double alpha = p[3] / 255.0;
        const double keep = (1.0 - alpha) * 255.0;
        sum.r += p[0] * alpha + keep;
        sum.g += p[1] * alpha + keep;
        sum.b += p[2] * alpha + keep;
      },
      [&](const Gamma& sum, std::uint32_t count) {
        const double n = count;
        return linear_to_oklab(to_linear(sum.r / n), to_linear(sum.g / n), to_linear(sum.b / n));
      });
}

Result<double> banding_external(const RgbaImage& source, const RgbaImage& candidate) {
  if (!same_size(source, candidate)) {
    return fail(size_error(BANDING_SIZE_MESSAGE, source.width, source.height, candidate.width, candidate.height));
  }
  return banding_from_means(block_means_16(source), block_means_16(candidate), false);
}

GrainMap grain_map(const RgbaImage& image) {
  GrainMap map;
  const std::int64_t w = image.width;
  const std::int64_t h = image.height;
  map.width = image.width;
  map.height = image.height;
  map.cols = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((w + 7) / 8));
  map.rows = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((h + 7) / 8));
  map.values.assign(static_cast<std::size_t>(map.cols) * map.rows, -1.0f);
  if (w < 3 || h < 3) return map;  // no interior pixels at all
  const std::vector<std::uint8_t> luma = luma_over_white(image);
  std::array<int, 64> samples;
  for (std::int64_t cy = 0; cy < map.rows; ++cy) {
    const std::int64_t y0 = std::max<std::int64_t>(8 * cy, 1);
    const std::int64_t y1 = std::min<std::int64_t>(8 * cy + 8, h - 1);
    for (std::int64_t cx = 0; cx < map.cols; ++cx) {
      const std::int64_t x0 = std::max<std::int64_t>(8 * cx, 1);
      const std::int64_t x1 = std::min<std::int64_t>(8 * cx + 8, w - 1);
      std::size_t n = 0;
      for (std::int64_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = luma.data() + y * w;
        for (std::int64_t x = x0; x < x1; ++x) {
          const int around = row[x - 1] + row[x + 1] + row[x - w] + row[x + w];
          samples[n++] = std::abs(4 * row[x] - around);
        }
      }
      if (n < 32) continue;
      std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n / 2),
                       samples.begin() + static_cast<std::ptrdiff_t>(n));
      map.values[static_cast<std::size_t>(cy * map.cols + cx)] = static_cast<float>(samples[n / 2]);
    }
  }
  return map;
}

bool has_grain(const GrainMap& map) {
  GrainCounts c = count_grain(map);
  if (c.valid == 0) return false;
  return static_cast<double>(c.grainy) / static_cast<double>(c.valid) >= 0.02;
}

bool GrainMap::has_grain() const { return quality::has_grain(*this); }

Result<double> grain_penalty(const GrainMap& source_map, const RgbaImage& candidate) {
  if (source_map.width != candidate.width || source_map.height != candidate.height) {
    return fail(size_error(GRAIN_SIZE_MESSAGE, source_map.width, source_map.height, candidate.width, candidate.height));
  }
  if (!has_grain(source_map)) return 0.0;
  const GrainMap cand = grain_map(candidate);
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

Result<double> perceptual_score_with_grain(const RgbaImage& source, const RgbaImage& candidate,
                                           const GrainMap& source_map) {
  auto s = perceptual_score(source, candidate);
  if (!s) return s;
  auto g = grain_penalty(source_map, candidate);
  if (!g) return g;
  auto b = blockiness_score(source, candidate);
  if (!b) return b;
  auto d = banding_external(source, candidate);
  if (!d) return d;
  return *s - 0.6 * *g - 6.0 * *b - 4.0 * std::max(*d - 0.8, 0.0);
}

Result<double> perceptual_score_webp(const RgbaImage& source, const RgbaImage& candidate,
                                     const GrainMap& source_map) {
  auto s = block_ssim(source, candidate, WHITE_BACKGROUND);
  if (!s) return s;
  double vw = 0.0;
  double k = 0.0;
  if (auto terms = block_terms(source, candidate, WHITE_BACKGROUND)) {
    vw = 8.0 * gradient_edge_ratio(terms->stats, terms->weighted_runs);
    k = 4.0 * std::max(terms->stats.p95_shift - 0.002, 0.0);
  }
  auto g = grain_penalty(source_map, candidate);
  if (!g) return g;
  auto b = blockiness_score(source, candidate);
  if (!b) return b;
  const double w = banding_from_means(block_means_16(source), block_means_16(candidate), true);
  // Grainy sources hide banding: allow more of it when at least half of the measured cells are grainy.
  const GrainCounts counts = count_grain(source_map);
  const double allowance = counts.valid > 0 && counts.grainy * 2 >= counts.valid ? 1.3 : 0.8;
  return *s - vw - k - 0.3 * *g - 6.0 * *b - 4.0 * std::max(w - allowance, 0.0);
}

}  // namespace kelvane::quality
