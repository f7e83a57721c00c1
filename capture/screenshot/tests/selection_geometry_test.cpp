// The selection's geometry and the pointer on a capture overlay: handles, drags, label and toolbar
// places, the spotlight and the beautify preview; then clicks and drags driven through the
// overlay model by purpose, delay and direct action.
#include <gtest/gtest.h>

#include <QThreadPool>

#include "clock.h"
#include "desktop_testing.h"
#include "overlay_model.h"
#include "selection_geometry.h"
#include "selection_interaction.h"

namespace kelvane {
namespace {

using Model = KVOverlayModel;

// The rectangle spans x 100 to 300 and y 100 to 200, so the edge handles sit at the midpoints 200
// and 150 and the corner handles on the corners.
TEST(SelectionGeometry, HandlePositionsAndHitTest) {
  const QRectF r(100, 100, 200, 100);
  EXPECT_EQ(handlePosition(Handle::tc, r), QPointF(200, 100));
  EXPECT_EQ(handlePosition(Handle::lc, r), QPointF(100, 150));
  EXPECT_EQ(handlePosition(Handle::br, r), QPointF(300, 200));
  // Exactly 12 points away hits; 12.01 misses.
  EXPECT_EQ(handleHitTest(QPointF(312, 200), r), Handle::br);
  EXPECT_EQ(handleHitTest(QPointF(300, 212), r), Handle::br);
  EXPECT_EQ(handleHitTest(QPointF(312.01, 200), r), std::nullopt);
  // The middle is 50 points from the top and bottom handles and 100 from the side ones, far past
  // the 12 that count as a hit.
  EXPECT_EQ(handleHitTest(QPointF(200, 150), r), std::nullopt);
  // On a tiny selection every handle is near; the first in order wins.
  EXPECT_EQ(handleHitTest(QPointF(55, 55), QRectF(50, 50, 10, 10)), Handle::tl);
}

// A corner handle takes both pointer coordinates, an edge handle only the one across its edge. For
// lc dragged to (50, 999) the left edge goes from 100 to 50, the width becomes 250 and the 999 is
// ignored. In the tl case the corner (300, 200) stays fixed, and the result is given with a
// positive size although the pointer passed it.
TEST(SelectionGeometry, HandleResizeMovesOwnEdgesAndFlips) {
  const QRectF r(100, 100, 200, 100);
  const struct {
    Handle handle;
    QPointF to;
    QRectF expected;
  } cases[] = {
      {Handle::tl, {350, 250}, {300, 200, 50, 50}},  // past the opposite corner: flipped
      {Handle::tc, {0, 80}, {100, 80, 200, 120}},     {Handle::tr, {320, 90}, {100, 90, 220, 110}},
      {Handle::lc, {50, 999}, {50, 100, 250, 100}},   {Handle::rc, {90, 0}, {90, 100, 10, 100}},
      {Handle::bl, {120, 260}, {120, 100, 180, 160}}, {Handle::bc, {0, 40}, {100, 40, 200, 60}},
      {Handle::br, {310, 210}, {100, 100, 210, 110}},
  };
  // The handle's number is printed on failure, as it is the only thing that tells which row of the
  // table failed.
  for (const auto& c : cases) EXPECT_EQ(handleResize(c.handle, r, c.to), c.expected) << int(c.handle);
}

TEST(SelectionGeometry, DragsClampWithoutShifting) {
  const QSizeF view(1440, 900);
  // The raw rectangle runs from -40 to 50 and from -30 to 50. Clamping cuts off the part outside
  // and leaves the pressed corner at (50, 50); shifting it inward would have kept a size of 90 by
  // 80.
  EXPECT_EQ(applyDrag({DragMode::Create{{50, 50}}}, {-40, -30}, view), QRectF(0, 0, 50, 50));
  // The geometry itself has no minimum size: a width of 5 comes back as it is. The six-point rule
  // is applied later, when the pointer is released.
  EXPECT_EQ(applyDrag({DragMode::Create{{100, 100}}}, {105, 300}, view), QRectF(100, 100, 5, 200));
  // A move keeps the size and stops at the edges.
  const DragMode move{DragMode::Move{QSizeF(10, 10), QRectF(100, 100, 300, 200)}};
  // The pointer holds the rectangle 10 points in from its top-left corner, so x would be 2000 - 10
  // = 1990; the limit is 1440 - 300 = 1140. Vertically 110 - 10 = 100 needs no correction.
  EXPECT_EQ(applyDrag(move, {2000, 110}, view), QRectF(1140, 100, 300, 200));
  // Both axes are limited on their own: x from -60 up to 0, y from 1990 down to 900 - 200 = 700.
  EXPECT_EQ(applyDrag(move, {-50, 2000}, view), QRectF(0, 700, 300, 200));
  // Every resize step starts from the rectangle at the press.
  const DragMode resize{DragMode::Resize{Handle::tl, QRectF(100, 100, 200, 100)}};
  EXPECT_EQ(applyDrag(resize, {350, 250}, view), QRectF(300, 200, 50, 50));
  // This would differ if the step before were carried on: the right and bottom edges would then be
  // 350 and 250. Taken from the press they are 300 and 200, and the left edge is cut from -10 to
  // 0.
  EXPECT_EQ(applyDrag(resize, {-10, 50}, view), QRectF(0, 50, 300, 150));
  // An ignored drag gives no rectangle at all, which differs from an empty one: the caller has
  // nothing to replace the selection with.
  EXPECT_EQ(applyDrag({DragMode::Ignore{}}, {1, 1}, view), std::nullopt);
  // Wholly outside: zero size, not negative.
  EXPECT_EQ(clampToView(QRectF(-50, -50, 20, 20), view), QRectF(0, 0, 0, 0));
}

TEST(SelectionGeometry, ToolbarPlacement) {
  const QSizeF view(1440, 900);
  const ToolbarPlacement below = toolbarPlacement(QRectF(100, 100, 400, 300), view);
  // The centre lies 52 points under the selection's bottom edge, 400 + 52 = 452. Its x is held at
  // 488, the nearest it may come to the left edge of the view.
  EXPECT_EQ(below.center, QPointF(488, 452));
  EXPECT_FALSE(below.secondaryBarAbove);
  EXPECT_TRUE(below.colorPanelBelow);
  const ToolbarPlacement inside = toolbarPlacement(QRectF(0, 0, 1440, 900), view);
  // With the selection filling the view there is no room above or below, so the toolbar goes
  // inside, 900 - 44 = 856. The secondary bar and the colour panel then have to open upwards.
  EXPECT_EQ(inside.center, QPointF(720, 856));
  EXPECT_TRUE(inside.secondaryBarAbove);
  EXPECT_FALSE(inside.colorPanelBelow);
  // Above the selection when there is no room below; x held off the right edge.
  const ToolbarPlacement above = toolbarPlacement(QRectF(1300, 500, 100, 380), view);
  // The bottom edge is at 880, and 880 + 52 would pass the view's 900, so the centre goes to 500 -
  // 52 = 448. The right limit mirrors the left one: 1440 - 488 = 952.
  EXPECT_EQ(above.center, QPointF(952, 448));
  // A view narrower than the toolbar centres it at 488.
  EXPECT_EQ(toolbarPlacement(QRectF(10, 10, 100, 100), QSizeF(800, 600)).center.x(), 488);
}

TEST(SelectionGeometry, LabelsAndMosaicBlock) {
  // Labels show pixels, not points: 100.25 × 2 = 200.5 is rounded up to 201, and 50.5 × 2 is
  // exactly 101.
  EXPECT_EQ(sizeLabelText(QSizeF(100.25, 50.5), 2), QStringLiteral("201 × 101"));
  EXPECT_EQ(sizeLabelText(QSizeF(1920, 1080), 1.25), QStringLiteral("2400 × 1350"));
  // The label sits 20 points above the selection, as in the next line where 100 - 20 = 80. Here 5
  // - 20 would leave the view, so y is held at 18.
  EXPECT_EQ(sizeLabelCenter(QRectF(30, 5, 10, 10)), QPointF(92, 18));
  EXPECT_EQ(sizeLabelCenter(QRectF(30, 100, 10, 10)), QPointF(92, 80));
  // The same rule with other distances: 18 points above the window, 200 - 18 = 182 in the next
  // line, but not higher than 16.
  EXPECT_EQ(windowLabelCenter(QRectF(0, 0, 10, 10)), QPointF(60, 16));
  EXPECT_EQ(windowLabelCenter(QRectF(40, 200, 10, 10)), QPointF(100, 182));
  // The block size goes in steps and does not grow smoothly: just below 24 it is still 10, at 24
  // it is 12.
  EXPECT_EQ(mosaicBlockPoints(23.9), 10);
  EXPECT_EQ(mosaicBlockPoints(24), 12);
  EXPECT_EQ(mosaicBlockPoints(39), 16);
}

TEST(SelectionGeometry, BeautifyPreview) {
  const QRectF s(100, 100, 60, 30);
  const auto framed = beautifyPreviewGeometry(s, {0, 20, 10});
  // The last two values add up to the padding, 20 + 10 = 30, which is put on every side: 60 by 30
  // becomes 120 by 90.
  EXPECT_EQ(framed.pad, 30);
  EXPECT_EQ(framed.expanded, QRectF(70, 70, 120, 90));
  EXPECT_TRUE(framed.dashedOutline);
  EXPECT_EQ(framed.shadowFrame.width(), s.width() + 100);
  EXPECT_EQ(framed.shadowFrame.center(), s.center());
  const auto cornersOnly = beautifyPreviewGeometry(s, {12, 0, 0});
  EXPECT_EQ(cornersOnly.pad, 0);
  EXPECT_EQ(cornersOnly.cornerRadius, 12);
  EXPECT_FALSE(cornersOnly.dashedOutline);
  EXPECT_TRUE(cornersOnly.shadowFrame.isEmpty());
  // The radius is capped at half the shorter side, 30 / 2 = 15, beyond which the corners would
  // overlap.
  EXPECT_EQ(beautifyPreviewGeometry(s, {40, 0, 0}).cornerRadius, 15);
  EXPECT_FALSE(beautifyActive({}));
}

// --- Through the model.

KVCapturedScreen screen() {
  // The image has two pixels to a point, 2880 by 1800 for 1440 by 900, in line with the scale.
  // Window 12 covers the whole view and window 11 lies within it, so the order of the list
  // matters: the tests expect 11 wherever both contain the pointer.
  KVCapturedScreen s;
  s.image = QImage(2880, 1800, QImage::Format_ARGB32_Premultiplied);
  s.image.fill(Qt::white);
  s.pointSize = QSizeF(1440, 900);
  s.scale = 2;
  s.windows = {{11, QStringLiteral("editor"), QRectF(100, 100, 400, 300)}, {12, std::nullopt, QRectF(0, 0, 1440, 900)}};
  return s;
}

// Each test drives a model through a SelectionInteraction and reads the outcome from the lists
// that the model's callbacks fill. The lists are not cleared between models of one test, so
// comparing a whole list also shows that no other model added to it.
class SelectionInteractionTest : public ::testing::Test {
 protected:
  const QSizeF view{1440, 900};

  void SetUp() override { test::programHome(); }
  // Work still queued on the global pool must end here, or it would run on into the next test.
  void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }

  std::unique_ptr<Model> make(KVCaptureMode mode, Model::Purpose purpose = Model::Purpose::screenshot) {
    KVOverlayServices services = KVOverlayServices::live();
    // The live services are kept except for time and QR detection. The model is given a pointer to
    // clock_, a member of the fixture, so it must not outlive the test; the tests hold their
    // models as locals.
    services.scheduler = &clock_;
    services.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
    auto model = std::make_unique<Model>(screen(), 0, 1, mode, purpose, services);
    model->onWindowPick = [this](const KVCapturedWindow& w) { picked_.push_back(w.id); };
    model->onRecordConfirm = [this](const KVRecordTarget::Kind& kind) { records_.push_back(kind); };
    model->onDelayedConfirm = [this](const QRectF& r) { delayed_.push_back(r); };
    model->onAction = [this](ScreenshotAction a) { actions_.push_back(a); };
    return model;
  }

  void drag(SelectionInteraction& pointer, QPointF from, QPointF to) {
    pointer.press(from);
    pointer.moveTo((from + to) / 2, view);
    pointer.release(to, view);
  }
  // The hover comes first because a click acts on the window found under the pointer, which a
  // press alone does not set here.
  void click(SelectionInteraction& pointer, QPointF at) {
    pointer.hover(at);
    pointer.press(at);
    pointer.release(at + QPointF(2, 0), view);  // under the drag threshold
  }

  VirtualClock clock_{WallTime{}};
  std::vector<std::uint32_t> picked_;
  std::vector<KVRecordTarget::Kind> records_;
  std::vector<QRectF> delayed_;
  std::vector<ScreenshotAction> actions_;
};

TEST_F(SelectionInteractionTest, RegionClickPicksTheWindowUnderThePointer) {
  for (const auto purpose : {Model::Purpose::screenshot, Model::Purpose::record}) {
    auto model = make(KVCaptureMode::region, purpose);
    SelectionInteraction pointer(model.get());
    pointer.hover(QPointF(150, 150));
    EXPECT_EQ(model->hoveredWindowID(), 11u);
    EXPECT_EQ(spotlightHole(*model), QRectF(100, 100, 400, 300));
    click(pointer, QPointF(150, 150));
    EXPECT_EQ(model->subState(), Model::SubState::framing);
  }
  // One entry after two clicks: the recording model reported its window through onRecordConfirm
  // and not as a pick as well.
  EXPECT_EQ(picked_, std::vector<std::uint32_t>{11});
  ASSERT_EQ(records_.size(), 1u);
  const auto* window = std::get_if<KVRecordTarget::Window>(&records_[0]);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->id, 11u);
  EXPECT_EQ(window->rect, QRectF(100, 100, 400, 300));
}

TEST_F(SelectionInteractionTest, NoWindowIsOutlinedWithADelayOrADirectAction) {
  for (int variant = 0; variant < 2; ++variant) {
    auto model = make(KVCaptureMode::region);
    if (variant == 0) model->delaySeconds = 3;
    if (variant == 1) model->directAction = ScreenshotAction::save;
    SelectionInteraction pointer(model.get());
    click(pointer, QPointF(150, 150));
    // A direct action still tracks the hovered window, but nothing is offered for a click.
    if (variant == 0) {
      EXPECT_EQ(model->hoveredWindowID(), std::nullopt);
    }
    EXPECT_EQ(spotlightHole(*model), std::nullopt);
  }
  // Checked after both variants, so neither click reached the window at (150, 150).
  EXPECT_TRUE(picked_.empty());
}

TEST_F(SelectionInteractionTest, RegionDragsConfirmOnlyRectanglesOfSixPoints) {
  auto model = make(KVCaptureMode::region);
  SelectionInteraction pointer(model.get());
  pointer.press(QPointF(100, 100));
  pointer.moveTo(QPointF(105, 300), view);
  EXPECT_EQ(model->selection(), QRectF(100, 100, 5, 200));  // shown while dragging
  pointer.release(QPointF(105, 300), view);
  // A height of 200 does not make up for a width of 5: both sides need six points. The rejected
  // drag leaves no selection behind and the same pointer can start again, as the next drag shows
  // with exactly 6 by 6.
  EXPECT_EQ(model->selection(), std::nullopt);
  EXPECT_EQ(model->subState(), Model::SubState::framing);
  EXPECT_FALSE(pointer.dragMode());

  drag(pointer, QPointF(100, 100), QPointF(106, 106));
  EXPECT_EQ(model->selection(), QRectF(100, 100, 6, 6));
  EXPECT_EQ(model->subState(), Model::SubState::annotating);
}

// The same drag, 200 by 100 points, ends in three ways. A recording or a delayed capture hands the
// rectangle to its callback and stays in framing; a direct action reports the action itself.
TEST_F(SelectionInteractionTest, RegionDragByPurposeDelayAndDirectAction) {
  {
    auto model = make(KVCaptureMode::region, Model::Purpose::record);
    SelectionInteraction pointer(model.get());
    drag(pointer, QPointF(10, 10), QPointF(210, 110));
    EXPECT_EQ(model->subState(), Model::SubState::framing);
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(std::get<KVRecordTarget::Region>(records_[0]).rect, QRectF(10, 10, 200, 100));
  }
  {
    auto model = make(KVCaptureMode::region);
    model->delaySeconds = 5;
    SelectionInteraction pointer(model.get());
    drag(pointer, QPointF(10, 10), QPointF(210, 110));
    EXPECT_EQ(delayed_, std::vector<QRectF>{QRectF(10, 10, 200, 100)});
    EXPECT_EQ(model->subState(), Model::SubState::framing);
  }
  {
    auto model = make(KVCaptureMode::region);
    model->directAction = ScreenshotAction::pin;
    SelectionInteraction pointer(model.get());
    drag(pointer, QPointF(10, 10), QPointF(210, 110));
    EXPECT_EQ(actions_, std::vector<ScreenshotAction>{ScreenshotAction::pin});
  }
}

TEST_F(SelectionInteractionTest, WindowAndFullModeClicks) {
  auto window = make(KVCaptureMode::window);
  SelectionInteraction windowPointer(window.get());
  // The point lies outside window 11, which ends at (500, 400), so window 12 is picked.
  click(windowPointer, QPointF(700, 600));  // only the desktop-sized window is there
  EXPECT_EQ(picked_, std::vector<std::uint32_t>{12});
  windowPointer.hover(std::nullopt);
  EXPECT_EQ(window->hoveredWindowID(), std::nullopt);

  auto full = make(KVCaptureMode::full);
  SelectionInteraction fullPointer(full.get());
  click(fullPointer, QPointF(5, 5));
  EXPECT_EQ(full->selection(), QRectF(0, 0, 1440, 900));
  EXPECT_EQ(full->subState(), Model::SubState::annotating);

  auto recordFull = make(KVCaptureMode::full, Model::Purpose::record);
  SelectionInteraction recordPointer(recordFull.get());
  click(recordPointer, QPointF(5, 5));
  // A full-screen recording is reported by its kind and leaves the selection unset, unlike the
  // screenshot above, which selects the whole view and goes on to annotating.
  EXPECT_EQ(recordFull->selection(), std::nullopt);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<KVRecordTarget::Full>(records_[0]));
}

TEST_F(SelectionInteractionTest, AnnotatingDragsMoveAndResizeOnly) {
  auto model = make(KVCaptureMode::region);
  model->confirmSelection(QRectF(100, 100, 300, 200));
  SelectionInteraction pointer(model.get());
  // No tool: a drag inside moves, and stops at the right edge.
  drag(pointer, QPointF(110, 110), QPointF(2000, 110));
  EXPECT_EQ(model->selection(), QRectF(1140, 100, 300, 200));
  // With a tool a press inside leaves the selection alone, but a handle still resizes.
  model->setTool(KVAnnoTool::rect);
  drag(pointer, QPointF(1200, 200), QPointF(1300, 250));
  EXPECT_EQ(model->selection(), QRectF(1140, 100, 300, 200));
  // The press is outside the selection but sqrt(10² + 5²), about 11.2 points, from its top-left
  // corner, so it still takes the handle. The drop point is the fixed corner (1440, 300), which
  // leaves a size of zero.
  drag(pointer, QPointF(1140 - 10, 100 - 5), QPointF(1440, 300));  // tl dragged onto the far side
  EXPECT_EQ(model->selection(), QRectF(1440, 300, 0, 0));
  EXPECT_EQ(model->subState(), Model::SubState::annotating);  // no minimum applies
  EXPECT_EQ(selectionBorderRadius(*model), 2);
}

}  // namespace
}  // namespace kelvane
