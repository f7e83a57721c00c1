/*
 * Turns the recognised lines of one image into paragraphs, working in stages that each need the
 * result of the one before. groupParagraphs drives them: lines become rows through makeRow and
 * rowText, the distances between row centres give a limit through typicalRowGap, and the rows
 * between two breaks become one text through joinLines. No state outlives a call, and the input
 * list is left unchanged. The median line height sets the scale for clustering, for blanks inside
 * a row and for judging row gaps.
 */
#include "ocr_grouping.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

#include "text_units.h"

namespace kelvane {

namespace {

// A row further below the previous one than this many typical row gaps starts a paragraph.
constexpr double kGapLimitFactor = 1.5;

double midY(const QRectF& r) { return r.y() + r.height() / 2; }

// How far two boxes overlap horizontally, relative to the narrower one, tested against `limit`.
bool overlapsHorizontally(const QRectF& a, const QRectF& b, double limit) {
  const double overlap = std::max(0.0, std::min(a.right(), b.right()) - std::max(a.left(), b.left()));
  const double w = std::min(a.width(), b.width());
  // Boxes 100 and 40 wide sharing 30 score 30 / 40 = 0.75. Under a width of 1 the division would
  // blow up, so the bare overlap is tested instead.
  return w >= 1 ? overlap / w > limit : overlap > limit;
}

// The view points into `s`, which must outlive it. Text without a character gives an empty view.
QStringView lastCharacter(const QString& s) {
  const auto bounds = text::graphemeBoundaries(s);
  if (bounds.size() < 2) return {};
  const qsizetype start = bounds[bounds.size() - 2];
  return QStringView(s).mid(start);
}

QStringView firstCharacter(const QString& s) {
  const auto bounds = text::graphemeBoundaries(s);
  if (bounds.size() < 2) return {};
  return QStringView(s).first(bounds[1]);
}

bool cjkSeam(const QString& before, const QString& after) {
  return KVOCR::isCJK(lastCharacter(before)) || KVOCR::isCJK(firstCharacter(after));
}

}  // namespace

std::optional<QRectF> unionRect(const std::vector<QRectF>& rects) {
  if (rects.empty()) return std::nullopt;
  // Starts from the first rectangle, since starting from zeros would pull the origin into the
  // union.
  double left = rects[0].left(), top = rects[0].top(), right = rects[0].right(), bottom = rects[0].bottom();
  for (const QRectF& r : rects) {
    left = std::min(left, r.left());
    top = std::min(top, r.top());
    right = std::max(right, r.right());
    bottom = std::max(bottom, r.bottom());
  }
  return QRectF(left, top, right - left, bottom - top);
}

namespace KVOCR {

QString joinLines(const QStringList& texts) {
  QString result;
  for (const QString& text : texts) {
    const QString t = text::trimmedWhitespaceAndNewlines(text);
    if (t.isEmpty()) continue;
    if (result.isEmpty()) {
      result = t;
      continue;
    }
    // The hyphen goes only between two letters: "exam-" and "ple" give "example", while "10-" and
    // "20" keep it and get a blank.
    if (result.endsWith(u'-')) {
      const QString head = result.first(result.size() - 1);
      if (!head.isEmpty() && text::isLetter(lastCharacter(head)) && text::isLetter(firstCharacter(t))) {
        result = head + t;
        continue;
      }
    }
    result += cjkSeam(result, t) ? t : QStringLiteral(" ") + t;
  }
  return result;
}

QString rowText(const std::vector<KVOCRLine>& lines, double threshold) {
  QString out;
  std::optional<double> previousRight;
  for (const KVOCRLine& line : lines) {
    const QString t = text::trimmedWhitespaceAndNewlines(line.text);
    if (t.isEmpty()) continue;
    if (!previousRight) {
      out = t;
    } else {
      // Negative when the boxes overlap, which counts as touching. Blank pieces are skipped above
      // and do not move `previousRight`.
      const double gap = line.pixelRect.left() - *previousRight;
      if (gap < threshold || cjkSeam(out, t))
        out += t;
      else
        out += QStringLiteral(" ") + t;
    }
    previousRight = line.pixelRect.right();
  }
  return out;
}

double typicalRowGap(std::vector<double> gaps, double medianHeight) {
  if (gaps.empty()) return medianHeight;
  std::sort(gaps.begin(), gaps.end());
  // Short paragraphs have about as many paragraph gaps as line gaps, and a percentile of all gaps
  // then lands on a paragraph gap. When the gaps fall into two groups so far apart that the larger
  // would break paragraphs under the smaller's limit, the smaller group is the line spacing: the
  // typical gap is taken within it. Gaps under 0.8 of the line height are no spacing of lines
  // (crossing centres, a split detection) and do not form that group.
  const auto lineLike = std::lower_bound(gaps.begin(), gaps.end(), 0.8 * medianHeight);
  // Stops at the first wide jump. With a median height of 16 and gaps 20, 40, 40, the jump from 20
  // to 40 exceeds 30, so the result is 20 and the caller's limit 30; the plain percentile would
  // give 40 and a limit of 60, merging everything.
  for (auto it = lineLike; it != gaps.end() && std::next(it) != gaps.end(); ++it) {
    if (*std::next(it) > kGapLimitFactor * *it) {
      const auto count = static_cast<std::size_t>(std::next(it) - lineLike);
      return std::max(1.0, *(lineLike + static_cast<std::ptrdiff_t>(count * 2 / 5)));
    }
  }
  return std::max(1.0, gaps[gaps.size() * 2 / 5]);
}

std::optional<KVOCRRow> makeRow(std::size_t rowIndex, std::vector<KVOCRLine> lines,
                                const std::vector<double>& rowCentres, double medianHeight) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const KVOCRLine& a, const KVOCRLine& b) { return a.pixelRect.left() < b.pixelRect.left(); });
  std::vector<KVOCRLine> kept;
  for (KVOCRLine& line : lines) {
    // Comparing with the last kept line relies on the sort by left edge. Of two duplicates the one
    // with more characters stays, and on a tie the earlier one.
    if (!kept.empty() && overlapsHorizontally(kept.back().pixelRect, line.pixelRect, 0.6)) {
      if (text::characterCount(line.text) > text::characterCount(kept.back().text)) kept.back() = std::move(line);
      continue;
    }
    kept.push_back(std::move(line));
  }
  if (kept.empty()) return std::nullopt;
  std::vector<QRectF> rects;
  for (const KVOCRLine& line : kept) rects.push_back(line.pixelRect);
  KVOCRRow row;
  row.rect = *unionRect(rects);
  row.text = rowText(kept, 0.12 * medianHeight);
  // The centre still counts duplicates dropped above. `rowIndex` must be a valid index into
  // `rowCentres`, or at() throws.
  row.cy = rowCentres.at(rowIndex);
  row.members = std::move(kept);
  return row;
}

std::vector<KVOCRParagraph> groupParagraphs(const std::vector<KVOCRLine>& input) {
  if (input.empty()) return {};
  std::vector<double> heights;
  for (const KVOCRLine& line : input) heights.push_back(line.pixelRect.height());
  std::sort(heights.begin(), heights.end());
  // For an even count this is the upper middle: 18, 20, 22, 40 give 22. The floor of 1 keeps the
  // tolerances above zero.
  const double medianHeight = std::max(1.0, heights[heights.size() / 2]);
  const double rowTolerance = 0.5 * medianHeight;

  std::vector<KVOCRLine> lines = input;
  std::stable_sort(lines.begin(), lines.end(),
                   [](const KVOCRLine& a, const KVOCRLine& b) { return midY(a.pixelRect) < midY(b.pixelRect); });

  std::vector<double> centres;
  std::vector<std::vector<KVOCRLine>> clusters;
  for (const KVOCRLine& line : lines) {
    const double m = midY(line.pixelRect);
    // Only the latest cluster is checked, which needs the sort by mid-y. Its centre moves with
    // each member: with tolerance 10, 100 and 108 average 104, so 113 still joins.
    if (!clusters.empty() && std::abs(m - centres.back()) <= rowTolerance) {
      clusters.back().push_back(line);
      double sum = 0;
      for (const KVOCRLine& member : clusters.back()) sum += midY(member.pixelRect);
      centres.back() = sum / static_cast<double>(clusters.back().size());
    } else {
      clusters.push_back({line});
      centres.push_back(m);
    }
  }

  std::vector<KVOCRRow> rows;
  for (std::size_t i = 0; i < clusters.size(); ++i)
    if (auto row = makeRow(i, clusters[i], centres, medianHeight)) rows.push_back(std::move(*row));
  if (rows.empty()) return {};

  std::vector<double> gaps;
  for (std::size_t i = 1; i < rows.size(); ++i) gaps.push_back(rows[i].cy - rows[i - 1].cy);
  const double gapLimit = kGapLimitFactor * typicalRowGap(gaps, medianHeight);

  // The groups point into `rows`, which must not grow or be reordered from here on.
  std::vector<std::vector<const KVOCRRow*>> groups{{&rows[0]}};
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const KVOCRRow& cur = rows[i];
    const KVOCRRow& prev = rows[i - 1];
    const KVOCRRow& first = *groups.back().front();
    const double hMax = std::max(prev.rect.height(), cur.rect.height());
    const double hMin = std::max(1.0, std::min(prev.rect.height(), cur.rect.height()));
    const double dy = cur.cy - prev.cy;
    // Both signs are needed, so an indented row that still overlaps its predecessor stays. The
    // left edge is measured against the paragraph's first row, so small shifts cannot add up
    // unnoticed.
    const bool misaligned =
        !overlapsHorizontally(prev.rect, cur.rect, 0.1) && std::abs(cur.rect.left() - first.rect.left()) >= 2 * hMin;
    // Heights 20 and 26 (1.3) stay together, 20 and 28 (1.4) split.
    if (hMax / hMin > 1.35 || dy > gapLimit || misaligned)
      groups.push_back({&cur});
    else
      groups.back().push_back(&cur);
  }

  std::vector<KVOCRParagraph> paragraphs;
  for (const auto& group : groups) {
    QStringList texts;
    for (const KVOCRRow* row : group) texts << row->text;
    KVOCRParagraph paragraph;
    paragraph.text = joinLines(texts);
    // A group of blank rows yields no paragraph, and its lines are left out of the result.
    if (paragraph.text.isEmpty()) continue;
    std::vector<QRectF> rects;
    for (const KVOCRRow* row : group)
      for (const KVOCRLine& line : row->members) {
        paragraph.lines.push_back(line);
        rects.push_back(line.pixelRect);
      }
    paragraph.pixelRect = *unionRect(rects);
    // Ids are new on each call, so grouping the same lines again gives different ones.
    paragraph.id = QUuid::createUuid();
    paragraphs.push_back(std::move(paragraph));
  }
  return paragraphs;
}

}  // namespace KVOCR

}  // namespace kelvane
