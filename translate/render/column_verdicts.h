// Which way each recognised line grows or shrinks when its translation is wider or narrower: from
// its left edge, its centre or its right edge. The evidence, strongest first: the rows of its
// paragraph, the nearest lines above and below, and for a line standing alone the free room beside
// it. A line without evidence gets no entry.
#pragma once

#include <QRectF>
#include <QUuid>

#include <map>
#include <optional>
#include <vector>

#include "free_room.h"
#include "line_measure.h"
#include "ocr_result.h"
#include "pixel_reader.h"

namespace kelvane::render {

enum class Alignment { natural, center, right };
enum class ColumnVerdict { leftStack, center, right };

using LineMeasures = std::map<QUuid, LineMeasure>;
using Alignments = std::map<QUuid, Alignment>;

// Lines of a paragraph that share a baseline.
struct ParagraphRow {
  std::vector<KVOCRLine> lines;
  QRectF rect;
};

// The rows of `lines` in order of creation: a line joins the first row whose first line's baseline
// lies within 0.3 of the larger of the two sizes, else opens a row.
std::vector<ParagraphRow> paragraphRows(const std::vector<KVOCRLine>& lines, const LineMeasures& measures);

// `center` or `right` when the rows share their centres or right edges (and not their left edges).
std::optional<Alignment> blockAlignment(const std::vector<QRectF>& rowRects);

// How `measure` lines up with its nearest lines above and below among `all` (usable measures).
std::optional<ColumnVerdict> neighbourVerdict(const LineMeasure& measure, const std::vector<const LineMeasure*>& all);

// `center` or `right` from the free room on both sides of a line standing alone.
std::optional<Alignment> freeRoomAlignment(const LineMeasure& measure, const FreeRun& left, const FreeRun& right);

// The alignments of the lines of `paragraphs`, starting from `hints` (never replaced). Free room
// is taken through `cache`, for free-standing lines without another verdict only.
Alignments columnAlignments(const std::vector<KVOCRParagraph>& paragraphs, const LineMeasures& measures,
                            const Alignments& hints, FreeRoomCache& cache, const std::vector<LineRect>& lineRects,
                            const PixelReader& reader);

}  // namespace kelvane::render
