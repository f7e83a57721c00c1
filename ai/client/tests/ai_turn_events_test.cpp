// Frames as turn events: each name with its record, the envelope read beside the payload, the
// names matched exactly, unreadable payloads as unknown with the envelope kept, turn.completed
// whatever its data, pings without turn or sequence, and the snapshot's sequence rules.
#include "ai_turn_events.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// A readable turn.accepted body that several tests share. `seq` and `turn_id` belong to the
// envelope, the rest to the record, whose last member is absent here and reads as nullopt. One
// case below cuts `"estimate_points": 8,` out by exact text, so the spacing matters: a search that
// found nothing would leave the body readable.
const QString kAccepted = QStringLiteral(
    R"({"turn_id": "t1", "seq": 3, "session_id": "s1", "mode": "chat", "error_ref": "r1", "estimate_points": 8,
        "frozen_points": 8})");

// The id defaults to "1" so that tests can see it carried through. It does not stand in for a
// missing `seq` here: an unreadable text.delta with this id is expected to have no sequence. For a
// readable snapshot the id does count, so that test passes its own.
AITurnEvent decode(const char* name, const QString& data, std::optional<QString> id = QStringLiteral("1")) {
  return AITurnEvent::decode(QString::fromUtf8(name), id, data);
}

TEST(AITurnEvents, EachNameReadsItsRecordAndTheEnvelope) {
  const AITurnEvent accepted = decode("turn.accepted", kAccepted);
  EXPECT_EQ(accepted, (AITurnEvent{QStringLiteral("turn.accepted"), QStringLiteral("1"), 3, QStringLiteral("t1"),
                                   AIEvAccepted{QStringLiteral("s1"), QStringLiteral("chat"), QStringLiteral("r1"), 8,
                                                8, std::nullopt}}));

  EXPECT_EQ(decode("text.delta", QStringLiteral(R"({"delta": "好"})")).payload,
            AITurnPayload{AIEvTextDelta{QStringLiteral("好")}});
  EXPECT_EQ(decode("text.done", QStringLiteral(R"({"text": "好的"})")).payload,
            AITurnPayload{AIEvTextDone{QStringLiteral("好的")}});
  // A missing reason and a null one both read as "blocked", while a given word is kept. The
  // parentheses around the record are needed because the macro would otherwise split its arguments
  // at the commas inside the braces.
  EXPECT_EQ(decode("text.replace", QStringLiteral(R"({"text": "x"})")).payload,
            AITurnPayload{(AIEvTextReplace{QStringLiteral("x"), QStringLiteral("blocked")})});
  EXPECT_EQ(decode("text.replace", QStringLiteral(R"({"text": "x", "reason": null})")).payload,
            AITurnPayload{(AIEvTextReplace{QStringLiteral("x"), QStringLiteral("blocked")})});
  EXPECT_EQ(decode("text.replace", QStringLiteral(R"({"text": "x", "reason": "policy"})")).payload,
            AITurnPayload{(AIEvTextReplace{QStringLiteral("x"), QStringLiteral("policy")})});

  // AIBalance{} fills the optional balance so that the next line may write through it. Its other
  // members keep their defaults, since the JSON names only `available`.
  AIEvImagePlanned planned{3, QStringLiteral("hd"), QStringLiteral("square"), AISize{1024, 768}, 24, AIBalance{}};
  planned.balance->available = 76;
  EXPECT_EQ(decode("image.planned", QStringLiteral(R"({"count": 3, "tier": "hd", "ratio": "square",
      "size": {"w": 1024, "h": 768}, "frozen_points": 24, "balance": {"available": 76}})"))
                .payload,
            AITurnPayload{planned});
  EXPECT_EQ(decode("image.status", QStringLiteral(R"({"index": 1, "stage": "queued", "queue_position": 4})")).payload,
            AITurnPayload{(AIEvImageStatus{1, QStringLiteral("queued"), 4, std::nullopt})});
  EXPECT_EQ(decode("image.partial",
                   QStringLiteral(R"({"index": 0, "partial_seq": 2, "url": "https://x/p.png", "width": 256})"))
                .payload,
            AITurnPayload{(AIEvImagePartial{0, 2, QStringLiteral("https://x/p.png"), 256, std::nullopt})});
  // `reason` is lenient: the number 5 reads as nullopt and the failure survives. The missing
  // refund and retraction flag become 0 and false. A flag of the wrong type is not forgiven, as
  // the table of unknown events shows.
  EXPECT_EQ(decode("image.failed", QStringLiteral(R"({"index": 1, "code": "nsfw", "reason": 5})")).payload,
            AITurnPayload{(AIEvImageFailed{1, QStringLiteral("nsfw"), 0, false, std::nullopt})});
  // An empty object is a readable cancellation. The stage then defaults to "image", which the
  // reducer tests rely on when a cancellation without a stage leaves the text state at "ok".
  EXPECT_EQ(decode("turn.canceled", QStringLiteral("{}")).payload,
            AITurnPayload{(AIEvTurnCanceled{0, 0, std::nullopt, QStringLiteral("image")})});
  EXPECT_EQ(decode("turn.settled", QStringLiteral(R"({"charged_points": 8, "refunded_points": 0, "images_ok": 1,
      "images_failed": 0})"))
                .payload,
            AITurnPayload{(AIEvTurnSettled{8, 0, 1, 0, std::nullopt})});
  EXPECT_EQ(
      decode("turn.error", QStringLiteral(R"({"code": "insufficient_points", "need": 30, "available": 12,
      "reason": ["x"]})"))
          .payload,
      AITurnPayload{(AIEvTurnError{QStringLiteral("insufficient_points"), 0, std::nullopt, 30, 12, std::nullopt})});
  const AITurnEvent progress =
      decode("vector.progress", QStringLiteral(R"({"index": 0, "phase": "refining", "round": 2, "max_rounds": 3})"));
  // The assertion has to come first: std::get throws when the variant holds another record, and
  // ASSERT leaves the test before that.
  ASSERT_TRUE(progress.is<AIVectorProgress>());
  EXPECT_EQ(std::get<AIVectorProgress>(progress.payload).round, std::optional<qint64>(2));
  const AITurnEvent completed = decode("image.completed", QStringLiteral(R"({"index": 0, "image": {"image_id": "i1",
      "index": 0, "width": 512, "height": 512}})"));
  ASSERT_TRUE(completed.is<AIEvImageCompleted>());
  EXPECT_EQ(std::get<AIEvImageCompleted>(completed.payload).image.imageId, QStringLiteral("i1"));
}

TEST(AITurnEvents, UnreadableDataAndUnknownNamesGiveUnknown) {
  struct Case {
    const char* name;
    QString data;
    std::optional<qint64> seq;
    std::optional<QString> turnId;
  };
  // The copy is needed because replace() edits in place and kAccepted is const.
  const QString withoutEstimate = QString(kAccepted).replace(QStringLiteral("\"estimate_points\": 8,"), QString());
  // Each body fails for one reason: a required member gone, a name differing in case or by a
  // trailing space, a flag given as "yes", a phase outside the enumeration, an image without
  // `image_id`, text that is not JSON, a snapshot without a state. Whatever envelope can be read
  // is still expected, so `seq` 4 survives the bad phase.
  const Case cases[] = {
      {"turn.accepted", withoutEstimate, 3, QStringLiteral("t1")},
      {"TURN.ACCEPTED", kAccepted, 3, QStringLiteral("t1")},
      {"turn.accepted ", kAccepted, 3, QStringLiteral("t1")},
      {"turn.begun", kAccepted, 3, QStringLiteral("t1")},
      {"image.failed", QStringLiteral(R"({"index": 1, "code": "x", "retract_partials": "yes"})"), std::nullopt,
       std::nullopt},
      {"vector.progress", QStringLiteral(R"({"seq": 4, "index": 0, "phase": "dreaming"})"), 4, std::nullopt},
      {"image.completed", QStringLiteral(R"({"seq": 5, "index": 0, "image": {"index": 0}})"), 5, std::nullopt},
      {"text.delta", QStringLiteral("not json"), std::nullopt, std::nullopt},
      {"turn.snapshot", QStringLiteral(R"({"turn_id": "t1", "seq": 6})"), 6, QStringLiteral("t1")},
  };
  for (const Case& c : cases) {
    const AITurnEvent event = decode(c.name, c.data);
    EXPECT_TRUE(event.is<AIEvUnknown>()) << c.name;
    // The name stays exactly as received, trailing space and capitals included.
    EXPECT_EQ(event.name, QString::fromUtf8(c.name));
    EXPECT_EQ(event.id, std::optional<QString>(QStringLiteral("1")));
    EXPECT_EQ(event.seq, c.seq) << c.name;
    EXPECT_EQ(event.turnId, c.turnId) << c.name;
  }
}

TEST(AITurnEvents, EnvelopeCompletionAndPing) {
  // seq as a string: neither sequence nor turn id, the payload still read.
  const AITurnEvent stringSeq = decode("text.delta", QStringLiteral(R"({"turn_id": "t1", "seq": "3", "delta": "a"})"));
  EXPECT_EQ(stringSeq.payload, AITurnPayload{AIEvTextDelta{QStringLiteral("a")}});
  EXPECT_FALSE(stringSeq.seq);
  EXPECT_FALSE(stringSeq.turnId);

  // Other names turn unreadable data into an unknown event, which the reducer ignores. Here that
  // would leave the turn open, so the completion must survive even "<html>".
  const AITurnEvent completed = decode("turn.completed", QStringLiteral("<html>"), std::nullopt);
  EXPECT_EQ(completed, (AITurnEvent{QStringLiteral("turn.completed"), std::nullopt, std::nullopt, std::nullopt,
                                    AIEvTurnCompleted{}}));
  EXPECT_TRUE(completed.isTerminal());
  EXPECT_EQ(decode("turn.completed", QStringLiteral(R"({"turn_id": "t1", "seq": 9})")).seq, std::optional<qint64>(9));
  // The chat quota rides along when it reads; a quota that does not read still completes the turn.
  EXPECT_EQ(decode("turn.completed", QStringLiteral(R"({"seq": 9, "chat_quota": {"used": 3, "limit": 3}})")).payload,
            (AITurnPayload{AIEvTurnCompleted{AIEvChatQuota{3, 3}}}));
  // The three quotas fail by type, by a missing `limit` and by null.
  for (const char* data : {R"({"chat_quota": "3/3"})", R"({"chat_quota": {"used": 3}})", R"({"chat_quota": null})"})
    EXPECT_EQ(decode("turn.completed", QString::fromUtf8(data)).payload, AITurnPayload{AIEvTurnCompleted{}}) << data;

  // The turn id and sequence are in the data but dropped, while the frame's id "4" is kept.
  const AITurnEvent ping =
      decode("ping", QStringLiteral(R"({"turn_id": "t1", "seq": 4, "t": 17})"), QStringLiteral("4"));
  EXPECT_EQ(ping, (AITurnEvent{QStringLiteral("ping"), QStringLiteral("4"), std::nullopt, std::nullopt, AIEvPing{}}));
  EXPECT_FALSE(ping.isTerminal());
  // One body serves all three names, since it holds the counts turn.settled reads and the code
  // turn.error needs.
  for (const char* name : {"turn.settled", "turn.error", "turn.canceled"})
    EXPECT_TRUE(decode(name, QStringLiteral(R"({"charged_points": 0, "refunded_points": 0, "images_ok": 0,
        "images_failed": 0, "code": "x"})"))
                    .isTerminal())
        << name;
}

TEST(AITurnEvents, TheSnapshotsSequence) {
  // %1 sits just before the closing brace, so a non-empty `extra` has to begin with its own comma.
  const QString turn = QStringLiteral(R"({"turn_id": "t9", "state": "drawing", "last_event_id": 11%1})");
  struct Case {
    std::optional<QString> id;
    QString extra;
    qint64 seq;
  };
  // The sequence comes from the envelope's `seq`, then from the id if it is a whole signed 64-bit
  // number, then from `last_event_id`, which is 11. So "+7" gives 7, while 9223372036854775808,
  // one past the top of the range, falls back to 11 instead of wrapping. The lowest value is
  // written with numeric_limits because its digits without the minus sign do not fit a qint64
  // literal.
  const Case cases[] = {
      {QStringLiteral("42"), QString(), 42},
      {QStringLiteral("+7"), QString(), 7},
      {QStringLiteral("-3"), QString(), -3},
      {QStringLiteral("9223372036854775807"), QString(), 9223372036854775807},
      {QStringLiteral("-9223372036854775808"), QString(), std::numeric_limits<qint64>::min()},
      {QStringLiteral("9223372036854775808"), QString(), 11},
      {QStringLiteral("abc"), QString(), 11},
      {QStringLiteral(" 42"), QString(), 11},
      {QStringLiteral("+"), QString(), 11},
      {QString(), QString(), 11},
      {std::nullopt, QString(), 11},
      // The envelope's seq first; its turn id yields to the snapshot's own.
      {QStringLiteral("42"), QStringLiteral(R"(, "seq": 5)"), 5},
  };
  for (const Case& c : cases) {
    const AITurnEvent event = AITurnEvent::decode(QStringLiteral("turn.snapshot"), c.id, turn.arg(c.extra));
    ASSERT_TRUE(event.is<AIEvSnapshot>()) << c.id.value_or(QStringLiteral("(none)")).toStdString();
    EXPECT_EQ(event.seq, std::optional<qint64>(c.seq)) << c.id.value_or(QStringLiteral("(none)")).toStdString();
    EXPECT_EQ(event.turnId, std::optional<QString>(QStringLiteral("t9")));
    EXPECT_EQ(std::get<AIEvSnapshot>(event.payload).turn.state, QStringLiteral("drawing"));
  }
}

}  // namespace
}  // namespace kelvane
