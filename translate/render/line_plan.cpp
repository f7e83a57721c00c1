/*
 * Turns translations into placed lines that cover their source text. The planner measures every
 * line, decides which are redrawn, erased or left alone, and derives paragraphs, column sizes and
 * alignments from the measures. It then spreads text over reflow units, and drafts each level line
 * to learn how far it overruns its room. The tightest line of a paragraph sets one scale for all
 * its level lines, and `placeLine` absorbs what remains by squeezing the glyphs. Tilted lines are
 * sized on their own from their box.
 */
#include "line_plan.h"

#include <algorithm>
#include <cmath>

#include "ink_sampling.h"
#include "line_regroup.h"
#include "line_split.h"
#include "text_units.h"

namespace kelvane::render {

namespace {

// The text a line is to get: a translation, or nothing drawn over its wiped source.
struct LineText {
  // Lines without an entry in the map get no plan, which is different from an entry that erases.
  bool eraseOnly = false;
  QString text;
};
using LineTexts = std::map<QUuid, LineText>;

template <typename Map>
auto lookup(const Map& map, const QUuid& id) -> const typename Map::mapped_type* {
  // Null means there is no entry, and callers branch on that. The pointer refers to the map's own
  // element, so it is valid while that element stays in the map.
  const auto found = map.find(id);
  return found == map.end() ? nullptr : &found->second;
}

// Composed and decomposed forms of the same accented letter compare as equal, as do texts that
// differ in outer whitespace.
QString comparable(const QString& text) {
  return text::trimmedWhitespaceAndNewlines(text).normalized(QString::NormalizationForm_C);
}

// How far a side lets the translation grow past the ink, from its free run.
double extension(const FreeRun& run, double size) {
  // For size 20 and a free run of 56: next to a glyph or obstacle 16 is kept clear and half the
  // rest used, giving 20; at a boundary or limit it is 44; at an edge 40% is kept clear, giving
  // 33.6.
  const double d = run.distance;
  double e = 0;
  switch (run.stop) {
    case FreeStop::glyph:
    case FreeStop::obstacle: e = (d - 0.8 * size) / 2; break;
    case FreeStop::boundary:
    case FreeStop::limit: e = d - 0.6 * size; break;
    case FreeStop::edge: e = d - std::max(0.4 * size, 0.4 * d); break;
  }
  // Runs shorter than the margin would come out negative, and those mean no growth rather than a
  // narrower line.
  return std::isfinite(e) && e > 0 ? e : 0;
}

bool endsOnTheRight(Alignment align, bool rightToLeft) {
  return align == Alignment::right || (align == Alignment::natural && rightToLeft);
}

// The fields every plan of the line shares: its box, erase area, angle and fill.
LinePlan planOf(const LineMeasure& m) {
  LinePlan plan;
  plan.rect = m.line.pixelRect;
  plan.eraseRect = m.eraseRect;
  plan.angle = m.line.angle;
  plan.tilted = m.tilted;
  plan.bgColor = m.bgColor;
  return plan;
}

// A drawn line's placement: `text` set at `size` with `metrics`, its origin and baseline, and its
// ink compressed by `hScale` from the origin.
Placement textPlacement(const LineMeasure& m, const QString& text, double size, const TextMetrics& metrics,
                        double originX, double baselineY, double hScale, Alignment align) {
  // Scaling is horizontal and relative to the origin: with minX 2, scale 0.8 and origin 100 the
  // ink starts at 101.6. Glyph bounds count upwards and the image downwards, so the top is the
  // baseline minus maxY.
  const GlyphBounds& b = metrics.ink;
  Placement p;
  p.lineID = m.line.id;
  p.text = text;
  p.fontSize = size;
  p.weight = m.weight;
  p.baselineY = baselineY;
  p.originX = originX;
  p.width = metrics.width * hScale;
  p.hScale = hScale;
  p.inkRect = QRectF(b.minX * hScale + originX, baselineY - b.maxY, b.width * hScale, b.maxY - b.minY);
  p.alignment = align;
  p.sourceSize = m.sourceSize;
  p.sourceInk = m.ink;
  return p;
}

Placement erasePlacement(const LineMeasure& m) {
  Placement p;
  p.lineID = m.line.id;
  p.weight = m.weight;
  p.baselineY = m.baselineY;
  p.originX = m.ink.left();
  p.sourceSize = m.sourceSize;
  p.sourceInk = m.ink;
  p.measuredByInk = m.inkMeasured;
  p.eraseOnly = true;
  return p;
}

LinePlan erasePlan(const LineMeasure& m) {
  LinePlan plan = planOf(m);
  // Without a patch the plan still carries the single background colour from `planOf`.
  if (!m.tilted && m.bgModel) plan.bgPatch = makePatch(*m.bgModel);
  plan.placement = erasePlacement(m);
  return plan;
}

// Holds the intermediate results of one planning pass. `run` appends to the members, so an
// instance serves a single call. The reader, request and engine are held by reference and must
// outlive it.
class Planner {
 public:
  Planner(const PixelReader& reader, int width, const PlanRequest& request, TextEngine& engine)
      : reader_(reader), width_(width), request_(request), engine_(engine) {}

  std::vector<LinePlan> run(int height);

 private:
  void reflowUnits();
  Draft draft(const LineMeasure& m, const QString& text, const ParagraphGroup& group);
  // Needs `lineRects_` to be filled, as the room of a line is judged against the other lines. The
  // cache is shared with the alignment step.
  FreeRoom roomOf(const LineMeasure& m) { return freeRoom(m, freeRoom_, lineRects_, reader_); }
  Alignment alignmentOf(const QUuid& id) const {
    const Alignment* a = lookup(alignments_, id);
    return a ? *a : Alignment::natural;
  }

  const PixelReader& reader_;
  const int width_;
  const PlanRequest& request_;
  TextEngine& engine_;

  std::vector<KVOCRLine> lines_;
  LineMeasures measures_;
  // Rewritten by `reflowUnits`, so drafts have to be made after it.
  LineTexts texts_;
  std::vector<KVOCRParagraph> paragraphs_;
  std::map<QUuid, double> columnSizes_;
  std::vector<LineRect> lineRects_;
  Alignments alignments_;
  FreeRoomCache freeRoom_;
  // Indexes `paragraphs_` after regrouping, not the paragraphs of the request.
  std::map<QUuid, std::size_t> paragraphIndex_;
};

std::vector<LinePlan> Planner::run(int height) {
  Q_UNUSED(height);
  for (const KVOCRParagraph& paragraph : request_.paragraphs)
    lines_.insert(lines_.end(), paragraph.lines.begin(), paragraph.lines.end());
  // Taken from all lines before any is measured, because it depends on how level the capture is as
  // a whole.
  const double threshold = tiltThreshold(lines_);
  for (const KVOCRLine& line : lines_)
    if (auto m = measureLine(line, reader_, engine_, MeasureConstants{}, threshold)) measures_[line.id] = std::move(*m);

  bool anyText = false;
  // An unchanged translation gets no entry, so the original pixels stay; a blank one wipes the
  // line.
  for (const KVOCRLine& line : lines_) {
    const QString* translation = lookup(request_.translations, line.id);
    if (!translation) continue;
    const QString t = text::trimmedWhitespaceAndNewlines(*translation);
    if (t.isEmpty()) {
      texts_[line.id] = {true, {}};
    } else if (comparable(t) != comparable(line.text)) {
      texts_[line.id] = {false, t};
      anyText = true;
    }
  }
  // If no line has new text, nothing is planned, and that includes lines with a blank translation.
  if (!anyText) return {};

  paragraphs_ = request_.regroup ? regroupLines(lines_, measures_) : request_.paragraphs;
  columnSizes_ = columnSizes(paragraphs_, measures_);
  // The rectangles must be complete before the alignments are worked out, and the alignments
  // before the reflow, which asks for each line's available width.
  for (const KVOCRLine& line : lines_) lineRects_.push_back({line.id, line.pixelRect});
  alignments_ = columnAlignments(paragraphs_, measures_, request_.alignmentHints, freeRoom_, lineRects_, reader_);
  for (std::size_t i = 0; i < paragraphs_.size(); ++i)
    for (const KVOCRLine& line : paragraphs_[i].lines) paragraphIndex_[line.id] = i;
  reflowUnits();

  std::vector<LinePlan> plans;
  for (const KVOCRParagraph& paragraph : paragraphs_) {
    struct Item {
      const LineMeasure* measure;
      const LineText* text;
    };
    std::vector<Item> items;
    for (const KVOCRLine& line : paragraph.lines) {
      const LineMeasure* m = lookup(measures_, line.id);
      const LineText* t = lookup(texts_, line.id);
      if (m && t) items.push_back({m, t});
    }
    if (items.empty()) continue;
    const ParagraphGroup group = paragraphGroup(paragraph, measures_);
    std::map<QUuid, Draft> drafts;
    std::vector<double> ratios;
    for (const Item& item : items) {
      // Tilted and erased lines have no draft and so do not influence the paragraph's scale. The
      // branches below make the same distinction, which is why `drafts.at` finds its entry.
      if (item.measure->tilted || item.text->eraseOnly) continue;
      const Draft d = draft(*item.measure, item.text->text, group);
      drafts[item.measure->line.id] = d;
      // Below 1 the text is wider than its room: 80 available for 100 of ink gives 0.8. `draft`
      // keeps both values at 1 or more, so the division is defined.
      ratios.push_back(d.avail / d.inkW);
    }
    const double scale = paragraphScale(ratios);
    for (const Item& item : items) {
      const LineMeasure& m = *item.measure;
      if (item.text->eraseOnly)
        plans.push_back(erasePlan(m));
      else if (m.tilted)
        plans.push_back(planTiltedLine(m, item.text->text, request_.rightToLeft, alignmentOf(m.line.id), engine_));
      else
        plans.push_back(
            placeLine(m, item.text->text, drafts.at(m.line.id), scale, width_, request_.rightToLeft, engine_));
    }
  }
  return plans;
}

// Redistributes the text of several lines that belong together so that each piece suits the width
// of its line. A unit that fails any check keeps the translations it had, line by line.
void Planner::reflowUnits() {
  for (const std::vector<QUuid>& unit : request_.reflowUnits) {
    if (unit.size() < 2) continue;
    const std::size_t* p = lookup(paragraphIndex_, unit.front());
    if (!p) continue;
    // Widths are capped by the paragraph's extent, so a unit has to lie within one paragraph.
    if (!std::all_of(unit.begin(), unit.end(), [&](const QUuid& id) {
          const std::size_t* q = lookup(paragraphIndex_, id);
          return q && *q == *p;
        }))
      continue;
    std::vector<const LineMeasure*> M;
    for (const QUuid& id : unit)
      if (const LineMeasure* m = lookup(measures_, id)) M.push_back(m);
    // `M` must run parallel to `unit`, because the loop below reads both with the same index; one
    // unmeasured line rules the unit out.
    if (M.size() != unit.size()) continue;
    if (std::any_of(M.begin(), M.end(), [](const LineMeasure* m) { return m->tilted; })) continue;
    // A line with an unchanged translation has no entry, and then the whole unit is left as it is.
    if (!std::all_of(unit.begin(), unit.end(), [&](const QUuid& id) { return texts_.contains(id); })) continue;
    const ParagraphGroup group = paragraphGroup(paragraphs_[*p], measures_);
    std::vector<double> sizes;
    for (const QUuid& id : unit) {
      if (const double* c = lookup(columnSizes_, id))
        sizes.push_back(*c);
      else if (const LineMeasure* m = lookup(measures_, id))
        sizes.push_back(m->sourceSize);
    }
    // One size for the whole unit makes the text widths of different lines comparable while words
    // move between them.
    const double u = median(sizes);
    std::vector<double> widths;
    QStringList texts;
    for (std::size_t i = 0; i < unit.size(); ++i) {
      widths.push_back(availableWidth(*M[i], alignmentOf(unit[i]), request_.rightToLeft, group, roomOf(*M[i]), u));
      const LineText& t = texts_.at(unit[i]);
      // An erased line adds no text but still offers its width, so pieces may be moved onto it.
      texts << (t.eraseOnly ? QString() : t.text);
    }
    const QFont::Weight weight = M.front()->weight;
    TranslateLineSplit::WidthCache cache;
    const auto pieces = TranslateLineSplit::rebalance(
        texts, widths, [&](const QString& s) { return engine_.measure(s, u, weight).width; }, cache, 0.02);
    if (!pieces) continue;
    // A line that ends up without text becomes an erasure; otherwise its source would stay visible
    // beside the reflowed text.
    for (qsizetype i = 0; i < qsizetype(unit.size()) && i < pieces->size(); ++i)
      texts_[unit[std::size_t(i)]] = pieces->at(i).isEmpty() ? LineText{true, {}} : LineText{false, pieces->at(i)};
  }
}

Draft Planner::draft(const LineMeasure& m, const QString& text, const ParagraphGroup& group) {
  Draft d;
  const double* column = lookup(columnSizes_, m.line.id);
  // The column's size is preferred over the line's own, so that lines of one column start equally
  // large.
  d.s0 = column ? *column : m.sourceSize;
  d.align = alignmentOf(m.line.id);
  d.inkW = textImageBounds(engine_, text, d.s0, m.weight).width;
  // Text that already fits the source ink, within half a pixel, needs no extra room, so the search
  // for free space is skipped.
  d.avail = d.inkW > m.ink.width() + 0.5 ? availableWidth(m, d.align, request_.rightToLeft, group, roomOf(m), d.s0)
                                         : m.ink.width();
  d.avail = std::max(d.avail, 1.0);
  d.inkW = std::max(d.inkW, 1.0);
  return d;
}

}  // namespace

LinePlan placeLine(const LineMeasure& m, const QString& text, const Draft& d, double scale, int imageWidth,
                   bool rightToLeft, TextEngine& engine) {
  const double size = d.s0 * scale;
  const TextMetrics metrics = engine.measure(text, size, m.weight);
  const GlyphBounds& b = metrics.ink;
  // Squeezes by 20% at most: 90 available for 100 of ink gives 0.9, while 150 of ink stops at 0.8
  // and still overruns.
  const double hScale = b.width > d.avail + 0.5 ? std::max(d.avail / b.width, 0.8) : 1.0;
  // Smaller text is raised a little so that it does not sink in the old line: from size 20 to 16
  // the baseline moves up by 1.4 pixels.
  const double baselineY = m.baselineY - 0.35 * (m.sourceSize - size);
  const QRectF& ink = m.ink;
  // The visible ink is aligned, not the origin, so the glyphs' side bearing does not shift the
  // text against the source.
  double anchor = ink.left(), offset = b.minX;
  if (d.align == Alignment::center) {
    anchor = ink.center().x();
    offset = b.minX + b.width / 2;
  } else if (endsOnTheRight(d.align, rightToLeft)) {
    anchor = ink.right();
    offset = b.minX + b.width;
  }
  double originX = anchor - offset * hScale;
  const double W = imageWidth;
  // Moves the text to keep one pixel free at either image border. Text too wide for that is left
  // in place, since shifting it would just push it out on the other side.
  if (W - 2 >= b.width * hScale) {
    const double left = b.minX * hScale + originX, right = left + b.width * hScale;
    if (right > W - 1)
      originX -= right - (W - 1);
    else if (left < 1)
      originX += 1 - left;
  }

  Placement p = textPlacement(m, text, size, metrics, originX, baselineY, hScale, d.align);
  p.measuredByInk = m.inkMeasured;
  p.color = m.fg;
  p.background = m.bgColor;

  LinePlan plan = planOf(m);
  if (m.bgModel) plan.bgPatch = makePatch(*m.bgModel);
  plan.typeset = TypesetLine{text, size, m.weight, m.fg};
  plan.placement = p;
  return plan;
}

// Steps tuned to the squeeze of at most 0.8 in `placeLine`. A tightest ratio of 0.7 scales to 0.7;
// 0.5 stops at 0.6 and the squeeze covers the rest; 0.4 gives 0.5, which squeezed by 0.8 just
// fits; 0.2 ends at the floor of 0.35. No ratios, or none below 1, leave the size alone.
double paragraphScale(const std::vector<double>& ratios) {
  double r = 1;
  for (double ratio : ratios) r = std::min(r, ratio);
  if (r >= 1) return 1;
  if (r >= 0.6) return r;
  if (r >= 0.48) return 0.6;
  return std::max(r / 0.8, 0.35);
}

ParagraphGroup paragraphGroup(const KVOCRParagraph& paragraph, const LineMeasures& measures) {
  ParagraphGroup group;
  // The members point into `measures`, which therefore has to outlive the group. Tilted lines are
  // left out because their ink is merely their box.
  for (const KVOCRLine& line : paragraph.lines)
    if (const LineMeasure* m = lookup(measures, line.id); m && !m->tilted) group.members.push_back(m);
  group.multiRow = paragraphRows(paragraph.lines, measures).size() > 1;
  return group;
}

double availableWidth(const LineMeasure& m, Alignment align, bool rightToLeft, const ParagraphGroup& group,
                      const FreeRoom& room, double size) {
  const QRectF& ink = m.ink;
  double maxX = ink.right(), minX = ink.left();
  if (!group.members.empty()) {
    maxX = group.members.front()->ink.right();
    minX = group.members.front()->ink.left();
    for (const LineMeasure* member : group.members) {
      maxX = std::max(maxX, member->ink.right());
      minX = std::min(minX, member->ink.left());
    }
  }
  // How far a line may go past the paragraph's outer edge. At size 20 with ink from 100 to 300 it
  // is 40, so a line ending at 250 may grow by 90 to reach 340.
  const double reach = std::max(0.5 * size, 0.2 * (maxX - minX));
  const double left = extension(room.left, size), right = extension(room.right, size);
  // Both sides grow by the smaller of the two amounts, otherwise the text would leave its centre.
  if (align == Alignment::center) return ink.width() + 2 * std::min(left, right);
  const bool growsLeft = endsOnTheRight(align, rightToLeft);
  double e = growsLeft ? left : right;
  // A single row has no neighbours above or below to line up with, so its free run alone limits
  // it.
  if (group.multiRow) {
    const double cap = growsLeft ? ink.left() - (minX - reach) : maxX + reach - ink.right();
    e = cap >= 0 ? std::min(cap, e) : 0;
  }
  return ink.width() + e;
}

std::optional<BackgroundPatch> makePatch(const BackgroundModel& model) {
  // The row loop reads both sides for each row, so a model with too few colours is refused.
  if (model.cols <= 0 || model.rows <= 0 || model.left.size() < std::size_t(model.rows) ||
      model.right.size() < std::size_t(model.rows))
    return std::nullopt;
  QImage image(model.cols, model.rows, QImage::Format_RGBA8888_Premultiplied);
  if (image.isNull()) return std::nullopt;
  image.fill(Qt::white);
  // Dividing by one less than the columns lets the last column reach the right colour exactly. A
  // single column avoids division by zero and shows the left colour.
  const double denominator = std::max(model.cols - 1, 1);
  // Adds half before truncating to round to the nearest level, so 0.5 becomes 128; the clamp
  // catches colours outside the range.
  const auto byte = [](double c) { return std::uint8_t(std::clamp(int(c * 255 + 0.5), 0, 255)); };
  for (int j = 0; j < model.rows; ++j) {
    const RGB& l = model.left[std::size_t(j)];
    const RGB& r = model.right[std::size_t(j)];
    const double dr = (r.r - l.r) / denominator, dg = (r.g - l.g) / denominator, db = (r.b - l.b) / denominator;
    double cr = l.r, cg = l.g, cb = l.b;
    std::uint8_t* row = image.scanLine(j);
    for (int i = 0; i < model.cols; ++i) {
      row[4 * i] = byte(cr);
      row[4 * i + 1] = byte(cg);
      row[4 * i + 2] = byte(cb);
      // With full opacity the premultiplied values equal the plain ones, so the colours need no
      // further scaling.
      row[4 * i + 3] = 255;
      cr += dr;
      cg += dg;
      cb += db;
    }
  }
  return BackgroundPatch{std::move(image), QRect(model.x0, model.y0, model.cols, model.rows)};
}

LinePlan planTiltedLine(const LineMeasure& m, const QString& text, bool rightToLeft, Alignment alignment,
                        TextEngine& engine) {
  const QRectF r = m.line.pixelRect;
  const double size0 = std::max(0.86 * r.height(), 6.0);
  const double w0 = engine.measure(text, size0, m.weight).width;
  // Text with hardly any width would make the quotient explode; the box width stands in for it,
  // and the next line caps it at 1.
  const double k = w0 >= 1 ? r.width() / w0 : r.width();
  // The text is not enlarged, and shrinks to half at most. A width of 200 in a box of 150 gives
  // 0.75; in a box of 80 it stops at 0.5 and overruns.
  const double size = std::max(0.5 * size0, std::min(k, 1.0) * size0);
  const TextMetrics metrics = engine.measure(text, size, m.weight);
  const double tw = metrics.width;
  double originX = r.left();
  if (alignment == Alignment::center)
    originX = r.center().x() - tw / 2;
  else if (endsOnTheRight(alignment, rightToLeft))
    originX = r.right() - tw;
  // Centres ascent plus descent in the box: with height 30, ascent 16 and descent 4 there are 5
  // pixels spare below, so the baseline lies 9 above the bottom.
  const double baselineY = r.bottom() - (r.height() - (metrics.ascent + metrics.descent)) / 2 - metrics.descent;

  LinePlan plan = planOf(m);
  plan.tilted = true;
  plan.typeset = TypesetLine{text, size, m.weight, m.fg};
  plan.placement = textPlacement(m, text, size, metrics, originX, baselineY, 1, alignment);
  return plan;
}

std::vector<LinePlan> planLines(const PixelReader& reader, int width, int height, const PlanRequest& request,
                                TextEngine& engine) {
  // Each call gets a fresh planner, so no measures or cached room carry over from another capture.
  return Planner(reader, width, request, engine).run(height);
}

}  // namespace kelvane::render
