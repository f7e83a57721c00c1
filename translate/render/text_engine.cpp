/*
 * Measures and draws single lines of text for the translation renderer in two ways. The Qt engine
 * lays a text out at one reference size, caches its glyph runs and metrics under text and weight,
 * and answers both measuring and drawing from that entry by scaling it, so the two agree at
 * fractional sizes too. The fake engine steps through grapheme clusters and adds up fixed boxes
 * without using a font. Neither wraps a text.
 */
#include "text_engine.h"

#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <limits>

#include "text_units.h"

namespace kelvane::render {

namespace {

bool inRange(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

}  // namespace

QtTextEngine::QtTextEngine(QString cjkFamily) : cjkFamily_(std::move(cjkFamily)) {}

QString QtTextEngine::cjkFamilyFor(QStringView language) {
  // Lower case and hyphens make zh_TW and zh-tw compare alike. A script tag matches by prefix, so
  // zh_Hant_HK is taken as zh-hant-hk, while zh-tw, zh-hk and zh-mo must be the whole tag.
  const QString code = language.toString().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
  if (code.startsWith(QLatin1String("zh-hant")) || code == QLatin1String("zh-tw") || code == QLatin1String("zh-hk") ||
      code == QLatin1String("zh-mo"))
    return QStringLiteral("Noto Sans CJK TC");
  if (code == QLatin1String("ja") || code.startsWith(QLatin1String("ja-"))) return QStringLiteral("Noto Sans CJK JP");
  // The hyphen in the prefix keeps longer codes out: kok begins with ko but falls through to SC.
  if (code == QLatin1String("ko") || code.startsWith(QLatin1String("ko-"))) return QStringLiteral("Noto Sans CJK KR");
  return QStringLiteral("Noto Sans CJK SC");
}

QFont QtTextEngine::font(double pixelSize, QFont::Weight weight) const {
  QFont font;
  // Arabic and Hebrew come from their own Noto families, never from whatever fallback is installed.
  font.setFamilies({QStringLiteral("Noto Sans"), cjkFamily_, QStringLiteral("Noto Sans Arabic"),
                    QStringLiteral("Noto Sans Hebrew")});
  // Rounds to a whole pixel and at least 1: 12.5 gives 13 and 0.2 gives 1. typeset asks for 256,
  // so its metrics lose nothing here.
  font.setPixelSize(std::max(1, static_cast<int>(pixelSize + 0.5)));
  font.setWeight(weight);
  // Hinting would fit the outlines to the pixel grid of the reference size, and that fit would be
  // wrong once scaled.
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::PreferOutline);
  return font;
}

// The returned reference stays valid while other texts are added, because a std::map does not move
// its nodes and no entry is removed.
const QtTextEngine::Typeset& QtTextEngine::typeset(const QString& text, QFont::Weight weight) {
  const auto key = std::make_pair(text, static_cast<int>(weight));
  if (const auto found = cache_.find(key); found != cache_.end()) return found->second;
  QTextLayout layout(text, font(kReferenceSize, weight));
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  // A right-to-left line starts at x = 0 too, not at the right end of its (unbounded) width.
  option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) {
    // Far wider than a real line; the width reported comes from naturalTextWidth, not from this
    // value.
    line.setLineWidth(std::numeric_limits<int>::max() / 4);
    line.setPosition(QPointF(0, 0));
  }
  layout.endLayout();
  Typeset set;
  if (line.isValid()) {
    set.metrics.width = line.naturalTextWidth();
    set.metrics.ascent = line.ascent();
    set.metrics.descent = line.descent();
    set.runs = layout.glyphRuns();
    // Glyph positions are on the baseline, which lies `ascent` below the layout's top.
    QRectF ink;
    for (const QGlyphRun& run : set.runs) {
      const QRawFont raw = run.rawFont();
      const QList<quint32> glyphs = run.glyphIndexes();
      const QList<QPointF> positions = run.positions();
      for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
        const QRectF box = raw.pathForGlyph(glyphs[i]).boundingRect();
        // Spaces have an advance but no outline, so they must not stretch the ink.
        if (box.isEmpty()) continue;
        ink = ink.isNull() ? box.translated(positions[i]) : ink.united(box.translated(positions[i]));
      }
    }
    if (!ink.isNull() && ink.width() > 0) {
      // Turns y downward from the layout's top into y upward from the baseline: with an ascent of
      // 200, ink from y 60 to 250 gives maxY 140 and minY -50.
      const double baseline = set.metrics.ascent;
      set.metrics.ink = {ink.left(), ink.width(), baseline - ink.top(), baseline - ink.bottom()};
    }
  }
  return cache_.emplace(key, std::move(set)).first->second;
}

TextMetrics QtTextEngine::measure(const QString& text, double size, QFont::Weight weight) {
  const TextMetrics& m = typeset(text, weight).metrics;
  const double k = size / kReferenceSize;
  return {m.width * k, m.ascent * k, m.descent * k, {m.ink.minX * k, m.ink.width * k, m.ink.maxY * k, m.ink.minY * k}};
}

void QtTextEngine::draw(QPainter& painter, QPointF origin, const QString& text, double size, QFont::Weight weight,
                        const QColor& color) {
  const Typeset& set = typeset(text, weight);
  const double k = size / kReferenceSize;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.translate(origin);
  painter.scale(k, k);
  // Comes after the scale because the ascent is in reference-size units: points are raised first,
  // then scaled, then moved to the origin.
  painter.translate(0, -set.metrics.ascent);
  painter.setPen(color);
  for (const QGlyphRun& run : set.runs) painter.drawGlyphRun(QPointF(0, 0), run);
  painter.restore();
}

FakeTextEngine::Box FakeTextEngine::boxOf(QStringView character) {
  const char32_t c = text::firstScalar(character);
  if (text::isWhiteSpace(character)) return {0.25, 0, 0, 0, 0};
  if (inRange(c, 0x3040, 0x30FF) || inRange(c, 0x3400, 0x4DBF) || inRange(c, 0x4E00, 0x9FFF) ||
      inRange(c, 0xF900, 0xFAFF))
    return {1.0, 0.05, 0.95, -0.1, 0.8};
  // Letters with descenders or ascenders must be picked out before the a to z range, which would
  // give them a plain x-height box.
  if (c == U'g' || c == U'j' || c == U'p' || c == U'q' || c == U'y') return {0.5, 0.05, 0.45, -0.2, 0.5};
  if (c == U'b' || c == U'd' || c == U'f' || c == U'h' || c == U'k' || c == U'l' || c == U't')
    return {0.5, 0.05, 0.45, 0, 0.7};
  if (inRange(c, U'a', U'z')) return {0.5, 0.05, 0.45, 0, 0.5};
  if (inRange(c, U'A', U'Z') || inRange(c, U'0', U'9')) return {0.6, 0.05, 0.55, 0, 0.7};
  if (c == U'.' || c == U',' || c == U':' || c == U';') return {0.25, 0.05, 0.15, 0, 0.1};
  if (c == U'-') return {0.3, 0.05, 0.25, 0.25, 0.32};
  return {0.6, 0.05, 0.55, 0, 0.7};
}

TextMetrics FakeTextEngine::measure(const QString& text, double size, QFont::Weight) {
  const auto bounds = text::graphemeBoundaries(text);
  double x = 0;
  double left = 0, right = 0, bottom = 0, top = 0;
  // The first inked box sets the bounds itself. Starting from zero would give a lone hyphen a
  // bottom of 0 instead of 0.25.
  bool inked = false;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const Box box = boxOf(QStringView(text).sliced(bounds[i], bounds[i + 1] - bounds[i]));
    if (box.right > box.left) {
      const double l = x + box.left, r = x + box.right;
      left = inked ? std::min(left, l) : l;
      right = inked ? std::max(right, r) : r;
      bottom = inked ? std::min(bottom, box.bottom) : box.bottom;
      top = inked ? std::max(top, box.top) : box.top;
      inked = true;
    }
    x += box.advance;
  }
  // For "ag" at size 10 the width is 10, and the ink starts at 0.5, is 9 wide and runs from 5
  // above the baseline to 2 below.
  TextMetrics m{x * size, 0.9 * size, 0.25 * size, {}};
  if (inked) m.ink = {left * size, (right - left) * size, top * size, bottom * size};
  return m;
}

void FakeTextEngine::draw(QPainter& painter, QPointF origin, const QString& text, double size, QFont::Weight,
                          const QColor& color) {
  const auto bounds = text::graphemeBoundaries(text);
  double x = 0;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const Box box = boxOf(QStringView(text).sliced(bounds[i], bounds[i + 1] - bounds[i]));
    // Uses the offsets measure uses, with y flipped for the painter: a g at size 10 on baseline 50
    // fills y 45 to 52.
    if (box.right > box.left)
      painter.fillRect(QRectF(origin.x() + (x + box.left) * size, origin.y() - box.top * size,
                              (box.right - box.left) * size, (box.top - box.bottom) * size),
                       color);
    x += box.advance;
  }
}

}  // namespace kelvane::render
