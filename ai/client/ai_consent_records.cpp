/*
 * Builds the consent requests from the last known configuration and maps requests and replies to
 * JSON. Each request sets only the members its kind needs and leaves the others empty, which keeps
 * them out of the JSON that is written.
 */
#include "ai_consent_records.h"

namespace kelvane {

namespace {

// Folds "no configuration" and "configuration without a gate" into one empty result, so callers
// test once.
std::optional<AIGate> gateOf(const std::optional<AIConfig>& config) { return config ? config->gate : std::nullopt; }

}  // namespace

AIConsentRequest AIConsentRequest::notice(const std::optional<AIConfig>& config, const QString& installId) {
  const auto gate = gateOf(config);
  return AIConsentRequest{QStringLiteral("notice"), gate ? gate->consentVersion.value_or(1) : 1, installId,
                          std::nullopt};
}

AIConsentRequest AIConsentRequest::crossBorder(const std::optional<AIConfig>& config, const QString& installId) {
  const auto gate = gateOf(config);
  // A gate whose cross-border record has version 3 gives 3; without a configuration, gate or
  // record the result is 1.
  const qint64 version = gate && gate->crossBorder ? gate->crossBorder->version : 1;
  return AIConsentRequest{QStringLiteral("cross_border"), version, installId, std::nullopt};
}

// A choice of false is still a set value, so it is written: {"kind": "portrait", "remember":
// false}.
AIConsentRequest AIConsentRequest::portrait(bool remember) {
  return AIConsentRequest{QStringLiteral("portrait"), std::nullopt, std::nullopt, remember};
}

}  // namespace kelvane

namespace kelvane::aijson {

namespace {

const auto requestFields = std::tuple{
    required("kind", &AIConsentRequest::kind),
    optional("version", &AIConsentRequest::version),
    optional("install_id", &AIConsentRequest::installId),
    optional("remember", &AIConsentRequest::remember),
};

const auto responseFields = std::tuple{
    required("ok", &AIConsentResponse::ok),
    optional("balance", &AIConsentResponse::balance),
    optional("cross_border", &AIConsentResponse::crossBorder),
};

}  // namespace

// Requests get only a writer, below, since the client never decodes one.
KELVANE_AI_RECORD_CODEC_BODY(AIConsentResponse, responseFields)

QJsonValue Codec<AIConsentRequest>::write(const AIConsentRequest& value) { return writeRecord(value, requestFields); }

}  // namespace kelvane::aijson
