// The rule of a wrapping row: items at their ideal sizes placed left to right, an item moving to a
// new line when it is not the first of its line and would pass the width; a line is as tall as its
// tallest item, items sit at the top of their line, and lines are `lineSpacing` apart. An item wider
// than the room stays alone on its line and overflows it. Measuring and placing use the same test,
// so the measured height is the height of the placed lines; no trailing spacing is counted.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace kelvane::ui {

// The size the items need: the width given (else the widest line's right edge; without a width
// everything stands on one line) by the lines' height. No items: the width (0 without one) by 0.
QSizeF flowMeasure(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing, double lineSpacing);
// The top-leading corner of each item placed in `bounds`.
std::vector<QPointF> flowPlace(const std::vector<QSizeF>& sizes, const QRectF& bounds, double spacing,
                               double lineSpacing);

}  // namespace kelvane::ui
