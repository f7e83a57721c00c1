// The three consent requests as sent and the consent reply with its cross-border defaults.
#include <gtest/gtest.h>

#include "ai_consent_records.h"
#include "ai_fixtures.h"

namespace kelvane {
namespace {

using test::decodeOrFail;
using test::expectFails;
using test::expectFixture;
using test::expectFixtureFails;

// What an empty `cross_border` object decodes to: version 1, not granted, last member true.
const AICrossBorderConsent kCrossBorderDefault{1, false, true};

TEST(AIConsentRecords, RequestsAsSent) {
  const QString install = QStringLiteral("9f1c2d3e-0000-4000-8000-00000000abcd");
  // Parses the expected file and writes it compactly, so its indentation and line breaks do not
  // matter in the comparison with the encoder's bytes. The file must hold valid JSON, since the
  // parse result is dereferenced at once.
  const auto golden = [](const char* name) {
    return aijson::compactText(*aijson::parseDocument(test::fixtureBytes(QString::fromUtf8(name))));
  };
  // Without a gate, or with a gate that has no version or cross-border record, the version is 1.
  const AIConfig noGate = decodeOrFail<AIConfig>(R"({"enabled": true})");
  const AIConfig bareGate = decodeOrFail<AIConfig>(R"({"enabled": true, "gate": {"state": "consent_required"}})");
  // No configuration, one without a gate and one with a bare gate must all give the same bytes, so
  // a request can be built before any configuration has arrived.
  for (const std::optional<AIConfig>& config :
       {std::optional<AIConfig>(), std::optional(noGate), std::optional(bareGate)}) {
    EXPECT_EQ(aijson::encode(AIConsentRequest::notice(config, install)), golden("consent_request.notice.out.json"));
    EXPECT_EQ(aijson::encode(AIConsentRequest::crossBorder(config, install)),
              golden("consent_request.cross_border.out.json"));
  }
  // The two versions differ on purpose: `notice` must take the gate's `consent_version`, 4, and
  // `crossBorder` the version inside `cross_border`, 6. With equal numbers a mix-up would go
  // unseen.
  const AIConfig versions = decodeOrFail<AIConfig>(
      R"({"enabled": true, "gate": {"state": "consent_required", "consent_version": 4, "cross_border": {"version": 6}}})");
  EXPECT_EQ(AIConsentRequest::notice(versions, install).version, 4);
  EXPECT_EQ(AIConsentRequest::crossBorder(versions, install).version, 6);
  EXPECT_EQ(aijson::encode(AIConsentRequest::portrait(false)), golden("consent_request.portrait.out.json"));
  // A portrait request holds its kind and the choice to remember, with no version; it is built
  // without a configuration or install id.
  EXPECT_EQ(aijson::encode(AIConsentRequest::portrait(true)), QByteArray(R"({"kind":"portrait","remember":true})"));
}

TEST(AIConsentRecords, Replies) {
  expectFixture(QStringLiteral("consent_response"),
                AIConsentResponse{true, AIBalance{20, 0, {}, std::nullopt}, AICrossBorderConsent{1, true, true}});
  // Keys that are not sent stay absent; the cross-border defaults are not made up for them.
  EXPECT_EQ(decodeOrFail<AIConsentResponse>(R"({"ok": true})"), (AIConsentResponse{true, {}, {}}));
  // An object that is present but empty does get the defaults.
  EXPECT_EQ(decodeOrFail<AIConsentResponse>(R"({"ok": true, "cross_border": {}})").crossBorder, kCrossBorderDefault);
  // A null balance reads like a missing one, and `ok` false is an ordinary decoded value, not a
  // decode failure.
  EXPECT_EQ(decodeOrFail<AIConsentResponse>(R"({"ok": false, "balance": null})"), (AIConsentResponse{false, {}, {}}));
  expectFails<AIConsentResponse>("{}", QStringLiteral("ok"));
  expectFails<AIConsentResponse>(R"({"ok": "true"})", QStringLiteral("ok"));
  // The balance may be left out, but one that is sent must have its `available`. A broken nested
  // record fails the whole reply, with a path that starts at the reply.
  expectFails<AIConsentResponse>(R"({"ok": true, "balance": {}})", QStringLiteral("balance.available"));
  expectFails<AIConsentResponse>(R"({"ok": true, "cross_border": {"version": "2"}})",
                                 QStringLiteral("cross_border.version"));
}

}  // namespace
}  // namespace kelvane
