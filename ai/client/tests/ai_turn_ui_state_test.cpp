// The turn reducer: events on a table of states (stale and missing sequence numbers, final phases,
// imageSlots made on first mention and kept in order, previews and steps, vectorisation progress, errors
// and cancellation), the create reply and refused sends, stored turns, the progress time stamps,
// and random event sequences under which lastSeq never falls and imageSlots stay sorted.
#include "ai_turn_ui_state.h"

#include <gtest/gtest.h>

#include <random>

namespace kelvane {
namespace {

// Without an id, the sequence comes from the JSON alone. A body that cannot be read becomes an
// unknown event, which the reducer ignores, so a typo in a test body shows up as a state that did
// not change.
AITurnEvent ev(const char* name, const char* data, std::optional<QString> id = std::nullopt) {
  return AITurnEvent::decode(QString::fromUtf8(name), std::move(id), QString::fromUtf8(data));
}

AITurnUIState withPhase(AITurnPhase phase, qint64 lastSeq = 0) {
  AITurnUIState state;
  state.phase = phase;
  state.lastSeq = lastSeq;
  return state;
}

std::vector<qint64> indexes(const AITurnUIState& state) {
  std::vector<qint64> out;
  for (const AISlotUI& slot : state.imageSlots) out.push_back(slot.index);
  return out;
}

TEST(AITurnUIState, SequenceNumbersAndFinalPhases) {
  // An event applies only if its sequence is above lastSeq: 5 against 5 is dropped, 6 goes through
  // and becomes the new lastSeq.
  const AITurnUIState at5 = withPhase(AITurnPhase::thinking, 5);
  EXPECT_EQ(at5.apply(ev("text.delta", R"({"seq": 5, "delta": "a"})")), at5);  // equal: stale
  const AITurnUIState applied = at5.apply(ev("text.delta", R"({"seq": 6, "turn_id": "t1", "delta": "a"})"));
  EXPECT_EQ(applied.lastSeq, 6);
  EXPECT_EQ(applied.turnId, std::optional<QString>(QStringLiteral("t1")));
  EXPECT_EQ(applied.phase, AITurnPhase::typing);
  // An event without a sequence skips that check and leaves lastSeq at 6, yet its text is still
  // appended.
  const AITurnUIState noSeq = applied.apply(ev("text.delta", R"({"delta": "b"})"));
  EXPECT_EQ(noSeq.text, QStringLiteral("ab"));
  EXPECT_EQ(noSeq.lastSeq, 6);

  const AITurnUIState chatdone = noSeq.apply(ev("turn.completed", R"({"seq": 7})"));
  EXPECT_EQ(chatdone.phase, AITurnPhase::chatdone);
  EXPECT_FALSE(chatdone.chatQuota);
  // This goes back to noSeq because chatdone is final and would refuse the event. That works
  // because apply returns a new state and leaves the one it is called on alone.
  EXPECT_EQ(noSeq.apply(ev("turn.completed", R"({"seq": 7, "chat_quota": {"used": 2, "limit": 3}})")).chatQuota,
            (AIEvChatQuota{2, 3}));
  // Sequences 8 and 9 are newer than 7 but come after a final phase. Comparing the whole state
  // shows that not even lastSeq moves.
  EXPECT_EQ(chatdone.apply(ev("text.delta", R"({"seq": 8, "delta": "c"})")), chatdone);
  EXPECT_EQ(chatdone.apply(ev("image.completed", R"({"seq": 9, "index": 0, "image": {"image_id": "i", "index": 0}})")),
            chatdone);
  // Pings and unknown events change nothing, lastSeq included.
  EXPECT_EQ(at5.apply(ev("ping", R"({"seq": 40})")), at5);
  EXPECT_EQ(at5.apply(ev("turn.begun", R"({"seq": 40})")), at5);
}

TEST(AITurnUIState, TextAndPhases) {
  // Text can still arrive while images are drawn. It is appended, but the phase must not fall back
  // from drawing to typing.
  const AITurnUIState drawing = withPhase(AITurnPhase::drawing);
  const AITurnUIState delta = drawing.apply(ev("text.delta", R"({"delta": "x"})"));
  EXPECT_EQ(delta.text, QStringLiteral("x"));
  EXPECT_EQ(delta.phase, AITurnPhase::drawing);
  // An empty final text is no sign of typing, so the phase stays at thinking.
  EXPECT_EQ(AITurnUIState().apply(ev("text.done", R"({"text": ""})")).phase, AITurnPhase::thinking);
  EXPECT_EQ(AITurnUIState().apply(ev("text.done", R"({"text": "y"})")).phase, AITurnPhase::typing);
  const AITurnUIState replaced = AITurnUIState().apply(ev("text.replace", R"({"text": "z"})"));
  EXPECT_EQ(replaced.textState, QStringLiteral("blocked"));
  EXPECT_EQ(replaced.phase, AITurnPhase::typing);
  // A plan for zero images still moves the phase to drawing.
  EXPECT_EQ(AITurnUIState()
                .apply(ev("image.planned", R"({"count": 0, "tier": "t", "ratio": "r", "frozen_points": 0})"))
                .phase,
            AITurnPhase::drawing);
}

TEST(AITurnUIState, SlotsAreMadeOnFirstMentionAndKeptInOrder) {
  // The status arrives before the plan and makes slot 1 on its own. The plan for three then adds 0
  // and 2 around it and must leave slot 1 as it was, queue position included.
  AITurnUIState state =
      AITurnUIState().apply(ev("image.status", R"({"seq": 1, "index": 1, "stage": "queued", "queue_position": 3})"));
  const AISlotUI slot1 = state.imageSlots.at(0);
  EXPECT_EQ(slot1.queuePosition, std::optional<qint64>(3));
  state = state.apply(ev("image.planned", R"({"seq": 2, "count": 3, "tier": "hd", "ratio": "square",
      "size": {"w": 640, "h": 480}, "frozen_points": 24})"));
  EXPECT_EQ(indexes(state), (std::vector<qint64>{0, 1, 2}));
  EXPECT_EQ(state.imageSlots[1], slot1);
  EXPECT_EQ(state.plan, (AIPlanUI{3, QStringLiteral("hd"), QStringLiteral("square"), 640, 480, 24}));
  EXPECT_EQ(state.frozenPoints, 24);

  // Without a plan only slot 5 is made, with nothing put in for 0 to 4. A slot's position in the
  // vector is therefore not its index: slot 5 sits at position 0 here.
  const AITurnUIState five = AITurnUIState().apply(
      ev("image.completed", R"({"index": 5, "image": {"image_id": "i5", "index": 5, "width": 1, "height": 1}})"));
  ASSERT_EQ(indexes(five), std::vector<qint64>{5});
  EXPECT_EQ(five.imageSlots[0].card, AISlotUI::Card::done);
  EXPECT_EQ(five.imageSlots[0].stage, 4);
  EXPECT_EQ(five.imageSlots[0].step, 3);

  // A done slot: a status leaves it done (the phase still becomes drawing); a failure turns it failed.
  const AITurnUIState status =
      withPhase(AITurnPhase::typing, 0)
          .apply(ev("image.completed", R"({"index": 0, "image": {"image_id": "i", "index": 0}})"))
          .apply(ev("image.status", R"({"index": 0, "stage": "refining"})"));
  EXPECT_EQ(status.imageSlots[0].card, AISlotUI::Card::done);
  // No serverStage is recorded, so the late status did not touch the finished slot at all.
  EXPECT_FALSE(status.imageSlots[0].serverStage);
  EXPECT_EQ(status.phase, AITurnPhase::drawing);
  const AITurnUIState failed =
      status.apply(ev("image.failed", R"({"index": 0, "code": "nsfw", "refunded_points": 4})"));
  EXPECT_EQ(failed.imageSlots[0].card, AISlotUI::Card::failed);
  EXPECT_EQ(failed.imageSlots[0].refundedPoints, 4);
}

TEST(AITurnUIState, PreviewsStepsAndVectorProgress) {
  // The stage follows the preview number: the first preview, `partial_seq` 0, gives 1, and 3 gives
  // 2. A "reviewing" status then lifts the stage and the step to 3.
  AITurnUIState state = AITurnUIState().apply(ev("image.partial", R"({"index": 0, "partial_seq": 0, "url": "u0"})"));
  EXPECT_EQ(state.imageSlots[0].stage, 1);
  state = state.apply(ev("image.partial", R"({"index": 0, "partial_seq": 3, "url": "u3"})"));
  EXPECT_EQ(state.imageSlots[0].stage, 2);
  EXPECT_EQ(state.imageSlots[0].partialURL, std::optional<QString>(QStringLiteral("u3")));
  state = state.apply(ev("image.status", R"({"index": 0, "stage": "reviewing"})"));
  EXPECT_EQ(state.imageSlots[0].stage, 3);
  EXPECT_EQ(state.imageSlots[0].step, 3);
  state = state.apply(ev("image.status", R"({"index": 0, "stage": "generating"})"));
  EXPECT_EQ(state.imageSlots[0].step, 3);  // never back
  // The top of the range does not overflow.
  const AITurnUIState top =
      AITurnUIState().apply(ev("image.partial", R"({"index": 0, "partial_seq": 9223372036854775807, "url": "u"})"));
  EXPECT_EQ(top.imageSlots[0].stage, 2);
  // With `retract_partials` set, the preview's address and number go together, so no number is
  // left without its picture.
  state = state.apply(ev("image.failed", R"({"index": 0, "code": "x", "retract_partials": true})"));
  EXPECT_FALSE(state.imageSlots[0].partialURL);
  EXPECT_FALSE(state.imageSlots[0].partialSeq);

  // Progress moves forward only. Once refining has been seen, a late "reconstructing" is ignored,
  // and its fidelity of 10 does not replace the best of 80. "exporting" is further on, so it is
  // taken, and although it names no fidelity the 80 stays.
  AITurnUIState vector =
      AITurnUIState().apply(ev("vector.progress", R"({"index": 0, "phase": "refining", "best_fidelity": 80})"));
  EXPECT_TRUE(vector.imageSlots[0].vectorRefined);
  vector = vector.apply(ev("vector.progress", R"({"index": 0, "phase": "reconstructing", "best_fidelity": 10})"));
  EXPECT_EQ(vector.imageSlots[0].vectorProgress->phase, AIVectorPhase::refining);
  EXPECT_EQ(vector.imageSlots[0].vectorBestFidelity, std::optional<qint64>(80));
  EXPECT_TRUE(vector.imageSlots[0].vectorRefined);
  vector = vector.apply(ev("vector.progress", R"({"index": 0, "phase": "exporting"})"));
  EXPECT_EQ(vector.imageSlots[0].vectorProgress->phase, AIVectorPhase::exporting);
  EXPECT_EQ(vector.imageSlots[0].vectorBestFidelity, std::optional<qint64>(80));
}

TEST(AITurnUIState, ErrorsCancellationAndSends) {
  // The turn error below carries no reason of its own. The "timeout" expected there comes from
  // this earlier image failure, so the two events have to be applied in this order.
  AITurnUIState state = AITurnUIState().apply(ev("image.failed", R"({"index": 0, "code": "generation_failed",
      "reason": "timeout"})"));
  const AITurnUIState error = state.apply(ev("turn.error", R"({"code": "generation_failed", "refunded_points": 8})"));
  EXPECT_EQ(error.errorReason, std::optional<QString>(QStringLiteral("timeout")));
  EXPECT_EQ(error.refundedPoints, 8);
  EXPECT_EQ(error.phase, AITurnPhase::failed);
  // A row that names dismissed: failed from the stream, dismissed for a refused send.
  EXPECT_EQ(AITurnUIState().apply(ev("turn.error", R"({"code": "consent_required"})")).phase, AITurnPhase::failed);
  // The same body is changed and sent again below, so the second refusal still carries the
  // reference and active turn set here.
  AIErrorBody body;
  body.error = QStringLiteral("consent_required");
  body.errorRef = QStringLiteral("ref-9");
  body.activeTurnId = QStringLiteral("t0");
  const AITurnUIState refused = AITurnUIState().applyUpdate(AITurnSendFailed{403, body});
  EXPECT_EQ(refused.phase, AITurnPhase::dismissed);
  EXPECT_EQ(refused.errorRef, std::optional<QString>(QStringLiteral("ref-9")));
  EXPECT_EQ(refused.activeTurnId, std::optional<QString>(QStringLiteral("t0")));
  body.error = QStringLiteral("insufficient_points");
  body.need = 30;
  EXPECT_EQ(AITurnUIState().applyUpdate(AITurnSendFailed{402, body}).phase, AITurnPhase::nofunds);
  // With no body the code is derived from the HTTP status. The expected value comes from the same
  // lookup, so this pins the agreement between the two and not a particular word.
  EXPECT_EQ(AITurnUIState().applyUpdate(AITurnSendFailed{500, std::nullopt}).errorCode,
            std::optional<QString>(AIErrorSpec::lookup(500, std::nullopt)));

  // A cancellation in the text stage marks the text as canceled. The empty body below decodes to
  // the stage "image", which leaves the text at "ok".
  const AITurnUIState textCancel = AITurnUIState().apply(ev("turn.canceled", R"({"stage": "text"})"));
  EXPECT_EQ(textCancel.phase, AITurnPhase::stopped);
  EXPECT_EQ(textCancel.textState, QStringLiteral("canceled"));
  EXPECT_EQ(AITurnUIState().apply(ev("turn.canceled", "{}")).textState, QStringLiteral("ok"));

  AICreateTurnResponse reply;
  reply.turnId = QStringLiteral("t1");
  reply.estimatePoints = 8;
  reply.frozenPoints = 8;
  const AITurnUIState created = AITurnUIState().applyUpdate(AITurnCreated{reply});
  EXPECT_EQ(created.turnId, std::optional<QString>(QStringLiteral("t1")));
  EXPECT_EQ(created.estimatePoints, std::optional<qint64>(8));
  // A create reply that arrives after the turn was stopped changes nothing, not even the turn id.
  EXPECT_EQ(textCancel.applyUpdate(AITurnCreated{reply}), textCancel);
}

TEST(AITurnUIState, StoredTurns) {
  AITurnInfo info;
  info.turnId = QStringLiteral("t1");
  info.state = QStringLiteral("failed");
  info.lastEventId = 3;
  AITurnUIState previous = withPhase(AITurnPhase::drawing, 7);
  previous.reconnecting = true;
  previous.estimatePoints = 5;
  // lastSeq ends at 7, the highest of the stored 3, the argument 4 and the previous 7, so loading
  // an older record does not let events already applied through again. The failed turn has no end
  // code and gets "generic", and the estimate of 5 is carried over from the previous state.
  const AITurnUIState failed = AITurnUIState::fromTurnInfo(info, previous, 4);
  EXPECT_EQ(failed.errorCode, std::optional<QString>(QStringLiteral("generic")));
  EXPECT_EQ(failed.phase, AITurnPhase::failed);
  EXPECT_FALSE(failed.reconnecting);
  EXPECT_EQ(failed.lastSeq, 7);
  EXPECT_EQ(failed.estimatePoints, std::optional<qint64>(5));

  info.state = QStringLiteral("canceled");
  // The plan asks for two images but only slot 1 is stored, so slot 0 is filled in from the count.
  // This plan and slot stay in `info` for the later cases too.
  info.plan = AITurnPlan{2, QStringLiteral("hd"), QStringLiteral("square"), std::nullopt, 16};
  info.assistant.textState = QStringLiteral("ok");
  AISlotInfo stored;
  stored.index = 1;
  stored.state = QStringLiteral("generating");
  stored.stage = QStringLiteral("reviewing");
  stored.partial = AIPartialRef{QStringLiteral("p"), 0, std::nullopt, std::nullopt};
  info.imageSlots = {stored};
  const AITurnUIState canceled = AITurnUIState::fromTurnInfo(info, previous, 0);
  EXPECT_EQ(canceled.cancelStage, std::optional<QString>(QStringLiteral("image")));
  EXPECT_EQ(canceled.textState, QStringLiteral("ok"));
  EXPECT_EQ(indexes(canceled), (std::vector<qint64>{0, 1}));
  // The stored stage "reviewing" decides: it gives 3, where the preview numbered 0 would give only
  // 1.
  EXPECT_EQ(canceled.imageSlots[1].stage, 3);
  EXPECT_EQ(canceled.imageSlots[1].step, 3);
  EXPECT_EQ(canceled.frozenPoints, 16);

  info.state = QStringLiteral("drawing");
  info.assistant.text = QStringLiteral("x");
  // The reconnecting flag survives while the turn is still running. The failed turn above cleared
  // it.
  EXPECT_TRUE(AITurnUIState::fromTurnInfo(info, previous, 0).reconnecting);
  info.state = QStringLiteral("chatting");
  EXPECT_EQ(AITurnUIState::fromTurnInfo(info, previous, 0).phase, AITurnPhase::typing);
  // An unfamiliar state word must not end the turn. Here the plan, the slot and the previous phase
  // all belong to drawing.
  info.state = QStringLiteral("something new");
  EXPECT_EQ(AITurnUIState::fromTurnInfo(info, previous, 0).phase, AITurnPhase::drawing);
  // A snapshot event only for an active state, with the event's sequence.
  const AITurnEvent snapshot =
      ev("turn.snapshot", R"({"turn_id": "t1", "state": "settled", "last_event_id": 2})", QStringLiteral("12"));
  EXPECT_EQ(withPhase(AITurnPhase::typing).apply(snapshot).phase, AITurnPhase::done);
  // The 12 is the frame's id, which comes before the body's `last_event_id` of 2.
  EXPECT_EQ(withPhase(AITurnPhase::typing).apply(snapshot).lastSeq, 12);
  EXPECT_EQ(withPhase(AITurnPhase::stopped).apply(snapshot), withPhase(AITurnPhase::stopped));
}

TEST(AITurnUIState, ProgressTimeStamps) {
  const WallTime t1 = WallTime{} + std::chrono::hours(1);
  const WallTime t2 = t1 + std::chrono::seconds(5);
  const AITurnUIState first = AITurnUIState().apply(ev("vector.progress", R"({"index": 0, "phase": "analyzing"})"));
  // apply takes no clock, so the time is added in a separate step that compares the slot's
  // progress with that of the state before. The empty state has no progress, so this counts as a
  // change and gets t1.
  const AITurnUIState stamped = first.stampVectorProgress(AITurnUIState(), t1);
  EXPECT_EQ(stamped.imageSlots[0].vectorProgressAt, std::optional<WallTime>(t1));
  // A status changes the slot but not its vector progress, so t1 is kept although t2 is passed in.
  // The new phase below counts as a change and takes t2.
  const AITurnUIState same = stamped.apply(ev("image.status", R"({"index": 0, "stage": "generating"})"));
  EXPECT_EQ(same.stampVectorProgress(stamped, t2).imageSlots[0].vectorProgressAt, std::optional<WallTime>(t1));
  const AITurnUIState moved = stamped.apply(ev("vector.progress", R"({"index": 0, "phase": "refining"})"));
  EXPECT_EQ(moved.stampVectorProgress(stamped, t2).imageSlots[0].vectorProgressAt, std::optional<WallTime>(t2));
}

TEST(AITurnUIState, WordsOfPhasesAndCards) {
  // Each phase must survive being written and read back, so a phase added without its word fails
  // here.
  for (AITurnPhase phase : aijson::allCases<AITurnPhase>())
    EXPECT_EQ(parseAITurnPhase(aiTurnPhaseText(phase)), std::optional<AITurnPhase>(phase));
  EXPECT_EQ(aiTurnPhaseText(AITurnPhase::chatdone), QStringLiteral("chatdone"));
  EXPECT_FALSE(parseAITurnPhase(QStringLiteral("Thinking")));
  EXPECT_EQ(parseAISlotCard(QStringLiteral("failed")), std::optional<AISlotUI::Card>(AISlotUI::Card::failed));
  EXPECT_FALSE(parseAISlotCard(QStringLiteral("drawn")));
}

TEST(AITurnUIState, RandomSequencesKeepLastSeqAndSlotOrder) {
  // The fixed seed repeats the same events on every run, so a failure can be reproduced. The
  // remainders below are used directly because the results of the standard distributions may
  // differ between libraries.
  std::mt19937 random(20261218);
  const char* kinds[] = {"image.status", "image.partial", "image.failed", "text.delta", "image.planned"};
  for (int run = 0; run < 200; ++run) {
    AITurnUIState state;
    for (int step = 0; step < 30; ++step) {
      // Only 40 numbers for 30 steps, in random order, so stale and repeated sequences turn up
      // often.
      const int seq = static_cast<int>(random() % 40);
      const int index = static_cast<int>(random() % 6);
      const char* kind = kinds[random() % 5];
      // One body has to satisfy all five kinds. If a record gained a required member that is
      // missing here, its events would decode as unknown, change nothing and test nothing. Both
      // numbers are used twice: %1 as the sequence and preview number, %2 as the slot index and
      // planned count, so a plan asks for 0 to 5 images. arg() replaces every place of the lowest
      // marker, so the sequence has to be filled in first.
      const QString data = QStringLiteral(R"({"seq": %1, "index": %2, "stage": "queued", "partial_seq": %1, "url": "u",
          "code": "x", "delta": "d", "count": %2, "tier": "t", "ratio": "r", "frozen_points": 0})")
                               .arg(seq)
                               .arg(index);
      const qint64 before = state.lastSeq;
      state = state.apply(AITurnEvent::decode(QString::fromLatin1(kind), std::nullopt, data));
      ASSERT_GE(state.lastSeq, before);
      // Status, preview and failure events can make slots in any order, so this holds only if each
      // new slot is inserted at its place and not appended.
      ASSERT_TRUE(std::is_sorted(state.imageSlots.begin(), state.imageSlots.end(),
                                 [](const AISlotUI& a, const AISlotUI& b) { return a.index < b.index; }));
    }
  }
}

}  // namespace
}  // namespace kelvane
