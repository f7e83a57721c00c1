// The four ways a key is read, over the scalar codecs, and the failures that name their key.
#include "ai_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelvane {
namespace {

// The record all the field tables point into. Its defaults show what a read left alone: no body in
// the regime table holds 7, so a 7 afterwards means the default stood. The defaulted comparison
// lets a round trip check the whole record at once.
struct Probe {
  qint64 number = 7;
  std::optional<qint64> maybe;
  bool flag = false;
  QString text = QStringLiteral("dflt");
  std::vector<qint64> list;
  bool operator==(const Probe&) const = default;
};

// One table per regime, over the same members.
const auto requiredFields = std::tuple{aijson::required("n", &Probe::number)};
// Binds "n" to maybe instead of number, so an absent key shows as an empty optional; the checks
// must pick the member by regime.
const auto optionalFields = std::tuple{aijson::optional("n", &Probe::maybe)};
const auto defaultedFields = std::tuple{aijson::defaulted("n", &Probe::number)};
const auto lenientFields = std::tuple{aijson::lenient("n", &Probe::number)};

// What a read should end in: a number, an empty optional, or an error naming the key.
enum class Outcome { value, absent, fails };

struct Case {
  aijson::Regime regime;
  const char* body;  // the object holding "n"
  Outcome outcome;
  qint64 value = 0;  // for Outcome::value
};

// Parses first and passes a parse error on in the same result type as a decode error. Each table
// has its own tuple type, so the regime is matched by a switch and cannot index an array of
// tables.
aijson::Decoded<Probe> readWith(aijson::Regime regime, const QByteArray& body) {
  auto value = aijson::parseDocument(body);
  if (!value) return std::unexpected(value.error());
  switch (regime) {
    case aijson::Regime::required: return aijson::readRecord<Probe>(*value, requiredFields);
    case aijson::Regime::optional: return aijson::readRecord<Probe>(*value, optionalFields);
    case aijson::Regime::defaulted: return aijson::readRecord<Probe>(*value, defaultedFields);
    case aijson::Regime::lenient: return aijson::readRecord<Probe>(*value, lenientFields);
  }
  // Reached only when the regime matches no case, so that every path returns a result.
  return std::unexpected(aijson::DecodeError{});
}

TEST(AIJson, EachRegimeReadsMissingNullWrongTypeAndNumbers) {
  using enum aijson::Regime;
  // A number counts by its value, not its spelling: 5.0 reads as 5 while 2.5 is refused.
  // 9223372036854775808 is one more than qint64 holds, so it fails under required and optional but
  // leaves 7 under lenient.
  const Case cases[] = {
      {required, R"({"n": 5})", Outcome::value, 5},
      {required, R"({})", Outcome::fails},
      {required, R"({"n": null})", Outcome::fails},
      {required, R"({"n": "5"})", Outcome::fails},
      {required, R"({"n": 5.0})", Outcome::value, 5},
      {required, R"({"n": 2.5})", Outcome::fails},
      {required, R"({"n": 9223372036854775807})", Outcome::value, std::numeric_limits<qint64>::max()},
      {required, R"({"n": -9223372036854775808})", Outcome::value, std::numeric_limits<qint64>::min()},
      {required, R"({"n": 9223372036854775808})", Outcome::fails},
      {required, R"({"n": true})", Outcome::fails},
      {optional, R"({})", Outcome::absent},
      {optional, R"({"n": null})", Outcome::absent},
      {optional, R"({"n": "5"})", Outcome::fails},
      {optional, R"({"n": 2.5})", Outcome::fails},
      {optional, R"({"n": 5.0})", Outcome::value, 5},
      {optional, R"({"n": 9223372036854775808})", Outcome::fails},
      {defaulted, R"({})", Outcome::value, 7},
      {defaulted, R"({"n": null})", Outcome::value, 7},
      {defaulted, R"({"n": "5"})", Outcome::fails},
      {defaulted, R"({"n": 2.5})", Outcome::fails},
      {defaulted, R"({"n": -3})", Outcome::value, -3},
      {lenient, R"({})", Outcome::value, 7},
      {lenient, R"({"n": null})", Outcome::value, 7},
      {lenient, R"({"n": "5"})", Outcome::value, 7},
      {lenient, R"({"n": 2.5})", Outcome::value, 7},
      {lenient, R"({"n": 9223372036854775808})", Outcome::value, 7},
      {lenient, R"({"n": false})", Outcome::value, 7},
      {lenient, R"({"n": 5.0})", Outcome::value, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The body alone does not identify a row, since {} appears under all four regimes.
    SCOPED_TRACE(static_cast<int>(c.regime));
    const auto probe = readWith(c.regime, c.body);
    switch (c.outcome) {
      case Outcome::fails:
        // An assertion, because error() may only be called on a result that holds no value.
        ASSERT_FALSE(probe.has_value());
        EXPECT_EQ(probe.error().path, QStringLiteral("n"));
        break;
      case Outcome::absent:
        ASSERT_TRUE(probe.has_value()) << probe.error().description().toStdString();
        EXPECT_EQ(probe->maybe, std::nullopt);
        break;
      case Outcome::value:
        ASSERT_TRUE(probe.has_value()) << probe.error().description().toStdString();
        // No optional row expects -1, so an empty maybe fails the comparison here and is not
        // dereferenced.
        EXPECT_EQ(c.regime == optional ? probe->maybe.value_or(-1) : probe->number, c.value);
        break;
    }
  }
}

TEST(AIJson, BooleansAndTextsAreNeverTakenForOtherTypes) {
  const auto fields = std::tuple{aijson::required("b", &Probe::flag), aijson::required("t", &Probe::text)};
  const struct {
    const char* body;
    bool ok;
  } cases[] = {
      {R"({"b": true, "t": "x"})", true}, {R"({"b": 1, "t": "x"})", false},   {R"({"b": "true", "t": "x"})", false},
      {R"({"b": false, "t": 5})", false}, {R"({"b": false, "t": ""})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The parse result is dereferenced unchecked, so every body in this table must be valid JSON.
    EXPECT_EQ(aijson::readRecord<Probe>(*aijson::parseDocument(c.body), fields).has_value(), c.ok);
  }
}

TEST(AIJson, FailuresNameThePathOfTheKey) {
  const auto fields = std::tuple{aijson::required("list", &Probe::list)};
  const auto failed = aijson::readRecord<Probe>(*aijson::parseDocument(R"({"list": [1, 2, "3"]})"), fields);
  ASSERT_FALSE(failed.has_value());
  // Indexes count from zero: the text "3" is the third element, hence list[2].
  EXPECT_EQ(failed.error().path, QStringLiteral("list[2]"));
  EXPECT_EQ(failed.error().under(QStringLiteral("outer")).path, QStringLiteral("outer.list[2]"));

  // Two unfinished documents, an empty one, and a text holding the byte 0xff, which never occurs
  // in UTF-8.
  for (const char* body : {"{\"n\": ", "[1, 2", "", "{\"t\": \"\xff\"}"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(aijson::parseDocument(body).has_value());
  }
  // Valid JSON, so parsing succeeds; the record read refuses it because the top level is an array.
  EXPECT_FALSE(aijson::readRecord<Probe>(*aijson::parseDocument("[1]"), requiredFields).has_value());
}

TEST(AIJson, WritingLeavesAbsentOptionalsOutAndKeepsSixtyFourBits) {
  const auto fields = std::tuple{aijson::required("n", &Probe::number), aijson::optional("m", &Probe::maybe)};
  Probe probe;
  // A double cannot hold this value and would round it to 9223372036854775808, so the exact digits
  // below show that no double was involved.
  probe.number = std::numeric_limits<qint64>::max();
  EXPECT_EQ(aijson::compactText(aijson::writeRecord(probe, fields)), QByteArray(R"({"n":9223372036854775807})"));
  probe.maybe = std::numeric_limits<qint64>::min();
  const QByteArray text = aijson::compactText(aijson::writeRecord(probe, fields));
  // The comparison is byte for byte, and "m" comes before "n" although the table lists "n" first.
  EXPECT_EQ(text, QByteArray(R"({"m":-9223372036854775808,"n":9223372036854775807})"));
  EXPECT_EQ(aijson::readRecord<Probe>(*aijson::parseDocument(text), fields), probe);

  const auto nullable = std::tuple{aijson::optional("m", &Probe::maybe).writing(aijson::Write::nullWhenAbsent)};
  // The same empty optional that left no key above is now written as an explicit null.
  EXPECT_EQ(aijson::compactText(aijson::writeRecord(Probe{}, nullable)), QByteArray(R"({"m":null})"));
}

TEST(AIJson, ShortestTextOfDoubles) {
  EXPECT_EQ(aijson::shortestText(2.5), QStringLiteral("2.5"));
  EXPECT_EQ(aijson::shortestText(0.1), QStringLiteral("0.1"));
  // Sixteen digits are enough for this double to read back unchanged, so no more are written.
  EXPECT_EQ(aijson::shortestText(1.0 / 3.0), QStringLiteral("0.3333333333333333"));
  EXPECT_EQ(aijson::shortestText(-0.5), QStringLiteral("-0.5"));
}

}  // namespace
}  // namespace kelvane
