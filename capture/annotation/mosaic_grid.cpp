/*
 * Covers parts of a capture with flat square cells, each in the average colour of the pixels
 * beneath it. KVMosaicGrid::make averages the whole image once per block size, and color() turns
 * an average into an sRGB colour on first use and caches it. drawMosaicItem converts the item's
 * block size to whole pixels, asks the lookup for a grid, lets mosaicCellsForStroke pick the cells
 * and fills them, in grey when there is no grid. A cell's index is row * cols + col throughout, so
 * picking and colouring must use the same column count. Geometry is in points, blocks are in image
 * pixels, and scale links the two.
 */
#include "mosaic_grid.h"

#include <QColorTransform>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

namespace kelvane {

namespace {

// Larger blocks than this are not a sensible cell: no cells.
constexpr double kLargestBlockPx = 1 << 20;

// floor(v) limited to [lo, hi], so that no out-of-range double reaches an integer conversion.
int clampedFloor(double v, int lo, int hi) {
  const double f = std::floor(v);
  // Written as a negation so that NaN, which fails every comparison, also ends up at lo.
  if (!(f >= lo)) return lo;
  if (f > hi) return hi;
  return static_cast<int>(f);
}

// Takes the gap on each axis, 0 when the point lies within the rectangle's span there. For a
// rectangle from 0 to 10 on both axes, (13, 14) gives gaps 3 and 4 and a distance of 5.
double distanceToRect(QPointF p, const QRectF& r) {
  const double dx = std::max({r.left() - p.x(), 0.0, p.x() - r.right()});
  const double dy = std::max({r.top() - p.y(), 0.0, p.y() - r.bottom()});
  return std::hypot(dx, dy);
}

double distanceToSegment(QPointF k, QPointF p, QPointF q) {
  const QPointF d = q - p;
  const double lengthSquared = d.x() * d.x() + d.y() * d.y();
  // A segment of no length, as for a stroke's first point, has no direction to project on and
  // would divide by zero.
  if (!(lengthSquared > 0)) return std::hypot(k.x() - p.x(), k.y() - p.y());
  double t = ((k.x() - p.x()) * d.x() + (k.y() - p.y()) * d.y()) / lengthSquared;
  if (t >= 1)
    t = 1;
  else if (!(t >= 0))
    t = 0;
  const QPointF nearest = p + t * d;
  return std::hypot(k.x() - nearest.x(), k.y() - nearest.y());
}

// Liang-Barsky over t in [0, 1]; touching an edge counts as meeting.
bool segmentMeetsRect(QPointF p, QPointF q, const QRectF& r) {
  const double dx = q.x() - p.x(), dy = q.y() - p.y();
  // One entry per edge: left, right, top, bottom. A negative ps means the segment runs inwards
  // across that edge, a positive one outwards.
  const double ps[4] = {-dx, dx, -dy, dy};
  const double qs[4] = {p.x() - r.left(), r.right() - p.x(), p.y() - r.top(), r.bottom() - p.y()};
  double t0 = 0, t1 = 1;
  for (int i = 0; i < 4; ++i) {
    // Parallel to this edge, the segment is either wholly beyond it or not limited by it. When p
    // equals q all four entries are 0 and the test becomes plain containment.
    if (ps[i] == 0) {
      if (qs[i] < 0) return false;
      continue;
    }
    const double t = qs[i] / ps[i];
    // Entering raises t0 and leaving lowers t1; the segment misses once they cross. From (-5, 5)
    // to (15, 5) over 0 to 10, the left edge gives t0 = 0.25 and the right edge t1 = 0.75, so they
    // meet.
    if (ps[i] < 0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
  }
  return true;
}

bool finite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

std::vector<std::int64_t> rectangleCells(const QRectF& rect, int cols, int rows, double cellSize) {
  // A rectangle with negative width or height covers the same cells as its upright form.
  const QRectF r = rect.normalized();
  if (!(r.width() > 0) || !(r.height() > 0)) return {};
  // The right and bottom edges are exclusive. With cells of 10, a rectangle from 0 to 20 takes
  // columns 0 and 1; without the step down it would also take column 2, which it only touches.
  const double maxX = std::nextafter(r.right(), -std::numeric_limits<double>::infinity());
  const double maxY = std::nextafter(r.bottom(), -std::numeric_limits<double>::infinity());
  // The limits differ on purpose: a rectangle right of the canvas gives c0 = cols, one to its left
  // gives c1 = -1, and either way c0 > c1 means no cells.
  const int c0 = clampedFloor(r.left() / cellSize, 0, cols), c1 = clampedFloor(maxX / cellSize, -1, cols - 1);
  const int r0 = clampedFloor(r.top() / cellSize, 0, rows), r1 = clampedFloor(maxY / cellSize, -1, rows - 1);
  std::vector<std::int64_t> cells;
  if (c0 > c1 || r0 > r1) return cells;
  cells.reserve(static_cast<std::size_t>(c1 - c0 + 1) * static_cast<std::size_t>(r1 - r0 + 1));
  for (int row = r0; row <= r1; ++row)
    for (int col = c0; col <= c1; ++col) cells.push_back(static_cast<std::int64_t>(row) * cols + col);
  return cells;
}

// Cell counts of a canvas of `points` at `scale` in blocks of `blockPx`; none when out of range.
std::optional<int> canvasCells(double points, double scale, int blockPx) {
  // Rounded up so that a partial block at the edge still gets a cell: 100 points at scale 1.5 in
  // blocks of 16 are 9.375, so 10.
  const double n = std::ceil(points * scale / blockPx);
  if (!std::isfinite(n) || n < 0 || n > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(n);
}

void fillCells(const KVAnnoItem& item, QPainter& painter, KVMosaicGrid* grid, int cols, int rows, double cellSize,
               double width, double height) {
  const std::vector<std::int64_t> cells = mosaicCellsForStroke(item, cols, rows, cellSize, width, height);
  if (cells.empty()) return;
  painter.save();
  // Cell edges can fall between device pixels, where antialiasing would leave faint seams. Source
  // mode replaces what is there, so a translucent average does not let the covered content show
  // through.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  const QColor grey = mosaicPlaceholderColor();
  for (std::int64_t index : cells) {
    const double row = static_cast<double>(index / cols), col = static_cast<double>(index % cols);
    // Cells in the last column and row are cut at the canvas edge: with width 100 and cells of 16
    // / 1.5 points, column 9 starts at 96 and is 4 wide.
    const QRectF cell(col * cellSize, row * cellSize, std::min(width - col * cellSize, cellSize),
                      std::min(height - row * cellSize, cellSize));
    painter.fillRect(cell, grid ? grid->color(index) : grey);
  }
  painter.restore();
}

}  // namespace

QColor mosaicPlaceholderColor() {
  static const QColor grey = QColor::fromRgb(0xC4, 0xCC, 0xD8);
  return grey;
}

// Sums the channels of each block strip by strip, then divides by the block's pixel count. Returns
// null for a block size below 1, an empty image or a strip that cannot be allocated.
std::unique_ptr<KVMosaicGrid> KVMosaicGrid::make(const QImage& image, int blockPx) {
  if (blockPx < 1 || image.isNull() || image.width() < 1 || image.height() < 1) return nullptr;
  const int W = image.width(), H = image.height();
  std::unique_ptr<KVMosaicGrid> grid(new KVMosaicGrid);
  grid->blockPx_ = blockPx;
  // Rounds up, in 64 bits so that the sum cannot overflow: 1000 pixels in blocks of 16 make 63
  // columns, the last 8 pixels wide.
  grid->cols_ = static_cast<int>((static_cast<std::int64_t>(W) + blockPx - 1) / blockPx);
  grid->rows_ = static_cast<int>((static_cast<std::int64_t>(H) + blockPx - 1) / blockPx);
  grid->colorSpace_ = image.colorSpace().isValid() ? image.colorSpace() : QColorSpace(QColorSpace::SRgb);

  // Whole block rows per strip; the buffer never needs more rows than the image has.
  const int S = blockPx <= 256 ? blockPx * (256 / blockPx) : blockPx;
  // S is the largest multiple of blockPx up to 256, such as 240 for 24, or a single block when
  // that is larger. No block is split between two strips, so the sums can be finished and cleared
  // strip by strip.
  const int bufferRows = std::min(S, H);
  // This format stores bytes as R, G, B, A on every platform, which the summing loop relies on.
  // Premultiplied values weight each pixel's colour by its alpha, so transparent pixels do not
  // tint the average.
  QImage strip(W, bufferRows, QImage::Format_RGBA8888_Premultiplied);
  if (strip.isNull()) return nullptr;
  const int blockRowsPerStrip = (bufferRows + blockPx - 1) / blockPx;
  const int cols = grid->cols_;
  // 64-bit sums: one block's channel sum passes 32 bits beyond 4,104 x 4,104 pixels.
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(cols) * blockRowsPerStrip * 4);
  grid->rgba_.assign(static_cast<std::size_t>(cols) * grid->rows_ * 4, 0);

  for (int m = 0; m < H; m += S) {
    const int n = std::min(H - m, S);
    strip.fill(Qt::transparent);
    {
      QPainter painter(&strip);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.drawImage(QRect(0, 0, W, n), image, QRect(0, m, W, n));
    }
    std::fill(sums.begin(), sums.end(), 0);
    const int firstBlockRow = m / blockPx;
    for (int i = 0; i < n; ++i) {
      const std::uint8_t* px = strip.constScanLine(i);
      // Finds the block row within this strip: with blocks of 16, m = 256 and i = 20 give 276 / 16
      // - 16 = 1.
      std::uint64_t* rowSums = sums.data() + static_cast<std::size_t>((m + i) / blockPx - firstBlockRow) * cols * 4;
      for (int c = 0, x = 0; c < cols; ++c) {
        const int end = std::min(W, x + blockPx);
        std::uint64_t r = 0, g = 0, b = 0, a = 0;
        for (; x < end; ++x, px += 4) r += px[0], g += px[1], b += px[2], a += px[3];
        rowSums[c * 4] += r, rowSums[c * 4 + 1] += g, rowSums[c * 4 + 2] += b, rowSums[c * 4 + 3] += a;
      }
    }
    const int blockRows = (n + blockPx - 1) / blockPx;
    for (int lr = 0; lr < blockRows; ++lr) {
      const int r = firstBlockRow + lr;
      // Blocks at the bottom and right edges may be smaller. Dividing by their real pixel count
      // keeps them from coming out too dark.
      const std::uint64_t h = std::min<std::int64_t>(blockPx, static_cast<std::int64_t>(H) - std::int64_t(r) * blockPx);
      for (int c = 0; c < cols; ++c) {
        const std::uint64_t w =
            std::min<std::int64_t>(blockPx, static_cast<std::int64_t>(W) - std::int64_t(c) * blockPx);
        const std::uint64_t count = w * h;
        const std::uint64_t* s = sums.data() + (static_cast<std::size_t>(lr) * cols + c) * 4;
        std::uint8_t* out = grid->rgba_.data() + (static_cast<std::size_t>(r) * cols + c) * 4;
        const std::uint64_t alpha = s[3] / count;
        out[3] = static_cast<std::uint8_t>(alpha);
        // True exactly when the average alpha is at least 1, so the division by alpha is defined;
        // otherwise the colour stays 0. The division undoes the premultiplication: an average of
        // 64 at alpha 128 is stored as 127.
        if (s[3] >= count)
          for (int k = 0; k < 3; ++k)
            out[k] = static_cast<std::uint8_t>(std::min<std::uint64_t>(s[k] / count * 255 / alpha, 255));
      }
    }
  }
  grid->colorCache_.assign(static_cast<std::size_t>(cols) * grid->rows_, std::nullopt);
  return grid;
}

// Converts a cell's colour on the first request and returns the cached one afterwards. at() throws
// on an index outside the grid before rgba_ is read.
QColor KVMosaicGrid::color(std::int64_t index) {
  std::optional<QColor>& slot = colorCache_.at(static_cast<std::size_t>(index));
  if (slot) return *slot;
  const std::uint8_t* b = rgba_.data() + static_cast<std::size_t>(index) * 4;
  QColor made = QColor::fromRgbF(b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f);
  if (colorSpace_ != QColorSpace(QColorSpace::SRgb)) {
    const QColorTransform toSRgb = colorSpace_.transformationToColorSpace(QColorSpace(QColorSpace::SRgb));
    made = toSRgb.isIdentity() ? made : toSRgb.map(made);
  }
  // A failed conversion is cached as the placeholder grey, so it is not tried again.
  slot = made.isValid() ? made : mosaicPlaceholderColor();
  return *slot;
}

// Without points the item is a rectangle and takes each cell it overlaps; with points it is a
// brush stroke, tested segment by segment. Invalid sizes give no cells.
std::vector<std::int64_t> mosaicCellsForStroke(const KVAnnoItem& item, int cols, int rows, double cellSize,
                                               double width, double height) {
  if (!(cellSize > 0) || !std::isfinite(cellSize) || cols < 1 || rows < 1 || !std::isfinite(width) ||
      !std::isfinite(height))
    return {};
  if (item.points.empty()) {
    const QRectF& r = item.rect;
    if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width()) || !std::isfinite(r.height()))
      return {};
    return rectangleCells(r, cols, rows, cellSize);
  }
  if (!std::isfinite(item.lineWidth)) return {};
  // A cell must reach a quarter of its size into the brush to count: width 24 with cells of 8
  // gives 12 - 2 = 10. A brush thin against the cells gets 0, and then only the holdsQ test below
  // takes cells.
  const double R = std::max(item.lineWidth * 0.5 - cellSize * 0.25, 0.0);
  // Neighbouring segments cover many of the same cells; the set keeps each index once, while the
  // vector keeps the order in which they were reached.
  std::unordered_set<std::int64_t> taken;
  std::vector<std::int64_t> cells;
  const std::vector<QPointF>& pts = item.points;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    // For i = 0 both ends are the first point, so a single click still leaves a dot; after that P
    // is the point before Q.
    const QPointF P = pts[std::max<std::size_t>(i, 1) - 1], Q = pts[i];
    // A bad point drops the segments that touch it, and the rest of the stroke is still drawn.
    if (!finite(P) || !finite(Q)) continue;
    const int c0 = clampedFloor((std::min(P.x(), Q.x()) - R) / cellSize, 0, cols);
    const int c1 = clampedFloor((std::max(P.x(), Q.x()) + R) / cellSize, -1, cols - 1);
    const int r0 = clampedFloor((std::min(P.y(), Q.y()) - R) / cellSize, 0, rows);
    const int r1 = clampedFloor((std::max(P.y(), Q.y()) + R) / cellSize, -1, rows - 1);
    if (c0 > c1 || r0 > r1) continue;
    for (int row = r0; row <= r1; ++row) {
      for (int col = c0; col <= c1; ++col) {
        const std::int64_t index = static_cast<std::int64_t>(row) * cols + col;
        if (taken.contains(index)) continue;
        const double x = col * cellSize, y = row * cellSize;
        const QRectF cell(x, y, std::min(width, x + cellSize) - x, std::min(height, y + cellSize) - y);
        double D = 0;
        // When they do not meet, the shortest gap between a segment and a rectangle starts at an
        // end of the segment or at a corner of the rectangle, so these six distances are enough.
        if (!segmentMeetsRect(P, Q, cell)) {
          D = std::min(distanceToRect(P, cell), distanceToRect(Q, cell));
          for (QPointF k : {cell.topLeft(), cell.topRight(), cell.bottomLeft(), cell.bottomRight()})
            D = std::min(D, distanceToSegment(k, P, Q));
        }
        // Left and top edges count, right and bottom do not, so a point on a shared border belongs
        // to one cell. This keeps thin strokes visible when R is 0.
        const bool holdsQ =
            Q.x() >= cell.left() && Q.x() < cell.right() && Q.y() >= cell.top() && Q.y() < cell.bottom();
        if (D < R || holdsQ) {
          taken.insert(index);
          cells.push_back(index);
        }
      }
    }
  }
  return cells;
}

std::optional<int> mosaicBlockPixels(double mosaicBlock, double scale) {
  const double px = std::round(mosaicBlock * scale);  // std::round takes halves away from zero
  if (!std::isfinite(px) || px > kLargestBlockPx) return std::nullopt;
  // Negative sizes become 0 before the conversion to int, and the result is at least 2: a block of
  // 10 at scale 1.25 is 12.5, so 13 pixels.
  return std::max(static_cast<int>(std::max(px, 0.0)), 2);
}

void drawMosaicItem(const KVAnnoItem& item, QPainter& painter, const MosaicGridLookup& gridFor, double width,
                    double height, double scale) {
  const auto blockPx = mosaicBlockPixels(item.mosaicBlock, scale);
  if (!blockPx) return;
  // Taken from the rounded pixel count so that cells line up with the grid's blocks: 13 / 1.25 =
  // 10.4 points, not the 10 asked for.
  const double cellSize = *blockPx / scale;
  KVMosaicGrid* grid = gridFor ? gridFor(*blockPx) : nullptr;
  // Uses the grid's own counts, since its colours are stored by row * cols + col.
  if (grid) return fillCells(item, painter, grid, grid->cols(), grid->rows(), cellSize, width, height);
  const auto cols = canvasCells(width, scale, *blockPx), rows = canvasCells(height, scale, *blockPx);
  if (cols && rows) fillCells(item, painter, nullptr, *cols, *rows, cellSize, width, height);
}

void drawMosaicPlaceholder(const KVAnnoItem& item, QPainter& painter, double width, double height, double scale) {
  drawMosaicItem(item, painter, nullptr, width, height, scale);
}

QCursor mosaicBrushCursor(double diameter, std::optional<double> devicePixelRatio) {
  // Limits the diameter to 6 to 4096, with 6 for a non-finite value, before it becomes an int.
  const double rounded = std::isfinite(diameter) ? std::min(std::round(diameter), 4096.0) : 6.0;
  const int d = std::max(static_cast<int>(rounded), 6);
  double ratio = devicePixelRatio.value_or(0);
  if (!(ratio > 0) || !std::isfinite(ratio))
    ratio = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
  // Never freed: cursors must not outlive the application object's teardown.
  static auto* cache = new std::map<std::pair<int, double>, QCursor>;
  // Keyed by the rounded diameter, so 24.2 and 24.4 share one cursor.
  if (auto it = cache->find({d, ratio}); it != cache->end()) return it->second;

  // Two points of margin on each side hold the outer 1.5 of the 3-wide ring stroke.
  const int side = d + 4;
  QPixmap pixmap(static_cast<int>(std::ceil(side * ratio)), static_cast<int>(std::ceil(side * ratio)));
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor shade(0, 0, 0, qRound(0.45 * 255));
    const QRectF ring(2, 2, d, d);
    p.setBrush(Qt::NoBrush);
    // The white stroke is half as wide as the dark one beneath it, so a dark rim remains on both
    // sides and the ring shows on light and dark content.
    p.setPen(QPen(shade, 3));
    p.drawEllipse(ring);
    p.setPen(QPen(Qt::white, 1.5));
    p.drawEllipse(ring);
    const QRectF dot(side / 2.0 - 1.5, side / 2.0 - 1.5, 3, 3);
    p.setPen(QPen(shade, 1));
    p.drawEllipse(dot);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(dot);
  }
  const QCursor cursor(pixmap, side / 2, side / 2);
  cache->emplace(std::make_pair(d, ratio), cursor);
  return cursor;
}

}  // namespace kelvane
