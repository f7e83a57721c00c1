// Grouping of one image's recognised lines: lines cluster into visual rows by their vertical
// centres, each row is sorted left to right, cleared of duplicate detections and joined, and
// consecutive rows merge into paragraphs unless a change of text height, a large vertical step or
// a misaligned left edge separates them. Every measure is relative to the image's own median line
// height and row spacing, so the rules hold at any resolution.
#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "ocr_result.h"

namespace kelvane {

// One visual row while grouping.
struct KVOCRRow {
  QString text;
  QRectF rect;
  // The mean of the members' mid-y values as clustered.
  double cy = 0;
  std::vector<KVOCRLine> members;
};

// The smallest rectangle holding every rectangle of the list; none for an empty list.
std::optional<QRectF> unionRect(const std::vector<QRectF>& rects);

namespace KVOCR {

// The paragraphs of one recognition's lines, top to bottom.
std::vector<KVOCRParagraph> groupParagraphs(const std::vector<KVOCRLine>& lines);

// One row from a cluster of lines; none when the cluster is empty.
std::optional<KVOCRRow> makeRow(std::size_t rowIndex, std::vector<KVOCRLine> lines,
                                const std::vector<double>& rowCentres, double medianHeight);

// The joined text of a row's lines: pieces closer than `threshold` touch, others get one blank
// unless either side is CJK-class.
QString rowText(const std::vector<KVOCRLine>& lines, double threshold);

// The line spacing of the rows: the 40th percentile of the row gaps, at least 1, taken within the
// smaller group when the gaps of at least 0.8 `medianHeight` fall into two groups more than the
// gap limit's factor (1.5) apart (line gaps and paragraph gaps of short paragraphs);
// `medianHeight` when there are no gaps.
double typicalRowGap(std::vector<double> gaps, double medianHeight);

// Joins line or row texts into one paragraph text, mending words hyphenated across lines and
// putting no blank next to CJK-class characters.
QString joinLines(const QStringList& texts);

}  // namespace KVOCR

}  // namespace kelvane
