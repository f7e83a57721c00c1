/*
 * Binds the JSON keys of the vectorisation records to struct members. Each record has a constant
 * table of fields, and the codec definitions at the end pair each table with its type. Records
 * nest through their own codecs, so an info record reaches its files by way of the formats table.
 * Two types have hand-written functions instead: the precheck request, which is only written, and
 * the feature prices, whose reading accepts values that are not objects.
 */
#include "ai_vector_records.h"

namespace kelvane::aijson {

namespace {

// A phase the service names but this client does not know fails with the service's own words.
struct PhaseCodec {
  // A value that is not a string fails with the string codec's own error; a string must then match
  // a word of the AIVectorPhase table. As the phase is required, a failure here fails the whole
  // progress record.
  static Decoded<AIVectorPhase> read(const QJsonValue& value) {
    auto text = Codec<QString>::read(value);
    if (!text) return std::unexpected(text.error());
    if (auto phase = parseWord<AIVectorPhase>(*text)) return *phase;
    return std::unexpected(DecodeError{QString(), QStringLiteral("未知 phase：") + *text});
  }
  static QJsonValue write(AIVectorPhase phase) { return wordOf(phase); }
};

const auto sizeFields = std::tuple{required("w", &AISize::w), required("h", &AISize::h)};

const auto refInputFields = std::tuple{required("kind", &AIRefInput::kind), required("id", &AIRefInput::id)};

// Every key is lenient, so an empty object reads as action "allow" with no hints. The key "class"
// maps to contentClass because class is a C++ keyword.
const auto checkFields = std::tuple{
    lenient("class", &AIVectorCheck::contentClass).writing(Write::nullWhenAbsent),
    lenient("action", &AIVectorCheck::action),
    lenient("reason", &AIVectorCheck::reason).writing(Write::nullWhenAbsent),
    lenient("hints", &AIVectorCheck::hints),
    lenient("fallback", &AIVectorCheck::fallback),
};

const auto precheckRequestFields = std::tuple{required("ref", &AIVectorPrecheckRequest::ref)};

// The verdict must be required: AIVectorCheck defaults to "allow", so a lenient key would turn a
// reply without a verdict into a permission.
const auto precheckResponseFields = std::tuple{
    lenient("ref", &AIVectorPrecheckResponse::ref),
    required("vector_check", &AIVectorPrecheckResponse::vectorCheck),
};

// Progress without an index reads as index 0 and so lands on the first slot; a missing max_rounds
// reads as 3.
const auto progressFields = std::tuple{
    lenient("index", &AIVectorProgress::index),
    required<PhaseCodec>("phase", &AIVectorProgress::phase),
    lenient("round", &AIVectorProgress::round),
    lenient("max_rounds", &AIVectorProgress::maxRounds),
    lenient("elapsed_ms", &AIVectorProgress::elapsedMs),
    lenient("best_fidelity", &AIVectorProgress::bestFidelity),
    lenient("rounds_used", &AIVectorProgress::roundsUsed),
    lenient("stop_reason", &AIVectorProgress::stopReason),
};

const auto approxFields = std::tuple{
    lenient("translucent", &AIVectorApprox::translucent),
    lenient("blur", &AIVectorApprox::blur),
};

const auto fileFields = std::tuple{
    required("url", &AIVectorFile::url),
    lenient("bytes", &AIVectorFile::bytes),
    lenient("approx", &AIVectorFile::approx),
};

const auto formatsFields = std::tuple{
    lenient("svg", &AIVectorFormats::svg),
    lenient("pdf", &AIVectorFormats::pdf),
    lenient("eps", &AIVectorFormats::eps),
    lenient("ai", &AIVectorFormats::ai),
};

// The size codec requires both w and h, but canvas is lenient here, so a canvas with one of them
// missing does not fail the record.
const auto infoFields = std::tuple{
    lenient("canvas", &AIVectorInfo::canvas),
    lenient("shapes", &AIVectorInfo::shapes),
    lenient("rounds", &AIVectorInfo::rounds),
    lenient("quality", &AIVectorInfo::quality),
    lenient("fidelity", &AIVectorInfo::fidelity),
    lenient("has_text", &AIVectorInfo::hasText),
    lenient("has_gradient", &AIVectorInfo::hasGradient),
    lenient("translucent", &AIVectorInfo::translucent),
    lenient("transparent", &AIVectorInfo::transparent),
    lenient("formats", &AIVectorInfo::formats),
};

const auto featurePointsFields = std::tuple{lenient("vectorize", &AIFeaturePoints::vectorize)};

}  // namespace

// The tables are local to this file, so the codec bodies that use them have to be defined here
// too.
KELVANE_AI_RECORD_CODEC_BODY(AISize, sizeFields)
KELVANE_AI_RECORD_CODEC_BODY(AIRefInput, refInputFields)
KELVANE_AI_RECORD_CODEC_BODY(AIVectorCheck, checkFields)
KELVANE_AI_RECORD_CODEC_BODY(AIVectorPrecheckResponse, precheckResponseFields)
KELVANE_AI_RECORD_CODEC_BODY(AIVectorProgress, progressFields)
KELVANE_AI_RECORD_CODEC_BODY(AIVectorApprox, approxFields)
KELVANE_AI_RECORD_CODEC_BODY(AIVectorFile, fileFields)
KELVANE_AI_RECORD_CODEC_BODY(AIVectorFormats, formatsFields)
KELVANE_AI_RECORD_CODEC_BODY(AIVectorInfo, infoFields)

QJsonValue Codec<AIVectorPrecheckRequest>::write(const AIVectorPrecheckRequest& value) {
  return writeRecord(value, precheckRequestFields);
}

Decoded<AIFeaturePoints> Codec<AIFeaturePoints>::read(const QJsonValue& value) {
  // Checked first because readRecord is meant for objects; the early return yields a record whose
  // vectorize is absent instead of an error.
  if (!value.isObject()) return AIFeaturePoints{};
  return readRecord<AIFeaturePoints>(value, featurePointsFields);
}

QJsonValue Codec<AIFeaturePoints>::write(const AIFeaturePoints& value) {
  return writeRecord(value, featurePointsFields);
}

}  // namespace kelvane::aijson
