// The progress and result rules: the four steps and the third step's label, the queue position,
// slowness around 150 s with the time injected, the announcements of a turn, failures, the facts
// line, notes, the lightbox notice and which images are ready vector results.
#include "ai_vector_progress_rules.h"

#include <gtest/gtest.h>

#include "l10n.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using S = AIVectorStepState;
using Steps = std::array<S, 4>;
// A fixed present for the rules that take the time as an argument, so no result depends on when
// the test runs.
const WallTime kNow = WallTime{} + std::chrono::seconds(1'800'000'000);

// The defaults describe a run with at most 3 rounds in which neither the current round, the rounds
// used nor a stop reason is known.
AIVectorProgress progress(AIVectorPhase phase, std::optional<qint64> round = {}, qint64 maxRounds = 3,
                          std::optional<qint64> roundsUsed = {}, std::optional<QString> stop = {}) {
  AIVectorProgress p;
  p.phase = phase;
  p.round = round;
  p.maxRounds = maxRounds;
  p.roundsUsed = roundsUsed;
  p.stopReason = std::move(stop);
  return p;
}

// A slot at index 0 whose card and progress are set independently, since the rules below weigh one
// against the other: a finished card overrides what the last progress says about the steps.
AISlotUI slotWith(std::optional<AIVectorProgress> p, AISlotUI::Card card = AISlotUI::Card::drawing,
                  bool refined = false) {
  AISlotUI slot = AISlotUI::forIndex(0);
  slot.vectorProgress = std::move(p);
  slot.card = card;
  slot.vectorRefined = refined;
  return slot;
}

TEST(AIVectorSteps, PhasesRoundsAndOnePass) {
  using P = AIVectorPhase;
  using L = AIVectorStep3Label;
  // With one round used, this stop reason earns the one-pass label. Stopping at the deadline skips
  // the third step too, but without a label.
  const QString threshold = QStringLiteral("threshold");
  // The label counts refinements, not rounds, so both numbers are one lower: round 3 of 4 reads 2
  // of 3. Neither falls below 1, which is why a maximum of 1 reads 1 of 1, and a missing round
  // counts as the first. Once exporting starts, the third step is done if two rounds were used or
  // the slot is marked as refined, and skipped after a single round.
  const struct {
    const char* what;
    AISlotUI slot;
    Steps steps;
    std::optional<L> label;
  } cases[] = {
      {"nothing yet", slotWith(std::nullopt), {S::pending, S::pending, S::pending, S::pending}, {}},
      {"done without progress", slotWith(std::nullopt, AISlotUI::Card::done), {S::done, S::done, S::done, S::done}, {}},
      {"analyzing", slotWith(progress(P::analyzing)), {S::active, S::pending, S::pending, S::pending}, {}},
      {"reconstructing", slotWith(progress(P::reconstructing)), {S::done, S::active, S::pending, S::pending}, {}},
      {"round 3 of 4",
       slotWith(progress(P::refining, 3, 4)),
       {S::done, S::done, S::active, S::pending},
       L::refiningRound(2, 3)},
      {"no round, max 3",
       slotWith(progress(P::refining, std::nullopt, 3)),
       {S::done, S::done, S::active, S::pending},
       L::refiningRound(1, 2)},
      {"max rounds 1",
       slotWith(progress(P::refining, 1, 1)),
       {S::done, S::done, S::active, S::pending},
       L::refiningRound(1, 1)},
      {"one pass",
       slotWith(progress(P::exporting, {}, 3, 1, threshold)),
       {S::done, S::done, S::skipped, S::active},
       L::onePass()},
      {"stopped by the deadline",
       slotWith(progress(P::exporting, {}, 3, 1, QStringLiteral("deadline"))),
       {S::done, S::done, S::skipped, S::active},
       {}},
      {"refined slot",
       slotWith(progress(P::exporting, {}, 3, 1, threshold), AISlotUI::Card::drawing, true),
       {S::done, S::done, S::done, S::active},
       {}},
      {"two rounds used", slotWith(progress(P::exporting, {}, 3, 2)), {S::done, S::done, S::done, S::active}, {}},
      {"finished, refined",
       slotWith(progress(P::exporting, {}, 3, 2), AISlotUI::Card::done),
       {S::done, S::done, S::done, S::done},
       {}},
      {"finished, one pass",
       slotWith(progress(P::exporting, {}, 3, 1, threshold), AISlotUI::Card::done),
       {S::done, S::done, S::skipped, S::done},
       L::onePass()},
  };
  for (const auto& c : cases) {
    // None of these slots has an arrival time, so kNow plays no part in the steps or the label.
    const AIVectorStepsUI ui = AIVectorStepsUI::make(c.slot, kNow);
    EXPECT_EQ(ui.steps, c.steps) << c.what;
    EXPECT_EQ(ui.step3Label, c.label) << c.what;
  }
}

// Both values stay on the slot after they stop being relevant, so the rules have to hide them by
// looking at the stage, the progress and the card.
TEST(AIVectorSteps, QueuePositionUntilTheFirstProgressAndTheFailCode) {
  AISlotUI queued = slotWith(std::nullopt);
  queued.serverStage = QStringLiteral("queued");
  queued.queuePosition = 4;
  EXPECT_EQ(AIVectorStepsUI::make(queued, std::nullopt).queuePosition, 4);
  queued.vectorProgress = progress(AIVectorPhase::analyzing);
  // The stage still says queued and the position is still 4; the first progress alone is enough to
  // hide it.
  EXPECT_FALSE(AIVectorStepsUI::make(queued, std::nullopt).queuePosition);
  AISlotUI generating = slotWith(std::nullopt);
  generating.serverStage = QStringLiteral("generating");
  generating.queuePosition = 4;
  // Here there is no progress yet, but the stage is no longer queued, so the old position must not
  // show.
  EXPECT_FALSE(AIVectorStepsUI::make(generating, std::nullopt).queuePosition);

  AISlotUI failed = slotWith(progress(AIVectorPhase::refining), AISlotUI::Card::failed);
  failed.failCode = QStringLiteral("vector_low_quality");
  EXPECT_EQ(AIVectorStepsUI::make(failed, kNow).failCode, QStringLiteral("vector_low_quality"));
  // The code remains set on the slot; just the card changes, as when a failed slot is drawn again.
  failed.card = AISlotUI::Card::drawing;
  EXPECT_FALSE(AIVectorStepsUI::make(failed, kNow).failCode);
}

TEST(AIVectorSteps, SlownessCountsTheTimeSinceTheProgressArrived) {
  AISlotUI slot = slotWith(progress(AIVectorPhase::refining));
  // One second short of the limit, so the time since the stamp decides each case.
  slot.vectorProgress->elapsedMs = 149'000;
  // Slow means strictly more than 150 000 ms: 149 000 + 1001 is slow, 149 000 + 1000 is not.
  // Without a stamp or without a present time nothing is added, and a stamp in the future does not
  // make the run slow.
  const struct {
    const char* what;
    std::optional<WallTime> stamp;
    std::optional<WallTime> now;
    bool slow;
  } cases[] = {
      {"stamped 1.5 s ago", kNow - 1500ms, kNow, true},   {"stamped 0.5 s ago", kNow - 500ms, kNow, false},
      {"stamped 1.001 s ago", kNow - 1001ms, kNow, true}, {"stamped exactly 1 s ago", kNow - 1000ms, kNow, false},
      {"stamped in the future", kNow + 10s, kNow, false}, {"no stamp", std::nullopt, kNow, false},
      {"no time", kNow - 1h, std::nullopt, false},
  };
  for (const auto& c : cases) {
    slot.vectorProgressAt = c.stamp;
    // The rule, the hint in the steps and the caption are checked side by side because they must
    // agree for the same slot and time.
    EXPECT_EQ(vectorRunIsSlow(slot, c.now), c.slow) << c.what;
    EXPECT_EQ(AIVectorStepsUI::make(slot, c.now).slowHint, c.slow) << c.what;
    EXPECT_EQ(vectorCaptionKey(slot, c.now), c.slow ? QStringLiteral("desktop.aiimage.vector.step.slow")
                                                    : QStringLiteral("desktop.aiimage.vector.step.leave"))
        << c.what;
  }
  // The reported time alone is over the limit, so neither a stamp nor a present time is needed.
  slot.vectorProgress->elapsedMs = 150'001;
  slot.vectorProgressAt.reset();
  EXPECT_TRUE(vectorRunIsSlow(slot, std::nullopt));
  // Values at the edge of the range saturate instead of overflowing.
  slot.vectorProgress->elapsedMs = std::numeric_limits<qint64>::max();
  // The span from the earliest to the latest time does not fit the duration type, and the reported
  // time is already at its maximum, so both the subtraction and the sum are put to the test.
  slot.vectorProgressAt = WallTime::min();
  EXPECT_TRUE(vectorRunIsSlow(slot, WallTime::max()));
  // A slot without progress is not slow and has no caption at all, not even the one for a normal
  // run.
  EXPECT_FALSE(vectorRunIsSlow(slotWith(std::nullopt), kNow));
  EXPECT_FALSE(vectorCaptionKey(slotWith(std::nullopt), kNow));
}

// Builds the state before or after a change; the announcement rule compares two of these.
AITurnUIState turn(AITurnPhase phase, std::vector<AISlotUI> imageSlots, qint64 charged = 0) {
  AITurnUIState state;
  state.phase = phase;
  state.imageSlots = std::move(imageSlots);
  state.chargedPoints = charged;
  return state;
}

// Without a quality the image gets its kind but no vector facts, so "vector" alone stands for a
// result whose details are unknown.
AISlotUI delivered(qint64 index, const char* kind, const std::optional<QString>& quality = std::nullopt) {
  AISlotUI slot = AISlotUI::forIndex(index);
  slot.card = AISlotUI::Card::done;
  slot.image = AIImageInfo{};
  slot.image->kind = QString::fromLatin1(kind);
  if (quality) {
    slot.image->vector = AIVectorInfo{};
    slot.image->vector->quality = *quality;
  }
  return slot;
}

TEST(AIVectorAnnouncements, CompletionOnceAndEachNewRefinementScore) {
  const AITurnUIState drawing = turn(AITurnPhase::drawing, {AISlotUI::forIndex(0)});
  // One vector image among the delivered ones is enough, even when a raster image comes first. The
  // 12 points charged become the argument of the text.
  const AITurnUIState done =
      turn(AITurnPhase::done, {delivered(0, "raster"), delivered(1, "vector", QStringLiteral("normal"))}, 12);
  EXPECT_EQ(vectorA11yAnnouncement(drawing, done),
            (AIVectorText{QStringLiteral("desktop.aiimage.vector.a11y.done"), {12}}));
  // With no earlier state, a finished turn counts as newly finished and is announced.
  EXPECT_EQ(vectorA11yAnnouncement(std::nullopt, done),
            (AIVectorText{QStringLiteral("desktop.aiimage.vector.a11y.done"), {12}}));
  // The turn was done before as well, so the completion is not repeated.
  EXPECT_FALSE(vectorA11yAnnouncement(done, done));
  // A quality of "deviation" selects another text with the same argument.
  const AITurnUIState deviating = turn(AITurnPhase::done, {delivered(0, "vector", QStringLiteral("deviation"))}, 7);
  EXPECT_EQ(vectorA11yAnnouncement(drawing, deviating),
            (AIVectorText{QStringLiteral("desktop.aiimage.vector.a11y.doneDeviation"), {7}}));
  // Without vector facts the plain completion; without a vector image nothing, refinement included.
  EXPECT_EQ(vectorA11yAnnouncement(drawing, turn(AITurnPhase::done, {delivered(0, "vector")}, 3))->key,
            QStringLiteral("desktop.aiimage.vector.a11y.done"));
  // A raster result that still carries a refinement score: a finished turn must not fall back to
  // announcing the round.
  AISlotUI refiningRaster = delivered(0, "raster");
  refiningRaster.vectorProgress = progress(AIVectorPhase::refining, 3);
  refiningRaster.vectorProgress->bestFidelity = 80;
  EXPECT_FALSE(vectorA11yAnnouncement(drawing, turn(AITurnPhase::done, {refiningRaster})));

  AISlotUI refining = AISlotUI::forIndex(1);
  refining.vectorProgress = progress(AIVectorPhase::refining, 3);
  refining.vectorProgress->bestFidelity = 91;
  // The refining slot is the second one, so the rule has to look beyond the first.
  const AITurnUIState round = turn(AITurnPhase::drawing, {AISlotUI::forIndex(0), refining});
  // Round 3 is spoken as refinement 2, counted as in the label of the third step, followed by the
  // score.
  EXPECT_EQ(vectorA11yAnnouncement(drawing, round),
            (AIVectorText{QStringLiteral("desktop.aiimage.vector.a11y.round"), {2, 91}}));
  EXPECT_FALSE(vectorA11yAnnouncement(round, round));
  AITurnUIState later = round;
  later.imageSlots[1].vectorProgress->elapsedMs = 5;
  // Just the elapsed time differs, with round and score unchanged, and that is enough for a new
  // announcement. Callers that refresh the elapsed time should expect this.
  EXPECT_TRUE(vectorA11yAnnouncement(round, later));
  later.imageSlots[1].vectorProgress->round.reset();
  // Without a round the refinement is spoken as the first, as the step label does.
  EXPECT_EQ(vectorA11yAnnouncement(round, later)->args, (std::vector<qint64>{1, 91}));
  later.imageSlots[1].vectorProgress->bestFidelity.reset();
  // Without a score there is nothing to announce.
  EXPECT_FALSE(vectorA11yAnnouncement(round, later));
}

TEST(AIVectorFailures, PresentationByCode) {
  using A = AIVectorFailureAction;
  using T = AIVectorFailurePresentation::Tone;
  // The reason "photo" has texts of its own; another reason such as "too_small" falls back to the
  // plain prefix of the code, as checked below.
  const auto photo = AIVectorFailurePresentation::make(QStringLiteral("vector_unsuitable"), QStringLiteral("photo"), 8);
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->i18nPrefix, QStringLiteral("desktop.aiimage.error.vector_unsuitable.photo_refunded"));
  EXPECT_EQ(photo->tone, T::warn);
  EXPECT_EQ(photo->icon, QStringLiteral("xmark.octagon"));
  EXPECT_TRUE(photo->showsRefundTag);
  // The points passed in become the argument of the title, and the resolved title has to contain
  // the number.
  EXPECT_EQ(photo->titleArgs, std::vector<qint64>{8});
  EXPECT_EQ(photo->actions, std::vector{A::chooseAnother});
  EXPECT_TRUE(photo->title().contains(QStringLiteral("8")));
  EXPECT_EQ(AIVectorFailurePresentation::make(QStringLiteral("vector_unsuitable"), QStringLiteral("too_small"), 8)
                ->i18nPrefix,
            QStringLiteral("desktop.aiimage.error.vector_unsuitable"));

  const auto low = AIVectorFailurePresentation::make(QStringLiteral("vector_low_quality"), std::nullopt, 12);
  ASSERT_TRUE(low);
  EXPECT_EQ(low->i18nPrefix, QStringLiteral("desktop.aiimage.error.vector_low_quality"));
  EXPECT_EQ(low->tone, T::danger);
  EXPECT_EQ(low->icon, QStringLiteral("exclamationmark.circle"));
  EXPECT_EQ(low->titleArgs, std::vector<qint64>{12});
  EXPECT_EQ(low->actions, std::vector{A::chooseAnother});
  // Compared with the shared error rule rather than a fixed value, so the tag here cannot drift
  // from what other failures show.
  EXPECT_EQ(low->showsRefundTag, AIErrorSpec::showsRefund(QStringLiteral("vector_low_quality"), 12));
  EXPECT_EQ(low->title(), l10n::localizedString(QStringLiteral("desktop.aiimage.error.vector_low_quality.title"),
                                                {QStringLiteral("12")}));
  // The one code here that offers a retry; the other two ask for a different image.
  const auto invalid = AIVectorFailurePresentation::make(QStringLiteral("vector_invalid_output"), std::nullopt, 0);
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->actions, std::vector{A::retry});

  // No presentation for a code outside the vector failures, so the caller has to handle the empty
  // result. The match is by case, as the next line shows.
  EXPECT_FALSE(AIVectorFailurePresentation::make(QStringLiteral("turn_in_progress"), std::nullopt, 3));
  EXPECT_FALSE(AIVectorFailurePresentation::make(QStringLiteral("Vector_low_quality"), std::nullopt, 3));
  // The raw text differs from the name of the enumerator, and just the raw text is parsed.
  EXPECT_EQ(parseAIVectorFailureAction(QStringLiteral("change_image")), A::chooseAnother);
  EXPECT_EQ(aiVectorFailureActionRaw(A::retry), QStringLiteral("retry"));
  EXPECT_FALSE(parseAIVectorFailureAction(QStringLiteral("chooseAnother")));
}

TEST(AIVectorResults, FactsNotesNoticeAndReadiness) {
  AIVectorInfo info;
  // Shapes alone give a single segment. With no SVG file the size is shown as 1 KB.
  info.shapes = 42;
  EXPECT_EQ(infoSegments(info),
            (std::vector<AIVectorInfoSegment>{{{QStringLiteral("desktop.aiimage.vector.card.info"), {42, 1}}}}));
  info.formats.svg = AIVectorFile{QStringLiteral("https://x/a.svg"), 2048, std::nullopt};
  // The first round is not a refinement, so 3 rounds are shown as 2.
  info.rounds = 3;
  info.fidelity = 87;
  info.quality = QStringLiteral("deviation");
  const std::vector<AIVectorInfoSegment> segments = infoSegments(info);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].text.args, (std::vector<qint64>{42, 2}));
  EXPECT_EQ(segments[1].text, (AIVectorText{QStringLiteral("desktop.aiimage.vector.card.infoRefined"), {2}}));
  EXPECT_EQ(segments[2].text, (AIVectorText{QStringLiteral("desktop.aiimage.vector.card.fidelity"), {87}}));
  // A deviating quality changes the tone of the fidelity segment and not its text.
  EXPECT_EQ(segments[2].tone, AIVectorInfoSegment::Tone::warning);
  info.quality = QStringLiteral("normal");
  EXPECT_EQ(infoSegments(info)[2].tone, AIVectorInfoSegment::Tone::normal);

  // Bytes are rounded to the nearest kilobyte with a minimum of 1: 1535 is just under 1.5 and
  // gives 1, 1536 gives 2, and 511 would round to 0 but is raised to 1, as is a negative size.
  const struct {
    qint64 bytes;
    qint64 kilobytes;
  } sizes[] = {{0, 1}, {511, 1}, {1535, 1}, {1536, 2}, {2048, 2}, {-4, 1}};
  for (const auto& c : sizes)
    EXPECT_EQ(vectorInfoArgs(5, c.bytes, 1), (AIVectorInfoArgs{{5, c.kilobytes}, std::nullopt})) << c.bytes;
  // Two rounds mean one refinement; the single round used in the loop above gives none.
  EXPECT_EQ(vectorInfoArgs(5, 0, 2).refined, std::vector<qint64>{1});

  EXPECT_EQ(vectorNoteKeys(false, QStringLiteral("normal")),
            std::vector<QString>{QStringLiteral("desktop.aiimage.vector.note.base")});
  // The base note comes first, then the one for text, then the one for the deviation, so the order
  // is part of the result.
  EXPECT_EQ(vectorNoteKeys(true, QStringLiteral("deviation")),
            (std::vector<QString>{QStringLiteral("desktop.aiimage.vector.note.base"),
                                  QStringLiteral("desktop.aiimage.vector.note.text"),
                                  QStringLiteral("desktop.aiimage.vector.note.deviation")}));
  EXPECT_EQ(vectorLightboxNotice(false).size(), 2u);
  // The flag decides which notice closes the list.
  EXPECT_EQ(vectorLightboxNotice(true).back(), QStringLiteral("desktop.aiimage.vector.lightbox.noticeMeta"));

  AIImageInfo image;
  image.kind = QStringLiteral("vector");
  image.vector = AIVectorInfo{};
  EXPECT_FALSE(isReadyVector(image));  // no URL
  image.url = QStringLiteral("https://x/a.png");
  // The status has not been set yet, so an image with a URL and vector facts counts as ready by
  // default.
  EXPECT_TRUE(isReadyVector(image));
  image.status = QStringLiteral("expired");
  EXPECT_FALSE(isReadyVector(image));
  image.status = QStringLiteral("ready");
  image.vector.reset();
  // A ready status and a URL are not enough once the vector facts are gone, even though the kind
  // still says vector.
  EXPECT_FALSE(isReadyVector(image));
}

}  // namespace
}  // namespace kelvane
