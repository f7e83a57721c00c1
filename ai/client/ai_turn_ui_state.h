// The interface state of one turn and the pure reducer that folds into it the create-turn reply, a
// refused send, each event of the turn's stream and a stored turn. Server news changes only a turn
// in an active phase (thinking, typing, drawing); an event whose sequence number is not above the
// highest applied is ignored; slots are found by index, made on first mention and kept sorted.
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <vector>

#include "ai_error_catalog.h"
#include "ai_request_records.h"
#include "ai_turn_events.h"
#include "ai_turn_records.h"
#include "ai_vector_records.h"
#include "ai_wallet_records.h"
#include "clock.h"

namespace kelvane {

enum class AITurnPhase {
  thinking,
  typing,
  chatdone,
  nofunds,
  busy,
  drawing,
  failed,
  blocked,
  stopped,
  done,
  dismissed
};

QString aiTurnPhaseText(AITurnPhase phase);
std::optional<AITurnPhase> parseAITurnPhase(const QString& text);
// thinking, typing and drawing.
bool isActivePhase(AITurnPhase phase);

struct AIPlanUI {
  qint64 count = 0;
  QString tier;
  QString ratio;
  std::optional<qint64> width;
  std::optional<qint64> height;
  qint64 frozenPoints = 0;

  static AIPlanUI from(const AIEvImagePlanned& planned);
  static AIPlanUI from(const AITurnPlan& plan);
  bool operator==(const AIPlanUI&) const = default;
};

struct AISlotUI {
  enum class Card { drawing, done, failed };

  qint64 index = 0;
  Card card = Card::drawing;
  // 0 nothing yet, 1 first partial preview, 2 a later one, 3 reviewing or storing with a preview,
  // 4 completed.
  qint64 stage = 0;
  // 1 queued or generating, 2 refining, 3 reviewing, storing or completed.
  qint64 step = 1;
  std::optional<QString> serverStage;
  std::optional<qint64> queuePosition;
  std::optional<QString> partialURL;
  std::optional<qint64> partialSeq;
  std::optional<AIImageInfo> image;
  std::optional<QString> failCode;
  std::optional<QString> failReason;
  qint64 refundedPoints = 0;
  std::optional<AIVectorProgress> vectorProgress;
  bool vectorRefined = false;
  std::optional<qint64> vectorBestFidelity;
  std::optional<WallTime> vectorProgressAt;

  static AISlotUI forIndex(qint64 index);
  static AISlotUI fromSlotInfo(const AISlotInfo& info);
  // Status and partial updates leave a slot that is not drawing as it is.
  void applyStatus(const QString& stage, std::optional<qint64> queuePosition);
  void applyPartial(qint64 partialSeq, const QString& url);
  void applyVectorProgress(const AIVectorProgress& progress);
  bool operator==(const AISlotUI&) const = default;
};

QString aiSlotCardText(AISlotUI::Card card);
std::optional<AISlotUI::Card> parseAISlotCard(const QString& text);

struct AITurnCreated {
  AICreateTurnResponse reply;
};
struct AITurnSendFailed {
  int status = 0;
  std::optional<AIErrorBody> body;
};

struct AITurnUIState {
  std::optional<QString> turnId;
  std::optional<QString> sessionId;
  std::optional<QString> errorRef;
  std::optional<QString> mode;
  AITurnPhase phase = AITurnPhase::thinking;
  bool reconnecting = false;
  QString text;
  QString textState = QStringLiteral("ok");
  std::optional<AIPlanUI> plan;
  std::vector<AISlotUI> imageSlots;  // "slots", ascending index
  std::optional<qint64> estimatePoints;
  qint64 frozenPoints = 0;
  qint64 chargedPoints = 0;
  qint64 refundedPoints = 0;
  std::optional<QString> errorCode;
  std::optional<QString> errorReason;
  std::optional<qint64> need;
  std::optional<qint64> available;
  std::optional<QString> cancelStage;
  std::optional<AIBalance> balance;
  qint64 lastSeq = 0;
  std::optional<QString> activeTurnId;
  std::optional<AIEvChatQuota> chatQuota;  // as the turn's completion counted it

  AITurnUIState applyUpdate(const AITurnCreated& created) const;
  AITurnUIState applyUpdate(const AITurnSendFailed& failed) const;
  AITurnUIState apply(const AITurnEvent& event) const;
  static AITurnUIState fromTurnInfo(const AITurnInfo& info, const AITurnUIState& previous, qint64 seq);
  // Each slot's vectorProgressAt: the previous time while its progress is unchanged, `now` when it
  // changed or is new.
  AITurnUIState stampVectorProgress(const AITurnUIState& previous, WallTime now) const;
  bool operator==(const AITurnUIState&) const = default;
};

}  // namespace kelvane

template <>
struct kelvane::aijson::EnumWords<kelvane::AITurnPhase> {
  using P = kelvane::AITurnPhase;
  static constexpr std::array<std::pair<P, const char*>, 11> words{{{P::thinking, "thinking"},
                                                                    {P::typing, "typing"},
                                                                    {P::chatdone, "chatdone"},
                                                                    {P::nofunds, "nofunds"},
                                                                    {P::busy, "busy"},
                                                                    {P::drawing, "drawing"},
                                                                    {P::failed, "failed"},
                                                                    {P::blocked, "blocked"},
                                                                    {P::stopped, "stopped"},
                                                                    {P::done, "done"},
                                                                    {P::dismissed, "dismissed"}}};
};

template <>
struct kelvane::aijson::EnumWords<kelvane::AISlotUI::Card> {
  using C = kelvane::AISlotUI::Card;
  static constexpr std::array<std::pair<C, const char*>, 3> words{
      {{C::drawing, "drawing"}, {C::done, "done"}, {C::failed, "failed"}}};
};
