/*
 * Turns a received frame's name, id and data text into one typed event, and holds the field tables
 * that say how the payloads are read from JSON. decode parses the data once, takes the turn id and
 * sequence number from it, then branches: ping, turn.completed and turn.snapshot are answered in
 * decode itself, the other known names go through payloadOf. The error of a failed read is
 * dropped, and the event keeps the payload it started with, AIEvUnknown, except that
 * turn.completed gets an empty record. The tables near the end feed the codec macros, whose codecs
 * recordPayload and decode then call. Calls share nothing but constant tables.
 */
#include "ai_turn_events.h"

#include <limits>

namespace kelvane {

namespace {

// The records read only to build a payload.
struct Envelope {
  // Both are optional, so data that carries just one of them still gives that one.
  std::optional<QString> turnId;
  std::optional<qint64> seq;
};
struct TextDelta {
  QString delta;
};
// Separate from AIEvTextReplace because the reason can be absent here, while the payload holds a
// plain text; payloadOf joins the two.
struct TextReplace {
  QString text;
  std::optional<QString> reason;
};
struct TextDone {
  QString text;
};

const auto envelopeFields = std::tuple{
    aijson::optional("turn_id", &Envelope::turnId),
    aijson::optional("seq", &Envelope::seq),
};
const auto textDeltaFields = std::tuple{aijson::required("delta", &TextDelta::delta)};
const auto textReplaceFields = std::tuple{
    aijson::required("text", &TextReplace::text),
    aijson::optional("reason", &TextReplace::reason),
};
const auto textDoneFields = std::tuple{aijson::required("text", &TextDone::text)};

// A frame id as a decimal integer: an optional sign and at least one ASCII digit, nothing else,
// within the signed 64-bit range.
std::optional<qint64> decimalId(const QString& id) {
  qsizetype at = 0;
  bool negative = false;
  if (at < id.size() && (id[at] == QLatin1Char('+') || id[at] == QLatin1Char('-')))
    negative = id[at++] == QLatin1Char('-');
  // An empty id and a lone sign both end here, as neither holds a digit.
  if (at == id.size()) return std::nullopt;
  // Gathered as a negative number, whose range holds the one value more.
  qint64 number = 0;
  constexpr qint64 lowest = std::numeric_limits<qint64>::min();
  for (; at < id.size(); ++at) {
    const QChar c = id[at];
    // Compared with the ASCII bounds because QChar::isDigit also accepts digits of other scripts,
    // for which the subtraction below would not give 0 to 9. Spaces are refused too, so " 7" is no
    // number.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const int digit = c.unicode() - '0';
    // Tested before the multiplication, as signed overflow is undefined. The division rounds
    // towards zero: with number at -922337203685477580, digit 8 gives exactly that bound and
    // passes, reaching -9223372036854775808, while digit 9 gives -922337203685477579 and is
    // refused.
    if (number < (lowest + digit) / 10) return std::nullopt;
    number = number * 10 - digit;
  }
  if (negative) return number;
  // Without a minus sign the lowest value has no positive counterpart in 64 bits, and negating it
  // would overflow; "-9223372036854775808" has already returned above.
  if (number == lowest) return std::nullopt;
  return -number;
}

// For payloads whose JSON record has the same shape as the event struct. The codec's error is
// dropped, so the caller learns only that there is no payload.
template <class P>
std::optional<AITurnPayload> recordPayload(const QJsonValue& value) {
  auto record = aijson::Codec<P>::read(value);
  if (!record) return std::nullopt;
  return AITurnPayload{std::move(*record)};
}

// The payload of every name but turn.snapshot and ping; none when the data does not read.
std::optional<AITurnPayload> payloadOf(const QString& name, const QJsonValue& value) {
  using aijson::readRecord;
  if (name == QLatin1String("turn.accepted")) return recordPayload<AIEvAccepted>(value);
  if (name == QLatin1String("text.delta")) {
    auto record = readRecord<TextDelta>(value, textDeltaFields);
    if (!record) return std::nullopt;
    return AITurnPayload{AIEvTextDelta{record->delta}};
  }
  if (name == QLatin1String("text.replace")) {
    auto record = readRecord<TextReplace>(value, textReplaceFields);
    if (!record) return std::nullopt;
    AIEvTextReplace replace;
    replace.text = record->text;
    // Assigned only when given, since the member already holds its fallback text.
    if (record->reason) replace.reason = *record->reason;
    return AITurnPayload{std::move(replace)};
  }
  if (name == QLatin1String("text.done")) {
    auto record = readRecord<TextDone>(value, textDoneFields);
    if (!record) return std::nullopt;
    return AITurnPayload{AIEvTextDone{record->text}};
  }
  if (name == QLatin1String("image.planned")) return recordPayload<AIEvImagePlanned>(value);
  if (name == QLatin1String("image.status")) return recordPayload<AIEvImageStatus>(value);
  if (name == QLatin1String("vector.progress")) return recordPayload<AIVectorProgress>(value);
  if (name == QLatin1String("image.partial")) return recordPayload<AIEvImagePartial>(value);
  if (name == QLatin1String("image.completed")) return recordPayload<AIEvImageCompleted>(value);
  if (name == QLatin1String("image.failed")) return recordPayload<AIEvImageFailed>(value);
  if (name == QLatin1String("turn.settled")) return recordPayload<AIEvTurnSettled>(value);
  if (name == QLatin1String("turn.error")) return recordPayload<AIEvTurnError>(value);
  if (name == QLatin1String("turn.canceled")) return recordPayload<AIEvTurnCanceled>(value);
  // turn.completed has no branch above and would end here as well, but decode answers it before
  // calling.
  return std::nullopt;
}

bool isKnownName(const QString& name) {
  // Must stay in step with decode and payloadOf: a name with a branch there but missing here
  // leaves decode early as AIEvUnknown. The comparison is exact and case-sensitive.
  static const char* const names[] = {"turn.accepted", "turn.snapshot",   "text.delta",    "text.replace",
                                      "text.done",     "image.planned",   "image.status",  "vector.progress",
                                      "image.partial", "image.completed", "image.failed",  "turn.completed",
                                      "turn.settled",  "turn.error",      "turn.canceled", "ping"};
  for (const char* known : names)
    if (name == QLatin1String(known)) return true;
  return false;
}

}  // namespace

AITurnEvent AITurnEvent::decode(const QString& name, const std::optional<QString>& id, const QString& data) {
  // Filled by position: the two empty values are seq and turnId, in the order the struct declares
  // them.
  AITurnEvent event{name, id, std::nullopt, std::nullopt, AIEvUnknown{}};
  const auto document = aijson::parseDocument(data.toUtf8());
  // Data that is no JSON goes on as Undefined instead of returning here, because a ping and
  // turn.completed get their payload whatever the data holds.
  const QJsonValue value = document ? *document : QJsonValue(QJsonValue::Undefined);
  if (auto envelope = aijson::readRecord<Envelope>(value, envelopeFields)) {
    event.turnId = envelope->turnId;
    event.seq = envelope->seq;
  }
  // An unknown name leaves with the turn id and sequence number already taken from the data.
  if (!isKnownName(name)) return event;

  if (name == QLatin1String("ping")) {
    // Its `t` is of no use here; a ping belongs to no turn and carries no sequence number.
    event.turnId.reset();
    // The envelope was read before the name was looked at, so data with these keys could have set
    // both.
    event.seq.reset();
    event.payload = AIEvPing{};
    return event;
  }
  if (name == QLatin1String("turn.completed")) {
    // The fallback record has no quota but is still an AIEvTurnCompleted, so isTerminal holds even
    // when the data is unreadable.
    event.payload = aijson::Codec<AIEvTurnCompleted>::read(value).value_or(AIEvTurnCompleted{});
    return event;
  }
  if (name == QLatin1String("turn.snapshot")) {
    auto turn = aijson::Codec<AITurnInfo>::read(value);
    // A snapshot that does not read keeps whatever the envelope gave, with the payload
    // AIEvUnknown.
    if (!turn) return event;
    // Copied out, like lastEventId below, before the turn is moved into the payload.
    event.turnId = turn->turnId;
    // Presence is tested, not value, so a `seq` of 0 is kept. Without `seq`, the id "42" gives 42,
    // while the id "a7" or no id at all gives the turn's last event id.
    if (!event.seq) {
      const std::optional<qint64> fromId = id ? decimalId(*id) : std::nullopt;
      event.seq = fromId ? *fromId : turn->lastEventId;
    }
    event.payload = AIEvSnapshot{std::move(*turn)};
    return event;
  }
  if (auto payload = payloadOf(name, value)) event.payload = std::move(*payload);
  return event;
}

// Judged by the payload, not the name: a turn.error whose data did not read holds AIEvUnknown and
// gives false here.
bool AITurnEvent::isTerminal() const {
  return is<AIEvTurnCompleted>() || is<AIEvTurnSettled>() || is<AIEvTurnError>() || is<AIEvTurnCanceled>();
}

}  // namespace kelvane

namespace kelvane::aijson {

namespace {

const auto acceptedFields = std::tuple{
    required("session_id", &AIEvAccepted::sessionId),       required("mode", &AIEvAccepted::mode),
    required("error_ref", &AIEvAccepted::errorRef),         required("estimate_points", &AIEvAccepted::estimatePoints),
    required("frozen_points", &AIEvAccepted::frozenPoints), optional("created_at", &AIEvAccepted::createdAt),
};

const auto imagePlannedFields = std::tuple{
    required("count", &AIEvImagePlanned::count),
    required("tier", &AIEvImagePlanned::tier),
    required("ratio", &AIEvImagePlanned::ratio),
    optional("size", &AIEvImagePlanned::size),
    required("frozen_points", &AIEvImagePlanned::frozenPoints),
    optional("balance", &AIEvImagePlanned::balance),
};

const auto imageStatusFields = std::tuple{
    required("index", &AIEvImageStatus::index),
    required("stage", &AIEvImageStatus::stage),
    optional("queue_position", &AIEvImageStatus::queuePosition),
    optional("elapsed_ms", &AIEvImageStatus::elapsedMs),
};

const auto imagePartialFields = std::tuple{
    required("index", &AIEvImagePartial::index),   required("partial_seq", &AIEvImagePartial::partialSeq),
    required("url", &AIEvImagePartial::url),       optional("width", &AIEvImagePartial::width),
    optional("height", &AIEvImagePartial::height),
};

const auto imageCompletedFields = std::tuple{
    required("index", &AIEvImageCompleted::index),
    required("image", &AIEvImageCompleted::image),
};

// Only the slot's index and the code are needed to report a failure; a malformed `reason` does not
// cost the record.
const auto imageFailedFields = std::tuple{
    required("index", &AIEvImageFailed::index),
    required("code", &AIEvImageFailed::code),
    defaulted("refunded_points", &AIEvImageFailed::refundedPoints),
    defaulted("retract_partials", &AIEvImageFailed::retractPartials),
    lenient("reason", &AIEvImageFailed::reason),
};

const auto chatQuotaFields = std::tuple{
    required("used", &AIEvChatQuota::used),
    required("limit", &AIEvChatQuota::limit),
};

// With its one key lenient, a malformed quota costs the quota alone and the turn still completes.
const auto turnCompletedFields = std::tuple{
    lenient("chat_quota", &AIEvTurnCompleted::chatQuota),
};

// Both amounts and both image counts are required, unlike in a cancellation: data without one of
// them gives no settled payload.
const auto turnSettledFields = std::tuple{
    required("charged_points", &AIEvTurnSettled::chargedPoints),
    required("refunded_points", &AIEvTurnSettled::refundedPoints),
    required("images_ok", &AIEvTurnSettled::imagesOk),
    required("images_failed", &AIEvTurnSettled::imagesFailed),
    optional("balance", &AIEvTurnSettled::balance),
};

const auto turnErrorFields = std::tuple{
    required("code", &AIEvTurnError::code),           defaulted("refunded_points", &AIEvTurnError::refundedPoints),
    optional("balance", &AIEvTurnError::balance),     optional("need", &AIEvTurnError::need),
    optional("available", &AIEvTurnError::available), lenient("reason", &AIEvTurnError::reason),
};

// Nothing is required, so the data {} still reads as a cancellation, with zero points and the
// stage "image" that the struct declares.
const auto turnCanceledFields = std::tuple{
    defaulted("charged_points", &AIEvTurnCanceled::chargedPoints),
    defaulted("refunded_points", &AIEvTurnCanceled::refundedPoints),
    optional("balance", &AIEvTurnCanceled::balance),
    defaulted("stage", &AIEvTurnCanceled::stage),
};

}  // namespace

// Each line defines the codec that the header declares for the same type, and must follow the
// table it names. The three text payloads have no codec, as payloadOf builds them from the local
// records above.
KELVANE_AI_RECORD_CODEC_BODY(AIEvAccepted, acceptedFields)
KELVANE_AI_RECORD_CODEC_BODY(AIEvImagePlanned, imagePlannedFields)
KELVANE_AI_RECORD_CODEC_BODY(AIEvImageStatus, imageStatusFields)
KELVANE_AI_RECORD_CODEC_BODY(AIEvImagePartial, imagePartialFields)
KELVANE_AI_RECORD_CODEC_BODY(AIEvImageCompleted, imageCompletedFields)
KELVANE_AI_RECORD_CODEC_BODY(AIEvImageFailed, imageFailedFields)
KELVANE_AI_RECORD_CODEC_BODY(AIEvChatQuota, chatQuotaFields)
KELVANE_AI_RECORD_CODEC_BODY(AIEvTurnCompleted, turnCompletedFields)
KELVANE_AI_RECORD_CODEC_BODY(AIEvTurnSettled, turnSettledFields)
KELVANE_AI_RECORD_CODEC_BODY(AIEvTurnError, turnErrorFields)
KELVANE_AI_RECORD_CODEC_BODY(AIEvTurnCanceled, turnCanceledFields)

}  // namespace kelvane::aijson
