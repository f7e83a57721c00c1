// The renderer: its measures (arrow heads, hole corners, output and margin sizes, watermark steps)
// and what ends up in the pixels (drawing order around the dimming, text halos, callouts centred by
// their ink, note cards), plus a review picture of a real screenshot with every kind of item.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>

#include "anno_color.h"
#include "anno_renderer.h"
#include "desktop_testing.h"
#include "number_callouts.h"

namespace kelvane {
namespace {

// A picture of one colour, in the premultiplied format that the crops and hand-drawn expectations
// below also use. The pixel tests share one path: a ground from here goes through inputOver, items
// are added to the input, renderAnnotatedImage draws it, and at() and near() judge single pixels.
QImage solid(int w, int h, QColor color) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

// Converts pixels to points, the unit of items and selections: 120 x 80 pixels at scale 2 are 60 x
// 40 points. The selection starts as the whole picture, and tests narrow it afterwards. No mosaic
// grid is supplied, so tests that want real mosaic blocks must set one.
KVRenderInput inputOver(const QImage& image, double scale = 1) {
  KVRenderInput input;
  input.image = image;
  input.pointWidth = image.width() / scale;
  input.pointHeight = image.height() / scale;
  input.selection = QRectF(0, 0, input.pointWidth, input.pointHeight);
  input.scale = scale;
  return input;
}

// Sets only what the tools share. The geometry stays at its defaults, so a test must fill in the
// fields its tool uses.
KVAnnoItem item(KVAnnoTool tool, const QString& color = QStringLiteral("#F1483C")) {
  KVAnnoItem i;
  i.tool = tool;
  i.colorHex = color;
  i.lineWidth = 5;
  return i;
}

// The tolerance applies to each channel separately, alpha included, so a translucent pixel does
// not pass for an opaque one of the same colour.
bool near(QColor a, QColor b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// QImage::pixel undoes the premultiplication, so a translucent pixel can be compared with a plain
// colour. fromRgba keeps the alpha, which fromRgb would drop.
QColor at(const QImage& image, int x, int y) { return QColor::fromRgba(image.pixel(x, y)); }

TEST(RendererMeasures, ArrowHeadsShrinkOnShortArrows) {
  // Points 2 and 4 lie at the back of the head and point 3 is the tip. On this 20-point arrow the
  // head takes 12.5, against the 30.5 that the same line width gets on the 200-point arrow below.
  const auto outline = arrowOutline(QPointF(0, 0), QPointF(20, 0), 5);
  ASSERT_TRUE(outline);
  const auto& p = outline->points;
  EXPECT_NEAR(p[3].x() - p[2].x(), 12.5, 1e-9);  // head length
  EXPECT_NEAR(std::abs(p[4].y() - p[2].y()), 14.5, 1e-9);
  EXPECT_EQ(p[3], QPointF(20, 0));
  EXPECT_EQ(p[10], QPointF(0, 0));  // the tail cap runs through the start
  EXPECT_DOUBLE_EQ(outline->strokeWidth, 3);

  // This arrow runs downwards, so the head length now shows in y, which also checks that the
  // outline follows the arrow's direction.
  const auto full = arrowOutline(QPointF(0, 0), QPointF(0, 200), 5);  // long enough: H = 30.5
  ASSERT_TRUE(full);
  EXPECT_NEAR(full->points[3].y() - full->points[2].y(), 30.5, 1e-9);
  // Half a point is too short to give a direction worth drawing, and a coordinate that is not a
  // number gives no outline either.
  EXPECT_FALSE(arrowOutline(QPointF(0, 0), QPointF(0.5, 0), 5));
  EXPECT_FALSE(arrowOutline(QPointF(0, 0), QPointF(std::numeric_limits<double>::quiet_NaN(), 0), 5));
}

TEST(RendererMeasures, OutputSizesAndFailures) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(renderedPixelSize(QRectF(0, 0, 0.2, 100), 2));  // 0.4 px rounds to nothing
  // 0.25 x 2 is 0.5 pixel, which rounds up to 1: the smallest width that still gives a picture.
  EXPECT_EQ(renderedPixelSize(QRectF(0, 0, 0.25, 100), 2), QSize(1, 200));
  EXPECT_FALSE(renderedPixelSize(QRectF(0, 0, nan, 100), 2));
  EXPECT_FALSE(renderedPixelSize(QRectF(0, 0, 100, 100), inf));
  EXPECT_FALSE(renderedPixelSize(QRectF(0, 0, 20000, 20000), 1));  // beyond the image cap

  KVRenderInput input = inputOver(solid(10, 400, Qt::white), 2);
  input.selection = QRectF(0, 0, 0.25, 100);
  // The renderer must agree with renderedPixelSize, both on the size and on when there is no
  // picture at all.
  EXPECT_EQ(renderAnnotatedImage(input).size(), QSize(1, 200));
  input.selection = QRectF(0, 0, 0.2, 100);
  EXPECT_TRUE(renderAnnotatedImage(input).isNull());
  // A valid selection again, so that the dimming value is the only reason left to fail. The
  // dimming is restored in the same way before the scale is set to 0.
  input.selection = QRectF(0, 0, 2, 2);
  input.spotlightDim = nan;
  EXPECT_TRUE(renderAnnotatedImage(input).isNull());
  input.spotlightDim = 0.5;
  input.scale = 0;
  EXPECT_TRUE(renderAnnotatedImage(input).isNull());
}

TEST(RendererMeasures, BeautifyMarginsAndCorners) {
  const QImage image = solid(200, 100, Qt::blue);
  // Arguments are radius, shadow and padding in points, then the scale. Padding 4 at scale 2 gives
  // the 8 pixels of the next line, so the shadow of 10 accounts for the other 22.
  EXPECT_EQ(beautifyMargin({0, 10, 4}, 2), 30);
  EXPECT_EQ(beautifyMargin({0, 0, 4}, 2), 8);
  // The radius is capped at half the shorter side: 500 becomes 50 on a picture 100 high.
  EXPECT_DOUBLE_EQ(beautifyCornerRadius({500, 0, 0}, 1, image.size()), 50);
  EXPECT_FALSE(beautifyMargin({0, std::numeric_limits<double>::infinity(), 0}, 2));

  const QImage framed = KVBeautify{0, 10, 4}.apply(image, 2);
  // The margin of 30 is added on both sides: 200 + 60 by 100 + 60.
  EXPECT_EQ(framed.size(), QSize(260, 160));
  EXPECT_EQ(at(framed, 130, 80), QColor(Qt::blue));
  EXPECT_EQ(at(framed, 0, 0).alpha(), 0);
  // The shadow lies below the image more than above it.
  EXPECT_GT(at(framed, 130, 159 - 8).alpha(), at(framed, 130, 8).alpha());

  const QImage rounded = KVBeautify{500, 0, 0}.apply(image, 1);
  EXPECT_EQ(rounded.size(), image.size());
  EXPECT_EQ(at(rounded, 1, 1).alpha(), 0);  // a corner of radius 50 cuts deep
  // The corner's centre is (50, 50), and this pixel lies about 59 away from it, outside the radius
  // of 50. The next pixel is on the straight part of the top edge, which runs from x 50 to 150.
  EXPECT_EQ(at(rounded, 8, 8).alpha(), 0);
  EXPECT_EQ(at(rounded, 100, 1).alpha(), 255);
  // Equal cache keys mean the very same image data comes back, not an equal copy. Settings that
  // are not finite also return the picture unframed rather than a null image.
  EXPECT_EQ(KVBeautify{}.apply(image, 2).cacheKey(), image.cacheKey());
  EXPECT_EQ(KVBeautify({0, std::numeric_limits<double>::quiet_NaN(), 1}).apply(image, 2).cacheKey(), image.cacheKey());
}

// A picture whose pixels all differ, with translucent ones when the format has alpha.
QImage patterned(int w, int h, QImage::Format format) {
  // Filled as plain ARGB32, where setPixel stores the values as given, and converted only at the
  // end. Alpha runs from 40 to 255, so no pixel is fully clear and one that should be clear cannot
  // be mistaken for part of the picture.
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.setPixel(x, y, qRgba(x * 7 % 256, y * 5 % 256, (x + y) % 256, 40 + (x * y) % 216));
  return image.convertToFormat(format);
}

TEST(RendererPixels, CropsMatchThePictureDrawnOntoAClearBitmap) {
  // Rectangles may reach past the picture, and what lies outside must come out clear. In the
  // second row the 40 x 30 picture sits at (6, 4) in a 60 x 50 crop. The last row has a clear
  // strip of 20 columns on the left and 10 rows at the bottom.
  const struct {
    QImage::Format format;
    QSize size;
    QRect rect;
  } cases[] = {
      {QImage::Format_RGB32, {40, 30}, {5, 3, 20, 10}},
      {QImage::Format_ARGB32, {40, 30}, {-6, -4, 60, 50}},
      {QImage::Format_ARGB32_Premultiplied, {40, 30}, {30, 20, 25, 25}},
      {QImage::Format_RGB888, {40, 30}, {-3, 2, 20, 40}},
      {QImage::Format_Grayscale8, {40, 30}, {50, 50, 10, 10}},  // wholly outside: clear
      // Large enough for the huge-page buffer.
      {QImage::Format_RGB32, {1700, 1400}, {-20, 10, 1720, 1400}},
  };
  for (const auto& c : cases) {
    const QImage source = patterned(c.size.width(), c.size.height(), c.format);
    QImage expected(c.rect.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage is not initialised, so without this the parts beyond the source would hold
    // arbitrary pixels.
    expected.fill(Qt::transparent);
    {
      // The inner block ends the painter before the picture is compared.
      QPainter p(&expected);
      // Drawing at the negated corner puts the rectangle's top-left pixel at (0, 0).
      p.drawImage(-c.rect.topLeft(), source);
    }
    const QImage crop = premultipliedCrop(source, c.rect);
    ASSERT_EQ(crop.format(), QImage::Format_ARGB32_Premultiplied) << c.format;
    EXPECT_TRUE(crop == expected) << c.format;
  }
}

TEST(RendererPixels, PixelAlignedSelectionsAreTheDisplaysOwnPixels) {
  const QImage display = patterned(120, 80, QImage::Format_RGB32);
  KVRenderInput input = inputOver(display, 2);
  // At scale 2 this is x 21, y 8, 60 x 40 pixels. A fractional position in points can still lie on
  // the pixel grid, and it is the pixels that count.
  input.selection = QRectF(10.5, 4, 30, 20);
  const QImage rendered = renderAnnotatedImage(input);
  // Drawn through a painter, as any other selection is, the display gives the same pixels.
  QImage drawn(60, 40, QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::transparent);
  {
    QPainter p(&drawn);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // The translation applies first, in points, and the scale after it, so the picture moves by
    // -21 and -8 pixels.
    p.setTransform(QTransform::fromScale(2, 2).translate(-10.5, -4));
    p.drawImage(QRectF(0, 0, 60, 40), display);
  }
  // setColorSpace changes only the tag and converts no pixels, so a differing tag cannot be what
  // fails the comparison.
  drawn.setColorSpace(rendered.colorSpace());
  EXPECT_TRUE(rendered == drawn);
  // The pixel rectangle worked out by hand, copied without a painter or resampling.
  QImage crop = display.copy(21, 8, 60, 40).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  crop.setColorSpace(rendered.colorSpace());
  EXPECT_TRUE(rendered == crop);
  // Off the pixel grid the display is resampled: still the output size, no longer a plain crop.
  input.selection = QRectF(10.25, 4, 30, 20);
  // 10.25 x 2 is 20.5, half a pixel off the grid. An inner pixel must still be opaque, so
  // resampling may not let the clear background through.
  const QImage resampled = renderAnnotatedImage(input);
  EXPECT_EQ(resampled.size(), QSize(60, 40));
  EXPECT_EQ(at(resampled, 30, 20).alpha(), 255);
}

TEST(RendererPixels, BeautifyShadowShowsThroughClearPartsOfThePicture) {
  // The shadow is left out behind opaque pixels only: a clear hole in the picture shows it.
  QImage image = solid(200, 100, Qt::blue);
  {
    QPainter p(&image);
    // With the default source-over mode, painting a transparent colour would change nothing.
    // Source mode replaces the blue with clear pixels.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(90, 40, 20, 20, Qt::transparent);
  }
  const QImage holed = KVBeautify{0, 10, 4}.apply(image, 2);
  const QImage whole = KVBeautify{0, 10, 4}.apply(solid(200, 100, Qt::blue), 2);
  // The margin of 30 moves the hole's centre from (100, 50) to (130, 80). A partial alpha there is
  // the shadow: 0 would mean it was cut out under the whole picture, 255 that the hole was filled.
  EXPECT_GT(at(holed, 130, 80).alpha(), 0);
  EXPECT_LT(at(holed, 130, 80).alpha(), 255);
  EXPECT_EQ(at(whole, 130, 80), QColor(Qt::blue));
  // Around the picture both cast the same shadow (the hole lies beyond the blur's reach of that edge).
  EXPECT_EQ(at(holed, 130, 159 - 8), at(whole, 130, 159 - 8));
}

TEST(RendererPixels, ShapesNarrowerThanTheirLineDrawNothing) {
  KVRenderInput input = inputOver(solid(60, 60, Qt::transparent));
  KVAnnoItem narrow = item(KVAnnoTool::rect);
  // The box is 4 wide and the line is 5. The stroke is drawn inside the box, so no room is left
  // for it, whatever the height.
  narrow.rect = QRectF(10, 10, 4, 40);
  input.items = {narrow};
  const QImage out = renderAnnotatedImage(input);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) ASSERT_EQ(qAlpha(out.pixel(x, y)), 0) << x << "," << y;

  input.items[0].rect = QRectF(50, 50, -40, -40);  // dragged up-left: drawn standardised
  const QImage box = renderAnnotatedImage(input);
  // The box covers 10 to 50 on both axes and its stroke takes 5 pixels inwards, so x 12 is on the
  // line, x 30 is in the hollow middle and x 8 is outside.
  EXPECT_TRUE(near(at(box, 12, 30), cgColorFromHex(QStringLiteral("#F1483C"))));
  EXPECT_EQ(qAlpha(box.pixel(30, 30)), 0);
  EXPECT_EQ(qAlpha(box.pixel(8, 30)), 0);  // the stroke lies inside the box
}

TEST(RendererPixels, SpotlightHoleCornersAreCapped) {
  KVRenderInput input = inputOver(solid(120, 40, Qt::white));
  input.spotlightDim = 1;
  KVAnnoItem spot = item(KVAnnoTool::highlight);
  spot.rect = QRectF(10, 10, 100, 20);
  // Half the hole's height caps this to 10, which puts the corner's centre at (20, 20). The pixel
  // tested at (15, 13) is about 8 from it, inside the hole, while (10, 10) is about 13 away,
  // outside it.
  spot.cornerRadius = 30;
  input.items = {spot};
  const QImage out = renderAnnotatedImage(input);
  EXPECT_EQ(at(out, 60, 20), QColor(Qt::white));
  EXPECT_EQ(at(out, 5, 20), QColor(Qt::black));
  EXPECT_EQ(at(out, 10, 10), QColor(Qt::black));  // outside a corner of radius 10
  // Inside a radius-10 corner, outside the 50 x 10 one an uncapped radius would give.
  EXPECT_GT(qRed(out.pixel(15, 13)), 200);
}

TEST(RendererPixels, MosaicsLieUnderTheDimmingAndShapesOverIt) {
  // No mosaic grid is given to this input, so the mosaic shows as the flat placeholder colour,
  // which is easy to tell from the red frame.
  const QColor red = cgColorFromHex(QStringLiteral("#F1483C")), grey = mosaicPlaceholderColor();
  KVRenderInput input = inputOver(solid(100, 100, Qt::white));
  input.spotlightDim = 0.5;
  KVAnnoItem frame = item(KVAnnoTool::rect);
  frame.rect = QRectF(10, 10, 80, 80);
  // The frame covers 10 to 20 along the left edge, so the pixel (12, 50) tested below lies on it.
  frame.lineWidth = 10;
  KVAnnoItem mosaic = item(KVAnnoTool::mosaic);
  mosaic.rect = QRectF(0, 0, 100, 100);
  mosaic.mosaicBlock = 10;
  KVAnnoItem spot = item(KVAnnoTool::highlight);
  spot.rect = QRectF(40, 40, 20, 20);

  // Without a highlight the items are painted in list order.
  input.items = {frame, mosaic};
  const QImage plain = renderAnnotatedImage(input);
  EXPECT_TRUE(near(at(plain, 12, 50), grey));  // the later mosaic covers the rectangle

  // The frame still comes before the mosaic in the list, yet now ends up on top: with a highlight,
  // mosaics go below the dimming and shapes above it.
  input.items = {spot, frame, mosaic};
  const QImage dimmed = renderAnnotatedImage(input);
  EXPECT_TRUE(near(at(dimmed, 12, 50), red));   // over the dimming
  EXPECT_TRUE(near(at(dimmed, 50, 50), grey));  // the hole: full strength
  // (30, 30) is inside the frame's hollow middle and outside the hole, so it shows the mosaic
  // under black of strength 0.5, which halves each channel.
  EXPECT_TRUE(near(at(dimmed, 30, 30), QColor(grey.red() / 2, grey.green() / 2, grey.blue() / 2)));
}

TEST(RendererPixels, MosaicBlocksFollowThePixelScale) {
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) image.setPixel(x, y, qRgb(x * 6, y * 6, (x * y) % 256));
  std::unique_ptr<KVMosaicGrid> grid;
  KVRenderInput input = inputOver(image, 2);
  // The renderer asks for a grid by block size in pixels. The test owns the grid and hands out a
  // bare pointer, so the grid has to outlive the render call.
  input.mosaicGrid = [&](int blockPx) {
    EXPECT_EQ(blockPx, 2);  // 0.4 pt at scale 2 is 0.8 px, raised to 2
    if (!grid) grid = KVMosaicGrid::make(image, blockPx);
    return grid.get();
  };
  KVAnnoItem mosaic = item(KVAnnoTool::mosaic);
  // 10 x 10 points are 20 x 20 pixels, which leaves the pixel (30, 30) outside.
  mosaic.rect = QRectF(0, 0, 10, 10);
  mosaic.mosaicBlock = 0.4;
  input.items = {mosaic};
  const QImage out = renderAnnotatedImage(input);
  // With 2-pixel blocks, columns and rows 4 and 5 share one block, and 6 begins the next in either
  // direction.
  EXPECT_EQ(out.pixel(4, 4), out.pixel(5, 5));
  EXPECT_NE(out.pixel(4, 4), out.pixel(6, 4));
  EXPECT_NE(out.pixel(4, 4), out.pixel(4, 6));
  EXPECT_EQ(out.pixel(30, 30), image.pixel(30, 30));  // outside the item
}

// The pixels of a text item over a mid-grey ground that are lighter and darker than the ground.
std::pair<int, int> haloCounts(const QString& color, int level) {
  KVRenderInput input = inputOver(solid(120, 60, QColor(128, 128, 128)));
  KVAnnoItem text = item(KVAnnoTool::text, color);
  text.text = QStringLiteral("Hi");
  text.fontSize = 30;
  text.position = QPointF(20, 5);
  text.textShadow = level;
  input.items = {text};
  const QImage out = renderAnnotatedImage(input);
  int lighter = 0, darker = 0;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const int v = qGray(out.pixel(x, y));
      lighter += v > 200;
      darker += v < 40;
    }
  return {lighter, darker};
}

TEST(RendererPixels, TextHalosContrastWithTheTextColour) {
  const auto [whiteLight, whiteDark] = haloCounts(QStringLiteral("#FFFFFF"), 1);
  EXPECT_GT(whiteDark, 50);  // a dark halo around light text
  const auto [blueLight, blueDark] = haloCounts(QStringLiteral("#1030A0"), 1);
  EXPECT_GT(blueLight, 50);  // a light one around dark text
  // Level 0 draws no halo. This also shows that the light pixels counted above came from the halo
  // and not from the blue letters.
  EXPECT_EQ(haloCounts(QStringLiteral("#1030A0"), 0).first, 0);

  EXPECT_FALSE(textHaloForLevel(0));
  // A level the table does not know falls back to level 1, not to no halo.
  EXPECT_EQ(textHaloForLevel(5)->outlinePercent, textHaloForLevel(1)->outlinePercent);
  EXPECT_EQ(textHaloForLevel(2)->outlinePercent, 28);
  const auto render = [](int level) {
    KVRenderInput input = inputOver(solid(120, 60, QColor(128, 128, 128)));
    KVAnnoItem text = item(KVAnnoTool::text);
    text.text = QStringLiteral("Hi");
    text.fontSize = 30;
    text.textShadow = level;
    input.items = {text};
    return renderAnnotatedImage(input);
  };
  // Whole pictures are compared, so the fallback must hold in what is drawn and not only in the
  // outline width.
  EXPECT_EQ(render(5), render(1));
  EXPECT_NE(render(2), render(1));
}

TEST(RendererMeasures, TextBoxesWrapAndGrowWithTheirLines) {
  KVAnnoItem text = item(KVAnnoTool::text);
  text.fontSize = 20;
  text.position = QPointF(7, 9);
  // Empty text still has a place: the box keeps its position and has no size.
  EXPECT_EQ(textAnnotationBox(text), QRectF(7, 9, 0, 0));  // empty
  text.text = QStringLiteral("one");
  const QRectF one = textAnnotationBox(text);
  EXPECT_EQ(one.topLeft(), QPointF(7, 9));
  // One line is 1.32 times the font size: 26.4 for size 20, rounded up to 27, plus 2.
  EXPECT_EQ(one.height(), std::ceil(26.4) + 2);
  text.text = QStringLiteral("one\ntwo");
  // The rounding comes after the lines are added up: 52.8 gives 53 + 2 = 55, where rounding each
  // line first would give 56.
  EXPECT_EQ(textAnnotationBox(text).height(), std::ceil(52.8) + 2);
  text.text = QStringLiteral("a long line of words that wraps");
  text.maxWidth = 80;
  const QRectF wrapped = textAnnotationBox(text);
  EXPECT_LE(wrapped.width(), 82);
  // Two lines are only 55 high, so more than 60 means the text wrapped into at least three. The
  // width may exceed the 80 by the same 2.
  EXPECT_GT(wrapped.height(), 60);
  text.tool = KVAnnoTool::rect;
  // The text is still set, but an item of another tool has no text box.
  EXPECT_EQ(textAnnotationBox(text).size(), QSizeF(0, 0));

  const double baseline = textFirstBaselineOffset(20);
  EXPECT_GT(baseline, 15);
  EXPECT_LT(baseline, 26.4);
  // The offset grows in proportion to the font size, apart from small differences in the font's
  // measures.
  EXPECT_NEAR(textFirstBaselineOffset(40), 2 * baseline, 0.05);
}

// The centre of the white ink inside the badge, in points.
QPointF inkCentre(int number) {
  const double scale = 4;
  KVRenderInput input = inputOver(solid(160, 160, Qt::transparent), scale);
  KVAnnoItem callout = item(KVAnnoTool::number, QStringLiteral("#FFD60A"));  // a light badge stays white-lettered
  callout.number = number;
  callout.position = QPointF(7, 7);
  input.items = {callout};
  const QImage out = renderAnnotatedImage(input);
  double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const QRgb p = out.pixel(x, y);
      // Only fully opaque pixels count, which leaves out the soft outer edge of the badge.
      if (qAlpha(p) == 255 && qBlue(p) > 128) {  // the badge's yellow has almost no blue
        // The far side of a pixel is x + 1, so a digit that covers pixels 10 to 12 spans 10 to 13
        // and its centre is 11.5.
        left = std::min(left, x + 0.0), right = std::max(right, x + 1.0);
        top = std::min(top, y + 0.0), bottom = std::max(bottom, y + 1.0);
      }
    }
  return QPointF((left + right) / 2, (top + bottom) / 2) / scale;
}

TEST(RendererPixels, CalloutNumbersAreCentredByTheirInk) {
  // The digits have different shapes and 42 has two of them, so centring by the advance width or
  // the line height would put some of them off. The badge at (7, 7) has its centre 13 further on,
  // at (20, 20), and 0.5 point is 2 pixels here.
  for (int number : {1, 7, 42}) {
    const QPointF centre = inkCentre(number);
    EXPECT_NEAR(centre.x(), 20, 0.5) << number;
    EXPECT_NEAR(centre.y(), 20, 0.5) << number;
  }
}

TEST(RendererPixels, NoteCardsStoredAndInTheEditingForm) {
  const auto render = [](const KVAnnoItem& callout, const std::optional<QString>& placeholder) {
    QImage out = solid(300, 160, Qt::transparent);
    QPainter painter(&out);
    // Calls the callout drawing directly, at one pixel per point. A placeholder also switches on
    // the editing form, so each call shows either the stored form or the editing one.
    drawNumberCallout(callout, painter, placeholder, placeholder.has_value());
    painter.end();
    return out;
  };
  KVAnnoItem callout = item(KVAnnoTool::number);
  callout.number = 3;
  callout.position = QPointF(10, 100);
  // The offset counts from the badge's centre: (10 + 13, 100 + 13) is (23, 113), and adding (30,
  // -80) gives (53, 33).
  callout.noteOffset = QPointF(30, -80);  // card top-left at (53, 33)

  // A blank stored note draws no card; the badge is always drawn.
  callout.note = QStringLiteral("\n   ");
  QImage out = render(callout, std::nullopt);
  EXPECT_EQ(qAlpha(out.pixel(80, 45)), 0);
  // 9 above the centre, on the badge's colour and clear of the digit.
  EXPECT_TRUE(near(at(out, 23, 104), cgColorFromHex(QStringLiteral("#F1483C"))));

  // "a" and a line break: two lines high (20 x 2 + 14), with only the letter in it.
  callout.note = QStringLiteral("a\n");
  out = render(callout, std::nullopt);
  // The card is 54 high, so 50 below its top is still card and 58 is past its end. The trailing
  // line break has to count as a line, or the card would stop at 34.
  EXPECT_EQ(at(out, 60, 33 + 50), QColor(Qt::white));
  EXPECT_NE(qAlpha(out.pixel(60, 33 + 58)), 255);

  // The editing form shows the placeholder in grey on a card sized for it, with the ring.
  callout.note.clear();
  out = render(callout, QStringLiteral("Placeholder text"));
  // The card is the measured text plus 22 across and 14 down, so the search below stays inside it.
  const QSizeF card = noteTextSize(QStringLiteral("Placeholder text")) + QSizeF(22, 14);
  int grey = 0;
  for (int y = 33; y < 33 + card.height(); ++y)
    for (int x = 53; x < 53 + card.width(); ++x) grey += near(at(out, x, y), QColor(0x8A, 0x94, 0xA6), 12);
  EXPECT_GT(grey, 10);
  // Two pixels above the card's top edge, where the stored form draws no ring.
  EXPECT_TRUE(near(at(out, 53 + int(card.width() / 2), 31), QColor(0x3D, 0x86, 0xF5), 40));
  // A stored empty note with a placeholder-less pass draws no card at all.
  out = render(callout, std::nullopt);
  EXPECT_EQ(qAlpha(out.pixel(80, 45)), 0);
}

TEST(RendererWatermark, SizesAndTheCentreTile) {
  // An index outside 0 to 2 takes the nearest size, so the 7 that KVWatermark::load keeps is drawn
  // at 28.
  EXPECT_EQ(watermarkFontSize(-3), 14);
  EXPECT_EQ(watermarkFontSize(0), 14);
  EXPECT_EQ(watermarkFontSize(1), 20);
  EXPECT_EQ(watermarkFontSize(7), 28);

  KVRenderInput input = inputOver(solid(40, 40, Qt::transparent));
  // A 10 x 10 window at the middle of the 40 x 40 picture. The pattern has a tile centred there,
  // and a run of wide letters leaves ink in so small a window.
  input.selection = QRectF(15, 15, 10, 10);
  input.watermark = KVWatermark{QStringLiteral("  WWWWWWWW \n"), QStringLiteral("#000000"), 0.6, 0};
  const QImage out = renderAnnotatedImage(input);
  // The loops below read a fixed 10 x 10 pixels, so a wrong size has to stop the test here.
  ASSERT_EQ(out.size(), QSize(10, 10));
  int inked = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) inked += qAlpha(out.pixel(x, y)) > 0;
  EXPECT_GT(inked, 10);

  // Blank text draws no watermark at all. The default text is put in when settings are loaded, not
  // when they are drawn.
  input.watermark->text = QStringLiteral(" \n ");
  const QImage blank = renderAnnotatedImage(input);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(qAlpha(blank.pixel(x, y)), 0);
}

TEST(RendererReview, ScreenshotWithEveryKindOfItem) {
  KELVANE_REQUIRE_CORPUS("screenshot/gflare-options-2.png");
  const QImage source(QString::fromStdString((test::corpus_dir() / "screenshot/gflare-options-2.png").string()));
  ASSERT_FALSE(source.isNull());
  // One grid for each block size, kept until the picture is done. The map holds pointers, so a
  // grid already handed to the renderer stays put when another is added.
  std::map<int, std::unique_ptr<KVMosaicGrid>> grids;
  KVRenderInput input = inputOver(source, 1);
  input.mosaicGrid = [&](int blockPx) {
    auto& grid = grids[blockPx];
    if (!grid) grid = KVMosaicGrid::make(source, blockPx);
    return grid.get();
  };
  const double w = input.pointWidth, h = input.pointHeight;
  // Cuts 10 points off each side, so the output's corner is not the screenshot's and items have to
  // be shifted with the selection.
  input.selection = QRectF(10, 10, w - 20, h - 20);
  input.spotlightDim = 0.45;
  input.watermark = KVWatermark{QStringLiteral("Kelvane review"), QStringLiteral("#FFFFFF"), 0.25, 1};

  // Places are fractions of the screenshot's size, so the items stay inside it whatever its
  // dimensions.
  KVAnnoItem box = item(KVAnnoTool::rect);
  box.rect = QRectF(w * 0.05, h * 0.08, w * 0.3, h * 0.2);
  KVAnnoItem ring = item(KVAnnoTool::ellipse, QStringLiteral("#2F7CF6"));
  ring.rect = QRectF(w * 0.55, h * 0.1, w * 0.3, h * 0.18);
  KVAnnoItem arrow = item(KVAnnoTool::arrow);
  arrow.start = QPointF(w * 0.4, h * 0.6);
  // The arrow points up and to the left, against both axes.
  arrow.end = QPointF(w * 0.2, h * 0.35);
  KVAnnoItem pen = item(KVAnnoTool::pen, QStringLiteral("#18B566"));
  // 41 points, 4 apart: a wave 160 long that swings 20 to each side.
  for (int i = 0; i <= 40; ++i) pen.points.emplace_back(w * 0.5 + i * 4, h * 0.75 + 20 * std::sin(i / 4.0));
  KVAnnoItem spot = item(KVAnnoTool::highlight);
  spot.rect = QRectF(w * 0.52, h * 0.35, w * 0.35, h * 0.2);
  spot.cornerRadius = 12;
  KVAnnoItem mosaic = item(KVAnnoTool::mosaic);
  mosaic.rect = QRectF(w * 0.05, h * 0.7, w * 0.25, h * 0.15);
  mosaic.mosaicBlock = 10;
  KVAnnoItem light = item(KVAnnoTool::text, QStringLiteral("#FFFFFF"));
  light.text = QStringLiteral("白色文字 light");
  // White letters at halo level 2, and further down red ones at level 1, wrapped at 160 points.
  light.fontSize = 22;
  light.textShadow = 2;
  light.position = QPointF(w * 0.06, h * 0.45);
  KVAnnoItem dark = item(KVAnnoTool::text);
  dark.text = QStringLiteral("Wrapped red text with a soft halo");
  dark.fontSize = 18;
  dark.maxWidth = 160;
  dark.textShadow = 1;
  dark.position = QPointF(w * 0.55, h * 0.6);
  KVAnnoItem callout = item(KVAnnoTool::number);
  callout.number = 1;
  callout.position = QPointF(w * 0.4, h * 0.15);
  callout.note = QStringLiteral("放大这里\nsecond line");
  callout.noteOffset = QPointF(30, 20);
  KVAnnoItem second = item(KVAnnoTool::number, QStringLiteral("#2F7CF6"));
  second.number = 42;
  second.position = QPointF(w * 0.9, h * 0.85);
  // The list mixes the layers on purpose: the highlight and the mosaic come after shapes that must
  // still be drawn above the dimming.
  input.items = {box, ring, arrow, pen, spot, mosaic, light, dark, callout, second};

  // The frame goes on last, around the finished picture, so the rounded corners also cut the
  // watermark and the dimming.
  const QImage out = KVBeautify{12, 20, 16}.apply(renderAnnotatedImage(input), 1);
  ASSERT_FALSE(out.isNull());
  // No pixels are compared here. The test fails only if nothing was rendered or the picture could
  // not be saved, and the result itself is judged by eye.
  EXPECT_TRUE(out.save(test::screenshotPath(QStringLiteral("annotation-render"), QStringLiteral("every-item"))));
}

}  // namespace
}  // namespace kelvane
