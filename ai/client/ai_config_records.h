// The configuration of the cloud image service: whether the feature is on, the barrier in front
// of it, tier prices, limits, the catalog version and the service information. Required keys
// anywhere fail the whole configuration; optional ones are absent when missing or null. Only the
// cross-border consent record fills defaults (version 1, not granted, required).
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "ai_json.h"
#include "ai_vector_records.h"

namespace kelvane {

struct AICrossBorderConsent {
  qint64 version = 1;
  bool granted = false;
  bool required = true;
  bool operator==(const AICrossBorderConsent&) const = default;
};

struct AIGate {
  QString state;
  std::optional<QString> consentKind;
  std::optional<qint64> consentVersion;
  std::optional<AICrossBorderConsent> crossBorder;
  bool operator==(const AIGate&) const = default;
};

struct AITierPrice {
  QString id;
  qint64 points = 0;
  bool operator==(const AITierPrice&) const = default;
};

// Every key is required: a `limits` object that lacks one fails the configuration.
struct AILimits {
  qint64 maxCount = 4;
  qint64 maxRefs = 4;
  qint64 maxTextLen = 1000;
  qint64 maxUploadBytes = 20971520;
  qint64 refMaxEdge = 2048;
  bool operator==(const AILimits&) const = default;

  // What applies when the configuration, or its `limits`, is absent: the values above.
  static AILimits builtIn() { return AILimits{}; }
};

// The free chat turns of the account: how many it has and has used, and when they start again
// (seconds since 1970).
struct AIChatQuota {
  qint64 limit = 0;
  qint64 used = 0;
  std::optional<qint64> resetAt;
  bool operator==(const AIChatQuota&) const = default;
};

struct AIDisclosure {
  QString title;
  std::vector<QString> lines;
  bool operator==(const AIDisclosure&) const = default;
};

struct AIConfig {
  bool enabled = false;
  std::optional<AIGate> gate;
  std::optional<QString> portraitConsent;
  std::optional<std::vector<AITierPrice>> tiers;
  std::optional<QString> defaultTier;
  std::optional<std::vector<QString>> ratios;
  std::optional<QString> defaultRatio;
  std::optional<qint64> extraRefPoints;
  std::optional<AILimits> limits;
  std::optional<bool> partialPreview;
  std::optional<bool> explicitMark;
  std::optional<bool> reportEnabled;
  std::optional<qint64> retentionDays;
  std::optional<QString> catalogVersion;
  std::optional<AIDisclosure> disclosure;
  std::optional<bool> devMock;
  std::optional<AIFeaturePoints> featurePoints;
  std::optional<AIChatQuota> chatQuota;
  bool operator==(const AIConfig&) const = default;

  // The points of the first tier entry whose id is `tier` exactly; 0 without tiers or a match.
  qint64 tierPoints(const QString& tier) const;
};

}  // namespace kelvane

KELVANE_AI_RECORD_CODEC(AICrossBorderConsent);
KELVANE_AI_RECORD_CODEC(AIGate);
KELVANE_AI_RECORD_CODEC(AITierPrice);
KELVANE_AI_RECORD_CODEC(AILimits);
KELVANE_AI_RECORD_CODEC(AIChatQuota);
KELVANE_AI_RECORD_CODEC(AIDisclosure);
KELVANE_AI_RECORD_CODEC(AIConfig);
