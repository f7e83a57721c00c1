// Measuring a recognised line in the pixels of its capture, so that a translation can replace it in
// place: the area to erase, the background (one colour, and for a straight line the colours at its
// left and right edges row by row), the text colour and stroke weight, the ink box, the font size
// that reproduces the text and its baseline. Estimation only: every step that finds nothing falls
// back to values from the recognised line box.
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

#include "ink_sampling.h"
#include "ocr_result.h"
#include "pixel_reader.h"
#include "text_engine.h"

namespace kelvane::render {

struct MeasureConstants {
  // Line height per pixel of font size, without and with CJK.
  double lineHeightPerPoint = 1.05;
  double cjkLineHeightPerPoint = 1.26;
  // Height of the baseline above the bottom of the line box, per pixel of font size.
  double descentPerPoint = 0.24;
  double cjkDescentPerPoint = 0.38;
  // Side inset of the substitute ink box per pixel of font size.
  double sideInsetPerPoint = 0.13;
  // Vertical search margin of the ink box, as a share of the line box height.
  double inkPaddingPerHeight = 0.15;
};

struct LineMeasure {
  KVOCRLine line;
  QRectF eraseRect;
  // The line leans more than the threshold: no background model and no ink measurement.
  bool tilted = false;
  RGB bgColor;
  // At least 2:1 in contrast with bgColor.
  RGB fg;
  std::optional<BackgroundModel> bgModel;
  // Normal, Medium, DemiBold or Bold, from the strokes' width.
  QFont::Weight weight = QFont::Normal;
  // The text's ink; the substitute box when none was measured; the line box for a tilted line.
  QRectF ink;
  // sourceSize and baselineY come from measured ink rather than from the line box.
  bool inkMeasured = false;
  double sourceSize = 0;
  double baselineY = 0;
};

struct SpanFit {
  QRectF ink;
  double fontSize = 0;
  double baselineY = 0;
};

// The measure of `line`, or nothing when its box is under 2 x 2 pixels or no background colour can
// be sampled. A line whose |angle| exceeds `tiltThreshold` (radians) is measured as tilted.
std::optional<LineMeasure> measureLine(const KVOCRLine& line, const PixelReader& reader, TextEngine& engine,
                                       const MeasureConstants& constants, double tiltThreshold);

// The tilt threshold of a capture's lines (radians): 0.12 when the median |angle| of the lines of
// at least 4 characters is under 0.02 (a capture of level lines with a few turned ones), else 0.035.
double tiltThreshold(const std::vector<KVOCRLine>& lines);

// The part of a line's ink `wholeInk` that matches `text` when short runs of ink at either end
// (icons, bullets, stray marks) were taken into the line; nothing when no span fits clearly better.
std::optional<SpanFit> fitTextSpan(const KVOCRLine& line, const PixelReader& reader, const BackgroundModel* model,
                                   TextEngine& engine, const QString& text, double lineHeight, const QRectF& wholeInk,
                                   double fontSize, QFont::Weight weight, double padding, const RGB& textColor,
                                   const MeasureConstants& constants, const RGB& background);

// The size at which `text` inks `inkHeight` pixels high, starting from `startSize`, and the glyph
// bounds' minY there; nothing when the fit moves the size below 0.65 or above 1.5 times the start.
struct GlyphFit {
  double size = 0;
  double minY = 0;
};
std::optional<GlyphFit> glyphFit(TextEngine& engine, const QString& text, QFont::Weight weight, double startSize,
                                 double inkHeight);

// The mean length of the line's left and right corner edges, when it lies in 2 ... box height + 0.5;
// else the box height.
double lineHeight(const KVOCRLine& line);
// Without leading and trailing whitespace and non-ASCII marks that are neither letters nor numbers
// (bullets, arrows, full-width brackets); ASCII punctuation stops the trimming. Unchanged when
// nothing would remain.
QString trimmedForMeasure(QStringView text);
bool hasLetterOrNumber(QStringView text);
// The value at which the running weight reaches half the total, values ascending; the largest when
// none does. Not for an empty list.
double weightedMedian(std::vector<std::pair<double, double>> pairs);
// The text colour reached by the strokes in `rect`: `color` (the most common colour of the pixels
// that stand out from `background`) when the strokes have cores of it, else the farthest point
// along the line from `background` through `color` that pixels of a stroke reach. Thin strokes,
// antialiased through, spread their pixels along that line with few at its end; their most common
// colour is a mix lighter than the text. Pixels off the line (other colours) and lone pixels
// without a covered neighbour (specks) are left out.
RGB strokeEndColor(const PixelReader& reader, const QRectF& rect, const RGB& background, const RGB& color);
// The width of the ink strokes per sampled row (ink per run), relative to the rectangle's height:
// the mean of the middle half of the rows' values.
double strokeWidthRatio(const PixelReader& reader, const QRectF& rect, const RGB& background, const RGB& ink);
// The weight class of a stroke-width ratio already scaled by inkHeightFactor.
QFont::Weight weightClass(double ratio);
// Opaque pixels in the `band` columns left and right of `rect`, over its rows.
std::vector<RGB> sideSamples(const PixelReader& reader, const QRectF& rect, int band);
// The per-row colours just outside the left and right edges of `rect`, pixels that look like
// `ink` left out; nothing when neither side has a usable row.
std::optional<BackgroundModel> backgroundModel(const PixelReader& reader, const QRectF& rect, int band, const RGB& ink,
                                               const RGB& background);

}  // namespace kelvane::render
