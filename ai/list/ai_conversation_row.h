// One conversation in the list beside the chat: its title (the search match marked, one line cut
// at the tail), the live dot while its turn runs, and a delete button that shows while the pointer
// is over the row. A click opens the conversation; the delete button and the row's context menu ask
// to delete it. The row holds only its hover state; what it shows is given by the list.
#pragma once

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <vector>

#include "ai_title_highlight.h"
#include "hover.h"
#include "rules.h"

namespace kelvane {

// A 7 point dot whose ring grows from its edge and fades every 1.4 s; still, without the ring, while
// motion is reduced. The ring needs room around the dot, so the widget is larger than the dot.
class AILivePulseDot : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kDot = 7;
  explicit AILivePulseDot(QWidget* parent = nullptr);
  bool pulsing() const { return pulse_.state() == QAbstractAnimation::Running; }
  // 0 at the start of a beat (the ring at the dot's edge, faint), towards 1 (wide and gone).
  double progress() const { return progress_; }
  QSize sizeHint() const override { return {13, 13}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QVariantAnimation pulse_;
  double progress_ = 0.0;
};

// The row's delete button: a trash symbol, red on a soft red square while hovered.
class AIRowDeleteButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit AIRowDeleteButton(QWidget* parent = nullptr);
  bool hovering() const { return hovering_; }
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  // How much of the button shows, 0 to 1 (the row's hover).
  void setShown(double level);
  double shown() const { return shown_; }
  void setOnHover(std::function<void(bool)> onHover) { onHover_ = std::move(onHover); }
  QSize sizeHint() const override { return {26, 26}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::HoverTracker* tracker_ = nullptr;
  bool hovering_ = false;
  double shown_ = 0.0;
  std::function<void(bool)> onHover_;
};

// To assistive technologies a row is a button (selected while its conversation is open) whose
// default action opens the conversation and whose "delete" action asks to delete it.
class AIConversationRow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 38;
  struct Inputs {
    AIConversationMatch match;
    bool selected = false;
    bool live = false;
    std::function<void()> onOpen{};
    std::function<void()> onDelete{};
  };
  explicit AIConversationRow(Inputs inputs, QWidget* parent = nullptr);

  // New contents for the same row; its hover state stays.
  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return inputs_; }
  const QString& sessionId() const { return inputs_.match.session.sessionId; }
  std::vector<AITitlePiece> pieces() const { return titlePieces(inputs_.match.session.title, inputs_.match.highlight); }

  AILivePulseDot* liveDot() const { return dot_; }
  AIRowDeleteButton* deleteButton() const { return delete_; }
  // The context menu while it is open.
  QMenu* contextMenu() const { return menu_; }
  // Opens the context menu at a global position (what a right click does).
  void openContextMenu(const QPoint& globalPos);
  // What a click on the row's body and the delete button do (assistive technologies' actions too).
  void open();
  void askToDelete();
  bool rowHover() const { return rowHover_; }
  // The hover look's strength, 0 to 1 (it eases over 140 ms).
  double hoverLevel() const { return hoverLevel_; }
  // Where the title is drawn.
  QRectF titleRect() const;

  QSize sizeHint() const override { return {200, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyInputs();
  void placeChildren();
  void followHover();
  bool inBody(const QPointF& at) const;

  Inputs inputs_;
  AIRowDeleteButton* delete_ = nullptr;
  AILivePulseDot* dot_ = nullptr;
  QPointer<QMenu> menu_;
  bool rowHover_ = false;
  bool pressedInBody_ = false;
  double hoverLevel_ = 0.0;
  QVariantAnimation hoverFade_;
};

}  // namespace kelvane
