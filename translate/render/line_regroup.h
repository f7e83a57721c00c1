// Before the translations are fitted, the measured lines are judged as a layout: which of them
// form one block of text (lines on a row that sit close together, lines stacked at an even pitch),
// and one shared size for the lines of a block whose measured sizes are nearly equal, so that a
// translated block is set in one size and not in sizes that wobble with the measuring noise.
#pragma once

#include <QUuid>

#include <map>
#include <optional>
#include <vector>

#include "column_verdicts.h"
#include "ocr_result.h"

namespace kelvane::render {

// The nearest qualifying line below a line and the distance between their baselines.
struct BelowLink {
  std::size_t index = 0;
  double pitch = 0;
};

// True when line `a` has a below link whose pitch is at most 1.9 times the larger size of the two
// lines and whose sizes are similar (the larger at most 1.15 times the smaller). `usable` holds
// one entry per line, null where the line has no measure or a tilted one.
bool linkQualifies(std::size_t a, const std::vector<std::optional<BelowLink>>& links,
                   const std::vector<const LineMeasure*>& usable);

// The lines (all recognised paragraphs' lines, paragraph after paragraph) regrouped into planning
// paragraphs, in the order of their first lines; each has a new id, an empty text, its lines in
// reading order and the union of their boxes. Lines without a usable measure stand alone.
std::vector<KVOCRParagraph> regroupLines(const std::vector<KVOCRLine>& lines, const LineMeasures& measures);

// One size per line with a usable measure: within each paragraph, ink-measured sizes within 1.08
// of their cluster's smallest share the cluster's median; a line whose size was not measured in
// its ink takes the nearest cluster's size when that lies within 20 % of its own.
std::map<QUuid, double> columnSizes(const std::vector<KVOCRParagraph>& paragraphs, const LineMeasures& measures);

// The median of `values`: the middle one of an odd count, the mean of the two middle ones of an
// even count, 0 for none.
double median(std::vector<double> values);

}  // namespace kelvane::render
