/*
 * Reads and writes the stored sessions, turns, slots and images as JSON, and turns state words
 * into indexes. A record is a table of fields handed to a codec macro, and the tables nest through
 * their members' types: reading a turn list reaches its turns, their slots and the slots' images.
 * Written by hand are the reader of single scalars, the codec of template variables, which builds
 * on it, and the codec of images, which adds a rule between two fields. The turn codec also reads
 * the data of a turn.snapshot event.
 */
#include "ai_turn_records.h"

#include <array>
#include <cmath>
#include <limits>

namespace kelvane {

// The position in the array is the result, so "drawing" gives 3, and reordering the words would
// change what callers receive.
int turnStateIndex(const QString& state) {
  static const std::array<const char*, 9> words{"accepted",  "chatting", "planning", "drawing", "finalizing",
                                                "completed", "settled",  "failed",   "canceled"};
  for (size_t i = 0; i < words.size(); ++i)
    if (state == QLatin1String(words[i])) return static_cast<int>(i);
  // One past the last index. It is written out, so a word added to the array needs this number
  // raised, or the new word and unknown text would share it.
  return 9;
}

int slotStateIndex(const QString& state) {
  static const std::array<const char*, 4> words{"queued", "generating", "completed", "failed"};
  for (size_t i = 0; i < words.size(); ++i)
    if (state == QLatin1String(words[i])) return static_cast<int>(i);
  // The same rule as for turns: this equals the number of words and must grow with them.
  return 4;
}

}  // namespace kelvane

namespace kelvane::aijson {

// Tries null, boolean and number in turn and leaves everything else to the text codec, so an array
// or object comes back as that codec's error.
Decoded<AIScalar> Codec<AIScalar>::read(const QJsonValue& value) {
  if (value.isNull()) return AIScalar{nullptr};
  if (value.isBool()) return AIScalar{value.toBool()};
  if (value.isDouble()) return AIScalar{value.toDouble()};
  auto text = Codec<QString>::read(value);
  if (!text) return std::unexpected(text.error());
  return AIScalar{*text};
}

namespace {

// A whole number within 64 bits as its integer text, any other number as its shortest text.
QString numberText(double number) {
  // The upper bound is exclusive because 2^63 is exact as a double but one above the largest
  // qint64, and casting it would be undefined; -2^63 does fit. So 1000.0 gives "1000", while 0.1
  // and 1e20 go to shortestText. A NaN fails the first comparison and an infinity the range.
  if (std::trunc(number) == number && number >= -0x1p63 && number < 0x1p63)
    return QString::number(static_cast<qint64>(number));
  return shortestText(number);
}

// The template variables of a stored turn: a map of texts, else a map of scalars turned into texts
// (null entries dropped); anything else fails, which the lenient field turns into the empty map.
struct TemplateVarsCodec {
  static Decoded<QMap<QString, QString>> read(const QJsonValue& value) {
    // The plain case, all texts, is done here. One entry of another type makes this read fail, and
    // the whole object is then read again entry by entry.
    if (auto texts = Codec<QMap<QString, QString>>::read(value)) return texts;
    if (!value.isObject()) return std::unexpected(wrongType("object of scalars"));
    const QJsonObject object = value.toObject();
    QMap<QString, QString> out;
    for (auto it = object.begin(); it != object.end(); ++it) {
      auto scalar = Codec<AIScalar>::read(it.value());
      // One nested array or object fails the whole map; the entries gathered so far are not
      // returned.
      if (!scalar) return std::unexpected(scalar.error().under(it.key()));
      // A null matches none of the three branches and so adds no entry:
      // {"a":"x","n":2,"f":false,"z":null} gives a "x", n "2" and f "false".
      if (const auto* text = std::get_if<QString>(&scalar->value))
        out.insert(it.key(), *text);
      else if (const auto* flag = std::get_if<bool>(&scalar->value))
        out.insert(it.key(), *flag ? QStringLiteral("true") : QStringLiteral("false"));
      else if (const auto* number = std::get_if<double>(&scalar->value))
        out.insert(it.key(), numberText(*number));
    }
    return out;
  }
  // Writes texts only, so a variable that arrived as the number 2 goes out as the text "2".
  static QJsonValue write(const QMap<QString, QString>& value) { return Codec<QMap<QString, QString>>::write(value); }
};

const auto sessionInfoFields = std::tuple{
    required("session_id", &AISessionInfo::sessionId),
    defaulted("title", &AISessionInfo::title),
    defaulted("title_custom", &AISessionInfo::titleCustom),
    defaulted("last_active_at", &AISessionInfo::lastActiveAt),
    optional("active_turn_id", &AISessionInfo::activeTurnId),
    defaulted("turn_count", &AISessionInfo::turnCount),
    optional("cover_thumb_url", &AISessionInfo::coverThumbUrl),
};

const auto sessionListFields = std::tuple{
    required("sessions", &AISessionList::sessions),
    optional("next_cursor", &AISessionList::nextCursor),
};

const auto refViewFields = std::tuple{
    required("kind", &AIRefView::kind),
    required("id", &AIRefView::id),
    optional("thumb_url", &AIRefView::thumbUrl),
    defaulted("expired", &AIRefView::expired),
};

const auto turnUserFields = std::tuple{
    defaulted("text", &AITurnUser::text),
    defaulted("refs", &AITurnUser::refs),
};

// The variables name their own codec, because the usual one for a map of texts would refuse
// numbers and booleans.
const auto turnTemplateFields = std::tuple{
    required("id", &AITurnTemplate::id),
    defaulted("name", &AITurnTemplate::name),
    optional("icon", &AITurnTemplate::icon),
    lenient<TemplateVarsCodec>("vars", &AITurnTemplate::vars),
};

const auto turnAssistantFields = std::tuple{
    defaulted("text", &AITurnAssistant::text),
    defaulted("text_state", &AITurnAssistant::textState),
};

const auto turnPlanFields = std::tuple{
    required("count", &AITurnPlan::count),
    required("tier", &AITurnPlan::tier),
    required("ratio", &AITurnPlan::ratio),
    optional("size", &AITurnPlan::size),
    required("frozen_points", &AITurnPlan::frozenPoints),
};

const auto partialRefFields = std::tuple{
    required("url", &AIPartialRef::url),
    required("partial_seq", &AIPartialRef::partialSeq),
    optional("width", &AIPartialRef::width),
    optional("height", &AIPartialRef::height),
};

// Only the id is required; the fallbacks for absent words, such as "png" and "ready", are the
// initial values in the struct. `kind` must be in this table for the check in the read function
// below to work.
const auto imageInfoFields = std::tuple{
    required("image_id", &AIImageInfo::imageId),
    defaulted("index", &AIImageInfo::index),
    optional("url", &AIImageInfo::url),
    optional("thumb_url", &AIImageInfo::thumbUrl),
    optional("url_expires_at", &AIImageInfo::urlExpiresAt),
    defaulted("width", &AIImageInfo::width),
    defaulted("height", &AIImageInfo::height),
    defaulted("format", &AIImageInfo::format),
    defaulted("bytes", &AIImageInfo::bytes),
    defaulted("tier", &AIImageInfo::tier),
    defaulted("ratio", &AIImageInfo::ratio),
    defaulted("explicit_mark", &AIImageInfo::explicitMark),
    defaulted("honest_note", &AIImageInfo::honestNote),
    defaulted("expires_at", &AIImageInfo::expiresAt),
    defaulted("status", &AIImageInfo::status),
    lenient("kind", &AIImageInfo::kind),
    lenient("vector", &AIImageInfo::vector),
};

// No key is required, so an empty object reads as slot 0 in the state "generating".
const auto slotInfoFields = std::tuple{
    defaulted("index", &AISlotInfo::index),
    defaulted("state", &AISlotInfo::state),
    optional("stage", &AISlotInfo::stage),
    optional("image", &AISlotInfo::image),
    optional("partial", &AISlotInfo::partial),
    optional("code", &AISlotInfo::code),
    optional("refunded_points", &AISlotInfo::refundedPoints),
    lenient("vector_progress", &AISlotInfo::vectorProgress),
};

// Only the turn id and the state are required. Two members differ in name from their keys:
// `template` is a C++ keyword, and `slots` is a macro in Qt's headers unless keywords are turned
// off. AITurnEvent::decode uses `last_event_id` as its last source for a snapshot's sequence
// number.
const auto turnInfoFields = std::tuple{
    required("turn_id", &AITurnInfo::turnId),
    defaulted("session_id", &AITurnInfo::sessionId),
    defaulted("mode", &AITurnInfo::mode),
    required("state", &AITurnInfo::state),
    optional("end_code", &AITurnInfo::endCode),
    defaulted("error_ref", &AITurnInfo::errorRef),
    defaulted("created_at", &AITurnInfo::createdAt),
    optional("ended_at", &AITurnInfo::endedAt),
    defaulted("last_event_id", &AITurnInfo::lastEventId),
    defaulted("user", &AITurnInfo::user),
    optional("template", &AITurnInfo::templateInfo),
    defaulted("assistant", &AITurnInfo::assistant),
    optional("plan", &AITurnInfo::plan),
    defaulted("slots", &AITurnInfo::imageSlots),
    defaulted("charged_points", &AITurnInfo::chargedPoints),
    defaulted("refunded_points", &AITurnInfo::refundedPoints),
};

const auto turnListFields = std::tuple{
    required("turns", &AITurnList::turns),
    optional("next_cursor", &AITurnList::nextCursor),
};

}  // namespace

// One line for each record codec the header declares, except AIImageInfo, whose read needs a step
// after the table and is written out below.
KELVANE_AI_RECORD_CODEC_BODY(AISessionInfo, sessionInfoFields)
KELVANE_AI_RECORD_CODEC_BODY(AISessionList, sessionListFields)
KELVANE_AI_RECORD_CODEC_BODY(AIRefView, refViewFields)
KELVANE_AI_RECORD_CODEC_BODY(AITurnUser, turnUserFields)
KELVANE_AI_RECORD_CODEC_BODY(AITurnTemplate, turnTemplateFields)
KELVANE_AI_RECORD_CODEC_BODY(AITurnAssistant, turnAssistantFields)
KELVANE_AI_RECORD_CODEC_BODY(AITurnPlan, turnPlanFields)
KELVANE_AI_RECORD_CODEC_BODY(AIPartialRef, partialRefFields)
KELVANE_AI_RECORD_CODEC_BODY(AISlotInfo, slotInfoFields)
KELVANE_AI_RECORD_CODEC_BODY(AITurnInfo, turnInfoFields)
KELVANE_AI_RECORD_CODEC_BODY(AITurnList, turnListFields)

// The vector result belongs to vector images only: for any other kind the key is not kept.
Decoded<AIImageInfo> Codec<AIImageInfo>::read(const QJsonValue& value) {
  auto image = readRecord<AIImageInfo>(value, imageInfoFields);
  // Checked once the record is complete, since the table reads each field without regard to the
  // others. The match is exact: "Vector", or an absent kind, which stays "raster", loses the
  // result. A failed read skips the check and returns its error unchanged.
  if (image && image->kind != QStringLiteral("vector")) image->vector.reset();
  return image;
}

// Writing applies no such check and hands the record to the table as it is.
QJsonValue Codec<AIImageInfo>::write(const AIImageInfo& value) { return writeRecord(value, imageInfoFields); }

}  // namespace kelvane::aijson
