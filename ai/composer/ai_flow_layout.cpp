#include "ai_flow_layout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvane {

QSizeF aiFlowMeasure(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing,
                     double lineSpacing) {
  if (sizes.empty()) return {width.value_or(0.0), 0.0};
  const double available = width.value_or(std::numeric_limits<double>::infinity());
  double x = 0, rowHeight = 0, finished = 0, widest = 0;
  for (const QSizeF& size : sizes) {
    if (x > 0 && x + size.width() > available) {
      finished += rowHeight + lineSpacing;
      x = 0;
      rowHeight = 0;
    }
    rowHeight = std::max(rowHeight, size.height());
    x += size.width() + spacing;
    widest = std::max(widest, x - spacing);
  }
  return {width.value_or(widest), finished + rowHeight};
}

std::vector<QPointF> aiFlowPlace(const std::vector<QSizeF>& sizes, const QRectF& bounds, double spacing,
                                 double lineSpacing) {
  std::vector<QPointF> out;
  out.reserve(sizes.size());
  double x = bounds.left(), y = bounds.top(), rowHeight = 0;
  for (const QSizeF& size : sizes) {
    if (x > bounds.left() && x + size.width() > bounds.right()) {
      y += rowHeight + lineSpacing;
      x = bounds.left();
      rowHeight = 0;
    }
    out.emplace_back(x, y);
    x += size.width() + spacing;
    rowHeight = std::max(rowHeight, size.height());
  }
  return out;
}

AIFlowLayout::AIFlowLayout(QWidget* parent, double spacing, double lineSpacing)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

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
  return static_cast<int>(std::ceil(aiFlowMeasure(itemSizes(), inner, spacing_, lineSpacing_).height())) + m.top() +
         m.bottom();
}

QSize AIFlowLayout::sizeHint() const {
  const QMargins m = contentsMargins();
  const QSizeF one = aiFlowMeasure(itemSizes(), std::nullopt, spacing_, lineSpacing_);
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
  std::vector<QLayoutItem*> shown;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) shown.push_back(item);
  const std::vector<QSizeF> sizes = itemSizes();
  const std::vector<QPointF> at = aiFlowPlace(sizes, inner, spacing_, lineSpacing_);
  for (std::size_t i = 0; i < shown.size(); ++i)
    shown[i]->setGeometry(QRect(QPoint(static_cast<int>(std::lround(at[i].x())), static_cast<int>(std::lround(at[i].y()))),
                                sizes[i].toSize()));
}

}  // namespace kelvane
