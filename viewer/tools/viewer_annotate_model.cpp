/*
 * Keeps the annotation items drawn over one picture and turns them into pixels, either through a
 * caller's painter or flattened for the clipboard and PNG files. Each accepted edit first
 * snapshots the whole item list, and undo and redo swap whole lists between two stacks. Setters
 * and edits that take effect emit changed(), so views can repaint from the model. drawAnnotations
 * and render both go through drawItems, so they draw the same items in the same order.
 */
#include "viewer_annotate_model.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>

#include <algorithm>

#include "anno_renderer.h"
#include "l10n.h"
#include "log.h"
#include "toast.h"

namespace kelvane {

namespace {

// One stroke index reads all four tables, so a single choice sets every size at once: the default
// index 1 gives a line of 5, text of 22, a brush of 30 and a cell of 12.
constexpr std::array<double, 3> kLineWidths = {3, 5, 8};
constexpr std::array<double, 3> kFontSizes = {16, 22, 30};
constexpr std::array<double, 3> kMosaicBrushes = {18, 30, 48};
constexpr std::array<double, 3> kMosaicCells = {10, 12, 16};

// The setter stores the index unchecked, so each lookup clamps it: index 7 reads entry 2, a line
// width of 8.
int clampedStroke(int index) { return std::clamp(index, 0, 2); }

}  // namespace

const std::array<QString, 5>& ViewerAnnotateModel::palette() {
  static const std::array<QString, 5> colours = {QStringLiteral("#F1483C"), QStringLiteral("#FDB022"),
                                                 QStringLiteral("#27C28A"), QStringLiteral("#2767D6"),
                                                 QStringLiteral("#1B2532")};
  return colours;
}

ViewerAnnotateModel::ViewerAnnotateModel(QImage base, QObject* parent) : QObject(parent), base_(std::move(base)) {}

ViewerAnnotateModel::~ViewerAnnotateModel() = default;

void ViewerAnnotateModel::setTool(std::optional<KVAnnoTool> tool) {
  tool_ = tool;
  emit changed();
}

// The index is kept as given and clamped only when colorHex reads it, so 9 yields the last palette
// entry.
void ViewerAnnotateModel::setColorIndex(int index) {
  colorIndex_ = index;
  emit changed();
}

void ViewerAnnotateModel::setStrokeIndex(int index) {
  strokeIndex_ = index;
  emit changed();
}

QString ViewerAnnotateModel::colorHex() const { return palette()[std::clamp(colorIndex_, 0, 4)]; }
double ViewerAnnotateModel::lineWidth() const { return kLineWidths[clampedStroke(strokeIndex_)]; }
double ViewerAnnotateModel::fontSize() const { return kFontSizes[clampedStroke(strokeIndex_)]; }
double ViewerAnnotateModel::mosaicBrush() const { return kMosaicBrushes[clampedStroke(strokeIndex_)]; }
double ViewerAnnotateModel::mosaicCell() const { return kMosaicCells[clampedStroke(strokeIndex_)]; }

// Derived from the items rather than counted, so it follows the history: with callouts 1, 2 and 3
// it gives 4, and after undoing the third it gives 3 again.
int ViewerAnnotateModel::nextNumber() const {
  int largest = 0;
  for (const KVAnnoItem& item : items_)
    if (item.tool == KVAnnoTool::number) largest = std::max(largest, item.number);
  return largest + 1;
}

void ViewerAnnotateModel::addItem(const KVAnnoItem& item) {
  // Tested before pushUndo, so a dropped item neither adds an empty undo step nor wipes the redo
  // history.
  if (!item.isMeaningful()) return;
  pushUndo();
  items_.push_back(item);
  emit changed();
}

// Records the list as it stands, so it must run before the change it makes undoable. It does not
// emit changed().
void ViewerAnnotateModel::pushUndo() {
  undoStack_.push_back(items_);
  // Drops the oldest snapshots beyond the limit: with 61 entries the range from begin to end - 60
  // holds just the first.
  if (undoStack_.size() > kUndoLimit) undoStack_.erase(undoStack_.begin(), undoStack_.end() - kUndoLimit);
  // After a new edit the undone states no longer follow from the current list.
  redoStack_.clear();
}

void ViewerAnnotateModel::undo() {
  if (undoStack_.empty()) return;
  std::vector<KVAnnoItem> restored = std::move(undoStack_.back());
  undoStack_.pop_back();
  redoStack_.push_back(std::move(items_));
  items_ = std::move(restored);
  emit changed();
}

void ViewerAnnotateModel::redo() {
  if (redoStack_.empty()) return;
  std::vector<KVAnnoItem> restored = std::move(redoStack_.back());
  redoStack_.pop_back();
  // Pushes directly, since pushUndo would clear the redo stack being walked. No trimming is
  // needed: each redo entry came off the undo stack, so the two together stay within the limit.
  undoStack_.push_back(std::move(items_));
  items_ = std::move(restored);
  emit changed();
}

// Builds the grid for a block size on first use and keeps it. base_ never changes after
// construction, so no entry goes stale. The cache owns the grid; callers must not delete it.
KVMosaicGrid* ViewerAnnotateModel::gridFor(int blockPx) {
  auto found = mosaicCache_.find(blockPx);
  if (found == mosaicCache_.end()) found = mosaicCache_.emplace(blockPx, KVMosaicGrid::make(base_, blockPx)).first;
  return found->second.get();
}

void ViewerAnnotateModel::drawAnnotations(QPainter& painter, const KVAnnoItem* draft) {
  // The explicit target rectangle makes one picture pixel one painter unit, whatever the image's
  // device pixel ratio.
  painter.drawImage(QRectF(0, 0, base_.width(), base_.height()), base_);
  drawItems(painter, draft);
}

void ViewerAnnotateModel::drawItems(QPainter& painter, const KVAnnoItem* draft) {
  // List order is stacking order: later items cover earlier ones, and the draft lies on top.
  for (const KVAnnoItem& item : items_) drawItem(painter, item);
  if (draft) drawItem(painter, *draft);
}

void ViewerAnnotateModel::drawItem(QPainter& painter, const KVAnnoItem& item) {
  // Highlights do not arise here: the toolbar offers no such tool.
  if (item.tool == KVAnnoTool::highlight) return;
  const MosaicGridLookup grids = [this](int blockPx) { return gridFor(blockPx); };
  // Keeps one item's painter changes from leaking into the next.
  painter.save();
  drawAnnotationItem(item, painter, grids, base_.width(), base_.height(), 1);
  painter.restore();
}

QImage ViewerAnnotateModel::render() {
  if (base_.width() < 1 || base_.height() < 1) return {};
  // The picture drawn unscaled over a clear bitmap of its own size is the picture itself in the
  // bitmap's format: one copying pass, without a painter over every pixel.
  QImage out = premultipliedCrop(base_, base_.rect());
  if (out.isNull()) return {};
  // Only tags the image as sRGB; the pixel values are not converted.
  out.setColorSpace(QColorSpace::SRgb);
  QPainter painter(&out);
  drawItems(painter);
  painter.end();
  return out;
}

void ViewerAnnotateModel::copyImage() {
  const QImage image = render();
  if (image.isNull()) return;
  auto* data = new QMimeData();
  data->setImageData(image);
  // The clipboard takes ownership of the data object.
  QGuiApplication::clipboard()->setMimeData(data);
  KVScreenshotToast::show(l10n::localizedString(QStringLiteral("desktop.viewer.toast.copied")), nullptr,
                          kCopiedToastSeconds);
}

bool ViewerAnnotateModel::writeImage(const QString& path) {
  const QImage image = render();
  if (image.isNull()) return false;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // Encoding in memory first means the target is not opened until the PNG is complete.
  if (!image.save(&buffer, "PNG") || png.isEmpty()) return false;
  QSaveFile file(path);
  // The chain stops at the first failure and counts a short write as one. Only commit() replaces
  // the target, so until then a file already at `path` keeps its content.
  const bool written = file.open(QIODevice::WriteOnly) && file.write(png) == png.size() && file.commit();
  if (!written) {
    appLog(KVLogLevel::error, QStringLiteral("标注图片保存失败: ") + path + QStringLiteral(" — ") + file.errorString(),
           QStringLiteral("viewer"));
    KVScreenshotToast::show(l10n::localizedString(QStringLiteral("desktop.viewer.toast.saveFailed")), nullptr,
                            kSaveFailedToastSeconds);
  }
  return written;
}

QFileDialog* ViewerAnnotateModel::saveImage(QWidget* parent) {
  if (base_.width() < 1 || base_.height() < 1) return nullptr;
  auto* dialog = new QFileDialog(parent);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->selectFile(QStringLiteral("annotated.png"));
  // The dialog deletes itself once closed, so the returned pointer is valid only until then.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog belongs to `parent` and may outlive the model; the guarded pointer then reads null
  // and nothing is written.
  QPointer<ViewerAnnotateModel> model = this;
  connect(dialog, &QFileDialog::fileSelected, dialog, [model](const QString& path) {
    if (model && !path.isEmpty()) model->writeImage(path);
  });
  // Returns at once; the write happens later, in the fileSelected handler.
  dialog->open();
  return dialog;
}

}  // namespace kelvane
