// The image results of one assistant turn: AIImageGrid lays out one AIImageCard per slot of the
// turn, in rows of one or two cards sized from the turn's aspect ratio (a vectorise turn shows the
// vector turn block instead). A card follows its slot: while drawing the shimmer, the latest
// partial preview and the edge glow; once done the delivered thumbnail with, under the pointer,
// the on-image buttons (save, copy, edit as reference) and the menu (zoom, again, report when the
// service enables reports); a click opens the lightbox; a failed slot shows the points given back.
//
// How the card uses it: create one AIImageGrid with the model, the turn key and the state when the
// turn first has slots to show, and call setState() with every new state of the turn; the grid
// updates its cards in place (a card is made once per slot index and kept while the slot is part
// of the state) and never rebuilds them. Every action is an operation of the view model. GUI
// thread only.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <map>
#include <optional>

#include "ai_turn_ui_state.h"

class QGraphicsOpacityEffect;
class QMenu;

namespace kelvane {

class AIImageViewModel;
class AIAsyncImage;
class AIOnImageButton;
class AIOnImageMenu;
class AIVectorTurnBlock;
namespace ui {
class EdgeAuraGlow;
class HoverTracker;
}  // namespace ui

// The sweeping light band of a card that is still drawing; a still fill under reduced motion.
class AIShimmer : public QWidget {
  Q_OBJECT
 public:
  explicit AIShimmer(QWidget* parent = nullptr);
  // The band's horizontal offset now.
  double bandOffset() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The delivered overlay of a card: the click target over the whole card and the toolbar. It is
// the one accessibility element of a delivered image (a button with four named actions).
class AIImageCardOverlay : public QAbstractButton {
  Q_OBJECT
 public:
  explicit AIImageCardOverlay(QWidget* parent);
  bool hovering() const;

 protected:
  void paintEvent(QPaintEvent*) override {}

 private:
  friend class AIImageCard;
  ui::HoverTracker* tracker_ = nullptr;
};

class AIImageCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kRadius = 14;

  AIImageCard(AIImageViewModel& model, QString turnKey, AISlotUI slot, std::optional<int> doneIndex, bool running,
              double radius = kRadius, QWidget* parent = nullptr);
  void setSlot(AISlotUI slot, std::optional<int> doneIndex, bool running);
  const AISlotUI& slot() const { return slot_; }
  std::optional<int> doneIndex() const { return doneIndex_; }
  bool running() const { return running_; }

  // The actions of the buttons, the menu and the accessibility actions.
  void zoom();
  void save();
  void copy();
  void editAsReference();
  void again();
  void report();
  // Fills the on-image menu: zoom, again and, when the service enables reports, a divider and
  // report.
  void fillMenu(QMenu& menu);
  // The label of the delivered image: its place among the turn's delivered images, from 1.
  QString imageLabel() const;

  // The layers present now (none while absent).
  AIShimmer* shimmer() const { return shimmer_; }
  AIAsyncImage* partialImage() const { return partial_; }
  AIAsyncImage* deliveredImage() const { return delivered_; }
  QWidget* failedView() const { return failed_; }
  ui::EdgeAuraGlow* glow() const { return glow_; }
  // The glow's opacity now, and the one it fades to (1 running, 0.85 reconnecting, 0 gone).
  double glowOpacity() const;
  double glowTarget() const { return glowTarget_; }
  AIImageCardOverlay* overlay() const { return overlay_; }
  QWidget* toolbar() const { return toolbar_; }
  double toolbarOpacity() const;
  AIOnImageButton* saveButton() const { return saveButton_; }
  AIOnImageButton* copyButton() const { return copyButton_; }
  AIOnImageButton* editButton() const { return editButton_; }
  AIOnImageMenu* menuButton() const { return menuButton_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply(bool cardChanged);
  void place();
  void setHovering(bool hovering);

  AIImageViewModel& model_;
  QString turnKey_;
  AISlotUI slot_;
  std::optional<int> doneIndex_;
  bool running_ = false;
  double radius_;
  QWidget* content_ = nullptr;
  QGraphicsOpacityEffect* contentFade_ = nullptr;
  QVariantAnimation contentAnimation_;
  AIShimmer* shimmer_ = nullptr;
  AIAsyncImage* partial_ = nullptr;
  std::optional<QString> partialUrl_;
  AIAsyncImage* delivered_ = nullptr;
  std::optional<QString> deliveredUrl_;
  QWidget* failed_ = nullptr;
  ui::EdgeAuraGlow* glow_ = nullptr;
  QGraphicsOpacityEffect* glowFade_ = nullptr;
  QVariantAnimation glowAnimation_;
  double glowTarget_ = -1;
  AIImageCardOverlay* overlay_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QGraphicsOpacityEffect* toolbarFade_ = nullptr;
  QVariantAnimation toolbarAnimation_;
  double toolbarShown_ = 0;
  AIOnImageButton* saveButton_ = nullptr;
  AIOnImageButton* copyButton_ = nullptr;
  AIOnImageButton* editButton_ = nullptr;
  AIOnImageMenu* menuButton_ = nullptr;
  QWidget* frame_ = nullptr;
};

class AIImageGrid : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kSpacing = 8;

  // Width over height of the turn's cards: the plan's size, else its ratio word (square 1,
  // portrait 2/3, landscape 1.5), else the first slot's image size, else 1.
  static double slotAspectRatio(const AITurnUIState& state);
  static int columns(std::size_t count);
  // The grid's widest: one card (or none) 300 when portrait, else 400; two 520; more 460.
  static double maxWidth(std::size_t count, double ratio);
  // The slot's place among the turn's done slots, none when it is not done.
  static std::optional<int> doneIndex(const AITurnUIState& state, qint64 slotIndex);
  // The turn draws and its stream is connected.
  static bool running(const AITurnUIState& state);
  // The cards' rectangles at a width, in slot order.
  static std::vector<QRectF> cardRects(std::size_t count, double ratio, double width);

  AIImageGrid(AIImageViewModel& model, QString turnKey, AITurnUIState state, QWidget* parent = nullptr);
  void setState(AITurnUIState state);
  const AITurnUIState& state() const { return state_; }

  // The cards by slot index, and the vector block of a vectorise turn (none otherwise).
  const std::map<qint64, AIImageCard*>& cards() const { return cards_; }
  AIImageCard* card(qint64 slotIndex) const;
  AIVectorTurnBlock* vectorBlock() const { return vector_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply();
  void place();

  AIImageViewModel& model_;
  QString turnKey_;
  AITurnUIState state_;
  std::map<qint64, AIImageCard*> cards_;
  AIVectorTurnBlock* vector_ = nullptr;
};

}  // namespace kelvane
