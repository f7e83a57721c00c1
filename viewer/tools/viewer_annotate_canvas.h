// The drawing surface of the viewer's annotate sheet: shows the model's picture fitted into its
// bounds (enlarged when small) with every item and the one being drawn, turns presses and drags
// into items, places new texts through an inline field and sets the tool's cursor. With no tool it
// takes no mouse input at all, so clicks reach whatever lies beneath. It changes the model only by
// handing it finished items. Widget coordinates are top-down; items are in picture pixels. GUI
// thread only.
#pragma once

#include <QImage>
#include <QLineEdit>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

#include "anno_model.h"

namespace kelvane {

class ViewerAnnotateModel;

// The inline field of a new text: Return or losing the focus ends it (kept), Escape discards it.
class ViewerAnnotateTextField : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;

 signals:
  void discarded();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class ViewerAnnotateCanvas : public QWidget {
  Q_OBJECT
 public:
  // The border and the smallest width of the inline field; the field is this much wider than its
  // text.
  static constexpr const char* kFieldBorderHex = "#F97066";
  static constexpr double kFieldMinimumWidth = 120;
  static constexpr double kFieldTextMargin = 28;

  explicit ViewerAnnotateCanvas(ViewerAnnotateModel* model, QWidget* parent = nullptr);
  ~ViewerAnnotateCanvas() override;

  // The picture's fitted rectangle in the widget and its display scale.
  struct Layout {
    QRectF rect;
    double scale = 1;
  };
  Layout imageLayout() const;
  // A widget point as a picture point, clamped to the picture.
  QPointF imagePoint(QPointF viewPoint) const;

  const std::optional<KVAnnoItem>& draft() const { return draft_; }
  ViewerAnnotateTextField* activeField() const { return activeField_; }
  QPointF activeTextTopLeft() const { return activeTextTL_; }

  // Opens the inline field with its top-left corner at picture point `p` (committing any open one).
  void beginText(QPointF p);
  // Closes the inline field, adding its trimmed text as an item when `keep` and not blank.
  void commitText(bool keep);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Follows the Shift key for the mosaic cursor, wherever the keyboard focus is.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void fitActiveField();
  void updateCursor(std::optional<QPointF> pointer, Qt::KeyboardModifiers modifiers);
  // The picture at view size with the kept items over it, remade after a change of the model or
  // the size; a repaint while drawing lays only the draft over it.
  const QImage& settledLayer();

  QPointer<ViewerAnnotateModel> model_;
  std::optional<KVAnnoItem> draft_;
  QPointF dragOrigin_;
  QPointer<ViewerAnnotateTextField> activeField_;
  QPointF activeTextTL_;
  QImage scaledBase_;
  QImage settled_;
  bool settledValid_ = false;
};

}  // namespace kelvane
