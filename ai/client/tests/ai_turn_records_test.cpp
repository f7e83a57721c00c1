// Stored turns, slots, images and conversations: defaults, the lenient members (an image's kind
// and vector, a slot's vector progress, a template's vars), failures spreading to what contains
// them, and the state-word parsers.
#include "ai_turn_records.h"

#include <gtest/gtest.h>

#include "ai_fixtures.h"

namespace kelvane {
namespace {

using test::decodeOrFail;
using test::expectFails;
using test::expectFixture;
using test::expectFixtureFails;

// The value the turn_info fixture must decode to, compared as a whole. A member not set here is
// expected at its default, so a change to the fixture or to a default has to be matched in this
// function.
AITurnInfo fullTurn() {
  AITurnInfo turn;
  turn.turnId = QStringLiteral("t1");
  turn.sessionId = QStringLiteral("s1");
  turn.mode = QStringLiteral("template");
  turn.state = QStringLiteral("failed");
  turn.endCode = QStringLiteral("timeout");
  turn.errorRef = QStringLiteral("ref-1");
  turn.createdAt = 86400;
  turn.endedAt = 86460;
  // The largest qint64 shows that integers are read exactly. Going through a double would round
  // 9223372036854775807 up to 9223372036854775808.
  turn.lastEventId = std::numeric_limits<qint64>::max();
  turn.user.text = QStringLiteral("一只猫");
  turn.user.refs = {AIRefView{QStringLiteral("upload"), QStringLiteral("u1"), QStringLiteral("https://x/u1.png"), true},
                    AIRefView{QStringLiteral("sticker"), QStringLiteral("i9"), std::nullopt, false}};
  // The vars are held as text whatever their JSON type: "2" from a number, "true" from a boolean.
  // The template vars test below decodes the same four entries and shows that a null member is
  // dropped.
  turn.templateInfo = AITurnTemplate{7,
                                     QStringLiteral("头像"),
                                     QStringLiteral("person"),
                                     {{QStringLiteral("a"), QStringLiteral("2")},
                                      {QStringLiteral("b"), QStringLiteral("true")},
                                      {QStringLiteral("d"), QStringLiteral("y")},
                                      {QStringLiteral("e"), QStringLiteral("2.5")}}};
  turn.assistant = AITurnAssistant{QStringLiteral("好的"), QStringLiteral("filtered")};
  turn.plan = AITurnPlan{2, QStringLiteral("ultra"), QStringLiteral("square"), AISize{1024, 1024}, 8};

  AIImageInfo image;
  image.imageId = QStringLiteral("i1");
  image.url = QStringLiteral("https://x/i1.png");
  image.width = 1024;
  image.height = 1024;
  image.bytes = 2048;
  // The kind has to be exactly "vector" here, or the vector result set below would be dropped on
  // reading.
  image.kind = QStringLiteral("vector");
  AIVectorInfo vector;
  vector.canvas = AISize{64, 48};
  vector.fidelity = 91;  // "shapes" was the text "12": 0
  vector.formats.svg = AIVectorFile{QStringLiteral("https://x/i1.svg"), 5, AIVectorApprox{2, 0}};
  vector.formats.ai = AIVectorFile{QStringLiteral("https://x/i1.ai"), 0, std::nullopt};
  image.vector = vector;
  // Only the failed slot sets an index. The other two keep the same default, and all three are
  // still expected in this order, so decoding neither merges nor sorts slots by index.
  AISlotInfo done;
  done.state = QStringLiteral("completed");
  done.image = image;
  AISlotInfo failed;
  failed.index = 1;
  failed.state = QStringLiteral("failed");
  failed.stage = QStringLiteral("refining");
  failed.code = QStringLiteral("timeout");
  failed.refundedPoints = 4;
  failed.partial = AIPartialRef{QStringLiteral("https://x/p.png"), 3, 256, std::nullopt};
  AISlotInfo vectorising;  // no state: "generating"; an index of the wrong type in the progress: 0
  AIVectorProgress progress;
  progress.phase = AIVectorPhase::refining;
  progress.round = 2;
  vectorising.vectorProgress = progress;
  turn.imageSlots = {done, failed, vectorising};
  turn.chargedPoints = 8;
  turn.refundedPoints = 4;
  return turn;
}

TEST(AITurnRecords, TurnFixtures) {
  expectFixture(QStringLiteral("turn_info"), fullTurn());

  // Only `turn_id` and `state`: every default, and none of the optional members written back.
  AITurnInfo minimal;
  minimal.turnId = QStringLiteral("t2");
  minimal.state = QStringLiteral("drawing");
  expectFixture(QStringLiteral("turn_info.minimal"), minimal);

  // One turn without a state fails the whole list.
  expectFixtureFails<AITurnList>(QStringLiteral("turn_list.bad_state"), QStringLiteral("turns[1].state"));
  EXPECT_EQ(decodeOrFail<AITurnList>(R"({"turns": []})"), AITurnList{});
}

TEST(AITurnRecords, StrictMembersFailTheirTurn) {
  // The path names the innermost member at fault, with list positions in brackets, as in
  // `user.refs[0].id`. A null state counts as a failure just like a missing one, 1.5 is no time
  // stamp, and the string "0" is no index. Slots are reported under their JSON key `slots`, not
  // the field name imageSlots.
  const struct {
    const char* body;
    const char* path;
  } cases[] = {
      {R"({"state": "drawing"})", "turn_id"},
      {R"({"turn_id": "t"})", "state"},
      {R"({"turn_id": "t", "state": null})", "state"},
      {R"({"turn_id": "t", "state": "drawing", "session_id": 5})", "session_id"},
      {R"({"turn_id": "t", "state": "drawing", "created_at": 1.5})", "created_at"},
      {R"({"turn_id": "t", "state": "drawing", "user": {"refs": [{"kind": "upload"}]}})", "user.refs[0].id"},
      {R"({"turn_id": "t", "state": "drawing", "template": {"name": "x"}})", "template.id"},
      {R"({"turn_id": "t", "state": "drawing", "plan": {"count": 1, "tier": "hd", "ratio": "auto"}})",
       "plan.frozen_points"},
      {R"({"turn_id": "t", "state": "drawing", "plan": {"count": 1, "tier": "hd", "ratio": "auto", "frozen_points": 1,
          "size": {"w": 1}}})",
       "plan.size.h"},
      {R"({"turn_id": "t", "state": "drawing", "slots": [{"index": "0"}]})", "slots[0].index"},
      {R"({"turn_id": "t", "state": "drawing", "slots": [{"partial": {"url": "u"}}]})", "slots[0].partial.partial_seq"},
      {R"({"turn_id": "t", "state": "drawing", "slots": [{"image": {"image_id": "i", "explicit_mark": 1}}]})",
       "slots[0].image.explicit_mark"},
      {R"({"turn_id": "t", "state": "drawing", "assistant": "text"})", "assistant"},
  };
  for (const auto& c : cases) expectFails<AITurnInfo>(c.body, QString::fromUtf8(c.path));
}

TEST(AITurnRecords, ImagesKeepTheirVectorResultOnlyAsVectors) {
  // The lambda returns the image by value, so nothing refers to the body once the call is over.
  const auto image = [](const char* body) { return decodeOrFail<AIImageInfo>(body); };
  // A fragment without outer braces, appended to different openings below so that only the kind
  // varies between the cases.
  const char* formats = R"("vector": {"shapes": 3, "formats": {"svg": {"url": "u"}}})";
  // A kind of the wrong type falls back to "raster", unlike `explicit_mark`, whose wrong type
  // fails the whole turn.
  EXPECT_EQ(image(R"({"image_id": "i", "kind": 7})").kind, QStringLiteral("raster"));
  // The QByteArray is needed for the +, since two plain character pointers cannot be added. The
  // joined temporary lives until the end of the full expression, long enough for the decoding.
  EXPECT_FALSE(image(QByteArray(R"({"image_id": "i", "kind": "raster", )") + formats + "}").vector.has_value());
  EXPECT_FALSE(image(QByteArray(R"({"image_id": "i", "kind": "Vector", )") + formats + "}").vector.has_value());
  EXPECT_FALSE(image(QByteArray(R"({"image_id": "i", )") + formats + "}").vector.has_value());
  // The kind is right but the vector is an array, so only the vector is lost and the image still
  // reads.
  EXPECT_FALSE(image(R"({"image_id": "i", "kind": "vector", "vector": [1]})").vector.has_value());
  const AIImageInfo vector = image(QByteArray(R"({"image_id": "i", "kind": "vector", )") + formats + "}");
  ASSERT_TRUE(vector.vector.has_value());
  EXPECT_EQ(vector.vector->shapes, 3);
  EXPECT_EQ(vector.vector->formats.svg->url, QStringLiteral("u"));

  // Only `image_id`: every default.
  AIImageInfo bare;
  bare.imageId = QStringLiteral("i");
  EXPECT_EQ(image(R"({"image_id": "i"})"), bare);
  // The keys come out in alphabetical order because QJsonObject sorts them. The unset vector and
  // the url are left out, not written as null, while plain members appear with their defaults. A
  // new member with a default would change this text.
  EXPECT_EQ(
      aijson::encode(bare),
      QByteArray(
          R"({"bytes":0,"expires_at":0,"explicit_mark":false,"format":"png","height":0,"honest_note":false,)"
          R"("image_id":"i","index":0,"kind":"raster","ratio":"auto","status":"ready","tier":"standard","width":0})"));
}

TEST(AITurnRecords, TemplateVarsFallBackWithoutFailing) {
  using Vars = QMap<QString, QString>;
  // A null value drops only its own entry, but an array or object as a value empties the whole
  // map: in `{"a": "x", "b": {"c": 1}}` the good "a" goes too. Numbers pass through a double, so
  // 2.0 becomes "2", and 9007199254740993, which is 2^53 + 1, becomes "9007199254740992".
  const struct {
    const char* vars;  // the value of "vars", or nothing for a missing key
    Vars expected;
  } cases[] = {
      {R"({"a": "x"})", {{"a", "x"}}},
      {R"({"a": 2, "b": true, "c": null, "d": "y", "e": 2.5})", {{"a", "2"}, {"b", "true"}, {"d", "y"}, {"e", "2.5"}}},
      {R"({"a": 2.0, "b": false, "c": -0.125, "d": 1e300})",
       {{"a", "2"}, {"b", "false"}, {"c", "-0.125"}, {"d", "1e+300"}}},
      {R"({"a": 9007199254740993})", {{"a", "9007199254740992"}}},
      {R"({"a": [1]})", {}},
      {R"({"a": "x", "b": {"c": 1}})", {}},
      {R"("text")", {}},
      {R"(null)", {}},
      {nullptr, {}},
  };
  for (const auto& c : cases) {
    // A null pointer leaves the key out altogether, which is a different case from the JSON null
    // in the row before it.
    const QByteArray body = c.vars ? QByteArray(R"({"id": 1, "vars": )") + c.vars + "}" : QByteArray(R"({"id": 1})");
    // The trace names the body even when the failure is reported from inside the decoding helper.
    SCOPED_TRACE(body.toStdString());
    EXPECT_EQ(decodeOrFail<AITurnTemplate>(body).vars, c.expected);
  }
}

TEST(AITurnRecords, SlotsAndTheirVectorProgress) {
  // An unreadable phase costs the slot only its progress. The same fault in a vector.progress
  // event makes the whole event unknown, because there the progress is the payload.
  const AISlotInfo slot = decodeOrFail<AISlotInfo>(R"({"vector_progress": {"phase": "thinking"}})");
  EXPECT_FALSE(slot.vectorProgress.has_value());
  EXPECT_EQ(slot.state, QStringLiteral("generating"));
  EXPECT_EQ(slotStateIndex(slot.state), 1);
  EXPECT_FALSE(decodeOrFail<AISlotInfo>(R"({"vector_progress": 3})").vectorProgress.has_value());
  EXPECT_FALSE(decodeOrFail<AISlotInfo>(R"({"vector_progress": {"index": 1}})").vectorProgress.has_value());
}

TEST(AITurnRecords, StateWordsToIndices) {
  // The last index, 9, takes every word that is not matched exactly, so capitals, a leading space
  // and the spelling "cancelled" all end there. A new state would have to move it.
  const std::pair<const char*, int> turns[] = {
      {"accepted", 0},   {"chatting", 1}, {"planning", 2},  {"drawing", 3},  {"finalizing", 4},
      {"completed", 5},  {"settled", 6},  {"failed", 7},    {"canceled", 8}, {"Completed", 9},
      {" completed", 9}, {"", 9},         {"cancelled", 9},
  };
  for (const auto& [word, index] : turns) EXPECT_EQ(turnStateIndex(QString::fromUtf8(word)), index) << word;
  // The same scheme for slots, with 4 for unmatched words.
  const std::pair<const char*, int> slotWords[] = {{"queued", 0}, {"generating", 1}, {"completed", 2},
                                                   {"failed", 3}, {"done", 4},       {"Queued", 4}};
  for (const auto& [word, index] : slotWords) EXPECT_EQ(slotStateIndex(QString::fromUtf8(word)), index) << word;
}

TEST(AITurnRecords, Enumerations) {
  // `auto` and `template` are C++ keywords, so the enumerators are called autoRatio and
  // templateTurn while their JSON words stay "auto" and "template".
  EXPECT_EQ(aijson::parseWord<AIRatio>(QStringLiteral("Square")), std::nullopt);
  EXPECT_EQ(aijson::parseWord<AIRatio>(QStringLiteral("auto")), AIRatio::autoRatio);
  EXPECT_EQ(aijson::Codec<AITier>::read(QJsonValue(QStringLiteral("hd"))), AITier::hd);
  EXPECT_FALSE(aijson::Codec<AITier>::read(QJsonValue(QStringLiteral("HD"))).has_value());
  EXPECT_EQ(aijson::wordOf(AITurnMode::templateTurn), QStringLiteral("template"));
  // The order of the cases is pinned here as well as their number.
  EXPECT_EQ(aijson::allCases<AITurnMode>(),
            (std::vector{AITurnMode::chat, AITurnMode::templateTurn, AITurnMode::direct, AITurnMode::again}));
  EXPECT_EQ(aijson::allCases<AIRatio>().size(), 4u);
  EXPECT_EQ(aijson::allCases<AITier>(), (std::vector{AITier::fast, AITier::standard, AITier::hd}));
}

TEST(AITurnRecords, Scalars) {
  using aijson::Codec;
  // Null is a value of its own here, not a failed read. Numbers are held as doubles, so 5 equals
  // 5.0, and the string "5" stays a string. Arrays and objects are refused.
  EXPECT_EQ(Codec<AIScalar>::read(QJsonValue::Null), AIScalar{nullptr});
  EXPECT_EQ(Codec<AIScalar>::read(QJsonValue(true)), AIScalar{true});
  EXPECT_EQ(Codec<AIScalar>::read(QJsonValue(5)), AIScalar{5.0});
  EXPECT_EQ(Codec<AIScalar>::read(QJsonValue(QStringLiteral("5"))), AIScalar{QStringLiteral("5")});
  EXPECT_FALSE(Codec<AIScalar>::read(QJsonValue(QJsonArray{1})).has_value());
  EXPECT_FALSE(Codec<AIScalar>::read(QJsonValue(QJsonObject{})).has_value());
}

TEST(AITurnRecords, Sessions) {
  // The members are filled by position, so reordering AISessionInfo would break this or silently
  // change its meaning.
  AISessionInfo first{QStringLiteral("s1"),
                      QStringLiteral("猫"),
                      true,
                      1700000000,
                      QStringLiteral("t3"),
                      4,
                      QStringLiteral("https://x/c.png")};
  AISessionInfo second;
  second.sessionId = QStringLiteral("s2");
  expectFixture(QStringLiteral("session_list"), AISessionList{{first, second}, QStringLiteral("c-9")});
  // One differing count must make two conversations unequal; otherwise the fixture comparisons,
  // which rest on this equality, would prove little.
  AISessionInfo more = second;
  more.turnCount = 1;
  EXPECT_FALSE(more == second);
  // A missing list is an error, while the empty list at the end of this test is a valid answer
  // equal to the default.
  expectFails<AISessionList>(R"({"next_cursor": "c"})", QStringLiteral("sessions"));
  expectFails<AISessionList>(R"({"sessions": [{"title": "x"}]})", QStringLiteral("sessions[0].session_id"));
  expectFails<AISessionList>(R"({"sessions": [{"session_id": "s", "title_custom": "yes"}]})",
                             QStringLiteral("sessions[0].title_custom"));
  EXPECT_EQ(decodeOrFail<AISessionList>(R"({"sessions": []})"), AISessionList{});
}

}  // namespace
}  // namespace kelvane
