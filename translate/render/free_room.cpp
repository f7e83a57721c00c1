/*
 * Measures how far the plain background runs to the left and right of a line's ink. freeRoom takes
 * its pixel rows from sampleRows, turns the other lines' boxes into obstacles and calls freeRun
 * once per side, with reference colours from the background model when there is one. The pair is
 * stored in the caller's cache, and later calls with the same line id return it without looking at
 * their other arguments.
 */
#include "free_room.h"

#include <algorithm>
#include <cmath>

namespace kelvane::render {

namespace {

// A row leaves the plain background when it moves this far from its reference colour, or this far
// from the line's background; a step below kFollow is followed (a slow gradient).
constexpr double kEdgeStep = 0.025;
constexpr double kFromBackground = 0.35;
// Steps from 0.012 up to kEdgeStep neither end the run nor move the reference, so several of them
// in a row still add up to an edge.
constexpr double kFollow = 0.012;

}  // namespace

std::vector<int> sampleRows(const QRectF& rect) {
  const int top = static_cast<int>(std::floor(rect.top()));
  // The bottom edge is exclusive: a rect from 10.2 to 20.0 covers rows 10 to 19. The max keeps one
  // row for a flat rect.
  const int bottom = std::max(static_cast<int>(std::ceil(rect.bottom())) - 1, top);
  const int span = bottom - top;
  const int n = span + 1;
  if (n < 2) return {top};
  const int count = std::min(n, 10);
  std::vector<int> rows;
  rows.reserve(count);
  // Multiplying before dividing makes the last row land on bottom: top 10 and span 30 give 10, 13,
  // 16, 20 and so on to 40.
  for (int i = 0; i < count; ++i) rows.push_back(top + (i * span) / (count - 1));
  return rows;
}

FreeRun freeRun(const PixelReader& reader, int direction, const std::vector<int>& rows,
                const std::vector<RGB>* edgeColors, const std::vector<QRectF>& obstacles, double startX,
                const RGB& background, double limit) {
  if (rows.empty()) return {0, FreeStop::glyph};
  const std::size_t n = rows.size();
  const double yTop = rows.front(), yEnd = rows.back() + 1;
  std::vector<QRectF> band;
  for (const QRectF& o : obstacles)
    if (o.top() < yEnd && o.bottom() > yTop) band.push_back(o);
  std::vector<RGB> reference = edgeColors && edgeColors->size() == n ? *edgeColors : std::vector<RGB>(n, background);

  // Measures to the near side of column u, which is u going right and u + 1 going left.
  const auto distanceOf = [&](int u) { return direction > 0 ? u - startX : startX - (u + 1); };
  const auto deviates = [&](int u, std::size_t j, bool follow) {
    const RGB c = reader.color(u, rows[j]);
    const double dEdge = meanDifference(c, reference[j]);
    const bool off = dEdge > kEdgeStep || meanDifference(c, background) > kFromBackground;
    if (follow && !off && dEdge < kFollow) reference[j] = c;
    return off;
  };

  // Skips the column next to the ink edge, where soft glyph pixels would end the run at once: from
  // 100.4 the scan starts at column 102 going right and at 98 going left.
  int u = direction > 0 ? static_cast<int>(std::ceil(startX)) + 1 : static_cast<int>(std::floor(startX)) - 2;
  std::vector<bool> deviated(n, false);
  for (;;) {
    const double distance = distanceOf(u);
    if (distance >= limit) return {limit, FreeStop::limit};
    if (u < 0 || u >= reader.width()) return {std::max(0.0, distance), FreeStop::boundary};
    for (const QRectF& o : band)
      if (o.left() <= u + 0.5 && u + 0.5 <= o.right()) return {std::max(0.0, distance), FreeStop::obstacle};
    bool any = false;
    for (std::size_t j = 0; j < n; ++j) {
      // Every row is tested even after one has deviated, because the count below needs the flag of
      // each.
      deviated[j] = deviates(u, j, true);
      any = any || deviated[j];
    }
    if (any) break;
    u += direction;
  }
  const double d0 = std::max(0.0, distanceOf(u));
  // Looks on a quarter of the band's height, at least 2 columns, so that rows which a rounded or
  // slanted edge reaches later still count. The references stay frozen here.
  int look = static_cast<int>((yEnd - yTop) * 0.25);
  if (look < 3) look = 2;
  for (int k = 1; k <= look; ++k) {
    const int column = u + k * direction;
    if (column < 0 || column >= reader.width()) break;
    for (std::size_t j = 0; j < n; ++j)
      if (!deviated[j]) deviated[j] = deviates(column, j, false);
  }
  const auto d = static_cast<std::size_t>(std::count(deviated.begin(), deviated.end(), true));
  // An edge needs three quarters of the rows: of 10 rows, 8 make an edge and 7 a glyph.
  return {d0, 4 * d < 3 * n ? FreeStop::glyph : FreeStop::edge};
}

FreeRoom freeRoom(const LineMeasure& measure, FreeRoomCache& cache, const std::vector<LineRect>& lineRects,
                  const PixelReader& reader) {
  const QUuid id = measure.line.id;
  if (const auto found = cache.find(id); found != cache.end()) return found->second;
  std::vector<QRectF> obstacles;
  for (const LineRect& r : lineRects)
    if (r.id != id) obstacles.push_back(r.rect);
  const double limit = 40 * measure.sourceSize;
  const QRectF& ink = measure.ink;
  const std::vector<int> rows = sampleRows(ink);
  std::vector<RGB> left, right;
  if (measure.bgModel) {
    for (const int y : rows) {
      RGB l = measure.bgModel->color(ink.left() - 1, y), r = measure.bgModel->color(ink.right() + 1, y);
      l.a = r.a = 1;
      left.push_back(l);
      right.push_back(r);
    }
  }
  const bool model = measure.bgModel.has_value();
  const FreeRoom room{
      freeRun(reader, -1, rows, model ? &left : nullptr, obstacles, ink.left(), measure.bgColor, limit),
      freeRun(reader, +1, rows, model ? &right : nullptr, obstacles, ink.right(), measure.bgColor, limit)};
  cache.emplace(id, room);
  return room;
}

}  // namespace kelvane::render
