// The plain background beside a measured line and what ends it, on each side of its ink: a change
// of the background itself (the edge of a button, a box, a cell), a mark on it (a glyph, an icon),
// another recognised line, the image border, or a limit of 40 source sizes. The pixels are scanned
// column by column outward from the ink box over at most ten sampled rows.
#pragma once

#include <QRectF>
#include <QUuid>

#include <map>
#include <vector>

#include "line_measure.h"
#include "pixel_reader.h"

namespace kelvane::render {

enum class FreeStop {
  edge,      // the background changes across most sampled rows
  glyph,     // something is drawn on some of them (also: no row could be sampled)
  obstacle,  // another recognised line's box
  boundary,  // the image ends
  limit,     // 40 source sizes reached; the room may be larger
};

struct FreeRun {
  // Pixels between the ink box edge and the column that ended the run; never negative.
  double distance = 0;
  FreeStop stop = FreeStop::glyph;
  bool operator==(const FreeRun&) const = default;
};

struct FreeRoom {
  FreeRun left;
  FreeRun right;
  bool operator==(const FreeRoom&) const = default;
};

// The free room of the lines of one planning run by line id; the first answer for a line stays.
using FreeRoomCache = std::map<QUuid, FreeRoom>;

// A recognised line's id and box: the obstacles of the scan.
struct LineRect {
  QUuid id;
  QRectF rect;
};

// The free room of `measure`'s line, from the cache when it holds the line, else scanned and stored.
FreeRoom freeRoom(const LineMeasure& measure, FreeRoomCache& cache, const std::vector<LineRect>& lineRects,
                  const PixelReader& reader);

// The scan of one side: `direction` -1 leftward, +1 rightward, from the ink edge `startX`, over the
// pixel rows `rows` (ascending) with their reference colours `edgeColors` (one per row, or null
// for `background` on every row).
FreeRun freeRun(const PixelReader& reader, int direction, const std::vector<int>& rows,
                const std::vector<RGB>* edgeColors, const std::vector<QRectF>& obstacles, double startX,
                const RGB& background, double limit);

// One to ten pixel rows evenly spread over `rect`, first and last included, ascending.
std::vector<int> sampleRows(const QRectF& rect);

}  // namespace kelvane::render
