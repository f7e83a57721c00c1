// The create-turn request as it is sent (golden JSON), its reply, the cancel, image-detail and
// report records: strict keys, known words only, absent optionals left out.
#include "ai_request_records.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "ai_fixtures.h"

namespace kelvane {
namespace {

using test::decodeOrFail;
using test::expectFails;
using test::expectFixture;
using test::expectFixtureFails;

// Parses the fixture and writes it out again in compact form, so the file may be indented freely
// and still compare byte for byte with encoded output. The parse result is dereferenced unchecked,
// so the fixture must be valid JSON.
QByteArray golden(const char* name) {
  return aijson::compactText(*aijson::parseDocument(test::fixtureBytes(QString::fromUtf8(name))));
}

TEST(AIRequestRecords, CreateTurnRequestsAsSent) {
  // The first turn of a new conversation: session_id null, an empty refs array, nothing optional.
  AICreateTurnRequest first;
  // A fixed id in place of newClientTurnId(), whose result differs between calls and could not
  // match a stored file.
  first.clientTurnId = QStringLiteral("0123456789abcdef0123456789abcdef");
  first.locale = QStringLiteral("zh");
  EXPECT_EQ(aijson::encode(first), golden("create_turn_request.first.out.json"));

  // Starts from the first request, so the client turn id and locale carry over.
  AICreateTurnRequest full = first;
  full.sessionId = QStringLiteral("s1");
  full.mode = AITurnMode::templateTurn;
  full.text = QStringLiteral("  一只猫 ");  // sent as typed
  full.refs = {AIRefInput{AIRefKind::upload, QStringLiteral("u1")}, AIRefInput{AIRefKind::image, QStringLiteral("i1")}};
  full.params = AITurnParams{AITier::hd, AIRatio::portrait, 2};
  full.templateInput = AITemplateInput{7, {}};
  full.againOf = QStringLiteral("t0");
  full.vectorAck = QStringLiteral("  photo \n");
  EXPECT_EQ(aijson::encode(full), golden("create_turn_request.full.out.json"));

  // An acknowledgement of nothing but white space writes no key.
  for (const char* blank : {"", "   ", " \n\t "}) {
    // A fresh copy for each blank, compared with the golden text of the request that never set
    // vectorAck; an added key, even one with an empty text, would fail.
    AICreateTurnRequest request = first;
    request.vectorAck = QString::fromUtf8(blank);
    EXPECT_EQ(aijson::encode(request), golden("create_turn_request.first.out.json")) << blank;
  }
}

TEST(AIRequestRecords, ClientTurnIdsAre32LowerCaseHexDigits) {
  static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
  const QString one = newClientTurnId();
  EXPECT_TRUE(hex.match(one).hasMatch()) << one.toStdString();
  // A second call must give another id, which a well-formed constant would not.
  EXPECT_NE(one, newClientTurnId());
}

TEST(AIRequestRecords, CreateTurnReplies) {
  // The values are given by position, so reordering the record's members means reordering them
  // here too.
  AICreateTurnResponse reply{QStringLiteral("t1"),
                             QStringLiteral("s1"),
                             QStringLiteral("猫"),
                             QStringLiteral("r1"),
                             QStringLiteral("accepted"),
                             8,
                             8,
                             AIBalance{92, 0, {}, std::nullopt},
                             false};
  expectFixture(QStringLiteral("create_turn_response"), reply);
  expectFixtureFails<AICreateTurnResponse>(QStringLiteral("create_turn_response.without_frozen_points"),
                                           QStringLiteral("frozen_points"));
  // Left without its closing brace on purpose: each case below appends one more key and then
  // closes the object. The state "x" is accepted, so a reply's state is not held to a list of
  // known words.
  const QByteArray base =
      R"({"turn_id": "t1", "session_id": "s1", "error_ref": "r1", "state": "x", "estimate_points": 1, "frozen_points": 1)";
  expectFails<AICreateTurnResponse>(base + R"(, "replayed": "true"})", QStringLiteral("replayed"));
  // The balance may be absent, but once present its own required keys apply, and the error path
  // leads through it.
  expectFails<AICreateTurnResponse>(base + R"(, "balance": {"frozen": 1}})", QStringLiteral("balance.available"));
  // Covers both forms of absence: replayed is null, while the session title and balance have no
  // key at all.
  const auto bare = decodeOrFail<AICreateTurnResponse>(base + R"(, "replayed": null})");
  EXPECT_EQ(bare.replayed, std::nullopt);
  EXPECT_EQ(bare.sessionTitle, std::nullopt);
  EXPECT_EQ(bare.balance, std::nullopt);
}

TEST(AIRequestRecords, ParamsAndTemplateInputsReadStrictly) {
  EXPECT_EQ(decodeOrFail<AITurnParams>(R"({"tier": "fast", "ratio": "landscape", "count": 4})"),
            (AITurnParams{AITier::fast, AIRatio::landscape, 4}));
  // One key is wrong or missing in each row, so the expected path is unambiguous. Words match by
  // exact case: "HD" and "Square" fail where "hd" is accepted, and a count of 1.5 is refused, not
  // rounded.
  const struct {
    const char* body;
    const char* path;
  } params[] = {
      {R"({"tier": "ultra", "ratio": "auto", "count": 1})", "tier"},
      {R"({"tier": "HD", "ratio": "auto", "count": 1})", "tier"},
      {R"({"tier": "hd", "ratio": "Square", "count": 1})", "ratio"},
      {R"({"tier": "hd", "ratio": "auto", "count": 1.5})", "count"},
      {R"({"tier": "hd", "ratio": "auto"})", "count"},
  };
  for (const auto& c : params) expectFails<AITurnParams>(c.body, QString::fromUtf8(c.path));

  EXPECT_EQ(decodeOrFail<AITemplateInput>(R"({"id": 3, "vars": {"a": "x"}})"),
            (AITemplateInput{3, {{QStringLiteral("a"), QStringLiteral("x")}}}));
  // Unlike a stored turn's template, an input's vars must all be texts.
  expectFails<AITemplateInput>(R"({"id": 3, "vars": {"a": 2}})", QStringLiteral("vars.a"));
  // A template without variables must still carry vars, as an empty object; leaving the key out is
  // an error.
  expectFails<AITemplateInput>(R"({"id": 3})", QStringLiteral("vars"));
  expectFails<AIRefInput>(R"({"kind": "file", "id": "u"})", QStringLiteral("kind"));
}

TEST(AIRequestRecords, ImageDetailsCancelsAndReports) {
  AIImageDetail detail;
  detail.image.imageId = QStringLiteral("i1");
  detail.image.width = 512;
  detail.image.height = 512;
  detail.prompt = QStringLiteral("一只猫");
  detail.sessionId = QStringLiteral("s1");
  detail.turnId = QStringLiteral("t1");
  // Sets the optional to an empty list; left unset, it would mean that refs are absent.
  detail.refs = std::vector<AIRefView>{};
  expectFixture(QStringLiteral("image_detail"), detail);
  // Absent refs differ from an empty list.
  const auto noRefs = decodeOrFail<AIImageDetail>(R"({"image": {"image_id": "i1"}, "refs": null})");
  // This body also shows that image with its image_id is enough: prompt, session and turn may all
  // be missing.
  EXPECT_FALSE(noRefs.refs.has_value());
  expectFails<AIImageDetail>(R"({"prompt": "p"})", QStringLiteral("image"));
  // The path joins the list index and the key inside the element, so it points at the first
  // reference's missing id.
  expectFails<AIImageDetail>(R"({"image": {"image_id": "i1"}, "refs": [{"kind": "upload"}]})",
                             QStringLiteral("refs[0].id"));

  EXPECT_EQ(decodeOrFail<AICancelResponse>(R"({"state": "canceled"})").state, QStringLiteral("canceled"));
  expectFails<AICancelResponse>(R"({"state": 1})", QStringLiteral("state"));

  // With no note, the key is left out and not written as null.
  EXPECT_EQ(aijson::encode(AIReportRequest{QStringLiteral("sexual"), std::nullopt}),
            QByteArray(R"({"reason":"sexual"})"));
  EXPECT_EQ(aijson::encode(AIReportRequest{QStringLiteral("other"), QStringLiteral("说明")}),
            QByteArray(R"({"note":"说明","reason":"other"})"));
  // The largest qint64 must arrive exactly, which a detour through double would not allow.
  EXPECT_EQ(decodeOrFail<AIReportResponse>(R"({"report_id": 9223372036854775807})").reportId,
            std::numeric_limits<qint64>::max());
  // An id in quotes is refused even though its text is a number.
  expectFails<AIReportResponse>(R"({"report_id": "12"})", QStringLiteral("report_id"));
}

}  // namespace
}  // namespace kelvane
