// The stitcher of a scrolling capture: every frame grabbed from one screen rectangle is matched
// against the previous accepted frame (the reference), fixed top and bottom bars are recognised and
// left out, and only the rows that scrolled into view are kept, as independent slices that compose
// into one tall image at the end. Matching never compares full pixels: each frame is reduced once
// to 64 grey samples per row (its signature).
//
// Rows are pixel rows of the grabbed rectangle. Document rows count from the first frame's top row;
// a positive shift means the content moved up (the user scrolled down) and new rows appear below.
// Not thread-safe: a capture touches its stitcher from one serial queue only.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kelvane {

// The result of one append.
struct KVScrollStitchOutcome {
  enum class Kind {
    appended,   // matched: `slice` holds exactly the new rows, kept as a segment
    unchanged,  // nothing new: same frame, too little motion or texture, or no shift; also the page
                // standing still while a block of it changed (those stitched rows are taken again)
    rewound,    // matched, but all of it is stitched already; the reference moved there
    deferred,   // the match failed and no failure was pending; the next failure is a mismatch. Also a
                // frame caught between two row positions (mid-animation): it is left for a later one
    mismatch,   // the match failed again, or the frame could not be analysed or copied
  };
  Kind kind = Kind::mismatch;
  QImage slice;
  int newRows = 0;
};

// "appended", "unchanged", "rewound", "deferred", "mismatch": the word of frame dumps and tests.
const char* outcomeWord(KVScrollStitchOutcome::Kind kind);

// The grey signature of one frame.
class FrameSignature {
 public:
  using HashMap = std::unordered_map<std::uint64_t, std::vector<int>>;

  // None when the frame is empty.
  static std::unique_ptr<FrameSignature> make(const QImage& frame, int bins = 64);

  int width = 0;
  int height = 0;
  int bins = 64;
  // height x bins grey levels, row 0 at the top.
  std::vector<std::uint8_t> rows;
  // Ascending rows whose samples span at least 3 grey levels.
  std::vector<int> contentRowList;

  const std::uint8_t* row(int y) const { return rows.data() + static_cast<std::size_t>(y) * bins; }
  // Indices [first, last) into contentRowList of the content rows in [from, to).
  std::pair<std::size_t, std::size_t> contentRowRange(int from, int to) const;
  // Rows of [from, to) (clamped to the height) that carry content, by row hash; cached for the
  // last range asked.
  const HashMap& rowHashMap(int from, int to);
  // The rows of [header, usableEnd) whose samples in `columns` span at least 3 grey levels.
  std::vector<int> contrastRows(const std::vector<int>& columns, int header, int usableEnd) const;

 private:
  struct HashCache {
    int from = 0;
    int to = 0;
    HashMap map;
  };
  std::optional<HashCache> hashMapCache_;
};

// The grey level the signature takes for one pixel: (77 R + 150 G + 29 B + 128) / 256.
int greyLevel(QRgb pixel);
// 64-bit FNV-1a over a row's samples, each shifted right by 3 bits first.
std::uint64_t rowHash(const std::uint8_t* samples, int count);
// Rows of `frame` from `y`, `height` of them, in a bitmap of their own; null when out of range.
QImage cropRows(const QImage& frame, int y, int height);
// A stitched height for people: groups of three digits split by a space ("12 345").
QString scrollHeightText(long long value);

class KVScrollStitcher {
 public:
  static constexpr int kBins = 64;

  KVScrollStitcher(int maxHeightPx, std::int64_t maxBytes);
  ~KVScrollStitcher();

  // `scrollingDown`: the direction of the latest wheel gesture. `expectedShift`: while the capture
  // scrolls by itself, how far its scrolling should have moved the content since the reference.
  // `wheelShift`: how far the wheel's clicks since the reference should have moved it, as far as
  // is known; where several shifts fit the frame equally well (rows that look alike), the one
  // nearest to it (else to `expectedShift`) is taken.
  KVScrollStitchOutcome append(const QImage& frame, bool scrollingDown, std::optional<int> expectedShift,
                               std::optional<int> wheelShift = std::nullopt);
  // Every segment from the top, the footer bar under them; null when nothing was stitched or the
  // canvas cannot be had.
  QImage compose() const;

  int totalHeight() const { return totalHeight_; }
  int segmentCount() const { return static_cast<int>(segments_.size()); }
  bool reachedLimit() const { return reachedLimit_; }
  int frameWidth() const { return frameWidth_; }
  int docBottom() const { return docBottom_; }
  int lastDocTop() const { return lastDocTop_; }
  std::int64_t accumulatedBytes() const { return accumulatedBytes_; }
  std::uint64_t referenceGeneration() const { return referenceGeneration_; }
  bool pendingFailure() const { return pendingFailure_; }
  const QString& lastFailDiag() const { return lastFailDiag_; }
  const QImage& footerImage() const { return footerImage_; }
  const std::vector<QImage>& segments() const { return segments_; }

  // The segment store, open to tests.
  void addSegment(const QImage& slice, int rows);
  void trimBottom(int rows);

 private:
  struct ShiftSearch;
  std::optional<int> findShift(FrameSignature& reference, FrameSignature& frame, int header, int usableEnd,
                               const std::vector<int>& columns, const std::vector<int>& contrast, bool scrollingDown,
                               std::optional<int> expectedShift, std::optional<int> wheelShift);
  // Whether the frame, matched at `shift`, mixes two neighbouring row positions of the reference
  // (the page caught mid-animation); sets the diagnostic when it does.
  bool blendedFrame(const FrameSignature& reference, const FrameSignature& frame, int shift, int header, int usableEnd,
                    const std::vector<int>& columns, const std::vector<int>& contrast);
  // Whether a frame that matched at no shift shows the page standing still with one block changed:
  // enough of its content rows that scrolled at the last join stayed where they were.
  bool stoodStill(const FrameSignature& frame, int header, int usableEnd) const;
  KVScrollStitchOutcome fail(const QString& diag);
  void takeReference(std::unique_ptr<FrameSignature> signature);

  int maxHeightPx_;
  std::int64_t maxBytes_;
  int totalHeight_ = 0;
  bool reachedLimit_ = false;
  int frameWidth_ = 0;
  std::vector<QImage> segments_;
  std::unique_ptr<FrameSignature> last_;
  int lastDocTop_ = 0;
  int docBottom_ = 0;
  std::int64_t accumulatedBytes_ = 0;
  std::uint64_t referenceGeneration_ = 0;
  QImage footerImage_;
  bool baselineFooterTrimmed_ = false;
  bool pendingFailure_ = false;
  // The fixed bars of the last frame that joined at a shift (none before the first).
  int lastJoinHeader_ = -1;
  int lastJoinFooter_ = 0;
  QString lastFailDiag_;
};

// Shift-search pieces, open to tests.
int fixedHeaderRows(const FrameSignature& reference, const FrameSignature& frame);
int fixedFooterRows(const FrameSignature& reference, const FrameSignature& frame, int header);
// Rows that differ between the two frames where they stand.
int rowsChangedInPlace(const FrameSignature& reference, const FrameSignature& frame);
std::vector<int> motionColumns(const FrameSignature& reference, const FrameSignature& frame, int header, int usableEnd);

}  // namespace kelvane
