// The consents the cloud image service may ask for (the notice, cross-border transfer of data,
// reference images that show people): the three request shapes the client posts and the reply.
#pragma once

#include <QString>

#include <optional>

#include "ai_config_records.h"
#include "ai_json.h"
#include "ai_wallet_records.h"

namespace kelvane {

// Only written; absent members are left out, never written as null.
struct AIConsentRequest {
  QString kind;
  std::optional<qint64> version;
  std::optional<QString> installId;
  std::optional<bool> remember;
  bool operator==(const AIConsentRequest&) const = default;

  // The notice: the gate's consent version (1 without a gate or version) and the install id.
  static AIConsentRequest notice(const std::optional<AIConfig>& config, const QString& installId);
  // Cross-border data: the version of the gate's cross-border record (1 without one) and the
  // install id.
  static AIConsentRequest crossBorder(const std::optional<AIConfig>& config, const QString& installId);
  // Reference images that show people: the remember choice alone.
  static AIConsentRequest portrait(bool remember);
};

struct AIConsentResponse {
  bool ok = false;
  std::optional<AIBalance> balance;
  std::optional<AICrossBorderConsent> crossBorder;
  bool operator==(const AIConsentResponse&) const = default;
};

}  // namespace kelvane

KELVANE_AI_SENT_RECORD_CODEC(AIConsentRequest);
KELVANE_AI_RECORD_CODEC(AIConsentResponse);
