// The pinned panel's frame, minimum size and the frames its grips give, as tables of outcomes.
#include <gtest/gtest.h>

#include "pinned_geometry.h"

namespace kelvane {
namespace {

using E = PinnedResizeEdge;

TEST(PinnedGeometry, PanelFrameAndMinimumSize) {
  // A margin of 18 is added on each side, so 100 - 18 = 82 and 400 + 2 * 18 = 436.
  EXPECT_EQ(pinnedPanelFrame(QRectF(100, 200, 400, 300)), QRectF(82, 182, 436, 336));
  EXPECT_EQ(pinnedMinimumSize(QSizeF(400, 300)), QSizeF(132, 132));
  // A small capture can grow but never shrink below its captured size.
  EXPECT_EQ(pinnedPanelFrame(QRectF(0, 0, 50, 40)).size(), QSizeF(86, 76));
  EXPECT_EQ(pinnedMinimumSize(QSizeF(50, 40)), QSizeF(86, 76));
  // Each side is limited on its own: 50 gives 50 + 36 = 86, while 300 is cut to 96 first and gives
  // 132.
  EXPECT_EQ(pinnedMinimumSize(QSizeF(50, 300)), QSizeF(86, 132));
}

TEST(PinnedGeometry, GripDrags) {
  const QRect start(82, 182, 436, 336);  // right edge 518, bottom edge 518
  const QSize minimum(132, 132);
  // Only the way from the press to the pointer counts, so the press need not lie on the strip a
  // case names.
  const QPointF press(300, 300);
  const struct {
    const char* what;
    PinnedResizeEdges edges;
    QPointF offset;
    QRect frame;
  } cases[] = {
      {"left strip to the left", E::left, {-20, 7}, {62, 182, 456, 336}},
      {"left strip past the minimum keeps the right edge", E::left, {400, 0}, {386, 182, 132, 336}},
      {"right strip past the minimum keeps the left edge", E::right, {-400, 0}, {82, 182, 132, 336}},
      {"top strip past the minimum keeps the bottom edge", E::top, {0, 500}, {82, 386, 436, 132}},
      {"bottom strip past the minimum keeps the top edge", E::bottom, {0, -500}, {82, 182, 436, 132}},
      {"bottom-right corner", E::bottom | E::right, {30, -40}, {82, 182, 466, 296}},
      {"top-left corner", E::top | E::left, {-10, -10}, {72, 172, 446, 346}},
      {"a fractional pointer gives whole points", E::right | E::bottom, {10.4, 0.6}, {82, 182, 447, 337}},
      {"a fractional left edge is rounded outwards", E::left, {10.5, 0}, {92, 182, 426, 336}},
  };
  // The edge across from a dragged one stays put: the left strip stops at 518 - 132 = 386.
  // Fractions widen the frame: a right edge at 528.4 becomes 529 (447 wide), a left edge at 92.5
  // becomes 92 (426 wide).
  for (const auto& c : cases)
    EXPECT_EQ(pinnedResizedFrame(start, press, press + c.offset, c.edges, minimum), c.frame) << c.what;
}

}  // namespace
}  // namespace kelvane
