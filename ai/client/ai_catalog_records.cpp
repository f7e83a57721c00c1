/*
 * Decodes and encodes the template catalog through field tables, each of which pairs a JSON key
 * with a struct member and says how strictly the key is read. The codec bodies at the end hand
 * each table to the shared record code, and nested records are reached through the codecs of their
 * own types. The table entries, not the structs, decide whether a missing or wrong value fails the
 * catalog or is passed over.
 */
#include "ai_catalog_records.h"

namespace kelvane {

QMap<QString, QString> AITemplate::defaultsByKey() const {
  // An empty default still counts: the test asks whether a default was given, not whether it holds
  // text, so such a variable appears with an empty string.
  QMap<QString, QString> out;
  for (const AITemplateVariable& variable : variables)
    if (variable.defaultValue) out.insert(variable.key, *variable.defaultValue);
  return out;
}

}  // namespace kelvane

namespace kelvane::aijson {

namespace {

// A text with something besides white space and line breaks in it, kept untrimmed.
struct NonBlankTextCodec {
  // The "blank" error never has to fail a template, because `sample_url` is read through the
  // lenient entry, which turns it into an absent value.
  static Decoded<QString> read(const QJsonValue& value) {
    auto text = Codec<QString>::read(value);
    // Only the test uses the trimmed copy: " a " comes back with both spaces, while "  " is
    // refused.
    if (text && trimmedText(*text).isEmpty()) return std::unexpected(DecodeError{QString(), QStringLiteral("blank")});
    return text;
  }
  static QJsonValue write(const QString& value) { return value; }
};

const auto optionFields = std::tuple{
    required("value", &AIVariableOption::value),
    required("label", &AIVariableOption::label),
};

const auto variableFields = std::tuple{
    required("key", &AITemplateVariable::key),         required("type", &AITemplateVariable::type),
    required("label", &AITemplateVariable::label),     optional("required", &AITemplateVariable::required),
    optional("options", &AITemplateVariable::options), optional("default", &AITemplateVariable::defaultValue),
};

const auto coverFields = std::tuple{required("kind", &AITemplateCover::kind), optional("url", &AITemplateCover::url)};

// `cover` is optional, but a cover that is present must have its `kind`. The lenient `kind` and
// `outputs` fill plain members, not optionals, so their initialisers in the struct ("image" and an
// empty list) matter to the result.
const auto templateFields = std::tuple{
    required("id", &AITemplate::id),
    defaulted("slug", &AITemplate::slug),
    required("name", &AITemplate::name),
    optional("summary", &AITemplate::summary),
    optional("icon", &AITemplate::icon),
    optional("cover", &AITemplate::cover),
    defaulted("requires_image", &AITemplate::requiresImage),
    defaulted("portrait", &AITemplate::portrait),
    defaulted("honest_note", &AITemplate::honestNote),
    optional("default_tier", &AITemplate::defaultTier),
    optional("default_ratio", &AITemplate::defaultRatio),
    optional("placeholder", &AITemplate::placeholder),
    optional("prompt_preview", &AITemplate::promptPreview),
    defaulted("variables", &AITemplate::variables),
    defaulted("requires_caps", &AITemplate::requiresCaps),
    lenient("kind", &AITemplate::kind),
    lenient("outputs", &AITemplate::outputs),
    lenient("max_refs", &AITemplate::maxRefs),
    lenient("max_text_len", &AITemplate::maxTextLen),
    lenient<NonBlankTextCodec>("sample_url", &AITemplate::sampleUrl),
};

const auto exampleFields = std::tuple{required("text", &AIExample::text)};

const auto catalogFields = std::tuple{
    defaulted("version", &AICatalog::version),
    defaulted("templates", &AICatalog::templates),
    defaulted("examples", &AICatalog::examples),
};

}  // namespace

KELVANE_AI_RECORD_CODEC_BODY(AIVariableOption, optionFields)
KELVANE_AI_RECORD_CODEC_BODY(AITemplateVariable, variableFields)
KELVANE_AI_RECORD_CODEC_BODY(AITemplateCover, coverFields)
KELVANE_AI_RECORD_CODEC_BODY(AITemplate, templateFields)
KELVANE_AI_RECORD_CODEC_BODY(AIExample, exampleFields)
KELVANE_AI_RECORD_CODEC_BODY(AICatalog, catalogFields)

}  // namespace kelvane::aijson
