// Recognition results made by hand for the live text tests: lines of words laid out left to right
// in rows, each word a token with its place in the line's text.
#pragma once

#include <QRectF>
#include <QString>
#include <QUuid>

#include <vector>

#include "ocr_grouping.h"
#include "ocr_recognizer.h"
#include "ocr_result.h"

namespace kelvane::live_fixtures {

// One line of `text` at row `row` (rows `rowHeight` apart, starting at `top`); each token is
// `charWidth` wide per character and starts where its characters start.
inline KVOCRLine line(const QString& text, int row, double charWidth = 10, double rowHeight = 30, double top = 10,
                      double left = 10) {
  KVOCRLine out;
  out.id = QUuid::createUuid();
  out.text = text;
  const double y = top + row * rowHeight;
  for (const KVOCRRange& r : KVOCR::tokenRanges(text)) {
    const QString word = text.mid(r.begin, r.end - r.begin);
    out.tokens.push_back(
        {word,
         QRectF(left + static_cast<double>(r.begin) * charWidth, y, static_cast<double>(word.size()) * charWidth, 20),
         r});
  }
  out.pixelRect = QRectF(left, y, static_cast<double>(text.size()) * charWidth, 20);
  return out;
}

inline KVOCRParagraph paragraph(std::vector<KVOCRLine> lines) {
  KVOCRParagraph p;
  p.id = QUuid::createUuid();
  QStringList texts;
  for (const KVOCRLine& l : lines) texts << l.text;
  p.text = KVOCR::joinLines(texts);
  p.lines = std::move(lines);
  return p;
}

// Paragraphs of rows of text, rows counted through the whole result.
inline KVOCRResult result(const std::vector<QStringList>& paragraphs, double charWidth = 10, QSizeF size = {400, 300}) {
  KVOCRResult r;
  int row = 0;
  for (const QStringList& texts : paragraphs) {
    std::vector<KVOCRLine> lines;
    for (const QString& t : texts) lines.push_back(line(t, row++, charWidth));
    KVOCRParagraph p = paragraph(lines);
    for (const KVOCRLine& l : p.lines) r.lines.push_back(l);
    r.paragraphs.push_back(std::move(p));
  }
  r.imagePixelSize = size;
  return r;
}

}  // namespace kelvane::live_fixtures
