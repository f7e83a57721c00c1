/*
 * Both functions walk the sizes once, keeping a running x and the current line's height, and must
 * keep the same wrap test for the measured height to fit the placed items.
 */
#include "flow.h"

#include <algorithm>
#include <limits>

namespace kelvane::ui {

QSizeF flowMeasure(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing, double lineSpacing) {
  if (sizes.empty()) return {width.value_or(0.0), 0.0};
  const double available = width.value_or(std::numeric_limits<double>::infinity());
  double x = 0, lineHeight = 0, finished = 0, widest = 0;
  for (const QSizeF& size : sizes) {
    // With widths 40, 50 and 30, spacing 10 and 100 available, the second item ends at exactly 100
    // and stays; the third would end at 140 and wraps.
    if (x > 0 && x + size.width() > available) {
      finished += lineHeight + lineSpacing;
      x = 0;
      lineHeight = 0;
    }
    lineHeight = std::max(lineHeight, size.height());
    // Taken before the spacing is added to x, which keeps trailing spacing out.
    widest = std::max(widest, x + size.width());
    x += size.width() + spacing;
  }
  return {width.value_or(widest), finished + lineHeight};
}

std::vector<QPointF> flowPlace(const std::vector<QSizeF>& sizes, const QRectF& bounds, double spacing,
                               double lineSpacing) {
  std::vector<QPointF> corners;
  corners.reserve(sizes.size());
  double x = bounds.left(), y = bounds.top(), lineHeight = 0;
  for (const QSizeF& size : sizes) {
    if (x > bounds.left() && x + size.width() > bounds.right()) {
      y += lineHeight + lineSpacing;
      x = bounds.left();
      lineHeight = 0;
    }
    corners.emplace_back(x, y);
    x += size.width() + spacing;
    lineHeight = std::max(lineHeight, size.height());
  }
  return corners;
}

}  // namespace kelvane::ui
