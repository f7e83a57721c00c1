// The service configuration: required keys anywhere failing the whole configuration, the
// cross-border defaults and the tier prices.
#include <gtest/gtest.h>

#include "ai_config_records.h"
#include "ai_fixtures.h"

namespace kelvane {
namespace {

using test::decodeOrFail;
using test::expectFails;
using test::expectFixture;
using test::expectFixtureFails;

// Version 1 and not granted; the last member defaults to true. The fixture's gate is expected to
// hold exactly these values.
const AICrossBorderConsent kCrossBorderDefault{1, false, true};

TEST(AIConfigRecords, ConfigFixtures) {
  AIConfig config;
  config.enabled = true;
  config.gate = AIGate{QStringLiteral("consent_required"), QStringLiteral("cross_border"), 3, kCrossBorderDefault};
  config.portraitConsent = QStringLiteral("remember");
  // Decoding keeps both "fast" entries in the order sent, 2 and then 9, without merging them. That
  // gives the `tierPoints` check below a real duplicate to choose from.
  config.tiers = std::vector<AITierPrice>{
      {QStringLiteral("fast"), 2}, {QStringLiteral("standard"), 4}, {QStringLiteral("fast"), 9}};
  config.defaultTier = QStringLiteral("standard");
  config.ratios = std::vector<QString>{QStringLiteral("auto"), QStringLiteral("square"), QStringLiteral("cinema")};
  config.defaultRatio = QStringLiteral("square");
  config.extraRefPoints = 1;
  // Four of the five numbers differ from the built-in limits checked in the next test, so a
  // decoder that fell back to those would be caught here.
  config.limits = AILimits{4, 3, 800, 10485760, 1536};
  config.partialPreview = true;
  config.explicitMark = false;
  config.reportEnabled = true;
  config.retentionDays = 14;
  config.catalogVersion = QStringLiteral("v12");
  config.disclosure = AIDisclosure{QStringLiteral("服务说明"), {QStringLiteral("第一行"), QStringLiteral("第二行")}};
  config.devMock = false;
  config.featurePoints = AIFeaturePoints{6};
  expectFixture(QStringLiteral("config"), config);

  // The first entry of a tier wins; ids match exactly.
  EXPECT_EQ(config.tierPoints(QStringLiteral("fast")), 2);
  // A tier that is not listed costs 0, and nothing in the result tells it from a tier priced at 0.
  // A caller that needs the difference has to look in `tiers`.
  EXPECT_EQ(config.tierPoints(QStringLiteral("Fast")), 0);
  EXPECT_EQ(config.tierPoints(QStringLiteral("hd")), 0);

  // A `limits` object that lacks one key fails the whole configuration.
  expectFixtureFails<AIConfig>(QStringLiteral("config.limits_missing_key"), QStringLiteral("limits.ref_max_edge"));
}

TEST(AIConfigRecords, ConfigMinimalAndFailures) {
  // `enabled` is the one key a configuration cannot do without; the other members stay at their
  // initial state.
  const AIConfig minimal = decodeOrFail<AIConfig>(R"({"enabled": true})");
  AIConfig expected;
  expected.enabled = true;
  EXPECT_EQ(minimal, expected);
  EXPECT_EQ(minimal.tierPoints(QStringLiteral("fast")), 0);
  // Absent members are left out of the encoded text, not written as null or as a default, so this
  // body comes back byte for byte.
  EXPECT_EQ(aijson::encode(minimal), QByteArray(R"({"enabled":true})"));
  // An empty price list gives the same 0 as a list that was never sent.
  EXPECT_EQ(decodeOrFail<AIConfig>(R"({"enabled": false, "tiers": []})").tierPoints(QStringLiteral("fast")), 0);
  // Pins the limits the probe's upload works with when the configuration cannot be fetched or
  // carries no `limits`.
  EXPECT_EQ(AILimits::builtIn(), (AILimits{4, 4, 1000, 20971520, 2048}));

  // `enabled` must be a real boolean: neither "true" nor 1 is converted. Optional objects such as
  // `gate` and `disclosure` have required keys of their own once they are present. The last two
  // bodies have an empty path because the failure is the body itself, an array or no JSON at all,
  // and no key can be named.
  const struct {
    const char* body;
    const char* path;
  } cases[] = {
      {R"({})", "enabled"},
      {R"({"enabled": "true"})", "enabled"},
      {R"({"enabled": 1})", "enabled"},
      {R"({"enabled": true, "gate": {"consent_kind": "notice"}})", "gate.state"},
      {R"({"enabled": true, "gate": {"state": "ready", "cross_border": {"granted": "yes"}}})",
       "gate.cross_border.granted"},
      {R"({"enabled": true, "tiers": [{"id": "fast"}]})", "tiers[0].points"},
      {R"({"enabled": true, "disclosure": {"title": "t"}})", "disclosure.lines"},
      {R"({"enabled": true, "retention_days": "30"})", "retention_days"},
      {R"({"enabled": true, "ratios": "auto"})", "ratios"},
      {"[]", ""},
      {"enabled", ""},
  };
  for (const auto& c : cases) expectFails<AIConfig>(c.body, QString::fromUtf8(c.path));

  // Cross-border records fill their missing keys; a number where feature prices belong reads as
  // prices without a vectorisation price.
  const AIConfig filled = decodeOrFail<AIConfig>(
      R"({"enabled": true, "gate": {"state": "ready", "cross_border": {"granted": true}}, "feature_points": 5})");
  // `granted` comes from the body, while the version 1 and the last true are filled in.
  EXPECT_EQ(filled.gate->crossBorder, (AICrossBorderConsent{1, true, true}));
  // An absent optional would not equal an empty record, so this also proves that `feature_points`
  // counts as present.
  EXPECT_EQ(filled.featurePoints, AIFeaturePoints{});
}

}  // namespace
}  // namespace kelvane
