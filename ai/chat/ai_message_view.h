// One row of the transcript, the turn of one turn key: the user's bubble (while the view model has
// an echo for the turn) above the assistant's card (while the store has a state for it), each
// fading in once when it first shows. The card follows the turn through its phases: the header (the
// assistant's name, the turn's time, its mode tag and, while drawing, the points frozen for it),
// the text (streaming with a caret while the turn thinks or types, selectable plain text after), the
// status row of the phase, the result grid with the notice of a slow drawing, and the end block.
//
// Both views are updated in place by sync() / setState() on every change of the view model: a
// streamed token changes the text of the one text view, and a part is made anew only when its kind
// changes. GUI thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include "ai_chat_rules.h"
#include "ai_image_view_model.h"
#include "theme.h"

class QVBoxLayout;

namespace kelvane {

class AIChatTag;
class AIPlainTextView;
class AIUserBubble;

class AIAssistantMessage : public QWidget {
  Q_OBJECT
 public:
  AIAssistantMessage(AIImageViewModel& model, ui::ColorScheme scheme, QString turnKey, AITurnUIState state,
                     bool reduceMotion = false, QWidget* parent = nullptr);
  // The turn's latest state; the clock-bound parts (time label, slow notice) are read again too.
  void setState(const AITurnUIState& state);
  const AITurnUIState& state() const { return state_; }
  const QString& turnKey() const { return turnKey_; }

  // The parts, for tests.
  QLabel* nameLabel() const { return name_; }
  QLabel* timeLabel() const { return time_; }
  AIChatTag* modeTag() const { return modeTag_; }
  AIChatTag* frozenPill() const { return frozen_; }
  // The text view of the current block (none without text).
  QWidget* textView() const { return text_; }
  AITurnTextBlock textBlock() const { return textKind_; }
  QWidget* statusRow() const { return status_; }
  AITurnStatusRow statusKind() const { return statusKind_; }
  QWidget* grid() const { return grid_; }
  QLabel* slowNotice() const { return slow_; }
  QWidget* endBlock() const { return end_; }

 private:
  void apply(bool force);
  void applyHeader();
  void applyText();
  void applyStatus();
  void applyGrid();
  void placeAt(QWidget* widget, int index);

  AIImageViewModel& model_;
  ui::ColorScheme scheme_;
  QString turnKey_;
  AITurnUIState state_;
  bool reduceMotion_;
  QVBoxLayout* column_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* time_ = nullptr;
  AIChatTag* modeTag_ = nullptr;
  AIChatTag* frozen_ = nullptr;
  AITurnModeTag modeKind_ = AITurnModeTag::none;
  QWidget* text_ = nullptr;
  AITurnTextBlock textKind_ = AITurnTextBlock::none;
  QWidget* status_ = nullptr;
  AITurnStatusRow statusKind_ = AITurnStatusRow::none;
  QWidget* grid_ = nullptr;
  QLabel* slow_ = nullptr;
  QWidget* end_ = nullptr;
};

class AIMessageView : public QWidget {
  Q_OBJECT
 public:
  AIMessageView(AIImageViewModel& model, QString turnKey, bool systemReduceMotion, QWidget* parent = nullptr);
  // Reads the echo and the state of the turn again and updates the bubble and the card; nothing
  // happens when none of what the row reads changed, unless `clockMoved` (the time label and the
  // slow notice read the clock).
  void sync(bool clockMoved = true);

  const QString& turnKey() const { return turnKey_; }
  AIUserBubble* bubble() const { return bubble_; }
  AIAssistantMessage* card() const { return card_; }

 private:
  AIImageViewModel& model_;
  QString turnKey_;
  bool reduceMotion_;
  QVBoxLayout* column_ = nullptr;
  AIUserBubble* bubble_ = nullptr;
  AIAssistantMessage* card_ = nullptr;
  // What the row read last: the echo kept for the turn, its stored record and its state.
  std::optional<AIUserEcho> keptEcho_;
  std::optional<AITurnInfo> keptInfo_;
  std::optional<AITurnUIState> keptState_;
  bool synced_ = false;
};

}  // namespace kelvane
