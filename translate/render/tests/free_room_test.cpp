// The free room beside a line: sampled rows, where the scan starts, what ends it (a change of the
// background, a mark, another line, the image border, the limit), slow gradients, and the cache.
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <gtest/gtest.h>

#include "free_room.h"
#include "layout_fixture.h"

namespace kelvane::render {
namespace {

const QColor kPanel(240, 241, 243);

LineMeasure measureWithInk(const QRectF& ink, double size, QColor bg = kPanel) {
  LineMeasure m;
  m.line.id = QUuid::createUuid();
  m.line.pixelRect = ink.adjusted(-2, -2, 2, 2);
  m.ink = ink;
  m.sourceSize = size;
  m.bgColor = test::rgbOf(bg);
  return m;
}

FreeRoom roomOf(const QImage& image, const LineMeasure& m, const std::vector<LineRect>& others = {}) {
  FreeRoomCache cache;
  return freeRoom(m, cache, others, *PixelReader::fromImage(image));
}

TEST(LayoutFreeRoom, SampledRows) {
  EXPECT_EQ(sampleRows(QRectF(5, 10, 20, 1)), std::vector<int>{10});
  EXPECT_EQ(sampleRows(QRectF(5, 10.4, 20, 0.3)), std::vector<int>{10});
  EXPECT_EQ(sampleRows(QRectF(5, 10, 20, 30)), (std::vector<int>{10, 13, 16, 19, 22, 26, 29, 32, 35, 39}));
  EXPECT_EQ(sampleRows(QRectF(0, 3, 9, 4)), (std::vector<int>{3, 4, 5, 6}));
}

TEST(LayoutFreeRoom, ScanStartsBesideTheInkEdge) {
  // A one-column border at 102 on the right and at 48 on the left of ink from 50.7 to 100.4.
  QImage image = test::background(QSize(200, 60), kPanel);
  QPainter p(&image);
  p.fillRect(QRect(102, 0, 1, 60), QColor(90, 90, 90));
  p.fillRect(QRect(48, 0, 1, 60), QColor(90, 90, 90));
  p.end();
  const FreeRoom room = roomOf(image, measureWithInk(QRectF(50.7, 20, 100.4 - 50.7, 16), 16));
  EXPECT_NEAR(room.right.distance, 1.6, 1e-9);
  EXPECT_EQ(room.right.stop, FreeStop::edge);
  EXPECT_NEAR(room.left.distance, 1.7, 1e-9);
  EXPECT_EQ(room.left.stop, FreeStop::edge);
}

TEST(LayoutFreeRoom, BoundaryAndLimit) {
  const QImage image = test::background(QSize(400, 60), kPanel);
  const FreeRoom wide = roomOf(image, measureWithInk(QRectF(250, 20, 50, 12), 12));
  EXPECT_EQ(wide.right, (FreeRun{100, FreeStop::boundary}));
  EXPECT_EQ(wide.left, (FreeRun{250, FreeStop::boundary}));
  const FreeRoom small = roomOf(image, measureWithInk(QRectF(250, 20, 50, 12), 2));
  EXPECT_EQ(small.right, (FreeRun{80, FreeStop::limit}));
  EXPECT_EQ(small.left, (FreeRun{80, FreeStop::limit}));
}

TEST(LayoutFreeRoom, ButtonEdgeAndIconGlyph) {
  // A filled button from 30 px right of the ink over every sampled row is an edge; an icon as
  // far away that covers the middle 4 of the 10 sampled rows is a glyph.
  const QRectF ink(40, 20, 100, 30);  // rows 20 ... 49
  QImage button = test::background(QSize(300, 80), kPanel);
  QPainter(&button).fillRect(QRect(170, 10, 60, 50), QColor(52, 120, 246));
  const FreeRoom withButton = roomOf(button, measureWithInk(ink, 20));
  EXPECT_EQ(withButton.right, (FreeRun{30, FreeStop::edge}));
  EXPECT_EQ(withButton.left.stop, FreeStop::boundary);

  const std::vector<int> rows = sampleRows(ink);
  QImage icon = test::background(QSize(300, 80), kPanel);
  QPainter(&icon).fillRect(QRect(170, rows[3], 14, rows[6] - rows[3] + 1), QColor(52, 120, 246));
  EXPECT_EQ(roomOf(icon, measureWithInk(ink, 20)).right, (FreeRun{30, FreeStop::glyph}));
}

TEST(LayoutFreeRoom, ThreeQuartersMakeAnEdge) {
  // Four sampled rows (ink rows 10 ... 13); a mark at column 60 on 3 of them, or on 2.
  const QRectF ink(20, 10, 30, 4);
  for (const int marked : {3, 2}) {
    SCOPED_TRACE(marked);
    QImage image = test::background(QSize(120, 30), kPanel);
    for (int r = 0; r < marked; ++r) image.setPixelColor(60, 10 + r, QColor(20, 20, 20));
    const FreeRun run = roomOf(image, measureWithInk(ink, 8)).right;
    EXPECT_EQ(run.distance, 10);
    EXPECT_EQ(run.stop, marked == 3 ? FreeStop::edge : FreeStop::glyph);
  }
}

TEST(LayoutFreeRoom, OtherLinesAreObstaclesInTheBandOnly) {
  const QImage image = test::background(QSize(400, 100), kPanel);
  const LineMeasure m = measureWithInk(QRectF(40, 40, 100, 16), 16);
  const std::vector<LineRect> beside{{m.line.id, m.line.pixelRect}, {QUuid::createUuid(), QRectF(200.2, 50, 80, 20)}};
  // Column 200 has its centre at 200.5, inside the other line's box.
  EXPECT_EQ(roomOf(image, m, beside).right, (FreeRun{60, FreeStop::obstacle}));
  const std::vector<LineRect> above{{QUuid::createUuid(), QRectF(200, 10, 80, 30)}};
  EXPECT_EQ(roomOf(image, m, above).right.stop, FreeStop::boundary);
}

TEST(LayoutFreeRoom, SlowGradientsAreFollowed) {
  // 0.6/255 a column on average: far under the step limit, and 120/255 in all, within 0.35.
  QImage image(400, 60, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient gradient(0, 0, 399, 0);
  gradient.setColorAt(0, QColor(200, 210, 230));
  gradient.setColorAt(1, QColor(120, 210, 230));
  p.fillRect(image.rect(), gradient);
  p.end();
  // The references start from the background model at the ink's edges (columns 149 and 201), as a
  // measured line has them.
  const QRectF ink(150, 20, 50, 16);
  const auto modelled = [&](RGB right) {
    LineMeasure m = measureWithInk(ink, 16, image.pixelColor(175, 20));
    m.bgModel = BackgroundModel{
        149, 18, 53, 20, std::vector<RGB>(20, test::rgbOf(image.pixelColor(149, 20))), std::vector<RGB>(20, right)};
    return m;
  };
  const FreeRoom room = roomOf(image, modelled(test::rgbOf(image.pixelColor(201, 20))));
  EXPECT_EQ(room.right, (FreeRun{200, FreeStop::boundary}));
  EXPECT_EQ(room.left, (FreeRun{150, FreeStop::boundary}));
  // A model whose right colour is far from the pixels there stops that side at once.
  const FreeRoom stopped = roomOf(image, modelled(RGB{0, 0, 0, 1}));
  EXPECT_EQ(stopped.left.stop, FreeStop::boundary);
  EXPECT_EQ(stopped.right, (FreeRun{1, FreeStop::edge}));
}

TEST(LayoutFreeRoom, TheCacheKeepsTheFirstAnswer) {
  const QImage open = test::background(QSize(300, 60), kPanel);
  QImage closed = open;
  QPainter(&closed).fillRect(QRect(150, 0, 5, 60), Qt::black);
  const LineMeasure m = measureWithInk(QRectF(40, 20, 60, 14), 14);
  FreeRoomCache cache;
  const FreeRoom first = freeRoom(m, cache, {}, *PixelReader::fromImage(open));
  EXPECT_EQ(first.right.stop, FreeStop::boundary);
  EXPECT_EQ(freeRoom(m, cache, {{QUuid::createUuid(), QRectF(110, 20, 10, 10)}}, *PixelReader::fromImage(closed)),
            first);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(freeRun(*PixelReader::fromImage(open), 1, {}, nullptr, {}, 10, test::rgbOf(kPanel), 100),
            (FreeRun{0, FreeStop::glyph}));
}

}  // namespace
}  // namespace kelvane::render
