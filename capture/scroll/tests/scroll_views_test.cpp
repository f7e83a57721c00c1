// The scrolling capture's views: where the preview panel goes and what a point on its card hits,
// the live preview card, the review card and the scroll frame, driven as a user drives them and
// checked on their painted pixels in both schemes; and the controller's use of the panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <deque>

#include "desktop_testing.h"
#include "hover.h"
#include "long_shot_review_panel.h"
#include "overlay_model.h"
#include "scroll_capture_controller.h"
#include "scroll_capture_overlay.h"
#include "scroll_page_fixture.h"
#include "scroll_preview_card.h"
#include "scroll_preview_panel.h"
#include "scroll_views_geometry.h"

namespace kelvane {
namespace {

using namespace scroll_views;
using Phase = ScrollCaptureModel::Phase;
using Placement = ScrollPanelPlacement;
using Scheme = ui::ColorScheme;
using SubState = KVOverlayModel::SubState;

// Drives the scrolling capture's pure geometry functions, its panel, card and review widgets, and
// a whole controller over an overlay model, and judges them by exact rectangles and by colours
// read from grabbed images. Placement, layout and band scaling are tested as plain calls; the
// preview card sits in a window fed straight from a ScrollCaptureModel. The last fixture replaces
// grabbing, pointer, clock and queues with fakes, so a wheel step is stitched before the call
// returns and time moves when a test advances it. Animations run on real time, which is why those
// checks wait or step the animation by hand.
const bool kApplication = test::addApplicationEnvironment<QApplication>("scroll-views");

// The point is rounded to the nearest integer and used directly as a pixel index, so logical
// coordinates match the image only while the grab has a device pixel ratio of 1. A point outside
// the image gives an invalid colour.
QColor at(const QImage& image, QPointF point) { return image.pixelColor(point.toPoint()); }

// Within 3 levels per channel (antialiasing and rounding aside).
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  // Alpha is left out of the comparison. With the default tolerance 200 against 203 passes and 200
  // against 204 fails, and one channel out of range is enough to fail.
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}
::testing::AssertionResult sameColor(const QColor& actual, const QColor& expected, int tolerance = 3) {
  // Returning an AssertionResult rather than a bool lets a failed EXPECT_TRUE print both colours.
  // The same result serves EXPECT_FALSE, where a wide tolerance makes the claim stronger: the
  // colours must differ by more than that in some channel.
  if (near(actual, expected, tolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual.name(QColor::HexArgb).toStdString() << " is not "
                                       << expected.name(QColor::HexArgb).toStdString();
}
// `over` drawn at its alpha on an opaque `under`.
QColor over(const QColor& top, const QColor& under) {
  // Ordinary source-over blending per channel: black at alpha 0.25 over white gives 0 * 0.25 + 1 *
  // 0.75 = 0.75. The result is opaque, so it can be compared with a pixel of a painted card.
  const double a = top.alphaF();
  return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a), top.greenF() * a + under.greenF() * (1 - a),
                          top.blueF() * a + under.blueF() * (1 - a));
}

QImage solid(QColor color, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

// The thumbnail holds two pixels per point, so a height of 100 gives 248 x 200 pixels that draw as
// 124 x 100 points. The segment's height is in points, and the fresh UUID keeps slices of the same
// colour distinct.
ScrollCaptureModel::PreviewSegment slice(QColor color, double height) {
  QImage thumb = solid(color, QSize(248, int(height * 2)));
  thumb.setDevicePixelRatio(2);
  return {QUuid::createUuid(), thumb, height};
}

// A 1440 x 900 display with a 32-pt top panel.
const QSizeF kScreen(1440, 900);

TEST(ScrollPanelPlacementTable, PlacementAndHitTest) {
  // The card is 148 pt wide, stands 16 pt off the selection and keeps 8 pt from the screen edge,
  // so an outside place needs 172 pt. The first case has exactly that: 1440 - 1268 = 172, card at
  // 1268 + 16 = 1284. Beside a selection the height limit is the selection's height but at least
  // 220, and a low card moves up: 900 - 8 - 220 = 672.
  const struct {
    const char* what;
    QRectF selection;
    Placement placement;
    QPointF card;
    double maxHeight;
    bool passThrough;
  } cases[] = {
      {"172 pt on the right win over a larger left side",
       {800, 100, 468, 300},
       Placement::outsideRight,
       {1284, 100},
       300,
       false},
      {"a 200-pt selection mid-screen: level with its top",
       {500, 350, 300, 200},
       Placement::outsideRight,
       {816, 350},
       220,
       false},
      {"near the bottom the card keeps 8 pt inside",
       {500, 750, 300, 140},
       Placement::outsideRight,
       {816, 672},
       220,
       false},
      {"a selection near the right edge: card on the left",
       {1200, 100, 230, 400},
       Placement::outsideLeft,
       {1036, 100},
       400,
       false},
      {"full screen: inside the top right, 12 pt in",
       {0, 0, 1440, 900},
       Placement::insideTopRight,
       {1280, 12},
       876,
       true},
      {"a full-width strip under 220 pt: screen top right below the panel",
       {0, 300, 1440, 219.9},
       Placement::screenTopRight,
       {1284, 40},
       220,
       false},
      {"a full-width strip of 220 pt has the card inside",
       {0, 300, 1440, 220},
       Placement::insideTopRight,
       {1280, 312},
       196,
       true},
  };
  // The inside placements take 12 pt off at both ends, so the full screen leaves 900 - 24 = 876
  // and the 220-pt strip leaves 196. At 219.9 pt the strip is too low for that and the card goes
  // to the screen's corner, 8 pt below the 32-pt panel at y = 40.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScrollPanelLayout layout = placeScrollPanel(c.selection, kScreen, 32);
    EXPECT_EQ(layout.placement, c.placement);
    EXPECT_EQ(layout.cardTopLeft, c.card);
    EXPECT_DOUBLE_EQ(layout.maxHeight, c.maxHeight);
    EXPECT_EQ(layout.passThrough, c.passThrough);
    // The window: 18 pt around the card and the 72-pt toast slot above it.
    EXPECT_EQ(layout.windowFrame, QRectF(c.card.x() - 18, c.card.y() - 90, 184, c.maxHeight + 108));
  }
  // Frames read from the screen: never inside the selection; beside it as usual.
  const ScrollPanelLayout screenRead = placeScrollPanel({0, 0, 1440, 900}, kScreen, 32, false);
  // The last argument false forbids the inside placement, since a card there would be part of the
  // frames read from the screen. The same full-screen selection then falls back to the corner,
  // with 900 - 40 - 8 = 852 pt of height, and takes the mouse itself.
  EXPECT_EQ(screenRead.placement, Placement::screenTopRight);
  EXPECT_EQ(screenRead.cardTopLeft, QPointF(1284, 40));
  EXPECT_DOUBLE_EQ(screenRead.maxHeight, 852);
  EXPECT_FALSE(screenRead.passThrough);
  EXPECT_EQ(placeScrollPanel({1200, 100, 230, 400}, kScreen, 32, false).placement, Placement::outsideLeft);

  // A card at (100, 100), 300 high: its bottom edge at 400, right edge at 248.
  const struct {
    // The points sit on both sides of each boundary, 0.1 pt apart where it matters. The close
    // target is the 30-pt square in the top right corner, x 218 to 248 and y 100 to 130; the
    // automatic scrolling button covers the rows from 76 to 48 pt above the bottom edge, 324 to
    // 352. Boundary points belong to the target.
    QPointF point;
    ScrollPanelHit hit;
  } hits[] = {
      {{99.9, 200}, ScrollPanelHit::none},  {{248.1, 200}, ScrollPanelHit::none},
      {{150, 400.1}, ScrollPanelHit::none}, {{218, 130}, ScrollPanelHit::close},
      {{248, 100}, ScrollPanelHit::close},  {{217.9, 110}, ScrollPanelHit::card},
      {{230, 130.1}, ScrollPanelHit::card}, {{150, 352}, ScrollPanelHit::autoToggle},
      {{150, 352.1}, ScrollPanelHit::card}, {{150, 324}, ScrollPanelHit::autoToggle},
      {{150, 323.9}, ScrollPanelHit::card}, {{150, 200}, ScrollPanelHit::card},
  };
  // The close square is tested against the card's own corner and the button against its bottom
  // edge, so the height of 300 passed here has to be the card's current height and not its limit.
  for (const auto& h : hits) {
    SCOPED_TRACE(QStringLiteral("%1, %2").arg(h.point.x()).arg(h.point.y()).toStdString());
    EXPECT_EQ(scrollPanelHit(h.point, QPointF(100, 100), 300), h.hit);
  }
  // Desktop points become overlay points by the display's origin.
  EXPECT_EQ(overlayFromGlobal(QPointF(1500, 130), QPointF(1440, 0)), QPointF(60, 130));
}

TEST(ScrollPreviewPanelWindow, PlacesPublishesAndMovesOnlyOnANewPlacement) {
  // The panel gets its display's rectangle in desktop coordinates, while the selections and hover
  // points it is given are relative to that display. The display starts at x = 1440 here, so a
  // missing or doubled shift shows up in the window frame.
  auto scroll = std::make_shared<ScrollCaptureModel>();
  ScrollPreviewPanelController panel(scroll, {}, QRect(1440, 0, 1440, 900), 32);
  panel.place(QRectF(800, 100, 468, 300), false);
  // An unanimated place has its whole effect before it returns: the window is visible and the
  // model carries the placement and the height limit that the card's view reads.
  EXPECT_TRUE(panel.window()->isVisible());
  EXPECT_EQ(scroll->panelPlacement(), Placement::outsideRight);
  EXPECT_EQ(scroll->panelMaxHeight(), 300);
  // On the second display: shifted by its origin.
  EXPECT_EQ(panel.windowFrame(), QRect(1440 + 1266, 10, 184, 408));
  // The frame follows from the card at (1284, 100): 18 pt to the left gives 1266, 90 pt up gives
  // 10, and the height is 300 + 108 = 408.
  EXPECT_EQ(panel.window()->geometry(), panel.windowFrame());
  EXPECT_FALSE(panel.window()->testAttribute(Qt::WA_WState_Hidden));

  // The same placement, animated: moves at once.
  panel.place(QRectF(800, 150, 468, 300), true);
  // The animation flag alone does not start a glide: the card stays on the right side, so
  // following the selection down by 50 pt takes effect in the same call.
  EXPECT_FALSE(panel.moving());
  EXPECT_EQ(panel.window()->geometry(), QRect(1440 + 1266, 60, 184, 408));
  // A new placement glides there.
  panel.place(QRectF(1200, 100, 230, 400), true);
  // The model learns the new placement at the start of the glide, while the window is still on its
  // way; code that needs the final position has to wait for moving() to turn false.
  EXPECT_EQ(scroll->panelPlacement(), Placement::outsideLeft);
  EXPECT_TRUE(panel.moving());
  // The glide ends where the new placement puts the window (its end, however long a loaded machine
  // takes to run it; the bound only catches one that never ends).
  EXPECT_TRUE(test::waitUntil([&] { return !panel.moving(); }, 60000));
  EXPECT_EQ(panel.window()->geometry(), panel.windowFrame());

  // Hover counts only in the pass-through placement.
  panel.updateHover(QPointF(1100, 150));
  // The point (1100, 150) does lie on the card, which spans x 1036 to 1184 in this placement. It
  // is not reported because a window that takes the mouse gets its own hover events.
  EXPECT_FALSE(scroll->panelHovered());
  panel.place(QRectF(0, 0, 1440, 900), false);
  EXPECT_TRUE(panel.isPassThrough());
  panel.updateHover(QPointF(1300, 50));
  // The inside card starts at (1280, 12), so (1300, 50) is on its body and left of the close
  // corner, which begins at x = 1398.
  EXPECT_TRUE(scroll->panelHovered());
  EXPECT_EQ(panel.hitTest(QPointF(1300, 50)), ScrollPanelHit::card);
  panel.updateHover(QPointF(600, 400));
  EXPECT_FALSE(scroll->panelHovered());
}

// The card in a window of its own size.
class PreviewCardTest : public ::testing::Test {
 protected:
  // Builds a new model and view, so a test may call it again for a clean card; the three counters
  // are not reset. The view gets the size the placement code gives its window, the card's limit
  // plus 108 pt for the margins and the toast slot.
  void make(Scheme scheme = Scheme::light, double maxHeight = 400) {
    scroll_ = std::make_shared<ScrollCaptureModel>();
    scroll_->setPanelMaxHeight(maxHeight);
    ScrollPreviewActions actions;
    actions.onComplete = [this] { ++completed_; };
    actions.onCancel = [this] { ++cancelled_; };
    actions.onToggleAuto = [this] { ++toggled_; };
    view_ = std::make_unique<ScrollPreviewPanelView>(scroll_, actions, scheme, false);
    view_->resize(184, int(maxHeight + 108));
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get(), 60000));
  }
  // Grabbing renders the widget at once, so a model change is visible in the image without waiting
  // for the event loop to paint.
  QImage shot() { return view_->grab().toImage(); }
  // The move comes first because hover state and cursor shape follow mouse movement, and a test
  // reads both after clicking. A click at a bare position would leave them as they were.
  void click(QPointF point) {
    QTest::mouseMove(view_.get(), point.toPoint());
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, point.toPoint());
  }

  std::shared_ptr<ScrollCaptureModel> scroll_;
  std::unique_ptr<ScrollPreviewPanelView> view_;
  int completed_ = 0, cancelled_ = 0, toggled_ = 0;
};

TEST_F(PreviewCardTest, TheStripKeepsTheNewestSlicesWithAFadeWhenItOverflows) {
  make();
  const QColor colours[] = {QColor(200, 30, 30), QColor(30, 160, 60), QColor(40, 60, 200)};
  // Three slices of 200 pt make 600, far more than the strip can show. The 400-pt card limit
  // leaves it 400 - 144 = 256 pt, so the newest slice fits whole, 56 pt of the second remain and
  // the first falls outside.
  for (const QColor& c : colours) scroll_->appendSegment(slice(c, 200));
  scroll_->setStats(1200, 3);
  // The slices slide while the strip grows, so colours at fixed distances from the bottom mean
  // something only after the growth has ended.
  ASSERT_TRUE(test::waitUntil([&] { return !view_->stripGrowing(); }, 3000));
  const QRectF strip = view_->stripRect();
  EXPECT_DOUBLE_EQ(strip.height(), 256);
  EXPECT_DOUBLE_EQ(scroll_->previewCardHeight(), 400);
  EXPECT_TRUE(view_->stripFadeShown());
  const QImage image = shot();
  // The newest slice whole at the bottom, the one before it above, the oldest cut off.
  EXPECT_TRUE(sameColor(at(image, {strip.center().x(), strip.bottom() - 8}), colours[2]));
  // 192 and 208 pt above the bottom lie on either side of the seam at 200, which pins down both
  // the order of the slices and their scale.
  EXPECT_TRUE(sameColor(at(image, {strip.center().x(), strip.bottom() - 192}), colours[2]));
  EXPECT_TRUE(sameColor(at(image, {strip.center().x(), strip.bottom() - 208}), colours[1]));
  // The fade lies over the top of the strip.
  EXPECT_FALSE(sameColor(at(image, {strip.center().x(), strip.top() + 3}), colours[1], 30));
  // 30 pt below the top is still the second slice, 226 pt above the bottom, and already clear of
  // the fade. Together with the point at 3 pt it bounds how far the fade may reach.
  EXPECT_TRUE(sameColor(at(image, {strip.center().x(), strip.top() + 30}), colours[1]));

  // A fresh card with a single short slice shows the opposite case: the strip shrinks to the
  // slice's 40 pt and the slice's colour is unveiled right at the top.
  make();
  scroll_->appendSegment(slice(colours[0], 40));
  EXPECT_DOUBLE_EQ(view_->stripRect().height(), 40);
  EXPECT_FALSE(view_->stripFadeShown());
  EXPECT_TRUE(sameColor(at(shot(), {view_->stripRect().center().x(), view_->stripRect().top() + 2}), colours[0]));
}

// New slices grow the strip in 0.14 s, driven here step by step: its height eases from the old to
// the new, the slices slide up from below and the new one fades in; not under reduced motion.
TEST_F(PreviewCardTest, NewSlicesGrowTheStripUnlessMotionIsReduced) {
  make();
  int resized = 0;
  view_->setOnCardResized([&] { ++resized; });
  const QColor red(200, 30, 30), green(30, 160, 60), blue(40, 60, 200);
  // The strip's rectangle is read again on every call because it changes while the card grows.
  // Measuring from the bottom keeps a sample on the same slice whatever the strip's height is.
  const auto colourAt = [&](double aboveBottom) {
    const QRectF strip = view_->stripRect();
    return at(shot(), {strip.center().x(), strip.bottom() - aboveBottom});
  };
  // The first slice takes the empty box's place at once.
  scroll_->appendSegment(slice(red, 100));
  EXPECT_FALSE(view_->stripGrowing());
  EXPECT_DOUBLE_EQ(view_->stripRect().height(), 100);

  // The second step is cut by the limit: 160 + 150 would be 310, but the strip stops at 256. That
  // covers growth in which part of the older slices leaves at the top.
  const struct {
    QColor colour;
    double height, from, to;
  } steps[] = {{green, 60, 100, 160}, {blue, 150, 160, 256}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.to);
    scroll_->appendSegment(slice(step.colour, step.height));
    ASSERT_TRUE(view_->stripGrowing());
    QVariantAnimation* growth = view_->stripAnimation();
    EXPECT_EQ(growth->duration(), 140);
    // Pausing takes the animation off the real clock, so the times set below give exact values on
    // a machine of any speed.
    growth->pause();
    growth->setCurrentTime(0);
    // Where it was: the new slice still below the strip's bottom edge.
    EXPECT_DOUBLE_EQ(view_->stripRect().height(), step.from);
    // The card is the strip plus a fixed 144 pt for everything else, also in the middle of the
    // growth.
    EXPECT_DOUBLE_EQ(view_->cardRect().height(), step.from + 144);
    EXPECT_FALSE(sameColor(colourAt(3), step.colour, 40));
    const int before = resized;
    growth->setCurrentTime(70);
    // 70 of 140 ms is a progress of 0.5, and the ease-out curve is beyond half by then. For the
    // first step the height is 100 + 60 * eased, so more than 130 pt.
    const double eased = ui::easeOutCurve().valueForProgress(0.5);
    EXPECT_GT(eased, 0.5);
    EXPECT_NEAR(view_->stripRect().height(), step.from + (step.to - step.from) * eased, 1e-9);
    // The owner of the window is told about sizes during the growth and not just about the final
    // one.
    EXPECT_GT(resized, before);
    // Half faded in, partly risen.
    const QColor half = colourAt(3);
    EXPECT_FALSE(sameColor(half, step.colour, 10));
    // Setting the time to the full duration makes Qt stop the animation even though it is paused,
    // so the growing state ends here without an event loop.
    growth->setCurrentTime(140);
    EXPECT_FALSE(view_->stripGrowing());
    EXPECT_DOUBLE_EQ(view_->stripRect().height(), step.to);
    EXPECT_DOUBLE_EQ(view_->cardRect().height(), scroll_->previewCardHeight());
    EXPECT_TRUE(sameColor(colourAt(3), step.colour));
    // Just above the new slice the one before it must show: 63 pt up is red after the 60-pt green
    // slice, and 153 pt up is green after the 150-pt blue one.
    EXPECT_TRUE(sameColor(colourAt(step.height + 3), step.colour == blue ? green : red));
  }

  // Reduced motion: the strip takes its new height at once.
  view_->setReduceMotion(true);
  scroll_->appendSegment(slice(red, 40));
  // The strip was already full at 256 pt, so this slice changes its content and not its height;
  // the samples at 3 and 43 pt sit on either side of the new 40-pt slice's upper edge.
  EXPECT_FALSE(view_->stripGrowing());
  EXPECT_TRUE(sameColor(colourAt(3), red));
  EXPECT_TRUE(sameColor(colourAt(43), blue));
}

TEST_F(PreviewCardTest, StatsDoneAndButtons) {
  make();
  // Before any statistics arrive both numbers are dashes rather than zeros. Later the pixel count
  // is grouped by thousands, 12345 becoming 12 345.
  EXPECT_EQ(view_->statsText(), QStringLiteral("共 — 像素 · — 段"));
  // Without slices Done is grey and does nothing.
  const QRectF done = view_->doneRect();
  // The sample sits 8 pt in from the button's left edge so that it hits the fill and not the
  // centred label.
  const QPointF doneFill(done.left() + 8, done.center().y());
  EXPECT_TRUE(sameColor(at(shot(), doneFill), QColor("#EFF3F9")));
  click(done.center());
  EXPECT_EQ(completed_, 0);
  EXPECT_EQ(view_->cursor().shape(), Qt::ArrowCursor);
  // The empty strip is no click target either.
  click(view_->stripRect().center());
  EXPECT_EQ(completed_, 0);

  scroll_->appendSegment(slice(Qt::gray, 100));
  scroll_->setStats(12345, 1);
  EXPECT_FALSE(view_->stripGrowing());
  EXPECT_EQ(view_->statsText(), QStringLiteral("共 12 345 像素 · 1 段"));
  // The card is shorter now: Done sits higher.
  const QRectF ready = view_->doneRect();
  EXPECT_TRUE(sameColor(at(shot(), QPointF(ready.left() + 8, ready.center().y())), QColor("#4E9BF8"), 24));
  click(ready.center());
  EXPECT_EQ(completed_, 1);
  EXPECT_EQ(view_->cursor().shape(), Qt::PointingHandCursor);
  click(view_->stripRect().center());
  // The strip is a second way to finish and calls the same action as Done, so the count goes from
  // 1 to 2.
  EXPECT_EQ(completed_, 2);
  EXPECT_EQ(view_->hovered(), ScrollPreviewPanelView::Part::strip);
  click(view_->closeRect().center());
  EXPECT_EQ(cancelled_, 1);
  click(view_->autoRect().center());
  EXPECT_EQ(toggled_, 1);
  // The close and automatic scrolling buttons must not also count as a click on the card's
  // finishing areas.
  EXPECT_EQ(completed_, 2);

  // Automatic scrolling running: the button in the accent's soft fill.
  scroll_->setAutoScrolling(true);
  // The button's fill need not have its final colour in the first paint, so the grab is repeated
  // until it matches or two seconds are over.
  EXPECT_TRUE(test::waitUntil(
      [&] {
        return sameColor(at(shot(), {view_->autoRect().left() + 6, view_->autoRect().center().y()}), QColor("#EAF3FF"));
      },
      2000));
}

// The card keeps its drawing between paints: each change it shows must still reach the screen.
TEST_F(PreviewCardTest, KeptLayersFollowSchemeHoverAndSlices) {
  make();
  scroll_->appendSegment(slice(QColor(200, 30, 30), 100));
  const QRectF card = view_->cardRect();
  // 6 pt inside the card's left edge is plain card background beside the strip, so the colour
  // there depends on the scheme alone.
  const QPointF body(card.left() + 6, card.center().y());
  EXPECT_TRUE(sameColor(at(shot(), body), QColor("#FFFFFF")));
  view_->setScheme(Scheme::dark);
  EXPECT_TRUE(sameColor(at(shot(), body), QColor("#131A24")));
  // Hovering the close button, then the strip (its pill in the centre).
  const QRectF close = view_->closeRect();
  QTest::mouseMove(view_.get(), close.center().toPoint());
  EXPECT_TRUE(sameColor(at(shot(), close.topLeft() + QPointF(3, 9)), QColor("#212C3A")));
  const QRectF strip = view_->stripRect();
  // The same point, 30 pt left of the strip's centre, is read before and after hovering: it shows
  // the slice first and the pill later. A strip layer kept too long would leave the red in place.
  EXPECT_TRUE(sameColor(at(shot(), strip.center() + QPointF(-30, 0)), QColor(200, 30, 30)));
  QTest::mouseMove(view_.get(), strip.center().toPoint());
  EXPECT_TRUE(sameColor(at(shot(), strip.center() + QPointF(-30, 0)), QColor("#1B2532")));
  // Leaving the close button has to redraw it as well; otherwise its hover fill would stay behind
  // while the strip is hovered.
  EXPECT_FALSE(sameColor(at(shot(), close.topLeft() + QPointF(3, 9)), QColor("#212C3A")));
  // A new slice at the bottom, once the strip has grown.
  scroll_->appendSegment(slice(QColor(30, 160, 60), 50));
  ASSERT_TRUE(test::waitUntil([&] { return !view_->stripGrowing(); }, 3000));
  EXPECT_TRUE(
      sameColor(at(shot(), {view_->stripRect().center().x(), view_->stripRect().bottom() - 4}), QColor(30, 160, 60)));
}

TEST_F(PreviewCardTest, OnlyTheMismatchToastShowsAboveTheCard) {
  make();
  scroll_->setToast(ScrollCaptureModel::ToastKind::maxReached);
  // An absence cannot be waited for, so the event loop gets 50 ms in which a wrongly shown toast
  // would appear.
  QTest::qWait(50);
  EXPECT_FALSE(view_->toastShown());
  scroll_->setToast(ScrollCaptureModel::ToastKind::mismatch);
  EXPECT_TRUE(test::waitUntil([&] { return view_->toastShown(); }, 2000));
  const QRectF toast = view_->toastRect();
  // The toast has to fit the slot above the card: at least 8 pt of air below it, and not into the
  // 18-pt margin at the top of the window.
  EXPECT_LE(toast.bottom(), view_->cardRect().top() - 8);
  EXPECT_GE(toast.top(), 18);
  scroll_->setToast(std::nullopt);
  EXPECT_TRUE(test::waitUntil([&] { return !view_->toastShown(); }, 2000));
}

TEST_F(PreviewCardTest, StatusDotColoursByPhaseInBothSchemes) {
  const struct {
    Phase phase;
    const char* light;
    const char* dark;
  } cases[] = {
      {Phase::armed, "#3D86F5", "#3D86F5"},
      {Phase::bottom, "#1FAE76", "#34D6A0"},
      {Phase::paused, "#B54708", "#FDB022"},
  };
  for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.light);
      // A new card for each phase keeps the colour of the previous one from leaking into the
      // sample.
      make(scheme);
      scroll_->setPhase(c.phase);
      QTest::qWait(200);
      const QRectF card = view_->cardRect();
      // The dot's centre lies 14 pt right of and 19 pt below the card's top left corner.
      const QPointF dot(card.left() + 10 + 4, card.top() + 10 + 9);
      EXPECT_TRUE(sameColor(at(shot(), dot), QColor(scheme == Scheme::light ? c.light : c.dark)));
    }
    // One picture per scheme is saved after the inner loop, so it shows the last case, the paused
    // card.
    test::saveWindowScreenshot(view_.get(), QStringLiteral("scroll"),
                               scheme == Scheme::light ? QStringLiteral("card-light") : QStringLiteral("card-dark"));
  }
  // Capturing: the dot breathes, unless motion is reduced.
  make();
  scroll_->setPhase(Phase::capturing);
  EXPECT_TRUE(view_->dotPulsing());
  view_->setReduceMotion(true);
  // The phase has to leave capturing and come back, since the pulse is decided when a phase is
  // entered. Setting capturing twice in a row would not exercise that under reduced motion.
  scroll_->setPhase(Phase::paused);
  scroll_->setPhase(Phase::capturing);
  EXPECT_FALSE(view_->dotPulsing());
  scroll_->bounceBottom();
  EXPECT_EQ(view_->bounceScale(), 1.0);
  view_->setReduceMotion(false);
  scroll_->bounceBottom();
  // The bounce begins at its largest scale at once and settles back to 1.0, so the peak can be
  // checked without catching a moment in the middle.
  EXPECT_DOUBLE_EQ(view_->bounceScale(), 1.035);
  EXPECT_TRUE(test::waitUntil([&] { return view_->bounceScale() == 1.0; }, 3000));
}

TEST(ScrollReviewLayout, ImageAreaAndSizeText) {
  // The image is the card's width less 32 pt, and its height keeps the proportions: 368 * 12000 /
  // 3000 = 1472. The area showing it is capped at 684 - 50 - 56 = 578 pt, and the rest has to be
  // scrolled to.
  const ReviewLayout big = reviewLayout(QSizeF(3000, 12000), 400, 684, 50, 56);
  EXPECT_EQ(big.image, QSizeF(368, 1472));
  EXPECT_DOUBLE_EQ(big.areaHeight, 578);
  EXPECT_DOUBLE_EQ(big.cardHeight, 684);
  const ReviewLayout small = reviewLayout(QSizeF(1000, 200), 320, 684, 50, 56);
  EXPECT_DOUBLE_EQ(small.image.width(), 288);
  EXPECT_DOUBLE_EQ(small.image.height(), 57.6);
  // A short image needs no scrolling: 288 * 200 / 1000 = 57.6, and 24 pt of padding make 81.6. A
  // width of zero must not be divided by, so it gives a height of 0 and leaves just the padding.
  EXPECT_DOUBLE_EQ(small.areaHeight, 81.6);
  const ReviewLayout empty = reviewLayout(QSizeF(0, 500), 320, 684, 50, 56);
  EXPECT_DOUBLE_EQ(empty.image.height(), 0);
  EXPECT_DOUBLE_EQ(empty.areaHeight, 24);
  EXPECT_EQ(reviewSizeText(QSizeF(1200, 12480)), QStringLiteral("1 200 × 12 480 px"));
  EXPECT_EQ(reviewSizeText(QSizeF(640, 900)), QStringLiteral("640 × 900 px"));
  // The card's width follows the selection's within 320 to 560 pt.
  EXPECT_EQ(reviewCardWidth(900), 560);
  EXPECT_EQ(reviewCardWidth(100), 320);
  EXPECT_EQ(reviewCardWidth(400), 400);
}

// The review's drawn copy in bands: made only where drawn, and stitched together the same as one
// smooth scaling of the whole (sharp one-row stripes would show any band that starts off its row).
TEST(ScrollReviewBands, MadeWhereDrawnAndSeamless) {
  QImage source(700, 6007, QImage::Format_RGB32);
  for (int y = 0; y < source.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(source.scanLine(y));
    // Neighbouring rows differ strongly in every channel, and the pattern also varies along x, so
    // a band sampled from a slightly wrong source row gives a large difference instead of one
    // hidden in a flat colour.
    for (int x = 0; x < source.width(); ++x)
      row[x] = y % 2 == 0 ? qRgb(250, (x + y) & 0xFF, 20) : qRgb(10, (x * 3) & 0xFF, (y / 7) & 0xFF);
  }
  // Reduced in bands; too short for bands; enlarged, in one band.
  const struct {
    QSize pixels;
    bool banded;
  } cases[] = {{{368, 3158}, true}, {{736, 2000}, true}, {{300, 500}, false}, {{700, 9000}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixels.height());
    ScaledBands bands;
    bands.reset(source, c.pixels);
    EXPECT_EQ(bands.bandCount() > 1, c.banded);
    // Setting the source plans the bands and scales nothing; the work is put off until a draw or a
    // request for the whole.
    EXPECT_EQ(bands.bandsMade(), 0);
    // The list has one entry more than there are bands: the last is the total height, closing the
    // final band. That is why the count of reached bands further down stops at end() - 1.
    const std::vector<int> tops = bands.bandTops();
    ASSERT_EQ(tops.back(), c.pixels.height());
    for (size_t i = 1; c.banded && i < tops.size(); ++i) {
      EXPECT_GE(tops[i] - tops[i - 1], 64);
      EXPECT_LE(tops[i] - tops[i - 1], 2 * ScaledBands::kBandRows);
    }
    // A paint of the first 300 rows makes only the bands they reach.
    QImage target(c.pixels.width(), 300, QImage::Format_ARGB32_Premultiplied);
    {
      // The painter lives in its own block so that it has finished with the target before pixels
      // are read from it.
      QPainter p(&target);
      bands.draw(p, QPointF(0, 0), 1, QRectF(0, 0, c.pixels.width(), 300));
    }
    // A band is reached when its top is above row 300, even if most of it lies below. Tops at 0,
    // 256 and 512, for instance, would make it two.
    const int reached = int(std::count_if(tops.begin(), tops.end() - 1, [](int top) { return top < 300; }));
    EXPECT_EQ(bands.bandsMade(), reached);
    const QImage stitched = bands.stitched();
    EXPECT_EQ(bands.bandsMade(), bands.bandCount());
    const QImage whole = source.scaled(c.pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A pixel from the partial paint must equal the reference exactly, so drawing a band neither
    // shifts nor rescales it.
    EXPECT_EQ(target.pixel(5, 150), whole.pixel(5, 150));
    int worst = 0;
    for (int y = 0; y < whole.height(); ++y)
      for (int x = 0; x < whole.width(); ++x) {
        const QRgb a = stitched.pixel(x, y), b = whole.pixel(x, y);
        // Keeps the largest difference of any colour channel over the whole image. Up to 4 levels
        // are accepted as rounding, far below what a band shifted by a row would give with these
        // stripes.
        worst = std::max(
            {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      }
    EXPECT_LE(worst, 4);
  }
  // A missing source and a target without width both give the null state, and asking that state
  // for the stitched image returns a null image instead of failing.
  ScaledBands none;
  none.reset(QImage(), QSize(100, 100));
  EXPECT_TRUE(none.isNull());
  none.reset(source, QSize(0, 100));
  EXPECT_TRUE(none.isNull());
  EXPECT_TRUE(none.stitched().isNull());
}

// The review card scales the rows its scroll area shows, and the rest as they scroll into view.
TEST(ScrollReviewPanel, ScalesTheRowsInViewFirst) {
  auto scroll = std::make_shared<ScrollCaptureModel>();
  QImage tall(700, 7000, QImage::Format_RGB32);
  tall.fill(QColor(90, 140, 200));
  // The picture handed over is half the size of the long image it stands for. At a card width of
  // 400 it is drawn 368 pt wide and 3680 pt high, many times the visible area.
  scroll->setReview(tall, QSizeF(1400, 14000));
  LongShotReviewPanel panel(scroll, 400, 684, Scheme::light);
  const ScaledBands& shown = panel.shownImage();
  ASSERT_GT(shown.bandCount(), 4);
  // Creating the panel scales nothing; the grab below paints it and causes the first bands to be
  // made.
  EXPECT_EQ(shown.bandsMade(), 0);
  const QImage first = panel.grab().toImage();
  const int made = shown.bandsMade();
  EXPECT_GE(made, 1);
  EXPECT_LT(made, shown.bandCount() / 2);
  const QRectF card = panel.cardRect();
  // 40 pt under the 50-pt bar at the top of the card is inside the visible image; the matching
  // sample after scrolling lies 40 pt above the 56-pt bar at the bottom.
  EXPECT_TRUE(sameColor(at(first, {card.center().x(), card.top() + 50 + 40}), QColor(90, 140, 200)));
  QScrollBar* bar = panel.scrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum());
  const QImage last = panel.grab().toImage();
  EXPECT_TRUE(sameColor(at(last, {card.center().x(), card.bottom() - 56 - 40}), QColor(90, 140, 200)));
  EXPECT_GT(shown.bandsMade(), made);
  // Jumping straight to the end skips the middle, whose bands must still be missing. Scaling
  // everything up to the current position would fail here.
  EXPECT_LT(shown.bandsMade(), shown.bandCount());
}

TEST(ScrollFrameGeometry, HintPlaceAndResizeClamp) {
  // 40 pt left below, 100 free above: above the selection.
  EXPECT_EQ(hintCenter(QRectF(400, 100, 300, 760), kScreen), QPointF(550, 71));
  // The hint's centre is 29 pt from the selection's edge: 400 + 29 = 429 below it, 100 - 29 = 71
  // above it. Inside a full-screen selection it is 900 - 29 = 871.
  EXPECT_EQ(hintCenter(QRectF(400, 100, 300, 300), kScreen), QPointF(550, 429));
  // The whole screen: inside, above its bottom edge.
  EXPECT_EQ(hintCenter(QRectF(0, 0, 1440, 900), kScreen), QPointF(720, 871));
  // Centred at x = 50: kept at 200; a narrow screen too.
  EXPECT_EQ(hintCenter(QRectF(0, 100, 100, 100), kScreen).x(), 200);
  // The lower bound wins where both cannot hold: on a 300-pt screen the centre of 150 is moved to
  // 200. On the wide screen the range is 200 to 1240, so 1390 becomes 1240.
  EXPECT_EQ(hintCenter(QRectF(0, 100, 300, 100), QSizeF(300, 900)).x(), 200);
  EXPECT_EQ(hintCenter(QRectF(1340, 100, 100, 100), kScreen).x(), 1240);
  // Clamping cuts off what sticks out instead of moving the rectangle, so the right edge stays at
  // 400. One that lies wholly outside keeps its origin and gets a size of 1 x 1, so it is never
  // empty or negative.
  EXPECT_EQ(clampToScreen(QRectF(-50, 100, 450, 300), kScreen), QRectF(0, 100, 400, 300));
  EXPECT_EQ(clampToScreen(QRectF(1500, 950, 10, 10), kScreen), QRectF(1500, 950, 1, 1));
}

// The scroll frame and the review card over an overlay model, with a controller on a fake desktop.
class ScrollFrameTest : public ::testing::Test {
 protected:
  // Two tests call this themselves inside a loop to start over, so it has to rebuild the model and
  // overlay completely. It does not touch the counters and image lists, which carry on from one
  // pass to the next.
  void SetUp() override {
    test::programHome();
    KVCapturedScreen captured;
    captured.pointSize = kScreen;
    captured.scale = 1;
    captured.image = QImage(1440, 900, QImage::Format_RGB32);
    captured.image.fill(QColor(90, 100, 110));
    KVOverlayServices o;
    o.scheduler = &clock_;
    o.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
    o.preferences = [this] { return Preferences(prefs_); };
    model_ =
        std::make_unique<KVOverlayModel>(captured, 0, 1, KVCaptureMode::region, KVOverlayModel::Purpose::screenshot, o);
    model_->setSelection(QRectF(300, 200, 400, 400));
    model_->setSubState(SubState::annotating);
    overlay_ = std::make_unique<QWidget>();
    overlay_->resize(1440, 900);
    // The frame is attached before a controller exists; it appears once make() has put one into
    // the model.
    ScrollCaptureOverlay::attach(*model_, *overlay_);
  }
  void TearDown() override {
    // The controller works on the model by reference and the frame shows its state, so it is let
    // go first, while both the model and the overlay still exist.
    if (model_) model_->scrollController.reset();
    overlay_.reset();
  }

  void make(bool withPanel = false) {
    ScrollCaptureServices s;
    s.scheduler = &clock_;
    // Media time is derived from the same virtual clock as the scheduler, so timestamps and timers
    // advance together and a 200 ms step means 200 ms to both.
    s.mediaTime = [this] { return std::chrono::duration<double>(clock_.now() - WallTime{}).count(); };
    s.pointer = [this] { return pointer_; };
    // The requested rectangle is ignored: a frame is the part of the page starting at top_, and a
    // test scrolls by changing that number before it reports a wheel event.
    s.grab = [this](const QRectF&) { return page_.frame(top_); };
    // The handlers are kept so that a test can call wheel and leftReleased itself; the watch
    // returned in exchange is a plain base object.
    s.monitor = [this](PointerWatch::Handlers handlers) {
      handlers_ = std::move(handlers);
      return std::make_unique<PointerWatch>();
    };
    s.copy = [this](const QImage& image) {
      // The capture is closed by the time the image reaches the clipboard.
      copiedAfterClose_ = closed_ > 0 && !model_->scrollController;
      copied_.push_back(image);
      return true;
    };
    s.pin = [this](const QImage& image, const QRectF&) { pinned_.push_back(image); };
    s.availableArea = [] { return QRectF(0, 0, 1440, 868); };
    s.scale = [] { return 1.0; };
    // Stitching jobs and the way back to the main thread both run inline, so results are in the
    // model when the triggering call returns and no test has to wait for a worker.
    s.stitchQueue = [](std::function<void()> job) { job(); };
    s.toMain = [](std::function<void()> job) { job(); };
    if (withPanel)
      s.makePreviewPanel = [](std::shared_ptr<ScrollCaptureModel> scroll, ScrollPreviewActions actions) {
        return std::make_unique<ScrollPreviewPanelController>(std::move(scroll), std::move(actions),
                                                              QRect(0, 0, 1440, 900), 32);
      };
    // The model holds the owning pointer and controller_ is a plain shortcut to it, valid only
    // until the capture closes. The controller is stored in the model before start().
    auto made = std::make_shared<KVScrollCaptureController>(
        *model_, s, [this](const QImage& image) { saved_.push_back(image); }, [this] { ++closed_; });
    controller_ = made.get();
    model_->scrollController = made;
    made->start();
    overlay_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay_.get(), 60000));
  }
  // Down the page in wheel clicks, each stitched at once, then Return.
  void captureAndReview(int clicks = 3) {
    // The pointer goes into the selection first, as a user's would. The page then moves 90 rows
    // per click, and the 200 ms on the virtual clock let the work scheduled by the wheel event
    // run.
    pointer_ = model_->selection()->center();
    for (int i = 1; i <= clicks; ++i) {
      top_ = i * 90;
      handlers_.wheel(0, -1);
      clock_.advance(std::chrono::milliseconds(200));
    }
    controller_->handleKeyDown(key(OverlayKey::Code::returnKey));
    ASSERT_EQ(controller_->scroll().phase(), Phase::review);
  }
  static OverlayKey key(OverlayKey::Code code) {
    OverlayKey k;
    k.code = code;
    return k;
  }
  ScrollCaptureOverlay* frame() { return ScrollCaptureOverlay::on(*overlay_); }
  QImage shot() { return overlay_->grab().toImage(); }

  VirtualClock clock_{WallTime{} + std::chrono::hours(1)};
  QString prefs_ =
      test::programHome().path() + QStringLiteral("/frame-%1.ini").arg(QUuid::createUuid().toString(QUuid::Id128));
  std::unique_ptr<KVOverlayModel> model_;
  std::unique_ptr<QWidget> overlay_;
  KVScrollCaptureController* controller_ = nullptr;
  test::ScrollPage page_ = test::ScrollPage::make(400, 6000, 400, 0, 0, 9);
  int top_ = 0;
  PointerWatch::Handlers handlers_;
  QPointF pointer_{100, 100};
  int closed_ = 0;
  bool copiedAfterClose_ = false;
  std::vector<QImage> copied_, saved_, pinned_;
};

TEST_F(ScrollFrameTest, HintTextAndColourFollowThePhaseAndOverrides) {
  make();
  ASSERT_TRUE(frame());
  ScrollCaptureModel& s = controller_->scroll();
  // The table separates text from colour. Automatic scrolling decides the text over both phase and
  // override, while the colour still follows the phase; the fixed-header override brings the
  // warning colour along, the upward one keeps the normal white.
  const struct {
    Phase phase;
    std::optional<ScrollCaptureModel::HintOverride> hint;
    bool autoScrolling;
    const char* key;
    QColor colour;
  } cases[] = {
      {Phase::armed, std::nullopt, false, "desktop.screenshot.scroll.hint.armed", QColor::fromRgbF(1, 1, 1, 0.88)},
      {Phase::capturing, std::nullopt, false, "desktop.screenshot.scroll.hint.capturing",
       QColor::fromRgbF(1, 1, 1, 0.88)},
      {Phase::paused, std::nullopt, false, "desktop.screenshot.scroll.hint.paused", QColor("#FFE1B8")},
      {Phase::bottom, std::nullopt, false, "desktop.screenshot.scroll.hint.bottom", QColor("#C9F3DE")},
      {Phase::capturing, ScrollCaptureModel::HintOverride::upReview, false, "desktop.screenshot.scroll.hint.up",
       QColor::fromRgbF(1, 1, 1, 0.88)},
      {Phase::capturing, ScrollCaptureModel::HintOverride::fixedHeader, false,
       "desktop.screenshot.scroll.toast.fixedHeader", QColor("#FFE1B8")},
      {Phase::paused, std::nullopt, true, "desktop.screenshot.scroll.auto.hint", QColor("#FFE1B8")},
      {Phase::bottom, ScrollCaptureModel::HintOverride::upReview, true, "desktop.screenshot.scroll.auto.hint",
       QColor("#C9F3DE")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    s.setPhase(c.phase);
    s.setHintOverride(c.hint);
    s.setAutoScrolling(c.autoScrolling);
    EXPECT_STREQ(ScrollCaptureOverlay::hintKey(s), c.key);
    EXPECT_EQ(ScrollCaptureOverlay::hintColor(s), c.colour);
  }
  // The last case left automatic scrolling and an override set, and both would outlive the loop.
  // The hint then sits at the selection's centre x of 500 and at 600 + 29 = 629.
  s.setAutoScrolling(false);
  s.setHintOverride(std::nullopt);
  s.setPhase(Phase::armed);
  // Below the selection, centred on it.
  EXPECT_EQ(frame()->hintRect().center(), QPointF(500, 629));
  s.flashHint();
  EXPECT_TRUE(frame()->hintDimmed());
  EXPECT_TRUE(test::waitUntil([&] { return !frame()->hintDimmed(); }, 2000));
}

TEST_F(ScrollFrameTest, HandlesOnlyWhileArmedAndTheirDragResizes) {
  make();
  const QRectF s = *model_->selection();
  // A handle: white inside its blue ring.
  EXPECT_TRUE(sameColor(at(shot(), s.topLeft()), Qt::white));
  EXPECT_TRUE(sameColor(at(shot(), QPointF(s.center().x(), s.bottom())), Qt::white));
  test::saveWindowScreenshot(overlay_.get(), QStringLiteral("scroll"), QStringLiteral("frame-armed"));

  // tl dragged past the bottom-right corner: normalised.
  QTest::mousePress(frame(), Qt::LeftButton, {}, QPoint(302, 202));
  // The press is 2 pt off the corner, inside the handle's reach. The corner then takes the
  // pointer's own position, not its movement: released at (800, 700) against the fixed corner
  // (700, 600), it gives exactly 100 x 100.
  QTest::mouseMove(frame(), QPoint(400, 300));
  EXPECT_TRUE(frame()->resizeDrag());
  QTest::mouseMove(frame(), QPoint(800, 700));
  QTest::mouseRelease(frame(), Qt::LeftButton, {}, QPoint(800, 700));
  EXPECT_EQ(model_->selection(), QRectF(700, 600, 100, 100));
  EXPECT_FALSE(frame()->resizeDrag());
  // The left edge dragged past the screen's edge stops at 0 and keeps the right edge.
  QTest::mousePress(frame(), Qt::LeftButton, {}, QPoint(700, 650));
  // After the flip the left handle is at (700, 650), the middle of the new left edge. Ending at
  // -80 must give 0 with the right edge still at 800; shifting the rectangle back would have kept
  // a width of 880.
  QTest::mouseMove(frame(), QPoint(600, 650));
  QTest::mouseMove(frame(), QPoint(-80, 650));
  QTest::mouseRelease(frame(), Qt::LeftButton, {}, QPoint(-80, 650));
  EXPECT_EQ(model_->selection(), QRectF(0, 600, 800, 100));
  // A drag that starts away from every handle changes nothing.
  QTest::mousePress(frame(), Qt::LeftButton, {}, QPoint(400, 650));
  QTest::mouseMove(frame(), QPoint(420, 660));
  QTest::mouseMove(frame(), QPoint(20, 660));
  QTest::mouseRelease(frame(), Qt::LeftButton, {}, QPoint(20, 660));
  EXPECT_EQ(model_->selection(), QRectF(0, 600, 800, 100));

  // Capturing: no handles; the glow breathes.
  pointer_ = QPointF(400, 650);
  handlers_.wheel(0, -1);
  EXPECT_EQ(controller_->scroll().phase(), Phase::capturing);
  EXPECT_TRUE(frame()->breathing());
  // The point is the middle of the bottom edge, where an armed frame has a white handle. The drag
  // from the same place shows that the handle is gone for the mouse as well and not just
  // unpainted.
  EXPECT_FALSE(sameColor(at(shot(), QPointF(400, 700)), Qt::white, 40));
  QTest::mousePress(frame(), Qt::LeftButton, {}, QPoint(400, 700));
  QTest::mouseMove(frame(), QPoint(400, 760));
  QTest::mouseRelease(frame(), Qt::LeftButton, {}, QPoint(400, 760));
  EXPECT_EQ(model_->selection(), QRectF(0, 600, 800, 100));
  frame()->setReduceMotion(true);
  // Leaving and re-entering the capturing phase makes the frame decide about the glow again, now
  // with reduced motion set.
  controller_->scroll().setPhase(Phase::paused);
  controller_->scroll().setPhase(Phase::capturing);
  EXPECT_FALSE(frame()->breathing());
}

TEST_F(ScrollFrameTest, ReviewCardWidthBubbleAndActions) {
  model_->setSelection(QRectF(200, 100, 900, 500));
  make();
  captureAndReview();
  LongShotReviewPanel* review = frame()->reviewPanel();
  ASSERT_TRUE(review);
  // The selection is 900 pt wide, so the card is held at its maximum. Its centre is the screen's,
  // (720, 450), and not the selection's at (650, 350).
  EXPECT_EQ(review->cardRect().width(), 560);
  const QPointF centre = review->mapTo(overlay_.get(), review->cardRect().center());
  EXPECT_NEAR(centre.x(), 720, 1);
  EXPECT_NEAR(centre.y(), 450, 1);
  const QSizeF pixels = controller_->scroll().reviewPixelSize();
  EXPECT_EQ(review->sizeText(), reviewSizeText(pixels));
  // The drawn copy is made at the card's image size.
  const double ratio = review->devicePixelRatioF();
  // The scaled copy is in device pixels and the layout in points, hence the division; one unit is
  // allowed for rounding to whole pixels.
  EXPECT_NEAR(review->shownImage().pixels().width() / ratio, review->layout().image.width(), 1);
  EXPECT_NEAR(review->shownImage().pixels().height() / ratio, review->layout().image.height(), 1);

  // Close, close, Back and Esc: only the bubble.
  const auto clickOn = [&](LongShotReviewPanel::Part part) {
    // The part's rectangle is looked up for each click, and the move before the press gives the
    // panel its hover state as a real mouse would.
    const QPoint at = review->partRect(part).center().toPoint();
    QTest::mouseMove(review, at);
    QTest::mouseClick(review, Qt::LeftButton, {}, at);
  };
  ScrollCaptureModel& s = controller_->scroll();
  clickOn(LongShotReviewPanel::Part::close);
  // The close button toggles the bubble: shown, hidden and shown again over three clicks. Esc asks
  // the same question, so an unsaved image is not lost by one key or click.
  EXPECT_TRUE(s.unsavedBubbleVisible());
  clickOn(LongShotReviewPanel::Part::close);
  EXPECT_FALSE(s.unsavedBubbleVisible());
  clickOn(LongShotReviewPanel::Part::close);
  EXPECT_TRUE(test::waitUntil([&] { return review->bubbleShown(); }, 2000));
  clickOn(LongShotReviewPanel::Part::back);
  EXPECT_FALSE(s.unsavedBubbleVisible());
  controller_->handleKeyDown(key(OverlayKey::Code::escape));
  EXPECT_TRUE(s.unsavedBubbleVisible());
  EXPECT_EQ(s.phase(), Phase::review);
  EXPECT_EQ(closed_, 0);

  // Discard: one log line, the capture closed without saving.
  clickOn(LongShotReviewPanel::Part::discard);
  EXPECT_EQ(closed_, 1);
  EXPECT_TRUE(saved_.empty() && copied_.empty() && pinned_.empty());
  const auto discards = [] {
    return test::loggedText(test::programHome()).count(QStringLiteral("滚动截图速览丢弃（未保存）"));
  };
  // First wait for the entry to reach the log, then give a second one 100 ms to turn up; checking
  // for exactly one straight away could miss a duplicate.
  EXPECT_TRUE(test::waitUntil([&] { return discards() >= 1; }, 3000));
  QTest::qWait(100);
  EXPECT_EQ(discards(), 1);
  // The frame is removed through a deferred delete, which is carried out here so that the lookup
  // afterwards finds nothing.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(frame());
}

TEST_F(ScrollFrameTest, CopyClosesFirstPinAndSaveHandTheImageOn) {
  for (const auto part :
       {LongShotReviewPanel::Part::copy, LongShotReviewPanel::Part::pin, LongShotReviewPanel::Part::save}) {
    // Each action ends the capture, so every pass needs a new model, overlay and controller.
    SetUp();
    make();
    captureAndReview();
    // The image is taken before the button is pressed, because the controller that provides it is
    // gone afterwards.
    const QImage full = controller_->fullImage();
    frame()->reviewPanel()->activate(part);
    if (part == LongShotReviewPanel::Part::copy) {
      ASSERT_EQ(copied_.size(), 1u);
      EXPECT_TRUE(copiedAfterClose_);
      EXPECT_EQ(copied_.front(), full);
    }
    if (part == LongShotReviewPanel::Part::pin) {
      EXPECT_EQ(pinned_.size(), 1u);
    }
    if (part == LongShotReviewPanel::Part::save) {
      EXPECT_EQ(saved_.size(), 1u);
    }
    EXPECT_EQ(model_->scrollController, nullptr);
    // The setup does not empty these lists, and the size checks expect exactly one image per pass.
    // closed_ keeps counting, so copy has to stay first for the closed-before-copy check to rest
    // on its own pass.
    copied_.clear(), pinned_.clear(), saved_.clear();
  }
}

TEST_F(ScrollFrameTest, AGoneCaptureLeavesEveryButtonInert) {
  make();
  captureAndReview();
  // The review panel outlives its capture only until the frame goes; its buttons do nothing then.
  auto scroll = controller_->scrollModel();
  LongShotReviewPanel orphan(scroll, 400, 684, Scheme::light);
  model_->scrollController.reset();
  EXPECT_FALSE(scroll->controller);
  // The log is shared with the other tests of this process and may already hold such lines, so the
  // counts before and after are compared.
  const int before = int(test::loggedText(test::programHome()).count(QStringLiteral("滚动截图速览丢弃")));
  for (const auto part :
       {LongShotReviewPanel::Part::close, LongShotReviewPanel::Part::save, LongShotReviewPanel::Part::pin,
        LongShotReviewPanel::Part::copy, LongShotReviewPanel::Part::discard, LongShotReviewPanel::Part::back})
    orphan.activate(part);
  EXPECT_FALSE(scroll->unsavedBubbleVisible());
  EXPECT_TRUE(copied_.empty() && pinned_.empty() && saved_.empty());
  EXPECT_EQ(test::loggedText(test::programHome()).count(QStringLiteral("滚动截图速览丢弃")), before);
  // No review image and a zero width: an empty area, nothing drawn.
  auto bare = std::make_shared<ScrollCaptureModel>();
  bare->setReview(QImage(), QSizeF(0, 300));
  LongShotReviewPanel empty(bare, 320, 684, Scheme::dark);
  EXPECT_DOUBLE_EQ(empty.layout().areaHeight, 24);
  EXPECT_TRUE(empty.shownImage().isNull());
  // Grabbing forces a paint without an image, the path on which a missing null check would show.
  EXPECT_FALSE(empty.grab().isNull());
}

TEST_F(ScrollFrameTest, ReviewPixelsInBothSchemes) {
  for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
    SCOPED_TRACE(scheme == Scheme::light ? "light" : "dark");
    SetUp();
    make();
    captureAndReview();
    LongShotReviewPanel* review = frame()->reviewPanel();
    frame()->setScheme(scheme);
    const bool dark = scheme == Scheme::dark;
    const QColor footer = dark ? QColor("#18212D") : QColor("#FAFCFF");
    // A pill at rest, then hovered: the soft accent fill.
    const QRectF save = review->partRect(LongShotReviewPanel::Part::save);
    // 5 pt in from the pill's left edge lies on the fill, away from its centred content.
    const QPointF pillEdge(save.left() + 5, save.center().y());
    EXPECT_TRUE(sameColor(at(review->grab().toImage(), pillEdge), dark ? QColor("#212C3A") : QColor("#EFF3F9")));
    QTest::mouseMove(review, save.center().toPoint());
    EXPECT_EQ(review->hovered(), LongShotReviewPanel::Part::save);
    // The dark accent is translucent, so the expected colour is mixed with the footer: red is 68 *
    // 0.12 + 24 * 0.88, about 29. In the light scheme the fill is opaque and is compared directly.
    const QColor hovered =
        dark ? over(QColor::fromRgbF(0x44 / 255.0, 0xB4 / 255.0, 0xDC / 255.0, 0.12), footer) : QColor("#EAF3FF");
    EXPECT_TRUE(sameColor(at(review->grab().toImage(), pillEdge), hovered));
    // The danger button hovered in the bubble.
    controller_->scroll().setUnsavedBubbleVisible(true);
    // The discard button belongs to the bubble, so its rectangle is used after the bubble is up;
    // the further 250 ms keep a transition from tinting the sample.
    ASSERT_TRUE(test::waitUntil([&] { return review->bubbleShown(); }, 2000));
    QTest::qWait(250);
    const QRectF discard = review->partRect(LongShotReviewPanel::Part::discard);
    QTest::mouseMove(review, discard.center().toPoint());
    EXPECT_EQ(review->hovered(), LongShotReviewPanel::Part::discard);
    const QColor bubble = dark ? QColor("#131A24") : QColor("#FFFFFF");
    const QColor danger =
        dark ? over(QColor::fromRgbF(0xF9 / 255.0, 0x70 / 255.0, 0x66 / 255.0, 0.14), bubble) : QColor("#FEE4E2");
    EXPECT_TRUE(sameColor(at(review->grab().toImage(), QPointF(discard.left() + 2, discard.top() + 4)), danger));
    test::saveWindowScreenshot(overlay_.get(), QStringLiteral("scroll"),
                               dark ? QStringLiteral("review-bubble-dark") : QStringLiteral("review-bubble-light"));
  }
}

TEST_F(ScrollFrameTest, TheControllerPlacesThePanelAndRoutesClicksWhileItLetsTheMouseThrough) {
  model_->setSelection(QRectF(0, 0, 1440, 900));
  make(true);
  ScrollPreviewPanelController* panel = controller_->previewPanel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(controller_->scroll().panelPlacement(), Placement::insideTopRight);
  EXPECT_TRUE(panel->isPassThrough());
  // Hover reported through the model.
  pointer_ = QPointF(1300, 40);
  // The pointer at (1300, 40) is on the card, which starts at (1280, 12). The window gets no mouse
  // events in this placement, so the controller has to look at the pointer and pass the result on.
  controller_->updatePassThrough();
  EXPECT_TRUE(controller_->scroll().panelHovered());
  // A click on the card without slices does nothing; with slices it finishes.
  handlers_.leftReleased();
  EXPECT_EQ(controller_->scroll().phase(), Phase::armed);
  // A resize re-places it beside the selection.
  model_->setSelection(QRectF(100, 100, 500, 400));
  // Changing the selection is enough: the controller follows it and the model has the new
  // placement at once. The window glides after it, which is why its geometry is waited for.
  EXPECT_EQ(controller_->scroll().panelPlacement(), Placement::outsideRight);
  EXPECT_FALSE(panel->isPassThrough());
  EXPECT_TRUE(test::waitUntil([&] { return panel->window()->geometry() == panel->windowFrame(); }, 3000));
  model_->setSelection(QRectF(0, 0, 1440, 900));
  pointer_ = QPointF(700, 450);
  // The pointer is off the card, over the page, while the two wheel steps are stitched. They
  // provide the segments without which a click on the card would again do nothing.
  for (int i = 1; i <= 2; ++i) {
    top_ = i * 90;
    handlers_.wheel(0, -1);
    clock_.advance(std::chrono::milliseconds(200));
  }
  ASSERT_GT(controller_->scroll().statsSegments(), 0);
  const QPointF card = panel->cardTopLeft();
  // The close corner leaves the capture for annotating; set up again and click the card.
  pointer_ = card + QPointF(140, 10);
  // The offset (140, 10) is inside the 30-pt close corner, which covers 118 to 148 across; (60,
  // 60) is on the card's body. The hit test alone is checked for the corner, so the capture goes
  // on.
  EXPECT_EQ(panel->hitTest(pointer_), ScrollPanelHit::close);
  pointer_ = card + QPointF(60, 60);
  handlers_.leftReleased();
  // The release is reported by the pointer watch and not by the widget, and the controller turns
  // it into the same finish as a click on the strip. The panel pointer taken above must not be
  // used from here on.
  EXPECT_EQ(controller_->scroll().phase(), Phase::review);
  // In review the panel is gone.
  EXPECT_EQ(controller_->previewPanel(), nullptr);
}

}  // namespace
}  // namespace kelvane
