/*
 * Wraps plain text with QTextLayout for measuring and for painting. Both go through layOut, so the
 * height reported for a width is the height drawn at that width. No layout is cached: each height
 * query and each paint builds a new one from the stored text, font and spacing, which is why
 * setText only has to announce the change.
 */
#include "ai_wrapped_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kelvane {

namespace {

// Lays `text` out in `layout` at `width`; returns the height of the laid-out lines.
double layOut(QTextLayout& layout, double width, double lineSpacing) {
  QTextOption option;
  // Breaks inside a word when it alone is wider than the line, so long references or unspaced text
  // do not run past the edge.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0;
  bool first = true;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // Keeps a zero or negative width from reaching the line breaker.
    line.setLineWidth(std::max(1.0, width));
    // Spacing goes between lines only: three lines of 16 with spacing 4 take 3 * 16 + 2 * 4 = 56.
    if (!first) y += lineSpacing;
    line.setPosition(QPointF(0, y));
    y += line.height();
    first = false;
  }
  layout.endLayout();
  return y;
}

}  // namespace

QSizeF wrappedTextSize(const QString& text, const QFont& font, double width, double lineSpacing) {
  QTextLayout layout(text, font);
  const double height = layOut(layout, width, lineSpacing);
  double widest = 0;
  for (int i = 0; i < layout.lineCount(); ++i) widest = std::max(widest, layout.lineAt(i).naturalTextWidth());
  return {widest, height};
}

void paintWrappedText(QPainter& painter, QPointF topLeft, const QString& text, const QFont& font, double width,
                      double lineSpacing) {
  QTextLayout layout(text, font);
  layOut(layout, width, lineSpacing);
  layout.draw(&painter, topLeft);
}

AIWrappedText::AIWrappedText(QString text, QFont font, std::function<QColor()> color, double lineSpacing,
                             QWidget* parent)
    : QWidget(parent),
      text_(std::move(text)),
      font_(std::move(font)),
      color_(std::move(color)),
      lineSpacing_(lineSpacing) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(text_);
}

void AIWrappedText::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text_);
  // The new text may need another height, so the parent layout must ask again; update() is still
  // needed for a change that leaves the size as it was.
  updateGeometry();
  update();
}

double AIWrappedText::naturalWidth() const {
  double widest = 0;
  const QFontMetricsF metrics(font_);
  for (const QString& line : text_.split(QLatin1Char('\n'))) widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

int AIWrappedText::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(wrappedTextSize(text_, font_, width, lineSpacing_).height()));
}

QSize AIWrappedText::sizeHint() const {
  const int width = static_cast<int>(std::ceil(naturalWidth()));
  return {width, heightForWidth(std::max(1, width))};
}

// At 65536 pixels wide ordinary text stays unwrapped, so the minimum height is that of unwrapped
// text, not of the narrow minimum width.
QSize AIWrappedText::minimumSizeHint() const {
  // Any width down to one character's; the height follows the width through the layout.
  return {static_cast<int>(std::ceil(QFontMetricsF(font_).averageCharWidth() * 2)), heightForWidth(1 << 16)};
}

void AIWrappedText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  // An empty colour function falls back to the palette's text colour.
  p.setPen(color_ ? color_() : palette().color(QPalette::WindowText));
  paintWrappedText(p, QPointF(0, 0), text_, font_, width(), lineSpacing_);
}

}  // namespace kelvane
