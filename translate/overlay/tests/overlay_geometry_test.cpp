// The overlay's frame maths in y-up screen coordinates: the worked example, the bar above near the
// bottom and inside with no room, and the same example through the flip to Qt's frame.
#include <gtest/gtest.h>

#include "overlay_geometry.h"

namespace kelvane {
namespace {

namespace G = TranslateOverlayGeometry;
using P = TranslateBarPlacement;

TEST(OverlayGeometry, BarSideAndPanelFrameAroundTheCapture) {
  const QRectF visible(0, 0, 1440, 900);  // y 0 is the bottom edge
  const struct {
    QRectF capture;
    double contentWidth;
    P placement;
    QRectF panel;
  } cases[] = {
      // A 300 x 200 capture at 100, 500: bar below, a panel 396 wide (the 360 floor plus margins).
      {{100, 500, 300, 200}, 360, P::below, {52, 428, 396, 290}},
      // 54 points left under the capture: one short of the bar and its gap, so above.
      {{100, 53, 300, 200}, 360, P::above, {52, 35, 396, 290}},
      // Exactly 54 points under it still fits below.
      {{100, 54, 300, 200}, 360, P::below, {52, -18, 396, 290}},
      // No room under or over it: the bar lies on the capture, the panel only its margins.
      {{0, 20, 1440, 860}, 360, P::inside, {-18, 2, 1476, 896}},
      // A wide capture sets the width; a grown content width sets it for narrow ones.
      {{100, 500, 800, 200}, 360, P::below, {82, 428, 836, 290}},
      {{100, 500, 300, 200}, 420, P::below, {22, 428, 456, 290}},
  };
  for (const auto& c : cases) {
    const P placement = G::barPlacement(visible, c.capture, G::kInitialBarAreaHeight);
    EXPECT_EQ(placement, c.placement) << c.capture.x() << "," << c.capture.y();
    EXPECT_EQ(G::panelFrame(c.capture, c.contentWidth, G::kInitialBarAreaHeight, placement), c.panel)
        << c.capture.x() << "," << c.capture.y();
  }
  // A taller bar area moves a capture near the bottom from below to above.
  EXPECT_EQ(G::barPlacement(visible, QRectF(100, 60, 300, 200), 46), P::below);
  EXPECT_EQ(G::barPlacement(visible, QRectF(100, 60, 300, 200), 60), P::above);
}

TEST(OverlayGeometry, TheWorkedExampleInQtsFrame) {
  // On a 900-high screen the capture at y-up 500 (top edge 700) starts 200 from the top in Qt's
  // frame; the panel's top edge is 18 above it.
  const QRectF capture = TranslatePrepPlacement::flipY(QRectF(100, 500, 300, 200), 900);
  EXPECT_EQ(capture, QRectF(100, 200, 300, 200));
  const QRectF panel = TranslatePrepPlacement::flipY(G::panelFrame(QRectF(100, 500, 300, 200), 360, 46, P::below), 900);
  EXPECT_EQ(panel, QRectF(52, 182, 396, 290));
  EXPECT_EQ(capture.top() - panel.top(), G::kMargin);
  EXPECT_EQ(panel.bottom() - capture.bottom(), G::kBarGap + 46 + G::kMargin);
}

}  // namespace
}  // namespace kelvane
