// The vectorisation records: lenient keys taking their defaults, the few required ones, a file
// entry that fails only itself, and the verdict's class and reason written as null.
#include "ai_vector_records.h"

#include <gtest/gtest.h>

#include "ai_fixtures.h"

namespace kelvane {
namespace {

using test::decodeOrFail;
using test::expectFails;
using test::expectFixture;

TEST(AIVectorRecords, InfoFixture) {
  AIVectorInfo info;
  info.canvas = AISize{640, 480};
  info.quality = QStringLiteral("deviation");
  info.fidelity = 88;
  info.hasText = true;
  info.translucent = 3;
  info.transparent = true;
  info.formats.svg = AIVectorFile{QStringLiteral("https://x/a.svg"), 5, AIVectorApprox{0, 2}};
  info.formats.ai = AIVectorFile{QStringLiteral("https://x/a.ai"), 0, std::nullopt};
  expectFixture(QStringLiteral("vector_info"), info);
  // Nothing fails an info record: every key wrong gives the defaults.
  EXPECT_EQ(decodeOrFail<AIVectorInfo>(R"({"canvas": [1], "rounds": "2", "quality": 1, "formats": 3})"),
            AIVectorInfo{});
  EXPECT_EQ(decodeOrFail<AIVectorInfo>(R"({"canvas": {"w": 5}})").canvas, (AISize{0, 0}));
}

TEST(AIVectorRecords, Progress) {
  AIVectorProgress progress{1, AIVectorPhase::exporting, 2, 5, 1200, 90, 1, QStringLiteral("threshold")};
  expectFixture(QStringLiteral("vector_progress"), progress);
  AIVectorProgress refining;
  refining.phase = AIVectorPhase::refining;
  EXPECT_EQ(decodeOrFail<AIVectorProgress>(R"({"phase": "refining", "max_rounds": null, "round": "2"})"), refining);
  expectFails<AIVectorProgress>(R"({"index": 1})", QStringLiteral("phase"));
  expectFails<AIVectorProgress>(R"({"phase": 3})", QStringLiteral("phase"));
  const auto unknown = aijson::decode<AIVectorProgress>(R"({"phase": "thinking"})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().problem, QStringLiteral("未知 phase：thinking"));
}

TEST(AIVectorRecords, PrecheckAndVerdicts) {
  AIVectorPrecheckResponse reply;
  reply.ref = AIRefInput{AIRefKind::upload, QStringLiteral("u1")};
  expectFixture(QStringLiteral("vector_precheck_response"), reply);
  // A malformed reference only leaves it absent; a verdict that is not an object fails the reply.
  EXPECT_FALSE(
      decodeOrFail<AIVectorPrecheckResponse>(R"({"ref": {"kind": "file"}, "vector_check": {}})").ref.has_value());
  expectFails<AIVectorPrecheckResponse>(R"({"ref": {"kind": "upload", "id": "u"}})", QStringLiteral("vector_check"));
  expectFails<AIVectorPrecheckResponse>(R"({"vector_check": "allow"})", QStringLiteral("vector_check"));
  EXPECT_EQ(decodeOrFail<AIVectorCheck>(R"({"class": 1, "action": null, "hints": "aspect", "fallback": "yes"})"),
            AIVectorCheck{});
  EXPECT_EQ(aijson::encode(AIVectorPrecheckRequest{AIRefInput{AIRefKind::image, QStringLiteral("i1")}}),
            QByteArray(R"({"ref":{"id":"i1","kind":"image"}})"));
}

TEST(AIVectorRecords, FeaturePoints) {
  EXPECT_EQ(decodeOrFail<AIFeaturePoints>(R"({"vectorize": 6})").vectorize, 6);
  EXPECT_EQ(decodeOrFail<AIFeaturePoints>(R"({"vectorize": "6"})"), AIFeaturePoints{});
  EXPECT_EQ(aijson::Codec<AIFeaturePoints>::read(QJsonValue(5)), AIFeaturePoints{});
  EXPECT_EQ(aijson::encode(AIFeaturePoints{}), QByteArray("{}"));
}

}  // namespace
}  // namespace kelvane
