// The editor's side of the background history: adding, applying and removing pictures, and the
// thumbnails of the history grid.
#include "decode_image_file.h"
#include "editor_model.h"
#include "log.h"

namespace kelvane::cutout {

namespace {
const QString kCategory = QStringLiteral("cutout");
constexpr int kThumbPixels = 128;
}  // namespace

// The store hands back both the new entry, absent on failure, and the list to keep. The list is
// adopted and announced in either case, before the failure is reported. Thumbnails are requested
// after that because loadBackgroundThumbs() walks the adopted list.
bool CutoutEditorModel::addBackgroundPicture(const QString& path) {
  auto [entry, history] = history_->add(path, backgroundHistory_);
  backgroundHistory_ = std::move(history);
  pruneBackgroundThumbs();
  emit backgroundHistoryChanged();
  emit changed();
  if (!entry) {
    appLog(KVLogLevel::warn, QStringLiteral("抠图背景图入历史失败"), kCategory);
    return false;
  }
  loadBackgroundThumbs();
  applyBackgroundEntry(*entry);
  return true;
}

// The entry moves to the front at once, but the background and the current entry id change only
// when the full-size decode succeeds. A failed decode leaves the previous background in place.
void CutoutEditorModel::applyBackgroundEntry(const CutoutBackgroundEntry& entry) {
  backgroundHistory_ = history_->moveToFront(entry.id, backgroundHistory_);
  pruneBackgroundThumbs();
  emit backgroundHistoryChanged();
  emit changed();
  // Only the latest apply counts, whichever decode finishes last.
  const uint64_t serial = ++backgroundApplySerial_;
  const QUuid id = entry.id;
  decodeImageFile(history_->picturePath(entry), std::nullopt, this, [this, serial, id](Picture picture) {
    if (!picture) {
      appLog(KVLogLevel::warn, QStringLiteral("抠图背景历史图解码失败"), kCategory);
      return;
    }
    // If A is applied with serial 1 and B with serial 2, A's late result finds 2 here and is
    // dropped.
    if (serial != backgroundApplySerial_) return;
    // Set before setBackground(), which announces, so slots already see the id that belongs to the
    // new picture.
    currentBackgroundEntryID_ = id;
    setBackground(CutoutEditorBackground::ofImage(std::move(picture)));
    emit backgroundHistoryChanged();
  });
}

// Clears the current mark if it named this entry, but leaves the background itself as it is.
void CutoutEditorModel::removeBackgroundEntry(const QUuid& id) {
  backgroundHistory_ = history_->remove(id, backgroundHistory_);
  backgroundThumbs_.remove(id);
  if (currentBackgroundEntryID_ == id) currentBackgroundEntryID_.reset();
  pruneBackgroundThumbs();
  emit backgroundHistoryChanged();
  emit changed();
}

// Skips entries whose thumbnail is present or already being decoded, so repeated calls start no
// second decode.
void CutoutEditorModel::loadBackgroundThumbs() {
  for (const CutoutBackgroundEntry& entry : backgroundHistory_) {
    if (backgroundThumbs_.contains(entry.id) || thumbsLoading_.contains(entry.id)) continue;
    const QString path = history_->picturePath(entry);
    if (path.isEmpty()) continue;
    thumbsLoading_.insert(entry.id);
    const QUuid id = entry.id;
    decodeImageFile(path, kThumbPixels, this, [this, id](Picture thumb) {
      // Cleared on failure too, so a later loadBackgroundThumbs() can try this entry again.
      thumbsLoading_.remove(id);
      storeBackgroundThumb(thumb, id);
    });
  }
}

void CutoutEditorModel::pruneBackgroundThumbs() {
  for (auto it = backgroundThumbs_.begin(); it != backgroundThumbs_.end();) {
    const bool listed = std::any_of(backgroundHistory_.begin(), backgroundHistory_.end(),
                                    [&](const CutoutBackgroundEntry& e) { return e.id == it.key(); });
    it = listed ? std::next(it) : backgroundThumbs_.erase(it);
  }
}

void CutoutEditorModel::storeBackgroundThumb(const Picture& thumb, const QUuid& id) {
  if (!thumb) return;
  const bool listed = std::any_of(backgroundHistory_.begin(), backgroundHistory_.end(),
                                  [&](const CutoutBackgroundEntry& e) { return e.id == id; });
  // The entry may have left the history while its thumbnail was decoding; storing it then would
  // keep a picture for an unlisted id.
  if (!listed) return;
  backgroundThumbs_.insert(id, thumb);
  emit backgroundHistoryChanged();
  emit changed();
}

}  // namespace kelvane::cutout
