// What the canvas draws, probed pixel by pixel: nothing while framing, the beautify clip, the
// highlight's 2-point rule, the half-strength placeholder, the open note's ring, the hover delete
// button, nothing outside the selection, and the same picture as the flattened capture.
#include <QPainter>

#include "anno_renderer.h"
#include "canvas_fixture.h"
#include "number_callouts.h"

namespace kelvane {
namespace {

// Each test puts the model or the pointer into a known state, grabs the canvas with render() and
// then reads single pixels or compares two whole pictures. render() starts from transparency and
// leaves out child widgets, so alpha alone tells what the canvas itself painted: 0 for nothing,
// about 128 for the highlight's dimming, 255 for opaque ink. The picture is 800 x 500 at ratio 1,
// so a point in canvas coordinates is also a pixel index. A grabbed image is a copy, which is why
// it is taken again after every change of state.
const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-canvas-test");

using test::CanvasTest;

int alphaAt(const QImage& image, QPointF at) { return qAlpha(image.pixel(at.toPoint())); }

// The loops include right() and bottom(), since a QRect's right is left + width - 1. An empty area
// gives 0; the area must lie within the image.
int maxAlpha(const QImage& image, const QRect& area) {
  int most = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) most = std::max(most, qAlpha(image.pixel(x, y)));
  return most;
}

KVAnnoItem highlight(const QRectF& rect) {
  KVAnnoItem item = newCanvasItem(KVAnnoTool::highlight);
  item.rect = rect;
  return item;
}

TEST_F(CanvasTest, NothingIsDrawnWhileFramingAndNothingOutsideTheSelection) {
  KVAnnoItem box = newCanvasItem(KVAnnoTool::rect);
  box.colorHex = QStringLiteral("#F1483C");
  box.lineWidth = 5;
  box.rect = QRectF(150, 50, 200, 100);  // its top edge lies above the selection
  model_->setItems({box});
  QImage image = render();
  // The box's top edge runs along y = 50 and the selection starts at y = 80, so this stroke pixel
  // is clipped away. The next probe sits on the left edge at y = 120, inside the selection, and
  // proves that the box is drawn at all.
  EXPECT_EQ(alphaAt(image, {200, 52}), 0);
  EXPECT_EQ(alphaAt(image, {152, 120}), 255);
  model_->setSubState(KVOverlayModel::SubState::framing);
  image = render();
  EXPECT_EQ(maxAlpha(image, image.rect()), 0);
}

TEST_F(CanvasTest, TheBeautifyRadiusRoundsTheClip) {
  model_->setSelection(QRectF(100, 80, 10, 100));
  // The highlight lies far outside the narrow selection, so the dimming fills the whole clip and
  // its alpha traces the clip's shape.
  model_->setItems({highlight({300, 300, 40, 40})});
  model_->setBeautify({12, 0, 0});
  // 12 on a selection 10 wide: corners of 5.
  QImage image = render();
  // With a radius of 5 the arc's centre is (105, 85). Pixel (101, 80) has its nearest corner at
  // (102, 81), exactly 5 away, so even antialiasing leaves it empty.
  EXPECT_EQ(alphaAt(image, {100, 80}), 0);
  EXPECT_EQ(alphaAt(image, {101, 80}), 0);
  EXPECT_EQ(alphaAt(image, {100, 81}), 0);
  EXPECT_NEAR(alphaAt(image, {105, 130}), 128, 2);
  EXPECT_GT(alphaAt(image, {102, 84}), 60);
  // With the first value 0 the corner pixel is dimmed like the rest: the second value does not
  // round the clip.
  model_->setBeautify({0, 20, 0});
  image = render();
  EXPECT_NEAR(alphaAt(image, {100, 80}), 128, 2);
}

TEST_F(CanvasTest, AHighlightDimsOnlyOnceWiderAndHigherThanTwoPoints) {
  useTool(KVAnnoTool::highlight);
  press({200, 200});
  // The drag is 2 wide and 40 high: the height passes the rule but the width does not exceed 2, so
  // nothing dims. One more point of width, 203 - 200 = 3, turns the dimming on.
  dragStep({202, 240});
  QImage image = render();
  EXPECT_EQ(alphaAt(image, {400, 300}), 0);
  dragStep({203, 240});
  image = render();
  EXPECT_NEAR(alphaAt(image, {400, 300}), 128, 2);
  EXPECT_EQ(alphaAt(image, {201, 220}), 0);
  // Outside the selection the dimming does not reach.
  EXPECT_EQ(alphaAt(image, {50, 50}), 0);
  release({203, 240});
}

TEST_F(CanvasTest, ThePlaceholderShowsAtHalfStrengthAndTypedTextAtFull) {
  useTool(KVAnnoTool::text);
  click({300, 200});
  ASSERT_TRUE(canvas_->textEditor());
  // The area starts at the press, where the text's top-left corner stands. The editor's own caret
  // cannot disturb the reading, as render() leaves the editor out.
  const QRect area(300, 200, 120, 32);
  QImage image = render();
  EXPECT_GT(maxAlpha(image, area), 100);
  EXPECT_LT(maxAlpha(image, area), 135);
  QTest::keyClicks(canvas_->textEditor()->textView, QStringLiteral("Hello"));
  image = render();
  EXPECT_EQ(maxAlpha(image, area), 255);
  // The stored item being re-edited is not drawn twice: a committed text opened again draws the same.
  QTest::keyClick(canvas_->textEditor()->textView, Qt::Key_Return);
  ASSERT_EQ(model_->items().size(), 1u);
  const QImage stored = render();
  click({310, 210});
  ASSERT_TRUE(canvas_->textEditor());
  const QImage reopened = render();
  // Equal up to the soft shadow's rounding.
  int differing = 0;
  // Drawing both the stored item and the live text would lay antialiased edges and shadow over
  // themselves and raise their alpha, which this comparison would catch.
  for (int y = 0; y < stored.height(); ++y)
    for (int x = 0; x < stored.width(); ++x) {
      const QRgb a = stored.pixel(x, y), b = reopened.pixel(x, y);
      differing += std::abs(qAlpha(a) - qAlpha(b)) > 3 || std::abs(qRed(a) - qRed(b)) > 3;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(canvas_->textEditor()->maxWidth, model_->items()[0].maxWidth);
}

TEST_F(CanvasTest, TheOpenNoteShowsItsRingAndTheHoveredCalloutItsDeleteButton) {
  model_->setItems({callout({300, 200}, 1, QStringLiteral("A note"), QPointF(20, -40))});
  useTool(KVAnnoTool::number);
  const QRectF card = *noteCardRect(model_->items()[0]);
  const QColor ring(0x3D, 0x86, 0xF5);
  click(card.center());
  ASSERT_TRUE(canvas_->noteEditor());
  QImage image = render();
  // Two points left of the card's edge, halfway down, the probe meets the ring rather than the
  // card's fill.
  const QColor atRing = image.pixelColor(QPoint(int(card.left() - 2), int(card.center().y())));
  EXPECT_NEAR(atRing.blue(), ring.blue(), 30);
  EXPECT_NEAR(atRing.red(), ring.red(), 40);
  // Colour changes while the note is open recolour the badge at once.
  model_->setColorHex(QStringLiteral("#22AA55"));
  image = render();
  EXPECT_EQ(canvas_->liveNoteColor(), QStringLiteral("#22AA55"));
  // The badge is 26 x 26 from (300, 200), so its centre is (313, 213); 7 points below that the
  // probe is still on the disc.
  EXPECT_EQ(image.pixelColor(QPoint(313, 220)).green(), 0xAA);
  QTest::keyClick(canvas_->noteEditor()->textView, Qt::Key_Escape);
  settle();

  moveTo({313, 213});
  ASSERT_TRUE(canvas_->hoverNumberID());
  const QRectF del = calloutDeleteButtonRect(model_->items()[0]);
  const QPoint disc = (del.center() + QPointF(4.5, 0)).toPoint();
  image = render();
  EXPECT_LT(image.pixelColor(disc).lightness(), 60);
  // Not while the callout is dragged.
  press({313, 213});
  dragStep({330, 230});
  image = render();
  // The drag moves the callout by (330 - 313, 230 - 213) = (17, 17), so the probe for the button's
  // dark disc moves by the same amount.
  const QPointF shifted = disc + QPointF(17, 17);
  EXPECT_GT(image.pixelColor(shifted.toPoint()).lightness(), 60);
  release({330, 230});
}

TEST_F(CanvasTest, ADraftOverTheKeptLayerLooksAsItWillOnceAdded) {
  KVAnnoItem mosaic = newCanvasItem(KVAnnoTool::mosaic);
  mosaic.lineWidth = 30;
  mosaic.points = {{220, 220}, {420, 260}};
  model_->setItems({mosaic, textItem({150, 120}, QStringLiteral("Under")), highlight({300, 200, 120, 90})});
  model_->setWatermarkText(QStringLiteral("Kelvane"));
  // The items are not reset between tools, so later passes draw over whatever the earlier ones
  // added.
  for (const KVAnnoTool tool : {KVAnnoTool::rect, KVAnnoTool::pen, KVAnnoTool::arrow}) {
    SCOPED_TRACE(annoToolRawValue(tool).toStdString());
    useTool(tool);
    press({200, 150});
    for (const QPointF at : {QPointF(260, 200), QPointF(330, 260), QPointF(380, 300)}) dragStep(at);
    const QImage dragging = render();
    // The release is at the last drag point, so the draft and the added item have the same
    // geometry and any difference comes from how they are drawn.
    release({380, 300});
    const QImage added = render();
    int differing = 0;
    for (int y = 0; y < added.height(); ++y)
      for (int x = 0; x < added.width(); ++x) {
        const QRgb a = dragging.pixel(x, y), b = added.pixel(x, y);
        differing +=
            std::abs(qAlpha(a) - qAlpha(b)) > 3 || std::abs(qRed(a) - qRed(b)) > 3 || std::abs(qBlue(a) - qBlue(b)) > 3;
      }
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(CanvasTest, TheCanvasShowsWhatTheFlattenedCaptureHolds) {
  KVAnnoItem box = newCanvasItem(KVAnnoTool::rect);
  box.colorHex = QStringLiteral("#F1483C");
  box.lineWidth = 5;
  box.rect = QRectF(130, 100, 160, 90);
  KVAnnoItem arrow = newCanvasItem(KVAnnoTool::arrow);
  arrow.colorHex = QStringLiteral("#2F80ED");
  arrow.lineWidth = 5;
  arrow.start = QPointF(320, 120);
  arrow.end = QPointF(480, 220);
  KVAnnoItem pen = newCanvasItem(KVAnnoTool::pen);
  pen.colorHex = QStringLiteral("#27AE60");
  pen.lineWidth = 4;
  pen.points = {{140, 300}, {180, 280}, {220, 320}, {260, 290}};
  KVAnnoItem mosaic = newCanvasItem(KVAnnoTool::mosaic);
  mosaic.lineWidth = 30;
  mosaic.points = {{420, 300}, {520, 330}};
  model_->setItems({box, arrow, pen, mosaic, textItem({150, 220}, QStringLiteral("Label")),
                    callout({520, 120}, 3, QStringLiteral("Two\nlines"), QPointF(-120, 20)),
                    highlight({300, 250, 80, 60})});
  model_->setWatermarkText(QStringLiteral("Kelvane"));

  QImage onScreen(800, 500, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&onScreen);
    // The canvas does not paint the capture itself, so it goes underneath first to match the
    // flattened image, which includes it.
    p.drawImage(0, 0, model_->captured.image);
  }
  canvas_->render(&onScreen, {}, {}, {});
  const QImage screenCrop = onScreen.copy(kSelection.toRect()).convertToFormat(QImage::Format_ARGB32);

  // Grid, watermark and dimming come from the same model the canvas is bound to, so both pictures
  // start from equal inputs.
  KVRenderInput input;
  input.image = model_->captured.image;
  input.items = model_->items();
  input.watermark = model_->watermark();
  input.mosaicGrid = model_->mosaicGridLookup();
  input.pointWidth = 800;
  input.pointHeight = 500;
  input.selection = kSelection;
  input.spotlightDim = model_->spotlightDim();
  const QImage flat = renderAnnotatedImage(input).convertToFormat(QImage::Format_ARGB32);
  // The loops below index both images by the size of `flat`, so they must not run on unequal
  // sizes.
  ASSERT_EQ(flat.size(), screenCrop.size());
  long total = 0;
  int far = 0;
  for (int y = 0; y < flat.height(); ++y)
    for (int x = 0; x < flat.width(); ++x) {
      const QRgb a = flat.pixel(x, y), b = screenCrop.pixel(x, y);
      const int d =
          std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      total += d;
      if (d > 24) ++far;
    }
  // The limits allow for slightly different edges but not for a lost mark. At 500 x 300 pixels,
  // fewer than 300 may differ by more than 24, while the box's outline alone covers roughly 500 x
  // 5 = 2500.
  EXPECT_LT(double(total) / (flat.width() * flat.height()), 1.0);
  EXPECT_LT(far, flat.width() * flat.height() / 500);
}

}  // namespace
}  // namespace kelvane
