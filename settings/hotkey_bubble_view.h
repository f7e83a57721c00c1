// The feedback bubble of the hot-key settings: a small speech bubble under a row's combination
// control saying that a combination is being recorded, was saved, was saved but is held by another
// program, or was refused and why. Its arrow points up 62 px left of the bubble's right edge. The
// widget keeps room around the bubble for the arrow and the shadow; the pane places it so that the
// bubble itself (bodyRect) lines up under the control. Hidden from assistive technologies: the
// model announces the same texts.
#pragma once

#include <QPainterPath>
#include <QWidget>

#include "hotkey_panel_model.h"

namespace kelvane {

// The arrow in `r`: bottom-left, top-middle, bottom-right, and back to the start when closed.
QPainterPath bubbleArrowPath(const QRectF& r, bool closed);

class KVHotKeyBubbleView : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kArrowRightInset = 62.0;

  explicit KVHotKeyBubbleView(QWidget* parent = nullptr);

  void setBubble(const KVHotKeyBubble& bubble);
  const KVHotKeyBubble& bubble() const { return bubble_; }
  // The widest the bubble may be; its text wraps inside.
  void setMaximumBubbleWidth(double width);

  // The bubble's own rectangle inside the widget (without arrow and shadow room).
  QRectF bodyRect() const;
  // Where the arrow is drawn: its right end 62 px left of the bubble's right edge, its apex 4.7 px
  // above the top edge and its base 1 px below it.
  QRectF arrowRect() const;
  // Room around the bubble: the arrow above, the shadow on every side.
  QMargins outerMargins() const;
  // The kind's symbol name and text, as drawn.
  QString symbolName() const;
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void relayout();
  QSizeF bodySize() const;

  KVHotKeyBubble bubble_;
  double maxWidth_ = 320.0;
};

}  // namespace kelvane
