// Selections, their outlines and actions, and the feathered edge.
#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "editor_fixture.h"

namespace kelvane::cutout {
namespace {

using test::makeModel;
using test::ManualClock;

// Ordered comparisons with NaN are false, so a plain range check can let it slip through; the wand
// and feather tests feed it in for that reason.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A model whose original's red byte and mask come from the given functions (green, blue 0).
std::unique_ptr<CutoutEditorModel> patternModel(int width, int height, const std::function<int(int, int)>& red,
                                                const std::function<int(int, int)>& mask,
                                                const ManualClock& clock = {}) {
  auto original = std::make_shared<QImage>(width, height, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The colour is opaque, so premultiplying leaves the red byte exactly as the function gave
      // it, and wand tests can count on differences of a single level.
      original->setPixelColor(x, y, QColor(red(x, y), 0, 0));
    }
  }
  return CutoutEditorModel::create(original, test::alphaPicture(width, height, mask), clock.clock());
}

// Each separate outline in a path opens with a move, so counting moves counts outlines: one for a
// solid shape, two for a ring.
int countSubpaths(const QPainterPath& path) {
  int count = 0;
  for (int i = 0; i < path.elementCount(); ++i) {
    count += path.elementAt(i).isMoveTo() ? 1 : 0;
  }
  return count;
}

// The path filled even-odd without antialiasing, as bytes 0 or 255.
std::vector<uint8_t> fillPlain(const QPainterPath& path, int width, int height) {
  QImage image(width, height, QImage::Format_Grayscale8);
  // A new QImage holds uninitialised pixels, so everything outside the path has to be set to 0
  // here.
  image.fill(0);
  QPainterPath filled = path;
  // With the even-odd rule an inner outline cuts a hole whichever way round it was traced. The
  // rule is set on a copy because the path comes in as const.
  filled.setFillRule(Qt::OddEvenFill);
  {
    // The inner scope ends the painter before the pixels are read, so the drawing is finished and
    // the image is no longer being painted on.
    QPainter painter(&image);
    painter.fillPath(filled, Qt::white);
  }
  std::vector<uint8_t> out;
  for (int y = 0; y < height; ++y) {
    // Rows are copied one at a time because QImage pads each scan line to a multiple of four
    // bytes: at width 7 a row takes 8 bytes, and one block copy would shift every later row.
    out.insert(out.end(), image.constScanLine(y), image.constScanLine(y) + width);
  }
  return out;
}

// Reduces a soft mask to what an outline can express: 128 becomes 255 and 127 becomes 0.
std::vector<uint8_t> thresholded(const std::vector<uint8_t>& mask) {
  std::vector<uint8_t> out(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) {
    out[i] = mask[i] >= 128 ? 255 : 0;
  }
  return out;
}

// --- Rectangles, lassos, pens

TEST(CutoutSelection, RectanglesAreNormalisedClippedAndNeedTwoPixels) {
  auto model = makeModel(20, 10, 255);
  // The negative size reaches back from (12, 8) to (4, 3), the same 8 by 5 pixels as the forward
  // rectangle selected next.
  model->selectRect(QRectF(12, 8, -8, -5));
  ASSERT_TRUE(model->selection());
  const std::vector<uint8_t> reversed = model->selection()->mask;
  model->selectRect(QRectF(4, 3, 8, 5));
  EXPECT_EQ(model->selection()->mask, reversed);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool inside = x >= 4 && x < 12 && y >= 3 && y < 8;
      ASSERT_EQ(reversed[size_t(y * 20 + x)], inside ? 255 : 0) << x << "," << y;
    }
  }

  model->selectRect(QRectF(15, -5, 100, 7));  // clipped to (15, 0, 5, 2)
  ASSERT_TRUE(model->selection());
  EXPECT_EQ(std::count(model->selection()->mask.begin(), model->selection()->mask.end(), 255), 10);

  model->selectRect(QRectF(2, 2, 1.5, 5));  // rounds out to 2 wide
  EXPECT_TRUE(model->selection());
  // Spans 2 to 2.5 and rounds out to 2 to 3. A rectangle that is too small also drops the
  // selection made just before it, rather than leaving it in place.
  model->selectRect(QRectF(2, 2, 0.5, 5));  // 1 wide
  EXPECT_FALSE(model->selection());
}

TEST(CutoutSelection, RectangleFollowsTheSubjectsPlacement) {
  auto model = makeModel(20, 20, 255);
  // The placement is an offset and a scale, undone as (point - offset) / scale: the corner (10,
  // 10) goes to mask pixel (0, 0), and the size 8 by 4 shrinks to 4 by 2.
  model->setActiveTransform(QPointF(10, 10), 2);
  model->selectRect(QRectF(10, 10, 8, 4));  // mask pixels (0, 0, 4, 2)
  ASSERT_TRUE(model->selection());
  EXPECT_EQ(model->selection()->mask[0], 255);
  // Column 3 of row 1 is the last selected pixel; row 2, checked next, is the first one below the
  // rectangle.
  EXPECT_EQ(model->selection()->mask[1 * 20 + 3], 255);
  EXPECT_EQ(model->selection()->mask[2 * 20 + 0], 0);
  EXPECT_EQ(std::count(model->selection()->mask.begin(), model->selection()->mask.end(), 255), 8);
}

TEST(CutoutSelection, LassoRules) {
  auto model = makeModel(120, 120, 255);
  // Three points on one line enclose nothing, so the mask is all zero, yet the lasso counts as a
  // selection: it is 0 wide but 100 tall, and one side of sufficient length is enough.
  model->selectLasso({QPointF(10, 10), QPointF(10, 60), QPointF(10, 110)});
  ASSERT_TRUE(model->selection());
  EXPECT_TRUE(
      std::all_of(model->selection()->mask.begin(), model->selection()->mask.end(), [](uint8_t b) { return b == 0; }));
  model->selectLasso({QPointF(10, 10), QPointF(11, 11)});
  EXPECT_FALSE(model->selection());
  model->selectLasso({QPointF(10, 10), QPointF(11, 10.5), QPointF(10.5, 11)});  // under 2 both ways
  EXPECT_FALSE(model->selection());
}

TEST(CutoutSelection, DeletingALassoLeavesASoftEdgeAndUndoRestoresIt) {
  auto model = makeModel(100, 100, 255);
  const std::vector<uint8_t> before = model->mask();
  // The corners lie between pixel borders and the sides are slanted, so pixels along the edge are
  // only partly covered and end up with values between 0 and 255.
  model->selectLasso({QPointF(10.3, 10.7), QPointF(90.2, 20.1), QPointF(50.5, 88.9)});
  model->deleteSelection();
  // Deleting keeps the selection, so that the same area can still be restored; undo, below, clears
  // it.
  EXPECT_TRUE(model->selection());
  const auto& mask = model->mask();
  EXPECT_TRUE(std::any_of(mask.begin(), mask.end(), [](uint8_t b) { return b > 0 && b < 255; }));
  EXPECT_EQ(model->maskValue(50, 40), 0);
  EXPECT_EQ(model->maskValue(5, 5), 255);
  model->undo();
  EXPECT_EQ(model->mask(), before);
  EXPECT_FALSE(model->selection());

  // The sides fall on whole pixels, so the deletion leaves only 0 and 255, unlike the lasso above.
  model->selectRect(QRectF(10, 10, 30, 30));
  model->deleteSelection();
  EXPECT_TRUE(std::none_of(model->mask().begin(), model->mask().end(), [](uint8_t b) { return b > 0 && b < 255; }));
  model->restoreSelection();
  EXPECT_EQ(model->mask(), before);
  // One step for the delete and one for the restore. Selecting adds no step, and the lasso
  // deletion has already been undone.
  EXPECT_EQ(model->undoStack().size(), 2u);
}

TEST(CutoutSelection, PenPathsCornersCurvesAndCommit) {
  const std::vector<CutoutPenAnchor> triangle = {
      {QPointF(0, 0), std::nullopt}, {QPointF(10, 0), std::nullopt}, {QPointF(0, 10), std::nullopt}};
  const QPainterPath corners = CutoutEditorModel::penPath(triangle, true);
  EXPECT_EQ(corners.boundingRect(), QRectF(0, 0, 10, 10));
  // The long side is the line x + y = 10. The point (2, 2) lies inside it, while (8, 8) lies
  // beyond it although still within the bounding box, so this checks the shape and not just its
  // extent.
  EXPECT_TRUE(corners.contains(QPointF(2, 2)));
  EXPECT_FALSE(corners.contains(QPointF(8, 8)));

  // A handle on the middle anchor bends the segments into and out of it: both become curves.
  std::vector<CutoutPenAnchor> bent = triangle;
  // The handle is an offset from its anchor, not a position. Read as a position it would coincide
  // with the anchor at (10, 0), and the curve could not reach past x = 10 as expected below.
  bent[1].handle = QPointF(10, 0);
  const QPainterPath curved = CutoutEditorModel::penPath(bent, false);
  int curves = 0;
  for (int i = 0; i < curved.elementCount(); ++i) {
    // Qt stores a cubic curve as one CurveToElement followed by two data elements, so testing for
    // the first kind counts each curve once.
    curves += curved.elementAt(i).type == QPainterPath::CurveToElement ? 1 : 0;
  }
  EXPECT_EQ(curves, 2);
  EXPECT_GT(curved.boundingRect().right(), 10);

  auto model = makeModel(40, 40, 255);
  model->selectTool(CutoutEditorTool::pen);
  // Two anchors enclose no area: the commit makes no selection but still clears the anchors, so
  // the next path starts afresh.
  model->setPenAnchors({triangle[0], triangle[1]});
  model->commitPenPath();
  EXPECT_TRUE(model->penAnchors().empty());
  EXPECT_FALSE(model->selection());
  model->setPenAnchors(triangle);
  // Applies to the last anchor set, so it has to follow setPenAnchors. A zero offset must neither
  // block the commit nor bulge the outline out to (8, 8).
  model->setLastPenAnchorHandle(QPointF(0, 0));
  model->commitPenPath();
  ASSERT_TRUE(model->selection());
  EXPECT_TRUE(model->penAnchors().empty());
  EXPECT_EQ(model->selection()->mask[2 * 40 + 2], 255);
  EXPECT_EQ(model->selection()->mask[8 * 40 + 8], 0);
}

// --- Wand

TEST(CutoutSelection, WandToleranceMatchesColourAndMask) {
  // The limits are checked on both sides: at tolerance 30 a difference of 77 matches and 78 does
  // not, at 50 the pair is 127 and 128. Red and mask are each held to the same limit, so a
  // difference in either one is enough to refuse. A negative tolerance still matches equal pixels,
  // NaN does not widen the match, and 1000 accepts differences of 155 in red and 100 in the mask.
  struct Case {
    double tolerance;
    int otherRed;
    int otherMask;
    bool matches;
  };
  // Seed red 100, mask 100; the other half differs by the given amounts.
  for (const Case& c :
       {Case{30, 177, 100, true}, Case{30, 178, 100, false}, Case{30, 100, 177, true}, Case{30, 100, 178, false},
        Case{0, 101, 100, false}, Case{-5, 100, 100, true}, Case{kNaN, 101, 100, false}, Case{50, 227, 100, true},
        Case{50, 228, 100, false}, Case{1000, 255, 0, true}}) {
    auto model = patternModel(
        4, 1, [&](int x, int) { return x < 2 ? 100 : c.otherRed; },
        [&](int x, int) { return x < 2 ? 100 : c.otherMask; });
    model->setWandTolerance(c.tolerance);
    model->wandSelect(QPointF(0.5, 0.5), CutoutWandMode::replace);
    ASSERT_TRUE(model->selection());
    // Pixel 3 lies in the differing half, next to pixel 2 of the same value, so the contiguous
    // wand reaches it exactly when the two halves match.
    EXPECT_EQ(model->selection()->mask[3], c.matches ? 255 : 0)
        << c.tolerance << " " << c.otherRed << " " << c.otherMask;
  }
}

TEST(CutoutSelection, WandContiguousGlobalAndModes) {
  // Two red squares apart on black.
  const auto red = [](int x, int y) { return (y >= 1 && y < 4) && ((x >= 1 && x < 4) || (x >= 6 && x < 9)) ? 255 : 0; };
  auto model = patternModel(10, 5, red, [](int, int) { return 255; });
  model->setWandTolerance(0);
  // With no selection there is nothing to subtract from, so none appears; adding, in the next
  // call, starts one from nothing.
  model->wandSelect(QPointF(1.5, 1.5), CutoutWandMode::subtract);
  EXPECT_FALSE(model->selection());
  model->wandSelect(QPointF(1.5, 1.5), CutoutWandMode::add);
  ASSERT_TRUE(model->selection());
  // One 3 by 3 square. The other has the same red but is cut off by the black columns 4 and 5,
  // since the wand is contiguous until told otherwise.
  EXPECT_EQ(std::count(model->selection()->mask.begin(), model->selection()->mask.end(), 255), 9);
  model->wandSelect(QPointF(7.5, 2.5), CutoutWandMode::add);
  EXPECT_EQ(std::count(model->selection()->mask.begin(), model->selection()->mask.end(), 255), 18);
  model->wandSelect(QPointF(1.5, 1.5), CutoutWandMode::subtract);
  EXPECT_EQ(std::count(model->selection()->mask.begin(), model->selection()->mask.end(), 255), 9);
  // Pixel (7, 2) belongs to the second square, which shows that the subtraction removed the first
  // one and not merely any nine pixels.
  EXPECT_EQ(model->selection()->mask[2 * 10 + 7], 255);

  model->setWandContiguous(false);
  model->wandSelect(QPointF(2.5, 2.5), CutoutWandMode::replace);
  EXPECT_EQ(std::count(model->selection()->mask.begin(), model->selection()->mask.end(), 255), 18);

  // Outside the mask or not a number: ignored.
  model->wandSelect(QPointF(10, 0), CutoutWandMode::replace);
  model->wandSelect(QPointF(kNaN, 0), CutoutWandMode::replace);
  // Column 10 is one past the last column. Replace mode would have discarded the old selection, so
  // the unchanged count of 18 proves both calls did nothing.
  EXPECT_EQ(std::count(model->selection()->mask.begin(), model->selection()->mask.end(), 255), 18);
}

TEST(CutoutSelection, OutlinesOfASeedAndARing) {
  // A lone pixel differing from all four neighbours.
  auto single = patternModel(
      5, 5, [](int x, int y) { return x == 2 && y == 3 ? 200 : 0; }, [](int, int) { return 255; });
  single->setWandTolerance(0);
  single->wandSelect(QPointF(2.5, 3.5), CutoutWandMode::replace);
  ASSERT_TRUE(single->selection());
  // The outline runs along pixel borders, not through pixel centres, so the single pixel (2, 3)
  // gives a square of side 1 with its corner at (2, 3).
  EXPECT_EQ(single->selection()->path.boundingRect(), QRectF(2, 3, 1, 1));
  EXPECT_EQ(countSubpaths(single->selection()->path), 1);

  // A ring: outer and inner outline.
  auto ring = patternModel(
      7, 7, [](int x, int y) { return std::max(std::abs(x - 3), std::abs(y - 3)) == 2 ? 255 : 0; },
      [](int, int) { return 255; });
  ring->setWandTolerance(0);
  // The ring is a 5 by 5 square without its inner 3 by 3, 16 pixels in all, and the seed (1, 1) is
  // its corner.
  ring->wandSelect(QPointF(1.5, 1.5), CutoutWandMode::replace);
  ASSERT_TRUE(ring->selection());
  EXPECT_EQ(countSubpaths(ring->selection()->path), 2);
  // Filling the path must leave the middle empty, which fails if the inner outline is missing or
  // off by a pixel.
  EXPECT_EQ(fillPlain(ring->selection()->path, 7, 7), ring->selection()->mask);

  // Inverting a full selection leaves none; a partial one flips.
  ring->invertSelection();
  ASSERT_TRUE(ring->selection());
  EXPECT_EQ(ring->selection()->mask[0], 255);
  EXPECT_EQ(ring->selection()->mask[1 * 7 + 1], 0);
  ring->selectRect(QRectF(0, 0, 7, 7));
  ring->invertSelection();
  EXPECT_FALSE(ring->selection());
}

TEST(CutoutSelection, PropertiesOnRandomMasks) {
  // A fixed seed gives the same masks on every run, so the round printed with a failure can be
  // reproduced. Adding or reordering draws changes all the later rounds.
  std::mt19937 random(63);
  for (int round = 0; round < 20; ++round) {
    const int w = 8 + int(random() % 40), h = 8 + int(random() % 40);
    std::vector<int> reds(size_t(w * h)), values(size_t(w * h));
    for (size_t i = 0; i < reds.size(); ++i) {
      // Only three reds, 0, 100 and 200, so that neighbours are often equal and regions of several
      // pixels form.
      reds[i] = int(random() % 3) * 100;
      values[i] = int(random() % 256);
    }
    auto model = patternModel(
        w, h, [&](int x, int y) { return reds[size_t(y * w + x)]; }, [&](int, int) { return 255; });

    // The traced outline filled even-odd is exactly the pixels at 128 or more.
    std::vector<uint8_t> bytes(values.begin(), values.end());
    // The bytes are soft, from 0 to 255. The selection takes them as its mask, while its outline
    // can only separate 128 and above from the rest.
    model->setSelectionMask(bytes);
    ASSERT_TRUE(model->selection());
    EXPECT_EQ(fillPlain(model->selection()->path, w, h), thresholded(bytes)) << round;

    // The contiguous wand is the 4-connected region of equal red around the seed (tolerance 0).
    const int sx = int(random() % unsigned(w)), sy = int(random() % unsigned(h));
    model->setWandTolerance(0);
    model->wandSelect(QPointF(sx + 0.5, sy + 0.5), CutoutWandMode::replace);
    // A plain flood fill serves as the reference. It marks pixels in the same 0 and 255 form as
    // the selection, so the two can be compared directly.
    std::vector<uint8_t> expected(size_t(w * h), 0);
    std::vector<std::pair<int, int>> stack = {{sx, sy}};
    const int seedRed = reds[size_t(sy * w + sx)];
    while (!stack.empty()) {
      auto [x, y] = stack.back();
      stack.pop_back();
      // Cells are checked when taken off the stack, so neighbours may be pushed without a test.
      // The bounds come first because the lookups after them would otherwise read outside the
      // arrays, and the visited test is what ends the loop.
      if (x < 0 || y < 0 || x >= w || y >= h || expected[size_t(y * w + x)] || reds[size_t(y * w + x)] != seedRed) {
        continue;
      }
      expected[size_t(y * w + x)] = 255;
      stack.insert(stack.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
    }
    ASSERT_TRUE(model->selection());
    EXPECT_EQ(model->selection()->mask, expected) << round;

    // Delete, then undo: the mask comes back byte for byte.
    const std::vector<uint8_t> before = model->mask();
    model->setSelectionMask(bytes);
    // The random selection removes a different share from each pixel, which could not be worked
    // back from the result, so undo has to bring back the exact earlier bytes.
    model->deleteSelection();
    model->undo();
    EXPECT_EQ(model->mask(), before);
  }
}

// --- Feather

TEST(CutoutFeather, ValuesAreClampedAndRepeatsIgnored) {
  struct Case {
    double value, stored;
  };
  auto model = makeModel(10, 10, 255);
  // The stored range is 0 to 20, and NaN is stored as 0. The last case leaves 7.5 in place for the
  // repeat below.
  for (const Case& c : {Case{25, 20}, Case{-3, 0}, Case{kNaN, 0}, Case{7.5, 7.5}}) {
    model->setFeather(c.value);
    EXPECT_EQ(model->feather(), c.stored) << c.value;
  }
  int changes = 0;
  // Connected only after the loop, so the count covers nothing but the repeated value, which must
  // not emit the signal.
  QObject::connect(model.get(), &CutoutEditorModel::changed, [&] { ++changes; });
  model->setFeather(7.5);
  EXPECT_EQ(changes, 0);
}

TEST(CutoutFeather, BlursTheComposedEdgeButNotTheMask) {
  ManualClock clock;
  // An impulse in the middle of an otherwise empty mask, and a full border row.
  auto model = patternModel(
      9, 9, [](int, int) { return 200; }, [](int x, int y) { return (x == 4 && y == 4) || y == 0 ? 255 : 0; }, clock);
  const std::vector<uint8_t> sharp = model->mask();
  // So small a feather leaves the mask untouched, byte for byte.
  model->setFeather(0.4);
  EXPECT_EQ(model->featheredMask(), sharp);

  model->setFeather(1);  // sigma 0.5
  const std::vector<uint8_t> soft = model->featheredMask();
  EXPECT_EQ(model->mask(), sharp);
  double weights[3];
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    // Half of a symmetric kernel of radius 2, so the sum counts the centre once and the other
    // weights twice. With sigma 0.5 the weights are 1, 0.1353 and 0.0003, and the sum is about
    // 1.271.
    weights[i] = std::exp(-double(i * i) / (2 * 0.25));
    sum += i == 0 ? weights[i] : 2 * weights[i];
  }
  // The blur is the product of a row and a column kernel, so the impulse keeps the squared centre
  // share, about 158, and its neighbour gets about 21. The full row lies four rows away, beyond
  // the radius, and adds nothing.
  const double centre = 255 * std::pow(weights[0] / sum, 2);
  const double side = 255 * weights[0] * weights[1] / (sum * sum);
  EXPECT_NEAR(soft[4 * 9 + 4], centre, 1.0);
  EXPECT_NEAR(soft[4 * 9 + 5], side, 1.0);
  // The edge continues outwards: the full top row does not darken at the picture's border.
  EXPECT_NEAR(soft[0], 255 * (weights[0] + weights[1] + weights[2]) / sum, 1.0);
  EXPECT_EQ(soft[8 * 9 + 0], 0);

  // The composed subject follows the feathered mask once the throttle lets it through.
  *clock.now += 1;
  model->setFeather(1.5);
  // Byte 3 of a four-byte pixel is its alpha. The original is opaque, so the composed alpha equals
  // the feathered mask.
  EXPECT_EQ(model->subjectImage()->constScanLine(4)[5 * 4 + 3], model->featheredMask()[4 * 9 + 5]);
}

TEST(CutoutFeather, WideBlurStaysCloseToAGaussian) {
  // A vertical step edge and a full top border: along x the blur is a 1-D Gaussian of the step.
  auto model = patternModel(
      120, 60, [](int, int) { return 90; }, [](int x, int y) { return x >= 60 || y < 3 ? 255 : 0; });
  for (const double feather : {8.0, 20.0}) {
    model->setFeather(feather);
    const double sigma = feather / 2;
    const std::vector<uint8_t> soft = model->featheredMask();
    for (int x = 0; x < 120; x += 3) {
      // The step lies between the centres of columns 59 and 60, hence 59.5. The tolerance of 4
      // levels leaves room for a wide blur that only approximates the Gaussian.
      const double expected = 255 * 0.5 * std::erfc((59.5 - x) / (sigma * std::sqrt(2.0)));
      EXPECT_NEAR(soft[size_t(40 * 120 + x)], expected, 4.0) << "feather " << feather << " x " << x;
    }
    // Pixels beyond the edges continue the edge: the subject's own right border keeps its value.
    EXPECT_EQ(soft[size_t(40 * 120 + 119)], 255);
  }
}

// Three box passes along the rows, then three along the columns, each clamped at the edges and
// rounded to bytes, with the usual radii for a box approximation of a Gaussian: written plainly,
// one pixel and one window at a time.
std::vector<uint8_t> plainBoxGaussian(std::vector<uint8_t> m, int width, int height, double sigma) {
  // The narrower of two window widths, made odd on the next line so that the window has a centre
  // pixel. For sigma 10 the root is 20.02, floored to 20 and lowered to 19.
  int wl = int(std::floor(std::sqrt(4 * sigma * sigma + 1)));
  wl -= wl % 2 == 0 ? 1 : 0;
  // The number of passes that use the narrow width; the rest use one that is two wider. For sigma
  // 10 this is 1.5, rounded to 2, so the widths are 19, 19 and 21.
  const double small = std::round((12 * sigma * sigma - 3 * wl * wl - 12 * wl - 9) / (-4.0 * wl - 4));
  for (const bool alongRows : {true, false}) {
    for (int pass = 0; pass < 3; ++pass) {
      const int r = ((pass < small ? wl : wl + 2) - 1) / 2;
      // A separate output keeps each window reading values from before this pass; writing in place
      // would feed blurred pixels into their neighbours.
      std::vector<uint8_t> out(m.size());
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          int sum = 0;
          for (int k = -r; k <= r; ++k) {
            sum += alongRows ? m[size_t(y * width + std::clamp(x + k, 0, width - 1))]
                             : m[size_t(std::clamp(y + k, 0, height - 1) * width + x)];
          }
          // Adding r before dividing by the odd width rounds to the nearest value: for r = 1 a sum
          // of 5 gives 6 / 3 = 2 and a sum of 4 gives 1. The result is a byte again before the
          // next pass, so the order of passes can affect the last level.
          out[size_t(y * width + x)] = uint8_t((sum + r) / (2 * r + 1));
        }
      }
      m = std::move(out);
    }
  }
  return m;
}

TEST(CutoutFeather, WideBlurIsThreeBoxPassesEachWay) {
  // Odd sizes, so that neither side is a whole number of the blur's strips of lines.
  std::mt19937 random(11);
  for (const auto& [width, height] : {std::pair(77, 45), std::pair(33, 130)}) {
    std::vector<int> alpha(size_t(width * height));
    for (int& a : alpha) {
      // A third of the pixels get any value, the others are fully on or off, so the blur meets
      // both soft areas and hard jumps.
      a = random() % 3 == 0 ? int(random() % 256) : 255 * int(random() % 2);
    }
    auto model = patternModel(
        width, height, [](int, int) { return 90; }, [&](int x, int y) { return alpha[size_t(y * width + x)]; });
    for (const double feather : {4.0, 9.0, 20.0}) {
      model->setFeather(feather);
      // Compared exactly, not within a tolerance: the model has to use the same widths, pass
      // order, edge clamping and rounding as the plain version. Feather 4 means sigma 2 and widths
      // 3, 3 and 5.
      EXPECT_EQ(model->featheredMask(), plainBoxGaussian(model->mask(), width, height, feather / 2))
          << width << "x" << height << " feather " << feather;
    }
  }
}

TEST(CutoutFeather, SmallBlurIsTheExactKernelAcrossStrips) {
  // Wider than one of the blur's strips of columns and not a whole number of them.
  const int width = 75, height = 40;
  std::mt19937 random(3);
  std::vector<int> alpha(size_t(width * height));
  for (int& a : alpha) {
    a = int(random() % 256);
  }
  auto model = patternModel(
      width, height, [](int, int) { return 90; }, [&](int x, int y) { return alpha[size_t(y * width + x)]; });
  // All below 4, where the model matches the true kernel to within a level; from 4 on, the test
  // above expects box passes instead.
  for (const double feather : {1.0, 3.0, 3.9}) {
    model->setFeather(feather);
    const double sigma = feather / 2;
    // Three sigmas, rounded up: radius 2, 5 and 6 for the three feathers.
    const int radius = int(std::ceil(3 * sigma));
    std::vector<double> kernel;
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
      kernel.push_back(std::exp(-double(i * i) / (2 * sigma * sigma)));
      sum += kernel.back();
    }
    const std::vector<uint8_t> soft = model->featheredMask();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        double expected = 0;
        for (int i = -radius; i <= radius; ++i) {
          for (int j = -radius; j <= radius; ++j) {
            const int sx = std::clamp(x + i, 0, width - 1), sy = std::clamp(y + j, 0, height - 1);
            expected += kernel[size_t(i + radius)] * kernel[size_t(j + radius)] * alpha[size_t(sy * width + sx)];
          }
        }
        // Weights are products of two kernel values, so together they add up to sum squared, which
        // is what the total is divided by. The tolerance of one level covers rounding to bytes.
        ASSERT_NEAR(soft[size_t(y * width + x)], expected / (sum * sum), 1.0)
            << x << "," << y << " feather " << feather;
      }
    }
  }
}

TEST(CutoutFeather, SliderAndStrokeShareOneThrottle) {
  // Each step moves the clock by `dt`, acts, and says whether a new subject picture came out.
  // The slider and the brush share the time of the last composition; the ends of a drag and of
  // a stroke always compose.
  ManualClock clock;
  auto model = makeModel(40, 40, 255, clock);
  model->selectTool(CutoutEditorTool::erase);
  model->setBrushSize(8);
  struct Step {
    const char* what;
    double dt;
    std::function<void()> act;
    bool composes;
  };
  // Steps run in order and each relies on the state left by the one before, so none can be moved
  // or removed alone. Compositions fall at 0, 0.034 and 0.074 s, and the limit between them is
  // 1/30 s, about 0.0333: 0.033 is still too soon and 0.034 is enough.
  const std::vector<Step> steps = {
      {"first slider value", 0, [&] { model->setFeather(4); }, true},
      {"0.02 s later", 0.02, [&] { model->setFeather(6); }, false},
      {"0.033 s after the last composition", 0.013, [&] { model->setFeather(7); }, false},
      {"0.034 s after it", 0.001, [&] { model->setFeather(8); }, true},
      {"the same value", 1, [&] { model->setFeather(8); }, false},
      {"a stroke begins 0.01 s after a slider composition", -0.99,
       [&] {
         // The negative step takes back the full second added just before, putting the clock at
         // 0.044 s, only 0.01 s after the slider's composition at 0.034.
         model->beginStroke({10, 10});
       },
       false},
      {"and goes on past 1/30 s", 0.03,
       [&] {
         // Now at 0.074 s, 0.04 s after the slider's composition, so the stroke may compose.
         model->continueStroke({20, 10});
       },
       true},
      {"then within it", 0.02,
       [&] {
         model->continueStroke({30, 10});
       },
       false},
      {"the stroke ends", 0, [&] { model->endStroke(); }, true},
      {"the slider right after the stroke's last throttled composition", 0.0, [&] { model->setFeather(2); }, false},
      {"the slider drag ends", 0, [&] { model->featherEditingChanged(false); }, true},
  };
  model->featherEditingChanged(true);
  for (const Step& step : steps) {
    // Holding the old picture keeps its address from being reused, so comparing pointers reliably
    // shows whether a new one was made.
    const Picture before = model->subjectImage();
    *clock.now += step.dt;
    step.act();
    EXPECT_EQ(model->subjectImage() != before, step.composes) << step.what;
  }
  // What was composed last is the final state.
  EXPECT_EQ(model->subjectImage()->constScanLine(10)[30 * 4 + 3], model->featheredMask()[10 * 40 + 30]);
}

TEST(CutoutUndo, FeatherDragIsOneStep) {
  ManualClock clock;
  auto model = makeModel(20, 20, 255, clock);
  model->featherEditingChanged(true);
  model->setFeather(12);
  // The clock stands still, so this value is held back by the throttle and the picture on show is
  // still the one for 12. Release has to compose again even though the feather is back where the
  // drag began, and with no net change it records no undo step.
  model->setFeather(0);
  const Picture before = model->subjectImage();
  model->featherEditingChanged(false);
  EXPECT_FALSE(model->canUndo());
  EXPECT_NE(model->subjectImage(), before);  // composed once more at release

  model->featherEditingChanged(true);
  model->setFeather(5);
  model->featherEditingChanged(false);
  EXPECT_TRUE(model->canUndo());
  EXPECT_EQ(model->undoStack().size(), 1u);
  model->undo();
  EXPECT_EQ(model->feather(), 0);
  // At feather 0 the feathered mask is the mask itself, so undo must refresh the blurred result
  // along with the number.
  EXPECT_EQ(model->featheredMask(), model->mask());
}

}  // namespace
}  // namespace kelvane::cutout
