/*
 * Bridges Qt's layout protocol to the wrapping rule in ui/flow.h. The size queries and the final
 * placement start from the same list of visible items' size hints, so the height promised for a
 * width matches the rows later laid out. flowMeasure answers the queries and flowPlace gives the
 * positions. The layout keeps no cached sizes.
 */
#include "ai_flow_layout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

#include "flow.h"

namespace kelvane {

AIFlowLayout::AIFlowLayout(QWidget* parent, double spacing, double lineSpacing)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

// QLayout leaves its items to the subclass, so those still held are deleted here; an item handed
// out by takeAt() belongs to its caller.
AIFlowLayout::~AIFlowLayout() {
  for (QLayoutItem* item : items_) delete item;
}

void AIFlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* AIFlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* AIFlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

// `index` is the final position: moving A to 2 in A B C D gives B C A D. Erasing first keeps even
// the last index valid for the insert. An unknown widget or an index out of range changes nothing.
void AIFlowLayout::moveWidget(QWidget* widget, int index) {
  const int from = indexOf(widget);
  if (from < 0 || from == index || index < 0 || index >= count()) return;
  QLayoutItem* item = items_[static_cast<std::size_t>(from)];
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + index, item);
  invalidate();
}

std::vector<QSizeF> AIFlowLayout::itemSizes() const {
  std::vector<QSizeF> sizes;
  for (QLayoutItem* item : items_) {
    // Hidden widgets take no room.
    if (item->isEmpty()) continue;
    sizes.emplace_back(item->sizeHint());
  }
  return sizes;
}

int AIFlowLayout::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const double inner = std::max(0, width - m.left() - m.right());
  return static_cast<int>(std::ceil(ui::flowMeasure(itemSizes(), inner, spacing_, lineSpacing_).height())) + m.top() +
         m.bottom();
}

QSize AIFlowLayout::sizeHint() const {
  const QMargins m = contentsMargins();
  const QSizeF one = ui::flowMeasure(itemSizes(), std::nullopt, spacing_, lineSpacing_);
  return {static_cast<int>(std::ceil(one.width())) + m.left() + m.right(),
          static_cast<int>(std::ceil(one.height())) + m.top() + m.bottom()};
}

QSize AIFlowLayout::minimumSize() const {
  // As narrow as the widest item; the height follows heightForWidth.
  double widest = 0;
  for (const QSizeF& size : itemSizes()) widest = std::max(widest, size.width());
  const QMargins m = contentsMargins();
  return {static_cast<int>(std::ceil(widest)) + m.left() + m.right(), 0};
}

void AIFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRectF inner = QRectF(rect).marginsRemoved(contentsMargins());
  // `shown`, `sizes` and `at` are matched by index, so this filter must stay the same as the one
  // in itemSizes().
  std::vector<QLayoutItem*> shown;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) shown.push_back(item);
  const std::vector<QSizeF> sizes = itemSizes();
  const std::vector<QPointF> at = ui::flowPlace(sizes, inner, spacing_, lineSpacing_);
  for (std::size_t i = 0; i < shown.size(); ++i)
    shown[i]->setGeometry(QRect(
        QPoint(static_cast<int>(std::lround(at[i].x())), static_cast<int>(std::lround(at[i].y()))), sizes[i].toSize()));
}

}  // namespace kelvane
