/*
 * Works out line alignments from geometry in two passes, both driven by columnAlignments. The
 * first groups each paragraph's lines into rows, gives all its lines one verdict when the rows
 * agree, and otherwise notes the lines whose row shares its left edge with no other. The second
 * compares each measured, untilted line still without an entry with its neighbours, and reads
 * pixels for free room only if that fails and the line was noted. Entries are added with emplace,
 * so an earlier one, the caller's hints included, is not overwritten.
 */
#include "column_verdicts.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kelvane::render {

namespace {

// Null for a line that was not measured; callers then use the recognised box or leave the line
// out.
const LineMeasure* measureOf(const LineMeasures& measures, const QUuid& id) {
  const auto found = measures.find(id);
  return found == measures.end() ? nullptr : &found->second;
}

// Needs at least one rectangle, since it reads the first; blockAlignment returns early below two.
template <typename F>
double spread(const std::vector<QRectF>& rects, F&& value) {
  double lo = value(rects.front()), hi = lo;
  for (const QRectF& r : rects) {
    lo = std::min(lo, value(r));
    hi = std::max(hi, value(r));
  }
  return hi - lo;
}

}  // namespace

std::vector<ParagraphRow> paragraphRows(const std::vector<KVOCRLine>& lines, const LineMeasures& measures) {
  struct Building {
    ParagraphRow row;
    double base, size;
  };
  std::vector<Building> rows;
  for (const KVOCRLine& line : lines) {
    const LineMeasure* m = measureOf(measures, line.id);
    const QRectF rect = m ? m->ink : line.pixelRect;
    const double base = m ? m->baselineY : line.pixelRect.bottom();
    const double size = m ? m->sourceSize : line.pixelRect.height();
    // A row keeps the baseline and size of its first line, so it cannot drift. At size 20 the
    // tolerance is 6: with baselines 100, 105 and 110 the second joins the first, while the third
    // is 10 away and opens a new row.
    const auto joined = std::find_if(rows.begin(), rows.end(), [&](const Building& b) {
      return std::abs(b.base - base) <= 0.3 * std::max(b.size, size);
    });
    if (joined != rows.end()) {
      joined->row.lines.push_back(line);
      joined->row.rect = joined->row.rect.united(rect);
    } else {
      rows.push_back({{{line}, rect}, base, size});
    }
  }
  std::vector<ParagraphRow> out;
  for (Building& b : rows) out.push_back(std::move(b.row));
  return out;
}

std::optional<Alignment> blockAlignment(const std::vector<QRectF>& rects) {
  if (rects.size() < 2) return std::nullopt;
  double meanWidth = 0;
  for (const QRectF& r : rects) meanWidth += r.width();
  meanWidth /= rects.size();
  const double tol = std::max(0.025 * meanWidth, 2.0);
  // Left edges are tested first because rows of nearly equal width pass all three tests and must
  // not count as centred. Rows spanning 100 to 300 and 150 to 250 have a tolerance of 3.75, left
  // edges 50 apart and equal centres, so they give center.
  if (spread(rects, [](const QRectF& r) { return r.left(); }) <= tol) return std::nullopt;
  if (spread(rects, [](const QRectF& r) { return r.center().x(); }) <= tol) return Alignment::center;
  if (spread(rects, [](const QRectF& r) { return r.right(); }) <= tol) return Alignment::right;
  return std::nullopt;
}

std::optional<ColumnVerdict> neighbourVerdict(const LineMeasure& m, const std::vector<const LineMeasure*>& all) {
  const QRectF& a = m.ink;
  const LineMeasure* above = nullptr;
  const LineMeasure* below = nullptr;
  double aboveGap = 0, belowGap = 0;
  for (const LineMeasure* o : all) {
    if (o->line.id == m.line.id) continue;
    const QRectF& b = o->ink;
    if (!(std::min(a.right(), b.right()) > std::max(a.left(), b.left()))) continue;
    const double limit = 2.5 * std::max(m.sourceSize, o->sourceSize);
    // Measured against the other line's centre, so boxes that overlap slightly still count as
    // above or below; their gap is then negative and passes the limit.
    if (a.top() > b.center().y()) {
      const double gap = a.top() - b.bottom();
      if (gap <= limit && (!above || aboveGap > gap)) {
        above = o;
        aboveGap = gap;
      }
    } else if (b.center().y() > a.bottom()) {
      const double gap = b.top() - a.bottom();
      if (gap <= limit && (!below || belowGap > gap)) {
        below = o;
        belowGap = gap;
      }
    }
  }
  // The set sorts by the enum's declaration order, so reordering ColumnVerdict would change which
  // vote wins when the two neighbours disagree.
  std::set<ColumnVerdict> votes;
  for (const LineMeasure* n : {above, below}) {
    if (!n) continue;
    const QRectF& b = n->ink;
    const double tol = std::max(0.2 * std::min(m.sourceSize, n->sourceSize), 2.0);
    // Lines of similar width line up on every side and prove nothing. At size 20 the tolerance is
    // 4: widths 200 and 206 differ by 3 per side and cast no vote, 200 and 240 differ by 20 and
    // may.
    if (std::abs(a.width() - b.width()) * 0.5 <= tol) continue;
    if (std::abs(a.left() - b.left()) <= tol)
      votes.insert(ColumnVerdict::leftStack);
    else if (std::abs(a.center().x() - b.center().x()) <= tol)
      votes.insert(ColumnVerdict::center);
    else if (std::abs(a.right() - b.right()) <= tol)
      votes.insert(ColumnVerdict::right);
  }
  if (votes.empty()) return std::nullopt;
  return *votes.begin();  // leftStack before center before right
}

std::optional<Alignment> freeRoomAlignment(const LineMeasure& measure, const FreeRun& left, const FreeRun& right) {
  const double z = measure.sourceSize;
  const double l = left.distance, r = right.distance;
  const FreeStop kl = left.stop, kr = right.stop;
  if (kl == FreeStop::edge && kr == FreeStop::edge) {
    // At size 20, distances 100 and 108 pass: both reach 6, and their difference of 8 is within
    // 12.96.
    if (std::min(l, r) >= 0.3 * z && std::abs(l - r) <= std::max(0.12 * std::max(l, r), 2.5)) return Alignment::center;
  } else if (kr != FreeStop::edge) {
    if (kl == FreeStop::boundary && kr == FreeStop::boundary && std::abs(l - r) <= std::max(0.04 * (l + r), 3.0))
      return Alignment::center;
    return std::nullopt;
  }
  // Reached only when the right run stops at an edge. At size 20 with 10 free on the right, the
  // left needs at least 50 and a stop other than a boundary.
  const bool leftEnds = kl == FreeStop::glyph || kl == FreeStop::obstacle || (kl == FreeStop::edge && l > 2 * z);
  if (r <= 2 * z && l >= 3 * r + z && leftEnds) return Alignment::right;
  return std::nullopt;
}

Alignments columnAlignments(const std::vector<KVOCRParagraph>& paragraphs, const LineMeasures& measures,
                            const Alignments& hints, FreeRoomCache& cache, const std::vector<LineRect>& lineRects,
                            const PixelReader& reader) {
  Alignments result = hints;
  std::set<QUuid> freeStanding;
  for (const KVOCRParagraph& paragraph : paragraphs) {
    const std::vector<ParagraphRow> rows = paragraphRows(paragraph.lines, measures);
    if (rows.size() <= 1) {
      for (const ParagraphRow& row : rows)
        for (const KVOCRLine& line : row.lines) freeStanding.insert(line.id);
      continue;
    }
    std::vector<QRectF> rects;
    for (const ParagraphRow& row : rows) rects.push_back(row.rect);
    if (const auto v = blockAlignment(rects)) {
      for (const KVOCRLine& line : paragraph.lines) result.emplace(line.id, *v);
      continue;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      double size = -1;
      for (const KVOCRLine& line : rows[i].lines)
        if (const LineMeasure* m = measureOf(measures, line.id)) size = std::max(size, m->sourceSize);
      // No line of the row was measured, so the row's height stands in for the size.
      if (size < 0) size = rows[i].rect.height();
      const double threshold = std::max(0.5 * size, 4.0);
      bool sharesStart = false;
      for (std::size_t k = 0; k < rows.size() && !sharesStart; ++k)
        sharesStart = k != i && std::abs(rows[k].rect.left() - rows[i].rect.left()) <= threshold;
      if (!sharesStart)
        for (const KVOCRLine& line : rows[i].lines) freeStanding.insert(line.id);
    }
  }
  std::vector<const LineMeasure*> all;
  // The pool spans all paragraphs, so a neighbour may belong to another one. Tilted lines neither
  // vote nor get a verdict from here on.
  for (const KVOCRParagraph& paragraph : paragraphs)
    for (const KVOCRLine& line : paragraph.lines)
      if (const LineMeasure* m = measureOf(measures, line.id); m && !m->tilted) all.push_back(m);
  for (const LineMeasure* m : all) {
    const QUuid id = m->line.id;
    if (result.contains(id)) continue;
    if (const auto verdict = neighbourVerdict(*m, all)) {
      // A left stack is stored as natural rather than left out, and the free room is then not
      // consulted.
      result.emplace(id, *verdict == ColumnVerdict::leftStack ? Alignment::natural
                         : *verdict == ColumnVerdict::center  ? Alignment::center
                                                              : Alignment::right);
    } else if (freeStanding.contains(id)) {
      const FreeRoom room = freeRoom(*m, cache, lineRects, reader);
      if (const auto a = freeRoomAlignment(*m, room.left, room.right)) result.emplace(id, *a);
    }
  }
  return result;
}

}  // namespace kelvane::render
