// What the chat column and the turn card decide without drawing anything: whether the transcript
// follows new content, the signature whose change starts that decision, and which parts of an
// assistant card a turn state calls for. Pure functions of their arguments.
#pragma once

#include <QString>

#include <optional>

#include "ai_turn_ui_state.h"
#include "rules.h"

namespace kelvane {

// The column follows new content only while the end of the transcript lies less than this many
// pixels below the bottom edge of the visible area.
inline constexpr double kAIFollowDistance = 240.0;

// `contentBottom`: the bottom of the transcript's end anchor measured from the top of the visible
// area; `viewportHeight`: the visible area's height.
bool aiFollowsNewContent(double contentBottom, double viewportHeight);

// A stable word for each consent prompt ("notNeeded", "notice", "notice+crossBorder", "crossBorder").
QString aiConsentPromptWord(const AIConsentPrompt& prompt);

// Changes whenever the visible end of the transcript changes: the number of turns, and for the last
// turn (when it has a state) the length of its text in user-perceived characters, its phase and each
// slot's card and stage; then the consent prompt's word.
QString transcriptSignature(qint64 turnCount, const AITurnUIState* lastTurn, const QString& promptWord);

// The parts of an assistant card.
enum class AITurnModeTag { none, direct, again };
enum class AITurnTextBlock { none, streaming, plain };
enum class AITurnStatusRow { none, reconnect, vector, draw, thinking };

struct AITurnCardRules {
  // "direct" and "again" by exact comparison; anything else, or none, has no tag.
  static AITurnModeTag modeTag(const std::optional<QString>& mode);
  static AITurnTextBlock textBlock(const AITurnUIState& state);
  static AITurnStatusRow statusRow(const AITurnUIState& state, bool vectorTurn);
  // False without slots; true while drawing or done; otherwise when a slot is done.
  static bool showsSlots(const AITurnUIState& state);
  // The largest step among drawing slots; 3 when none draws.
  static qint64 drawStep(const AITurnUIState& state);
};

}  // namespace kelvane
