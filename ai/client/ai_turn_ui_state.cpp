/*
 * Folds what the service reports about one turn into a new state value; the input state is never
 * changed, as the reducers copy it, edit the copy and return it. Stream events enter through
 * apply, which drops stale ones and then picks a branch by payload type, while a snapshot event
 * goes to fromTurnInfo and rebuilds the state from the stored turn. Image events reach their slot
 * through changeSlot, and the slot's own apply functions decide whether the news still counts.
 * Error codes become phases in errorPhase. stampVectorProgress is a separate step that needs both
 * the state before a change and the state after it.
 */
#include "ai_turn_ui_state.h"

#include <algorithm>
#include <array>
#include <limits>

namespace kelvane {

namespace {

// The phase an error code leads to; failed when its row names none, and also for dismissed
// unless a refused send asks for it.
AITurnPhase errorPhase(const QString& code, bool dismissedAllowed) {
  const std::optional<AITurnPhase> named = parseAITurnPhase(AIErrorSpec::forCode(code).protoState);
  if (!named || (*named == AITurnPhase::dismissed && !dismissedAllowed)) return AITurnPhase::failed;
  return *named;
}

// Relies on the declaration order of AIVectorPhase, from analyzing at 0 to exporting at 3.
// Reordering the enumerators would change which progress applyVectorProgress treats as outdated.
int phaseOrder(AIVectorPhase phase) { return static_cast<int>(phase); }

// The stage of a partial preview: the first (sequence 0) is 1, any later one 2. Sequences at the
// top of the range cannot overflow.
qint64 previewStage(qint64 partialSeq) { return std::min<qint64>(std::min<qint64>(partialSeq, 1) + 1, 2); }

// Stable, so slots that share an index keep their relative order and changeSlot goes on finding
// the same one first.
void sortSlots(std::vector<AISlotUI>& imageSlots) {
  std::stable_sort(imageSlots.begin(), imageSlots.end(),
                   [](const AISlotUI& a, const AISlotUI& b) { return a.index < b.index; });
}

// The first slot with `index`, made and put in order when there is none.
template <class Change>
void changeSlot(std::vector<AISlotUI>& imageSlots, qint64 index, Change change) {
  for (AISlotUI& slot : imageSlots)
    if (slot.index == index) {
      change(slot);
      return;
    }
  // The change runs on the fresh slot before it is stored, so a callback sees the defaults: card
  // drawing, stage 0, step 1.
  AISlotUI slot = AISlotUI::forIndex(index);
  change(slot);
  imageSlots.push_back(std::move(slot));
  sortSlots(imageSlots);
}

// Fills the gaps in 0 to count - 1 and leaves existing slots alone, including those at or above
// count. With slots 0 and 2 and a count of 3, only slot 1 is added; a count of 0 or less adds
// nothing.
void addPlannedSlots(std::vector<AISlotUI>& imageSlots, qint64 count) {
  bool added = false;
  for (qint64 index = 0; index < count; ++index) {
    const bool present = std::any_of(imageSlots.begin(), imageSlots.end(),
                                     [index](const AISlotUI& slot) { return slot.index == index; });
    if (present) continue;
    imageSlots.push_back(AISlotUI::forIndex(index));
    added = true;
  }
  if (added) sortSlots(imageSlots);
}

}  // namespace

QString aiTurnPhaseText(AITurnPhase phase) { return aijson::wordOf(phase); }

std::optional<AITurnPhase> parseAITurnPhase(const QString& text) { return aijson::parseWord<AITurnPhase>(text); }

// The gate for server news: once a phase outside these three is reached, apply returns the state
// unchanged.
bool isActivePhase(AITurnPhase phase) {
  return phase == AITurnPhase::thinking || phase == AITurnPhase::typing || phase == AITurnPhase::drawing;
}

QString aiSlotCardText(AISlotUI::Card card) { return aijson::wordOf(card); }

std::optional<AISlotUI::Card> parseAISlotCard(const QString& text) { return aijson::parseWord<AISlotUI::Card>(text); }

// A plan from a planned-image event or a stored plan: the same members by the same names.
template <class Source>
AIPlanUI planFrom(const Source& source) {
  // Positional initialisation: the values must follow the member order of AIPlanUI, with the two
  // empty ones standing for width and height. Both are filled together below or stay absent
  // together.
  AIPlanUI plan{source.count, source.tier, source.ratio, std::nullopt, std::nullopt, source.frozenPoints};
  if (source.size) {
    plan.width = source.size->w;
    plan.height = source.size->h;
  }
  return plan;
}

AIPlanUI AIPlanUI::from(const AIEvImagePlanned& planned) { return planFrom(planned); }

AIPlanUI AIPlanUI::from(const AITurnPlan& stored) { return planFrom(stored); }

AISlotUI AISlotUI::forIndex(qint64 index) {
  AISlotUI slot;
  slot.index = index;
  return slot;
}

// Rebuilds a slot from its stored form. Failed and completed slots return early, so they carry no
// server stage, preview or vector progress.
AISlotUI AISlotUI::fromSlotInfo(const AISlotInfo& info) {
  AISlotUI slot = forIndex(info.index);
  if (info.state == QLatin1String("failed")) {
    slot.card = Card::failed;
    slot.failCode = info.code;
    slot.refundedPoints = info.refundedPoints.value_or(0);
    return slot;
  }
  if (info.state == QLatin1String("completed")) {
    slot.card = Card::done;
    slot.stage = 4;
    slot.step = 3;
    slot.image = info.image;
    return slot;
  }
  slot.serverStage = info.stage;
  // An absent stage counts as generating for the step only; serverStage itself stays absent.
  const QString stage = info.stage.value_or(QStringLiteral("generating"));
  const bool late = stage == QLatin1String("reviewing") || stage == QLatin1String("storing");
  slot.step = stage == QLatin1String("refining") ? 2 : late ? 3 : 1;
  if (info.vectorProgress) {
    slot.applyVectorProgress(*info.vectorProgress);
    // A stored slot holds just one progress record, so a refining phase that has passed can only
    // be inferred: exporting after 2 or more rounds sets the flag, while 1 round or no count does
    // not.
    if (info.vectorProgress->phase == AIVectorPhase::exporting && info.vectorProgress->roundsUsed &&
        *info.vectorProgress->roundsUsed > 1)
      slot.vectorRefined = true;
  }
  if (info.partial) {
    slot.partialURL = info.partial->url;
    slot.partialSeq = info.partial->partialSeq;
    slot.stage = previewStage(info.partial->partialSeq);
    // Replaces the 1 or 2 from previewStage. Without a preview the stage stays 0 even while
    // reviewing or storing.
    if (late) slot.stage = 3;
  }
  return slot;
}

// The server stage follows the latest status, but step and stage only rise. A slot at step 2 that
// hears "generating" computes max(2, 1) and stays at 2.
void AISlotUI::applyStatus(const QString& stageText, std::optional<qint64> position) {
  if (card != Card::drawing) return;
  serverStage = stageText;
  // The position is dropped as soon as the slot leaves the queue, even if the status still carries
  // one.
  queuePosition = stageText == QLatin1String("queued") ? position : std::nullopt;
  const bool late = stageText == QLatin1String("reviewing") || stageText == QLatin1String("storing");
  step = std::max<qint64>(step, stageText == QLatin1String("refining") ? 2 : late ? 3 : 1);
  if (late && partialURL) stage = std::max<qint64>(stage, 3);
}

void AISlotUI::applyPartial(qint64 seq, const QString& url) {
  if (card != Card::drawing) return;
  partialURL = url;
  partialSeq = seq;
  // Taking the maximum keeps a slot at stage 3 when another preview arrives during reviewing,
  // since previewStage gives at most 2.
  stage = std::max(stage, previewStage(seq));
}

// Has no check of the card, so a caller handling live events must make sure the slot is still
// drawing.
void AISlotUI::applyVectorProgress(const AIVectorProgress& progress) {
  // Progress from an earlier phase is ignored: with refining (2) held, reconstructing (1) returns
  // here. The same phase passes, so new rounds and elapsed times get through.
  if (vectorProgress && phaseOrder(vectorProgress->phase) > phaseOrder(progress.phase)) return;
  vectorProgress = progress;
  // The flag and the best fidelity live outside vectorProgress because that record is replaced
  // whole; they survive a later progress that no longer mentions them.
  if (progress.phase == AIVectorPhase::refining) vectorRefined = true;
  if (progress.bestFidelity) vectorBestFidelity = progress.bestFidelity;
}

// Takes over the identifiers and point figures of the reply but leaves phase, text and slots
// alone. A reply without a balance keeps the one already known.
AITurnUIState AITurnUIState::applyUpdate(const AITurnCreated& created) const {
  if (!isActivePhase(phase)) return *this;
  AITurnUIState next = *this;
  next.turnId = created.reply.turnId;
  next.sessionId = created.reply.sessionId;
  next.errorRef = created.reply.errorRef;
  next.estimatePoints = created.reply.estimatePoints;
  next.frozenPoints = created.reply.frozenPoints;
  if (created.reply.balance) next.balance = created.reply.balance;
  return next;
}

// Has no active-phase check, unlike the overload for a created turn. The code found from status
// and body picks the phase, and this is the one caller that lets errorPhase return dismissed.
AITurnUIState AITurnUIState::applyUpdate(const AITurnSendFailed& failed) const {
  AITurnUIState next = *this;
  const QString code = AIErrorSpec::lookup(failed.status, failed.body);
  next.errorCode = code;
  next.errorReason = failed.body ? failed.body->reason : std::nullopt;
  next.phase = errorPhase(code, true);
  // Without a body, the figures and the active turn of an earlier refusal are cleared so they
  // cannot be shown with this one. errorRef is kept here, and also when a body has none.
  if (!failed.body) {
    next.need.reset();
    next.available.reset();
    next.activeTurnId.reset();
  } else {
    next.need = failed.body->need;
    next.available = failed.body->available;
    if (failed.body->errorRef) next.errorRef = failed.body->errorRef;
    next.activeTurnId = failed.body->activeTurnId;
  }
  next.reconnecting = false;
  return next;
}

AITurnUIState AITurnUIState::apply(const AITurnEvent& event) const {
  // Handled before the sequence check, so a snapshot is applied even when its number is not new.
  // fromTurnInfo then keeps lastSeq from going back.
  if (const auto* snapshot = std::get_if<AIEvSnapshot>(&event.payload)) {
    if (!isActivePhase(phase)) return *this;
    return fromTurnInfo(snapshot->turn, *this, event.seq.value_or(snapshot->turn.lastEventId));
  }
  if (event.is<AIEvPing>() || event.is<AIEvUnknown>() || !isActivePhase(phase)) return *this;
  // With lastSeq at 7, event 7 is dropped and event 10 is applied despite the gap. An event
  // without a number is applied and leaves lastSeq alone.
  if (event.seq && lastSeq >= *event.seq) return *this;

  AITurnUIState next = *this;
  if (event.seq) next.lastSeq = *event.seq;
  if (!next.turnId && event.turnId) next.turnId = event.turnId;
  // Moves on only from thinking, so text that arrives while images are being drawn does not pull
  // the phase back from drawing.
  const auto typing = [&next] {
    if (next.phase == AITurnPhase::thinking) next.phase = AITurnPhase::typing;
  };
  // A payload type without a branch below changes nothing beyond lastSeq and a missing turnId.
  std::visit(
      [&](const auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, AIEvAccepted>) {
          next.sessionId = payload.sessionId;
          next.mode = payload.mode;
          next.errorRef = payload.errorRef;
          next.estimatePoints = payload.estimatePoints;
          next.frozenPoints = payload.frozenPoints;
        } else if constexpr (std::is_same_v<P, AIEvTextDelta>) {
          // Appending is not repeatable, so a delta delivered twice would double its text; the
          // sequence check above prevents that for numbered events.
          next.text += payload.delta;
          typing();
        } else if constexpr (std::is_same_v<P, AIEvTextReplace>) {
          next.text = payload.text;
          next.textState = payload.reason;
          typing();
        } else if constexpr (std::is_same_v<P, AIEvTextDone>) {
          // The final text replaces the collected deltas. An empty one leaves a thinking turn in
          // thinking.
          next.text = payload.text;
          if (!payload.text.isEmpty()) typing();
        } else if constexpr (std::is_same_v<P, AIEvImagePlanned>) {
          next.plan = AIPlanUI::from(payload);
          next.frozenPoints = payload.frozenPoints;
          if (payload.balance) next.balance = payload.balance;
          addPlannedSlots(next.imageSlots, payload.count);
          next.phase = AITurnPhase::drawing;
        } else if constexpr (std::is_same_v<P, AIEvImageStatus>) {
          changeSlot(next.imageSlots, payload.index,
                     [&](AISlotUI& slot) { slot.applyStatus(payload.stage, payload.queuePosition); });
          next.phase = AITurnPhase::drawing;
        } else if constexpr (std::is_same_v<P, AIVectorProgress>) {
          changeSlot(next.imageSlots, payload.index, [&](AISlotUI& slot) {
            // Keeps late progress from altering a finished slot. The slot is still created if the
            // index is new.
            if (slot.card == AISlotUI::Card::drawing) slot.applyVectorProgress(payload);
          });
          next.phase = AITurnPhase::drawing;
        } else if constexpr (std::is_same_v<P, AIEvImagePartial>) {
          changeSlot(next.imageSlots, payload.index,
                     [&](AISlotUI& slot) { slot.applyPartial(payload.partialSeq, payload.url); });
          next.phase = AITurnPhase::drawing;
        } else if constexpr (std::is_same_v<P, AIEvImageCompleted>) {
          changeSlot(next.imageSlots, payload.index, [&](AISlotUI& slot) {
            slot.card = AISlotUI::Card::done;
            slot.stage = 4;
            slot.step = 3;
            slot.image = payload.image;
          });
          next.phase = AITurnPhase::drawing;
        } else if constexpr (std::is_same_v<P, AIEvImageFailed>) {
          changeSlot(next.imageSlots, payload.index, [&](AISlotUI& slot) {
            slot.card = AISlotUI::Card::failed;
            slot.failCode = payload.code;
            slot.failReason = payload.reason;
            slot.refundedPoints = payload.refundedPoints;
            // Removes the preview's address and number from the failed slot; its stage stays as
            // reached.
            if (payload.retractPartials) {
              slot.partialURL.reset();
              slot.partialSeq.reset();
            }
          });
          next.phase = AITurnPhase::drawing;
        } else if constexpr (std::is_same_v<P, AIEvTurnCompleted>) {
          next.phase = AITurnPhase::chatdone;
          next.reconnecting = false;
          if (payload.chatQuota) next.chatQuota = payload.chatQuota;
        } else if constexpr (std::is_same_v<P, AIEvTurnSettled>) {
          next.chargedPoints = payload.chargedPoints;
          next.refundedPoints = payload.refundedPoints;
          if (payload.balance) next.balance = payload.balance;
          next.phase = AITurnPhase::done;
          next.reconnecting = false;
        } else if constexpr (std::is_same_v<P, AIEvTurnError>) {
          next.errorCode = payload.code;
          next.errorReason = payload.reason;
          // When the error gives no reason, it is borrowed from the first slot that failed with
          // the same code. The search ends at that slot even if it has no reason either.
          if (!next.errorReason)
            for (const AISlotUI& slot : next.imageSlots)
              if (slot.failCode == payload.code) {
                next.errorReason = slot.failReason;
                break;
              }
          next.refundedPoints = payload.refundedPoints;
          next.need = payload.need;
          next.available = payload.available;
          if (payload.balance) next.balance = payload.balance;
          next.phase = errorPhase(payload.code, false);
          next.reconnecting = false;
        } else if constexpr (std::is_same_v<P, AIEvTurnCanceled>) {
          next.chargedPoints = payload.chargedPoints;
          next.refundedPoints = payload.refundedPoints;
          next.cancelStage = payload.stage;
          if (payload.stage == QLatin1String("text")) next.textState = QStringLiteral("canceled");
          if (payload.balance) next.balance = payload.balance;
          next.phase = AITurnPhase::stopped;
          next.reconnecting = false;
        }
      },
      event.payload);
  return next;
}

// Starts from a default state, so of the previous one only the estimate, balance, reconnecting
// flag and sequence number carry over; anything else the stored turn lacks, such as chatQuota or
// errorReason, is reset.
AITurnUIState AITurnUIState::fromTurnInfo(const AITurnInfo& info, const AITurnUIState& previous, qint64 seq) {
  AITurnUIState next;
  next.turnId = info.turnId;
  next.sessionId = info.sessionId;
  next.errorRef = info.errorRef;
  next.mode = info.mode;
  next.text = info.assistant.text;
  next.textState = info.assistant.textState;
  next.chargedPoints = info.chargedPoints;
  next.refundedPoints = info.refundedPoints;
  next.estimatePoints = previous.estimatePoints;
  next.balance = previous.balance;
  next.reconnecting = previous.reconnecting;
  // Never goes back: with 12 known, 9 passed in and 11 in the stored turn, the result is 12, so
  // events already applied stay ignored.
  next.lastSeq = std::max({previous.lastSeq, seq, info.lastEventId});
  if (info.plan) {
    next.plan = AIPlanUI::from(*info.plan);
    next.frozenPoints = info.plan->frozenPoints;
  }
  for (const AISlotInfo& slot : info.imageSlots) next.imageSlots.push_back(AISlotUI::fromSlotInfo(slot));
  // Needed even though addPlannedSlots can sort, because that sorts only when it adds a slot.
  sortSlots(next.imageSlots);
  if (info.plan) addPlannedSlots(next.imageSlots, info.plan->count);

  const QString& state = info.state;
  if (state == QLatin1String("accepted") || state == QLatin1String("chatting") || state == QLatin1String("planning")) {
    next.phase = next.text.isEmpty() ? AITurnPhase::thinking : AITurnPhase::typing;
  } else if (state == QLatin1String("completed")) {
    next.phase = AITurnPhase::chatdone;
    next.reconnecting = false;
  } else if (state == QLatin1String("settled")) {
    next.phase = AITurnPhase::done;
    next.reconnecting = false;
  } else if (state == QLatin1String("failed")) {
    const QString code = info.endCode.value_or(QStringLiteral("generic"));
    next.errorCode = code;
    next.phase = errorPhase(code, false);
    // errorPhase returns whatever phase the code's row names, which may be an active one; the
    // reconnecting flag is then kept.
    if (!isActivePhase(next.phase)) next.reconnecting = false;
  } else if (state == QLatin1String("canceled")) {
    next.phase = AITurnPhase::stopped;
    // The cancel stage is derived: a turn with a plan was canceled at the image stage, one without
    // at the text stage. Only a text state of "ok" is overwritten below, so other marks survive.
    next.cancelStage = info.plan ? QStringLiteral("image") : QStringLiteral("text");
    if (!info.plan && next.textState == QLatin1String("ok")) next.textState = QStringLiteral("canceled");
    next.reconnecting = false;
  } else {
    // States not listed above, including unknown ones, count as drawing.
    next.phase = AITurnPhase::drawing;
  }
  return next;
}

// Call it on the new state with the state from before the change. Slots rebuilt by fromTurnInfo
// have no time of their own, so the old time has to come from there.
AITurnUIState AITurnUIState::stampVectorProgress(const AITurnUIState& previous, WallTime now) const {
  AITurnUIState next = *this;
  for (AISlotUI& slot : next.imageSlots) {
    if (!slot.vectorProgress) continue;
    const auto before = std::find_if(previous.imageSlots.begin(), previous.imageSlots.end(),
                                     [&](const AISlotUI& old) { return old.index == slot.index; });
    // Compares every field of the progress, so a change in elapsedMs alone, say from 4000 to 5000,
    // already counts as new and takes the current time.
    const bool unchanged = before != previous.imageSlots.end() && before->vectorProgress == slot.vectorProgress;
    slot.vectorProgressAt = unchanged ? before->vectorProgressAt : std::optional<WallTime>(now);
  }
  return next;
}

}  // namespace kelvane
