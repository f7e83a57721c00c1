// Text metrics and drawing for the translation renderer, behind one interface so that the layout
// policy can be tested against exact, made-up glyph boxes. Sizes are pixels of the capture (one
// point per pixel); ink bounds are given from the line's origin with y upward from the baseline.
#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringView>

#include <map>
#include <utility>

class QPainter;

namespace kelvane::render {

// The ink of a text set on one line: x from the line's origin, y upward from the baseline. maxY is
// the ink's height above the baseline; minY is negative when glyphs descend below it. All four are
// zero for a text without ink.
struct GlyphBounds {
  double minX = 0;
  double width = 0;
  double maxY = 0;
  double minY = 0;
  bool operator==(const GlyphBounds&) const = default;
};

struct TextMetrics {
  // The advance of the whole line.
  double width = 0;
  // Above and below the baseline, both positive.
  double ascent = 0;
  double descent = 0;
  GlyphBounds ink;
};

class TextEngine {
 public:
  virtual ~TextEngine() = default;
  // The metrics of `text` on one line at `size` pixels in `weight`.
  virtual TextMetrics measure(const QString& text, double size, QFont::Weight weight) = 0;
  // Draws the same line with its baseline origin at `origin`.
  virtual void draw(QPainter& painter, QPointF origin, const QString& text, double size, QFont::Weight weight,
                    const QColor& color) = 0;
};

// Noto Sans with a Noto Sans CJK family behind it. Each text is laid out once per weight at a
// reference size, without hinting, and its metrics are scaled linearly to the size asked for:
// fonts made at a fractional pixel size are rounded to whole pixels, which would move every fit.
// The layouts are kept for the life of the engine (one render).
class QtTextEngine final : public TextEngine {
 public:
  static constexpr double kReferenceSize = 256;

  // `cjkFamily` is one of the Noto Sans CJK families (cjkFamilyFor).
  explicit QtTextEngine(QString cjkFamily = QStringLiteral("Noto Sans CJK SC"));

  // The Noto Sans CJK family for a target language: TC for Traditional Chinese (zh-Hant, zh-TW,
  // zh-HK, zh-MO), JP for Japanese, KR for Korean, SC otherwise.
  static QString cjkFamilyFor(QStringView language);
  // The font the engine lays out with, at `pixelSize`.
  QFont font(double pixelSize, QFont::Weight weight) const;

  TextMetrics measure(const QString& text, double size, QFont::Weight weight) override;
  void draw(QPainter& painter, QPointF origin, const QString& text, double size, QFont::Weight weight,
            const QColor& color) override;

  // How many distinct (text, weight) layouts were made so far.
  std::size_t layoutCount() const { return cache_.size(); }

 private:
  struct Typeset {
    TextMetrics metrics;  // at kReferenceSize
    QList<QGlyphRun> runs;
  };
  const Typeset& typeset(const QString& text, QFont::Weight weight);

  QString cjkFamily_;
  std::map<std::pair<QString, int>, Typeset> cache_;
};

// Fixed boxes per character, for exact tests of the layout policy: every character advances
// `cellAdvance(class)` × size and inks a fixed box of its class (see text_engine.cpp); bold
// widens nothing. draw() fills the boxes, so a drawn fixture measures back to exact values.
class FakeTextEngine final : public TextEngine {
 public:
  struct Box {
    double advance;                   // per pixel of size
    double left, right, bottom, top;  // ink, per pixel of size, y upward; right <= left means no ink
  };
  // The box of one character (a grapheme cluster).
  static Box boxOf(QStringView character);

  TextMetrics measure(const QString& text, double size, QFont::Weight weight) override;
  void draw(QPainter& painter, QPointF origin, const QString& text, double size, QFont::Weight weight,
            const QColor& color) override;
};

}  // namespace kelvane::render
