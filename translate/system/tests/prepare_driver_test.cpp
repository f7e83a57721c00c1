// The prepare driver against the scripted service on a virtual clock, with a plain window standing
// for the service's sheet: the outcome table, the events a run sends as the sheet comes and goes
// (the download guessed 0.8 s after the sheet went, at most once), a request set again, renewed or
// cleared, and the log of a run.
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "clock.h"
#include "desktop_testing.h"
#include "fake_system_translation.h"
#include "prepare_driver.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_prepare_driver_test", [] { test::programHome(); });

using Kind = TranslatePrepareEvent::Kind;
using Outcome = TranslatePrepOutcome;
using std::chrono::milliseconds;

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST(TranslatePrepareDriver, TheOutcomeFollowsTheCheckTheErrorAndWhatTheWatcherSaw) {
  struct Row {
    bool ready, verifiable, failed, seen, observed;
    Outcome outcome;
  };
  const Row rows[] = {
      {true, true, false, true, false, Outcome::ready},
      {true, true, true, false, false, Outcome::ready},
      // Never seen, or a download observed: background download when verifiable, else ready.
      {false, true, false, false, false, Outcome::downloadingInBackground},
      {false, false, false, false, false, Outcome::ready},
      {false, true, false, true, true, Outcome::downloadingInBackground},
      {false, false, false, true, true, Outcome::ready},
      {false, true, true, false, false, Outcome::failed},
      {false, false, true, true, true, Outcome::failed},
      // Seen and closed without a download.
      {false, true, false, true, false, Outcome::notFinished},
      {false, false, false, true, false, Outcome::notFinished},
      {false, true, true, true, false, Outcome::cancelled},
      {false, false, true, true, false, Outcome::cancelled},
  };
  for (const Row& row : rows)
    EXPECT_EQ(classifyPreparation(row.ready, row.verifiable, row.failed, row.seen, row.observed), row.outcome)
        << row.ready << row.verifiable << row.failed << row.seen << row.observed;
}

struct Rig {
  struct Seen {
    QUuid request;
    Kind kind;
    QSizeF size;
    Outcome outcome;
    WallTime at;
  };

  VirtualClock clock{WallTime(std::chrono::hours(1000))};
  std::shared_ptr<test::FakeSystemTranslation> service;
  SheetRegistry sheets;
  QWidget host;
  QWidget sheet;
  std::vector<Seen> events;
  QStringList logs;
  // How the preparation ends, and after how long.
  std::expected<void, QString> result;
  milliseconds takes{2000};
  std::unique_ptr<TranslatePrepareDriver> driver;
  const WallTime start = clock.now();

  Rig() {
    service = std::make_shared<test::FakeSystemTranslation>(
        QStringList{QStringLiteral("zh-Hans"), QStringLiteral("en"), QStringLiteral("de")}, &clock);
    service->otherPairs = KVAvailabilityStatus::supported;
    service->sessionsReady = false;
    service->prepareWith = [this](QWidget* onHost,
                                  const KVTranslationConfig&) -> QCoro::Task<std::expected<void, QString>> {
      EXPECT_EQ(onHost, &host);
      const milliseconds wait = takes;
      const std::expected<void, QString> ending = result;
      co_await test::after(&clock, wait);
      co_return ending;
    };
    sheet.resize(400, 300);
    TranslatePrepareServices s;
    s.service = service;
    s.scheduler = &clock;
    s.clock = &clock;
    s.sheets = &sheets;
    s.log = [this](KVLogLevel level, const QString& message) {
      logs << QString::fromLatin1(logLevelWord(level)) + QLatin1Char(' ') + message;
    };
    driver = std::make_unique<TranslatePrepareDriver>(
        &host, std::move(s), [this](const TranslatePrepareRequest& request, const TranslatePrepareEvent& event) {
          EXPECT_EQ(request.id, event.request);
          events.push_back({event.request, event.kind, event.sheetSize, event.outcome, clock.now()});
        });
  }
  ~Rig() {
    driver.reset();
    // Let the cancelled waits run out before the clock goes.
    clock.advance(milliseconds(10000));
  }

  // The sheet shows from `from` until `until` (milliseconds after the start).
  void sheetBetween(int from, int until) {
    clock.schedule(milliseconds(from), [this] {
      sheets.attach(&host, &sheet);
      sheet.show();
    });
    clock.schedule(milliseconds(until), [this] {
      sheet.hide();
      sheets.detach(&sheet);
    });
  }
  TranslatePrepareRequest request(bool withSource = true) {
    return TranslatePrepareRequest{
        QUuid::createUuid(),
        withSource ? std::optional<KVLanguage>(KVLanguage(QStringLiteral("zh-Hans"))) : std::nullopt,
        KVLanguage(QStringLiteral("de"))};
  }
  void run(int ms) {
    for (int step = 0; step < ms; step += 10) {
      clock.advance(milliseconds(10));
      settle();
    }
  }
  std::vector<Kind> kinds() const {
    std::vector<Kind> found;
    for (const Seen& seen : events) found.push_back(seen.kind);
    return found;
  }
  long msAt(std::size_t index) const {
    return long(std::chrono::duration_cast<milliseconds>(events.at(index).at - start).count());
  }
};

TEST(TranslatePrepareDriver, AnAcceptedDownloadIsSeenPresentedDismissedAndStarted) {
  // The preparation returns once the sheet has gone; the pair is then ready, still downloading
  // (verifiable: a source and the session's readiness), or both unknown without a source.
  struct Case {
    bool installed;
    bool withSource;
    Outcome outcome;
  };
  for (const Case& c : {Case{true, true, Outcome::ready}, Case{false, true, Outcome::downloadingInBackground},
                        Case{false, false, Outcome::ready}}) {
    Rig rig;
    if (c.installed) rig.service->pairs.insert(QStringLiteral("zh>de"), KVAvailabilityStatus::installed);
    rig.sheetBetween(100, 600);
    const TranslatePrepareRequest request = rig.request(c.withSource);
    rig.driver->setRequest(request);
    settle();
    rig.run(2500);
    ASSERT_EQ(rig.kinds(),
              (std::vector<Kind>{Kind::sheetPresented, Kind::sheetDismissed, Kind::downloadStarted, Kind::finished}))
        << c.installed << c.withSource;
    // The sheet window's frame, its title bar included.
    EXPECT_EQ(rig.events.front().size, QSizeF(rig.sheet.frameGeometry().size()));
    EXPECT_GE(rig.events.front().size.width(), 400);
    EXPECT_EQ(rig.events.front().request, request.id);
    // Polled every 120 ms: each change is seen within one poll, the download 0.8 s after the dismissal.
    EXPECT_LE(rig.msAt(0) - 100, 120);
    EXPECT_LE(rig.msAt(1) - 600, 120);
    EXPECT_GE(rig.msAt(2) - rig.msAt(1), 800);
    EXPECT_LE(rig.msAt(2) - rig.msAt(1), 800 + 120);
    EXPECT_EQ(rig.events.back().outcome, c.outcome);
    EXPECT_FALSE(rig.driver->watching());
  }
}

TEST(TranslatePrepareDriver, ASheetClosedWithoutADownloadIsCancelledOrNotFinished) {
  for (bool failed : {true, false}) {
    Rig rig;
    if (failed) rig.result = std::unexpected(QStringLiteral("用户拒绝"));
    rig.takes = milliseconds(500);
    rig.sheetBetween(50, 400);
    rig.driver->setRequest(rig.request());
    settle();
    rig.run(1500);
    ASSERT_EQ(rig.kinds(), (std::vector<Kind>{Kind::sheetPresented, Kind::sheetDismissed, Kind::finished}));
    EXPECT_EQ(rig.events.back().outcome, failed ? Outcome::cancelled : Outcome::notFinished);
    const QString end = rig.logs.back();
    EXPECT_EQ(end,
              QStringLiteral("INFO 准备翻译语言：结束 succeeded=%1 sheetSeen=true downloadObserved=false ready=false "
                             "canVerify=true → %2")
                  .arg(failed ? QStringLiteral("false") : QStringLiteral("true"),
                       failed ? QStringLiteral("cancelled") : QStringLiteral("notFinished")));
    if (failed) {
      EXPECT_TRUE(rig.logs.contains(QStringLiteral("WARN 准备翻译语言：prepare 抛错（结束后核验再归类）")));
      EXPECT_TRUE(rig.logs.contains(QStringLiteral("ERROR prepareTranslation 异常 — 用户拒绝")));
    }
    EXPECT_EQ(rig.logs.front(), QStringLiteral("INFO 准备翻译语言：prepare 开始 source=zh → de"));
  }
}

TEST(TranslatePrepareDriver, ASheetBackWithinTheGuessIsPresentedAgainAndTheDownloadSentOnce) {
  Rig rig;
  rig.takes = milliseconds(4000);
  rig.sheetBetween(0, 300);
  rig.sheetBetween(600, 900);
  rig.driver->setRequest(rig.request());
  settle();
  rig.run(4500);
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::sheetPresented, Kind::sheetDismissed, Kind::sheetPresented,
                                            Kind::sheetDismissed, Kind::downloadStarted, Kind::finished}));
  EXPECT_GE(rig.msAt(4), 900 + 800);
}

TEST(TranslatePrepareDriver, ASheetWhoseFrameChangesWhileAttachedIsPresentedAgainWithItsNewFrame) {
  // The window manager frames a sheet after it is shown; the host must fit the frame it ends with.
  Rig rig;
  rig.takes = milliseconds(1500);
  rig.sheetBetween(100, 900);
  rig.clock.schedule(milliseconds(400), [&] { rig.sheet.resize(460, 340); });
  rig.driver->setRequest(rig.request());
  settle();
  rig.run(2000);
  ASSERT_EQ(rig.kinds(),
            (std::vector<Kind>{Kind::sheetPresented, Kind::sheetPresented, Kind::sheetDismissed, Kind::finished}));
  EXPECT_EQ(rig.events.at(0).size.width(), rig.events.at(1).size.width() - 60);
  EXPECT_EQ(rig.events.at(1).size, QSizeF(rig.sheet.frameGeometry().size()));
  EXPECT_LE(rig.msAt(1) - 400, 120);
}

TEST(TranslatePrepareDriver, ARequestSetAgainRenewedOrClearedDrivesTheRuns) {
  Rig rig;
  rig.takes = milliseconds(1000);
  const TranslatePrepareRequest first = rig.request();
  rig.driver->setRequest(first);
  settle();
  EXPECT_EQ(rig.service->configs.size(), 1);
  rig.driver->setRequest(first);  // the same request: nothing
  settle();
  EXPECT_EQ(rig.service->configs.size(), 1);

  // A new request for the same pair: a fresh session for the same configuration; the old run is
  // cancelled and sends nothing.
  const TranslatePrepareRequest second = rig.request();
  rig.driver->setRequest(second);
  settle();
  ASSERT_EQ(rig.service->configs.size(), 2);
  EXPECT_EQ(rig.service->configs.at(1).source, rig.service->configs.at(0).source);
  rig.run(1200);
  ASSERT_EQ(rig.events.size(), 1u);
  EXPECT_EQ(rig.events.front().request, second.id);

  // Cleared during a run: no finished, and the watcher stops.
  rig.events.clear();
  rig.sheetBetween(100, 300);
  rig.driver->setRequest(rig.request());
  settle();
  rig.run(200);
  EXPECT_TRUE(rig.driver->watching());
  rig.driver->setRequest(std::nullopt);
  rig.run(2000);
  EXPECT_EQ(rig.kinds(), std::vector<Kind>{Kind::sheetPresented});
  EXPECT_FALSE(rig.driver->watching());
}

}  // namespace
}  // namespace kelvane
