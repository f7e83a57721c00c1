/*
 * The size hint measures the text at the full, unscaled font, and any shrinking happens only while
 * painting, in drawOneLine. A new text therefore needs a new layout as well as a repaint.
 */
#include "shrink_label.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "text.h"

namespace kelvane::ui {

KVShrinkLabel::KVShrinkLabel(const QFont& font, double minimumScale, QWidget* parent)
    : QWidget(parent), font_(font), minimumScale_(minimumScale) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void KVShrinkLabel::setText(const QString& text) {
  if (text_ == text) return;
  text_ = text;
  updateGeometry();
  update();
}

void KVShrinkLabel::setColor(const QColor& color) {
  color_ = color;
  update();
}

void KVShrinkLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QSize KVShrinkLabel::sizeHint() const {
  return {static_cast<int>(std::ceil(textWidth(text_, font_))),
          static_cast<int>(std::ceil(QFontMetricsF(font_).height()))};
}

// Zero width lets a layout make the label narrower than its text; the height stays that of the
// unscaled font.
QSize KVShrinkLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

void KVShrinkLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(color_);
  drawOneLine(p, QRectF(rect()), text_, font_, alignment_, minimumScale_);
}

}  // namespace kelvane::ui
