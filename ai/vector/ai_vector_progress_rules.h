// The pure rules that turn a running or finished vectorisation into what the screens show: the four
// steps of a slot, whether the run is slow and its caption, the accessibility announcements of a
// turn, how a failed vectorisation is presented, the facts line and honest notes of a result, the
// lightbox notice and whether a delivered image is a ready vector result. The current time comes in
// as `now`; nothing else outside the arguments is read.
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <vector>

#include "ai_turn_records.h"
#include "ai_turn_ui_state.h"
#include "ai_vector_format.h"
#include "clock.h"

namespace kelvane {

enum class AIVectorStepState { pending, active, done, skipped };
QString aiVectorStepStateRaw(AIVectorStepState state);

// The extra label of the third step: refinement round `round` of `rounds`, or a single pass.
struct AIVectorStep3Label {
  enum class Kind { refiningRound, onePass };
  Kind kind = Kind::onePass;
  qint64 round = 0;
  qint64 rounds = 0;

  static AIVectorStep3Label refiningRound(qint64 round, qint64 rounds) { return {Kind::refiningRound, round, rounds}; }
  static AIVectorStep3Label onePass() { return {}; }
  bool operator==(const AIVectorStep3Label&) const = default;
};

struct AIVectorStepsUI {
  // Analyzing, reconstructing, refining, exporting.
  std::array<AIVectorStepState, 4> steps{};
  std::optional<AIVectorStep3Label> step3Label;
  std::optional<qint64> queuePosition;
  bool slowHint = false;
  AISlotUI::Card card = AISlotUI::Card::drawing;
  std::optional<QString> failCode;

  static AIVectorStepsUI make(const AISlotUI& slot, std::optional<WallTime> now);
  bool operator==(const AIVectorStepsUI&) const = default;
};

// Slow from 150 001 ms: the progress's elapsed time plus the time since it arrived (a stamp in the
// future adds nothing).
bool vectorRunIsSlow(const AISlotUI& slot, std::optional<WallTime> now);
std::optional<QString> vectorCaptionKey(const AISlotUI& slot, std::optional<WallTime> now);

// The completion of a turn (once, when it becomes done with a vector image), else a new refinement
// score of a refining slot; none otherwise.
std::optional<AIVectorText> vectorA11yAnnouncement(const std::optional<AITurnUIState>& previous,
                                                   const AITurnUIState& current);
// Speaks the announcement of that change, if there is one (through the UI kit's announcer).
void announceVectorTurnChange(const std::optional<AITurnUIState>& previous, const AITurnUIState& current);

enum class AIVectorFailureAction { chooseAnother, retry };
QString aiVectorFailureActionRaw(AIVectorFailureAction action);
std::optional<AIVectorFailureAction> parseAIVectorFailureAction(const QString& raw);

struct AIVectorFailurePresentation {
  enum class Tone { warn, danger };
  QString code;
  QString i18nPrefix;
  Tone tone = Tone::danger;
  QString icon;
  bool showsRefundTag = false;
  std::vector<qint64> titleArgs;
  std::vector<AIVectorFailureAction> actions;

  // None for a code that is not a vectorisation failure.
  static std::optional<AIVectorFailurePresentation> make(const QString& code, const std::optional<QString>& reason,
                                                         qint64 refundedPoints);
  QString title() const;
  bool operator==(const AIVectorFailurePresentation&) const = default;
};

struct AIVectorInfoSegment {
  enum class Tone { normal, warning };
  AIVectorText text;
  Tone tone = Tone::normal;
  bool operator==(const AIVectorInfoSegment&) const = default;
};

// The facts line; sizes in whole kilobytes as formatKilobytes (ui/formatters.h) writes them.
std::vector<AIVectorInfoSegment> infoSegments(const AIVectorInfo& info);

struct AIVectorInfoArgs {
  std::vector<qint64> info;
  std::optional<std::vector<qint64>> refined;
  bool operator==(const AIVectorInfoArgs&) const = default;
};
AIVectorInfoArgs vectorInfoArgs(qint64 shapes, qint64 svgBytes, qint64 rounds);

std::vector<QString> vectorNoteKeys(bool hasText, const QString& quality);
std::vector<QString> vectorLightboxNotice(bool withMeta);

// Kind "vector", status "ready", vector information and a URL.
bool isReadyVector(const AIImageInfo& image);

}  // namespace kelvane
