/*
 * Makes and updates the card's parts through plain QWidget pointers: a make function builds one
 * concrete view, and its update partner casts the pointer back with an unchecked static_cast. The
 * caller must therefore hand an update the widget that the matching make function returned, and
 * for a status row the same kind as well. Nothing is stored here; text, slot, step or the whole
 * turn state is read from the AITurnUIState of the call. The two functions at the end pass the
 * phase on to shared rules.
 */
#include "ai_turn_card_parts.h"

#include "ai_image_grid.h"
#include "ai_send_flow.h"
#include "ai_turn_end_block.h"
#include "ai_turn_status_rows.h"
#include "ai_vector_status_row.h"
#include "ai_vector_turn_block.h"

namespace kelvane {

QWidget* AITurnCardParts::makeStreamingText(const AITurnUIState& state, bool reduceMotion, QWidget* parent) {
  // The text reads the motion setting from the animation driver when it paints.
  Q_UNUSED(reduceMotion);
  return new AIStreamingText(state.text, parent);
}

void AITurnCardParts::updateStreamingText(QWidget* view, const AITurnUIState& state) {
  static_cast<AIStreamingText*>(view)->setText(state.text);
}

QWidget* AITurnCardParts::makeStatusRow(AITurnStatusRow kind, AIImageViewModel& model, const QString& turnKey,
                                        const AITurnUIState& state, bool reduceMotion, QWidget* parent) {
  Q_UNUSED(reduceMotion);
  switch (kind) {
    case AITurnStatusRow::reconnect: {
      // The banner can outlive the model. The QPointer turns null when the model is destroyed, and
      // the callback then does nothing; the key is captured by value because the parameter is a
      // reference.
      QPointer<AIImageViewModel> owner(&model);
      return new AIReconnectBanner(
          [owner, turnKey] {
            if (owner) resumeFollowing(*owner, turnKey);
          },
          parent);
    }
    case AITurnStatusRow::vector:
      return new AIVectorStatusRow(model, turnKey, AIVectorTurnBlock::shownSlot(state), parent);
    case AITurnStatusRow::draw:
      return new AIDrawStatusRow(model, turnKey, static_cast<int>(AITurnCardRules::drawStep(state)), parent);
    case AITurnStatusRow::thinking: return new AIThinkingRow(parent);
    case AITurnStatusRow::none: return nullptr;
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return nullptr;
}

void AITurnCardParts::updateStatusRow(QWidget* row, AITurnStatusRow kind, const AITurnUIState& state) {
  // The reconnect and thinking rows take nothing from the state, so they are left alone, and a
  // null row is fine for the kind none.
  if (kind == AITurnStatusRow::vector)
    static_cast<AIVectorStatusRow*>(row)->setSlot(AIVectorTurnBlock::shownSlot(state));
  if (kind == AITurnStatusRow::draw)
    static_cast<AIDrawStatusRow*>(row)->setStep(static_cast<int>(AITurnCardRules::drawStep(state)));
}

QWidget* AITurnCardParts::makeGrid(AIImageViewModel& model, const QString& turnKey, const AITurnUIState& state,
                                   QWidget* parent) {
  // A vectorisation turn's grid holds the vector turn block in place of its cards.
  return new AIImageGrid(model, turnKey, state, parent);
}

void AITurnCardParts::updateGrid(QWidget* grid, const AITurnUIState& state) {
  static_cast<AIImageGrid*>(grid)->setState(state);
}

QWidget* AITurnCardParts::makeEndBlock(AIImageViewModel& model, const QString& turnKey, const AITurnUIState& state,
                                       bool reduceMotion, QWidget* parent) {
  Q_UNUSED(reduceMotion);
  return new AITurnEndBlock(model, turnKey, state, parent);
}

void AITurnCardParts::updateEndBlock(QWidget* block, const AITurnUIState& state) {
  static_cast<AITurnEndBlock*>(block)->setState(state);
}

bool AITurnCardParts::showsSlowNotice(const AITurnUIState& state, bool vectorTurn, qint64 drawElapsedSeconds) {
  return aiTurnShowsSlowNotice(state.phase, vectorTurn, drawElapsedSeconds);
}

std::optional<qint64> AITurnCardParts::frozenPill(const AITurnUIState& state) {
  return aiTurnFrozenPill(state.phase, state.frozenPoints);
}

}  // namespace kelvane
