// The benchmark screen of the translation layout: a 2560 x 1440 capture of 150 lines (panels,
// filled buttons, a dark sidebar, Latin and Chinese text) with the lines a recogniser reports.
#pragma once

#include <QImage>
#include <QPainter>

#include <cmath>
#include <vector>

#include "ocr_result.h"
#include "text_engine.h"

namespace kelvane::render::bench {

// Paints a synthetic screen and builds the matching recognition result in the same pass, so no
// recogniser has to run. Each text is drawn at a baseline origin, then measured by the same engine
// with the same size, weight and origin; changing one call without the other moves the boxes off
// the pixels. Line ids are random on every call, so translations keyed by them fit only the Screen
// they were made from.
struct Screen {
  QImage image;
  std::vector<KVOCRParagraph> paragraphs;
};

// The origin is on the baseline and the ink metrics count upwards, so maxY gives the top edge. The
// box is padded by 0.12 of the size at the sides (1.8 px at size 15) and 1 px above and below,
// then rounded outwards to whole pixels.
inline KVOCRLine lineFor(QtTextEngine& engine, const QString& text, double size, QFont::Weight weight, QPointF origin) {
  const TextMetrics m = engine.measure(text, size, weight);
  KVOCRLine line;
  line.id = QUuid::createUuid();
  line.text = text;
  line.pixelRect = QRectF(
      QPointF(std::floor(origin.x() + m.ink.minX - 0.12 * size), std::floor(origin.y() - m.ink.maxY - 1)),
      QPointF(std::ceil(origin.x() + m.ink.minX + m.ink.width + 0.12 * size), std::ceil(origin.y() - m.ink.minY + 1)));
  const QRectF& r = line.pixelRect;
  line.corners = {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()};
  qsizetype start = 0;
  for (const QString& word : text.split(QLatin1Char(' '))) {
    // A word starts where the text before it ends, spaces included: "Open the capture folder" has
    // starts 0, 5, 9 and 17. Chinese texts hold no space and give one token.
    const double before = engine.measure(text.left(start), size, weight).width;
    const double width = engine.measure(word, size, weight).width;
    line.tokens.push_back(
        {word, QRectF(origin.x() + before, r.top(), width, r.height()), {start, start + word.size()}});
    // Skips the word and the single space that split removed.
    start += word.size() + 1;
  }
  return line;
}

inline Screen drawScreen() {
  QtTextEngine engine;
  Screen screen{QImage(2560, 1440, QImage::Format_RGB32), {}};
  // A new QImage has uninitialised pixels, so this must precede the painting.
  screen.image.fill(QColor(246, 247, 249));
  QPainter p(&screen.image);
  p.fillRect(QRect(0, 0, 420, 1440), QColor(32, 33, 36));
  const QString words[] = {QStringLiteral("Display settings"),        QStringLiteral("显示设置与快捷键"),
                           QStringLiteral("Keyboard shortcuts"),      QStringLiteral("自动检查更新"),
                           QStringLiteral("Open the capture folder"), QStringLiteral("Save"),
                           QStringLiteral("截图后复制到剪贴板"),      QStringLiteral("Language and region")};
  int n = 0;
  // 30 sidebar rows, then 4 columns of 30 rows in panels, every fifth line on a filled button.
  for (int row = 0; row < 30; ++row, ++n) {
    const QPointF origin(40, 60 + row * 44);
    // The counter runs on into the columns: the first column begins at n = 30, word 6.
    const QString text = words[n % 8];
    engine.draw(p, origin, text, 16, QFont::Normal, QColor(232, 234, 237));
    screen.paragraphs.push_back({QUuid::createUuid(), text, {lineFor(engine, text, 16, QFont::Normal, origin)}, {}});
  }
  for (int column = 0; column < 4; ++column) {
    const double x = 480 + column * 520;
    p.fillRect(QRectF(x - 20, 30, 480, 1380), Qt::white);
    KVOCRParagraph block{QUuid::createUuid(), {}, {}, {}};
    for (int row = 0; row < 30; ++row, ++n) {
      const QString text = words[n % 8];
      const double size = row % 10 == 0 ? 22 : 15;
      const QFont::Weight weight = row % 10 == 0 ? QFont::Bold : QFont::Normal;
      const QPointF origin(x + (row % 5 == 4 ? 30 : 0), 70 + row * 45);
      QColor ink(34, 36, 40);
      if (row % 5 == 4) {
        const TextMetrics m = engine.measure(text, size, weight);
        // Painted before the text, which would otherwise be covered. Button rows are never the
        // bold ones, so size is 15 and the fill runs from 23 px above the baseline to 9 px below.
        p.fillRect(QRectF(origin.x() - 16, origin.y() - size - 8, m.width + 32, size * 1.6 + 8), QColor(52, 120, 246));
        ink = Qt::white;
      }
      engine.draw(p, origin, text, size, weight, ink);
      const KVOCRLine line = lineFor(engine, text, size, weight, origin);
      if (row % 5 == 4) {
        screen.paragraphs.push_back({QUuid::createUuid(), text, {line}, {}});
      } else {
        block.lines.push_back(line);
        // Rows 0 to 3 of each five form one paragraph, stored before the button's own. Row 28
        // flushes the last block, so no lines are left over at the column's end.
        if (row % 5 == 3) {
          screen.paragraphs.push_back(block);
          block.lines.clear();
        }
      }
    }
  }
  return screen;
}

}  // namespace kelvane::render::bench
