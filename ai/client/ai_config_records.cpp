/*
 * Maps the service configuration and its nested records to JSON through field tables, and looks up
 * the price of a tier. Decoding starts at the configuration's table and descends into the gate,
 * tiers, limits, disclosure and quota, so a required key missing in a nested record travels up as
 * a failure of the whole.
 */
#include "ai_config_records.h"

namespace kelvane {

// Takes the first match, so with entries ("a", 2) and ("a", 5) the tier "a" costs 2. A caller
// cannot tell a tier priced at 0 from an unknown one by the result.
qint64 AIConfig::tierPoints(const QString& tier) const {
  // The loop dereferences the optional, which is undefined when it is empty.
  if (!tiers) return 0;
  for (const AITierPrice& price : *tiers)
    if (price.id == tier) return price.points;
  return 0;
}

}  // namespace kelvane

namespace kelvane::aijson {

namespace {

const auto crossBorderFields = std::tuple{
    defaulted("version", &AICrossBorderConsent::version),
    defaulted("granted", &AICrossBorderConsent::granted),
    defaulted("required", &AICrossBorderConsent::required),
};

const auto gateFields = std::tuple{
    required("state", &AIGate::state),
    optional("consent_kind", &AIGate::consentKind),
    optional("consent_version", &AIGate::consentVersion),
    optional("cross_border", &AIGate::crossBorder),
};

const auto tierPriceFields = std::tuple{required("id", &AITierPrice::id), required("points", &AITierPrice::points)};

// The initialisers in the struct do not fill gaps here: an object with only `max_count` fails, and
// they serve only where the whole object is absent.
const auto limitsFields = std::tuple{
    required("max_count", &AILimits::maxCount),      required("max_refs", &AILimits::maxRefs),
    required("max_text_len", &AILimits::maxTextLen), required("max_upload_bytes", &AILimits::maxUploadBytes),
    required("ref_max_edge", &AILimits::refMaxEdge),
};

const auto chatQuotaFields = std::tuple{
    required("limit", &AIChatQuota::limit),
    required("used", &AIChatQuota::used),
    optional("reset_at", &AIChatQuota::resetAt),
};

const auto disclosureFields =
    std::tuple{required("title", &AIDisclosure::title), required("lines", &AIDisclosure::lines)};

// `enabled` is the sole required key at this level, so {"enabled": false} is a complete
// configuration. Code that reads the other members must be ready to find them absent, even when
// the feature is on.
const auto configFields = std::tuple{
    required("enabled", &AIConfig::enabled),
    optional("gate", &AIConfig::gate),
    optional("portrait_consent", &AIConfig::portraitConsent),
    optional("tiers", &AIConfig::tiers),
    optional("default_tier", &AIConfig::defaultTier),
    optional("ratios", &AIConfig::ratios),
    optional("default_ratio", &AIConfig::defaultRatio),
    optional("extra_ref_points", &AIConfig::extraRefPoints),
    optional("limits", &AIConfig::limits),
    optional("partial_preview", &AIConfig::partialPreview),
    optional("explicit_mark", &AIConfig::explicitMark),
    optional("report_enabled", &AIConfig::reportEnabled),
    optional("retention_days", &AIConfig::retentionDays),
    optional("catalog_version", &AIConfig::catalogVersion),
    optional("disclosure", &AIConfig::disclosure),
    optional("dev_mock", &AIConfig::devMock),
    optional("feature_points", &AIConfig::featurePoints),
    optional("chat_quota", &AIConfig::chatQuota),
};

}  // namespace

KELVANE_AI_RECORD_CODEC_BODY(AICrossBorderConsent, crossBorderFields)
KELVANE_AI_RECORD_CODEC_BODY(AIGate, gateFields)
KELVANE_AI_RECORD_CODEC_BODY(AITierPrice, tierPriceFields)
KELVANE_AI_RECORD_CODEC_BODY(AILimits, limitsFields)
KELVANE_AI_RECORD_CODEC_BODY(AIChatQuota, chatQuotaFields)
KELVANE_AI_RECORD_CODEC_BODY(AIDisclosure, disclosureFields)
KELVANE_AI_RECORD_CODEC_BODY(AIConfig, configFields)

}  // namespace kelvane::aijson
