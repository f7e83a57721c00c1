#include "ai_turn_card_parts.h"

#include "ai_kit_paint.h"
#include "ai_plain_text_view.h"
#include "ai_vector_flow.h"
#include "ai_vector_status_row.h"
#include "ai_vector_turn_block.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

QWidget* AITurnCardParts::makeStreamingText(const AITurnUIState& state, bool reduceMotion, QWidget* parent) {
  Q_UNUSED(reduceMotion);
  auto* text = new AIPlainTextView(
      ui::uiFont(14), 7, 640, [] { return aikit::primaryText(ui::currentScheme()); }, parent);
  text->setPlain(state.text);
  return text;
}

void AITurnCardParts::updateStreamingText(QWidget* view, const AITurnUIState& state) {
  static_cast<AIPlainTextView*>(view)->setPlain(state.text);
}

QWidget* AITurnCardParts::makeStatusRow(AITurnStatusRow kind, AIImageViewModel& model, const QString& turnKey,
                                        const AITurnUIState& state, bool reduceMotion, QWidget* parent) {
  Q_UNUSED(reduceMotion);
  switch (kind) {
    case AITurnStatusRow::vector:
      return new AIVectorStatusRow(model, turnKey, AIVectorTurnBlock::shownSlot(state), parent);
    case AITurnStatusRow::none:
    case AITurnStatusRow::reconnect:
    case AITurnStatusRow::draw:
    case AITurnStatusRow::thinking: return nullptr;
  }
  return nullptr;
}

void AITurnCardParts::updateStatusRow(QWidget* row, AITurnStatusRow kind, const AITurnUIState& state) {
  if (kind == AITurnStatusRow::vector)
    static_cast<AIVectorStatusRow*>(row)->setSlot(AIVectorTurnBlock::shownSlot(state));
}

QWidget* AITurnCardParts::makeGrid(AIImageViewModel& model, const QString& turnKey, const AITurnUIState& state,
                                   QWidget* parent) {
  if (isVectorTurn(model, turnKey)) return new AIVectorTurnBlock(model, turnKey, state, parent);
  return nullptr;
}

void AITurnCardParts::updateGrid(QWidget* grid, const AITurnUIState& state) {
  if (auto* block = qobject_cast<AIVectorTurnBlock*>(grid)) block->setState(state);
}

QWidget* AITurnCardParts::makeEndBlock(AIImageViewModel& model, const QString& turnKey, const AITurnUIState& state,
                                       bool reduceMotion, QWidget* parent) {
  Q_UNUSED(model);
  Q_UNUSED(turnKey);
  Q_UNUSED(state);
  Q_UNUSED(reduceMotion);
  Q_UNUSED(parent);
  return nullptr;
}

void AITurnCardParts::updateEndBlock(QWidget* block, const AITurnUIState& state) {
  Q_UNUSED(block);
  Q_UNUSED(state);
}

}  // namespace kelvane
