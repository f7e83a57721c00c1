/*
 * Breaks a translation across the lines of its source. Text becomes characters, then units that
 * must not be broken, and a list of breaks (the index of the unit that starts each following line)
 * becomes line texts again in lineTexts. split chooses the breaks in proportion to the source
 * lines' cell counts, without measuring any font. rebalance takes lines already broken, measures
 * their units, and moves the breaks only if the whole text can then be set at a clearly larger
 * scale.
 */
#include "line_split.h"

#include <unicode/brkiter.h>
#include <unicode/rbbi.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "text_units.h"

namespace kelvane::render::TranslateLineSplit {

namespace {

// Splits the literal the same way as the texts it is compared with, so a lookup matches whole
// characters.
std::set<QString> characterSet(QStringView literal) {
  const QStringList list = characters(literal);
  return {list.begin(), list.end()};
}

bool isWhiteSpace(const QString& character) { return text::isWhiteSpace(character); }

bool inSet(const std::set<QString>& set, const QString& character) { return set.contains(character); }

int cells(const QString& character) { return isWide(character) ? 2 : 1; }

QString unitText(const Unit& unit, const QStringList& characters) {
  QString text;
  for (qsizetype i = unit.start; i < unit.end; ++i) text += characters[i];
  return text;
}

// A table over (line, end unit) for the re-break's dynamic programme.
template <class T>
class Grid {
 public:
  // Rows lie one after another in a single vector. Indices are not checked, so callers must stay
  // inside the given rows and columns.
  Grid(qsizetype rows, qsizetype columns, T value)
      : columns_(static_cast<std::size_t>(columns)), cells_(static_cast<std::size_t>(rows) * columns_, value) {}
  T& operator()(qsizetype row, qsizetype column) {
    return cells_[static_cast<std::size_t>(row) * columns_ + static_cast<std::size_t>(column)];
  }

 private:
  std::size_t columns_;
  std::vector<T> cells_;
};

// Cells of a text trimmed of whitespace and newlines.
int cellCount(const QString& text) {
  int total = 0;
  for (const QString& c : characters(text::trimmedWhitespaceAndNewlines(text))) total += cells(c);
  return total;
}

}  // namespace

// Each pair of neighbouring boundaries encloses one character, which may be several UTF-16 units
// long. All character indices in the functions below count entries of this list.
QStringList characters(QStringView text) {
  const std::vector<qsizetype> bounds = text::graphemeBoundaries(text);
  QStringList list;
  list.reserve(static_cast<qsizetype>(bounds.size()) - 1);
  for (std::size_t i = 1; i < bounds.size(); ++i) list << text.mid(bounds[i - 1], bounds[i] - bounds[i - 1]).toString();
  return list;
}

// units() keeps these with the character before them, even across a space, so "3 %" stays one
// unit.
const std::set<QString>& noLineStart() {
  static const std::set<QString> set = characterSet(
      u"，。、．,.:;：；！？!?）)］]｝}」』】〉》〕〗〙〛’”…‥・ー々〜％%ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ");
  return set;
}

// The counterpart for openers: units() keeps them with the character that follows.
const std::set<QString>& noLineEnd() {
  static const std::set<QString> set = characterSet(u"（(［[｛{「『【〈《〔〖〘〚‘“");
  return set;
}

// One scalar inside a range is enough to make the whole character wide.
bool isWide(QStringView character) {
  static constexpr char32_t kRanges[][2] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x4DBF},   {0x4E00, 0x9FFF}, {0xA960, 0xA97F},
      {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
      {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
  };
  for (const char32_t scalar : character.toUcs4())
    for (const auto& range : kRanges)
      if (scalar >= range[0] && scalar <= range[1]) return true;
  return false;
}

// Narrow characters run on until whitespace, while a wide character may be parted from either
// neighbour unless punctuation binds them. "AB 漢字。" gives "AB" (2 cells), "漢" (2 cells and 1 for
// the space before it) and "字。" (4 cells).
std::vector<Unit> units(const QStringList& c) {
  const qsizetype n = c.size();
  std::vector<Unit> found;
  qsizetype i = 0;
  while (true) {
    bool skipped = false;
    while (i < n && isWhiteSpace(c[i])) {
      ++i;
      skipped = true;
    }
    if (i >= n) break;
    const qsizetype start = i;
    qsizetype k = start + 1;
    for (; k < n; ++k) {
      if (isWhiteSpace(c[k])) break;
      if (inSet(noLineStart(), c[k]) || inSet(noLineEnd(), c[k - 1])) continue;
      if (isWide(c[k - 1]) || isWide(c[k])) break;
    }
    // Leading whitespace of the text is not recorded, as there is no unit before it to be spaced
    // from.
    Unit unit{start, k, skipped && !found.empty(), 0};
    for (qsizetype j = start; j < k; ++j) unit.width += cells(c[j]);
    if (unit.spaceBefore) unit.width += 1;
    found.push_back(unit);
    i = k;
  }

  // Punctuation set off by a space still sticks to its neighbour.
  std::vector<Unit> merged;
  for (const Unit& unit : found) {
    if (!merged.empty() && (inSet(noLineStart(), c[unit.start]) || inSet(noLineEnd(), c[merged.back().end - 1]))) {
      // The range now also spans the whitespace between the two, so unitText returns it with the
      // text; the added width already holds a cell for it. "hello !" becomes one unit of 5 + 2 = 7
      // cells.
      merged.back().end = unit.end;
      merged.back().width += unit.width;
    } else {
      merged.push_back(unit);
    }
  }
  return merged;
}

// Gives the character indices where words start or end. An empty result, also returned when ICU
// fails, makes proportionalBreaks drop its word penalty.
std::set<qsizetype> wordBoundaries(const QString& text) {
  std::set<qsizetype> result;
  if (text.isEmpty()) return result;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) return result;
  const icu::UnicodeString icuText(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
  // The iterator reads from icuText while it runs, so the string must stay alive and unchanged
  // until the loop ends.
  it->setText(icuText);

  // UTF-16 offsets to character indices: the first grapheme boundary at or after the offset.
  const std::vector<qsizetype> bounds = text::graphemeBoundaries(text);
  const auto characterIndex = [&bounds](int32_t offset) {
    return static_cast<qsizetype>(std::lower_bound(bounds.begin(), bounds.end(), offset) - bounds.begin());
  };
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    const int32_t rule = it->getRuleStatus();
    // Skips the stretches between words, such as spaces and punctuation; their edges count only
    // where a word touches them.
    if (rule >= UBRK_WORD_NONE && rule < UBRK_WORD_NONE_LIMIT) continue;
    result.insert(characterIndex(start));
    result.insert(characterIndex(end));
  }
  return result;
}

std::vector<qsizetype> proportionalBreaks(const QStringList& sourceLines, const std::vector<Unit>& units,
                                          const QStringList& c, const std::set<qsizetype>& wordBoundaries) {
  const qsizetype n = sourceLines.size();
  const qsizetype u = static_cast<qsizetype>(units.size());
  std::vector<qsizetype> breaks;
  if (n < 2) return breaks;

  std::vector<double> weight;
  double total = 0;
  for (const QString& line : sourceLines) {
    weight.push_back(cellCount(line));
    total += weight.back();
  }
  // Source lines without any visible text would give a zero divisor below, so they share the text
  // equally instead.
  if (total <= 0) {
    std::fill(weight.begin(), weight.end(), 1.0);
    total = static_cast<double>(n);
  }

  std::vector<double> cum{0};
  for (const Unit& unit : units) cum.push_back(cum.back() + unit.width);
  const double totalCells = cum.back();

  // Too few units for every line: the first u lines get one each and the others stay empty. Two
  // units over four lines give breaks 1, 2, 2.
  if (u < n) {
    for (qsizetype k = 1; k < n; ++k) breaks.push_back(std::min(k, u));
    return breaks;
  }

  // Breaking inside a CJK word costs as much as 2.5 cells of distance.
  const auto penalty = [&](qsizetype j) {
    const Unit& unit = units[static_cast<std::size_t>(j)];
    if (wordBoundaries.empty() || unit.spaceBefore) return 0.0;
    if (!isWide(c[unit.start - 1]) && !isWide(c[unit.start])) return 0.0;
    return wordBoundaries.contains(unit.start) ? 0.0 : 2.5;
  };

  qsizetype previous = 0;
  double accumulated = 0;
  for (qsizetype k = 0; k + 1 < n; ++k) {
    accumulated += weight[static_cast<std::size_t>(k)];
    // Where this line should end, in cells. Source lines of 6 and 4 cells and a translation of 20
    // put the target at 12; a break there inside a word costs 2.5, so a word boundary at 10,
    // costing 2, wins.
    const double target = totalCells * accumulated / total;
    qsizetype best = previous + 1;
    double bestCost = DBL_MAX;
    // Starts past the last break and stops early enough to leave one unit for each remaining line,
    // so no line comes out empty.
    for (qsizetype j = previous + 1; j <= u - (n - 1 - k); ++j) {
      const double distance = std::abs(cum[static_cast<std::size_t>(j)] - target);
      // Beyond the target the distance only grows and a penalty can only add to it, so no later
      // break can be cheaper.
      if (cum[static_cast<std::size_t>(j)] > target && distance > bestCost) break;
      const double cost = distance + penalty(j);
      if (cost < bestCost) {
        bestCost = cost;
        best = j;
      }
    }
    breaks.push_back(best);
    previous = best;
  }
  return breaks;
}

QStringList lineTexts(const std::vector<Unit>& units, const QStringList& characters,
                      const std::vector<qsizetype>& breaks) {
  std::vector<qsizetype> bounds{0};
  bounds.insert(bounds.end(), breaks.begin(), breaks.end());
  bounds.push_back(static_cast<qsizetype>(units.size()));
  // Keeps the bounds from running backwards: a break before its predecessor yields an empty line
  // and no unit is drawn twice.
  for (std::size_t i = 1; i < bounds.size(); ++i) bounds[i] = std::max(bounds[i], bounds[i - 1]);

  QStringList lines;
  for (std::size_t i = 1; i < bounds.size(); ++i) {
    QString line;
    for (qsizetype j = bounds[i - 1]; j < bounds[i]; ++j) {
      const Unit& unit = units[static_cast<std::size_t>(j)];
      // The space before a unit is dropped when the unit opens a line.
      if (unit.spaceBefore && !line.isEmpty()) line += QLatin1Char(' ');
      line += unitText(unit, characters);
    }
    lines << text::trimmedWhitespaceAndNewlines(line);
  }
  return lines;
}

// Returns exactly as many lines as `sourceLines` has, padded with empty ones when the text has no
// units.
QStringList split(const QString& text, const QStringList& sourceLines) {
  const qsizetype n = sourceLines.size();
  if (n == 0) return {};
  if (n == 1) return {text::trimmedWhitespaceAndNewlines(text)};
  const QStringList c = characters(text);
  const std::vector<Unit> found = units(c);
  if (found.empty()) return QStringList(n, QString());
  return lineTexts(found, c, proportionalBreaks(sourceLines, found, c, wordBoundaries(text)));
}

// The text alone is the key, so one cache must serve only one measuring function.
double measureTextWidth(const QString& text, WidthCache& cache, const MeasureText& measure) {
  const auto cached = cache.constFind(text);
  if (cached != cache.constEnd()) return *cached;
  const double width = measure(text);
  cache.insert(text, width);
  return width;
}

// Returns nothing when the lines should stay as they are: unusable input, no arrangement that
// fits, or too little gain. Widths must be positive because scales are derived from them.
std::optional<QStringList> rebalance(const QStringList& lines, const std::vector<double>& widths,
                                     const MeasureText& measure, WidthCache& widthCache, double minGain) {
  const qsizetype n = lines.size();
  if (n < 2 || static_cast<qsizetype>(widths.size()) != n) return std::nullopt;
  if (std::any_of(widths.begin(), widths.end(), [](double w) { return w <= 0; })) return std::nullopt;

  // The lines joined, a space between them unless a wide character meets the join; b[k] is where
  // line k ended.
  QString joined;
  std::vector<qsizetype> lineEnds;
  for (qsizetype k = 0; k < n; ++k) {
    const QString t = text::trimmedWhitespaceAndNewlines(lines[k]);
    if (!t.isEmpty()) {
      if (!joined.isEmpty() && !isWide(characters(joined).back()) && !isWide(characters(t).front()))
        joined += QLatin1Char(' ');
      joined += t;
    }
    // An empty line ends where the one before it did, which keeps one entry for every line but the
    // last.
    if (k + 1 < n) lineEnds.push_back(text::characterCount(joined));
  }

  const QStringList c = characters(joined);
  const std::vector<Unit> found = units(c);
  if (found.empty()) return std::nullopt;
  const qsizetype u = static_cast<qsizetype>(found.size());
  const auto at = [](const auto& v, qsizetype i) -> decltype(auto) { return v[static_cast<std::size_t>(i)]; };

  const double space = measureTextWidth(QStringLiteral(" "), widthCache, measure);
  // Running widths over the units, so that any run is measured by one subtraction.
  std::vector<double> cum{0};
  for (const Unit& unit : found)
    cum.push_back(cum.back() + measureTextWidth(unitText(unit, c), widthCache, measure) +
                  (unit.spaceBefore ? space : 0));
  // A line never starts with a space.
  const auto runWidth = [&](qsizetype a, qsizetype b) {
    if (a >= b) return 0.0;
    return at(cum, b) - at(cum, a) - (at(found, a).spaceBefore ? space : 0);
  };

  std::vector<qsizetype> current;
  for (const qsizetype end : lineEnds) {
    // The first unit that starts at or after the old line end, which is the old break expressed as
    // a unit index.
    qsizetype o = 0;
    while (o < u && at(found, o).start < end) ++o;
    current.push_back(o);
  }
  double scale = 1;
  for (qsizetype k = 0; k < n; ++k) {
    const qsizetype a = k == 0 ? 0 : at(current, k - 1);
    const qsizetype b = k + 1 < n ? at(current, k) : u;
    const double h = runWidth(a, b);
    if (b > a && h > 0) scale = std::min(scale, at(widths, k) / h);
  }

  // Whether all units fit at scale s, where a line holds its width divided by s. Filling each line
  // as far as possible leaves the least for the later ones, so if this fails no other breaks
  // succeed. A smaller s only adds room, which is what makes the bisection valid.
  const auto fits = [&](double s) {
    qsizetype pos = 0;
    for (qsizetype k = 0; k < n && pos < u; ++k) {
      const double capacity = at(widths, k) / s;
      qsizetype end = pos;
      while (end < u && runWidth(pos, end + 1) <= capacity) ++end;
      pos = end;
    }
    return pos == u;
  };
  double best = 1;
  if (!fits(1)) {
    // Establishes that the lower end fits before bisecting; from then on lo always fits and hi
    // never does.
    if (!fits(0.05)) return std::nullopt;
    double lo = 0.05;
    double hi = 1;
    for (int step = 0; step < 24; ++step) {
      const double mid = (lo + hi) / 2;
      (fits(mid) ? lo : hi) = mid;
    }
    best = lo;
  }
  // With a present scale of 0.7 and a minGain of 0.05, a best scale of 0.74 leaves the lines
  // alone, while 0.8 moves the breaks.
  if (best <= minGain + scale) return std::nullopt;

  // Each new break as close as it can be to where the line broke before, every line fitting at the
  // best scale (with a hair of room so that the bisection's own limit fits).
  std::vector<double> capacity;
  for (const double w : widths) capacity.push_back(w / best * 1.0001);
  // Lines may be left empty only when there are fewer units than lines.
  const bool emptyLines = u < n;
  const auto displacement = [&](qsizetype k, qsizetype q) {
    return std::abs(at(cum, q) - at(cum, std::min(u, at(current, k))));
  };
  // cost(k, q) is the least total displacement with line k ending before unit q, and DBL_MAX means
  // unreachable; parent(k, q) is the unit where line k then starts.
  Grid<double> cost(n, u + 1, DBL_MAX);
  Grid<qsizetype> parent(n, u + 1, -1);
  for (qsizetype q = 1; q <= u; ++q)
    if (runWidth(0, q) <= at(capacity, 0)) cost(0, q) = displacement(0, q);
  if (emptyLines) cost(0, 0) = displacement(0, 0);
  for (qsizetype k = 1; k < n; ++k) {
    const bool last = k == n - 1;
    // The last line has to take all remaining units, so its only end is u, and that fixed end adds
    // no displacement.
    for (qsizetype q = last ? u : 0; q <= u; ++q) {
      // The cheapest start of line k for this end; on a tie the later start (found first) wins.
      double bestCost = DBL_MAX;
      qsizetype bestStart = -1;
      for (qsizetype p = q; p >= 0; --p) {
        if (p == q && !emptyLines) continue;
        // Moving the start back only widens the run, so every earlier start would overflow too.
        if (runWidth(p, q) > at(capacity, k)) break;
        if (cost(k - 1, p) < bestCost) {
          bestCost = cost(k - 1, p);
          bestStart = p;
        }
      }
      if (bestStart < 0) continue;
      cost(k, q) = bestCost + (last ? 0 : displacement(k, q));
      parent(k, q) = bestStart;
    }
  }
  // Possible although fits() succeeded: that test may pass over a line too narrow for the next
  // unit, whereas this table allows no empty line when there are enough units.
  if (cost(n - 1, u) == DBL_MAX) return std::nullopt;

  std::vector<qsizetype> breaks(static_cast<std::size_t>(n - 1));
  qsizetype end = u;
  // Walks back from the end of the text: the start of line k is also the end of line k - 1, and so
  // the break between them.
  for (qsizetype k = n - 1; k >= 1; --k) end = breaks[static_cast<std::size_t>(k - 1)] = parent(k, end);
  return lineTexts(found, c, breaks);
}

}  // namespace kelvane::render::TranslateLineSplit
