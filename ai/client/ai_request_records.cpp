/*
 * Describes the AI request and reply records as tuples that pair JSON keys with struct members, so
 * that a record's JSON form follows from one table. The codec bodies at the end bind each table to
 * its record. The two request bodies get a hand-written write instead, and no read.
 */
#include "ai_request_records.h"

#include <QUuid>

namespace kelvane {

// Each call draws a new random UUID, so a caller that needs the same id again must keep the
// string.
QString newClientTurnId() { return QUuid::createUuid().toString(QUuid::Id128); }

}  // namespace kelvane

namespace kelvane::aijson {

namespace {

// The string is the key on the wire and the pointer is the member, so renaming a member leaves the
// JSON as it is, while changing a string changes it.
const auto paramsFields = std::tuple{
    required("tier", &AITurnParams::tier),
    required("ratio", &AITurnParams::ratio),
    required("count", &AITurnParams::count),
};

const auto templateInputFields = std::tuple{
    required("id", &AITemplateInput::id),
    required("vars", &AITemplateInput::vars),
};

const auto createTurnFields = std::tuple{
    required("client_turn_id", &AICreateTurnRequest::clientTurnId),
    optional("session_id", &AICreateTurnRequest::sessionId).writing(Write::nullWhenAbsent),
    required("mode", &AICreateTurnRequest::mode),
    required("text", &AICreateTurnRequest::text),
    required("refs", &AICreateTurnRequest::refs),
    optional("params", &AICreateTurnRequest::params),
    optional("template", &AICreateTurnRequest::templateInput),
    optional("again_of", &AICreateTurnRequest::againOf),
    required("locale", &AICreateTurnRequest::locale),
    optional("vector_ack", &AICreateTurnRequest::vectorAck).writing(Write::trimmedWhenNotBlank),
};

// The state is held as plain text, not as an enum like tier or ratio, so it is not tied to a fixed
// set of words here.
const auto createTurnResponseFields = std::tuple{
    required("turn_id", &AICreateTurnResponse::turnId),
    required("session_id", &AICreateTurnResponse::sessionId),
    optional("session_title", &AICreateTurnResponse::sessionTitle),
    required("error_ref", &AICreateTurnResponse::errorRef),
    required("state", &AICreateTurnResponse::state),
    required("estimate_points", &AICreateTurnResponse::estimatePoints),
    required("frozen_points", &AICreateTurnResponse::frozenPoints),
    optional("balance", &AICreateTurnResponse::balance),
    optional("replayed", &AICreateTurnResponse::replayed),
};

const auto cancelFields = std::tuple{required("state", &AICancelResponse::state)};

const auto imageDetailFields = std::tuple{
    required("image", &AIImageDetail::image),
    optional("prompt", &AIImageDetail::prompt),
    optional("session_id", &AIImageDetail::sessionId),
    optional("turn_id", &AIImageDetail::turnId),
    optional("refs", &AIImageDetail::refs),
};

const auto reportFields = std::tuple{
    required("reason", &AIReportRequest::reason),
    optional("note", &AIReportRequest::note),
};

const auto reportResponseFields = std::tuple{required("report_id", &AIReportResponse::reportId)};

}  // namespace

KELVANE_AI_RECORD_CODEC_BODY(AITurnParams, paramsFields)
KELVANE_AI_RECORD_CODEC_BODY(AITemplateInput, templateInputFields)
KELVANE_AI_RECORD_CODEC_BODY(AICreateTurnResponse, createTurnResponseFields)
KELVANE_AI_RECORD_CODEC_BODY(AICancelResponse, cancelFields)
KELVANE_AI_RECORD_CODEC_BODY(AIImageDetail, imageDetailFields)
KELVANE_AI_RECORD_CODEC_BODY(AIReportResponse, reportResponseFields)

QJsonValue Codec<AICreateTurnRequest>::write(const AICreateTurnRequest& value) {
  // By the table's write rules a vector_ack of "  ok " goes out as "ok" and a blank one leaves its
  // key out, while a missing session_id still goes out as null.
  return writeRecord(value, createTurnFields);
}

QJsonValue Codec<AIReportRequest>::write(const AIReportRequest& value) { return writeRecord(value, reportFields); }

}  // namespace kelvane::aijson
