// Wallet and ledger replies: defaults of a balance, required keys anywhere failing the whole reply,
// unknown words kept, 64-bit points.
#include "ai_wallet_records.h"

#include <gtest/gtest.h>

#include <limits>

#include "ai_fixtures.h"

namespace kelvane {
namespace {

using test::expectFails;
using test::expectFixture;
using test::expectFixtureFails;

TEST(AIWalletRecords, WalletFixtures) {
  // This wallet fills the optional parts too: frozen points, buckets, the expiring share and the
  // price list. The second bucket leaves its expiry at the default.
  AIWallet full;
  full.balance =
      AIBalance{120,
                30,
                {AIBucket{QStringLiteral("monthly"), 100, 86400}, AIBucket{QStringLiteral("gift_2027"), 50, {}}},
                AIExpiring{100, 86400}};
  full.prices = AIPrices{2, 4, 8, 1, 6};
  expectFixture(QStringLiteral("wallet"), full);

  // Only `available`: frozen 0, no buckets, nothing expiring, no price list; null reads as missing.
  AIWallet minimal;
  minimal.balance.available = 120;
  expectFixture(QStringLiteral("wallet.minimal"), minimal);
  // The same record must come out when the optional keys are left out of the body altogether.
  EXPECT_EQ(test::decodeOrFail<AIWallet>(R"({"balance": {"available": 120}})"), minimal);

  // The expiring section is optional, but once present it must be complete: a gap inside it fails
  // the reply instead of dropping only that section.
  expectFixtureFails<AIWallet>(QStringLiteral("wallet.expiring_without_time"),
                               QStringLiteral("balance.expiring_soon.expires_at"));
}

TEST(AIWalletRecords, RequiredKeysFailTheWholeReply) {
  // Each row pairs a body with the path the error must name. Keys are joined by dots and array
  // items count from 0, so the points of the first bucket are at balance.buckets[0].points. A body
  // that is not an object has no key to blame and gives the empty path.
  const struct {
    const char* body;
    const char* path;
  } cases[] = {
      {R"({})", "balance"},
      {R"({"balance": null})", "balance"},
      {R"({"balance": {"frozen": 1}})", "balance.available"},
      {R"({"balance": {"available": 1.5}})", "balance.available"},
      {R"({"balance": {"available": 1, "frozen": "2"}})", "balance.frozen"},
      {R"({"balance": {"available": 1, "buckets": {}}})", "balance.buckets"},
      {R"({"balance": {"available": 1, "buckets": [{"kind": "k", "points": "5"}]}})", "balance.buckets[0].points"},
      {R"({"balance": {"available": 1, "buckets": [{"points": 5}]}})", "balance.buckets[0].kind"},
      {R"({"balance": {"available": 1, "buckets": [{"kind": "k", "points": 5, "expires_at": "x"}]}})",
       "balance.buckets[0].expires_at"},
      {R"({"balance": {"available": 1}, "prices": {"fast": 1, "standard": 2, "extra_ref_points": 0}})", "prices.hd"},
      {R"({"balance": {"available": 1}, "prices": {"fast": 1, "standard": 2, "hd": 3, "extra_ref_points": 0, "vectorize": true}})",
       "prices.vectorize"},
      {R"({"balance": {"available": 1}, "prices": 5})", "prices"},
      {R"([{"balance": {"available": 1}}])", ""},
  };
  // Optional does not mean lenient here: frozen, buckets, prices and vectorize may be missing, but
  // a present value of the wrong type still fails the reply.
  for (const auto& c : cases) expectFails<AIWallet>(c.body, QString::fromUtf8(c.path));

  // Without `vectorize` the price list decodes with that price absent.
  const auto wallet = test::decodeOrFail<AIWallet>(
      R"({"balance": {"available": 1}, "prices": {"fast": 1, "standard": 2, "hd": 3, "extra_ref_points": 0}})");
  // The assertion stops the test before the next line reads through an empty optional.
  ASSERT_TRUE(wallet.prices.has_value());
  EXPECT_EQ(wallet.prices->vectorize, std::nullopt);
}

TEST(AIWalletRecords, LedgerPages) {
  // Between them the two entries cover the optional fields both set and unset: the first has no
  // expiry or feature, the second has no tier, turn, session or note.
  AILedgerEntry first;
  first.id = QStringLiteral("e1");
  first.kind = QStringLiteral("generation");
  first.points = -8;
  first.state = QStringLiteral("settled");
  first.tier = QStringLiteral("hd");
  first.reason = QStringLiteral("turn");
  first.turnId = QStringLiteral("t1");
  first.sessionId = QStringLiteral("s1");
  first.sessionTitle = QStringLiteral("猫");
  first.bucket = QStringLiteral("monthly");
  first.note = QStringLiteral("n");
  first.availableAfter = 112;
  first.at = 1700000000;
  AILedgerEntry second;
  second.id = QStringLiteral("e2");
  second.kind = QStringLiteral("lottery_bonus");  // a word the panel does not know, kept
  // A double cannot hold 9223372036854775807 and would round it to 9223372036854775808, so
  // equality here shows that points are read as integers.
  second.points = std::numeric_limits<qint64>::max();
  second.expiresAt = 1800000000;
  second.availableAfter = std::numeric_limits<qint64>::min();
  second.feature = QStringLiteral("vectorize");
  expectFixture(QStringLiteral("ledger_page"), AILedgerPage{{first, second}, QStringLiteral("c-2")});

  // An empty list is a valid page and the cursor may be missing, while the entries key itself is
  // required, as checked below.
  EXPECT_EQ(test::decodeOrFail<AILedgerPage>(R"({"entries": []})"), AILedgerPage{});
  expectFixtureFails<AILedgerPage>(QStringLiteral("ledger_page.entry_without_available_after"),
                                   QStringLiteral("entries[0].available_after"));
  expectFails<AILedgerPage>(R"({"next_cursor": "c"})", QStringLiteral("entries"));
  // A time must be a whole number: 86400.5 is refused, not cut to 86400.
  expectFails<AILedgerPage>(
      R"({"entries": [{"id": "e", "kind": "k", "points": 1, "available_after": 1, "at": 86400.5}]})",
      QStringLiteral("entries[0].at"));
}

}  // namespace
}  // namespace kelvane
