// The viewer's annotation canvas and annotate sheet under Qt Test: fitting and mapping, the items
// presses and drags make, the inline text field, clicks passing through without a tool, and the
// toolbar's state (tools, dimmed swatches, history buttons, Done).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMimeData>
#include <QPointer>
#include <QTest>

#include "buttons.h"
#include "desktop_testing.h"
#include "hover.h"
#include "viewer_annotate_canvas.h"
#include "viewer_annotate_model.h"
#include "viewer_annotate_sheet.h"
#include "viewer_tools_testing.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("viewer-annotate-canvas-test", [] { test::programHome(); });

QImage greyImage(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(128, 140, 150));
  return image;
}

// A window with a widget beneath the canvas that counts the presses reaching it.
struct CanvasWindow {
  class Beneath : public QWidget {
   public:
    using QWidget::QWidget;
    int presses = 0;

   protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
  };

  explicit CanvasWindow(QImage image, QSize size = {800, 600}) : model(std::move(image)) {
    window.resize(size);
    beneath = new Beneath(&window);
    beneath->setGeometry(0, 0, size.width(), size.height());
    canvas = new ViewerAnnotateCanvas(&model, &window);
    canvas->setGeometry(0, 0, size.width(), size.height());
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // Picture point -> widget point.
  QPoint at(QPointF p) const {
    const ViewerAnnotateCanvas::Layout layout = canvas->imageLayout();
    return (layout.rect.topLeft() + p * layout.scale).toPoint();
  }
  void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, modifiers, at(from));
    QTest::mouseMove(window.windowHandle(), at((from + to) / 2));
    QTest::mouseMove(window.windowHandle(), at(to));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, modifiers, at(to));
  }

  ViewerAnnotateModel model;
  QWidget window;
  Beneath* beneath;
  ViewerAnnotateCanvas* canvas;
};

TEST(ViewerAnnotateCanvas, FitsThePictureAndMapsPointsIntoIt) {
  CanvasWindow w(greyImage(400, 200));
  const ViewerAnnotateCanvas::Layout layout = w.canvas->imageLayout();
  EXPECT_EQ(layout.scale, 2);
  EXPECT_EQ(layout.rect, QRectF(0, 100, 800, 400));
  EXPECT_EQ(w.canvas->imagePoint({400, 300}), QPointF(200, 100));
  // Outside the picture a point is held at its border.
  EXPECT_EQ(w.canvas->imagePoint({-30, 50}), QPointF(0, 0));
  EXPECT_EQ(w.canvas->imagePoint({900, 700}), QPointF(400, 200));
}

TEST(ViewerAnnotateCanvas, PressesAndDragsMakeTheItemsOfTheTool) {
  CanvasWindow w(greyImage(400, 200));
  w.model.setTool(KVAnnoTool::rect);
  w.drag({10, 10}, {110, 60});
  ASSERT_EQ(w.model.items().size(), 1u);
  EXPECT_EQ(w.model.items()[0].tool, KVAnnoTool::rect);
  EXPECT_EQ(w.model.items()[0].rect, QRectF(10, 10, 100, 50));
  EXPECT_EQ(w.model.items()[0].lineWidth, 5);
  EXPECT_FALSE(w.canvas->draft());

  // A click with the rectangle, and a pen stroke of one point, are not kept.
  QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, w.at({50, 50}));
  w.model.setTool(KVAnnoTool::pen);
  QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, w.at({60, 60}));
  EXPECT_EQ(w.model.items().size(), 1u);

  // The arrow follows the pointer; a drag beyond the picture continues along its border.
  w.model.setColorIndex(3);
  w.model.setTool(KVAnnoTool::arrow);
  QTest::mousePress(w.window.windowHandle(), Qt::LeftButton, {}, w.at({20, 150}));
  QTest::mouseMove(w.window.windowHandle(), QPoint(790, 590));
  ASSERT_TRUE(w.canvas->draft());
  EXPECT_EQ(w.canvas->draft()->end, QPointF(395, 200));
  QTest::mouseRelease(w.window.windowHandle(), Qt::LeftButton, {}, QPoint(790, 590));
  ASSERT_EQ(w.model.items().size(), 2u);
  EXPECT_EQ(w.model.items()[1].colorHex, QStringLiteral("#2767D6"));

  // A callout is centred on the press and kept at once, with one more undo step.
  w.model.setTool(KVAnnoTool::number);
  QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, w.at({100, 100}));
  ASSERT_EQ(w.model.items().size(), 3u);
  EXPECT_EQ(w.model.items()[2].position, QPointF(87, 87));
  EXPECT_EQ(w.model.items()[2].number, 1);
  EXPECT_EQ(w.model.undoDepth(), 3);
}

TEST(ViewerAnnotateCanvas, MosaicSizesFollowTheScreenAndShiftMakesARectangle) {
  // 1600 x 1200 in 800 x 600: scale 0.5.
  CanvasWindow w(greyImage(1600, 1200));
  ASSERT_EQ(w.canvas->imageLayout().scale, 0.5);
  w.model.setTool(KVAnnoTool::mosaic);
  QTest::mousePress(w.window.windowHandle(), Qt::LeftButton, {}, w.at({400, 400}));
  ASSERT_TRUE(w.canvas->draft());
  EXPECT_EQ(w.canvas->draft()->lineWidth, 60);
  EXPECT_EQ(w.canvas->draft()->mosaicBlock, 24);
  EXPECT_EQ(w.canvas->draft()->points.size(), 1u);
  QTest::mouseMove(w.window.windowHandle(), w.at({600, 400}));
  QTest::mouseRelease(w.window.windowHandle(), Qt::LeftButton, {}, w.at({600, 400}));
  ASSERT_EQ(w.model.items().size(), 1u);
  EXPECT_EQ(w.model.items()[0].points.size(), 2u);
  // The brush cursor: the circle of 30 points on screen, 4 larger. The pointer moves over the
  // canvas through Qt (the real one may lie under another program's window on a shared display).
  QTest::mouseMove(w.window.windowHandle(), w.at({590, 390}));
  QTest::mouseMove(w.window.windowHandle(), w.at({600, 400}));
  ASSERT_TRUE(test::waitUntil([&] { return w.canvas->cursor().shape() == Qt::BitmapCursor; }));
  EXPECT_EQ(w.canvas->cursor().pixmap().deviceIndependentSize(), QSizeF(34, 34));

  // Shift at the press: a rectangle mosaic, even when Shift is let go during the drag.
  QTest::mousePress(w.window.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, w.at({100, 100}));
  QTest::mouseMove(w.window.windowHandle(), w.at({300, 260}));
  QTest::mouseRelease(w.window.windowHandle(), Qt::LeftButton, {}, w.at({300, 260}));
  ASSERT_EQ(w.model.items().size(), 2u);
  EXPECT_TRUE(w.model.items()[1].points.empty());
  EXPECT_EQ(w.model.items()[1].rect, QRectF(100, 100, 200, 160));
}

TEST(ViewerAnnotateCanvas, TheInlineFieldCommitsTrimmedTextAndEscapeDiscardsIt) {
  // 800 x 600 at scale 1.
  CanvasWindow w(greyImage(800, 600));
  w.model.setTool(KVAnnoTool::text);
  QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, QPoint(100, 50));
  ViewerAnnotateTextField* field = w.canvas->activeField();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->geometry(), QRect(100, 50, 120, 34));
  ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
  QTest::keyClicks(field, QStringLiteral("  word  "));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(w.model.items().size(), 1u);
  EXPECT_EQ(w.model.items()[0].text, QStringLiteral("word"));
  EXPECT_EQ(w.model.items()[0].position, QPointF(104, 54));
  EXPECT_EQ(w.model.items()[0].fontSize, 22);
  EXPECT_FALSE(w.canvas->activeField());

  // Spaces only, then Escape: nothing is added.
  QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, QPoint(100, 200));
  ASSERT_TRUE(w.canvas->activeField());
  QTest::keyClicks(w.canvas->activeField(), QStringLiteral("   "));
  QTest::keyClick(w.canvas->activeField(), Qt::Key_Return);
  QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, QPoint(100, 300));
  ASSERT_TRUE(w.canvas->activeField());
  QTest::keyClicks(w.canvas->activeField(), QStringLiteral("gone"));
  QTest::keyClick(w.canvas->activeField(), Qt::Key_Escape);
  EXPECT_EQ(w.model.items().size(), 1u);
  EXPECT_FALSE(w.canvas->activeField());

  // A long line widens the field; a press anywhere commits it and starts nothing else.
  QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, QPoint(50, 400));
  field = w.canvas->activeField();
  ASSERT_TRUE(field);
  const QString line = QStringLiteral("A rather long line of annotation text");
  QTest::keyClicks(field, line);
  EXPECT_EQ(field->width(), int(std::ceil(QFontMetricsF(field->font()).horizontalAdvance(line)) + 28));
  EXPECT_EQ(field->height(), 34);
  QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, QPoint(500, 500));
  ASSERT_EQ(w.model.items().size(), 2u);
  EXPECT_EQ(w.model.items()[1].text, line);
  EXPECT_FALSE(w.canvas->activeField());
}

TEST(ViewerAnnotateCanvas, WithoutAToolClicksReachTheWidgetBeneath) {
  CanvasWindow w(greyImage(400, 200));
  QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, QPoint(400, 300));
  EXPECT_EQ(w.beneath->presses, 1);
  EXPECT_TRUE(w.model.items().empty());
  w.model.setTool(KVAnnoTool::number);
  QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, QPoint(400, 300));
  EXPECT_EQ(w.beneath->presses, 1);
  EXPECT_EQ(w.model.items().size(), 1u);
}

TEST(ViewerAnnotateCanvas, ShowsTheItemsOverThePicture) {
  CanvasWindow w(greyImage(400, 200));
  w.model.setColorIndex(2);
  w.model.setTool(KVAnnoTool::rect);
  w.drag({10, 10}, {110, 60});
  // A draft shows while the drag lasts.
  w.model.setTool(KVAnnoTool::ellipse);
  QTest::mousePress(w.window.windowHandle(), Qt::LeftButton, {}, w.at({200, 50}));
  QTest::mouseMove(w.window.windowHandle(), w.at({300, 150}));
  const QImage shown = w.window.grab().toImage();
  QTest::mouseRelease(w.window.windowHandle(), Qt::LeftButton, {}, w.at({300, 150}));
  const auto colourAt = [&](QPointF p) {
    return QColor(shown.pixel((QPointF(w.at(p)) * shown.devicePixelRatio()).toPoint()));
  };
  EXPECT_EQ(colourAt({60, 11.5}), QColor("#27C28A"));
  EXPECT_EQ(colourAt({60, 35}), QColor(128, 140, 150));
  EXPECT_EQ(colourAt({201.5, 100}), QColor("#27C28A"));
}

TEST(ViewerAnnotateSheet, StartsEmptyDimsSwatchesForMosaicAndFollowsTheHistory) {
  QImage image = greyImage(400, 300);
  int closes = 0;
  ViewerAnnotateSheet sheet(image, [&] { ++closes; });
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, 60000));
  ViewerAnnotateToolbar* bar = sheet.toolbar();
  EXPECT_EQ(sheet.height(), 640);
  EXPECT_GE(sheet.width(), 900);
  EXPECT_EQ(bar->tools(), ViewerAnnotateSheet::offeredTools());
  EXPECT_EQ(bar->toolButton(KVAnnoTool::highlight), nullptr);
  EXPECT_EQ(bar->dividerCount(), 4);
  EXPECT_EQ(sheet.model()->tool(), std::nullopt);
  EXPECT_EQ(sheet.model()->colorIndex(), 0);
  EXPECT_EQ(sheet.model()->strokeIndex(), 1);
  EXPECT_FALSE(bar->undoButton()->isEnabled());
  EXPECT_FALSE(bar->redoButton()->isEnabled());
  const auto pointerKind = [](QAbstractButton* button) { return button->findChild<ui::HoverTracker*>()->kind(); };
  EXPECT_EQ(pointerKind(bar->undoButton()), ui::KVHoverKind::locked);
  EXPECT_TRUE(sheet.canvas()->testAttribute(Qt::WA_TransparentForMouseEvents));
  // The whole row shows.
  EXPECT_GE(bar->geometry().left(), 12);
  EXPECT_LE(bar->geometry().right(), sheet.width() - 12);

  // Tool buttons select, and clear when clicked again.
  QTest::mouseClick(bar->toolButton(KVAnnoTool::pen), Qt::LeftButton);
  EXPECT_EQ(sheet.model()->tool(), KVAnnoTool::pen);
  QTest::mouseClick(bar->toolButton(KVAnnoTool::pen), Qt::LeftButton);
  EXPECT_EQ(sheet.model()->tool(), std::nullopt);

  // With the mosaic the swatches are dimmed and deaf; another tool restores them.
  QTest::mouseClick(bar->toolButton(KVAnnoTool::mosaic), Qt::LeftButton);
  EXPECT_EQ(bar->swatchOpacity(), 0.3);
  QTest::mouseClick(bar->swatch(3), Qt::LeftButton);
  EXPECT_EQ(sheet.model()->colorIndex(), 0);
  QTest::mouseClick(bar->toolButton(KVAnnoTool::rect), Qt::LeftButton);
  EXPECT_EQ(bar->swatchOpacity(), 1.0);
  QTest::mouseClick(bar->swatch(3), Qt::LeftButton);
  EXPECT_EQ(sheet.model()->colorIndex(), 3);
  QTest::mouseClick(bar->strokeDot(2), Qt::LeftButton);
  EXPECT_EQ(sheet.model()->lineWidth(), 8);

  // Undo after the first item; redo after undoing it all; a new item clears redo.
  KVAnnoItem item;
  item.tool = KVAnnoTool::number;
  item.colorHex = sheet.model()->colorHex();
  sheet.model()->addItem(item);
  EXPECT_TRUE(bar->undoButton()->isEnabled());
  EXPECT_EQ(pointerKind(bar->undoButton()), ui::KVHoverKind::clickable);
  QTest::mouseClick(bar->undoButton(), Qt::LeftButton);
  EXPECT_TRUE(sheet.model()->items().empty());
  EXPECT_FALSE(bar->undoButton()->isEnabled());
  EXPECT_TRUE(bar->redoButton()->isEnabled());
  QTest::mouseClick(bar->redoButton(), Qt::LeftButton);
  EXPECT_EQ(sheet.model()->items().size(), 1u);
  QTest::mouseClick(bar->undoButton(), Qt::LeftButton);
  sheet.model()->addItem(item);
  EXPECT_FALSE(bar->redoButton()->isEnabled());

  QTest::mouseClick(bar->cancelButton(), Qt::LeftButton);
  EXPECT_EQ(closes, 1);
}

TEST(ViewerAnnotateSheet, DoneCopiesTheFullSizePictureAndCloses) {
  KELVANE_REQUIRE_TOOLS("xclip");
  int closes = 0;
  ViewerAnnotateSheet sheet(greyImage(1234, 567), [&] { ++closes; });
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, 60000));
  QTest::mouseClick(sheet.toolbar()->doneButton(), Qt::LeftButton);
  EXPECT_EQ(closes, 1);
  const QImage pasted = QImage::fromData(test::clipboardThroughXclip({"-t", "image/png"}), "PNG");
  EXPECT_EQ(pasted.size(), QSize(1234, 567));
}

}  // namespace
}  // namespace kelvane
