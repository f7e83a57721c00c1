// The selection surface over the image of a live text panel: it knows where every recognised word
// lies and lets the user select words like text in a document. A press and drag selects the words
// between the press and the pointer, a double click one word, a triple click a whole line; a right
// click opens a menu with copy, copy all and close. The selected part of each line is one rounded
// bar in the desktop's accent colour, and the cursor becomes a text cursor near words. The layer
// holds no text: it mirrors the model's tokens and selection and asks the model for every change.
#pragma once

#include <QElapsedTimer>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "live_text_model.h"

#include <QMenu>

namespace kelvane {

class OCRSelectionLayer : public QWidget {
  Q_OBJECT
 public:
  // Words within this distance of a press still take part in it; the text cursor shows within
  // kCursorDistance of a word.
  static constexpr double kWordDistance = 12;
  static constexpr double kAnchorDistance = 18;
  static constexpr double kCursorDistance = 4;
  static constexpr double kHighlightOpacity = 0.32;

  // Follows `model` (tokens and selection) and writes its selection; `onClose` closes the panel.
  OCRSelectionLayer(OCRLiveModel* model, std::function<void()> onClose, QWidget* parent = nullptr);

  // The word under `point` (inside its box grown by 2 on every side; the first such word wins) or
  // else the nearest one, when it lies at most `maxDistance` away; a negative distance takes the
  // nearest whatever its distance. None without words.
  static std::optional<int> tokenIndex(const std::vector<QRectF>& rects, QPointF point, double maxDistance);
  std::optional<int> tokenIndex(QPointF point, double maxDistance) const;

  const std::vector<QRectF>& tokenRects() const { return tokenRects_; }
  const std::vector<int>& tokenLines() const { return tokenLines_; }
  std::optional<OCRTokenSelection> selection() const { return selection_; }
  bool hasSelection() const { return selection_.has_value(); }
  std::optional<int> anchor() const { return anchor_; }

  // The bars the highlight draws, one per selected part of a line, in the layer's coordinates.
  std::vector<QRectF> highlightBars() const;
  // The pixels a bar's painting may touch.
  static QRect barArea(const QRectF& bar);

  // A new context menu (copy enabled only with a selection, copy all, close); the menu shown by the
  // last right click while it is open.
  QMenu* makeContextMenu();
  QMenu* openMenu() const { return menu_; }

  // What the layer asks of its owner; empty ones do nothing.
  std::function<void(std::optional<OCRTokenSelection>)> onSelectionChange;
  std::function<void()> onCopySelection;
  std::function<void()> onCopyAll;
  std::function<void()> onCloseRequest;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Tokens changed: everything is taken again and repainted. Selection changed: only the bars
  // that appear, vanish or change are repainted.
  void syncTokens();
  void syncSelection();
  void press(QPointF at, int clickCount);
  void drag(QPointF at);
  void updateCursor(QPointF at);
  void requestSelection(std::optional<OCRTokenSelection> selection);

  QPointer<OCRLiveModel> model_;
  std::vector<QRectF> tokenRects_;
  std::vector<int> tokenLines_;
  std::optional<OCRTokenSelection> selection_;
  std::optional<int> anchor_;
  QPointF downPoint_;
  // Click counting: the platform reports double clicks; a press soon after one near it is a triple.
  int clickCount_ = 0;
  qulonglong lastPressTime_ = 0;
  QPointF lastPressPoint_;
  QPointer<QMenu> menu_;
};

}  // namespace kelvane
