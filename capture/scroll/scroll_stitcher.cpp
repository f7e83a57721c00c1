#include "scroll_stitcher.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace kelvane {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A row counts as the same in two frames when its samples differ by at most this on average and no
// sample differs by more than `kRowSampleDiffers`. A sample that differs by more than that marks the
// row as differing however alike the rest of it is: lines of a log or a listing differ in a few
// characters only (a number), a few samples of a row.
constexpr double kSameRowMean = 1.5;
constexpr int kRowSampleDiffers = 8;
// A column moves when its samples differ by more than this on average.
constexpr double kMotionMean = 3.0;
constexpr int kContrastSpan = 3;
constexpr int kMinContrastRows = 8;
constexpr int kMinMotionColumns = 6;
constexpr int kSmallOverlap = 24;
constexpr int kFewestUsableRows = 25;
constexpr int kHashCandidates = 6;
// Where rows look alike many shifts draw nearly as many hash votes as the best: up to this many
// with at least half its votes are judged as well.
constexpr int kAlikeCandidates = 32;
constexpr int kCoarseKeep = 4;
// The coarse scan samples few rows: where rows look alike, the true shift may cost no less there
// than others a whole number of lines away. Up to `kAlikeCandidates` shifts within this of the
// cheapest are judged too.
constexpr double kCoarseAlike = 1.0;
constexpr double kStrictCost = 3.0;
constexpr double kLooseCost = 6.0;
constexpr int kAgainstGesture = 24;
constexpr int kAutoWindowSlack = 80;
constexpr double kSeamAgree = 1.0;
constexpr int kSeamSearchRows = 240;
// A frame caught mid-animation mixes two neighbouring row positions: a row is off when no whole
// row of the reference near its match comes within this mean difference, and blended when a mix of
// two neighbouring reference rows comes within half its nearest whole row.
constexpr double kBlendRowOff = 2.0;
constexpr int kBlendSampleRows = 160;
// A frame is refused as blended when at least this many of its sampled rows, and one in ten, are.
constexpr int kFewestBlendRows = 4;
// A frame whose best match fails is matched again on the rows that agree with the reference at
// some candidate shift: a sampled row whose error exceeds this at every candidate changed since
// the reference and is left out. At least this many rows, and one in `kKeptShare` of the overlap,
// must be left for a shift to count, and it must pass the strict threshold.
constexpr double kChangedRowCost = 6.0;
constexpr int kChangedSampleRows = 128;
constexpr int kFewestKeptRows = 16;
constexpr int kKeptShare = 5;
// A row of the overlap that differs by more than this between the reference and the new frame
// changed in between; the new frame's rows are taken from the first such row down.
constexpr double kChangedRowMean = 3.0;
// A frame that matches nowhere is the same page standing still, with a block that changed, when at
// least this many content rows that scrolled at the last join stayed where they were.
constexpr int kFewestStillRows = 16;

bool sameRow(const std::uint8_t* a, const std::uint8_t* b, int bins) {
  int sum = 0;
  for (int i = 0; i < bins; ++i) {
    const int d = std::abs(int(a[i]) - int(b[i]));
    if (d > kRowSampleDiffers) return false;
    sum += d;
  }
  return double(sum) / bins <= kSameRowMean;
}

double meanColumnDifference(const std::uint8_t* a, const std::uint8_t* b, const std::vector<int>& columns) {
  if (columns.empty()) return 0;
  int sum = 0;
  for (const int c : columns) sum += std::abs(int(a[c]) - int(b[c]));
  return double(sum) / double(columns.size());
}

// Shifts in the order candidates are judged: 0, -1, 1, -2, 2, ...
bool closerToZero(int a, int b) {
  if (std::abs(a) != std::abs(b)) return std::abs(a) < std::abs(b);
  return a < b;
}

}  // namespace

const char* outcomeWord(KVScrollStitchOutcome::Kind kind) {
  switch (kind) {
    case KVScrollStitchOutcome::Kind::appended: return "appended";
    case KVScrollStitchOutcome::Kind::unchanged: return "unchanged";
    case KVScrollStitchOutcome::Kind::rewound: return "rewound";
    case KVScrollStitchOutcome::Kind::deferred: return "deferred";
    case KVScrollStitchOutcome::Kind::mismatch: return "mismatch";
  }
  return "mismatch";
}

int greyLevel(QRgb pixel) { return (77 * qRed(pixel) + 150 * qGreen(pixel) + 29 * qBlue(pixel) + 128) >> 8; }

std::uint64_t rowHash(const std::uint8_t* samples, int count) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (int i = 0; i < count; ++i) {
    hash ^= std::uint64_t(samples[i] >> 3);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::unique_ptr<FrameSignature> FrameSignature::make(const QImage& frame, int bins) {
  if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0 || bins <= 0) return nullptr;
  const QImage pixels = frame.format() == QImage::Format_RGB32 || frame.format() == QImage::Format_ARGB32 ||
                                frame.format() == QImage::Format_ARGB32_Premultiplied
                            ? frame
                            : frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (pixels.isNull()) return nullptr;
  auto signature = std::make_unique<FrameSignature>();
  const int width = pixels.width();
  const int height = pixels.height();
  signature->width = width;
  signature->height = height;
  signature->bins = bins;
  signature->rows.resize(static_cast<std::size_t>(height) * bins);
  // Each sample is the rounded mean grey level of its 1/bins of the row (at least one pixel).
  std::vector<int> starts(bins + 1);
  for (int b = 0; b <= bins; ++b) starts[b] = int(std::int64_t(b) * width / bins);
  std::vector<int> greys(width);
  for (int y = 0; y < height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    for (int x = 0; x < width; ++x) greys[x] = greyLevel(line[x]);
    std::uint8_t* out = signature->rows.data() + static_cast<std::size_t>(y) * bins;
    int lo = 255;
    int hi = 0;
    for (int b = 0; b < bins; ++b) {
      const int from = std::min(starts[b], width - 1);
      const int to = std::max(starts[b + 1], from + 1);
      int sum = 0;
      for (int x = from; x < to; ++x) sum += greys[x];
      const int count = to - from;
      const int value = (sum + count / 2) / count;
      out[b] = static_cast<std::uint8_t>(value);
      lo = std::min(lo, value);
      hi = std::max(hi, value);
    }
    if (hi - lo >= kContrastSpan) signature->contentRowList.push_back(y);
  }
  return signature;
}

std::pair<std::size_t, std::size_t> FrameSignature::contentRowRange(int from, int to) const {
  const auto first = std::lower_bound(contentRowList.begin(), contentRowList.end(), from);
  const auto last = std::lower_bound(contentRowList.begin(), contentRowList.end(), to);
  const auto begin = std::size_t(first - contentRowList.begin());
  return {begin, std::max(begin, std::size_t(last - contentRowList.begin()))};
}

const FrameSignature::HashMap& FrameSignature::rowHashMap(int from, int to) {
  if (hashMapCache_ && hashMapCache_->from == from && hashMapCache_->to == to) return hashMapCache_->map;
  HashCache cache{from, to, {}};
  const auto [first, last] = contentRowRange(from, std::min(to, height));
  for (std::size_t i = first; i < last; ++i) {
    const int r = contentRowList[i];
    cache.map[rowHash(row(r), bins)].push_back(r);
  }
  hashMapCache_ = std::move(cache);
  return hashMapCache_->map;
}

std::vector<int> FrameSignature::contrastRows(const std::vector<int>& columns, int header, int usableEnd) const {
  std::vector<int> result;
  if (columns.empty()) return result;
  for (int y = std::max(header, 0); y < std::min(usableEnd, height); ++y) {
    const std::uint8_t* samples = row(y);
    int lo = 255;
    int hi = 0;
    for (const int c : columns) {
      lo = std::min<int>(lo, samples[c]);
      hi = std::max<int>(hi, samples[c]);
    }
    if (hi - lo >= kContrastSpan) result.push_back(y);
  }
  return result;
}

int fixedHeaderRows(const FrameSignature& reference, const FrameSignature& frame) {
  const int height = std::min(reference.height, frame.height);
  int i = 0;
  while (i < height && sameRow(reference.row(i), frame.row(i), frame.bins)) ++i;
  return i;
}

int fixedFooterRows(const FrameSignature& reference, const FrameSignature& frame, int header) {
  const int height = std::min(reference.height, frame.height);
  const int limit = height - header - kSmallOverlap;
  if (limit <= 0) return 0;
  int count = 0;
  while (count < limit) {
    const int y = height - 1 - count;
    if (!sameRow(reference.row(y), frame.row(y), frame.bins)) break;
    ++count;
  }
  return count;
}

int rowsChangedInPlace(const FrameSignature& reference, const FrameSignature& frame) {
  int rows = 0;
  for (int y = 0; y < std::min(reference.height, frame.height); ++y)
    if (!sameRow(reference.row(y), frame.row(y), frame.bins)) ++rows;
  return rows;
}

std::vector<int> motionColumns(const FrameSignature& reference, const FrameSignature& frame, int header,
                               int usableEnd) {
  std::vector<int> columns;
  const int end = std::min({usableEnd, reference.height, frame.height});
  for (int b = 0; b < frame.bins; ++b) {
    int sum = 0;
    int count = 0;
    for (int y = std::max(header, 0); y < end; y += 4) {
      sum += std::abs(int(reference.row(y)[b]) - int(frame.row(y)[b]));
      ++count;
    }
    if (count > 0 && double(sum) / count > kMotionMean) columns.push_back(b);
  }
  return columns;
}

QImage cropRows(const QImage& frame, int y, int height) {
  if (height <= 0 || y < 0 || y + height > frame.height() || frame.width() <= 0) return {};
  // copy() detaches: the slice shares nothing with the frame it was cut from.
  QImage slice = frame.copy(0, y, frame.width(), height).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (slice.isNull()) return {};
  slice.detach();
  return slice;
}

QString scrollHeightText(long long value) {
  const bool negative = value < 0;
  QString digits = QString::number(negative ? -value : value);
  for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(' '));
  return negative ? QLatin1Char('-') + digits : digits;
}

KVScrollStitcher::KVScrollStitcher(int maxHeightPx, std::int64_t maxBytes)
    : maxHeightPx_(maxHeightPx), maxBytes_(maxBytes) {}

KVScrollStitcher::~KVScrollStitcher() = default;

void KVScrollStitcher::addSegment(const QImage& slice, int rows) {
  segments_.push_back(slice);
  totalHeight_ += rows;
  accumulatedBytes_ += std::int64_t(rows) * slice.width() * 4;
  if (totalHeight_ >= maxHeightPx_ || accumulatedBytes_ >= maxBytes_) reachedLimit_ = true;
}

void KVScrollStitcher::trimBottom(int rows) {
  int left = rows;
  while (left > 0 && !segments_.empty()) {
    QImage& lastSegment = segments_.back();
    const int height = lastSegment.height();
    if (left < height) {
      QImage kept = cropRows(lastSegment, 0, height - left);
      if (kept.isNull()) break;
      lastSegment = kept;
      totalHeight_ -= left;
      accumulatedBytes_ -= std::int64_t(left) * kept.width() * 4;
      break;
    }
    totalHeight_ -= height;
    accumulatedBytes_ -= std::int64_t(height) * lastSegment.width() * 4;
    segments_.pop_back();
    left -= height;
  }
  docBottom_ -= rows;
}

void KVScrollStitcher::takeReference(std::unique_ptr<FrameSignature> signature) {
  last_ = std::move(signature);
  ++referenceGeneration_;
}

bool KVScrollStitcher::blendedFrame(const FrameSignature& reference, const FrameSignature& frame, int shift, int header,
                                    int usableEnd, const std::vector<int>& columns, const std::vector<int>& contrast) {
  const int from = std::max(header, header - shift);
  const int to = std::min(usableEnd, usableEnd - shift);
  const auto first = std::size_t(std::lower_bound(contrast.begin(), contrast.end(), from) - contrast.begin());
  const auto last =
      std::size_t(std::lower_bound(contrast.begin(), contrast.end(), std::max(from, to)) - contrast.begin());
  if (last <= first || columns.empty()) return false;
  const std::size_t step = std::max<std::size_t>(1, (last - first) / kBlendSampleRows);
  int sampled = 0;
  int off = 0;
  int blended = 0;
  for (std::size_t i = first; i < last; i += step) {
    const int row = contrast[i];
    const int m = row + shift;
    ++sampled;
    const std::uint8_t* fresh = frame.row(row);
    // The nearest whole reference row among m - 1, m and m + 1, and the nearest mix of two of them.
    double whole = kInfinity;
    double mixed = kInfinity;
    for (int r = m - 1; r <= m + 1; ++r) {
      if (r < 0 || r >= reference.height) continue;
      whole = std::min(whole, meanColumnDifference(fresh, reference.row(r), columns));
      if (r + 1 > m + 1 || r + 1 >= reference.height) continue;
      const std::uint8_t* upper = reference.row(r);
      const std::uint8_t* lower = reference.row(r + 1);
      for (const double f : {0.25, 0.5, 0.75}) {
        double sum = 0;
        for (const int b : columns) sum += std::abs(double(fresh[b]) - ((1 - f) * upper[b] + f * lower[b]));
        mixed = std::min(mixed, sum / double(columns.size()));
      }
    }
    if (!(whole > kBlendRowOff)) continue;
    ++off;
    if (mixed <= whole / 2) ++blended;
  }
  if (blended < kFewestBlendRows || blended * 10 < sampled) return false;
  lastFailDiag_ = QStringLiteral("帧介于两行位置之间（滚动动画中），留待下一帧：dy=%1 混合行=%2 失配行=%3 抽样行=%4")
                      .arg(shift)
                      .arg(blended)
                      .arg(off)
                      .arg(sampled);
  return true;
}

bool KVScrollStitcher::stoodStill(const FrameSignature& frame, int header, int usableEnd) const {
  if (lastJoinHeader_ < 0) return false;
  // Rows that scrolled at the last join but stayed where they were this time: page content, so
  // the page itself did not move.
  int still = 0;
  for (const int r : frame.contentRowList)
    if ((r >= lastJoinHeader_ && r < header) || (r >= usableEnd && r < frame.height - lastJoinFooter_)) ++still;
  return still >= kFewestStillRows;
}

KVScrollStitchOutcome KVScrollStitcher::fail(const QString& diag) {
  lastFailDiag_ = diag;
  if (!pendingFailure_) {
    pendingFailure_ = true;
    return {KVScrollStitchOutcome::Kind::deferred, {}, 0};
  }
  return {KVScrollStitchOutcome::Kind::mismatch, {}, 0};
}

std::optional<int> KVScrollStitcher::findShift(FrameSignature& reference, FrameSignature& frame, int header,
                                               int usableEnd, const std::vector<int>& columns,
                                               const std::vector<int>& contrast, bool scrollingDown,
                                               std::optional<int> expectedShift, std::optional<int> wheelShift) {
  const int usable = usableEnd - header;
  int minOverlap = 0;
  if (usable <= 383) {
    if (usable < kFewestUsableRows) {
      lastFailDiag_ =
          QStringLiteral("可用行不足（header=%1 bottom=%2 usable=%3）").arg(header).arg(usableEnd).arg(usable);
      return std::nullopt;
    }
    minOverlap = kSmallOverlap;
  } else {
    minOverlap = usable / 16;
  }
  const int maxShift = usable - minOverlap;

  // Votes of exact row hashes.
  const FrameSignature::HashMap& referenceRows = reference.rowHashMap(header, usableEnd);
  const auto [firstContent, lastContent] = frame.contentRowRange(header, usableEnd);
  const std::size_t contentCount = lastContent - firstContent;
  const std::size_t voteStep = contentCount > 31 ? contentCount / 32 : 1;
  std::map<int, int> votes;
  for (std::size_t i = firstContent; i < lastContent; i += voteStep) {
    const int n = frame.contentRowList[i];
    const auto found = referenceRows.find(rowHash(frame.row(n), frame.bins));
    if (found == referenceRows.end()) continue;
    for (const int r : found->second)
      if (std::abs(r - n) <= maxShift) ++votes[r - n];
  }
  std::vector<std::pair<int, int>> ranked(votes.begin(), votes.end());
  // Most votes first; on equal votes the smaller shift, the negative one of an equal pair first.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return closerToZero(a.first, b.first);
  });
  std::vector<int> hashCandidates;
  for (std::size_t i = 0; i < ranked.size() && i < std::size_t(kAlikeCandidates); ++i)
    if (i < std::size_t(kHashCandidates) || 2 * ranked[i].second >= ranked.front().second)
      hashCandidates.push_back(ranked[i].first);
  // Where the wheel should have moved the page.
  const std::optional<int> prior = wheelShift ? wheelShift : expectedShift;

  // The contrast rows of the new frame that overlap the reference under shift s.
  const auto overlapRows = [&](int s) -> std::pair<std::size_t, std::size_t> {
    const int from = std::max(header, header - s);
    const int to = std::min(usableEnd, usableEnd - s);
    if (to - from < minOverlap) return {0, 0};
    const auto first = std::lower_bound(contrast.begin(), contrast.end(), from);
    const auto last = std::lower_bound(contrast.begin(), contrast.end(), to);
    return {std::size_t(first - contrast.begin()), std::size_t(std::max(first, last) - contrast.begin())};
  };
  const auto inFrames = [&](int n, int m) { return n >= 0 && n < frame.height && m >= 0 && m < reference.height; };

  // Coarse scan over every shift, on a few rows: text drawn without smoothing fits a row off worse
  // than a line off, where lines look alike.
  std::vector<std::pair<int, double>> coarse;
  for (int s = -maxShift; s <= maxShift; ++s) {
    const auto [first, last] = overlapRows(s);
    const std::size_t n = last - first;
    double cost = kInfinity;
    if (n >= std::size_t(kMinContrastRows)) {
      const std::size_t step = n < 12 ? 1 : n / 12;
      double sum = 0;
      int sampled = 0;
      for (std::size_t i = first; i < last; i += step) {
        const int row = contrast[i];
        if (!inFrames(row, row + s)) {
          sum = kInfinity;
          break;
        }
        sum += meanColumnDifference(frame.row(row), reference.row(row + s), columns);
        ++sampled;
      }
      cost = sampled > 0 ? sum / sampled : kInfinity;
    }
    coarse.emplace_back(s, cost);
  }
  std::stable_sort(coarse.begin(), coarse.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<int> candidates = hashCandidates;
  candidates.push_back(0);
  for (std::size_t i = 0; i < coarse.size() && i < std::size_t(kCoarseKeep); ++i)
    for (int v = coarse[i].first - 2; v <= coarse[i].first + 2; ++v)
      if (std::abs(v) <= maxShift) candidates.push_back(v);
  for (std::size_t i = kCoarseKeep; i < coarse.size() && i < std::size_t(kAlikeCandidates); ++i) {
    if (!(coarse[i].second <= coarse.front().second + kCoarseAlike)) break;
    candidates.push_back(coarse[i].first);
  }
  if (prior)
    for (int v = *prior - 2; v <= *prior + 2; ++v)
      if (std::abs(v) <= maxShift) candidates.push_back(v);
  std::sort(candidates.begin(), candidates.end(), closerToZero);
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  // Fine cost with quarter-row interpolation and trimmed column means.
  const int columnCount = int(columns.size());
  const int dropped = columnCount >= 16 ? 3 : columnCount >= 8 ? 1 : 0;
  std::vector<double> errors(columns.size());
  // The error of new row `row` against reference row row + s: the trimmed column mean at the best
  // quarter-row mix, and in `plain` the untrimmed mean of the whole row.
  const auto rowError = [&](int row, int s, double& plain) {
    const int m = row + s;
    const std::uint8_t* fresh = frame.row(row);
    const std::uint8_t* ref0 = reference.row(m);
    const bool below = m + 1 < reference.height;
    const std::uint8_t* ref1 = below ? reference.row(m + 1) : ref0;
    double best = kInfinity;
    for (const double f : {0.0, 0.25, 0.5, 0.75}) {
      if (f > 0 && !below) break;
      double sum = 0;
      for (int c = 0; c < columnCount; ++c) {
        const int b = columns[c];
        errors[c] = std::abs(double(fresh[b]) - ((1 - f) * ref0[b] + f * ref1[b]));
        sum += errors[c];
      }
      if (f == 0) plain = sum / columnCount;
      if (dropped > 0) {
        std::partial_sort(errors.begin(), errors.begin() + dropped, errors.end(), std::greater<>());
        for (int d = 0; d < dropped; ++d) sum -= errors[d];
      }
      best = std::min(best, sum / (columnCount - dropped));
    }
    return best;
  };
  // The mean of the lowest three quarters of the row costs, plus a twentieth of the plain mean.
  const auto candidateCost = [](std::vector<double>& rowCosts, double plainSum) {
    const std::size_t c = rowCosts.size();
    std::sort(rowCosts.begin(), rowCosts.end());
    const std::size_t k = (3 * c) / 4;
    double low = 0;
    for (std::size_t i = 0; i < k; ++i) low += rowCosts[i];
    return (k > 0 ? low / double(k) : 0) + 0.05 * (plainSum / double(c));
  };
  const auto fineCost = [&](int s) {
    const auto [first, last] = overlapRows(s);
    const std::size_t n = last - first;
    if (n < std::size_t(kMinContrastRows)) return kInfinity;
    const std::size_t step = std::max<std::size_t>(1, n / 64);
    std::vector<double> rowCosts;
    double plainSum = 0;
    for (std::size_t i = first; i < last; i += step) {
      const int row = contrast[i];
      if (!inFrames(row, row + s)) return kInfinity;
      double plain = 0;
      rowCosts.push_back(rowError(row, s, plain));
      plainSum += plain;
    }
    return candidateCost(rowCosts, plainSum);
  };

  std::vector<double> costs(candidates.size());
  int best = candidates.front();
  double bestCost = kInfinity;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    costs[i] = fineCost(candidates[i]);
    if (i == 0 || costs[i] < bestCost) {
      best = candidates[i];
      bestCost = costs[i];
    }
  }

  const int limit = (3 * usable) / 5;
  const auto strictAt = [&](int s) {
    return std::abs(s) > limit || (scrollingDown && s < -kAgainstGesture) ||
           (!scrollingDown && s >= kAgainstGesture + 1);
  };
  const bool strict = strictAt(best);
  bool matched = bestCost <= (strict ? kStrictCost : kLooseCost);
  if (matched) {
    // Rows that look alike (the lines of a log, the rows of a table) fit at several shifts, all of
    // them within the threshold: the cost samples rows and leaves out the columns and rows that fit
    // worst, which are just where such rows differ. Of the shifts that pass, the one whose whole
    // overlap has the smallest share of rows that differ is taken, then the one nearest to where the
    // wheel should have moved the page, then the cheapest.
    struct Fit {
      int shift = 0;
      double cost = 0;
      int differing = 0;
      int overlap = 0;
    };
    const auto rowsThatDiffer = [&](int s) {
      Fit fit;
      fit.shift = s;
      const int to = std::min(usableEnd, usableEnd - s);
      for (int row = std::max(header, header - s); row < to; ++row) {
        if (!inFrames(row, row + s)) continue;
        ++fit.overlap;
        const std::uint8_t* fresh = frame.row(row);
        const std::uint8_t* old = reference.row(row + s);
        for (const int c : columns)
          if (std::abs(int(fresh[c]) - int(old[c])) > kRowSampleDiffers) {
            ++fit.differing;
            break;
          }
      }
      return fit;
    };
    const auto better = [&](const Fit& a, const Fit& b) {
      const long long left = (long long)a.differing * b.overlap;
      const long long right = (long long)b.differing * a.overlap;
      if (left != right) return left < right;
      if (prior && std::abs(a.shift - *prior) != std::abs(b.shift - *prior))
        return std::abs(a.shift - *prior) < std::abs(b.shift - *prior);
      if (a.cost != b.cost) return a.cost < b.cost;
      return closerToZero(a.shift, b.shift);
    };
    std::optional<Fit> chosen;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (!(costs[i] <= (strictAt(candidates[i]) ? kStrictCost : kLooseCost))) continue;
      Fit fit = rowsThatDiffer(candidates[i]);
      fit.cost = costs[i];
      if (fit.overlap > 0 && (!chosen || better(fit, *chosen))) chosen = fit;
    }
    if (chosen) best = chosen->shift;
  }
  if (!matched) {
    // Part of the page may have changed since the reference (a block that loaded, a picture that
    // came in): its rows match the reference at no shift at all. Matched on the other rows alone,
    // under the strict threshold, the frame still joins where it belongs.
    const std::size_t step = std::max<std::size_t>(1, contrast.size() / kChangedSampleRows);
    std::vector<int> sample;
    for (std::size_t i = 0; i < contrast.size(); i += step) sample.push_back(contrast[i]);
    // Row errors by candidate (infinite outside the candidate's overlap) and each row's best.
    std::vector<double> table(candidates.size() * sample.size(), kInfinity);
    std::vector<double> plains(table.size(), 0);
    std::vector<double> nearest(sample.size(), kInfinity);
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const int s = candidates[c];
      const int from = std::max(header, header - s);
      const int to = std::min(usableEnd, usableEnd - s);
      if (to - from < minOverlap) continue;
      for (std::size_t r = 0; r < sample.size(); ++r) {
        const int row = sample[r];
        if (row < from || row >= to || !inFrames(row, row + s)) continue;
        const std::size_t at = c * sample.size() + r;
        table[at] = rowError(row, s, plains[at]);
        nearest[r] = std::min(nearest[r], table[at]);
      }
    }
    double robustCost = kInfinity;
    std::optional<int> robustBest;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      std::vector<double> rowCosts;
      double plainSum = 0;
      int overlap = 0;
      for (std::size_t r = 0; r < sample.size(); ++r) {
        const std::size_t at = c * sample.size() + r;
        if (table[at] == kInfinity) continue;
        ++overlap;
        if (nearest[r] > kChangedRowCost) continue;
        rowCosts.push_back(table[at]);
        plainSum += plains[at];
      }
      const int kept = int(rowCosts.size());
      if (kept < kFewestKeptRows || kept * kKeptShare < overlap) continue;
      const double cost = candidateCost(rowCosts, plainSum);
      if (cost < robustCost) {
        robustCost = cost;
        robustBest = candidates[c];
      }
    }
    if (robustBest && robustCost <= kStrictCost) {
      best = *robustBest;
      matched = true;
    }
  }
  if (!matched) {
    lastFailDiag_ = QStringLiteral(
                        "全候选超阈值%1：best(dy=%2 cost=%3) header=%4 footer=%5 运动列=%6/%7 "
                        "可核验行=%8 哈希候选=%9 候选总数=%10")
                        .arg(strict ? QStringLiteral("（严判）") : QString())
                        .arg(best)
                        .arg(QString::asprintf("%.2f", bestCost))
                        .arg(header)
                        .arg(frame.height - usableEnd)
                        .arg(columnCount)
                        .arg(frame.bins)
                        .arg(contrast.size())
                        .arg(hashCandidates.size())
                        .arg(candidates.size());
    return std::nullopt;
  }
  if (expectedShift && best != 0) {
    const int h = (5 * *expectedShift) / 2;
    const int low = std::min(0, h) - kAutoWindowSlack;
    const int high = std::max(0, h) + kAutoWindowSlack;
    if (best < low || best > high) {
      lastFailDiag_ = QStringLiteral("位移超自动滚动预期：dy=%1 预期≈%2 窗口=[%3,%4]")
                          .arg(best)
                          .arg(*expectedShift)
                          .arg(low)
                          .arg(high);
      return std::nullopt;
    }
  }
  return best;
}

KVScrollStitchOutcome KVScrollStitcher::append(const QImage& frame, bool scrollingDown,
                                               std::optional<int> expectedShift, std::optional<int> wheelShift) {
  using Kind = KVScrollStitchOutcome::Kind;
  std::unique_ptr<FrameSignature> signature = FrameSignature::make(frame, kBins);
  if (!signature) {
    lastFailDiag_ = QStringLiteral("帧签名构建失败（%1×%2）").arg(frame.width()).arg(frame.height());
    return {Kind::mismatch, {}, 0};
  }
  const int height = signature->height;
  if (!last_) {
    QImage whole = cropRows(frame, 0, height);
    if (whole.isNull()) return {Kind::mismatch, {}, 0};
    addSegment(whole, height);
    frameWidth_ = signature->width;
    takeReference(std::move(signature));
    lastDocTop_ = 0;
    docBottom_ = height;
    return {Kind::appended, whole, height};
  }
  if (signature->width != last_->width || height != last_->height)
    return fail(QStringLiteral("帧尺寸突变 %1×%2 → %3×%4")
                    .arg(last_->width)
                    .arg(last_->height)
                    .arg(signature->width)
                    .arg(height));

  const int header = fixedHeaderRows(*last_, *signature);
  if (header >= height) {
    takeReference(std::move(signature));
    pendingFailure_ = false;
    return {Kind::unchanged, {}, 0};
  }
  const int footer = fixedFooterRows(*last_, *signature, header);
  const int usableEnd = height - footer;
  std::vector<int> columns = motionColumns(*last_, *signature, header, usableEnd);
  // Few columns changed on average: the page stood still but for a narrow strip (a caret, a
  // spinner), or it moved through rows that look alike but for a few samples each (the numbers of
  // a log's lines), whose other columns came out the same. Whole rows are matched then, and a
  // frame that fits nowhere, or best where it was, is the page standing still as before.
  const bool fewColumns = int(columns.size()) < kMinMotionColumns;
  if (fewColumns) {
    columns.resize(std::size_t(signature->bins));
    for (int c = 0; c < signature->bins; ++c) columns[std::size_t(c)] = c;
  }
  const std::vector<int> contrast = signature->contrastRows(columns, header, usableEnd);
  if (int(contrast.size()) < kMinContrastRows) return {Kind::unchanged, {}, 0};

  const QString previousDiag = lastFailDiag_;
  const std::optional<int> shift =
      findShift(*last_, *signature, header, usableEnd, columns, contrast, scrollingDown, expectedShift, wheelShift);
  // Rows that changed in place over a share of the frame this small are a strip that changed on a
  // page standing still; more are content that moved and could not be matched.
  if (fewColumns && (shift == 0 || (!shift && 4 * rowsChangedInPlace(*last_, *signature) < height))) {
    lastFailDiag_ = previousDiag;
    return {Kind::unchanged, {}, 0};
  }
  if (!shift) {
    if (!stoodStill(*signature, header, usableEnd)) return fail(lastFailDiag_);
    // The page did not move, but a block of it changed between two looks (a picture that loaded):
    // no failed match. The stitched rows of that block, down to the stitched bottom, are taken
    // again from this frame when the bottom lies inside it, and the frame becomes the reference.
    lastFailDiag_ = previousDiag;
    const int from = lastDocTop_ + header;
    if (from < docBottom_ && docBottom_ - lastDocTop_ <= height) {
      QImage rows = cropRows(frame, header, docBottom_ - from);
      if (rows.isNull()) return {Kind::mismatch, {}, 0};
      const int bottom = docBottom_;
      trimBottom(bottom - from);
      addSegment(rows, bottom - from);
      docBottom_ = bottom;
    }
    takeReference(std::move(signature));
    pendingFailure_ = false;
    return {Kind::unchanged, {}, 0};
  }
  // A frame caught between two row positions is left alone: the reference and the stitched rows
  // stay as they are and a later frame, once the page has settled, joins in its place. It is no
  // failed match, so a failure pending before stays pending and none is added.
  if (blendedFrame(*last_, *signature, *shift, header, usableEnd, columns, contrast)) return {Kind::deferred, {}, 0};
  if (*shift == 0) {
    takeReference(std::move(signature));
    pendingFailure_ = false;
    return {Kind::unchanged, {}, 0};
  }
  const int newDocTop = lastDocTop_ + *shift;
  if (header + newDocTop > docBottom_)
    return fail(QStringLiteral("断口：dy=%1 newDocTop=%2 header=%3 docBottom=%4")
                    .arg(*shift)
                    .arg(newDocTop)
                    .arg(header)
                    .arg(docBottom_));

  // The first frame still carries the bottom bar at its end; it goes, and is kept as the footer
  // so that a capture whose next accepted frame only rewinds still ends with its bar.
  if (!baselineFooterTrimmed_) {
    if (footer > 0 && segmentCount() == 1 && footer < docBottom_) {
      const QImage& firstSegment = segments_.front();
      QImage bar = cropRows(firstSegment, firstSegment.height() - footer, footer);
      if (!bar.isNull()) footerImage_ = bar;
      trimBottom(footer);
    }
    baselineFooterTrimmed_ = true;
  }

  std::unique_ptr<FrameSignature> old = std::move(last_);
  const int oldTop = lastDocTop_;
  const FrameSignature* fresh = signature.get();
  takeReference(std::move(signature));
  lastDocTop_ = newDocTop;
  pendingFailure_ = false;
  lastJoinHeader_ = header;
  lastJoinFooter_ = footer;

  const int newBottom = newDocTop + usableEnd;
  if (docBottom_ >= newBottom) return {Kind::rewound, {}, 0};

  if (header + newDocTop < docBottom_ - 1 && oldTop + old->height >= docBottom_) {
    // Rows just above the stitched bottom are in both frames: switch to the new frame's rows at
    // the lowest row where both agree, so a row that changed since (a hover, a caret, a lazy
    // image) comes from the newer frame.
    const auto difference = [&](int y) -> std::optional<double> {
      const int n = y - newDocTop;
      const int o = y - oldTop;
      if (n < 0 || n >= fresh->height || o < 0 || o >= old->height) return std::nullopt;
      return meanColumnDifference(fresh->row(n), old->row(o), columns);
    };
    const std::optional<double> bottomRow = difference(docBottom_ - 1);
    int seam = docBottom_;
    if (!bottomRow || *bottomRow > kSeamAgree) {
      double best = kInfinity;
      const int lowest = std::max(header + newDocTop, docBottom_ - kSeamSearchRows);
      for (int y = docBottom_ - 1; y >= lowest; --y) {
        const std::optional<double> d = difference(y);
        if (!d) continue;
        if (*d < best) {
          seam = y;
          best = *d;
        }
        if (*d <= kSeamAgree) break;
      }
    }
    // A block that changed higher up in the overlap (a picture that loaded since the older frame)
    // is taken from the newer frame too: the seam moves up to its first row.
    for (int y = header + newDocTop; y < seam; ++y) {
      const std::optional<double> d = difference(y);
      if (d && *d > kChangedRowMean) {
        seam = y;
        break;
      }
    }
    if (seam < docBottom_) trimBottom(docBottom_ - seam);
  }

  const int newRows = newBottom - docBottom_;
  QImage slice = cropRows(frame, usableEnd - newRows, newRows);
  if (slice.isNull()) return {Kind::mismatch, {}, 0};
  addSegment(slice, newRows);
  docBottom_ = newBottom;
  footerImage_ = footer > 0 ? cropRows(frame, usableEnd, footer) : QImage();
  return {Kind::appended, slice, newRows};
}

QImage KVScrollStitcher::compose() const {
  if (totalHeight_ <= 0 || frameWidth_ <= 0) return {};
  const int footerRows = footerImage_.isNull() ? 0 : footerImage_.height();
  QImage canvas(frameWidth_, totalHeight_ + footerRows, QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) return {};
  int y = 0;
  const auto draw = [&](const QImage& part) {
    const int rowBytes = std::min(part.width(), frameWidth_) * 4;
    for (int r = 0; r < part.height() && y < canvas.height(); ++r, ++y)
      std::memcpy(canvas.scanLine(y), part.constScanLine(r), std::size_t(rowBytes));
  };
  for (const QImage& segment : segments_) draw(segment);
  if (footerRows > 0) draw(footerImage_);
  return canvas;
}

}  // namespace kelvane
