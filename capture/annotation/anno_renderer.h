// Flattening a capture with its annotations into one bitmap, and the drawing of every item kind
// that the live canvas shares with it. Drawing functions take a painter in points, top-left
// origin, y downwards, in the space of the annotated image; they draw at whatever scale the
// painter carries.
#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <optional>
#include <vector>

#include "anno_model.h"
#include "mosaic_grid.h"

class QPainter;

namespace kelvane {

// Everything a flattened capture is made of.
struct KVRenderInput {
  QImage image;  // the captured display, pixel size = point size x scale
  std::vector<KVAnnoItem> items;
  std::optional<KVWatermark> watermark;
  // Where mosaic items find their grids; empty draws them in the placeholder grey.
  MosaicGridLookup mosaicGrid;
  double pointWidth = 0;
  double pointHeight = 0;
  QRectF selection;  // display points
  double scale = 1;  // pixels per point
  double spotlightDim = 0.5;
};

// The selection cropped at the display's pixel scale with the items drawn in list order (highlights
// become clear holes in a dimming layer that lies over mosaics and under everything else) and the
// watermark tiled over it. Null when the size rounds to nothing, when any number is not finite,
// when the output would exceed the application's image cap, or when no bitmap can be made.
QImage renderAnnotatedImage(const KVRenderInput& input);

// The pixel size of a rendered selection (each side rounded half away from zero); none when either
// side is below 1, a number is not finite, or the area exceeds the image cap.
std::optional<QSize> renderedPixelSize(const QRectF& selection, double scale);

// The items in list order over a painter already in the image's points: highlights become clear
// holes in a dimming layer over (0, 0, pointWidth, pointHeight) that lies over mosaics and under
// everything else. The flattened capture and the live canvas both draw through this.
void drawAnnotationItems(const std::vector<KVAnnoItem>& items, QPainter& painter, const MosaicGridLookup& mosaicGrid,
                         double pointWidth, double pointHeight, double scale, double spotlightDim);

// Draws one item by its tool. Highlights draw nothing here (the dimming layer holds them).
void drawAnnotationItem(const KVAnnoItem& item, QPainter& painter, const MosaicGridLookup& mosaicGrid,
                        double pointWidth, double pointHeight, double scale);

// The closed outline of an arrow: 14 points (tail cap, tapering shaft, head with its barbs; points
// 1 to 5 run shaft corner, barb, tip, barb, shaft corner) and the width of the stroke that rounds
// the head. None for an arrow shorter than 1 point.
struct KVArrowOutline {
  std::array<QPointF, 14> points;
  double strokeWidth = 0;
};
std::optional<KVArrowOutline> arrowOutline(QPointF start, QPointF end, double lineWidth);

// Text items: bold interface font of `fontSize`, lines 1.32 x fontSize apart, wrapped at
// `maxWidth` (none when it is not positive), with an outlined glow of the contrasting colour.
void drawTextAnnotation(const KVAnnoItem& item, QPainter& painter);
// The box a text item occupies (its position and the laid-out size plus 2, rounded up); a zero
// size at `position` for other tools and empty texts.
QRectF textAnnotationBox(const KVAnnoItem& item);
// From the top of a text box to its first baseline, for the annotation text style at `fontSize`.
double textFirstBaselineOffset(double fontSize);

// The glow of a text item: its width as a share of the font size, blur as a share of the font size,
// and shadow opacity. None for level 0; levels other than 0 and 2 draw as 1.
struct KVTextHalo {
  double outlinePercent;
  double blurFactor;
  double shadowAlpha;
};
std::optional<KVTextHalo> textHaloForLevel(int level);

// A number callout: its note card with tail (a placeholder text in the editing form), the
// selection ring, the note, the badge and its number centred by ink.
void drawNumberCallout(const KVAnnoItem& item, QPainter& painter, const std::optional<QString>& placeholder = {},
                       bool selected = false);

// Tiles a watermark over `rect`: staggered rows turned 20 degrees, clipped to the rectangle.
void drawWatermark(const KVWatermark& watermark, QPainter& painter, const QRectF& rect);
// The watermark's text size for a size index: 14, 20 or 28, out-of-range indices clamped.
double watermarkFontSize(int sizeIndex);

// The pixels of `rect` of `source` as a new premultiplied ARGB image (huge-page backed when large),
// transparent where `rect` reaches past the source: drawing the source at that offset onto a
// cleared bitmap, in one pass and without a painter. Null when no bitmap can be made.
QImage premultipliedCrop(const QImage& source, const QRect& rect);

// The transparent margin, in pixels, that beautifying adds on every side; none when a setting or
// the scale is not finite or the margin is out of range.
std::optional<int> beautifyMargin(const KVBeautify& beautify, double scale);
// The corner radius in pixels of a beautified image of `size`.
double beautifyCornerRadius(const KVBeautify& beautify, double scale, QSize size);
// Framing a finished image itself is KVBeautify::apply (anno_model.h).

}  // namespace kelvane
