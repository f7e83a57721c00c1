/*
 * Decides when the transcript scrolls along and which blocks an assistant card shows for a turn.
 * The functions keep no state, so equal arguments give equal answers. The prompt's word becomes
 * the last part of the transcript signature, while the card rules read the turn's mode, phase,
 * text and slots.
 */
#include "ai_chat_rules.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace kelvane {

namespace {

// The finder starts at 0 and each further boundary ends one character, so "ab" stops at 1 and 2
// and counts 2.
qint64 graphemeCount(const QString& text) {
  if (text.isEmpty()) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qint64 count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

}  // namespace

// With a viewport of 600, an end at 839 is followed and one at 840 is not. An end inside the
// viewport gives a negative difference and is followed too.
bool aiFollowsNewContent(double contentBottom, double viewportHeight) {
  return contentBottom - viewportHeight < kAIFollowDistance;
}

QString aiConsentPromptWord(const AIConsentPrompt& prompt) {
  if (const auto* notice = prompt.as<AIConsentPrompt::Notice>())
    return notice->crossBorder ? QStringLiteral("notice+crossBorder") : QStringLiteral("notice");
  if (prompt.as<AIConsentPrompt::CrossBorder>()) return QStringLiteral("crossBorder");
  return QStringLiteral("notNeeded");
}

QString transcriptSignature(qint64 turnCount, const AITurnUIState* lastTurn, const QString& promptWord) {
  const QString bar = QStringLiteral("|");
  // Without a state for the last turn only two parts remain: three turns and no consent due give
  // "3|notNeeded".
  if (turnCount == 0 || !lastTurn) return QString::number(turnCount) + bar + promptWord;
  QString slotParts;
  for (const AISlotUI& slot : lastTurn->imageSlots)
    slotParts += aiSlotCardText(slot.card) + QString::number(slot.stage);
  return QString::number(turnCount) + bar + QString::number(graphemeCount(lastTurn->text)) + bar +
         aiTurnPhaseText(lastTurn->phase) + bar + slotParts + bar + promptWord;
}

AITurnModeTag AITurnCardRules::modeTag(const std::optional<QString>& mode) {
  // An empty optional equals neither word, so a turn without a mode falls through to none.
  if (mode == QLatin1String("direct")) return AITurnModeTag::direct;
  if (mode == QLatin1String("again")) return AITurnModeTag::again;
  return AITurnModeTag::none;
}

AITurnTextBlock AITurnCardRules::textBlock(const AITurnUIState& state) {
  if (state.text.isEmpty()) return AITurnTextBlock::none;
  if (state.phase == AITurnPhase::typing || state.phase == AITurnPhase::thinking) return AITurnTextBlock::streaming;
  return AITurnTextBlock::plain;
}

AITurnStatusRow AITurnCardRules::statusRow(const AITurnUIState& state, bool vectorTurn) {
  // Tested first, so that reconnecting hides the drawing and thinking rows; once the phase is no
  // longer active, no row is left.
  if (state.reconnecting) return isActivePhase(state.phase) ? AITurnStatusRow::reconnect : AITurnStatusRow::none;
  if (state.phase == AITurnPhase::drawing) return vectorTurn ? AITurnStatusRow::vector : AITurnStatusRow::draw;
  if (state.phase == AITurnPhase::thinking && state.text.isEmpty()) return AITurnStatusRow::thinking;
  return AITurnStatusRow::none;
}

bool AITurnCardRules::showsSlots(const AITurnUIState& state) {
  if (state.imageSlots.empty()) return false;
  if (state.phase == AITurnPhase::drawing || state.phase == AITurnPhase::done) return true;
  return std::any_of(state.imageSlots.begin(), state.imageSlots.end(),
                     [](const AISlotUI& slot) { return slot.card == AISlotUI::Card::done; });
}

qint64 AITurnCardRules::drawStep(const AITurnUIState& state) {
  std::optional<qint64> step;
  // The first drawing slot seeds the maximum: drawing slots at steps 1 and 2 give 2, whatever step
  // a finished slot holds.
  for (const AISlotUI& slot : state.imageSlots)
    if (slot.card == AISlotUI::Card::drawing) step = std::max(step.value_or(slot.step), slot.step);
  return step.value_or(3);
}

}  // namespace kelvane
