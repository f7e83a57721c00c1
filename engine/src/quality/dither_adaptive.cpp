// Structure-adaptive dithering (module dither): a first pass on worker threads maps every pixel to
// its plain nearest entry and measures the image's gradient; from the palette boundaries of that
// mapping a per-pixel strength map is built, which then steers the serial error diffusion.
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "base/color.h"
#include "base/parallel.h"
#include "quality/dither.h"
#include "quality/quantize_cells.h"
#include "quality/quantize_memo.h"

namespace kelvane::dither {

namespace {

using quantize::InternalFault;
using quantize::Palette;

// Images with fewer rows than this are mapped as a single band.
constexpr std::uint32_t SPLIT_MIN_ROWS = 256;
// Dividing the height by this, rounded up, gives the rows per band, so a split image never has
// more bands than this.
constexpr std::size_t MAX_BANDS = 8;
// Seven cells on each side of the centre make a window of at most 225 cells, so the 16-bit column
// counts cannot overflow.
constexpr std::size_t WINDOW_RADIUS = 7;

float squared_step(const float* p, const float* q) {
  float dL = p[0] - q[0];
  float da = p[1] - q[1];
  float db = p[2] - q[2];
  return dL * dL + da * da + db * db;
}

void oklab_row(const std::uint8_t* row, std::size_t width, float* out, quantize::OklabMemo& memo) {
  for (std::size_t x = 0; x < width; ++x) {
    const Oklab& lab = memo.get(row[4 * x], row[4 * x + 1], row[4 * x + 2]);
    out[3 * x] = lab.L;
    out[3 * x + 1] = lab.a;
    out[3 * x + 2] = lab.b;
  }
}

// Contrast between every two entries, in units of 1/2550 Oklab distance (alpha included).
std::vector<std::uint8_t> distance_matrix(const Palette& palette) {
  const auto& e = palette.entries();
  const std::size_t n = e.size();
  // The diagonal keeps this 0: an entry has no contrast with itself.
  std::vector<std::uint8_t> m(n * n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      float dL = e[i].L - e[j].L;
      float da = e[i].a - e[j].a;
      float db = e[i].b - e[j].b;
      float dA = e[i].alpha - e[j].alpha;
      // The scale saturates at a distance of 0.1. A distance of 0.05 gives 127.5, which the cast
      // cuts to 127; a value that is not a number fails both comparisons and becomes 0, so the
      // cast stays defined.
      float v = std::sqrt(dL * dL + da * da + db * db + dA * dA) * 2550.0f;
      auto byte = static_cast<std::uint8_t>(v >= 255.0f ? 255.0f : (v > 0.0f ? v : 0.0f));
      // Both halves are filled, so boundary_distance can look a pair up in either order.
      m[i * n + j] = byte;
      m[j * n + i] = byte;
    }
  }
  return m;
}

// Palette boundaries of the plain mapping (D = 0, K = their strongest contrast), then the city-block
// distance to the nearest boundary with that boundary's contrast, in a forward and a backward pass.
void boundary_distance(std::span<const std::uint8_t> P, const std::vector<std::uint8_t>& M, std::size_t n_pal,
                       std::size_t w, std::size_t h, std::vector<std::uint8_t>& D, std::vector<std::uint8_t>& K) {
  // 255 means that no boundary has been reached. A mapping that uses a single index keeps 255 and
  // contrast 0 everywhere.
  D.assign(w * h, 255);
  K.assign(w * h, 0);
  // Both pixels of a differing pair become boundary pixels, even when their entries have contrast
  // 0. A pixel with several differing neighbours keeps the largest contrast.
  auto mark = [&](std::size_t i, std::size_t j) {
    if (P[i] == P[j]) return;
    std::uint8_t c = M[P[i] * n_pal + P[j]];
    D[i] = 0;
    D[j] = 0;
    K[i] = std::max(K[i], c);
    K[j] = std::max(K[j], c);
  };
  // Looking only right and down visits each adjacent pair once, because mark updates both ends.
  // All marks must be set before the passes below start.
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::size_t i = y * w + x;
      if (x + 1 < w) mark(i, i + 1);
      if (y + 1 < h) mark(i, i + w);
    }
  }
  auto relax = [&](std::size_t i, std::size_t q) {
    // Stopping at 255 keeps the byte from wrapping to 0, which would read as a boundary.
    std::uint8_t cand = D[q] == 255 ? 255 : static_cast<std::uint8_t>(D[q] + 1);
    // The strict comparison lets the first neighbour tried win a tie, so the order of the relax
    // calls decides whose contrast is carried on.
    if (cand < D[i]) {
      D[i] = cand;
      K[i] = K[q];
    }
  };
  // The left and upper neighbours have already been relaxed in this pass, so one sweep carries a
  // distance any number of steps right and down.
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::size_t i = y * w + x;
      if (D[i] == 0) continue;
      if (x > 0) relax(i, i - 1);
      if (y > 0) relax(i, i - w);
    }
  }
  // The reverse order does the same for left and up. Testing before decrementing lets the unsigned
  // counters visit 0 and then stop.
  for (std::size_t y = h; y-- > 0;) {
    for (std::size_t x = w; x-- > 0;) {
      std::size_t i = y * w + x;
      if (D[i] == 0) continue;
      if (x + 1 < w) relax(i, i + 1);
      if (y + 1 < h) relax(i, i + w);
    }
  }
}

// Falls in quarters from 1 on a boundary: distances 1, 2 and 3 give 0.75, 0.5 and 0.25, and from 4
// on it is 0.
float proximity(std::uint8_t d) {
  if (d == 0) return 1.0f;
  if (d < 4) return static_cast<float>(4 - d) * 0.25f;
  return 0.0f;
}

// Crowded boundaries weaken the strength, linearly between the two limits: a density of 0.425 lies
// halfway and gives 0.7.
float density_factor(float density) {
  if (density <= 0.25f) return 1.0f;
  if (density >= 0.6f) return 0.4f;
  return 1.0f - 0.6f * (density - 0.25f) / 0.35f;
}

// Undoes the 12800 scale of dither_band_worker, so g is a squared Oklab step. Bytes up to 20 give
// 1 and bytes from 185 give 0.3, so the saturation at 255 lies well inside the constant part. The
// two scales must change together.
float gradient_factor(std::uint8_t g_byte) {
  float g = static_cast<float>(g_byte) / 12800.0f;
  if (g <= 0.0016f) return 1.0f;
  if (g >= 0.0144f) return 0.3f;
  return 1.0f - 0.7f * (g - 0.0016f) / 0.0128f;
}

// Strength from boundary distance and contrast, boundary density in a 15 x 15 window and gradient.
std::vector<std::uint8_t> strength_from_maps(const std::vector<std::uint8_t>& D, const std::vector<std::uint8_t>& K,
                                             std::span<const std::uint8_t> G, std::size_t w, std::size_t h) {
  std::vector<std::uint8_t> S(w * h, 0);
  // X by boundary distance (4 and beyond alike) and contrast byte, u by gradient byte.
  std::vector<float> boundary_factor(5 * 256);
  for (std::size_t d = 0; d < 5; ++d)
    for (std::size_t k = 0; k < 256; ++k) {
      const float p = proximity(static_cast<std::uint8_t>(d));
      const float c = static_cast<float>(k) / 2550.0f;
      // The condition also keeps contrast byte 0 from dividing by zero.
      const float contrast = c > 0.01f ? 1.0f - 0.01f / c : 0.0f;
      // On a boundary the factor is 1. Elsewhere it stays at 0.8 until the contrast passes 0.05,
      // and it reaches 0.9 at byte 255.
      boundary_factor[d * 256 + k] = std::max(0.8f, std::max(p, contrast));
    }
  std::vector<float> gradient(256);
  for (std::size_t g = 0; g < 256; ++g) gradient[g] = gradient_factor(static_cast<std::uint8_t>(g));
  // column[x] counts the boundary pixels of column x within the current window rows. It is updated
  // row by row, so the cost per pixel does not depend on the window size.
  std::vector<std::uint16_t> column(w, 0);
  auto add_row = [&](std::size_t y, int sign) {
    const std::uint8_t* row = D.data() + y * w;
    for (std::size_t x = 0; x < w; ++x)
      if (row[x] == 0) column[x] = static_cast<std::uint16_t>(column[x] + sign);
  };
  // Loads rows 0 to 6 only; the main loop adds row y + 7 itself, so row 0 starts with rows 0 to 7.
  for (std::size_t y = 0; y < std::min(h, WINDOW_RADIUS); ++y) add_row(y, 1);
  for (std::size_t y = 0; y < h; ++y) {
    if (y + WINDOW_RADIUS < h) add_row(y + WINDOW_RADIUS, 1);
    // Row y - 8 has just left the window. Only rows added earlier are taken away, so no count
    // drops below zero.
    if (y >= WINDOW_RADIUS + 1) add_row(y - WINDOW_RADIUS - 1, -1);
    const std::size_t y0 = y >= WINDOW_RADIUS ? y - WINDOW_RADIUS : 0;
    const std::size_t y1 = std::min(h - 1, y + WINDOW_RADIUS);
    // The window is clipped at the image border and the density divides by the cells really
    // inside: a corner of a large image has 8 x 8 = 64 cells, not 225.
    const std::size_t window_h = y1 - y0 + 1;
    std::uint32_t sum = 0;
    // The same sliding scheme across the row: seven columns are preloaded, then each step adds
    // column x + 7 and drops column x - 8.
    for (std::size_t x = 0; x < std::min(w, WINDOW_RADIUS); ++x) sum += column[x];
    for (std::size_t x = 0; x < w; ++x) {
      if (x + WINDOW_RADIUS < w) sum += column[x + WINDOW_RADIUS];
      if (x >= WINDOW_RADIUS + 1) sum -= column[x - WINDOW_RADIUS - 1];
      const std::size_t x0 = x >= WINDOW_RADIUS ? x - WINDOW_RADIUS : 0;
      const std::size_t x1 = std::min(w - 1, x + WINDOW_RADIUS);
      const float density = static_cast<float>(sum) / static_cast<float>((x1 - x0 + 1) * window_h);

      const std::size_t i = y * w + x;
      // The clamp to 4 folds all far distances, the unreached 255 included, into the last block of
      // the table.
      const float X = boundary_factor[std::min<std::size_t>(D[i], 4) * 256 + K[i]];
      const float v = density_factor(density);
      const float u = gradient[G[i]];
      // Only the stronger of the two reductions applies; they are not multiplied. With X = 0.8, v
      // = 1 and u = 0.3 the strength is 0.24 * 255 = 61.2, stored as 61, which is also the lowest
      // value possible.
      const float s = std::round(X * std::min(v, u) * 255.0f);
      S[i] = static_cast<std::uint8_t>(std::clamp(s, 0.0f, 255.0f));
    }
  }
  return S;
}

}  // namespace

// Both maps must cover width * height pixels in row order; longer ones are accepted and their tail
// is ignored. The result has one strength byte per pixel and is empty for an empty image.
Bytes structure_strength_map(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> gradient,
                             const Palette& palette, std::uint32_t width, std::uint32_t height) {
  const std::size_t w = width;
  const std::size_t h = height;
  if (plain.size() < w * h || gradient.size() < w * h) throw InternalFault("dither: maps shorter than the image");
  if (w == 0 || h == 0) return {};
  // The lookups in the contrast matrix are unchecked, so every index is tested here first.
  for (std::size_t i = 0; i < w * h; ++i)
    if (plain[i] >= palette.size()) throw InternalFault("dither: index outside the palette");
  const std::vector<std::uint8_t> M = distance_matrix(palette);
  std::vector<std::uint8_t> D, K;
  boundary_distance(plain, M, palette.size(), w, h, D, K);
  return strength_from_maps(D, K, gradient, w, h);
}

// 255 rows stay one band, while 1000 rows give 125 per band and so 8 bands. A height of 0 returns
// 0, which must not be used as a divisor.
std::size_t band_height(std::uint32_t height) {
  if (height < SPLIT_MIN_ROWS) return height;
  return (static_cast<std::size_t>(height) + MAX_BANDS - 1) / MAX_BANDS;
}

// Writes the nearest palette index and the gradient byte of each pixel in the band. The output
// spans start at the band's own first row, whereas pixels spans the whole image, so the two are
// indexed differently.
void dither_band_worker(const BandTask& task) {
  const std::size_t w = task.width;
  const std::size_t rows = task.rows;
  // The pixel count is divided down rather than the row count multiplied up, and the max avoids
  // dividing by a width of 0.
  if (task.palette == nullptr || task.indices.size() < w * rows || task.edges.size() < w * rows ||
      task.pixels.size() / 4 / std::max<std::size_t>(w, 1) < task.first_row + rows)
    throw InternalFault("dither band: task does not fit the image");
  const Palette& palette = *task.palette;
  // Holds the Oklab values of the row above. For the image's first row it is still zero, but the y
  // > 0 test below keeps it from being read.
  std::vector<float> prev(w * 3, 0.0f);
  std::vector<float> cur(w * 3, 0.0f);
  const std::uint8_t* pixels = task.pixels.data();
  // The row above the band comes from the source pixels, so bands join without a seam.
  quantize::OklabMemo oklab;
  quantize::NearestMemo nearest;
  quantize::CellSearch cells(palette);
  if (task.first_row > 0) oklab_row(pixels + 4 * (task.first_row - 1) * w, w, prev.data(), oklab);
  std::uint8_t hint = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t y = task.first_row + r;
    const std::uint8_t* row = pixels + 4 * y * w;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* p = row + 4 * x;
      const Oklab lab = oklab.get(p[0], p[1], p[2]);
      const float alpha = p[3] == 255 ? 1.0f : static_cast<float>(p[3]) / 255.0f;
      bool hit;
      // The search runs only on a miss and stores its answer in the slot. The hint is the previous
      // pixel's index, running on across rows and starting at 0 in each band.
      auto& slot = nearest.find(lab.L, lab.a, lab.b, alpha, hint, hit);
      if (!hit) slot.answer = cells.nearest(lab.L, lab.a, lab.b, hint, alpha);
      const quantize::Nearest nn = slot.answer;
      hint = nn.index;
      task.indices[r * w + x] = nn.index;
      float* here = cur.data() + 3 * x;
      here[0] = lab.L;
      here[1] = lab.a;
      here[2] = lab.b;
      float g = 0.0f;
      if (x > 0) g = squared_step(here, here - 3);
      if (y > 0) {
        float up = squared_step(here, prev.data() + 3 * x);
        if (up > g) g = up;  // a value that is not a number keeps the left step
      }
      // Saturates once the squared step reaches about 0.0199; a value that is not a number becomes
      // 0.
      float e = g * 12800.0f;
      task.edges[r * w + x] = static_cast<std::uint8_t>(e >= 255.0f ? 255.0f : (e > 0.0f ? e : 0.0f));
    }
    // The finished row becomes the row above without copying; the old one is fully overwritten
    // before it is read again.
    prev.swap(cur);
  }
}

// Dithers in place: image.rgba is both source and output. An empty image or palette leaves the
// pixels alone and returns zero-filled indices.
Bytes dither_to_indices_structure_adaptive(RgbaImage& image, const Palette& palette, const DitherParams& params,
                                           std::optional<std::size_t> threads) {
  Bytes indices(image.pixel_count(), 0);
  if (image.width == 0 || image.height == 0 || palette.empty()) return indices;
  dither_structure_adaptive_to(image, image.rgba, indices, palette, params, threads);
  return indices;
}

namespace {

// The strength map of the structure-adaptive dithering: the first pass on worker threads, then the map.
Bytes adaptive_strength_map(const RgbaImage& image, const Palette& palette, std::optional<std::size_t> threads) {
  const std::size_t w = image.width;
  const std::size_t h = image.height;

  std::vector<std::uint8_t> P(w * h, 0);
  std::vector<std::uint8_t> G(w * h, 0);
  const std::size_t rows_per_band = band_height(image.height);
  // The callers have ruled out a height of 0, so rows_per_band is at least 1 here.
  const std::size_t bands = (h + rows_per_band - 1) / rows_per_band;
  std::size_t workers = threads.value_or(parallel::online_processors());
  // More workers than bands would have nothing to do, and a request for 0 becomes 1.
  workers = std::clamp<std::size_t>(workers, 1, bands);
  // Bands are fixed by the image alone and dealt out to the workers, so the thread count never
  // changes where the lookup hint restarts, and with it never changes the result.
  auto faults = parallel::run_scoped(workers, [&](std::size_t worker) {
    // With 8 bands and 3 workers, worker 0 takes bands 0, 3 and 6. The bands write disjoint parts
    // of P and G, so no lock is needed.
    for (std::size_t band = worker; band < bands; band += workers) {
      const std::size_t first = band * rows_per_band;
      // The last band may be shorter: 257 rows in bands of 33 leave 26 for the eighth.
      const std::size_t rows = std::min(rows_per_band, h - first);
      BandTask task;
      task.pixels = std::span<const std::uint8_t>(image.rgba.data(), w * h * 4);
      task.palette = &palette;
      task.indices = std::span<std::uint8_t>(P).subspan(first * w, rows * w);
      task.edges = std::span<std::uint8_t>(G).subspan(first * w, rows * w);
      task.width = w;
      task.first_row = first;
      task.rows = rows;
      dither_band_worker(task);
    }
  });
  // Rethrown before the map is built, since a failed band can leave its part of P and G at zero.
  for (const auto& fault : faults)
    if (fault) std::rethrow_exception(fault);

  return structure_strength_map(P, G, palette, image.width, image.height);
}

}  // namespace

void dither_structure_adaptive_to(const RgbaImage& image, std::span<std::uint8_t> out, std::span<std::uint8_t> indices,
                                  const Palette& palette, const DitherParams& params,
                                  std::optional<std::size_t> threads) {
  if (image.width == 0 || image.height == 0 || palette.empty()) {
    dither_rows_to(image, out, indices, palette, params, std::nullopt, std::nullopt);
    return;
  }
  // The workers' span assumes four bytes for each of the w * h pixels, so a short buffer has to be
  // refused before it is made.
  if (image.rgba.size() / 4 < image.pixel_count()) throw InternalFault("dither: image buffer shorter than its size");
  // The map must be complete before diffusion starts, because out may be the image's own buffer,
  // as in dither_to_indices_structure_adaptive.
  const Bytes S = adaptive_strength_map(image, palette, threads);
  dither_rows_to(image, out, indices, palette, params, std::nullopt, std::span<const std::uint8_t>(S));
}

// Builds the same strength map as the serial variant but hands the diffusion to
// dither_rows_banded_to.
void dither_structure_adaptive_banded_to(const RgbaImage& image, std::span<std::uint8_t> out,
                                         std::span<std::uint8_t> indices, const Palette& palette,
                                         const DitherParams& params, std::size_t threads) {
  if (image.width == 0 || image.height == 0 || palette.empty()) {
    dither_rows_to(image, out, indices, palette, params, std::nullopt, std::nullopt);
    return;
  }
  if (image.rgba.size() / 4 < image.pixel_count()) throw InternalFault("dither: image buffer shorter than its size");
  // A count of 0 means one worker here, not one per processor as a missing count would; the
  // diffusion below receives the caller's number unchanged.
  const Bytes S = adaptive_strength_map(image, palette, std::max<std::size_t>(threads, 1));
  dither_rows_banded_to(image, out, indices, palette, params, std::nullopt, std::span<const std::uint8_t>(S), threads);
}

}  // namespace kelvane::dither
