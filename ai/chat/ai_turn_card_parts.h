// The views of the turn folder (ai/turn) that the assistant card places, made and updated in one
// place: the streaming text, the status row of the moment, the result grid and the end block. The
// card keeps each one for as long as its kind stays the same and hands it every new turn state
// (update in place, never a rebuild on a streamed token); a change of kind replaces the widget.
// A vectorisation turn's status row is the vectorisation views' own, and its grid shows the vector
// turn block.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "ai_chat_rules.h"
#include "ai_image_view_model.h"

namespace kelvane {

struct AITurnCardParts {
  // The text while it streams in, with its caret.
  static QWidget* makeStreamingText(const AITurnUIState& state, bool reduceMotion, QWidget* parent);
  static void updateStreamingText(QWidget* view, const AITurnUIState& state);

  // The status row of `kind` (none for AITurnStatusRow::none).
  static QWidget* makeStatusRow(AITurnStatusRow kind, AIImageViewModel& model, const QString& turnKey,
                                const AITurnUIState& state, bool reduceMotion, QWidget* parent);
  static void updateStatusRow(QWidget* row, AITurnStatusRow kind, const AITurnUIState& state);

  // The result grid (a vectorisation turn's block in place of the image cards).
  static QWidget* makeGrid(AIImageViewModel& model, const QString& turnKey, const AITurnUIState& state,
                           QWidget* parent);
  static void updateGrid(QWidget* grid, const AITurnUIState& state);

  // The end block: the done footer or the card that tells how the turn ended; empty while the turn
  // runs.
  static QWidget* makeEndBlock(AIImageViewModel& model, const QString& turnKey, const AITurnUIState& state,
                               bool reduceMotion, QWidget* parent);
  static void updateEndBlock(QWidget* block, const AITurnUIState& state);

  // The two rules of the card that live beside the end block: the slow notice under the grid and
  // the frozen pill of the header (the points, none when it does not show).
  static bool showsSlowNotice(const AITurnUIState& state, bool vectorTurn, qint64 drawElapsedSeconds);
  static std::optional<qint64> frozenPill(const AITurnUIState& state);
};

}  // namespace kelvane
