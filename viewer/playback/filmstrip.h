// The strip of previews along the bottom of a viewer window that browses several files: one cell
// per entry on the viewer's glass, the current one outlined, each naming its file in a tooltip; a
// click makes that entry current, and the strip scrolls the current cell to its centre whenever it
// changes. Only the cells near the visible part exist, each holding a cell-sized copy of its
// entry's picture; pictures come from the shared document cache, or are loaded into it away from
// the GUI thread. The current cell shows the window's document as soon as it is loaded. GUI thread.
#pragma once

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "theme.h"
#include "viewer_state.h"

namespace kelvane {

class KVViewerDocumentCache;

class ViewerFilmstrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kThumbHeight = 48;
  static constexpr double kSpacing = 8;
  static constexpr double kPadding = 8;
  static constexpr double kMaxWidth = 520;
  static constexpr int kScrollMs = 140;

  // Cells read and fill `cache` (the shared one when none is given).
  explicit ViewerFilmstrip(ViewerState* state, double thumbHeight = kThumbHeight,
                           KVViewerDocumentCache* cache = nullptr, QWidget* parent = nullptr);
  ~ViewerFilmstrip() override;

  // The width the strip's content asks for with `count` entries, capped at 520.
  static double contentWidth(int count, double thumbHeight);
  double cellWidth() const { return 1.35 * thumbHeight_; }
  double thumbHeight() const { return thumbHeight_; }

  QSize sizeHint() const override;
  // The strip on the glass: as wide as its content or the widget, centred, h + 16 tall.
  QRectF stripRect() const;
  // Where cell `index` is drawn now (it may lie outside the strip when scrolled away).
  QRectF cellRect(int index) const;
  // The cell under a point of the strip, or -1.
  int cellAt(QPointF position) const;

  double scrollOffset() const { return offset_; }
  double maxScrollOffset() const;
  // The offset that puts cell `index` in the middle of the strip (within the scroll range).
  double centredOffset(int index) const;
  bool scrolling() const { return scroll_.state() == QAbstractAnimation::Running; }

  // The cells that exist now, and whether a cell has a picture to show and which.
  int liveCellCount() const { return static_cast<int>(cells_.size()); }
  bool hasCell(int index) const { return cells_.contains(index); }
  QImage cellPicture(int index) const;
  // Bytes of the pictures the cells hold now.
  std::uint64_t pictureBytes() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Cell {
    QUrl url;
    QImage picture;  // cell-sized
    // The backdrop with the picture on it, cut to the cell's rounded shape, as last drawn.
    QImage face;
    qint64 faceOf = 0;
    KVViewerBackground faceBackground = KVViewerBackground::system;
    ui::ColorScheme faceScheme = ui::ColorScheme::light;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  };

  void follow();
  void setScrollOffset(double offset);
  // Makes the cells near the visible part and lets the others go.
  void syncCells();
  void startLoad(int index, Cell& cell);
  QSize pictureSize() const;
  // The current document's picture at cell size, made once per document.
  const QImage& currentDocumentPicture();
  // The cell's face for `picture`, made again only when the picture, backdrop or scheme changed.
  const QImage& cellFace(Cell& cell, const QImage& picture);

  QPointer<ViewerState> state_;
  double thumbHeight_;
  KVViewerDocumentCache* cache_;
  std::map<int, Cell> cells_;
  double offset_ = 0;
  int followedIndex_ = -1;
  // What the last repaint showed of the state; playback ticks change none of it.
  std::shared_ptr<const ViewerDocument> followedDocument_;
  KVViewerBackground followedBackground_ = KVViewerBackground::system;
  int pressedCell_ = -1;
  QVariantAnimation scroll_;
  std::shared_ptr<const ViewerDocument> currentDocument_;
  QImage currentPicture_;
};

// `picture` scaled to fit `size` (aspect kept); large pictures are sampled down first so that the
// GUI thread never filters millions of pixels for a preview.
QImage filmstripCellPicture(const QImage& picture, QSize size);

// Waits for the strip's loads under way (tests, shutdown).
void waitForFilmstripLoads();

}  // namespace kelvane
