// Selections (rectangle, lasso, pen, magic wand), what they do to the mask, their traced
// outlines, and the feathered edge of the composed subject.
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include "editor_model.h"
#include "log.h"
#include "parallel_ranges.h"

namespace kelvane::cutout {

namespace {

constexpr size_t kMaxOutlineEdges = 4'000'000;

// The wand's tolerance in bytes: 30 gives 77, 100 and above 255; negative or NaN gives 0.
int wandToleranceBytes(double tolerance) {
  if (!(tolerance >= 0)) {
    return 0;
  }
  return int(std::round(std::min(tolerance, 100.0) * 2.55));
}

// A Gaussian of small `sigma` over packed bytes into `out`, pixels beyond the edges copying the
// edge pixels: the exact separable kernel, along the rows and then the columns in floats, rounded
// once at the end. The picture is worked in strips of kExactStrip columns over the thread pool:
// each strip's rows are blurred into a small float buffer, which the column pass then reads, so
// no float copy of the whole picture is made.
constexpr int kExactStrip = 32;

void exactGaussian(const uint8_t* src, uint8_t* out, int width, int height, double sigma) {
  const int radius = std::max(1, int(std::ceil(3 * sigma)));
  std::vector<float> kernel(size_t(2 * radius + 1));
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    const float v = float(std::exp(-(double(i) * i) / (2 * sigma * sigma)));
    kernel[size_t(i + radius)] = v;
    sum += v;
  }
  for (float& v : kernel) {
    v /= sum;
  }
  const size_t w = size_t(width);
  const int taps = 2 * radius + 1;
  inParallel((width + kExactStrip - 1) / kExactStrip,
             [&](int firstStrip, int endStrip) {
               // Per row: the strip's pixels with `radius` more on each side (edges repeated), then
               // the row-blurred strip, kExactStrip floats a row.
               std::vector<float> segment(size_t(kExactStrip + 2 * radius));
               std::vector<float> rows(size_t(height) * kExactStrip);
               std::array<float, kExactStrip> acc{};
               for (int strip = firstStrip; strip < endStrip; ++strip) {
                 const int x0 = strip * kExactStrip;
                 const int count = std::min(kExactStrip, width - x0);
                 for (int y = 0; y < height; ++y) {
                   const uint8_t* in = src + size_t(y) * w;
                   // A short last strip is worked full width (clamped reads), only its own columns kept.
                   for (int i = 0; i < kExactStrip + 2 * radius; ++i) {
                     segment[size_t(i)] = in[std::clamp(x0 - radius + i, 0, width - 1)];
                   }
                   acc.fill(0.0f);
                   for (int k = 0; k < taps; ++k) {
                     const float weight = kernel[size_t(k)];
                     const float* from = segment.data() + k;
                     for (int j = 0; j < kExactStrip; ++j) {
                       acc[size_t(j)] += weight * from[j];
                     }
                   }
                   std::copy(acc.begin(), acc.end(), rows.begin() + ptrdiff_t(y) * kExactStrip);
                 }
                 for (int y = 0; y < height; ++y) {
                   acc.fill(0.0f);
                   for (int k = -radius; k <= radius; ++k) {
                     const float weight = kernel[size_t(k + radius)];
                     const float* from = rows.data() + size_t(std::clamp(y + k, 0, height - 1)) * kExactStrip;
                     for (int j = 0; j < kExactStrip; ++j) {
                       acc[size_t(j)] += weight * from[j];
                     }
                   }
                   uint8_t* to = out + size_t(y) * w + size_t(x0);
                   for (int j = 0; j < count; ++j) {
                     to[j] = uint8_t(std::clamp(std::lround(acc[size_t(j)]), 0L, 255L));
                   }
                 }
               }
             },
             1);
}

// Three box filters whose succession approximates a Gaussian, by their radii. A window's sum is
// divided by its width, rounded: (sum + span / 2) / span, done as (sum + span / 2) * multiplier
// >> kDivideShift, which is exact for every sum a window of bytes can have while span < 128
// (checked when the plan is made; wider boxes divide plainly).
constexpr int kDivideShift = 22;

struct BoxPass {
  int radius = 0;
  uint32_t multiplier = 0;
  bool exact = false;
};

std::array<BoxPass, 3> boxPlan(double sigma) {
  const int n = 3;
  int wl = int(std::floor(std::sqrt(12 * sigma * sigma / n + 1)));
  if (wl % 2 == 0) {
    --wl;
  }
  const int wu = wl + 2;
  const double m = std::round((12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4));
  std::array<BoxPass, 3> plan;
  for (int i = 0; i < n; ++i) {
    BoxPass& pass = plan[size_t(i)];
    pass.radius = ((i < m ? wl : wu) - 1) / 2;
    const uint32_t span = uint32_t(2 * pass.radius + 1);
    pass.multiplier = uint32_t(((uint64_t(1) << kDivideShift) + span - 1) / span);
    pass.exact = span < 128;
    for (uint32_t sum = 0; pass.exact && sum <= 255 * span; ++sum) {
      pass.exact = ((sum + span / 2) * pass.multiplier) >> kDivideShift == (sum + span / 2) / span;
    }
  }
  return plan;
}

// Lines are blurred kStrip at a time, interleaved: byte j of position x is strip[x * kStrip + j].
constexpr int kStrip = 32;

// One box along kStrip interleaved lines of `length` positions, edges clamped, rounded to bytes:
// the same sliding sum for all of them at once, which the compiler turns into vector code.
template <bool kExact>
void boxStrip(const uint8_t* in, uint8_t* out, int length, const BoxPass& pass) {
  const int r = pass.radius;
  const uint32_t span = uint32_t(2 * r + 1);
  std::array<uint32_t, kStrip> sum{};
  for (int k = -r; k <= r; ++k) {
    const uint8_t* row = in + size_t(std::clamp(k, 0, length - 1)) * kStrip;
    for (int j = 0; j < kStrip; ++j) {
      sum[size_t(j)] += row[j];
    }
  }
  for (int x = 0; x < length; ++x) {
    uint8_t* dst = out + size_t(x) * kStrip;
    for (int j = 0; j < kStrip; ++j) {
      const uint32_t rounded = sum[size_t(j)] + span / 2;
      dst[j] = uint8_t(kExact ? (rounded * pass.multiplier) >> kDivideShift : rounded / span);
    }
    const uint8_t* enter = in + size_t(std::min(x + r + 1, length - 1)) * kStrip;
    const uint8_t* leave = in + size_t(std::max(x - r, 0)) * kStrip;
    for (int j = 0; j < kStrip; ++j) {
      sum[size_t(j)] += uint32_t(enter[j]) - uint32_t(leave[j]);
    }
  }
}

// The three boxes along each of `lines` lines of `length` bytes, written transposed: line i of
// `in` becomes column i of `out`, a picture `lines` wide and `length` high. Strips of kStrip lines
// are gathered interleaved into small buffers (blocks split over the thread pool), blurred there,
// and leave as runs of kStrip bytes, which is exactly the transposed layout.
void boxLinesTransposed(const uint8_t* in, uint8_t* out, int length, int lines, const std::array<BoxPass, 3>& plan) {
  const size_t len = size_t(length);
  inParallel((lines + kStrip - 1) / kStrip,
             [&](int firstStrip, int endStrip) {
               std::vector<uint8_t> a(kStrip * len), b(kStrip * len);
               for (int strip = firstStrip; strip < endStrip; ++strip) {
                 const int first = strip * kStrip;
                 const int count = std::min(kStrip, lines - first);
                 if (count < kStrip) {
                   std::fill(a.begin(), a.end(), uint8_t(0));
                 }
                 for (int j = 0; j < count; ++j) {
                   const uint8_t* line = in + size_t(first + j) * len;
                   for (size_t x = 0; x < len; ++x) {
                     a[x * kStrip + size_t(j)] = line[x];
                   }
                 }
                 for (size_t p = 0; p < plan.size(); ++p) {
                   const auto run = plan[p].exact ? boxStrip<true> : boxStrip<false>;
                   // a -> b, b -> a, a -> b: the result ends in b.
                   run(p % 2 == 0 ? a.data() : b.data(), p % 2 == 0 ? b.data() : a.data(), length, plan[p]);
                 }
                 for (size_t x = 0; x < len; ++x) {
                   std::memcpy(out + x * size_t(lines) + size_t(first), b.data() + x * kStrip, size_t(count));
                 }
               }
             },
             1);
}

}  // namespace

void CutoutEditorModel::setWandTolerance(double tolerance) {
  wandTolerance_ = tolerance;
  announce();
}

void CutoutEditorModel::setWandContiguous(bool contiguous) {
  wandContiguous_ = contiguous;
  announce();
}

QPainterPath CutoutEditorModel::toMaskPixels(const QPainterPath& canvasPath) const {
  const double s = std::max(subjectTransform_.scale, 0.0001);
  QTransform t;
  t.scale(1 / s, 1 / s);
  t.translate(-subjectTransform_.offset.x(), -subjectTransform_.offset.y());
  return t.map(canvasPath);
}

// --- Making selections

void CutoutEditorModel::selectRect(const QRectF& rect) {
  const double s = std::max(subjectTransform_.scale, 0.0001);
  const QRectF r = rect.normalized();
  const QRectF mapped((r.left() - subjectTransform_.offset.x()) / s, (r.top() - subjectTransform_.offset.y()) / s,
                      r.width() / s, r.height() / s);
  const QRectF clipped = mapped.intersected(QRectF(0, 0, width_, height_));
  const double left = std::floor(clipped.left());
  const double top = std::floor(clipped.top());
  const double w = std::ceil(clipped.right()) - left;
  const double h = std::ceil(clipped.bottom()) - top;
  if (clipped.isEmpty() || !(w >= 2) || !(h >= 2)) {
    setSelection(std::nullopt);
    return;
  }
  QPainterPath path;
  path.addRect(QRectF(left, top, w, h));
  rasterizeSelection(path);
}

void CutoutEditorModel::selectLasso(const std::vector<QPointF>& points) {
  if (points.size() < 3) {
    setSelection(std::nullopt);
    return;
  }
  QPainterPath path(toMaskPixels(points.front()));
  for (size_t i = 1; i < points.size(); ++i) {
    path.lineTo(toMaskPixels(points[i]));
  }
  path.closeSubpath();
  const QRectF box = path.boundingRect();
  if (box.width() >= 2 || box.height() >= 2) {
    rasterizeSelection(path);
  } else {
    setSelection(std::nullopt);
  }
}

QPainterPath CutoutEditorModel::penPath(const std::vector<CutoutPenAnchor>& anchors, bool closed) {
  QPainterPath path;
  if (anchors.empty()) {
    return path;
  }
  const auto join = [&path](const CutoutPenAnchor& from, const CutoutPenAnchor& to) {
    if (!from.handle && !to.handle) {
      path.lineTo(to.point);
      return;
    }
    const QPointF c1 = from.point + from.handle.value_or(QPointF());
    const QPointF c2 = to.point - to.handle.value_or(QPointF());
    path.cubicTo(c1, c2, to.point);
  };
  path.moveTo(anchors.front().point);
  for (size_t i = 1; i < anchors.size(); ++i) {
    join(anchors[i - 1], anchors[i]);
  }
  if (closed && anchors.size() > 1) {
    join(anchors.back(), anchors.front());
    path.closeSubpath();
  }
  return path;
}

void CutoutEditorModel::commitPenPath() {
  if (penAnchors_.size() < 3) {
    setPenAnchors({});
    return;
  }
  rasterizeSelection(toMaskPixels(penPath(penAnchors_, true)));
  setPenAnchors({});
}

void CutoutEditorModel::setLastPenAnchorHandle(QPointF handle) {
  if (penAnchors_.empty()) {
    return;
  }
  penAnchors_.back().handle = handle;
  announce();
}

void CutoutEditorModel::rasterizeSelection(const QPainterPath& path) {
  QImage coverage(width_, height_, QImage::Format_Grayscale8);
  if (coverage.isNull()) {
    appLog(KVLogLevel::error, QStringLiteral("抠图选区栅格化失败"), QStringLiteral("cutout"));
    return;
  }
  coverage.fill(0);
  QPainterPath filled = path;
  filled.setFillRule(Qt::WindingFill);
  {
    QPainter painter(&coverage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(filled, Qt::white);
  }
  // Qt pads rows to four bytes; the selection's rows are packed.
  std::vector<uint8_t> bytes(size_t(width_) * size_t(height_));
  for (int y = 0; y < height_; ++y) {
    std::memcpy(bytes.data() + size_t(y) * size_t(width_), coverage.constScanLine(y), size_t(width_));
  }
  setSelection(CutoutEditorSelection{path, std::move(bytes)});
}

void CutoutEditorModel::setSelectionMask(std::vector<uint8_t> mask) {
  if (std::none_of(mask.begin(), mask.end(), [](uint8_t b) { return b >= 128; })) {
    setSelection(std::nullopt);
    return;
  }
  QPainterPath outline = outlinePath(mask, width_, height_);
  setSelection(CutoutEditorSelection{std::move(outline), std::move(mask)});
}

void CutoutEditorModel::wandSelect(QPointF canvasPoint, CutoutWandMode mode) {
  const QPointF q = toMaskPixels(canvasPoint);
  if (!std::isfinite(q.x()) || !std::isfinite(q.y())) {
    return;
  }
  const double xt = std::trunc(q.x());
  const double yt = std::trunc(q.y());
  if (xt < 0 || xt >= width_ || yt < 0 || yt >= height_) {
    return;
  }
  const int tolerance = wandToleranceBytes(wandTolerance_);
  const size_t w = size_t(width_);
  const size_t n = w * size_t(height_);
  std::vector<uint8_t> sel = takeBuffer();
  if (buffersValid()) {
    const size_t seed = size_t(yt) * w + size_t(xt);
    const uint8_t* o = origBuf_.data();
    const uint8_t* m = mask_.data();
    const int r0 = o[seed * 4], g0 = o[seed * 4 + 1], b0 = o[seed * 4 + 2], m0 = m[seed];
    // First every pixel that matches the seed is marked (1 here, 255 for the global wand), rows
    // split over the thread pool; the seed always matches itself.
    const uint8_t mark = wandContiguous_ ? 1 : 255;
    inParallel(height_, [&](int first, int end) {
      for (size_t j = size_t(first) * w; j < size_t(end) * w; ++j) {
        const bool match = std::abs(o[j * 4] - r0) <= tolerance && std::abs(o[j * 4 + 1] - g0) <= tolerance &&
                           std::abs(o[j * 4 + 2] - b0) <= tolerance && std::abs(m[j] - m0) <= tolerance;
        sel[j] = match ? mark : 0;
      }
    });
    if (wandContiguous_) {
      // The 4-connected region of marked pixels around the seed, filled span by span: each span
      // runs left and right as far as the marks go, then seeds the runs above and below it.
      // Pixels the fill reaches become 255; the marks it never reaches are cleared afterwards.
      const int wi = width_;
      std::vector<std::pair<int, int>> stack;
      stack.reserve(4096);
      sel[seed] = 255;
      stack.emplace_back(int(xt), int(yt));
      while (!stack.empty()) {
        const auto [sx, sy] = stack.back();
        stack.pop_back();
        uint8_t* row = sel.data() + size_t(sy) * w;
        int left = sx, right = sx;
        while (left > 0 && row[left - 1] == 1) {
          --left;
        }
        while (right < wi - 1 && row[right + 1] == 1) {
          ++right;
        }
        std::memset(row + left, 255, size_t(right - left + 1));
        for (const int ny : {sy - 1, sy + 1}) {
          if (ny < 0 || ny >= height_) {
            continue;
          }
          uint8_t* next = sel.data() + size_t(ny) * w;
          bool inRun = false;
          for (int x = left; x <= right; ++x) {
            const bool open = next[x] == 1;
            if (open && !inRun) {
              next[x] = 255;
              stack.emplace_back(x, ny);
            }
            inRun = open;
          }
        }
      }
      inParallel(height_, [&](int first, int end) {
        for (size_t j = size_t(first) * w; j < size_t(end) * w; ++j) {
          sel[j] = sel[j] == 255 ? 255 : 0;
        }
      });
    }
  } else {
    std::fill(sel.begin(), sel.end(), uint8_t(0));
  }
  switch (mode) {
    case CutoutWandMode::replace: setSelectionMask(std::move(sel)); return;
    case CutoutWandMode::add: {
      if (selection_ && selection_->mask.size() == n) {
        for (size_t i = 0; i < n; ++i) {
          sel[i] = std::max(sel[i], selection_->mask[i]);
        }
      }
      setSelectionMask(std::move(sel));
      return;
    }
    case CutoutWandMode::subtract: {
      if (!selection_ || selection_->mask.size() != n) {
        return;
      }
      for (size_t i = 0; i < n; ++i) {
        sel[i] = std::min<uint8_t>(selection_->mask[i], uint8_t(255 - sel[i]));
      }
      setSelectionMask(std::move(sel));
      return;
    }
  }
}

// --- Outline

QPainterPath CutoutEditorModel::outlinePath(const std::vector<uint8_t>& mask, int width, int height) {
  QPainterPath path;
  if (width <= 0 || height <= 0 || mask.size() != size_t(width) * size_t(height)) {
    return path;
  }
  // Vertex (x, y) is y * (w + 1) + x; bits 1 right, 2 down, 4 left, 8 up. The directed edges are
  // kept per row of vertices (x and bits), so memory follows the outline's length, not the
  // picture's area.
  struct VertexBits {
    uint32_t x;
    uint8_t bits;
  };
  const size_t w = size_t(width), h = size_t(height), stride = w + 1;
  const std::array<ptrdiff_t, 4> step = {1, ptrdiff_t(stride), -1, -ptrdiff_t(stride)};
  std::vector<std::vector<VertexBits>> rows(h + 1);
  std::vector<uint32_t> starts;
  size_t edges = 0;
  size_t minX = w, minY = h, maxX = 0, maxY = 0;
  const auto selected = [&](size_t x, size_t y) { return mask[y * w + x] >= 128; };
  const auto addEdge = [&](size_t vertex, uint8_t bit) {
    ++edges;
    if (edges <= kMaxOutlineEdges) {
      rows[vertex / stride].push_back({uint32_t(vertex % stride), bit});
      starts.push_back(uint32_t(vertex));
    }
  };
  const auto visit = [&](size_t x, size_t y) {
    if (!selected(x, y)) {
      return;
    }
    const bool top = y == 0 || !selected(x, y - 1);
    const bool bottom = y == h - 1 || !selected(x, y + 1);
    const bool left = x == 0 || !selected(x - 1, y);
    const bool right = x == w - 1 || !selected(x + 1, y);
    if (!(top || bottom || left || right)) {
      return;
    }
    // Every extreme selected pixel has an edge there, so the boundary pixels give the box.
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
    if (top) {
      addEdge(y * stride + x + 1, 4);
    }
    if (bottom) {
      addEdge((y + 1) * stride + x, 1);
    }
    if (left) {
      addEdge(y * stride + x, 2);
    }
    if (right) {
      addEdge((y + 1) * stride + x + 1, 8);
    }
  };
  // Inside the picture, a run of kRun pixels whose row neighbours and the pixels above and below
  // are all selected, or all not, has no edge: such runs are skipped whole.
  constexpr size_t kRun = 32;
  const auto uniform = [&](size_t x0, size_t y) {
    const uint8_t* up = mask.data() + (y - 1) * w;
    const uint8_t* at = up + w;
    const uint8_t* down = at + w;
    unsigned any = 0, all = 1;
    for (size_t x = x0 - 1; x <= x0 + kRun; ++x) {
      const unsigned c = at[x] >= 128;
      any |= c, all &= c;
    }
    for (size_t x = x0; x < x0 + kRun; ++x) {
      const unsigned c = (up[x] >= 128) & (down[x] >= 128);
      const unsigned d = (up[x] >= 128) | (down[x] >= 128);
      any |= d, all &= c;
    }
    return !any || all;
  };
  for (size_t y = 0; y < h; ++y) {
    size_t x = 0;
    while (x < w) {
      if (y > 0 && y + 1 < h && x > 0 && x + kRun < w && uniform(x, y)) {
        x += kRun;
        continue;
      }
      const size_t end = std::min(x + kRun, w);
      for (; x < end; ++x) {
        visit(x, y);
      }
    }
  }
  if (edges == 0) {
    return path;
  }
  if (edges > kMaxOutlineEdges) {
    path.addRect(QRectF(double(minX), double(minY), double(maxX - minX + 1), double(maxY - minY + 1)));
    return path;
  }
  // Each row's edges sorted by x, those of one vertex merged.
  for (auto& row : rows) {
    std::sort(row.begin(), row.end(), [](const VertexBits& a, const VertexBits& b) { return a.x < b.x; });
    size_t kept = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      if (kept > 0 && row[kept - 1].x == row[i].x) {
        row[kept - 1].bits |= row[i].bits;
      } else {
        row[kept++] = row[i];
      }
    }
    row.resize(kept);
  }
  uint8_t none = 0;
  const auto bitsAt = [&](size_t vertex) -> uint8_t& {
    auto& row = rows[vertex / stride];
    const uint32_t x = uint32_t(vertex % stride);
    const auto it =
        std::lower_bound(row.begin(), row.end(), x, [](const VertexBits& v, uint32_t key) { return v.x < key; });
    none = 0;
    return it != row.end() && it->x == x ? it->bits : none;
  };
  const auto point = [stride](size_t v) { return QPointF(double(v % stride), double(v / stride)); };
  for (const uint32_t start : starts) {
    while (bitsAt(start) != 0) {
      uint8_t& startBits = bitsAt(start);
      int d = 0;
      while (!(startBits & (1 << d))) {
        ++d;
      }
      startBits &= uint8_t(~(1 << d));
      path.moveTo(point(start));
      size_t at = start;
      for (;;) {
        const size_t u = size_t(ptrdiff_t(at) + step[size_t(d)]);
        if (u == start) {
          path.closeSubpath();
          break;
        }
        uint8_t& bits = bitsAt(u);
        int next = -1;
        for (int turn : {3, 0, 1, 2}) {
          const int candidate = (d + turn) % 4;
          if (bits & (1 << candidate)) {
            next = candidate;
            break;
          }
        }
        if (next < 0) {
          path.lineTo(point(u));
          break;
        }
        if (next != d) {
          path.lineTo(point(u));
        }
        bits &= uint8_t(~(1 << next));
        at = u;
        d = next;
      }
    }
  }
  return path;
}

// --- Actions

void CutoutEditorModel::deleteSelection() {
  if (!selection_ || selection_->mask.size() != mask_.size()) {
    return;
  }
  pushUndo();
  invalidateSubject();
  for (size_t i = 0; i < mask_.size(); ++i) {
    mask_[i] = std::min<uint8_t>(mask_[i], uint8_t(255 - selection_->mask[i]));
  }
  composeSubject();
}

void CutoutEditorModel::restoreSelection() {
  if (!selection_ || selection_->mask.size() != mask_.size()) {
    return;
  }
  pushUndo();
  invalidateSubject();
  for (size_t i = 0; i < mask_.size(); ++i) {
    mask_[i] = std::max(mask_[i], selection_->mask[i]);
  }
  composeSubject();
}

void CutoutEditorModel::invertSelection() {
  if (!selection_) {
    return;
  }
  std::vector<uint8_t> inverted = selection_->mask.size() == mask_.size() ? takeBuffer() : selection_->mask;
  const std::vector<uint8_t>& current = selection_->mask;
  for (size_t i = 0; i < inverted.size(); ++i) {
    inverted[i] = uint8_t(255 - current[i]);
  }
  setSelectionMask(std::move(inverted));
}

void CutoutEditorModel::clearSelection() { setSelection(std::nullopt); }

// --- Feather

void CutoutEditorModel::setFeather(double feather) {
  const double f = std::min(feather >= 0 ? feather : 0.0, 20.0);
  if (f == feather_) {
    return;
  }
  feather_ = f;
  invalidateSubject();
  announce();
  throttledCompose();
}

std::vector<uint8_t> CutoutEditorModel::featheredMask() const {
  if (!(feather_ >= 0.5) || !buffersValid()) {
    return mask_;
  }
  std::vector<uint8_t> out(mask_.size()), scratch(mask_.size());
  featherInto(out, scratch);
  return out;
}

// A Gaussian of sigma feather / 2 with edge clamping: the exact kernel for small sigmas, three box
// passes along the rows and then along the columns for larger ones (rows, transposed, then the
// transposed picture's rows, transposed back).
void CutoutEditorModel::featherInto(std::vector<uint8_t>& out, std::vector<uint8_t>& scratch) const {
  const double sigma = feather_ * 0.5;
  if (sigma < 2) {
    exactGaussian(mask_.data(), out.data(), width_, height_, sigma);
    return;
  }
  const auto plan = boxPlan(sigma);
  boxLinesTransposed(mask_.data(), scratch.data(), width_, height_, plan);
  boxLinesTransposed(scratch.data(), out.data(), height_, width_, plan);
}

}  // namespace kelvane::cutout
