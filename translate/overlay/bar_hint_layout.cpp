/*
 * Stacks a first item and an optional second one and centres both on one vertical axis. measure()
 * works out both sizes from the items alone, without looking at the space available. sizeHint()
 * adds its results up and setGeometry() places the items with the same figures, so the size
 * reported to the parent and the placement agree.
 */
#include "bar_hint_layout.h"

#include <algorithm>

namespace kelvane {

TranslateBarWithHintLayout::TranslateBarWithHintLayout(int spacing, bool hintFirst, int hintMaxWidthFloor,
                                                       QWidget* parent)
    : QLayout(parent), hintFirst_(hintFirst), hintMaxWidthFloor_(hintMaxWidthFloor) {
  setSpacing(spacing);
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and QLayout leaves their deletion to the subclass. takeAt(0) returns
// null once the list is empty, which ends the loop.
TranslateBarWithHintLayout::~TranslateBarWithHintLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void TranslateBarWithHintLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* TranslateBarWithHintLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* TranslateBarWithHintLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

TranslateBarWithHintLayout::Measured TranslateBarWithHintLayout::measure() const {
  Measured measured;
  if (items_.isEmpty()) return measured;
  measured.bar = items_.at(0)->sizeHint();
  if (items_.size() < 2) return measured;
  QLayoutItem* hint = items_.at(1);
  // With a bar 200 wide, a floor of 360 and a hint that wants 500, the offer is 360; a hint that
  // wants 120 gets 120.
  const QSize ideal = hint->sizeHint();
  // The hint is offered the bar's width, at least the floor, never more than it wants.
  const int offer = std::min(std::max(measured.bar.width(), hintMaxWidthFloor_), ideal.width());
  // A wrapping text grows downwards to fit the width it is offered.
  const int height = hint->hasHeightForWidth() ? hint->heightForWidth(offer) : ideal.height();
  measured.hint = QSize(offer, height);
  return measured;
}

QSize TranslateBarWithHintLayout::sizeHint() const {
  const Measured measured = measure();
  if (!measured.hint) return measured.bar;
  // The spacing counts only when there is a hint: a bar 44 high, spacing 6 and a hint 30 high give
  // 80.
  return QSize(std::max(measured.bar.width(), measured.hint->width()),
               measured.bar.height() + spacing() + measured.hint->height());
}

void TranslateBarWithHintLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  if (items_.isEmpty()) return;
  const Measured measured = measure();
  // Centred on the rectangle's middle: the x of a top-centre anchor, in whole pixels.
  const auto place = [&](QLayoutItem* item, QSize size, int top) {
    // Dividing by 2.0 keeps the half pixel until the final rounding: in a rectangle at x 0 and 101
    // wide, an item 50 wide starts at 25.5, rounded to 26.
    const double midX = rect.x() + rect.width() / 2.0;
    item->setGeometry(QRect(QPoint(qRound(midX - size.width() / 2.0), top), size));
  };
  if (!measured.hint) {
    place(items_.at(0), measured.bar, rect.y());
    return;
  }
  QLayoutItem* bar = items_.at(0);
  QLayoutItem* hint = items_.at(1);
  const bool hintOnTop = hintFirst_;
  const QSize upperSize = hintOnTop ? *measured.hint : measured.bar;
  place(hintOnTop ? hint : bar, upperSize, rect.y());
  place(hintOnTop ? bar : hint, hintOnTop ? measured.bar : *measured.hint, rect.y() + upperSize.height() + spacing());
}

}  // namespace kelvane
