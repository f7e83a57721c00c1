// Made-up captures for the layout tests: known text drawn in a known font, size, weight and colour
// over a flat or graded background, turned by a known angle, with the recognised line a recogniser
// would report for it (a box padded around the ink, word tokens, one token per CJK character).
#pragma once

#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTransform>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ink_sampling.h"
#include "ocr_result.h"
#include "text_engine.h"
#include "text_units.h"

namespace kelvane::render::test {

// The application object fonts need (offscreen under the test run).
inline void ensureApplication() {
  static int argc = 1;
  static char name[] = "translate_render_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = QGuiApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
  (void)app;
}

struct TextSpec {
  QString text;
  double size = 16;
  QFont::Weight weight = QFont::Normal;
  QColor fg = QColor(30, 30, 30);
  // The baseline's start, before turning.
  QPointF origin;
  // Turned around the origin, clockwise on screen (positive: descending to the right).
  double angleDegrees = 0;
};

inline TextSpec textSpec(QString text, QPointF origin, double size, QColor fg, double angleDegrees = 0,
                         QFont::Weight weight = QFont::Normal) {
  TextSpec s;
  s.text = std::move(text);
  s.origin = origin;
  s.size = size;
  s.fg = fg;
  s.angleDegrees = angleDegrees;
  s.weight = weight;
  return s;
}

struct DrawnLine {
  KVOCRLine line;
  // Where the glyphs' outlines lie (unturned lines only) and the baseline's y.
  QRectF ink;
  double baselineY = 0;
};

// A `size` image of `bg`, or a left-to-right gradient from `bg` to `bgEnd` when that is valid.
inline QImage background(QSize size, QColor bg, QColor bgEnd = {}) {
  QImage image(size, QImage::Format_RGB32);
  if (!bgEnd.isValid()) {
    image.fill(bg);
    return image;
  }
  QPainter p(&image);
  QLinearGradient gradient(0, 0, size.width() - 1, 0);
  gradient.setColorAt(0, bg);
  gradient.setColorAt(1, bgEnd);
  p.fillRect(image.rect(), gradient);
  return image;
}

inline RGB rgbOf(QColor c) { return {c.redF(), c.greenF(), c.blueF(), 1}; }

// Draws `spec` into `image` and returns its recognised line as the program's recogniser reports it:
// a box of whole pixels around the ink, one pixel above and below it and 0.12 of the size left and
// right.
inline DrawnLine drawText(QImage& image, TextEngine& engine, const TextSpec& spec) {
  const TextMetrics m = engine.measure(spec.text, spec.size, spec.weight);
  const double padY = 1, padX = 0.12 * spec.size;
  {
    QPainter p(&image);
    p.translate(spec.origin);
    p.rotate(spec.angleDegrees);
    engine.draw(p, QPointF(0, 0), spec.text, spec.size, spec.weight, spec.fg);
  }
  const QRectF frame(m.ink.minX - padX, -m.ink.maxY - padY, m.ink.width + 2 * padX, m.ink.maxY - m.ink.minY + 2 * padY);
  QTransform turn;
  turn.translate(spec.origin.x(), spec.origin.y());
  turn.rotate(spec.angleDegrees);
  DrawnLine drawn;
  KVOCRLine& line = drawn.line;
  line.id = QUuid::createUuid();
  line.text = spec.text;
  line.corners = {turn.map(frame.topLeft()), turn.map(frame.topRight()), turn.map(frame.bottomLeft()),
                  turn.map(frame.bottomRight())};
  const QRectF bounds = turn.mapRect(frame);
  line.pixelRect = QRectF(QPointF(std::floor(bounds.left()), std::floor(bounds.top())),
                          QPointF(std::ceil(bounds.right()), std::ceil(bounds.bottom())));
  line.angle = std::atan2(line.corners.topRight.y() - line.corners.topLeft.y(),
                          line.corners.topRight.x() - line.corners.topLeft.x());
  drawn.ink = QRectF(spec.origin.x() + m.ink.minX, spec.origin.y() - m.ink.maxY, m.ink.width, m.ink.maxY - m.ink.minY);
  drawn.baselineY = spec.origin.y();
  // Tokens: words split at spaces, and every CJK character alone.
  const auto bounds16 = text::graphemeBoundaries(spec.text);
  qsizetype start = -1;
  const auto addToken = [&](qsizetype begin, qsizetype end) {
    const QString word = spec.text.mid(begin, end - begin);
    const double before = engine.measure(spec.text.left(begin), spec.size, spec.weight).width;
    const GlyphBounds ink = engine.measure(word, spec.size, spec.weight).ink;
    const double x = spec.origin.x() + before;
    line.tokens.push_back(
        {word,
         QRectF(std::floor(x + ink.minX - 1), line.pixelRect.top(), std::ceil(ink.width + 2), line.pixelRect.height()),
         {begin, end}});
  };
  for (std::size_t i = 0; i + 1 < bounds16.size(); ++i) {
    const QStringView ch = QStringView(spec.text).sliced(bounds16[i], bounds16[i + 1] - bounds16[i]);
    const bool space = text::isWhiteSpace(ch), cjk = isCJKCharacter(ch);
    if ((space || cjk) && start >= 0) {
      addToken(start, bounds16[i]);
      start = -1;
    }
    if (cjk)
      addToken(bounds16[i], bounds16[i + 1]);
    else if (!space && start < 0)
      start = bounds16[i];
  }
  if (start >= 0) addToken(start, spec.text.size());
  return drawn;
}

// The family fontconfig picks for `pattern`.
inline QString fcMatch(const QString& pattern) {
  QProcess fc;
  fc.start(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{family}"), pattern});
  // No deadline: the test run's own timeout bounds a hang.
  if (!fc.waitForFinished(-1)) return {};
  return QString::fromUtf8(fc.readAllStandardOutput());
}

// Fails the test unless the layout fonts are installed and Qt picks them by family.
inline void requireLayoutFonts() {
  for (const QString& family : {QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC")}) {
    ASSERT_TRUE(fcMatch(family).split(QLatin1Char(',')).contains(family))
        << "fontconfig does not resolve " << family.toStdString() << " (fonts-noto-core, fonts-noto-cjk)";
  }
  ASSERT_EQ(QFontInfo(QtTextEngine().font(20, QFont::Normal)).family(), QStringLiteral("Noto Sans"));
}

}  // namespace kelvane::render::test
