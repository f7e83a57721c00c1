// Undo and redo: snapshots of the undoable state, the mask compressed with LZ4's block format.
#include <lz4.h>

#include <limits>

#include "editor_model.h"
#include "log.h"

namespace kelvane::cutout {

namespace {

const QString kCategory = QStringLiteral("cutout");

// The mask LZ4-compressed, or none when the block API refuses it.
std::optional<std::vector<char>> compressMask(const std::vector<uint8_t>& mask) {
  if (mask.size() > size_t(LZ4_MAX_INPUT_SIZE)) {
    return std::nullopt;
  }
  const int source = int(mask.size());
  std::vector<char> out(size_t(LZ4_compressBound(source)));
  const int written =
      LZ4_compress_default(reinterpret_cast<const char*>(mask.data()), out.data(), source, int(out.size()));
  if (written <= 0) {
    return std::nullopt;
  }
  out.resize(size_t(written));
  out.shrink_to_fit();
  return out;
}

// The snapshot's mask bytes; empty when they do not decompress to exactly `expected` bytes.
std::vector<uint8_t> snapshotMask(const CutoutEditorModel::Snapshot& s, size_t expected) {
  if (!s.compressed) {
    return std::vector<uint8_t>(s.maskData.begin(), s.maskData.end());
  }
  if (expected > size_t(std::numeric_limits<int>::max()) ||
      s.maskData.size() > size_t(std::numeric_limits<int>::max())) {
    return {};
  }
  std::vector<uint8_t> out(expected);
  const int read = LZ4_decompress_safe(s.maskData.data(), reinterpret_cast<char*>(out.data()), int(s.maskData.size()),
                                       int(expected));
  if (read < 0 || size_t(read) != expected) {
    return {};
  }
  return out;
}

}  // namespace

CutoutEditorModel::Snapshot CutoutEditorModel::makeSnapshot() const {
  Snapshot s;
  if (auto packed = compressMask(mask_)) {
    s.maskData = std::move(*packed);
    s.compressed = true;
  } else {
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
    undoStack_.erase(undoStack_.begin(), undoStack_.begin() + ptrdiff_t(undoStack_.size() - kUndoLimit + 1));
  }
  undoStack_.push_back(std::move(snapshot));
  redoStack_.clear();
  syncUndoFlags();
}

void CutoutEditorModel::pushUndo() { appendUndo(makeSnapshot()); }

void CutoutEditorModel::syncUndoFlags() {
  canUndo_ = !undoStack_.empty();
  canRedo_ = !redoStack_.empty();
  emit changed();
}

void CutoutEditorModel::stepHistory(std::vector<Snapshot>& from, std::vector<Snapshot>& to) {
  if (from.empty()) {
    return;
  }
  Snapshot s = std::move(from.back());
  from.pop_back();
  to.push_back(makeSnapshot());
  restore(s);
  syncUndoFlags();
}

void CutoutEditorModel::undo() { stepHistory(undoStack_, redoStack_); }

void CutoutEditorModel::redo() { stepHistory(redoStack_, undoStack_); }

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

void CutoutEditorModel::restore(const Snapshot& s) {
  if (s.width <= 0 || s.height <= 0 || !s.original) {
    appLog(KVLogLevel::error, QStringLiteral("抠图撤销快照解压失败"), kCategory);
    return;
  }
  const size_t expected = size_t(s.width) * size_t(s.height);
  std::vector<uint8_t> bytes = snapshotMask(s, expected);
  if (bytes.size() != expected) {
    appLog(KVLogLevel::error, QStringLiteral("抠图撤销快照解压失败"), kCategory);
    return;
  }
  if (s.width != width_ || s.height != height_ || s.original != original_) {
    auto rgba = extractRGBA(*s.original, s.width, s.height);
    if (!rgba) {
      appLog(KVLogLevel::error, QStringLiteral("抠图撤销原图像素抽取失败"), kCategory);
      return;
    }
    original_ = s.original;
    width_ = s.width;
    height_ = s.height;
    origBuf_ = std::move(*rgba);
  }
  if (s.canvasWidth != canvasWidth_ || s.canvasHeight != canvasHeight_) {
    canvasWidth_ = s.canvasWidth;
    canvasHeight_ = s.canvasHeight;
    refitScale();
    zoomFactor_ = 1;
    panOffset_ = QSizeF(0, 0);
  }
  invalidateSubject();
  mask_ = std::move(bytes);
  feather_ = s.feather;
  subjectTransform_ = s.subjectTransform;
  subjectVisible_ = s.subjectVisible;
  imageLayers_ = s.layers;
  activeLayer_ = CutoutActiveLayer::subject();
  if (!s.active.isSubject()) {
    for (const auto& l : imageLayers_) {
      if (l.id == *s.active.layer) {
        activeLayer_ = s.active;
      }
    }
  }
  selection_.reset();
  penAnchors_.clear();
  cropDraft_.reset();
  composeSubject();
}

}  // namespace kelvane::cutout
