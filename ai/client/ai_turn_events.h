// One frame of a turn's event stream as a typed event: the frame's name and id as received, the
// turn id and sequence number from the envelope of the data object (`turn_id`, `seq`), and the
// payload chosen by the name. Decoding never fails: an unknown name, or data that does not read as
// the named event's record, gives the payload AIEvUnknown ("turn.completed" excepted, whatever its
// data). A snapshot takes its turn id from the stored turn, and its sequence number from `seq`,
// else from a frame id that is a decimal integer, else from the turn's last event id.
#pragma once

#include <QString>

#include <optional>
#include <variant>

#include "ai_json.h"
#include "ai_turn_records.h"
#include "ai_vector_records.h"
#include "ai_wallet_records.h"

namespace kelvane {

struct AIEvAccepted {
  QString sessionId;
  QString mode;
  QString errorRef;
  qint64 estimatePoints = 0;
  qint64 frozenPoints = 0;
  std::optional<qint64> createdAt;
  bool operator==(const AIEvAccepted&) const = default;
};

// The whole stored turn (turn.snapshot).
struct AIEvSnapshot {
  AITurnInfo turn;
  bool operator==(const AIEvSnapshot&) const = default;
};

struct AIEvTextDelta {
  QString delta;
  bool operator==(const AIEvTextDelta&) const = default;
};

struct AIEvTextReplace {
  QString text;
  // "blocked" when the service gave none.
  QString reason = QStringLiteral("blocked");
  bool operator==(const AIEvTextReplace&) const = default;
};

struct AIEvTextDone {
  QString text;
  bool operator==(const AIEvTextDone&) const = default;
};

struct AIEvImagePlanned {
  qint64 count = 0;
  QString tier;
  QString ratio;
  std::optional<AISize> size;
  qint64 frozenPoints = 0;
  std::optional<AIBalance> balance;
  bool operator==(const AIEvImagePlanned&) const = default;
};

struct AIEvImageStatus {
  qint64 index = 0;
  QString stage;
  std::optional<qint64> queuePosition;
  std::optional<qint64> elapsedMs;
  bool operator==(const AIEvImageStatus&) const = default;
};

struct AIEvImagePartial {
  qint64 index = 0;
  qint64 partialSeq = 0;
  QString url;
  std::optional<qint64> width;
  std::optional<qint64> height;
  bool operator==(const AIEvImagePartial&) const = default;
};

struct AIEvImageCompleted {
  qint64 index = 0;
  AIImageInfo image;
  bool operator==(const AIEvImageCompleted&) const = default;
};

struct AIEvImageFailed {
  qint64 index = 0;
  QString code;
  qint64 refundedPoints = 0;
  bool retractPartials = false;
  std::optional<QString> reason;  // lenient
  bool operator==(const AIEvImageFailed&) const = default;
};

// The account's free chat turns as the service counts them once a chat turn is complete.
struct AIEvChatQuota {
  qint64 used = 0;
  qint64 limit = 0;
  bool operator==(const AIEvChatQuota&) const = default;
};

// The turn's work is complete. Its data may carry the chat quota (`chat_quota`); anything else in
// it, or data that is no JSON at all, still completes the turn.
struct AIEvTurnCompleted {
  std::optional<AIEvChatQuota> chatQuota;  // lenient
  bool operator==(const AIEvTurnCompleted&) const = default;
};

struct AIEvTurnSettled {
  qint64 chargedPoints = 0;
  qint64 refundedPoints = 0;
  qint64 imagesOk = 0;
  qint64 imagesFailed = 0;
  std::optional<AIBalance> balance;
  bool operator==(const AIEvTurnSettled&) const = default;
};

struct AIEvTurnError {
  QString code;
  qint64 refundedPoints = 0;
  std::optional<AIBalance> balance;
  std::optional<qint64> need;
  std::optional<qint64> available;
  std::optional<QString> reason;  // lenient
  bool operator==(const AIEvTurnError&) const = default;
};

struct AIEvTurnCanceled {
  qint64 chargedPoints = 0;
  qint64 refundedPoints = 0;
  std::optional<AIBalance> balance;
  QString stage = QStringLiteral("image");
  bool operator==(const AIEvTurnCanceled&) const = default;
};

struct AIEvPing {
  bool operator==(const AIEvPing&) const = default;
};

struct AIEvUnknown {
  bool operator==(const AIEvUnknown&) const = default;
};

// In the order of the event names that select them.
using AITurnPayload =
    std::variant<AIEvAccepted, AIEvSnapshot, AIEvTextDelta, AIEvTextReplace, AIEvTextDone, AIEvImagePlanned,
                 AIEvImageStatus, AIVectorProgress, AIEvImagePartial, AIEvImageCompleted, AIEvImageFailed,
                 AIEvTurnCompleted, AIEvTurnSettled, AIEvTurnError, AIEvTurnCanceled, AIEvPing, AIEvUnknown>;

struct AITurnEvent {
  QString name;
  std::optional<QString> id;
  std::optional<qint64> seq;
  std::optional<QString> turnId;
  AITurnPayload payload;

  // Decodes one frame; pure, any thread.
  static AITurnEvent decode(const QString& name, const std::optional<QString>& id, const QString& data);

  template <class P>
  bool is() const {
    return std::holds_alternative<P>(payload);
  }
  // turn.completed, turn.settled, turn.error or turn.canceled: the stream of the turn ends.
  bool isTerminal() const;
  bool operator==(const AITurnEvent&) const = default;
};

}  // namespace kelvane

KELVANE_AI_RECORD_CODEC(AIEvAccepted);
KELVANE_AI_RECORD_CODEC(AIEvImagePlanned);
KELVANE_AI_RECORD_CODEC(AIEvImageStatus);
KELVANE_AI_RECORD_CODEC(AIEvImagePartial);
KELVANE_AI_RECORD_CODEC(AIEvImageCompleted);
KELVANE_AI_RECORD_CODEC(AIEvImageFailed);
KELVANE_AI_RECORD_CODEC(AIEvChatQuota);
KELVANE_AI_RECORD_CODEC(AIEvTurnCompleted);
KELVANE_AI_RECORD_CODEC(AIEvTurnSettled);
KELVANE_AI_RECORD_CODEC(AIEvTurnError);
KELVANE_AI_RECORD_CODEC(AIEvTurnCanceled);
