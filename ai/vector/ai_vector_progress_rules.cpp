/*
 * Turns snapshots of a vectorisation slot, turn or result into small display values: step states,
 * text keys with integer arguments, and failure descriptions. The steps and the caption share one
 * slowness test, and the step label and the announcement share one round calculation, so the
 * screen and the spoken text agree. The caller supplies the previous state and the time; apart
 * from the one function that passes a text to the announcer, the code here only computes from its
 * arguments.
 */
#include "ai_vector_progress_rules.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <limits>

#include "ai_error_catalog.h"
#include "announce.h"
#include "formatters.h"

namespace kelvane {

namespace {

constexpr qint64 kSlowFromMs = 150'001;

// x - 1 without running under the range.
qint64 minusOne(qint64 x) { return x == std::numeric_limits<qint64>::min() ? x : x - 1; }

// An overflow can only go in the direction of `b`'s sign, so that sign picks the limit: the
// largest value plus 1 stays the largest value.
qint64 saturatingAdd(qint64 a, qint64 b) {
  qint64 out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
  return out;
}

// Round n - 1 of the refinement, an absent round counting as 2.
qint64 refinementRound(std::optional<qint64> round) { return std::max<qint64>(minusOne(round.value_or(2)), 1); }

}  // namespace

QString aiVectorStepStateRaw(AIVectorStepState state) {
  switch (state) {
    case AIVectorStepState::pending: return QStringLiteral("pending");
    case AIVectorStepState::active: return QStringLiteral("active");
    case AIVectorStepState::done: return QStringLiteral("done");
    case AIVectorStepState::skipped: break;
  }
  return QStringLiteral("skipped");
}

// A slot without progress is never slow. With 140 000 ms reported and 10 001 ms passed since the
// report arrived, the total is 150 001 and the run is slow; without `now` or an arrival stamp the
// reported time counts alone.
bool vectorRunIsSlow(const AISlotUI& slot, std::optional<WallTime> now) {
  if (!slot.vectorProgress) return false;
  qint64 total = slot.vectorProgress->elapsedMs;
  if (now && slot.vectorProgressAt && *now > *slot.vectorProgressAt) {
    // In whole milliseconds, truncated; an interval too long for the clock's ticks counts as endless.
    WallTime::rep ticks = 0;
    // Checked because signed overflow is undefined in C++. As `now` is later than the stamp here,
    // an overflow can only mean a huge positive gap.
    const bool overflow = __builtin_sub_overflow(now->time_since_epoch().count(),
                                                 slot.vectorProgressAt->time_since_epoch().count(), &ticks);
    const qint64 ms = overflow
                          ? std::numeric_limits<qint64>::max()
                          : std::chrono::duration_cast<std::chrono::milliseconds>(WallTime::duration(ticks)).count();
    total = saturatingAdd(total, ms);
  }
  return total >= kSlowFromMs;
}

// No progress means no caption. The test is the one behind the slow hint, so for the same `now`
// both change together.
std::optional<QString> vectorCaptionKey(const AISlotUI& slot, std::optional<WallTime> now) {
  if (!slot.vectorProgress) return std::nullopt;
  return vectorRunIsSlow(slot, now) ? QStringLiteral("desktop.aiimage.vector.step.slow")
                                    : QStringLiteral("desktop.aiimage.vector.step.leave");
}

// Without progress the card alone decides: a done card has four done steps, another card four
// pending ones. With progress the phase decides, so a failed card keeps the steps as they stood at
// its last report.
AIVectorStepsUI AIVectorStepsUI::make(const AISlotUI& slot, std::optional<WallTime> now) {
  using S = AIVectorStepState;
  AIVectorStepsUI out;
  if (!slot.vectorProgress) {
    out.steps = slot.card == AISlotUI::Card::done ? std::array{S::done, S::done, S::done, S::done}
                                                  : std::array{S::pending, S::pending, S::pending, S::pending};
    // Tied to the stage, so that a position left over from waiting is not shown once the slot has
    // moved on.
    if (slot.serverStage == QStringLiteral("queued")) out.queuePosition = slot.queuePosition;
  } else {
    const AIVectorProgress& progress = *slot.vectorProgress;
    switch (progress.phase) {
      case AIVectorPhase::analyzing: out.steps = {S::active, S::pending, S::pending, S::pending}; break;
      case AIVectorPhase::reconstructing: out.steps = {S::done, S::active, S::pending, S::pending}; break;
      case AIVectorPhase::refining:
        out.steps = {S::done, S::done, S::active, S::pending};
        // Both numbers leave out the first pass: round 3 of at most 5 becomes refinement 2 of 4.
        // Each is raised to at least 1 on its own, and the round is not capped by the maximum.
        out.step3Label = AIVectorStep3Label::refiningRound(refinementRound(progress.round),
                                                           std::max<qint64>(minusOne(progress.maxRounds), 1));
        break;
      case AIVectorPhase::exporting: {
        // Refinement counts as done when the slot's flag is set or at least 2 rounds were used.
        // With neither, step three is skipped, and it gets the one-pass label only if the stop
        // reason confirms it.
        const bool refined = slot.vectorRefined || (progress.roundsUsed && *progress.roundsUsed >= 2);
        if (refined) {
          out.steps = {S::done, S::done, S::done, S::active};
        } else {
          out.steps = {S::done, S::done, S::skipped, S::active};
          if (isOnePass(progress)) out.step3Label = AIVectorStep3Label::onePass();
        }
        break;
      }
    }
    // Closes the last step even when the last report was still in an earlier phase; the steps
    // before it keep that phase's states.
    if (slot.card == AISlotUI::Card::done) out.steps[3] = S::done;
  }
  out.slowHint = vectorRunIsSlow(slot, now);
  out.card = slot.card;
  if (slot.card == AISlotUI::Card::failed) out.failCode = slot.failCode;
  return out;
}

// Gives at most one text for a change. The move to done is handled first and ends the function, so
// a refinement score arriving in the same change is not spoken. An absent previous state counts as
// not done.
std::optional<AIVectorText> vectorA11yAnnouncement(const std::optional<AITurnUIState>& previous,
                                                   const AITurnUIState& current) {
  if (current.phase == AITurnPhase::done && (!previous || previous->phase != AITurnPhase::done)) {
    for (const AISlotUI& slot : current.imageSlots) {
      // The first slot with a vector image speaks for the whole turn, with the points charged for
      // the turn as its argument.
      if (!slot.image || slot.image->kind != QLatin1String("vector")) continue;
      const bool deviation = slot.image->vector && slot.image->vector->quality == QLatin1String("deviation");
      return AIVectorText{deviation ? QStringLiteral("desktop.aiimage.vector.a11y.doneDeviation")
                                    : QStringLiteral("desktop.aiimage.vector.a11y.done"),
                          {current.chargedPoints}};
    }
    return std::nullopt;
  }
  for (const AISlotUI& slot : current.imageSlots) {
    if (!slot.vectorProgress || slot.vectorProgress->phase != AIVectorPhase::refining ||
        !slot.vectorProgress->bestFidelity)
      continue;
    // Slots are paired by their index, not by their place in the list. Progress equal to that of
    // the earlier snapshot is not announced again; a slot with no earlier counterpart is announced
    // at once.
    if (previous) {
      const auto before = std::ranges::find(previous->imageSlots, slot.index, &AISlotUI::index);
      if (before != previous->imageSlots.end() && before->vectorProgress == slot.vectorProgress) continue;
    }
    return AIVectorText{QStringLiteral("desktop.aiimage.vector.a11y.round"),
                        {refinementRound(slot.vectorProgress->round), *slot.vectorProgress->bestFidelity}};
  }
  return std::nullopt;
}

// Remembers nothing between calls, so it should be called once for each change: the same pair
// passed twice goes to the announcer twice.
void announceVectorTurnChange(const std::optional<AITurnUIState>& previous, const AITurnUIState& current) {
  if (const std::optional<AIVectorText> text = vectorA11yAnnouncement(previous, current))
    ui::announceAccessibilityText(text->resolved());
}

QString aiVectorFailureActionRaw(AIVectorFailureAction action) {
  return action == AIVectorFailureAction::chooseAnother ? QStringLiteral("change_image") : QStringLiteral("retry");
}

std::optional<AIVectorFailureAction> parseAIVectorFailureAction(const QString& raw) {
  if (raw == QLatin1String("change_image")) return AIVectorFailureAction::chooseAnother;
  if (raw == QLatin1String("retry")) return AIVectorFailureAction::retry;
  return std::nullopt;
}

// An unsuitable image gets a fixed warning layout, while low quality and invalid output take
// theirs from the error catalog's row.
std::optional<AIVectorFailurePresentation> AIVectorFailurePresentation::make(const QString& code,
                                                                             const std::optional<QString>& reason,
                                                                             qint64 refundedPoints) {
  AIVectorFailurePresentation out;
  out.code = code;
  if (code == QLatin1String("vector_unsuitable")) {
    // The row of a vectorisation that failed while it ran: a photo has a prefix of its own, every
    // other reason the row's.
    const std::optional<QString> photo = reason == QStringLiteral("photo") ? reason : std::optional<QString>();
    out.i18nPrefix = AIErrorSpec::streamVectorUnsuitable().keyPrefixForReason(photo);
    out.tone = Tone::warn;
    out.icon = QStringLiteral("xmark.octagon");
    // Set whatever the amount, even for 0 points; for the catalog codes below, code and amount
    // decide together.
    out.showsRefundTag = true;
    out.titleArgs = {refundedPoints};
    out.actions = {AIVectorFailureAction::chooseAnother};
    return out;
  }
  if (code != QLatin1String("vector_low_quality") && code != QLatin1String("vector_invalid_output"))
    return std::nullopt;
  const AIErrorSpec& row = AIErrorSpec::forCode(code);
  out.i18nPrefix = row.keyPrefix();
  out.tone = Tone::danger;
  out.icon = QStringLiteral("exclamationmark.circle");
  out.showsRefundTag = AIErrorSpec::showsRefund(code, refundedPoints);
  // One argument for each name in the row, in the row's order. A name other than refunded_points
  // gives 0 rather than nothing, so the arguments after it keep their places.
  for (const QString& name : row.titleArgs)
    out.titleArgs.push_back(name == QLatin1String("refunded_points") ? refundedPoints : 0);
  // Both actions can apply, and then choosing another image comes first.
  if (row.retryWhen == QLatin1String("change_image")) out.actions.push_back(AIVectorFailureAction::chooseAnother);
  if (row.retryable) out.actions.push_back(AIVectorFailureAction::retry);
  return out;
}

QString AIVectorFailurePresentation::title() const {
  return AIVectorText{i18nPrefix + QStringLiteral(".title"), titleArgs}.resolved();
}

std::vector<AIVectorInfoSegment> infoSegments(const AIVectorInfo& info) {
  // A result without an SVG file is shown with a size of 0 bytes.
  const qint64 svgBytes = info.formats.svg ? info.formats.svg->bytes : 0;
  std::vector<AIVectorInfoSegment> out;
  out.push_back({{QStringLiteral("desktop.aiimage.vector.card.info"), {info.shapes, ui::wholeKilobytes(svgBytes)}}});
  // The first round is the initial pass, so 3 rounds are shown as 2 refinements and 1 round adds
  // no segment.
  if (info.rounds >= 2) out.push_back({{QStringLiteral("desktop.aiimage.vector.card.infoRefined"), {info.rounds - 1}}});
  // The warning tone sits on the fidelity segment, so a deviating result without a fidelity score
  // has no warning in this line.
  if (info.fidelity)
    out.push_back({{QStringLiteral("desktop.aiimage.vector.card.fidelity"), {*info.fidelity}},
                   info.quality == QLatin1String("deviation") ? AIVectorInfoSegment::Tone::warning
                                                              : AIVectorInfoSegment::Tone::normal});
  return out;
}

// Follows the same size and round rules as the facts line above, so a change to one must be made
// in the other: 3 rounds give a refined argument of 2, and 1 round gives none.
AIVectorInfoArgs vectorInfoArgs(qint64 shapes, qint64 svgBytes, qint64 rounds) {
  AIVectorInfoArgs out{{shapes, ui::wholeKilobytes(svgBytes)}, std::nullopt};
  if (rounds >= 2) out.refined = std::vector<qint64>{rounds - 1};
  return out;
}

std::vector<QString> vectorNoteKeys(bool hasText, const QString& quality) {
  std::vector<QString> out{QStringLiteral("desktop.aiimage.vector.note.base")};
  if (hasText) out.push_back(QStringLiteral("desktop.aiimage.vector.note.text"));
  if (quality == QLatin1String("deviation")) out.push_back(QStringLiteral("desktop.aiimage.vector.note.deviation"));
  return out;
}

std::vector<QString> vectorLightboxNotice(bool withMeta) {
  std::vector<QString> out{QStringLiteral("desktop.aiimage.vector.lightbox.preview"),
                           QStringLiteral("desktop.aiimage.vector.lightbox.noticeLead")};
  if (withMeta) out.push_back(QStringLiteral("desktop.aiimage.vector.lightbox.noticeMeta"));
  return out;
}

bool isReadyVector(const AIImageInfo& image) {
  return image.kind == QLatin1String("vector") && image.status == QLatin1String("ready") && image.vector &&
         image.url.has_value();
}

}  // namespace kelvane
