/*
 * Builds small widgets from the kit's symbols and fonts, and empties layouts for refilling.
 * symbolLine puts a SymbolView and a textLabel side by side, while clearLayout works down through
 * nested layouts.
 */
#include "card_parts.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>

#include <cmath>

#include "color_value.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"

namespace kelvane::cards {

SymbolView::SymbolView(QString name, double size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), size_(size), color_(color) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TranslucentBackground);
}

QSize SymbolView::sizeHint() const {
  // Rounded up so a fractional size is not cut off: 13.5 gives a side of 14.
  const int side = static_cast<int>(std::ceil(size_));
  return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QBrush brush = color_ ? QBrush(*color_) : QBrush(ui::brandGradient());
  ui::paintSymbol(painter, name_, QRectF(rect()), brush);
}

QLabel* textLabel(const QString& text, double pixelSize, QFont::Weight weight, const QColor& color, bool wrap,
                  QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(ui::uiFont(pixelSize, weight));
  QPalette palette = label->palette();
  // QLabel draws plain text in the palette's WindowText colour.
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setWordWrap(wrap);
  label->setTextFormat(Qt::PlainText);
  // Makes the hinted height a floor, so a layout does not squeeze wrapped lines.
  if (wrap) label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  return label;
}

QWidget* symbolLine(const QString& symbol, const QString& text, double pixelSize, QFont::Weight weight,
                    const QColor& color, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(new SymbolView(symbol, pixelSize, color), 0, Qt::AlignTop);
  layout->addWidget(textLabel(text, pixelSize, weight, color, true), 1);
  return line;
}

void clearLayout(QLayout* layout) {
  // Taking item 0 moves the others down, so the index stays 0 until nothing is left.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Gone from the tree at once; deleted later, since it may be the button being clicked.
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    // A nested layout is its own item: it must be emptied before the delete below destroys it.
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

}  // namespace kelvane::cards
