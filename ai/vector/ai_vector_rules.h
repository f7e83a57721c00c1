// The pure rules of the vectorisation mode of the composer: how a precheck verdict is shown, what
// blocks sending, how a refused create-turn request is answered, how a finished vectorisation is
// run again, whether a turn is a vectorisation turn and the template's sample picture. No state,
// no clock, no file or network: any thread may call them.
#pragma once

#include <QMap>
#include <QString>

#include <optional>
#include <vector>

#include "ai_catalog_records.h"
#include "ai_error_catalog.h"
#include "ai_turn_records.h"
#include "ai_turn_ui_state.h"
#include "ai_vector_format.h"
#include "rules.h"

namespace kelvane {

enum class AIVectorTone { success, warning, error, neutral };
QString aiVectorToneRaw(AIVectorTone tone);

// A precheck under way (no verdict) or the verdict it gave.
struct AIVectorPrecheckStatus {
  std::optional<AIVectorCheck> checked;

  static AIVectorPrecheckStatus pending() { return {}; }
  static AIVectorPrecheckStatus of(AIVectorCheck check) { return {std::move(check)}; }
  bool isPending() const { return !checked; }
  bool operator==(const AIVectorPrecheckStatus&) const = default;
};

struct AIVectorCheckDisplay {
  std::optional<QString> labelKey;
  AIVectorTone tone = AIVectorTone::neutral;
  bool sendAllowed = false;
  bool needsConfirm = false;
  // The class the user acknowledges by confirming: sent as the turn's "vector_ack".
  std::optional<QString> ack;
  // The key prefix of the confirmation dialog.
  std::optional<QString> confirmKey;
  std::vector<QString> hintKeys;

  static AIVectorCheckDisplay make(const AIVectorPrecheckStatus& status);
  bool operator==(const AIVectorCheckDisplay&) const = default;
};

enum class AIVectorComposerBlocker {
  needImage,
  tooManyImages,
  precheckPending,
  precheckBlock,
  textTooLong,
  insufficientPoints
};
QString aiVectorComposerBlockerRaw(AIVectorComposerBlocker blocker);
std::optional<AIVectorComposerBlocker> parseAIVectorComposerBlocker(const QString& raw);

struct AIVectorComposerState {
  bool sendEnabled = false;
  std::optional<AIVectorComposerBlocker> blocker;
  bool needsConfirm = false;
  bool addSlotVisible = false;
  std::optional<QString> noticeKey;
  std::vector<qint64> costArgs;
  std::optional<std::vector<qint64>> insufficientArgs;
  bool openPickerOnSelect = false;

  // The first blocker in the order: no source, too many sources, precheck pending, verdict "block",
  // text too long, not enough points.
  static AIVectorComposerState make(qint64 sourceCount, qint64 textLength, qint64 available, qint64 cost,
                                    const std::optional<AIVectorPrecheckStatus>& status, qint64 maxImages,
                                    qint64 maxTextLength);
  bool operator==(const AIVectorComposerState&) const = default;
};

struct AIVectorCreateTurnErrorPlan {
  bool frozen = false;
  std::optional<AIVectorCheck> updatedCheck;
  std::optional<AIVectorCheckDisplay> display;
  std::optional<QString> confirmKey;
  std::optional<QString> resendAck;
  bool refreshCatalog = false;
  std::optional<QString> errorPrefix;

  // None for a failure this rule does not answer (the caller shows its ordinary failure).
  static std::optional<AIVectorCreateTurnErrorPlan> make(int status, const std::optional<AIErrorBody>& body);
  bool operator==(const AIVectorCreateTurnErrorPlan&) const = default;
};

struct AIVectorRedoPlan {
  bool enabled = false;
  std::optional<QString> disabledKey;
  std::optional<qint64> templateId;
  std::vector<AIRefInput> refs;
  QString text;
  QMap<QString, QString> vars;
  QString pointsSource = QStringLiteral("feature_points.vectorize");

  // `baseVars`: the defaults of the current vectorisation template (empty without one).
  static AIVectorRedoPlan make(const AITurnInfo& turn, const QMap<QString, QString>& baseVars);
  bool operator==(const AIVectorRedoPlan&) const = default;
};

// The send button of the vectorisation mode, from the composer's send verdict and the vectorisation
// composer state; `cost` is the price of one vectorisation. An empty text does not block it.
AISendButtonModel vectorSendButtonModel(const AISendVerdict& verdict, const AIVectorComposerState& state, qint64 cost);

// The slots decide first (a vector progress or a delivered vector image), then the catalogue
// template of `templateId`, then `templateKind`.
bool vectorTurnMatches(const std::optional<AITurnUIState>& state, std::optional<qint64> templateId,
                       const std::optional<QString>& templateKind, const std::vector<AITemplate>& templates);

// The template's sample picture when it is the vectorisation template.
std::optional<QString> vectorSampleURL(const AITemplate& templ);

}  // namespace kelvane
