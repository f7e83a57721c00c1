// Undo and redo: snapshots of the undoable state, the mask compressed with LZ4's block format.
#include <lz4.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>

#include "editor_model.h"
#include "log.h"
#include "parallel_ranges.h"

namespace kelvane::cutout {

namespace {

// Keeps the editor's history as two stacks of whole-state snapshots. An edit records the state
// before it through appendUndo, which drops any redo steps; undo and redo both run stepHistory,
// which stores the present state on the opposite stack and then restores the popped one. The mask
// is packed in independent blocks so that packing and unpacking can run in parallel, while
// pictures are held by shared pointer. A small pool of mask-sized buffers, filled by recycle and
// drained by takeBuffer, spares an allocation on each restore.
const QString kCategory = QStringLiteral("cutout");

// The mask LZ4-compressed block by block over the thread pool; false when the block API refuses
// a block. Each worker packs its blocks through a small buffer of its own, so nothing the size of
// the mask is allocated.
bool compressMask(const std::vector<uint8_t>& mask, CutoutEditorModel::Snapshot& s) {
  constexpr size_t kBlock = CutoutEditorModel::kSnapshotBlock;
  // Rounds up, so a mask of two and a half blocks gives 3, the last one half full.
  const size_t blocks = (mask.size() + kBlock - 1) / kBlock;
  if (blocks > size_t(std::numeric_limits<int>::max())) {
    return false;
  }
  s.blockSizes.assign(blocks, 0);
  // The packed blocks of each range of blocks, in order.
  std::vector<std::pair<int, std::vector<char>>> parts;
  std::mutex partsLock;
  std::atomic<bool> failed = false;
  inParallel(
      int(blocks),
      [&](int first, int end) {
        // Sized for LZ4's worst case, so even a block that does not shrink fits.
        std::vector<char> scratch(static_cast<size_t>(LZ4_compressBound(int(kBlock))));
        std::vector<char> packed;
        for (int b = first; b < end && !failed; ++b) {
          const size_t offset = size_t(b) * kBlock;
          const int length = int(std::min(kBlock, mask.size() - offset));
          const int written = LZ4_compress_default(reinterpret_cast<const char*>(mask.data() + offset), scratch.data(),
                                                   length, int(scratch.size()));
          if (written <= 0) {
            failed = true;
            return;
          }
          // Written without the lock: the vector already has its full size and each block has its
          // own element.
          s.blockSizes[size_t(b)] = uint32_t(written);
          packed.insert(packed.end(), scratch.begin(), scratch.begin() + written);
        }
        const std::lock_guard lock(partsLock);
        // Ranges may finish in any order, so the first block number is kept to sort by.
        parts.emplace_back(first, std::move(packed));
      },
      8);
  if (failed) {
    // maskData has not been touched yet; with the sizes cleared too, the caller can store the raw
    // mask instead.
    s.blockSizes.clear();
    return false;
  }
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t total = 0;
  for (const auto& part : parts) {
    total += part.second.size();
  }
  s.maskData.clear();
  s.maskData.reserve(total);
  for (const auto& part : parts) {
    s.maskData.insert(s.maskData.end(), part.second.begin(), part.second.end());
  }
  return true;
}

// The snapshot's mask bytes into `out` (exactly `expected` bytes already); false when they do not
// unpack to exactly that many.
bool snapshotMask(const CutoutEditorModel::Snapshot& s, std::vector<uint8_t>& out, size_t expected) {
  // Workers write straight into `out` at fixed offsets, so it must have its full size beforehand.
  if (out.size() != expected) {
    return false;
  }
  if (!s.compressed) {
    if (s.maskData.size() != expected) {
      return false;
    }
    std::memcpy(out.data(), s.maskData.data(), expected);
    return true;
  }
  constexpr size_t kBlock = CutoutEditorModel::kSnapshotBlock;
  const size_t blocks = (expected + kBlock - 1) / kBlock;
  if (s.blockSizes.size() != blocks || blocks > size_t(std::numeric_limits<int>::max())) {
    return false;
  }
  // Where each block starts in maskData; the blocks must fill it exactly.
  std::vector<size_t> offsets(blocks + 1, 0);
  for (size_t b = 0; b < blocks; ++b) {
    // Running sums: packed sizes 10, 4 and 7 give offsets 0, 10, 14 and 21, and maskData must then
    // hold 21 bytes.
    offsets[b + 1] = offsets[b] + s.blockSizes[b];
  }
  if (offsets[blocks] != s.maskData.size()) {
    return false;
  }
  std::atomic<bool> failed = false;
  inParallel(
      int(blocks),
      [&](int first, int end) {
        for (int b = first; b < end && !failed; ++b) {
          const size_t at = size_t(b) * kBlock;
          const int length = int(std::min(kBlock, expected - at));
          const int read =
              LZ4_decompress_safe(s.maskData.data() + offsets[size_t(b)], reinterpret_cast<char*>(out.data() + at),
                                  int(s.blockSizes[size_t(b)]), length);
          // A malformed block gives a negative result and a short one a smaller count. By then
          // `out` may be partly overwritten, so callers must not pass the live mask.
          if (read != length) {
            failed = true;
          }
        }
      },
      8);
  return !failed;
}

}  // namespace

CutoutEditorModel::Snapshot CutoutEditorModel::makeSnapshot() const {
  Snapshot s;
  s.compressed = compressMask(mask_, s);
  // Falls back to the plain bytes; the `compressed` flag tells snapshotMask which form to read.
  if (!s.compressed) {
    s.maskData.assign(mask_.begin(), mask_.end());
  }
  s.layers = imageLayers_;
  s.width = width_;
  s.height = height_;
  s.canvasWidth = canvasWidth_;
  s.canvasHeight = canvasHeight_;
  s.feather = feather_;
  s.original = original_;
  s.subjectTransform = subjectTransform_;
  s.subjectVisible = subjectVisible_;
  s.active = activeLayer_;
  return s;
}

void CutoutEditorModel::appendUndo(Snapshot snapshot) {
  if (undoStack_.size() >= kUndoLimit) {
    // Drops the oldest entries to make room for one: a stack exactly at the limit loses one and is
    // back at the limit after the push.
    undoStack_.erase(undoStack_.begin(), undoStack_.begin() + ptrdiff_t(undoStack_.size() - kUndoLimit + 1));
  }
  undoStack_.push_back(std::move(snapshot));
  redoStack_.clear();
  syncUndoFlags();
}

void CutoutEditorModel::pushUndo() { appendUndo(makeSnapshot()); }

// A reused buffer still holds old bytes, so the caller must overwrite all of it. Spares of another
// size are discarded on the way.
std::vector<uint8_t> CutoutEditorModel::takeBuffer() {
  const size_t n = size_t(width_) * size_t(height_);
  while (!spareBuffers_.empty()) {
    std::vector<uint8_t> spare = std::move(spareBuffers_.back());
    spareBuffers_.pop_back();
    if (spare.size() == n) {
      return spare;
    }
  }
  return std::vector<uint8_t>(n);
}

// Leaves the caller's vector empty whether or not the buffer is kept. The size test uses the
// current width_ and height_, so update those before handing a buffer back.
void CutoutEditorModel::recycle(std::vector<uint8_t>&& buffer) {
  constexpr size_t kMaxSpares = 2;
  if (buffer.size() == size_t(width_) * size_t(height_) && spareBuffers_.size() < kMaxSpares) {
    spareBuffers_.push_back(std::move(buffer));
  }
  buffer = {};
}

void CutoutEditorModel::syncUndoFlags() {
  canUndo_ = !undoStack_.empty();
  canRedo_ = !redoStack_.empty();
  announce();
}

void CutoutEditorModel::stepHistory(std::vector<Snapshot>& from, std::vector<Snapshot>& to) {
  if (from.empty()) {
    return;
  }
  Snapshot s = std::move(from.back());
  from.pop_back();
  // Taken before restore overwrites the state. It is pushed directly because appendUndo would
  // clear the redo stack.
  to.push_back(makeSnapshot());
  restore(s);
  syncUndoFlags();
}

void CutoutEditorModel::undo() { stepHistory(undoStack_, redoStack_); }

void CutoutEditorModel::redo() { stepHistory(redoStack_, undoStack_); }

// Brackets a feather drag: the state is captured at its start and recorded at its end only if the
// value differs, so a drag from 2 to 5 is one undo step back to 2, however many values it passed
// through.
void CutoutEditorModel::featherEditingChanged(bool editing) {
  if (editing) {
    pendingFeatherSnapshot_ = makeSnapshot();
    return;
  }
  // NaN never equals: a drag that left a non-number counts as a change.
  if (pendingFeatherSnapshot_ && !(pendingFeatherSnapshot_->feather == feather_)) {
    appendUndo(std::move(*pendingFeatherSnapshot_));
  }
  pendingFeatherSnapshot_.reset();
  composeSubject();
}

// Everything that can fail comes first, so an early return leaves the picture, mask and layers
// unchanged.
void CutoutEditorModel::restore(const Snapshot& s) {
  if (s.width <= 0 || s.height <= 0 || !s.original) {
    appLog(KVLogLevel::error, QStringLiteral("抠图撤销快照解压失败"), kCategory);
    return;
  }
  const size_t expected = size_t(s.width) * size_t(s.height);
  // Unpacked into a spare buffer, so that a damaged snapshot leaves the mask as it is.
  std::vector<uint8_t> bytes = expected == mask_.size() ? takeBuffer() : std::vector<uint8_t>(expected);
  if (!snapshotMask(s, bytes, expected)) {
    recycle(std::move(bytes));
    appLog(KVLogLevel::error, QStringLiteral("抠图撤销快照解压失败"), kCategory);
    return;
  }
  // Pictures are compared by pointer; with the same picture and size, the pixel extraction is
  // skipped.
  if (s.width != width_ || s.height != height_ || s.original != original_) {
    auto rgba = extractRGBA(*s.original, s.width, s.height);
    if (!rgba) {
      recycle(std::move(bytes));
      appLog(KVLogLevel::error, QStringLiteral("抠图撤销原图像素抽取失败"), kCategory);
      return;
    }
    original_ = s.original;
    if (s.width != width_ || s.height != height_) {
      spareBuffers_.clear();
    }
    width_ = s.width;
    height_ = s.height;
    origBuf_ = std::move(*rgba);
  }
  if (s.canvasWidth != canvasWidth_ || s.canvasHeight != canvasHeight_) {
    canvasWidth_ = s.canvasWidth;
    canvasHeight_ = s.canvasHeight;
    refitScale();
    // The old zoom and pan belonged to a canvas of another size.
    zoomFactor_ = 1;
    panOffset_ = QSizeF(0, 0);
  }
  invalidateSubject();
  // The previous mask ends up in `bytes` and goes to the pool, which keeps it only if it fits the
  // restored size.
  std::swap(mask_, bytes);
  recycle(std::move(bytes));
  feather_ = s.feather;
  subjectTransform_ = s.subjectTransform;
  subjectVisible_ = s.subjectVisible;
  imageLayers_ = s.layers;
  // The subject is the fallback when the saved active id matches none of the restored layers.
  activeLayer_ = CutoutActiveLayer::subject();
  if (!s.active.isSubject()) {
    for (const auto& l : imageLayers_) {
      if (l.id == *s.active.layer) {
        activeLayer_ = s.active;
      }
    }
  }
  // Snapshots hold no selection, pen anchors or crop draft, so those in progress are dropped
  // rather than left over a different state.
  if (selection_) {
    recycle(std::move(selection_->mask));
    selection_.reset();
    ++selectionRevision_;
  }
  penAnchors_.clear();
  cropDraft_.reset();
  composeSubject();
}

}  // namespace kelvane::cutout
