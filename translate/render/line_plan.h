// Line planning: for every recognised line of a capture, whether it changes and how. A line keeps
// its pixels unless it has a translation that differs from its recognised text; a blank
// translation only wipes the line; otherwise the translation is set in the line's measured weight
// and colour, at one size per paragraph that keeps the sizes' proportions (a line that still
// overflows is compressed, never under 80 %), anchored where the source ink was (left, centre or
// right, natural alignment ending on the right for a right-to-left target) and kept inside the
// image. Tilted lines take a size from their height and are centred in their rotated box.
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <map>
#include <optional>
#include <vector>

#include "column_verdicts.h"
#include "free_room.h"
#include "line_measure.h"
#include "ocr_result.h"
#include "pixel_reader.h"
#include "text_engine.h"
#include "translation_units.h"

namespace kelvane::render {

// The typographic result for one line.
struct Placement {
  QUuid lineID;
  // Empty for an erase-only line.
  QString text;
  // 0 for an erase-only line.
  double fontSize = 0;
  QFont::Weight weight = QFont::Normal;
  double baselineY = 0;
  // Where the typeset line's x = 0 lands.
  double originX = 0;
  // The typeset line's advance times hScale; 0 for an erase-only line.
  double width = 0;
  // 0.8 ... 1; 1 for erase-only and tilted lines.
  double hScale = 1;
  // Where the drawn ink lands; empty for an erase-only line.
  QRectF inkRect;
  Alignment alignment = Alignment::natural;
  double sourceSize = 0;
  QRectF sourceInk;
  bool measuredByInk = false;
  bool eraseOnly = false;
  // (0, 0, 0, 1) and (1, 1, 1, 1) for erase-only and tilted lines.
  RGB color{0, 0, 0, 1};
  RGB background{1, 1, 1, 1};
};

// The synthesised background of an untilted line: one image pixel per capture pixel over `rect`.
struct BackgroundPatch {
  QImage image;
  QRect rect;
};

// The text a plan draws, exactly as the planner measured it.
struct TypesetLine {
  QString text;
  double size = 0;
  QFont::Weight weight = QFont::Normal;
  RGB color;
};

// What the renderer does for one line.
struct LinePlan {
  // The recognised line's box; its centre is the pivot of a tilted line's rotation.
  QRectF rect;
  QRectF eraseRect;
  // Radians, positive when the line descends to the right.
  double angle = 0;
  // Erased and drawn in the frame turned by `angle` about the centre of `rect`.
  bool tilted = false;
  RGB bgColor;
  // Covers the line in place of the flat fill (untilted lines with a background model only).
  std::optional<BackgroundPatch> bgPatch;
  // Absent for an erase-only line.
  std::optional<TypesetLine> typeset;
  Placement placement;
};

struct PlanRequest {
  std::vector<KVOCRParagraph> paragraphs;
  LineTranslations translations;
  bool rightToLeft = false;
  // Handed to the column verdicts unchanged.
  Alignments alignmentHints;
  // Regroup the lines into planning paragraphs from their measures (else the input paragraphs).
  bool regroup = true;
  // Lines whose translations form one text that may be re-broken across them, in reading order.
  std::vector<std::vector<QUuid>> reflowUnits;
};

// The plans of the lines to change, paragraph by paragraph, each paragraph's in line order; none
// when nothing is to change. `height` is the capture's, which the measuring does not need.
std::vector<LinePlan> planLines(const PixelReader& reader, int width, int height, const PlanRequest& request,
                                TextEngine& engine);

// The background image of a model: each row graded from its left to its right colour. Nothing for
// a model without pixels or when the image cannot be made.
std::optional<BackgroundPatch> makePatch(const BackgroundModel& model);

// The plan of a tilted line with `text`: sized from the line's height (0.86 of it, at least 6, set
// smaller to fit the box's width but never below half), centred vertically in the box.
LinePlan planTiltedLine(const LineMeasure& measure, const QString& text, bool rightToLeft, Alignment alignment,
                        TextEngine& engine);

// The fitting state of one untilted line with text.
struct Draft {
  // Unscaled size: the line's column size, else its measured size.
  double s0 = 0;
  // The width the translation may take, at least 1.
  double avail = 1;
  // Ink width of the translation at s0, at least 1.
  double inkW = 1;
  Alignment align = Alignment::natural;
};

// The plan of an untilted line set at `draft.s0` x `scale`: compressed to its room when wider by
// more than half a pixel (never under 0.8), its baseline moved by 0.35 pixel per pixel of size
// change, anchored on the source ink by its alignment and shifted inside x = 1 ... imageWidth - 1
// when its ink fits there.
LinePlan placeLine(const LineMeasure& measure, const QString& text, const Draft& draft, double scale, int imageWidth,
                   bool rightToLeft, TextEngine& engine);

// The one size factor of a paragraph from its lines' room / ink-width ratios: the smallest ratio
// under 1, raised to 0.6 from 0.48 ... 0.6, and below 0.48 set to ratio / 0.8 but not under 0.35;
// 1 when no ratio is under 1.
double paragraphScale(const std::vector<double>& ratios);

// The measures of a planning paragraph's untilted measured lines, in line order, and whether
// those lines lie on more than one row.
struct ParagraphGroup {
  std::vector<const LineMeasure*> members;
  bool multiRow = false;
};
ParagraphGroup paragraphGroup(const KVOCRParagraph& paragraph, const LineMeasures& measures);

// The width a line's translation may take at `size`: its ink width plus the room its free room
// allows on the side(s) its alignment grows to; a line of a paragraph of several rows grows at
// most a fifth of the paragraph's width (at least half a size) past the paragraph's edge.
double availableWidth(const LineMeasure& measure, Alignment alignment, bool rightToLeft, const ParagraphGroup& group,
                      const FreeRoom& room, double size);

}  // namespace kelvane::render
