// Sampling and ink analysis over a captured image: colour samples around and inside a rectangle,
// the dominant colour of a set of samples, the samples that stand out from a background, the ink
// box of a line, the runs of ink columns, the glyph bounds and shape of a text, and the filling and
// smoothing of per-row background colours. Pure functions of their arguments.
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

#include "pixel_reader.h"
#include "text_engine.h"

namespace kelvane::render {

// (r1 - r2)² + (g1 - g2)² + (b1 - b2)²; alpha ignored.
double colorDistanceSquared(const RGB& a, const RGB& b);
// (|r1 - r2| + |g1 - g2| + |b1 - b2|) / 3; alpha ignored.
double meanDifference(const RGB& a, const RGB& b);
// The sRGB relative luminance; alpha ignored.
double relativeLuminance(const RGB& c);
// (lighter luminance + 0.05) / (darker luminance + 0.05).
double contrastRatio(const RGB& a, const RGB& b);

// The share of the way from `reference` to `ink` that `pixel` has gone, 0 ... 1; 0 for a pixel with
// alpha 0.5 or less and when ink and reference differ by less than 0.08 on average.
double inkCoverage(const RGB& pixel, const RGB& ink, const RGB& reference);

// The mean colour (alpha 1) of the most populated bin of `levels`³ colour bins; ties go to the
// lowest bin unless `score` prefers a later one strictly. Nothing for no samples.
std::optional<RGB> dominantColor(const std::vector<RGB>& samples, int levels,
                                 const std::function<double(const RGB&)>& score = {});

// Opaque pixels in a ring `depth` pixels deep just outside `rect` (at most 25 columns and 9 rows
// a side and depth), in reading order.
std::vector<RGB> borderSamples(const PixelReader& reader, const QRectF& rect, int depth);
// Opaque pixels inside `rect` (a grid of at most 49 x 25) whose squared distance from
// `background` is above 0.06, rows first, each with its own alpha.
std::vector<RGB> inkSamples(const PixelReader& reader, const QRectF& rect, const RGB& background);
// The samples that stand out from `reference`: those at least 0.45 of the 90th-percentile squared
// distance from it, in input order; all samples when there are fewer than 8 or the percentile is 0.
std::vector<RGB> farSamples(const std::vector<RGB>& samples, const RGB& reference);

// The coverage-weighted box of the text ink in `rect`, searching `padding` rows above and below it;
// rows that a rule (an underline, a border) crosses are left out when `rejectRules`. The model,
// when given, is the reference colour pixel by pixel, else `background`. Nothing when no ink row
// is found or the box is under 2 x 3 pixels.
std::optional<QRectF> inkRect(const PixelReader& reader, const BackgroundModel* model, const QRectF& rect,
                              double padding, const RGB& ink, const RGB& background, bool rejectRules);

// A half-open range [start, end) of pixel columns.
struct InkRun {
  double start = 0;
  double end = 0;
  double width() const { return end - start; }
  bool operator==(const InkRun&) const = default;
};
// The runs of columns of `rect` that hold ink (a pixel of coverage 0.35 or more), left to right;
// gaps narrower than `maxGap` columns are bridged.
std::vector<InkRun> inkColumnRuns(const PixelReader& reader, const BackgroundModel* model, const QRectF& rect,
                                  double maxGap, const RGB& ink, const RGB& background);

// The ink bounds of `text` set on one line; four zeros for a text without ink.
GlyphBounds textImageBounds(TextEngine& engine, const QString& text, double fontSize, QFont::Weight weight);

// True when a scalar of the character lies in U+3040–30FF, U+3400–4DBF, U+4E00–9FFF or U+F900–FAFF
// (Hangul does not count).
bool isCJKCharacter(QStringView character);
// True when at least half of the characters that are not whitespace are CJK (and there is one).
bool isMostlyCJK(QStringView text);
// True when some scalar of `text` is CJK by isCJKCharacter's ranges.
bool containsCJK(QStringView text);
// The shape factor of a text for the stroke-weight estimate: 0.68 mostly CJK, 0.72 letters all
// capitals, 1.0 with one of g j p q y, 0.85 otherwise.
double inkHeightFactor(QStringView text);

// Fills every unknown entry from its known neighbours (linear between two, a copy of the one
// there is); false and nothing changed when no entry is known.
bool fillMissingColors(std::vector<RGB>& colors, const std::vector<bool>& known);
// The mean of each entry and the two on either side (fewer at the ends), alpha 1.
std::vector<RGB> smoothColors(const std::vector<RGB>& colors);

}  // namespace kelvane::render
