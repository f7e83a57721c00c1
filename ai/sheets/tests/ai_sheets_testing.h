// What the tests of the consent cards, sheets and gate overlay share: configurations with the
// gate records they need and a scripted report service.
#pragma once

#include <memory>
#include <vector>

#include "../../session/tests/ai_page_fixture.h"

namespace kelvane::test {

// A configuration whose gate is in `state` with the consent of `kind` due and the cross-border
// record given (none: no record).
inline AIConfig gateConfig(const QString& state, std::optional<QString> kind = std::nullopt,
                           std::optional<AICrossBorderConsent> crossBorder = std::nullopt) {
  AIConfig config;
  config.enabled = true;
  config.gate = AIGate{state, std::move(kind), 1, std::move(crossBorder)};
  return config;
}

inline AICrossBorderConsent crossBorderRecord(bool granted, bool required = true) {
  return AICrossBorderConsent{1, granted, required};
}

// The report endpoint: each request noted, answered taken (report 1) or refused with a 500, and
// held while the test holds it.
struct ReportService {
  struct Script {
    std::vector<std::pair<QString, AIReportRequest>> calls;
    bool refuse = false;
    std::shared_ptr<Hold> hold;
  };
  std::shared_ptr<Script> script = std::make_shared<Script>();

  void install(AIImageClient& client) const {
    client.report = [s = script](QString imageId, AIReportRequest request) {
      s->calls.emplace_back(imageId, request);
      AIResult<AIReportResponse> answer =
          s->refuse ? AIResult<AIReportResponse>(std::unexpected(refused(500, QStringLiteral("internal"))))
                    : AIResult<AIReportResponse>(AIReportResponse{1});
      return heldReply<AIReportResponse>(std::exchange(s->hold, nullptr), std::move(answer));
    };
  }
};

}  // namespace kelvane::test
