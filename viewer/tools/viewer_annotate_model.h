// The state of annotating a viewer's picture: the chosen tool, colour and stroke size, the items
// drawn so far with their undo and redo history, the drawing pass over the picture, and the
// flattened image that copy and save export. Item geometry is in pixels of the picture, top-left
// origin, y downwards. GUI thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "anno_model.h"
#include "mosaic_grid.h"

class QFileDialog;
class QPainter;
class QWidget;

namespace kelvane {

class ViewerAnnotateModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kUndoLimit = 60;
  static constexpr double kCopiedToastSeconds = 1.4;
  static constexpr double kSaveFailedToastSeconds = 3;

  explicit ViewerAnnotateModel(QImage base, QObject* parent = nullptr);
  ~ViewerAnnotateModel() override;

  static const std::array<QString, 5>& palette();

  const QImage& base() const { return base_; }
  std::optional<KVAnnoTool> tool() const { return tool_; }
  int colorIndex() const { return colorIndex_; }
  int strokeIndex() const { return strokeIndex_; }
  const std::vector<KVAnnoItem>& items() const { return items_; }
  bool canUndo() const { return !undoStack_.empty(); }
  bool canRedo() const { return !redoStack_.empty(); }
  int undoDepth() const { return static_cast<int>(undoStack_.size()); }

  void setTool(std::optional<KVAnnoTool> tool);
  void setColorIndex(int index);
  void setStrokeIndex(int index);

  // The palette entry and the stroke presets of the clamped indices. Line width and text size are
  // picture pixels; the mosaic brush and cell are sizes on screen.
  QString colorHex() const;
  double lineWidth() const;
  double fontSize() const;
  double mosaicBrush() const;
  double mosaicCell() const;
  // One more than the largest callout number; 1 without callouts.
  int nextNumber() const;

  // Keeps a finished item when it is worth keeping (recording an undo step), else drops it.
  void addItem(const KVAnnoItem& item);
  void pushUndo();
  void undo();
  void redo();

  // The picture and the items (then `draft`) over a painter in the picture's pixels.
  void drawAnnotations(QPainter& painter, const KVAnnoItem* draft = nullptr);
  // The items (then `draft`) alone, for a surface that lays the picture down itself.
  void drawItems(QPainter& painter, const KVAnnoItem* draft = nullptr);
  void drawItem(QPainter& painter, const KVAnnoItem& item);
  // The picture with every item burnt in at full size; null for an empty picture.
  QImage render();
  // Puts the flattened picture on the clipboard as a PNG image and confirms with a toast.
  void copyImage();
  // Writes the flattened picture as a PNG to `path` through a temporary file; a failure shows the
  // save-failed toast and is logged. True when written.
  bool writeImage(const QString& path);
  // Opens a save dialog over `parent` proposing "annotated.png" and returns it (null for an empty
  // picture); accepting it writes the picture there. The sheet stays usable meanwhile.
  QFileDialog* saveImage(QWidget* parent);

 signals:
  void changed();

 private:
  KVMosaicGrid* gridFor(int blockPx);

  QImage base_;
  std::optional<KVAnnoTool> tool_;
  int colorIndex_ = 0;
  int strokeIndex_ = 1;
  std::vector<KVAnnoItem> items_;
  std::vector<std::vector<KVAnnoItem>> undoStack_;
  std::vector<std::vector<KVAnnoItem>> redoStack_;
  std::map<int, std::unique_ptr<KVMosaicGrid>> mosaicCache_;
};

}  // namespace kelvane
