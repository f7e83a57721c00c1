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

// A Gaussian of small `sigma` over packed bytes, pixels beyond the edges copying the edge pixels:
// the exact separable kernel.
std::vector<uint8_t> exactGaussian(const std::vector<uint8_t>& src, int width, int height, double sigma) {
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
  std::vector<float> rows(src.size());
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = src.data() + size_t(y) * w;
    float* out = rows.data() + size_t(y) * w;
    for (int x = 0; x < width; ++x) {
      float acc = 0;
      for (int k = -radius; k <= radius; ++k) {
        acc += kernel[size_t(k + radius)] * in[std::clamp(x + k, 0, width - 1)];
      }
      out[x] = acc;
    }
  }
  std::vector<uint8_t> result(src.size());
  std::vector<float> acc(w);
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int k = -radius; k <= radius; ++k) {
      const float weight = kernel[size_t(k + radius)];
      const float* in = rows.data() + size_t(std::clamp(y + k, 0, height - 1)) * w;
      for (size_t x = 0; x < w; ++x) {
        acc[x] += weight * in[x];
      }
    }
    uint8_t* out = result.data() + size_t(y) * w;
    for (size_t x = 0; x < w; ++x) {
      out[x] = uint8_t(std::clamp(std::lround(acc[x]), 0L, 255L));
    }
  }
  return result;
}

// Radii of three box filters whose succession approximates a Gaussian of `sigma`.
std::array<int, 3> boxRadii(double sigma) {
  const int n = 3;
  int wl = int(std::floor(std::sqrt(12 * sigma * sigma / n + 1)));
  if (wl % 2 == 0) {
    --wl;
  }
  const int wu = wl + 2;
  const double m = std::round((12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4));
  std::array<int, 3> radii{};
  for (int i = 0; i < n; ++i) {
    radii[size_t(i)] = ((i < m ? wl : wu) - 1) / 2;
  }
  return radii;
}

// One box of radius r along rows (in -> out), edges clamped, rounded to bytes.
void boxRows(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int width, int height, int r) {
  const int span = 2 * r + 1;
  inParallel(height, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      const uint8_t* src = in.data() + size_t(y) * size_t(width);
      uint8_t* dst = out.data() + size_t(y) * size_t(width);
      int sum = 0;
      for (int k = -r; k <= r; ++k) {
        sum += src[std::clamp(k, 0, width - 1)];
      }
      for (int x = 0; x < width; ++x) {
        dst[x] = uint8_t((sum + span / 2) / span);
        sum += src[std::min(x + r + 1, width - 1)] - src[std::max(x - r, 0)];
      }
    }
  });
}

// One box of radius r along columns, worked in strips of columns so rows are read in order.
void boxColumns(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int width, int height, int r) {
  const int span = 2 * r + 1;
  const size_t w = size_t(width);
  inParallel(width, [&](int first, int end) {
    std::vector<int> sum(size_t(end - first), 0);
    for (int k = -r; k <= r; ++k) {
      const uint8_t* row = in.data() + size_t(std::clamp(k, 0, height - 1)) * w;
      for (int x = first; x < end; ++x) {
        sum[size_t(x - first)] += row[x];
      }
    }
    for (int y = 0; y < height; ++y) {
      uint8_t* dst = out.data() + size_t(y) * w;
      const uint8_t* enter = in.data() + size_t(std::min(y + r + 1, height - 1)) * w;
      const uint8_t* leave = in.data() + size_t(std::max(y - r, 0)) * w;
      for (int x = first; x < end; ++x) {
        int& s = sum[size_t(x - first)];
        dst[x] = uint8_t((s + span / 2) / span);
        s += enter[x] - leave[x];
      }
    }
  });
}

// A Gaussian of `sigma` with edge clamping: exact for small sigmas, three box passes each way for
// larger ones, rows and columns split over the thread pool.
std::vector<uint8_t> gaussianBlur(const std::vector<uint8_t>& src, int width, int height, double sigma) {
  if (sigma < 2) {
    return exactGaussian(src, width, height, sigma);
  }
  std::vector<uint8_t> a = src, b(src.size());
  for (const int r : boxRadii(sigma)) {
    boxRows(a, b, width, height, r);
    std::swap(a, b);
  }
  for (const int r : boxRadii(sigma)) {
    boxColumns(a, b, width, height, r);
    std::swap(a, b);
  }
  return a;
}

}  // namespace

void CutoutEditorModel::setWandTolerance(double tolerance) {
  wandTolerance_ = tolerance;
  emit changed();
}

void CutoutEditorModel::setWandContiguous(bool contiguous) {
  wandContiguous_ = contiguous;
  emit changed();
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
  emit changed();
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
  std::vector<uint8_t> sel(n, 0);
  if (buffersValid()) {
    const size_t seed = size_t(yt) * w + size_t(xt);
    const uint8_t* o = origBuf_.data();
    const int r0 = o[seed * 4], g0 = o[seed * 4 + 1], b0 = o[seed * 4 + 2], m0 = mask_[seed];
    const auto matches = [&](size_t j) {
      return std::abs(o[j * 4] - r0) <= tolerance && std::abs(o[j * 4 + 1] - g0) <= tolerance &&
             std::abs(o[j * 4 + 2] - b0) <= tolerance && std::abs(mask_[j] - m0) <= tolerance;
    };
    if (wandContiguous_) {
      // The 4-connected region of matching pixels around the seed, filled span by span: each
      // span runs left and right as far as it matches, then seeds the runs above and below it.
      const int wi = width_;
      std::vector<std::pair<int, int>> stack;
      stack.reserve(4096);
      sel[seed] = 255;  // the seed is always part of it
      stack.emplace_back(int(xt), int(yt));
      const auto free = [&](size_t j) { return sel[j] == 0 && matches(j); };
      while (!stack.empty()) {
        const auto [sx, sy] = stack.back();
        stack.pop_back();
        const size_t row = size_t(sy) * w;
        int left = sx, right = sx;
        while (left > 0 && free(row + size_t(left - 1))) {
          --left;
        }
        while (right < wi - 1 && free(row + size_t(right + 1))) {
          ++right;
        }
        for (int x = left; x <= right; ++x) {
          sel[row + size_t(x)] = 255;
        }
        for (const int ny : {sy - 1, sy + 1}) {
          if (ny < 0 || ny >= height_) {
            continue;
          }
          const size_t nrow = size_t(ny) * w;
          bool inRun = false;
          for (int x = left; x <= right; ++x) {
            const bool open = free(nrow + size_t(x));
            if (open && !inRun) {
              sel[nrow + size_t(x)] = 255;
              stack.emplace_back(x, ny);
            }
            inRun = open;
          }
        }
      }
    } else {
      for (size_t j = 0; j < n; ++j) {
        sel[j] = matches(j) ? 255 : 0;
      }
    }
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
  // Vertex (x, y) is y * (w + 1) + x; bits 1 right, 2 down, 4 left, 8 up.
  const size_t w = size_t(width), h = size_t(height), stride = w + 1;
  const std::array<ptrdiff_t, 4> step = {1, ptrdiff_t(stride), -1, -ptrdiff_t(stride)};
  std::vector<uint8_t> grid(stride * (h + 1), 0);
  std::vector<uint32_t> starts;
  size_t edges = 0;
  size_t minX = w, minY = h, maxX = 0, maxY = 0;
  const auto selected = [&](size_t x, size_t y) { return mask[y * w + x] >= 128; };
  const auto addEdge = [&](size_t vertex, uint8_t bit) {
    if (!(grid[vertex] & bit)) {
      grid[vertex] |= bit;
      ++edges;
      starts.push_back(uint32_t(vertex));
    }
  };
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      if (!selected(x, y)) {
        continue;
      }
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
      if (y == 0 || !selected(x, y - 1)) {
        addEdge(y * stride + x + 1, 4);
      }
      if (y == h - 1 || !selected(x, y + 1)) {
        addEdge((y + 1) * stride + x, 1);
      }
      if (x == 0 || !selected(x - 1, y)) {
        addEdge(y * stride + x, 2);
      }
      if (x == w - 1 || !selected(x + 1, y)) {
        addEdge((y + 1) * stride + x + 1, 8);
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
  const auto point = [stride](size_t v) { return QPointF(double(v % stride), double(v / stride)); };
  for (const uint32_t start : starts) {
    while (grid[start] != 0) {
      int d = 0;
      while (!(grid[start] & (1 << d))) {
        ++d;
      }
      grid[start] &= uint8_t(~(1 << d));
      path.moveTo(point(start));
      size_t at = start;
      for (;;) {
        const size_t u = size_t(ptrdiff_t(at) + step[size_t(d)]);
        if (u == start) {
          path.closeSubpath();
          break;
        }
        int next = -1;
        for (int turn : {3, 0, 1, 2}) {
          const int candidate = (d + turn) % 4;
          if (grid[u] & (1 << candidate)) {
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
        grid[u] &= uint8_t(~(1 << next));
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
  std::vector<uint8_t> inverted = selection_->mask;
  for (uint8_t& b : inverted) {
    b = uint8_t(255 - b);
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
  emit changed();
  throttledCompose();
}

std::vector<uint8_t> CutoutEditorModel::featheredMask() const {
  if (!(feather_ >= 0.5) || !buffersValid()) {
    return mask_;
  }
  return gaussianBlur(mask_, width_, height_, feather_ * 0.5);
}

}  // namespace kelvane::cutout
