// A review picture of a real screenshot with a mosaic stroke, a mosaic rectangle and callout note
// cards with their tails and delete buttons, drawn by the mosaic and callout functions.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "anno_color.h"
#include "desktop_testing.h"
#include "mosaic_grid.h"
#include "number_callouts.h"

namespace kelvane {
namespace {

// The mosaics are drawn and checked against the grid before the callouts are painted, since a card
// or badge could cover a sampled point.
TEST(MosaicCalloutReview, ScreenshotWithMosaicAndCallouts) {
  KELVANE_REQUIRE_CORPUS("screenshot/gflare-options-2.png");
  const QImage source(QString::fromStdString((test::corpus_dir() / "screenshot/gflare-options-2.png").string()));
  ASSERT_FALSE(source.isNull());
  const double scale = 1;
  QImage canvas = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const double width = canvas.width() / scale, height = canvas.height() / scale;
  // One grid for each block size in pixels, built on first request. The map owns the grids and the
  // lookup hands out bare pointers, so it has to outlive the draws and the check below. A failed
  // build leaves a null entry and is tried again at the next request.
  std::map<int, std::unique_ptr<KVMosaicGrid>> grids;
  const MosaicGridLookup lookup = [&](int blockPx) {
    auto& grid = grids[blockPx];
    if (!grid) grid = KVMosaicGrid::make(source, blockPx);
    return grid.get();
  };

  KVAnnoItem stroke;
  stroke.tool = KVAnnoTool::mosaic;
  stroke.lineWidth = 30;
  stroke.mosaicBlock = 10;
  // A zigzag from x 30 to x 270: y climbs from 60 by 10 a point and falls back again, so i = 4
  // gives 100, i = 5 gives 110 and i = 9 gives 70.
  for (int i = 0; i <= 60; ++i) stroke.points.emplace_back(30 + i * 4, 60 + (i % 10 < 5 ? i % 5 : 5 - i % 5) * 10);
  KVAnnoItem rect;
  rect.tool = KVAnnoTool::mosaic;
  rect.mosaicBlock = 16;
  rect.rect = QRectF(width * 0.55, height * 0.2, width * 0.3, height * 0.25);

  std::vector<KVAnnoItem> notes;
  const auto addNote = [&](QPointF position, QPointF offset, const QString& text) {
    KVAnnoItem item;
    item.tool = KVAnnoTool::number;
    item.number = static_cast<int>(notes.size()) + 1;
    item.position = position;
    item.noteOffset = offset;
    item.note = text;
    item.colorHex = annotationPalette()[notes.size() % annotationPalette().size()];
    notes.push_back(item);
  };
  addNote(QPointF(width * 0.15, height * 0.55), QPointF(40, -60), QStringLiteral("笔刷列表被打了马赛克"));
  addNote(QPointF(width * 0.8, height * 0.6), QPointF(-200, 30),
          QStringLiteral("A longer note wraps at two hundred and forty points and keeps its tail."));
  addNote(QPointF(width * 0.12, height * 0.8), QPointF(23, -2 - 40), QStringLiteral("第三条\n两行"));

  {
    // The inner scope ends this painter before the pixels are read back and before a second
    // painter opens on the same canvas.
    QPainter painter(&canvas);
    painter.scale(scale, scale);
    drawMosaicItem(stroke, painter, lookup, width, height, scale);
    drawMosaicItem(rect, painter, lookup, width, height, scale);
  }
  // Inside the rectangle every pixel shows its block's average.
  KVMosaicGrid* grid = lookup(16);
  ASSERT_TRUE(grid);
  for (const QPointF& p :
       {rect.rect.center(), rect.rect.topLeft() + QPointF(1, 1), rect.rect.bottomRight() - QPointF(1, 1)}) {
    const QPoint inside((p * scale).toPoint());
    // Cells are numbered row by row: pixel (40, 20) with 16-pixel blocks is column 2 of row 1,
    // cell cols + 2.
    const std::int64_t cell = static_cast<std::int64_t>(inside.y() / 16) * grid->cols() + inside.x() / 16;
    const QColor drawnColor(canvas.pixel(inside)), expected = grid->color(cell).toRgb();
    EXPECT_NEAR(drawnColor.red(), expected.red(), 2);
    EXPECT_NEAR(drawnColor.green(), expected.green(), 2);
    EXPECT_NEAR(drawnColor.blue(), expected.blue(), 2);
    EXPECT_NEAR(drawnColor.alpha(), expected.alpha(), 1);
  }

  QPainter painter(&canvas);
  painter.scale(scale, scale);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(0, 0, width, height);
  for (KVAnnoItem& item : notes) {
    const QPointF centre = item.position + QPointF(13, 13);
    const QRectF card = placeNoteCard(*noteCardRect(item), centre, bounds);
    // Placement may have flipped or clamped the card. The offset, measured from the badge centre,
    // is written back so that the delete button picks its corner from the card as drawn.
    item.noteOffset = card.topLeft() - centre;
    QPainterPath outline;
    outline.addRoundedRect(card, 9, 9);
    // United into one path, card and tail share a single border with no line across the joint.
    if (const auto tail = noteConnectorPath(card, centre)) outline = outline.united(*tail);
    painter.setPen(QPen(cgColorFromHex(QStringLiteral("#D2DAE6")), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(outline);
    // Half of the 22 x 14 points a card adds to its text size, so the margins are even.
    drawNoteText(painter, noteAttributedString(item.note, QStringLiteral("#1B2532")), card.topLeft() + QPointF(11, 7));
    painter.setPen(Qt::NoPen);
    painter.setBrush(cgColorFromHex(item.colorHex));
    painter.drawEllipse(QRectF(item.position, QSizeF(26, 26)));
    painter.setPen(Qt::white);
    painter.drawText(QRectF(item.position, QSizeF(26, 26)), Qt::AlignCenter, QString::number(item.number));
    drawCalloutDeleteButton(painter, calloutDeleteButtonRect(item));
  }
  painter.end();
  EXPECT_TRUE(canvas.save(test::screenshotPath(QStringLiteral("annotation"), QStringLiteral("mosaic-callouts"))));
}

}  // namespace
}  // namespace kelvane
