// Mosaic grids against a plain whole-image average, the cells items cover, their filling and the
// brush cursor.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <limits>
#include <random>

#include "mosaic_grid.h"

namespace kelvane {
namespace {

// The plain average: the whole image premultiplied at once, 64-bit sums, no strips.
std::vector<std::uint8_t> referenceAverage(const QImage& image, int blockPx) {
  const QImage pm = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  const int cols = (pm.width() + blockPx - 1) / blockPx, rows = (pm.height() + blockPx - 1) / blockPx;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(cols) * rows * 4);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      std::uint64_t sum[4] = {0, 0, 0, 0}, n = 0;
      for (int y = r * blockPx; y < std::min(pm.height(), (r + 1) * blockPx); ++y)
        for (int x = c * blockPx; x < std::min(pm.width(), (c + 1) * blockPx); ++x, ++n)
          for (int k = 0; k < 4; ++k) sum[k] += pm.constScanLine(y)[x * 4 + k];
      std::uint8_t* o = &out[(static_cast<std::size_t>(r) * cols + c) * 4];
      o[3] = static_cast<std::uint8_t>(sum[3] / n);
      for (int k = 0; k < 3 && sum[3] >= n; ++k) o[k] = std::min<std::uint64_t>(sum[k] / n * 255 / o[3], 255);
    }
  return out;
}

QImage randomImage(int w, int h, QImage::Format format, unsigned seed) {
  std::mt19937 rng(seed);
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int a = (x / 7 + y / 5) % 4 == 0 ? 255 : static_cast<int>(rng() % 256);
      image.setPixel(x, y, qRgba(rng() % 256, rng() % 256, rng() % 256, a));
    }
  // One fully transparent block at the top-left.
  for (int y = 0; y < std::min(h, 12); ++y)
    for (int x = 0; x < std::min(w, 12); ++x) image.setPixel(x, y, qRgba(200, 10, 10, 0));
  return image.convertToFormat(format);
}

TEST(MosaicGrid, MatchesPlainAverage) {
  struct Case {
    int w, h, block;
    QImage::Format format;
  };
  const Case cases[] = {
      {301, 530, 12, QImage::Format_ARGB32},              // three strips of 252 rows, cut edges
      {97, 61, 24, QImage::Format_ARGB32_Premultiplied},  // one strip
      {700, 650, 300, QImage::Format_ARGB32},             // blocks over 256 rows: one block row a strip
      {257, 513, 2, QImage::Format_RGB32},                // opaque, strips of 256 rows
      {50, 40, 7, QImage::Format_RGBA8888},               // odd block, RGBA bytes in
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    const QImage image = randomImage(c.w, c.h, c.format, seed++);
    const auto grid = KVMosaicGrid::make(image, c.block);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->cols(), (c.w + c.block - 1) / c.block);
    EXPECT_EQ(grid->rows(), (c.h + c.block - 1) / c.block);
    EXPECT_EQ(grid->rgba(), referenceAverage(image, c.block)) << c.w << "x" << c.h << " / " << c.block;
  }
}

TEST(MosaicGrid, SmallCases) {
  QImage one(1, 1, QImage::Format_ARGB32);
  one.setPixel(0, 0, qRgba(10, 200, 30, 255));
  auto grid = KVMosaicGrid::make(one, 12);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->rgba(), (std::vector<std::uint8_t>{10, 200, 30, 255}));
  EXPECT_EQ(grid->color(0), QColor(10, 200, 30));

  // 25 x 13 at 12: 3 x 2 cells, the right column 1 pixel wide, the bottom row 1 pixel high.
  QImage image(25, 13, QImage::Format_ARGB32);
  image.fill(qRgba(0, 0, 0, 255));
  image.setPixel(24, 0, qRgba(255, 0, 0, 255));
  image.setPixel(0, 12, qRgba(0, 0, 255, 255));
  grid = KVMosaicGrid::make(image, 12);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->cols(), 3);
  EXPECT_EQ(grid->rows(), 2);
  EXPECT_EQ(grid->color(2), QColor(21, 0, 0));  // (24, 0) shares its 1 x 12 block with 11 black pixels
  EXPECT_EQ(grid->rgba()[2 * 4], 255 / 12);
  EXPECT_EQ(grid->color(3), QColor(0, 0, 21));  // the bottom-left 12 x 1 block: one blue pixel in 12

  // Partial alpha is divided back out, capped at 255; a transparent block is all zero.
  QImage half(2, 1, QImage::Format_ARGB32);
  half.setPixel(0, 0, qRgba(255, 255, 255, 128));
  half.setPixel(1, 0, qRgba(0, 0, 0, 0));
  grid = KVMosaicGrid::make(half, 1);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->rgba(), (std::vector<std::uint8_t>{255, 255, 255, 128, 0, 0, 0, 0}));
  EXPECT_EQ(grid->color(1).alpha(), 0);

  EXPECT_FALSE(KVMosaicGrid::make(one, 0));
  EXPECT_FALSE(KVMosaicGrid::make(one, -3));
  EXPECT_FALSE(KVMosaicGrid::make(QImage(), 12));
}

TEST(MosaicGrid, LargeBlocksDoNotOverflow) {
  // One block of 4,110 x 4,110 white pixels sums to more than 32 bits can hold.
  QImage image(4110, 4110, QImage::Format_RGB32);
  image.fill(Qt::white);
  const auto grid = KVMosaicGrid::make(image, 4110);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->rgba(), (std::vector<std::uint8_t>{255, 255, 255, 255}));
}

KVAnnoItem mosaic(std::vector<QPointF> points, double lineWidth, QRectF rect = {}) {
  KVAnnoItem item;
  item.tool = KVAnnoTool::mosaic;
  item.points = std::move(points);
  item.lineWidth = lineWidth;
  item.rect = rect;
  item.mosaicBlock = 10;
  return item;
}

using Cells = std::vector<std::int64_t>;

TEST(MosaicCells, Rectangles) {
  struct Case {
    const char* name;
    QRectF rect;
    Cells cells;
  };
  // A 10 x 10 grid of 10-point cells.
  const Case cases[] = {
      {"ends on a border", QRectF(0, 0, 20, 10), {0, 1}},
      {"starts on a border", QRectF(10, 10, 5, 5), {11}},
      {"just past a border", QRectF(0, 0, 20.001, 10), {0, 1, 2}},
      {"standardised", QRectF(20, 20, -15, -10), {10, 11}},
      {"zero width", QRectF(5, 5, 0, 20), {}},
      {"zero height", QRectF(5, 5, 20, 0), {}},
      {"clipped to the grid", QRectF(-50, 85, 70, 500), {80, 81, 90, 91}},
      {"outside", QRectF(200, 0, 10, 10), {}},
      {"not finite", QRectF(0, 0, std::numeric_limits<double>::infinity(), 10), {}},
      {"NaN", QRectF(std::numeric_limits<double>::quiet_NaN(), 0, 10, 10), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mosaicCellsForStroke(mosaic({}, 30, c.rect), 10, 10, 10, 100, 100), c.cells) << c.name;
  EXPECT_EQ(mosaicCellsForStroke(mosaic({}, 30, QRectF(0, 0, 50, 50)), 10, 10, 0, 100, 100), Cells{});
  EXPECT_EQ(mosaicCellsForStroke(mosaic({}, 30, QRectF(0, 0, 50, 50)), 0, 10, 10, 100, 100), Cells{});
}

TEST(MosaicCells, Strokes) {
  struct Case {
    const char* name;
    std::vector<QPointF> points;
    double lineWidth;
    Cells cells;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // R = max(lineWidth / 2 - 2.5, 0) for 10-point cells.
  const Case cases[] = {
      {"one point, R 0", {{15, 25}}, 5, {21}},
      {"a point on a top-left corner", {{20, 30}}, 4, {32}},
      {"R 0 skips the cells between points", {{5, 5}, {45, 5}}, 5, {0, 4}},
      {"R 0 on a cell edge takes the cell that holds it", {{10, 10}}, 0, {11}},
      {"repeating a point adds nothing", {{5, 5}, {5, 5}, {5, 5}}, 5, {0}},
      // R = 0.5: the segment passes through cells 0, 1, 11, 12 (touching 1 and 11 at the corner).
      {"diagonal, in discovery order", {{5, 5}, {25, 25}}, 6, {0, 1, 10, 11, 12, 21, 22}},
      // R = 7.5 around (15, 15): the 3 x 3 block plus nothing farther than 7.5 from the point.
      {"wide brush", {{15, 15}}, 20, {0, 1, 2, 10, 11, 12, 20, 21, 22}},
      {"cut at the canvas edge", {{99, 99}}, 5, {99}},
      {"off the canvas", {{150, 150}}, 5, {}},
      {"segments with non-finite points are skipped", {{5, 5}, {nan, 5}, {25, 5}}, 5, {0}},
      {"a non-finite brush covers nothing", {{5, 5}}, std::numeric_limits<double>::infinity(), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mosaicCellsForStroke(mosaic(c.points, c.lineWidth), 10, 10, 10, 100, 100), c.cells) << c.name;
}

TEST(MosaicCells, BrushRadiusIsStrict) {
  // Point (5, 5), R = 5: cell 1 starts exactly 5 away (not taken); cell 11 is sqrt(50) away.
  EXPECT_EQ(mosaicCellsForStroke(mosaic({{5, 5}}, 15, {}), 10, 10, 10, 100, 100), (Cells{0}));
  EXPECT_EQ(mosaicCellsForStroke(mosaic({{5, 5}}, 15.01, {}), 10, 10, 10, 100, 100), (Cells{0, 1, 10}));
}

// The drawn colour of each cell centre of a 100 x 60 point canvas at scale 2.
QImage drawn(const KVAnnoItem& item, const MosaicGridLookup& lookup) {
  QImage canvas(200, 120, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  painter.scale(2, 2);
  painter.setRenderHint(QPainter::Antialiasing);
  drawMosaicItem(item, painter, lookup, 100, 60, 2);
  return canvas;
}

TEST(MosaicDraw, FillsCellsWithGridColoursOrGrey) {
  // 200 x 120 pixels in four colour quadrants; blocks of 10 points are 20 pixels at scale 2.
  QImage source(200, 120, QImage::Format_ARGB32);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x) source.setPixel(x, y, x < 100 ? (y < 60 ? 0xFFFF0000 : 0xFF00FF00) : 0xFF0000FF);
  std::shared_ptr<KVMosaicGrid> grid(KVMosaicGrid::make(source, 20));
  int asked = 0;
  const MosaicGridLookup lookup = [&](int blockPx) {
    asked = blockPx;
    return grid.get();
  };
  const KVAnnoItem rect = mosaic({}, 0, QRectF(5, 5, 60, 40));
  const QImage withGrid = drawn(rect, lookup);
  EXPECT_EQ(asked, 20);
  EXPECT_EQ(withGrid.pixel(1, 1), 0xFFFF0000u);    // first cell, edge to edge: no antialiasing
  EXPECT_EQ(withGrid.pixel(119, 1), 0xFF0000FFu);  // the column past x = 50 points
  EXPECT_EQ(withGrid.pixel(139, 1), 0xFF0000FFu);  // the last column, up to 70 points
  EXPECT_EQ(withGrid.pixel(141, 1), 0u);           // not covered
  EXPECT_EQ(withGrid.pixel(1, 99), 0xFF00FF00u);
  EXPECT_EQ(withGrid.pixel(1, 101), 0u);

  const QImage grey = drawn(rect, [](int) { return nullptr; });
  const QImage placeholder = [&] {
    QImage canvas(200, 120, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.scale(2, 2);
    drawMosaicPlaceholder(rect, painter, 100, 60, 2);
    return canvas;
  }();
  EXPECT_EQ(grey, placeholder);
  EXPECT_EQ(grey.pixel(1, 1), 0xFFC4CCD8u);
  EXPECT_EQ(grey.pixel(119, 99), 0xFFC4CCD8u);
  EXPECT_EQ(grey.pixel(141, 1), 0u);

  // Source composition replaces what was there, transparency included.
  QImage canvas(200, 120, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  QImage clear(200, 120, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  std::shared_ptr<KVMosaicGrid> clearGrid(KVMosaicGrid::make(clear, 20));
  {
    QPainter painter(&canvas);
    painter.scale(2, 2);
    drawMosaicItem(
        rect, painter, [&](int) { return clearGrid.get(); }, 100, 60, 2);
  }
  EXPECT_EQ(canvas.pixel(1, 1), 0u);
  EXPECT_EQ(canvas.pixel(199, 119), 0xFFFFFFFFu);

  // A non-finite scale or block draws nothing.
  KVAnnoItem bad = rect;
  bad.mosaicBlock = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(drawn(bad, lookup).pixel(1, 1), 0u);
  EXPECT_EQ(mosaicBlockPixels(10, std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(mosaicBlockPixels(10, 0.1), 2);
  EXPECT_EQ(mosaicBlockPixels(12.25, 2), 25);
}

TEST(MosaicCursor, SizesAndCache) {
  const QCursor small = mosaicBrushCursor(5.4, 2);
  const QCursor same = mosaicBrushCursor(6.4, 2);
  EXPECT_EQ(small.pixmap().cacheKey(), same.pixmap().cacheKey());
  EXPECT_EQ(small.pixmap().deviceIndependentSize(), QSizeF(10, 10));
  EXPECT_EQ(small.pixmap().size(), QSize(20, 20));
  const QCursor big = mosaicBrushCursor(30, 1);
  EXPECT_EQ(big.pixmap().deviceIndependentSize(), QSizeF(34, 34));
  EXPECT_EQ(big.hotSpot(), QPoint(17, 17));
  EXPECT_EQ(mosaicBrushCursor(29.5, 1).pixmap().deviceIndependentSize(), QSizeF(34, 34));  // halves away from zero
  // The ring is white on a dark edge, the centre dot white, the corners empty.
  const QImage image = big.pixmap().toImage();
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
  EXPECT_EQ(image.pixel(17, 17), 0xFFFFFFFFu);
  EXPECT_EQ(qAlpha(image.pixel(17, 10)), 0);
  int brightest = 0;
  for (int y = 0; y < 5; ++y)
    if (qAlpha(image.pixel(17, y)) > 200) brightest = std::max(brightest, qRed(image.pixel(17, y)));
  EXPECT_GT(brightest, 180);
}

}  // namespace
}  // namespace kelvane
