// The end block of an assistant turn card: once the turn has ended, the done footer of its images,
// or a card that says why it stopped, failed or was refused, with the follow-up actions that fit
// (retry, regenerate, redo a vectorisation, edit the prompt, choose another image); empty while the
// turn runs and after a plain chat answer.
//
// AITurnEndPresentation::make is the pure choice from the turn's state and what the view model
// says about the turn (AITurnEndInputs::read gathers that); AITurnEndBlock shows it.
//
// How the card uses it: create one AITurnEndBlock with the model, the turn key and the state as
// the last element of the card, and call setState() with every new state of the turn. The block
// keeps its content while the presentation stays the same (the done footer is updated in place,
// so its settled badge springs in once), and makes it anew only when the presentation changes. It
// is hidden while it shows nothing. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "ai_error_card.h"
#include "ai_turn_ui_state.h"

namespace kelvane {

class AIImageViewModel;
class AIDoneFooter;

// What the end block needs to know beyond the turn's state.
struct AITurnEndInputs {
  AITurnUIState state;
  bool vectorTurn = false;
  std::size_t doneImages = 0;
  bool canRetry = false;
  bool hasEcho = false;
  std::optional<bool> redoEnabled;        // none: no redo plan
  std::optional<qint64> vectorPoints;     // the price of one vectorisation, when known
  std::optional<qint64> walletAvailable;  // the wallet's available points, when it has a balance

  static AITurnEndInputs read(const AIImageViewModel& model, const QString& turnKey, const AITurnUIState& state);
};

struct AITurnEndButton {
  enum class Kind { retry, vectorRetry, chooseAnother, editPrompt, regenerate, redo };
  Kind kind = Kind::retry;
  QString title;
  QString icon;
  std::optional<QString> help;
  bool operator==(const AITurnEndButton&) const = default;
};

struct AITurnEndPresentation {
  enum class Kind { nothing, doneFooter, card, stoppedLine };
  Kind kind = Kind::nothing;
  // The card's content (kind card only).
  AIErrorCard::Tone tone = AIErrorCard::Tone::neutral;
  QString icon;
  QString title;
  std::optional<QString> message;
  std::optional<int> refunded;
  std::optional<QString> errorRef;
  std::vector<AITurnEndButton> buttons;
  bool operator==(const AITurnEndPresentation&) const = default;

  static AITurnEndPresentation make(const AITurnEndInputs& inputs);
};

// Two rules of the card around the end block, read when the card is rebuilt: the slow notice under
// the grid shows once a bitmap turn has drawn for 61 seconds or more (60 shows nothing); the frozen
// pill of the header shows the frozen points while the turn draws with at least one.
bool aiTurnShowsSlowNotice(AITurnPhase phase, bool vectorTurn, qint64 elapsedSeconds);
std::optional<qint64> aiTurnFrozenPill(AITurnPhase phase, qint64 frozenPoints);

class AITurnEndBlock : public QWidget {
  Q_OBJECT
 public:
  AITurnEndBlock(AIImageViewModel& model, QString turnKey, AITurnUIState state, QWidget* parent = nullptr);
  void setState(AITurnUIState state);

  const AITurnEndPresentation& presentation() const { return presentation_; }
  // The content shown now (none while nothing is).
  AIErrorCard* card() const { return card_; }
  AIDoneFooter* doneFooter() const { return footer_; }
  QWidget* stoppedLine() const { return line_; }
  // Runs a button of the card as its click does.
  void run(AITurnEndButton::Kind kind);

 private:
  void apply();
  void clear();

  AIImageViewModel& model_;
  QString turnKey_;
  AITurnUIState state_;
  AITurnEndPresentation presentation_;
  bool shown_ = false;
  AIErrorCard* card_ = nullptr;
  AIDoneFooter* footer_ = nullptr;
  QWidget* line_ = nullptr;
};

}  // namespace kelvane
