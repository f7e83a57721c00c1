// What text recognition produces for one image: lines with their geometry and word tokens,
// paragraphs grouped from the lines, and the result holding both. Every geometric value is in the
// image's pixel space (origin top-left, y downward) or, for normalizedRect, in the unit square with
// the same orientation. All types are plain values that may travel between threads.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <vector>

namespace kelvane {

// The corners of one line in the text's own orientation: topLeft is at the top of the first
// character even when the line is turned on the page.
struct KVOCRQuad {
  QPointF topLeft;
  QPointF topRight;
  QPointF bottomLeft;
  QPointF bottomRight;
  bool operator==(const KVOCRQuad&) const = default;
};

// Half-open range of UTF-16 offsets into a line's text; both ends on character boundaries.
struct KVOCRRange {
  qsizetype begin = 0;
  qsizetype end = 0;
  bool operator==(const KVOCRRange&) const = default;
};

struct KVOCRToken {
  QString text;
  QRectF pixelRect;
  KVOCRRange range;
  bool operator==(const KVOCRToken&) const = default;
};

struct KVOCRLine {
  QUuid id;
  // Exactly as recognised, not trimmed; never blank.
  QString text;
  float confidence = 0;
  QRectF pixelRect;
  QRectF normalizedRect;
  // Slope of the top edge in radians, positive when it descends to the right.
  double angle = 0;
  KVOCRQuad corners;
  std::vector<KVOCRToken> tokens;
  bool operator==(const KVOCRLine&) const = default;
};

struct KVOCRParagraph {
  QUuid id;
  QString text;
  // Row by row from the top, each row left to right.
  std::vector<KVOCRLine> lines;
  QRectF pixelRect;
  bool operator==(const KVOCRParagraph&) const = default;
};

struct KVOCRResult {
  std::vector<KVOCRParagraph> paragraphs;
  // Every accepted line in reading order; a line may belong to no paragraph.
  std::vector<KVOCRLine> lines;
  QSizeF imagePixelSize;
  bool operator==(const KVOCRResult&) const = default;
};

// The full text of a recognition: the paragraphs' texts joined by a blank line.
QString paragraphTexts(const std::vector<KVOCRParagraph>& paragraphs);

namespace KVOCR {

// True when any scalar of the character (a grapheme cluster) is a CJK symbol or punctuation,
// kana, a CJK ideograph (extension A, unified, compatibility) or a half-/full-width form. Hangul
// is not in the class.
bool isCJK(QStringView character);

}  // namespace KVOCR

}  // namespace kelvane
