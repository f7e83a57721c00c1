/*
 * Turns pixels into colours, ink boxes and column runs, and texts into shape facts. The sampling
 * functions collect colours around or inside a rectangle, and farSamples and dominantColor reduce
 * such sets. inkRect and inkColumnRuns both rest on inkCoverage, which places a pixel between a
 * reference colour and the ink colour; the reference comes from the background model if given,
 * else from one flat background. Nothing is kept between calls, and fillMissingColors is the one
 * function here that changes a colour list in place.
 */
#include "ink_sampling.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "text_units.h"

namespace kelvane::render {

namespace {

// Ink and soft-edge thresholds of the ink box.
constexpr double kInkLevel = 0.35;
// Used just to widen a box already found by one row or column on a side; it cannot start a box.
constexpr double kSoftLevel = 0.1;
// Serves the rule test alone. It is lower than kInkLevel, so a thin, blurred rule is still
// recognised.
constexpr double kCoveredLevel = 0.25;

bool cjkScalar(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}

// Calls `f` with each grapheme cluster of `text`.
template <typename F>
void forEachCharacter(QStringView text, F&& f) {
  const auto bounds = text::graphemeBoundaries(text);
  // Writing the test as i + 1 < size keeps an empty boundary list from wrapping the unsigned size
  // below zero.
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) f(text.sliced(bounds[i], bounds[i + 1] - bounds[i]));
}

RGB reference(const BackgroundModel* model, int x, int y, const RGB& background) {
  return model ? model->color(x, y) : background;
}

}  // namespace

double colorDistanceSquared(const RGB& a, const RGB& b) {
  const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

double meanDifference(const RGB& a, const RGB& b) {
  return (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b)) / 3;
}

double relativeLuminance(const RGB& c) {
  const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrastRatio(const RGB& a, const RGB& b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  // The 0.05 terms keep the divisor above zero for black: white on black gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double inkCoverage(const RGB& pixel, const RGB& ink, const RGB& ref) {
  if (pixel.a <= 0.5) return 0;
  const double contrast = meanDifference(ink, ref);
  // A nearly invisible ink would make the division below blow up small noise into full coverage.
  if (contrast < 0.08) return 0;
  // With black ink on white, a grey of 0.6 has coverage 0.4. The difference has no sign, so a
  // pixel that departs from the reference away from the ink colour counts as well; the min caps
  // pixels that go beyond the ink.
  return std::min(1.0, meanDifference(pixel, ref) / contrast);
}

std::optional<RGB> dominantColor(const std::vector<RGB>& samples, int levels,
                                 const std::function<double(const RGB&)>& score) {
  if (samples.empty() || levels < 1) return std::nullopt;
  struct Bin {
    int count = 0;
    double r = 0, g = 0, b = 0;
  };
  std::map<int, Bin> bins;
  // The clamp puts a channel of exactly 1.0 into the top bin: with 4 levels, 1.0 gives 4 and
  // becomes 3.
  const auto binOf = [levels](double c) { return std::clamp(static_cast<int>(c * levels), 0, levels - 1); };
  for (const RGB& s : samples) {
    Bin& bin = bins[(binOf(s.r) * levels + binOf(s.g)) * levels + binOf(s.b)];
    ++bin.count;
    bin.r += s.r;
    bin.g += s.g;
    bin.b += s.b;
  }
  int most = 0;
  for (const auto& [key, bin] : bins) most = std::max(most, bin.count);
  std::vector<RGB> tied;
  // The map is ordered by key, so tied bins arrive lowest first; this fixes which one wins without
  // a score or with equal scores.
  for (const auto& [key, bin] : bins)
    if (bin.count == most) tied.push_back({bin.r / bin.count, bin.g / bin.count, bin.b / bin.count, 1});
  if (!score || tied.size() < 2) return tied.front();
  RGB best = tied.front();
  double bestScore = score(best);
  for (std::size_t i = 1; i < tied.size(); ++i) {
    const double s = score(tied[i]);
    if (s > bestScore) {
      best = tied[i];
      bestScore = s;
    }
  }
  return best;
}

std::vector<RGB> borderSamples(const PixelReader& reader, const QRectF& rect, int depth) {
  const int x0 = static_cast<int>(rect.left()), x1 = static_cast<int>(rect.right());
  const int y0 = static_cast<int>(rect.top()), y1 = static_cast<int>(rect.bottom());
  std::vector<RGB> samples;
  const auto keep = [&](int x, int y) {
    const RGB c = reader.color(x, y);
    if (c.a > 0.5) samples.push_back(c);
  };
  if (x1 >= x0) {
    const int sx = x1 - x0 >= 24 ? (x1 - x0) / 24 : 1;
    for (int x = x0; x <= x1; x += sx)
      for (int i = 1; i <= depth; ++i) {
        keep(x, y0 - i);
        keep(x, y1 + i);
      }
  }
  // This pass takes the left and right sides over the rect's own rows. Together with the pass
  // above and below it leaves the four corner squares of the ring unsampled.
  if (y1 >= y0) {
    const int sy = y1 - y0 >= 8 ? (y1 - y0) / 8 : 1;
    for (int y = y0; y <= y1; y += sy)
      for (int i = 1; i <= depth; ++i) {
        keep(x0 - i, y);
        keep(x1 + i, y);
      }
  }
  return samples;
}

std::vector<RGB> inkSamples(const PixelReader& reader, const QRectF& rect, const RGB& background) {
  const int x0 = static_cast<int>(rect.left()), x1 = static_cast<int>(rect.right());
  const int y0 = static_cast<int>(rect.top()), y1 = static_cast<int>(rect.bottom());
  std::vector<RGB> samples;
  if (y1 < y0 || x1 < x0) return samples;
  const int sx = x1 - x0 >= 48 ? (x1 - x0) / 48 : 1;
  const int sy = y1 - y0 >= 24 ? (y1 - y0) / 24 : 1;
  for (int y = y0; y <= y1; y += sy)
    for (int x = x0; x <= x1; x += sx) {
      const RGB c = reader.color(x, y);
      // The limit is on the squared distance: a pixel 0.15 away in each channel gives 0.0675 and
      // is kept, one 0.14 away gives 0.0588 and is dropped.
      if (c.a > 0.5 && colorDistanceSquared(c, background) > 0.06) samples.push_back(c);
    }
  return samples;
}

std::vector<RGB> farSamples(const std::vector<RGB>& samples, const RGB& ref) {
  const std::size_t n = samples.size();
  if (n < 8) return samples;
  std::vector<double> distances;
  distances.reserve(n);
  for (const RGB& s : samples) distances.push_back(colorDistanceSquared(s, ref));
  // Sorts a copy, since distances must stay aligned with samples for the selection below.
  std::vector<double> sorted = distances;
  std::sort(sorted.begin(), sorted.end());
  // A high percentile in place of the maximum keeps a few extreme pixels from setting the bar.
  // With 20 samples it reads index 17 of the sorted list.
  const double t = sorted[static_cast<std::size_t>((n - 1) * 0.9)];
  if (t <= 0) return samples;
  std::vector<RGB> far;
  for (std::size_t i = 0; i < n; ++i)
    if (distances[i] >= 0.45 * t) far.push_back(samples[i]);
  return far;
}

// Works in three passes: coverage of every pixel and of each row, then growth up and down from the
// strongest text row, then the column extent within the rows found. The coverage of the outermost
// rows and columns finally places the edges at fractions of a pixel.
std::optional<QRectF> inkRect(const PixelReader& reader, const BackgroundModel* model, const QRectF& rect,
                              double padding, const RGB& ink, const RGB& background, bool rejectRules) {
  const int x0 = std::max(0, static_cast<int>(std::floor(rect.left())));
  const int x1 = std::min(reader.width() - 1, static_cast<int>(std::ceil(rect.right())) - 1);
  const int y0 = std::max(0, static_cast<int>(std::floor(rect.top() - padding)));
  const int y1 = std::min(reader.height() - 1, static_cast<int>(std::ceil(rect.bottom() + padding)) - 1);
  if (!(x0 < x1 && y0 < y1)) return std::nullopt;
  const int cols = x1 - x0 + 1, rows = y1 - y0 + 1;
  // A run of covered pixels this long is taken for a rule and not a glyph stroke: 30 columns for a
  // rect 20 high, and at least 12 for small ones.
  const double runLimit = std::max(12.0, std::round(rect.height() * 1.5));

  // Keeps every coverage value so that the column pass need not read the image again.
  std::vector<double> grid(static_cast<std::size_t>(cols) * rows);
  std::vector<double> rowMax(rows, 0), rowSum(rows, 0);
  std::vector<bool> rule(rows, false);
  for (int k = 0; k < rows; ++k) {
    const int y = y0 + k;
    int covered = 0, run = 0, longest = 0;
    for (int m = 0; m < cols; ++m) {
      const int x = x0 + m;
      const double c = inkCoverage(reader.color(x, y), ink, reference(model, x, y, background));
      grid[static_cast<std::size_t>(k) * cols + m] = c;
      rowMax[k] = std::max(rowMax[k], c);
      rowSum[k] += c;
      if (c >= kCoveredLevel) {
        ++covered;
        longest = std::max(longest, ++run);
      } else {
        run = 0;
      }
    }
    rule[k] = rejectRules && (longest >= runLimit || covered * 100 >= cols * 85);
  }
  const auto inkRow = [&](int k, double level) { return !rule[k] && rowMax[k] >= level; };

  // The seed is sought in the rect without its padding, so ink of a neighbouring line inside the
  // padding cannot become the start.
  const int seedFrom = std::max(0, static_cast<int>(std::floor(rect.top())) - y0);
  const int seedTo = std::min(rows - 1, static_cast<int>(std::ceil(rect.bottom())) - 1 - y0);
  int seed = -1;
  for (int k = seedFrom; k <= seedTo; ++k)
    if (inkRow(k, kInkLevel) && (seed < 0 || rowSum[k] > rowSum[seed])) seed = k;
  if (seed < 0) return std::nullopt;

  // Blank rows bridged inside a line, such as the space under the dot of an i. A rect 20 high
  // allows 2; the third in a row stops the growth. Rule rows count as blank here.
  const int gapLimit = std::max(1, static_cast<int>(std::round(rect.height() * 0.12)));
  int top = seed, bottom = seed;
  for (int k = seed - 1, gap = 0; k >= 0; --k) {
    if (inkRow(k, kInkLevel)) {
      top = k;
      gap = 0;
    } else if (++gap > gapLimit) {
      break;
    }
  }
  for (int k = seed + 1, gap = 0; k < rows; ++k) {
    if (inkRow(k, kInkLevel)) {
      bottom = k;
      gap = 0;
    } else if (++gap > gapLimit) {
      break;
    }
  }
  // Takes in one faint row beyond the ink, so that an antialiased edge contributes its fraction
  // below. inkRow refuses rule rows, so top and bottom are always text rows.
  if (top > 0 && inkRow(top - 1, kSoftLevel)) --top;
  if (bottom < rows - 1 && inkRow(bottom + 1, kSoftLevel)) ++bottom;

  // Only the rows of the box count, and rule rows are passed over; otherwise an underline would
  // stretch the box to its own width.
  std::vector<double> colMax(cols, 0);
  for (int k = top; k <= bottom; ++k) {
    if (rule[k]) continue;
    for (int m = 0; m < cols; ++m) colMax[m] = std::max(colMax[m], grid[static_cast<std::size_t>(k) * cols + m]);
  }
  int left = -1, right = -1;
  for (int m = 0; m < cols; ++m)
    if (colMax[m] >= kInkLevel) {
      if (left < 0) left = m;
      right = m;
    }
  if (left < 0) return std::nullopt;
  if (left > 0 && colMax[left - 1] >= kSoftLevel) --left;
  if (right < cols - 1 && colMax[right + 1] >= kSoftLevel) ++right;

  // The coverage of an outer row is read as the part of it that is filled: a top row 10 with
  // coverage 0.3 puts the edge at 10.7, and a bottom row 30 with 0.3 puts it at 30.3. Columns work
  // the same way.
  const double topEdge = y0 + top + 1 - rowMax[top];
  const double bottomEdge = y0 + bottom + rowMax[bottom];
  const double leftEdge = x0 + left + 1 - colMax[left];
  const double rightEdge = x0 + right + colMax[right];
  if (bottomEdge - topEdge < 3 || rightEdge - leftEdge < 2) return std::nullopt;
  return QRectF(leftEdge, topEdge, rightEdge - leftEdge, bottomEdge - topEdge);
}

std::vector<InkRun> inkColumnRuns(const PixelReader& reader, const BackgroundModel* model, const QRectF& rect,
                                  double maxGap, const RGB& ink, const RGB& background) {
  const int x0 = std::max(0, static_cast<int>(std::floor(rect.left())));
  const int x1 = std::min(reader.width() - 1, static_cast<int>(std::ceil(rect.right())) - 1);
  const int y0 = std::max(0, static_cast<int>(std::floor(rect.top())));
  const int y1 = std::min(reader.height() - 1, static_cast<int>(std::ceil(rect.bottom())) - 1);
  std::vector<InkRun> runs;
  if (x0 >= x1 || y1 < y0) return runs;
  int start = -1, last = -1;
  for (int x = x0; x <= x1; ++x) {
    bool inked = false;
    for (int y = y0; y <= y1 && !inked; ++y)
      inked = inkCoverage(reader.color(x, y), ink, reference(model, x, y, background)) >= kInkLevel;
    if (!inked) continue;
    if (start < 0) {
      start = last = x;
    } else if (x - last - 1 >= maxGap) {
      runs.push_back({double(start), double(last + 1)});
      start = last = x;
    } else {
      last = x;
    }
  }
  // The last run has no following gap to close it, so it is added here.
  if (start >= 0) runs.push_back({double(start), double(last + 1)});
  return runs;
}

GlyphBounds textImageBounds(TextEngine& engine, const QString& text, double fontSize, QFont::Weight weight) {
  const GlyphBounds b = engine.measure(text, fontSize, weight).ink;
  // Written as a negated comparison so that a NaN width also gives the empty bounds.
  if (!(b.width > 0) || !std::isfinite(b.width)) return {};
  return b;
}

bool isCJKCharacter(QStringView character) {
  for (const char32_t c : character.toUcs4())
    if (cjkScalar(c)) return true;
  return false;
}

bool containsCJK(QStringView text) { return isCJKCharacter(text); }

bool isMostlyCJK(QStringView text) {
  int n = 0, cjk = 0;
  forEachCharacter(text, [&](QStringView ch) {
    if (text::isWhiteSpace(ch)) return;
    ++n;
    if (isCJKCharacter(ch)) ++cjk;
  });
  // Exactly half is enough, so one CJK character beside one Latin letter counts; blank text does
  // not.
  return n >= 1 && 2 * cjk >= n;
}

double inkHeightFactor(QStringView text) {
  // The order of the tests decides: mixed text that is mostly CJK gets 0.68 even with a descender
  // in it. Digits alone reach the last line and give 0.85.
  if (isMostlyCJK(text)) return 0.68;
  bool letters = false, lower = false, descender = false;
  forEachCharacter(text, [&](QStringView ch) {
    if (text::isLetter(ch)) letters = true;
    if (text::isLowercase(ch)) lower = true;
    if (ch.size() == 1 && QStringLiteral("gjpqy").contains(ch.front())) descender = true;
  });
  if (letters && !lower) return 0.72;
  if (descender) return 1.0;
  return 0.85;
}

bool fillMissingColors(std::vector<RGB>& colors, const std::vector<bool>& known) {
  const std::size_t n = std::min(colors.size(), known.size());
  if (std::none_of(known.begin(), known.begin() + n, [](bool k) { return k; })) return false;
  std::size_t j = 0;
  while (j < n) {
    if (known[j]) {
      ++j;
      continue;
    }
    std::size_t k = j;
    while (k < n && !known[k]) ++k;
    // A gap between two known entries is interpolated: with 1 and 4 known, span is 3 and entries 2
    // and 3 get t = 1/3 and 2/3.
    if (j > 0 && k < n) {
      const RGB prev = colors[j - 1], next = colors[k];
      const double span = double(k - (j - 1));
      for (std::size_t i = j; i < k; ++i) {
        const double t = double(i - (j - 1)) / span;
        colors[i] = {prev.r + (next.r - prev.r) * t, prev.g + (next.g - prev.g) * t, prev.b + (next.b - prev.b) * t, 1};
      }
    } else {
      // The gap touches one end of the list. If it starts at 0, k is below n, because the check at
      // the top made sure that some entry is known.
      const RGB copy = j > 0 ? colors[j - 1] : colors[k];
      for (std::size_t i = j; i < k; ++i) colors[i] = copy;
    }
    j = k;
  }
  return true;
}

std::vector<RGB> smoothColors(const std::vector<RGB>& colors) {
  const int n = static_cast<int>(colors.size());
  if (n == 0) return colors;
  // Written to a separate list so that each mean reads unsmoothed neighbours. The first entry
  // averages three colours, one in the middle five.
  std::vector<RGB> out(n);
  for (int i = 0; i < n; ++i) {
    const int lo = std::max(0, i - 2), hi = std::min(n - 1, i + 2);
    RGB sum{0, 0, 0, 1};
    for (int k = lo; k <= hi; ++k) {
      sum.r += colors[k].r;
      sum.g += colors[k].g;
      sum.b += colors[k].b;
    }
    const double count = hi - lo + 1;
    out[i] = {sum.r / count, sum.g / count, sum.b / count, 1};
  }
  return out;
}

}  // namespace kelvane::render
