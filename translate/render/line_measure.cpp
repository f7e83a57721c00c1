/*
 * Works from pixels towards geometry: the background colour is sampled beside the line first,
 * because text colour, stroke weight and ink boxes are all measured as differences from it.
 * `measureLine` drives the sequence and returns early for a tilted line. For a level line it
 * estimates the size from the box, refines it by fitting the whole ink, then lets `fitTextSpan`
 * drop stray marks at the ends and lets a vote over the tokens replace size and baseline. Each
 * stage starts from the size the previous one left, so their order matters. The functions keep no
 * state between calls.
 */
#include "line_measure.h"

#include <QLineF>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "text_units.h"

namespace kelvane::render {

namespace {

// Columns sampled on each side of the erase area, used both for the single background colour and
// for the row-by-row model.
constexpr int kSideBand = 4;
const RGB kNearBlack{0.05, 0.05, 0.05, 1};
const RGB kNearWhite{0.98, 0.98, 0.98, 1};

// The grapheme clusters of `text`.
std::vector<QStringView> characters(QStringView text) {
  // The boundaries are offsets that include both ends, so n + 1 of them give n clusters, and zero
  // or one give none. The views point into `text` and must not outlive it; `trimmedForMeasure`
  // relies on this when it turns their addresses back into offsets.
  const auto bounds = text::graphemeBoundaries(text);
  std::vector<QStringView> out;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) out.push_back(text.sliced(bounds[i], bounds[i + 1] - bounds[i]));
  return out;
}

// Looks at the first scalar alone, so an ASCII letter followed by a combining mark still counts as
// ASCII.
bool isAscii(QStringView character) { return text::firstScalar(character) < 0x80; }

// Near-black or near-white, whichever stands out more from `background` (near-black on a tie).
RGB pickedTextColor(const RGB& background) {
  return contrastRatio(kNearBlack, background) >= contrastRatio(kNearWhite, background) ? kNearBlack : kNearWhite;
}

double glyphHeight(TextEngine& engine, const QString& text, double size, QFont::Weight weight) {
  // Glyph bounds are measured upwards from the baseline: minY is negative for ink below it. Hence
  // a baseline is found elsewhere as ink bottom plus minY.
  const GlyphBounds b = textImageBounds(engine, text, size, weight);
  return b.maxY - b.minY;
}

double lineHeightConstant(const MeasureConstants& c, bool cjk) {
  return cjk ? c.cjkLineHeightPerPoint : c.lineHeightPerPoint;
}

// The substitute ink box: the line box inset on both sides.
QRectF substituteInk(const QRectF& box, double sourceSize, const MeasureConstants& c) {
  // The inset is capped at a quarter of the width, so at least half of a narrow box remains. With
  // size 40 and width 10, 5.2 is cut to 2.5 and the box is 5 wide.
  const double m = std::min(c.sideInsetPerPoint * sourceSize, 0.25 * box.width());
  return QRectF(box.left() + m, box.top(), std::max(1.0, box.width() - 2 * m), box.height());
}

// The tokens whose ink is sampled: a run of one-character CJK tokens that follow each other in the
// text without a gap is taken as one word. Alone, a character's horizontal strokes span its whole
// window and read as rules (underlines), which leaves a sliver of its ink.
std::vector<KVOCRToken> sampleWords(const std::vector<KVOCRToken>& tokens) {
  std::vector<KVOCRToken> words;
  bool lastWasCJK = false;
  for (const KVOCRToken& token : tokens) {
    // Describes the current token, not the merged word, so a third and fourth character can still
    // join a word that already holds several.
    const bool cjk = text::characterCount(token.text) == 1 && isCJKCharacter(token.text);
    // `words.back()` exists here because `lastWasCJK` is set after a token has been stored. The
    // last condition keeps tokens with an empty range apart, since they would pass the adjacency
    // test without covering any text.
    if (cjk && lastWasCJK && token.range.begin == words.back().range.end && token.range.end > token.range.begin) {
      KVOCRToken& word = words.back();
      word.text += token.text;
      // The joined rectangle and range keep the word consistent with its text, so the next token
      // is compared with the end of the whole run.
      word.pixelRect = word.pixelRect.united(token.pixelRect);
      word.range.end = token.range.end;
    } else {
      words.push_back(token);
    }
    lastWasCJK = cjk;
  }
  return words;
}

}  // namespace

// Two proportional steps: ink height per unit of size is measured at the start size, then again at
// the size it suggests. For 18 pixels of ink, a start of 20 that inks 14 gives 0.7 and a first
// guess of 25.7; the ratio measured there gives the final size. `startSize` must be above zero,
// which callers ensure with a floor of 6.
std::optional<GlyphFit> glyphFit(TextEngine& engine, const QString& text, QFont::Weight weight, double startSize,
                                 double inkHeight) {
  const double r0 = glyphHeight(engine, text, startSize, weight) / startSize;
  double fitted = startSize;
  // Text that inks less than a fifth of its size, such as a lone dash, says too little about the
  // size; the start size is then kept.
  if (r0 > 0.2) {
    const double s1 = inkHeight / r0;
    const double r1 = glyphHeight(engine, text, s1, weight) / s1;
    // The second measurement corrects for glyph heights that do not grow exactly in proportion to
    // the size. If it is too flat to use, the first guess stands.
    fitted = r1 > 0.2 ? inkHeight / r1 : s1;
  }
  const double ratio = fitted / startSize;
  // Written as a negated range so that a NaN ratio is refused as well.
  if (!(ratio >= 0.65 && ratio <= 1.5)) return std::nullopt;
  return GlyphFit{fitted, textImageBounds(engine, text, fitted, weight).minY};
}

double tiltThreshold(const std::vector<KVOCRLine>& lines) {
  std::vector<double> angles;
  for (const KVOCRLine& line : lines)
    if (text::characterCount(line.text) >= 4) angles.push_back(std::abs(line.angle));
  if (angles.empty()) return 0.035;
  std::sort(angles.begin(), angles.end());
  // With an even count this is the upper of the two middle values: angles 0.01 and 0.05 give 0.05
  // and so the stricter threshold.
  return angles[angles.size() / 2] < 0.02 ? 0.12 : 0.035;
}

double lineHeight(const KVOCRLine& line) {
  // Edge lengths follow the lean of the text, whereas the upright box around a leaning line is
  // taller than the line itself.
  const double left = QLineF(line.corners.topLeft, line.corners.bottomLeft).length();
  const double right = QLineF(line.corners.topRight, line.corners.bottomRight).length();
  const double mean = (left + right) / 2;
  // Corners that are collapsed or longer than the box allows are not believed. The half pixel
  // leaves room for rounding between corners and box.
  return mean >= 2 && mean <= line.pixelRect.height() + 0.5 ? mean : line.pixelRect.height();
}

QString trimmedForMeasure(QStringView text) {
  const auto chars = characters(text);
  const auto trimmable = [](QStringView ch) {
    if (text::isWhiteSpace(ch)) return true;
    // ASCII marks are kept because they may belong to the sentence: a bullet before "Save!" is
    // trimmed, the exclamation mark is not.
    return !text::isLetter(ch) && !text::isNumber(ch) && !isAscii(ch);
  };
  std::size_t first = 0, last = chars.size();
  while (first < last && trimmable(chars[first])) ++first;
  while (last > first && trimmable(chars[last - 1])) --last;
  if (first == last) return text.toString();
  // The clusters are views into `text`, so pointer differences are offsets into it. Slicing once
  // keeps everything between the first and last kept cluster, marks in the middle included.
  const qsizetype begin = chars[first].data() - text.data();
  const qsizetype end = chars[last - 1].data() + chars[last - 1].size() - text.data();
  return text.sliced(begin, end - begin).toString();
}

bool hasLetterOrNumber(QStringView text) {
  for (const QStringView ch : characters(text))
    if (text::isLetter(ch) || text::isNumber(ch)) return true;
  return false;
}

double weightedMedian(std::vector<std::pair<double, double>> pairs) {
  // Equal values keep their input order, which makes the result repeatable.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  double total = 0;
  for (const auto& p : pairs) total += p.second;
  double running = 0;
  for (const auto& p : pairs) {
    running += p.second;
    // For (10, 1), (12, 5), (20, 2) the total is 8; the running weight is 1, then 6, which passes
    // 4, so the result is 12.
    if (running >= total / 2) return p.first;
  }
  return pairs.empty() ? 0 : pairs.back().first;
}

// For each sampled row, the summed coverage divided by the number of separate runs gives an
// average stroke width in pixels. Dividing by the height makes it comparable between font sizes.
// An empty rectangle or one without ink gives 0, which `weightClass` reads as Normal.
double strokeWidthRatio(const PixelReader& reader, const QRectF& rect, const RGB& bg, const RGB& ink) {
  const int x0 = static_cast<int>(rect.left()), x1 = static_cast<int>(rect.right());
  const int y0 = static_cast<int>(rect.top()), y1 = static_cast<int>(rect.bottom());
  if (x0 >= x1 || y0 >= y1) return 0;
  // Limits the work on tall lines: a height of 60 gives a step of 2 and 31 rows, while anything
  // under 48 reads every row.
  const int step = y1 - y0 >= 24 ? (y1 - y0) / 24 : 1;
  // The floor keeps slight noise from reading as full coverage when text and background are nearly
  // alike.
  const double contrast = std::max(0.15, meanDifference(ink, bg));
  std::vector<double> contributions;
  for (int y = y0; y <= y1; y += step) {
    double coverage = 0;
    int runs = 0;
    bool inRun = false;
    for (int x = x0; x <= x1; ++x) {
      const RGB c = reader.color(x, y);
      double d = 0;
      if (c.a > 0.5) d = meanDifference(c, bg) / contrast;
      // Faint differences end a run, so background noise between two strokes does not join them
      // into one.
      if (d <= 0.14) {
        inRun = false;
        continue;
      }
      if (!inRun) ++runs;
      inRun = true;
      // An edge pixel counts by its share, so coverages of 0.5, 1 and 0.5 make a stroke 2 wide.
      // The cap stops a pixel stronger than `ink` from counting as more than one.
      coverage += std::min(1.0, d);
    }
    if (runs > 0) contributions.push_back(coverage / runs);
  }
  if (contributions.empty()) return 0;
  // The mean of the middle half, not the middle row alone: rows that cross only upright strokes
  // and rows that run along a horizontal stroke form two groups, and at small sizes, with a dozen
  // rows, the middle row jumps from one group to the other as the glyphs shift by a pixel.
  std::sort(contributions.begin(), contributions.end());
  // Ten values keep indices 2 to 7. For fewer than four values nothing is cut, so the divisor
  // below is at least 1.
  const std::size_t n = contributions.size(), from = n / 4, to = n - n / 4;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += contributions[i];
  return sum / static_cast<double>(to - from) / std::max(1.0, rect.height());
}

// Projects each pixel onto the line from background to `color`, keeps those close to it, and looks
// for the largest projection that has a covered neighbour. On a background of 1.0 with a most
// common grey of 0.5, a stroke pixel of 0.2 projects to 1.6, and the returned grey is 1 - 1.6 *
// 0.5 = 0.2.
RGB strokeEndColor(const PixelReader& reader, const QRectF& rect, const RGB& background, const RGB& color) {
  const double ur = color.r - background.r, ug = color.g - background.g, ub = color.b - background.b;
  const double uu = ur * ur + ug * ug + ub * ub;
  const double contrast = meanDifference(color, background);
  // With almost no distance between the colours the direction is meaningless and the division by
  // `uu` below would blow up.
  if (contrast < 0.02) return color;
  const int x0 = std::max(0, static_cast<int>(std::floor(rect.left())));
  // The right and bottom edges are exclusive, hence the ceiling minus one. The clamps keep the
  // indices inside the image, which may leave no pixels at all.
  const int x1 = std::min(reader.width() - 1, static_cast<int>(std::ceil(rect.right())) - 1);
  const int y0 = std::max(0, static_cast<int>(std::floor(rect.top())));
  const int y1 = std::min(reader.height() - 1, static_cast<int>(std::ceil(rect.bottom())) - 1);
  if (x1 < x0 || y1 < y0) return color;
  // Each pixel's share of the way from the background to `color` (1 at `color`), 0 for pixels off
  // that line: the text's antialiased mix lies on it, other colours do not.
  const int cols = x1 - x0 + 1, rows = y1 - y0 + 1;
  std::vector<float> share(static_cast<std::size_t>(cols) * rows, 0.f);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const RGB p = reader.color(x, y);
      if (p.a <= 0.5) continue;
      const double vr = p.r - background.r, vg = p.g - background.g, vb = p.b - background.b;
      const double t = (vr * ur + vg * ug + vb * ub) / uu;
      if (t <= 0) continue;
      // The squared distance from the line by Pythagoras; rounding can push it slightly below
      // zero, which the square root must not see.
      const double offLine = std::sqrt(std::max(0.0, vr * vr + vg * vg + vb * vb - t * t * uu));
      // The tolerance widens with the projection, so darker pixels may stray further. The floor of
      // 0.25 keeps it from shrinking to nothing near the background.
      if (offLine <= 0.2 * std::sqrt(uu) * std::max(t, 0.25))
        share[static_cast<std::size_t>(y - y0) * cols + (x - x0)] = static_cast<float>(t);
    }
  // The farthest pixel that belongs to a stroke: one of its four neighbours is covered too.
  const auto at = [&](int col, int row) {
    // Positions outside the rectangle count as uncovered, so border pixels need a neighbour inside
    // it.
    return col < 0 || row < 0 || col >= cols || row >= rows ? 0.f : share[static_cast<std::size_t>(row) * cols + col];
  };
  constexpr float kNeighbour = 0.3f;
  double end = 0;
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < cols; ++col) {
      const float t = at(col, row);
      if (t > end && (at(col - 1, row) >= kNeighbour || at(col + 1, row) >= kNeighbour ||
                      at(col, row - 1) >= kNeighbour || at(col, row + 1) >= kNeighbour))
        end = t;
    }
  // Strokes with cores end in the colour's own bin (half a bin of 12 levels either side of it).
  if (end <= 1 + 0.5 / 12 / contrast) return color;
  // Going past `color` can leave the valid channel range, so each channel is clamped separately.
  const auto channel = [end](double bg, double u) { return std::clamp(bg + end * u, 0.0, 1.0); };
  return {channel(background.r, ur), channel(background.g, ug), channel(background.b, ub), 1};
}

QFont::Weight weightClass(double ratio) {
  // Upper limits are exclusive: a ratio of exactly 0.145 is already Medium.
  if (ratio < 0.145) return QFont::Normal;
  if (ratio < 0.17) return QFont::Medium;
  if (ratio < 0.2) return QFont::DemiBold;
  return QFont::Bold;
}

std::vector<RGB> sideSamples(const PixelReader& reader, const QRectF& rect, int band) {
  std::vector<RGB> samples;
  // The rows are those of the rectangle, clipped to the image, with no samples above or below it.
  // With a left edge at 10 and a band of 4, columns 6 to 9 are read.
  const int top = std::max(0, static_cast<int>(rect.top()));
  const int bottom = std::min(reader.height() - 1, static_cast<int>(rect.bottom()));
  const int left = static_cast<int>(rect.left()), right = static_cast<int>(rect.right());
  for (int y = top; y <= bottom; ++y) {
    for (int x = std::max(0, left - band); x <= left - 1; ++x)
      if (const RGB c = reader.color(x, y); c.a > 0.5) samples.push_back(c);
    for (int x = right + 1; x <= std::min(right + band, reader.width() - 1); ++x)
      if (const RGB c = reader.color(x, y); c.a > 0.5) samples.push_back(c);
  }
  return samples;
}

// Builds one colour per row for each side from the band just outside the rectangle. Both vectors
// end up with exactly `rows` entries, which `makePatch` needs.
std::optional<BackgroundModel> backgroundModel(const PixelReader& reader, const QRectF& rect, int band, const RGB& ink,
                                               const RGB&) {
  const int x0 = std::max(0, static_cast<int>(std::floor(rect.left())));
  const int y0 = std::max(0, static_cast<int>(std::floor(rect.top())));
  const int xEnd = std::min(static_cast<int>(std::ceil(rect.right())) - 1, reader.width() - 1);
  const int yEnd = std::min(static_cast<int>(std::ceil(rect.bottom())) - 1, reader.height() - 1);
  if (xEnd < x0 || yEnd < y0) return std::nullopt;
  const int cols = xEnd - x0 + 1, rows = yEnd - y0 + 1;
  std::vector<RGB> left(rows), right(rows);
  std::vector<bool> knownLeft(rows, false), knownRight(rows, false);
  const auto median = [&](int y, int from, int to, RGB& out) {
    std::vector<double> r, g, b;
    for (int x = from; x <= to; ++x) {
      const RGB c = reader.color(x, y);
      // Text-like pixels are skipped so that a neighbouring letter within the band does not tint
      // the background.
      if (c.a <= 0.5 || colorDistanceSquared(c, ink) <= 0.06) continue;
      r.push_back(c.r);
      g.push_back(c.g);
      b.push_back(c.b);
    }
    if (r.empty()) return false;
    // The median is taken per channel, so the result may be a colour that no single pixel has, but
    // one odd pixel cannot drag it far.
    std::sort(r.begin(), r.end());
    std::sort(g.begin(), g.end());
    std::sort(b.begin(), b.end());
    const std::size_t mid = r.size() / 2;
    out = {r[mid], g[mid], b[mid], 1};
    return true;
  };
  for (int k = 0; k < rows; ++k) {
    const int y = y0 + k;
    // At the image's left border the range is empty and the row stays unknown for this side; the
    // right side behaves the same at its border.
    knownLeft[k] = median(y, std::max(0, x0 - band), x0 - 1, left[k]);
    knownRight[k] = median(y, xEnd + 1, std::min(xEnd + band, reader.width() - 1), right[k]);
  }
  const bool hasLeft = fillMissingColors(left, knownLeft);
  const bool hasRight = fillMissingColors(right, knownRight);
  // Both sides are tested before one is copied to the other, otherwise two empty sides would pass
  // as a model. A line at the image border takes the colours of its other side.
  if (!hasLeft && !hasRight) return std::nullopt;
  if (!hasLeft) left = right;
  if (!hasRight) right = left;
  if (rows >= 3) {
    left = smoothColors(left);
    right = smoothColors(right);
  }
  return BackgroundModel{x0, y0, cols, rows, std::move(left), std::move(right)};
}

// Tries dropping the first ink run, the last, or both, and compares the width of the remaining ink
// with the width of the text at the size its height suggests. The pair of span and text with the
// smallest difference wins, if it passes the acceptance test.
std::optional<SpanFit> fitTextSpan(const KVOCRLine& line, const PixelReader& reader, const BackgroundModel* model,
                                   TextEngine& engine, const QString& text, double lineHeightValue,
                                   const QRectF& wholeInk, double s, QFont::Weight weight, double padding,
                                   const RGB& textColor, const MeasureConstants& constants, const RGB& background) {
  const QRectF& box = line.pixelRect;
  const double h = box.height();
  const double w0 = textImageBounds(engine, text, s, weight).width;
  const auto runs = inkColumnRuns(reader, model, wholeInk, 0.3 * s, textColor, background);
  // A single run leaves nothing to drop. The check also makes the second and the second-last run
  // valid below.
  if (runs.size() < 2) return std::nullopt;
  const InkRun& first = runs.front();
  const InkRun& last = runs.back();

  // The recogniser may have read an icon as a mark, so the text is also tried without outer words
  // that hold no letter or number: "> Open file" is tried as "Open file" too.
  std::vector<QString> texts{text};
  QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  qsizetype from = 0, to = words.size();
  while (from < to && !hasLetterOrNumber(words[from])) ++from;
  while (to > from && !hasLetterOrNumber(words[to - 1])) --to;
  if ((from > 0 || to < words.size()) && from < to) texts.push_back(words.mid(from, to - from).join(QLatin1Char(' ')));

  struct Candidate {
    double lo, hi;
    std::vector<InkRun> leftOut;
  };
  std::vector<Candidate> candidates;
  // A run wider than two font sizes is more likely a word than an icon and is not dropped.
  const bool smallFirst = first.width() <= 2 * s, smallLast = last.width() <= 2 * s;
  if (smallFirst) candidates.push_back({runs[1].start, last.end, {first}});
  if (smallLast) candidates.push_back({first.start, runs[runs.size() - 2].end, {last}});
  // With just two runs, dropping both would leave a span whose start lies after its end.
  if (runs.size() > 2 && smallFirst && smallLast)
    candidates.push_back({runs[1].start, runs[runs.size() - 2].end, {first, last}});

  std::optional<SpanFit> best;
  double bestD = 0;
  for (const Candidate& candidate : candidates) {
    // Half a pixel is added on each side so that the outermost ink columns fall inside the search
    // window.
    const auto span = inkRect(reader, model, QRectF(candidate.lo - 0.5, box.top(), candidate.hi - candidate.lo + 1, h),
                              padding, textColor, background, true);
    if (!span) continue;
    // Stays true while every dropped run looks like an icon: it reaches more than 6% of the span's
    // height above or below the text and is at most 1.6 times as wide as it is high.
    bool marks = true;
    for (const InkRun& run : candidate.leftOut) {
      const auto mark = inkRect(reader, model, QRectF(run.start - 0.5, box.top(), run.width() + 1, h), padding,
                                textColor, background, false);
      const bool sticksOut = mark && (mark->top() < span->top() - 0.06 * span->height() ||
                                      mark->bottom() > span->bottom() + 0.06 * span->height());
      if (!mark || !sticksOut || mark->width() > 1.6 * mark->height()) {
        marks = false;
        break;
      }
    }
    for (const QString& t : texts) {
      const double s0 = std::max(6.0, lineHeightValue / lineHeightConstant(constants, containsCJK(t)));
      if (span->height() < 3) continue;
      const auto fit = glyphFit(engine, t, weight, s0, span->height());
      if (!fit) continue;
      const double w = textImageBounds(engine, t, fit->size, weight).width;
      const double d = std::abs(span->width() - w);
      if (!std::isfinite(d)) continue;
      // Icon-like marks earn a looser limit. For size 20 and width 200 the difference may be up to
      // 40; without such marks it must be under 20 and also beat the misfit of the whole ink by
      // more than 5, so ordinary first or last letters are not dropped lightly.
      const bool accepted =
          marks ? d < std::max(0.35 * fit->size, 0.2 * w)
                : d < std::max(0.35 * fit->size, 0.1 * w) && d < std::abs(wholeInk.width() - w0) - 0.25 * fit->size;
      // The strict comparison keeps the earlier candidate when two differ equally.
      if (!accepted || (best && !(d < bestD))) continue;
      best = SpanFit{*span, fit->size, span->bottom() + fit->minY};
      bestD = d;
    }
  }
  return best;
}

std::optional<LineMeasure> measureLine(const KVOCRLine& line, const PixelReader& reader, TextEngine& engine,
                                       const MeasureConstants& constants, double tiltThreshold) {
  const QRectF box = line.pixelRect;
  const double h = box.height();
  if (box.width() < 2 || h < 2) return std::nullopt;
  // The erase area reaches past the box to take in ink the recogniser cut off: a height of 20
  // gives 2.8 pixels at the sides and 4.4 above and below.
  const double padX = std::max(2.0, 0.14 * h), padY = std::max(2.0, 0.22 * h);
  QRectF erase = box.adjusted(-padX, -padY, padX, padY);

  // Sampled outside the erase area, where text is least likely. The border of the area is the
  // second choice, for instance when the line fills the image width.
  std::optional<RGB> bg = dominantColor(sideSamples(reader, erase, kSideBand), 12);
  if (!bg) bg = dominantColor(borderSamples(reader, erase, 3), 12);
  if (!bg) return std::nullopt;
  const RGB background = *bg;
  const auto fromBackground = [&background](const RGB& c) { return colorDistanceSquared(c, background); };
  const std::optional<RGB> common =
      dominantColor(farSamples(inkSamples(reader, box, background), background), 12, fromBackground);
  // Two colours of the text. `fg`, the colour it is drawn in, is where its strokes end; the ink
  // geometry (ink boxes, ink columns, which side pixels look like text) measures coverage against
  // the most common colour of its far pixels, the colour a typical stroke pixel has. Against the
  // full colour the pixels of thin strokes fall under the ink levels and their boxes shrink.
  RGB inkColor = common.value_or(pickedTextColor(background));
  // Ink detection divides by this contrast, so a colour too close to the background would turn
  // noise into ink.
  if (contrastRatio(inkColor, background) < 2) inkColor = pickedTextColor(background);
  RGB fg = common ? strokeEndColor(reader, box, background, *common) : inkColor;
  if (contrastRatio(fg, background) < 2) fg = pickedTextColor(background);

  // Stroke coverage counts against the full text colour: against a lighter mix, thin strokes read
  // heavy.
  const QFont::Weight weight = weightClass(strokeWidthRatio(reader, box, background, fg) * inkHeightFactor(line.text));

  // These fields are filled before the tilt test because both kinds of line need them.
  LineMeasure m;
  m.line = line;
  m.eraseRect = erase;
  m.bgColor = background;
  m.fg = fg;
  m.weight = weight;
  // Rows and columns cut across leaning glyphs, so ink height would not give the font size. The
  // box supplies all values instead: a height of 20 gives a size of 17.2.
  if (std::abs(line.angle) > tiltThreshold) {
    m.tilted = true;
    m.ink = box;
    m.sourceSize = std::max(6.0, 0.86 * h);
    m.baselineY = box.bottom();
    return m;
  }

  std::optional<BackgroundModel> model = backgroundModel(reader, erase, kSideBand, inkColor, background);
  const double padding = constants.inkPaddingPerHeight * h;
  const auto whole = inkRect(reader, model ? &*model : nullptr, box, padding, inkColor, background, true);

  const double lh = lineHeight(line);
  const QString trimmed = trimmedForMeasure(line.text);
  const bool cjk = containsCJK(trimmed);
  // A height of 21 without CJK gives 21 / 1.05 = 20. This stays the reference for judging later
  // fits.
  const double s0 = std::max(6.0, lh / lineHeightConstant(constants, cjk));
  double size = s0;
  // The baseline used if no ink can be fitted: at size 20 without CJK it lies 4.8 pixels above the
  // box bottom.
  double baseline = box.bottom() - (cjk ? constants.cjkDescentPerPoint : constants.descentPerPoint) * s0;
  bool measured = false;
  QRectF inkBox;
  if (whole && whole->height() >= 3) {
    if (const auto fit = glyphFit(engine, trimmed, weight, s0, whole->height())) {
      size = fit->size;
      baseline = whole->bottom() + fit->minY;
      inkBox = *whole;
      measured = true;
    }
  }
  // Kept even when the size fit failed, because the token pass may still succeed and then needs
  // this box.
  if (whole) inkBox = *whole;

  std::optional<SpanFit> span;
  // Token windows are limited to the fitted span, so an icon that was dropped cannot enter the ink
  // of the first or last token.
  double windowStart = box.left(), windowEnd = box.right();
  if (whole) {
    span = fitTextSpan(line, reader, model ? &*model : nullptr, engine, trimmed, lh, *whole, size, weight, padding,
                       inkColor, constants, background);
    if (span) {
      inkBox = span->ink;
      size = span->fontSize;
      baseline = span->baselineY;
      measured = true;
      windowStart = std::max(box.left(), span->ink.left() - 1);
      windowEnd = std::min(span->ink.right() + 1, box.right());
    }
  }

  const std::vector<KVOCRToken> words = sampleWords(line.tokens);
  // One token would merely repeat the measurement of the whole line.
  if (words.size() >= 2) {
    const double tol = std::max(1.0, 0.05 * h);
    std::vector<std::pair<double, double>> sizes, baselines;
    for (const KVOCRToken& token : words) {
      const QString t = trimmedForMeasure(token.text);
      if (!hasLetterOrNumber(t)) continue;
      // The sides are trimmed by the tolerance so that ink of the neighbouring word does not
      // count.
      const double x0 = std::max(windowStart, token.pixelRect.left() + tol);
      const double x1 = std::min(token.pixelRect.right() - tol, windowEnd);
      if (x1 - x0 < 2) continue;
      const auto tokenInk = inkRect(reader, model ? &*model : nullptr, QRectF(x0, box.top(), x1 - x0, h), padding,
                                    inkColor, background, true);
      if (!tokenInk) continue;
      const GlyphBounds b = textImageBounds(engine, t, size, weight);
      const double r = (b.maxY - b.minY) / size;
      if (r <= 0.2) continue;
      // If the text inks 10 at size 20, the ratio is 0.5, and 11 pixels of measured ink mean a
      // token size of 22.
      const double tokenSize = tokenInk->height() / r;
      const double characterCount = static_cast<double>(text::characterCount(t));
      sizes.push_back({tokenSize, characterCount});
      // Pushed together with the size, so equal indices in the two lists belong to the same token;
      // the filter below depends on that.
      baselines.push_back({tokenInk->bottom() + b.minY * tokenSize / size, characterCount});
    }
    if (!sizes.empty()) {
      const double mSize = weightedMedian(sizes);
      std::vector<std::pair<double, double>> kept;
      // Baselines are taken from tokens within 10% of the median size, since a token with a wrong
      // ink height usually has a wrong bottom too.
      for (std::size_t i = 0; i < sizes.size(); ++i)
        if (std::abs(sizes[i].first / mSize - 1) <= 0.1) kept.push_back(baselines[i]);
      const double mBase = weightedMedian(kept.empty() ? baselines : kept);
      const double ratio = mSize / std::max(6.0, lh / lineHeightConstant(constants, cjk));
      // Without an earlier fit the result must stay within the limits `glyphFit` uses. After one,
      // the tokens may move the size freely.
      if (measured || (ratio >= 0.65 && ratio <= 1.5)) {
        size = mSize;
        baseline = mBase;
        measured = true;
      }
    }
  }

  QRectF ink = measured && whole ? inkBox : substituteInk(box, size, constants);
  // Decides what happens to ink left out of the span. Close to the text it is taken back into the
  // ink box and erased; farther away the erase area is pulled in so that the mark survives.
  if (span && whole) {
    const QRectF& s = span->ink;
    const QRectF& a = *whole;
    // Points into `model`, so it must not be used after the model is rebuilt at the end of this
    // block.
    const BackgroundModel* current = model ? &*model : nullptr;
    bool moved = false;
    if (s.left() - a.left() > 1) {
      const auto runs = inkColumnRuns(reader, current, QRectF(a.left(), a.top(), s.left() - a.left(), a.height()), 1,
                                      inkColor, background);
      const double e = runs.empty() ? a.left() : runs.back().end;
      // At a line height of 20 the limit is 7.8 pixels: a mark 5 away is erased with the text, one
      // 12 away is kept and erasing starts 2.8 left of the span.
      if (s.left() - e < padX + 5) {
        ink = QRectF(a.left(), ink.top(), ink.right() - a.left(), ink.height());
      } else {
        erase.setLeft(s.left() - padX);
        moved = true;
      }
    }
    if (a.right() - s.right() > 1) {
      const auto runs = inkColumnRuns(reader, current, QRectF(s.right(), a.top(), a.right() - s.right(), a.height()), 1,
                                      inkColor, background);
      const double e = runs.empty() ? a.right() : runs.front().start;
      if (e - s.right() < padX + 5) {
        ink = QRectF(ink.left(), ink.top(), a.right() - ink.left(), ink.height());
      } else {
        erase.setRight(s.right() + padX);
        moved = true;
      }
    }
    // The model's origin, size and sampled columns all follow the erase area, so it has to be
    // built again once that has moved.
    if (moved) model = backgroundModel(reader, erase, kSideBand, inkColor, background);
  }

  // Replaces the value set before the tilt test, since the sides may have been pulled in.
  m.eraseRect = erase;
  m.bgModel = std::move(model);
  m.ink = ink;
  m.inkMeasured = measured;
  m.sourceSize = size;
  m.baselineY = baseline;
  return m;
}

}  // namespace kelvane::render
