// What the client sends and reads around one turn and one delivered image: the create-turn request
// with its parameters and template input, its reply, the cancel reply, an image's detail and the
// image report. Nothing here is read leniently or takes a default: required keys must be present
// with the right type, optional ones are absent when missing or null, and the words of tier, ratio,
// mode and reference kind must be known ones.
#pragma once

#include <QMap>
#include <QString>

#include <optional>
#include <vector>

#include "ai_json.h"
#include "ai_turn_records.h"
#include "ai_vector_records.h"
#include "ai_wallet_records.h"

namespace kelvane {

struct AITurnParams {
  AITier tier = AITier::standard;
  AIRatio ratio = AIRatio::autoRatio;
  qint64 count = 1;
  bool operator==(const AITurnParams&) const = default;
};

struct AITemplateInput {
  qint64 id = 0;
  QMap<QString, QString> vars;  // an empty map is written as {}
  bool operator==(const AITemplateInput&) const = default;
};

// The body of the create-turn request (only written). `session_id` is always written, as null
// for a turn that opens a new conversation; `vector_ack` is written trimmed, and not at all when
// nothing is left.
struct AICreateTurnRequest {
  QString clientTurnId;
  std::optional<QString> sessionId;
  AITurnMode mode = AITurnMode::chat;
  QString text;
  std::vector<AIRefInput> refs;
  std::optional<AITurnParams> params;
  std::optional<AITemplateInput> templateInput;
  std::optional<QString> againOf;
  QString locale;
  std::optional<QString> vectorAck;
  bool operator==(const AICreateTurnRequest&) const = default;
};

// A fresh client turn id: a random UUID as 32 lower-case hexadecimal digits, no hyphens.
QString newClientTurnId();

struct AICreateTurnResponse {
  QString turnId;
  QString sessionId;
  std::optional<QString> sessionTitle;
  QString errorRef;
  QString state;
  qint64 estimatePoints = 0;
  qint64 frozenPoints = 0;
  std::optional<AIBalance> balance;
  std::optional<bool> replayed;
  bool operator==(const AICreateTurnResponse&) const = default;
};

struct AICancelResponse {
  QString state;
  bool operator==(const AICancelResponse&) const = default;
};

struct AIImageDetail {
  AIImageInfo image;
  std::optional<QString> prompt;
  std::optional<QString> sessionId;
  std::optional<QString> turnId;
  std::optional<std::vector<AIRefView>> refs;  // absent and empty differ
  bool operator==(const AIImageDetail&) const = default;
};

// The body of an image report (only written).
struct AIReportRequest {
  QString reason;
  std::optional<QString> note;
  bool operator==(const AIReportRequest&) const = default;
};

struct AIReportResponse {
  qint64 reportId = 0;
  bool operator==(const AIReportResponse&) const = default;
};

}  // namespace kelvane

KELVANE_AI_RECORD_CODEC(AITurnParams);
KELVANE_AI_RECORD_CODEC(AITemplateInput);
KELVANE_AI_SENT_RECORD_CODEC(AICreateTurnRequest);
KELVANE_AI_RECORD_CODEC(AICreateTurnResponse);
KELVANE_AI_RECORD_CODEC(AICancelResponse);
KELVANE_AI_RECORD_CODEC(AIImageDetail);
KELVANE_AI_SENT_RECORD_CODEC(AIReportRequest);
KELVANE_AI_RECORD_CODEC(AIReportResponse);
