// What the wallet's views show and do, offscreen: the bucket groups with their bar and status
// lines, the ledger row texts and date labels (in two time zones), the price cells; the panel over a
// scripted service (its load on opening, the recent and the whole list, paging and failures); the
// chip in virtual time (floats, tags, the ring, reduce motion, the panel flag).
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "ai_controls.h"
#include "ai_wallet_chip.h"
#include "ai_wallet_fakes.h"
#include "ai_wallet_panel.h"
#include "ai_wallet_rules.h"
#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "l10n.h"

namespace kelvane {
namespace {

// Runs during static initialisation, so the environment is registered before main starts the
// tests. The tests build widgets, and those need a QApplication.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-wallet-test", [] { test::programHome(); });

using namespace std::chrono_literals;

QString tr(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }
QString tr(const char* key, const QString& argument) {
  return l10n::localizedString(QString::fromLatin1(key), {argument});
}
// The views write negative amounts with U+2212, not the ASCII hyphen, so an expected text spelled
// with "-" would not match.
const QString kMinus = QString(QChar(0x2212));

// `expiresAt` is in seconds since the epoch; left out, it gives a bucket without a date.
AIBucket bucket(const char* kind, qint64 points, std::optional<qint64> expiresAt = std::nullopt) {
  return AIBucket{QString::fromLatin1(kind), points, expiresAt};
}

// The groups are "allowance", "promo" and everything else, in that order. The kind is matched with
// its case, which is why "Allowance" lands in the third group.
TEST(AIWalletRules, BucketGroupsSumTheirKindsAndDateTheFirstAndSecondGroups) {
  const qint64 max = std::numeric_limits<qint64>::max();
  struct Case {
    const char* name;
    std::optional<AIBalance> balance;
    std::array<qint64, 3> points;
    qint64 total;
    std::optional<qint64> firstDate;
    std::optional<qint64> secondDate;
  };
  // The total comes from the buckets and not from the balance's available points: the fourth case
  // has 60 available but 10 + 50 + 5 = 65. A sum of nothing is reported as 1. In that same case
  // the first date is 100, the earliest allowance date although that bucket holds 0 points, while
  // the second is 200, because the promo dated 50 is used up and skipped.
  const std::vector<Case> cases = {
      {"no balance", std::nullopt, {0, 0, 0}, 1, std::nullopt, std::nullopt},
      {"all permanent",
       AIBalance{50, 0, {bucket("paid", 30), bucket("gift", 20)}, std::nullopt},
       {0, 0, 50},
       50,
       std::nullopt,
       std::nullopt},
      {"all at zero",
       AIBalance{0, 0, {bucket("allowance", 0), bucket("promo", 0)}, std::nullopt},
       {0, 0, 0},
       1,
       std::nullopt,
       std::nullopt},
      {"a used-up promo does not move the date; every allowance does",
       AIBalance{60,
                 0,
                 {bucket("allowance", 0, 100), bucket("allowance", 10, 300), bucket("promo", 0, 50),
                  bucket("promo", 20, 400), bucket("promo", 30, 200), bucket("Allowance", 5)},
                 std::nullopt},
       {10, 50, 5},
       65,
       100,
       200},
      {"sums saturate",
       AIBalance{0, 0, {bucket("paid", max), bucket("gift", max)}, std::nullopt},
       {0, 0, max},
       max,
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AIBucketSummary summary = summarizeBuckets(c.balance);
    EXPECT_EQ(summary.points, c.points);
    EXPECT_EQ(summary.total(), c.total);
    EXPECT_EQ(summary.firstDate, c.firstDate);
    EXPECT_EQ(summary.secondDate, c.secondDate);
  }

  // The bar: shares of the width; a group at zero or below takes none and counts for none, so that
  // nothing spills past the bar.
  AIBucketSummary summary;
  // With -10 left out the divisor is 25 + 75 = 100, so the first share of 200 is 50. Counting the
  // -10 would make the divisor 90 and the first share about 55.6.
  summary.points = {25, -10, 75};
  const auto widths = summary.widths(200);
  EXPECT_DOUBLE_EQ(widths[0], 200.0 * 25 / 100);
  EXPECT_DOUBLE_EQ(widths[1], 0);
  EXPECT_LE(widths[0] + widths[1] + widths[2], 200.0);
  // The largest possible amount, alone in its group, still has to fill the bar exactly, without
  // overflow on the way.
  summary.points = {0, 0, std::numeric_limits<qint64>::max()};
  EXPECT_DOUBLE_EQ(summary.widths(300)[2], 300);

  // Status lines: a first group without a date says nothing, a second at 0 is used up.
  summary = summarizeBuckets(AIBalance{0, 0, {bucket("paid", 3)}, std::nullopt});
  EXPECT_EQ(summary.statusLines(), (std::array<QString, 3>{QString(), tr("desktop.aiimage.wallet.usedUp"),
                                                           tr("desktop.aiimage.wallet.permanent")}));
  // Noon in local time, so the label reads 5 March in whatever zone the test runs. Both buckets
  // share the date, and only the wording differs: an allowance clears, a promo expires.
  const qint64 march5 = QDateTime(QDate(2026, 3, 5), QTime(12, 0)).toSecsSinceEpoch();
  summary =
      summarizeBuckets(AIBalance{0, 0, {bucket("allowance", 1, march5), bucket("promo", 2, march5)}, std::nullopt});
  EXPECT_EQ(summary.statusLines()[0], tr("desktop.aiimage.wallet.clearsOn", QStringLiteral("3月5日")));
  EXPECT_EQ(summary.statusLines()[1], tr("desktop.aiimage.wallet.expiresOn", QStringLiteral("3月5日")));
}

// The time is built in local time, so the expected label "03-07 18:30" does not depend on the
// machine's zone. The title, note, state and feature keep their defaults, for a case to set where
// it needs them.
AILedgerEntry ledgerEntry(const char* kind, qint64 points) {
  AILedgerEntry entry;
  entry.id = QStringLiteral("x");
  entry.kind = QString::fromLatin1(kind);
  entry.points = points;
  entry.at = QDateTime(QDate(2026, 3, 7), QTime(18, 30)).toSecsSinceEpoch();
  return entry;
}

TEST(AIWalletRules, LedgerRowsFollowTheirKind) {
  // Two days after the entries' time, so that their labels take the month-day form and not the one
  // for today.
  const QDateTime now(QDate(2026, 3, 9), QTime(12, 0));
  const QString date = QStringLiteral("03-07 18:30");
  // Changes its own copy of the entry and returns it, so that a case can set one field inside the
  // table's initialiser.
  auto with = [](AILedgerEntry entry, auto change) {
    change(entry);
    return entry;
  };
  struct Case {
    const char* name;
    AILedgerEntry entry;
    AILedgerRowText row;
  };
  using T = AILedgerTone;
  // Its magnitude, 2^63, does not fit in a qint64, so negating the amount before formatting would
  // overflow.
  const qint64 min = std::numeric_limits<qint64>::min();
  // Each expected row lists the title key, icon, tone, frozen badge, detail line and amount. The
  // rules that are easy to break: only the frozen charge gets the badge, not the frozen refund; an
  // adjustment is credit from 0 upwards; an unknown kind borrows the adjustment's title and icon
  // but stays neutral even at +3 and drops its note; an empty session title must not leave a
  // separator before the date.
  const std::vector<Case> cases = {
      {"a zero movement reads +0",
       ledgerEntry("generate", 0),
       {"desktop.aiimage.ledger.generate", "sparkles", T::neutral, false, date, "+0"}},
      {"a charge",
       with(ledgerEntry("generate", -20), [](auto& e) { e.sessionTitle = QStringLiteral("Cats"); }),
       {"desktop.aiimage.ledger.generate", "sparkles", T::neutral, false, QStringLiteral("Cats \u00B7 ") + date,
        kMinus + "20"}},
      {"a frozen charge has the badge",
       with(ledgerEntry("generate", -4), [](auto& e) { e.state = QStringLiteral("frozen"); }),
       {"desktop.aiimage.ledger.generate", "sparkles", T::neutral, true, date, kMinus + "4"}},
      {"a frozen refund has none",
       with(ledgerEntry("refund", 4), [](auto& e) { e.state = QStringLiteral("frozen"); }),
       {"desktop.aiimage.ledger.refund", "arrow.uturn.backward", T::credit, false, date, "+4"}},
      {"a void refund reads 0 whatever its amount",
       ledgerEntry("refund_void", -7),
       {"desktop.aiimage.ledger.refund_void", "minus.circle", T::neutral, false, date, "0"}},
      {"a large gain is grouped",
       ledgerEntry("expire", 1234),
       {"desktop.aiimage.ledger.expire", "clock", T::neutral, false, date, "+1,234"}},
      {"an adjustment of 0 is credit, with its note as typed",
       with(ledgerEntry("adjust", 0), [](auto& e) { e.note = QStringLiteral("<b>x</b>"); }),
       {"desktop.aiimage.ledger.adjust", "slider.horizontal.3", T::credit, false,
        QStringLiteral("<b>x</b> \u00B7 ") + date, "+0"}},
      {"an adjustment of -1 is neutral",
       ledgerEntry("adjust", -1),
       {"desktop.aiimage.ledger.adjust", "slider.horizontal.3", T::neutral, false, date, kMinus + "1"}},
      {"a vectorisation refund takes its title and keeps the refund's look",
       with(ledgerEntry("refund", 6), [](auto& e) { e.feature = QStringLiteral("vectorize"); }),
       {"desktop.aiimage.ledger.feature.vectorize", "arrow.uturn.backward", T::credit, false, date, "+6"}},
      {"an unknown kind is an adjustment without its note",
       with(ledgerEntry("bonus", 3), [](auto& e) { e.note = QStringLiteral("n"); }),
       {"desktop.aiimage.ledger.adjust", "slider.horizontal.3", T::neutral, false, date, "+3"}},
      {"an empty title leaves the date alone",
       with(ledgerEntry("refund", 1), [](auto& e) { e.sessionTitle = QString(); }),
       {"desktop.aiimage.ledger.refund", "arrow.uturn.backward", T::credit, false, date, "+1"}},
      {"the smallest amount keeps its magnitude",
       ledgerEntry("generate", min),
       {"desktop.aiimage.ledger.generate", "sparkles", T::neutral, false, date, kMinus + "9,223,372,036,854,775,808"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ledgerRowText(c.entry, now), c.row);
  }
}

// Runs `check` with the process in the time zone `zone`.
template <class Check>
void inZone(const char* zone, Check check) {
  // An unset variable and an empty one both come back as an empty array here, and either way the
  // variable ends up unset afterwards.
  const QByteArray before = qgetenv("TZ");
  qputenv("TZ", zone);
  // The C library keeps the zone it has read, so changing TZ needs this call to take effect, here
  // and again after the old value is restored.
  tzset();
  check();
  if (before.isEmpty())
    qunsetenv("TZ");
  else
    qputenv("TZ", before);
  tzset();
}

TEST(AIWalletRules, DateLabelsAreTodayWithTheTimeElseMonthDayAndTimeInTheLocalZone) {
  // 18:30 UTC on 7 March is 02:30 on 8 March in Shanghai, eight hours ahead, so the zone changes
  // the day as well as the time. The second instant, 01:05 UTC, becomes 09:05 on the same day.
  const qint64 at = QDateTime(QDate(2026, 3, 7), QTime(18, 30), QTimeZone::utc()).toSecsSinceEpoch();
  const qint64 morning = QDateTime(QDate(2026, 3, 9), QTime(1, 5), QTimeZone::utc()).toSecsSinceEpoch();
  // Converted through seconds to get a local-time value instead of a UTC one. The instant is 03:00
  // in UTC and 11:00 in Shanghai, 9 March in both, so the morning entry counts as today in either
  // zone.
  const QDateTime now =
      QDateTime::fromSecsSinceEpoch(QDateTime(QDate(2026, 3, 9), QTime(3, 0), QTimeZone::utc()).toSecsSinceEpoch());
  inZone("UTC", [&] {
    EXPECT_EQ(ledgerDateLabel(at, now), QStringLiteral("03-07 18:30"));
    EXPECT_EQ(ledgerDateLabel(morning, now), tr("desktop.aiimage.wallet.today", QStringLiteral("01:05")));
  });
  inZone("Asia/Shanghai", [&] {
    EXPECT_EQ(ledgerDateLabel(at, now), QStringLiteral("03-08 02:30"));
    EXPECT_EQ(ledgerDateLabel(morning, now), tr("desktop.aiimage.wallet.today", QStringLiteral("09:05")));
  });
}

// The first argument holds the page's prices, the second the wallet's list if there is one. The
// image and extra-reference prices come from the page, and an extra-reference price of 0 gives no
// cell.
TEST(AIWalletRules, PriceCellsShowWhatThePricesName) {
  const AIPrices page{2, 4, 8, 0, 9};
  const AIPrices walletWithout{2, 4, 8, 0, std::nullopt};
  const AIPrices extra{2, 5, 8, 2, std::nullopt};
  using Cells = std::vector<AIPriceCell>;
  const AIPriceCell image{"4", "desktop.aiimage.wallet.priceImage", 1};
  const AIPriceCell vector{"9", "desktop.aiimage.vector.wallet.priceRow", 2};
  EXPECT_EQ(priceCells(page, std::nullopt), (Cells{image, vector}));
  // Once the wallet has a list, that list alone decides the vectorisation price: it names none, so
  // the cell goes although the page says 9.
  EXPECT_EQ(priceCells(page, walletWithout), (Cells{image}));
  EXPECT_EQ(priceCells(extra, walletWithout),
            (Cells{{"5", "desktop.aiimage.wallet.priceImage", 1}, {"+2", "desktop.aiimage.wallet.priceExtraRef", 1}}));
  // Prices are not grouped by thousands, unlike the amounts in the ledger rows.
  EXPECT_EQ(priceCells(AIPrices{0, 12345, 0, 1, std::nullopt}, std::nullopt).front().value, QStringLiteral("12345"));
}

// The page's view model over the scripted wallet service, a gate whose configuration enables the
// service, a temporary cache and a virtual clock.
struct Page {
  // Members are initialised in the order they are declared, and later ones use earlier ones: the
  // cache needs the folder and the clock, the gate needs the client and the clock. Keep that order
  // when adding a member.
  QTemporaryDir folder;
  VirtualClock clock{WallTime{} + 1000h};
  test::FakeAIImageClient fake;
  test::ScriptedStreams streams;
  test::WalletService service;
  AIImageCache cache{folder.path() + QStringLiteral("/AIImage"), 1 << 20, 50, test::offlineFetcher(), clock};
  AIImageFeatureGate gate{client(), clock};
  test::FakeAccountProfile account;
  // Has to stay last: `make` hands out pointers to the gate, cache, clock and account, which must
  // exist by then and must outlive the model.
  std::unique_ptr<AIImageViewModel> model = make();

  // Called for the gate and again for the model, so both work with the same replaced
  // configuration. The lambda captures nothing, so the coroutine does not depend on the lambda
  // object staying alive.
  AIImageClient client() const {
    AIImageClient made = service.client(fake.client());
    made.config = []() -> AITask<AIConfig> {
      AIConfig config;
      config.enabled = true;
      // The service asks for the cross-border consent and has not got it.
      config.gate = AIGate{QStringLiteral("ready"), std::nullopt, std::nullopt, AICrossBorderConsent{1, false, true}};
      co_return config;
    };
    return made;
  }
  std::unique_ptr<AIImageViewModel> make() {
    AIImageViewModel::Parts parts;
    parts.gate = &gate;
    parts.client = client();
    parts.cache = &cache;
    parts.streamer = streams.streamer();
    // One virtual clock both tells the time and runs the timers, so advancing it moves the two
    // together.
    parts.clock = &clock;
    parts.scheduler = &clock;
    parts.account = &account;
    return std::make_unique<AIImageViewModel>(std::move(parts));
  }
  test::WalletService::Script& script() { return *service.script; }
  AIWalletStore& wallet() { return model->wallet(); }
  // The balance and prices are captured by value, so every request gets the same answer. Until
  // this is called, wallet requests fail, which the failed-refresh test relies on.
  void serveWallet(AIBalance balance, std::optional<AIPrices> prices = std::nullopt) {
    script().wallet = [=] { return AIResult<AIWallet>(AIWallet{balance, prices}); };
  }
  // The spy is attached before the refetch so that a signal sent during the call is not missed; in
  // that case there is nothing left to wait for. Returns false if no configuration arrives within
  // the spy's default timeout.
  bool enable() {
    QSignalSpy applied(&gate, &AIImageFeatureGate::configChanged);
    gate.refetch(true);
    return !applied.isEmpty() || applied.wait();
  }
};

AIBalance balanceOf(qint64 available, qint64 frozen = 0) { return AIBalance{available, frozen, {}, std::nullopt}; }

// Runs queued events until `done` holds; the service answers from the event loop.
template <class Done>
bool waitUntil(Done done) {
  return QTest::qWaitFor(done, 60000);
}

TEST(AIWalletPanel, OpeningLoadsTheWalletThenTheFirstFiveEntriesAndShowsThem) {
  Page page;
  page.serveWallet(AIBalance{1234,
                             20,
                             {bucket("allowance", 200, 1800000000), bucket("promo", 34), bucket("paid", 1000)},
                             AIExpiring{5, 1800000000}},
                   AIPrices{2, 4, 8, 1, std::nullopt});
  // 26 entries need three pages: 5 on opening, 20 after c5, and a last one after c25.
  page.script().ledger = test::pagedLedger(26);
  AIWalletPanel panel(*page.model);
  panel.show();
  ASSERT_TRUE(waitUntil([&] { return page.wallet().ledger().size() == 5; }));
  EXPECT_EQ(page.script().calls, (std::vector<QString>{"wallet", "ledger 5 -"}));
  EXPECT_EQ(panel.amountLabel()->text(), QStringLiteral("1,234"));
  EXPECT_EQ(panel.cardPoints(0), QStringLiteral("200"));
  EXPECT_EQ(panel.cardPoints(1), QStringLiteral("34"));
  EXPECT_EQ(panel.cardPoints(2), QStringLiteral("1,000"));
  // `isVisibleTo` asks whether the line would show if the panel did, so the check does not depend
  // on the panel's own window state.
  EXPECT_TRUE(panel.frozenLine()->isVisibleTo(&panel));
  EXPECT_EQ(panel.frozenLine()->text(), tr("desktop.aiimage.wallet.frozenLine", QStringLiteral("20")));
  EXPECT_TRUE(panel.expiringLine()->isVisibleTo(&panel));
  EXPECT_EQ(panel.priceCellTexts(),
            (std::vector<std::pair<QString, QString>>{{"4", tr("desktop.aiimage.wallet.priceImage")},
                                                      {"+1", tr("desktop.aiimage.wallet.priceExtraRef")}}));
  EXPECT_EQ(panel.ledgerModel()->rowCount(), 5);
  EXPECT_FALSE(panel.ledgerModel()->hasLoadingRow());
  EXPECT_TRUE(panel.allLink()->isVisibleTo(&panel));
  EXPECT_FALSE(panel.ledgerMessage()->isVisibleTo(&panel));
  EXPECT_EQ(panel.width(), AIWalletPanel::kWidth);

  // "All" twice: the whole list at once and one request for the page after c5; the loading row
  // shows while more follow and asks for the page after c25 when it comes into view.
  panel.allLink()->click();
  panel.allLink()->click();
  EXPECT_FALSE(panel.allLink()->isVisibleTo(&panel));
  ASSERT_TRUE(waitUntil([&] { return page.wallet().ledger().size() == 26; }));
  EXPECT_EQ(std::count(page.script().calls.begin(), page.script().calls.end(), QStringLiteral("ledger 20 c5")), 1);
  // Nobody clicks for this page; the request comes from the loading row having come into view.
  EXPECT_EQ(page.script().calls.back(), QStringLiteral("ledger 20 c25"));
  EXPECT_EQ(panel.ledgerModel()->rowCount(), 26);
  EXPECT_FALSE(panel.ledgerModel()->hasLoadingRow());
  EXPECT_EQ(panel.ledgerList()->height(), AIWalletPanel::kListCap);
}

TEST(AIWalletPanel, TheLinkAndTheMessageFollowTheLedger) {
  struct Case {
    const char* name;
    int total;
    bool failLedger;
    bool link;
    std::optional<const char*> message;
    int rows;
  };
  const std::vector<Case> cases = {
      {"exactly five and no more", 5, false, false, std::nullopt, 5},
      {"six: five and the link", 6, false, true, std::nullopt, 5},
      {"none", 0, false, false, "desktop.aiimage.wallet.ledgerEmpty", 0},
      {"the first page failed", 0, true, true, "desktop.aiimage.wallet.ledgerFailed", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    page.serveWallet(balanceOf(10));
    // Without a scripted ledger the request for the first page fails.
    if (!c.failLedger) page.script().ledger = test::pagedLedger(c.total);
    AIWalletPanel panel(*page.model);
    panel.show();
    // This only shows that both requests were made. The next wait is for the ledger's outcome: a
    // cursor when more follows, no more entries, or a failure.
    ASSERT_TRUE(waitUntil([&] { return page.script().calls.size() == 2; }));
    ASSERT_TRUE(waitUntil([&] {
      const AIWalletStore& wallet = page.wallet();
      return wallet.ledgerCursor() || !wallet.hasMoreLedger() || wallet.loadFailed();
    }));
    // Lets events already queued reach the panel before it is examined.
    QTest::qWait(0);
    EXPECT_EQ(panel.allLink()->isVisibleTo(&panel), c.link);
    EXPECT_EQ(panel.ledgerMessage()->isVisibleTo(&panel), c.message.has_value());
    if (c.message) {
      EXPECT_EQ(panel.ledgerMessage()->text(), tr(*c.message));
    }
    EXPECT_EQ(panel.ledgerModel()->rowCount(), c.rows);
  }
}

TEST(AIWalletPanel, AFailedRefreshKeepsTheBalanceAndTheEmptyStateIsZero) {
  Page page;
  AIWalletPanel panel(*page.model);
  EXPECT_EQ(panel.amountLabel()->text(), QStringLiteral("0"));
  EXPECT_FALSE(panel.frozenLine()->isVisibleTo(&panel));
  EXPECT_EQ(panel.cardStatus(1), tr("desktop.aiimage.wallet.usedUp"));
  // Set directly in the store, before the panel is shown and loads anything, so there is a balance
  // for the failed refresh to keep.
  page.wallet().setBalance(balanceOf(77, 1));
  EXPECT_EQ(panel.amountLabel()->text(), QStringLiteral("77"));
  EXPECT_TRUE(panel.frozenLine()->isVisibleTo(&panel));
  panel.show();  // the service is down
  ASSERT_TRUE(waitUntil([&] { return page.script().calls.size() == 2 && page.wallet().loadFailed(); }));
  QTest::qWait(0);
  EXPECT_EQ(panel.amountLabel()->text(), QStringLiteral("77"));
  EXPECT_EQ(panel.ledgerMessage()->text(), tr("desktop.aiimage.wallet.ledgerFailed"));
}

TEST(AIWalletPanel, TheServiceInformationLinkClosesThePanelAndOpensItsSheet) {
  Page page;
  // The configuration brings the consent requirement, so it has to be applied before the link's
  // visibility means anything.
  ASSERT_TRUE(page.enable());
  AIWalletPanel panel(*page.model);
  EXPECT_FALSE(panel.serviceLink()->isVisibleTo(&panel));
  // The link stays hidden until the consent is accepted; local acceptance is enough to show it.
  page.model->publish([](AIImageViewModel::Published& state) {
    state.crossBorderAcceptedLocally = true;
    state.walletPanelOpen = true;
  });
  ASSERT_TRUE(panel.serviceLink()->isVisibleTo(&panel));
  panel.serviceLink()->click();
  EXPECT_FALSE(page.model->published().walletPanelOpen);
  ASSERT_TRUE(page.model->published().modal);
  EXPECT_EQ(page.model->published().modal->id(), QStringLiteral("serviceInfo"));
}

struct ChipStage {
  Page page;
  bool reduceMotion = false;
  // Reads the flag on each call, so a test can switch reduce motion midway. The lambda holds
  // `this`, so a stage must stay where it was built.
  AIWalletChip chip{*page.model, AIWalletChipInputs{&page.clock, [this] { return reduceMotion; }}};
  // Puts the view's kind before its text, which has a sign of its own: a gain of 1,000 reads
  // "++1,000", and a loss of 20 reads "-" followed by U+2212 and 20.
  std::vector<QString> floatTexts() const {
    std::vector<QString> texts;
    for (AIChipFloatView* view : chip.floats()) texts.push_back((view->minus() ? "-" : "+") + view->text());
    return texts;
  }
};

TEST(AIWalletChip, ChangesOfTheAvailablePointsFloatTheirDifferenceFor1300Milliseconds) {
  ChipStage s;
  s.chip.show();
  EXPECT_EQ(s.chip.amountText(), QStringLiteral("0"));
  s.page.wallet().setBalance(balanceOf(120));  // the first balance floats nothing
  EXPECT_TRUE(s.chip.floats().empty());
  EXPECT_EQ(s.chip.amountText(), QStringLiteral("120"));
  s.page.wallet().setBalance(balanceOf(100));
  // The first float starts at 0 ms and the second at 1000 ms. At 1300 ms only the first has run
  // its time; the second goes at 2300 ms.
  s.page.clock.advance(1000ms);
  s.page.wallet().setBalance(balanceOf(1100));
  EXPECT_EQ(s.floatTexts(), (std::vector<QString>{"-" + kMinus + "20", "++1,000"}));
  s.page.clock.advance(300ms);
  EXPECT_EQ(s.floatTexts(), (std::vector<QString>{"++1,000"}));
  s.page.clock.advance(1000ms);
  EXPECT_TRUE(s.floatTexts().empty());

  // A reset takes the balance away: the decrease floats, and the next balance is a first one again.
  s.page.wallet().reset();
  EXPECT_EQ(s.floatTexts(), (std::vector<QString>{"-" + kMinus + "1,100"}));
  s.page.wallet().setBalance(balanceOf(40));
  // The one float left is the reset's, as the clock has not moved since; the rise from 0 to 40
  // added none.
  EXPECT_EQ(s.floatTexts().size(), 1u);

  // With reduce motion on: no floats and no ring.
  EXPECT_TRUE(s.chip.rolling());
  s.reduceMotion = true;
  s.page.wallet().setBalance(balanceOf(10, 5));
  // Still the reset's float: the drop from 40 to 10 adds nothing. The frozen tag below appears all
  // the same, since reduce motion stops movement and not information.
  EXPECT_EQ(s.floatTexts().size(), 1u);
  EXPECT_FALSE(s.chip.ringPulsing());
  EXPECT_FALSE(s.chip.rolling());
  EXPECT_EQ(s.chip.tagText(), tr("desktop.aiimage.wallet.frozenTag", QStringLiteral("5")));
}

TEST(AIWalletChip, FrozenPointsPulseTheRingAndTheirTagHidesTheSettledOne) {
  ChipStage s;
  s.chip.show();
  s.page.wallet().setBalance(balanceOf(100, 3));
  EXPECT_TRUE(s.chip.ringPulsing());
  EXPECT_EQ(s.chip.tagText(), tr("desktop.aiimage.wallet.frozenTag", QStringLiteral("3")));
  s.page.wallet().setChipMark(AIWalletChipMark::settled(3));
  EXPECT_EQ(s.chip.tagText(), tr("desktop.aiimage.wallet.frozenTag", QStringLiteral("3")));
  // The settled mark runs out after its 1500 ms even while the frozen tag covers it. So when the
  // frozen points go to 0 below, no late settled tag turns up.
  s.page.clock.advance(1500ms);
  EXPECT_EQ(s.page.wallet().chipMark(), AIWalletChipMark::none());
  s.page.wallet().setBalance(balanceOf(97));
  EXPECT_FALSE(s.chip.ringPulsing());
  EXPECT_TRUE(s.chip.tagText().isEmpty());

  // A refunded mark changes nothing in the chip.
  s.page.wallet().setChipMark(AIWalletChipMark::refunded(5));
  EXPECT_TRUE(s.chip.tagText().isEmpty());
}

TEST(AIWalletChip, EachSettledMarkShowsUntil1500MillisecondsAfterTheFirstClearsTheMark) {
  ChipStage s;
  s.chip.show();
  s.page.wallet().setBalance(balanceOf(50));
  s.page.wallet().setChipMark(AIWalletChipMark::settled(5));
  EXPECT_EQ(s.chip.tagText(), tr("desktop.aiimage.wallet.settledTag", QStringLiteral("5")));
  s.page.clock.advance(1000ms);
  s.page.wallet().setChipMark(AIWalletChipMark::settled(7));
  EXPECT_EQ(s.chip.tagText(), tr("desktop.aiimage.wallet.settledTag", QStringLiteral("7")));
  // 1500 ms after the first mark but only 500 ms after the second: the first mark's timer clears
  // whatever mark is set, and the second does not extend it.
  s.page.clock.advance(500ms);
  EXPECT_TRUE(s.chip.tagText().isEmpty());
  EXPECT_EQ(s.page.wallet().chipMark(), AIWalletChipMark::none());
  // Passes 2500 ms, when a timer of the second mark's own would have fired; nothing may change,
  // and no timer may be left pending.
  s.page.clock.advance(1000ms);
  EXPECT_TRUE(s.chip.tagText().isEmpty());
  EXPECT_EQ(s.page.clock.pendingCount(), 0u);
}

TEST(AIWalletChip, AClickTogglesThePanelAndLeavingTheScreenClosesIt) {
  ChipStage s;
  s.page.serveWallet(balanceOf(8));
  s.chip.show();
  s.chip.click();
  EXPECT_TRUE(s.page.model->published().walletPanelOpen);
  ASSERT_TRUE(s.chip.panel());
  EXPECT_TRUE(s.chip.panel()->windowFlags().testFlag(Qt::Popup));
  // Waits until the opened panel has sent both its requests, for the wallet and for the ledger,
  // before the second click closes it.
  ASSERT_TRUE(waitUntil([&] { return s.page.script().calls.size() == 2; }));
  s.chip.click();
  EXPECT_FALSE(s.page.model->published().walletPanelOpen);
  // The flag clears within the click, but the panel itself goes only once events have run, hence
  // the wait.
  ASSERT_TRUE(waitUntil([&] { return !s.chip.panel(); }));

  s.chip.click();
  ASSERT_TRUE(s.chip.panel());
  s.chip.panel()->close();  // as a click elsewhere closes a popup
  EXPECT_FALSE(s.page.model->published().walletPanelOpen);
  s.chip.click();
  s.chip.hide();
  EXPECT_FALSE(s.page.model->published().walletPanelOpen);
}

TEST(AIWalletChipHost, TheChipShowsWhileTheServiceIsEnabledAndSomeoneIsSignedIn) {
  Page page;
  bool signedIn = false;
  AIWalletChipHost host(
      *page.model, [&] { return signedIn; }, AIWalletChipInputs{&page.clock, [] { return true; }});
  EXPECT_FALSE(host.chip());
  ASSERT_TRUE(page.enable());
  EXPECT_FALSE(host.chip());
  signedIn = true;
  // The host does not notice by itself that the sign-in answer has changed; it asks again when
  // refreshed.
  host.refresh();
  ASSERT_TRUE(host.chip());
  EXPECT_EQ(host.chip()->height(), 34);
}

}  // namespace
}  // namespace kelvane
