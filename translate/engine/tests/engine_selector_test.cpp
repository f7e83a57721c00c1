// The launch decision over a scripted service and a virtual clock: the absent service, the probe's
// three answers, the kept record as the fallback of an unclear answer, the retries, a probe that
// never answers, and whether the real test kernel opens. The log lines are read from the program's
// log file.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "engine_selector.h"
#include "fake_system_translation.h"
#include "kernel_library.h"
#include "locations.h"
#include "notification_hub.h"
#include "translate_prep.h"

namespace kelvane {
namespace {

// Initialised before main runs, so the application environment is registered before the first test
// starts.
const bool kApplication =
    test::addApplicationEnvironment<QCoreApplication>("translate_engine_selector_test", [] { test::programHome(); });

using namespace std::chrono_literals;
using E = KVTranslateEngineChoice;
using S = KVSystemTranslateProbe;

// The expected records below spell out this same moment as a QDateTime, so the two must change
// together.
const WallTime kStart = WallTime{} + std::chrono::seconds(1767323045);  // 2026-01-02T03:04:05Z

// A selector over a fresh preferences file, a virtual clock, the fake service and a kernel that
// opens or not (the real loader over the test kernel or over a file that does not exist).
struct Rig {
  explicit Rig(bool kernelPresent = true) : clock(kStart), preferences(dir.filePath(QStringLiteral("prefs.conf"))) {
    // The fake starts with no languages. A test that adds none therefore gets an empty list, which
    // the probe reports as transient.
    service = std::make_shared<test::FakeSystemTranslation>(QStringList{}, &clock);
    const QString kernel = kernelPresent ? QString::fromUtf8(test::location("KELVANE_TEST_TRANSLATOR"))
                                         : dir.filePath(QStringLiteral("libkelvane_translator.so"));
    TranslateEngineSelector::Environment environment;
    environment.system = service;
    environment.scheduler = &clock;
    environment.clock = &clock;
    environment.preferences = preferences;
    // Fixed so that the outcome doesn't depend on the machine's locale: the probe tries "fr-FR"
    // and then "en".
    environment.preferredLanguages = [] { return QStringList{QStringLiteral("fr-FR")}; };
    // Captures the path by value, since the local variable is gone by the time the selector calls
    // this.
    environment.kernelLoaded = [kernel] { return loadTranslatorLibrary({kernel}).has_value(); };
    // This callback and the next capture the Rig itself, so a Rig must stay where it was built.
    environment.startLanguagePacks = [this] { ++packStarts; };
    environment.languagePacksStarted = [this] { return packStarts > 0; };
    environment.baseLanguageReady = [] { return true; };
    environment.osVersion = QStringLiteral("6.1.0");
    environment.appVersion = QStringLiteral("1.2.3");
    selector = std::make_unique<TranslateEngineSelector>(std::move(environment));
    NotificationHub::shared().observe(QString::fromLatin1(kTranslateCapabilityDidChange), &context,
                                      [this](const QVariant&) { ++posts; });
  }
  // The raw stored text, so that comparing it before and after shows any rewrite, even one that
  // would parse to the same record.
  std::optional<QString> storedRecord() const {
    return preferences.string(QString::fromLatin1(kTranslateEngineRecordKey));
  }
  void storeRecord(E engine) {
    // Versions and date differ from those in the environment above, which lets a test tell a kept
    // record from a newly written one.
    KVTranslateEngineRecord::save(KVTranslateEngineRecord{engine, QStringLiteral("6.0.0"), QStringLiteral("1.0.0"),
                                                          QDateTime(QDate(2025, 5, 6), QTime(7, 8, 9), Qt::UTC)},
                                  preferences);
  }

  // Declaration order matters: the constructor's initialisers take the preferences path from
  // `dir`, so it must be built first. The selector follows the clock and the service it uses, and
  // so is destroyed before them.
  QTemporaryDir dir;
  VirtualClock clock;
  Preferences preferences;
  std::shared_ptr<test::FakeSystemTranslation> service;
  std::unique_ptr<TranslateEngineSelector> selector;
  QObject context;
  int packStarts = 0;
  int posts = 0;
};

// The log belongs to the program's home and not to a Rig, so it can already hold lines from
// earlier tests.
QString logged() { return test::loggedText(test::programHome()); }

TEST(EngineSelector, TheAbsentServiceTakesTheLocalEngineAtOnceWithoutAProbe) {
  Rig rig;
  rig.service->isPresent = false;
  // English would match if the service were asked, so the local result and the zero language calls
  // together show that absence alone decides.
  rig.service->languages = {KVLanguage(QStringLiteral("en"))};
  rig.selector->startIfNeeded();
  // A second decision would show in the counts of pack starts and posts, which are expected to
  // stay at 1.
  rig.selector->startIfNeeded();  // once per process
  EXPECT_EQ(rig.selector->appliedTranslateEngine(), E::local);
  EXPECT_EQ(rig.service->languageCalls, 0);
  // Neither a probe time-out nor a retry is left waiting on the clock.
  EXPECT_EQ(rig.clock.pendingCount(), 0u);
  EXPECT_TRUE(rig.selector->localTranslatorLoaded());
  EXPECT_EQ(rig.packStarts, 1);
  EXPECT_EQ(rig.posts, 1);
  const auto record = KVTranslateEngineRecord::load(rig.preferences);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (KVTranslateEngineRecord{E::local, QStringLiteral("6.1.0"), QStringLiteral("1.2.3"),
                                              QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)}));
  EXPECT_TRUE(logged().contains(QStringLiteral("截图翻译引擎：local（系统可用=false 本地内核=true）")));
}

TEST(EngineSelector, ClearAnswersAreAppliedAndKept) {
  struct Case {
    QStringList languages;
    std::optional<E> earlier;
    E applied;
    bool systemAvailable;
  };
  // Matching runs over "fr-FR" and then "en". German alone would not count in the first row, and
  // Japanese matches neither code, which makes the last row unavailable. The second and third rows
  // start from the opposite engine, so a clear answer has to override the kept record.
  const Case cases[] = {
      {{QStringLiteral("de"), QStringLiteral("en")}, std::nullopt, E::system, true},  // English matches
      {{QStringLiteral("fr")}, E::local, E::system, true},                            // a preferred language
      {{QStringLiteral("ja")}, E::system, E::local, false},                           // unavailable rewrites
  };
  for (const Case& c : cases) {
    Rig rig;
    for (const QString& identifier : c.languages) rig.service->languages.append(KVLanguage(identifier));
    if (c.earlier) rig.storeRecord(*c.earlier);
    rig.selector->decide();
    EXPECT_EQ(rig.selector->appliedTranslateEngine(), c.applied);
    EXPECT_EQ(rig.selector->systemTranslateAvailable(), c.systemAvailable);
    // Language packs serve the local engine, so choosing the system engine must not start them.
    EXPECT_EQ(rig.packStarts, c.applied == E::local ? 1 : 0);
    const auto record = KVTranslateEngineRecord::load(rig.preferences);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->engine, c.applied);
    // A record left over from storeRecord would still say "1.0.0".
    EXPECT_EQ(record->appVersion, QStringLiteral("1.2.3"));
  }
}

TEST(EngineSelector, AnUnclearAnswerFallsBackOnTheKeptRecordWithoutRewritingIt) {
  Rig rig;
  rig.storeRecord(E::system);
  const auto before = rig.storedRecord();
  // Counted beforehand because other tests log the same warning; only an unchanged count shows
  // that this decision logged none.
  const qsizetype warnings = logged().count(QStringLiteral("系统翻译探测暂时性失败"));
  rig.selector->decide();  // no languages listed: transient
  EXPECT_EQ(rig.selector->appliedTranslateEngine(), E::system);
  // Availability comes from the kept record here, since the probe itself gave no verdict.
  EXPECT_TRUE(rig.selector->systemTranslateAvailable());
  EXPECT_EQ(rig.selector->transientFailures(), 1);
  EXPECT_EQ(rig.storedRecord(), before);
  // The record settles the question, so no further probe is scheduled.
  EXPECT_FALSE(rig.selector->retryPending());
  EXPECT_EQ(logged().count(QStringLiteral("系统翻译探测暂时性失败")), warnings);
}

// The empty list answers at once, so no probe time-out adds to the schedule: probes run at 0 s, 60
// s and 360 s. The third unclear answer ends the waiting with the local engine.
TEST(EngineSelector, WithoutARecordUnclearAnswersAreRetriedTwiceThenLocalIsTakenUnkept) {
  Rig rig;
  rig.selector->decide();
  EXPECT_FALSE(rig.selector->appliedTranslateEngine());
  EXPECT_TRUE(rig.selector->retryPending());
  // One millisecond short of the retry, to pin the delay from both sides: 59999 + 1 = 60000 ms.
  rig.clock.advance(59999ms);
  EXPECT_EQ(rig.service->languageCalls, 1);
  rig.clock.advance(1ms);
  EXPECT_EQ(rig.service->languageCalls, 2);  // the second probe at 60 s
  EXPECT_FALSE(rig.selector->appliedTranslateEngine());
  // The second delay counts from the second probe, so 299999 + 1 ms after it brings the third.
  rig.clock.advance(299999ms);
  EXPECT_EQ(rig.service->languageCalls, 2);
  rig.clock.advance(1ms);
  EXPECT_EQ(rig.service->languageCalls, 3);
  EXPECT_EQ(rig.selector->appliedTranslateEngine(), E::local);
  // The engine is applied but not stored, so an unclear result never passes for a decision on
  // record.
  EXPECT_FALSE(rig.storedRecord());
  // The two undecided rounds post nothing; the single post belongs to the final choice.
  EXPECT_EQ(rig.posts, 1);
  const QString log = logged();
  EXPECT_TRUE(log.contains(QStringLiteral("截图翻译引擎：系统翻译探测暂时性失败（第 1 次），60.0 s 后重探")));
  EXPECT_TRUE(log.contains(QStringLiteral("截图翻译引擎：系统翻译探测暂时性失败（第 2 次），300.0 s 后重探")));
}

TEST(EngineSelector, AProbeThatNeverAnswersIsUnclearAfterFiveSeconds) {
  Rig rig;
  rig.service->languages = {KVLanguage(QStringLiteral("en"))};
  // Far beyond the five-second limit, yet finite, so that the late list does arrive within the
  // test.
  rig.service->languagesDelay = 24h;
  // The record names the local engine while the late list holds English. If that list were still
  // heeded, the engine would turn to system, which the checks at the end would catch.
  rig.storeRecord(E::local);
  rig.selector->decide();
  rig.clock.advance(4999ms);
  EXPECT_FALSE(rig.selector->appliedTranslateEngine());
  rig.clock.advance(1ms);
  EXPECT_EQ(rig.selector->appliedTranslateEngine(), E::local);
  EXPECT_EQ(rig.selector->transientFailures(), 1);
  // Brings the clock to 24 h and 5 s after the start, past the moment the delayed list is
  // delivered.
  rig.clock.advance(24h);  // the late list changes nothing
  EXPECT_EQ(rig.selector->appliedTranslateEngine(), E::local);
  EXPECT_EQ(rig.posts, 1);
}

// The local engine is still the choice when its kernel can't be opened. What changes is the
// capability: translation counts as unavailable and no packs are started.
TEST(EngineSelector, WithoutTheKernelTheLocalEngineIsNotLoadedAndPacksDoNotStart) {
  Rig rig(false);
  rig.service->isPresent = false;
  rig.selector->decide();
  EXPECT_EQ(rig.selector->appliedTranslateEngine(), E::local);
  EXPECT_FALSE(rig.selector->localTranslatorLoaded());
  EXPECT_EQ(rig.packStarts, 0);
  EXPECT_FALSE(screenshotTranslationAvailable(rig.selector->capability()));
  EXPECT_TRUE(logged().contains(QStringLiteral("截图翻译引擎：local（系统可用=false 本地内核=false）")));
}

// The modes expected here are 0 for a usable system service, 1 for the local engine with its
// kernel open, and 2 when nothing is decided or the chosen engine can't be used.
TEST(EngineSelector, CapabilityAndModeFollowTheDecision) {
  Rig rig;
  EXPECT_EQ(screenshotTranslateMode(*rig.selector), 2);  // nothing decided, the kernel would open
  EXPECT_FALSE(rig.selector->capability().choice);
  // Calling apply directly skips the probe, which allows combinations that a decision over the
  // fake service would not reach.
  rig.selector->apply(E::local, false);
  EXPECT_EQ(screenshotTranslateMode(*rig.selector), 1);
  EXPECT_TRUE(screenshotTranslationAvailable(rig.selector->capability()));
  Rig withoutKernel(false);
  withoutKernel.selector->apply(E::local, false);
  EXPECT_EQ(screenshotTranslateMode(*withoutKernel.selector), 2);
  Rig system;
  system.service->languages = {KVLanguage(QStringLiteral("en"))};
  system.selector->decide();
  EXPECT_EQ(screenshotTranslateMode(*system.selector), 0);
  EXPECT_TRUE(screenshotTranslationAvailable(system.selector->capability()));
  Rig unready;
  unready.selector->apply(E::system, false);  // applied without the service found usable
  EXPECT_EQ(screenshotTranslateMode(*unready.selector), 2);
}

TEST(EngineRecord, RoundTripHoldsExactlyFourKeysAndAnythingElseReadsAsNone) {
  const KVTranslateEngineRecord record{E::system, QStringLiteral("6.1.0"), QStringLiteral("1.2.3"),
                                       QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)};
  const QByteArray json = record.toJson();
  const QJsonObject object = QJsonDocument::fromJson(json).object();
  // QJsonObject returns its keys sorted, so the expected list is alphabetical whatever order they
  // were written in.
  EXPECT_EQ(object.keys(), (QStringList{"appVersion", "decidedAt", "engine", "osVersion"}));
  EXPECT_EQ(object.value(QStringLiteral("decidedAt")).toString(), QStringLiteral("2026-01-02T03:04:05Z"));
  EXPECT_EQ(object.value(QStringLiteral("engine")).toString(), QStringLiteral("system"));
  EXPECT_EQ(KVTranslateEngineRecord::fromJson(json), record);

  // After the three texts that are no JSON object, each entry spoils one field of a valid record:
  // an unknown engine, an engine or version of the wrong type, a missing version, then a time with
  // a space for the "T", with a fraction, with month 13 or without a zone.
  const char* broken[] = {
      "",
      "not json",
      "[]",
      R"({"engine":"cloud","osVersion":"6.1.0","appVersion":"1.2.3","decidedAt":"2026-01-02T03:04:05Z"})",
      R"({"engine":1,"osVersion":"6.1.0","appVersion":"1.2.3","decidedAt":"2026-01-02T03:04:05Z"})",
      R"({"engine":"local","osVersion":6,"appVersion":"1.2.3","decidedAt":"2026-01-02T03:04:05Z"})",
      R"({"engine":"local","osVersion":"6.1.0","decidedAt":"2026-01-02T03:04:05Z"})",
      R"({"engine":"local","osVersion":"6.1.0","appVersion":"1.2.3","decidedAt":"2026-01-02 03:04:05"})",
      R"({"engine":"local","osVersion":"6.1.0","appVersion":"1.2.3","decidedAt":"2026-01-02T03:04:05.5Z"})",
      R"({"engine":"local","osVersion":"6.1.0","appVersion":"1.2.3","decidedAt":"2026-13-02T03:04:05Z"})",
      R"({"engine":"local","osVersion":"6.1.0","appVersion":"1.2.3","decidedAt":"2026-01-02T03:04:05"})",
  };
  // The text is streamed into the failure message, because the loop would otherwise not show which
  // entry was accepted.
  for (const char* text : broken) EXPECT_FALSE(KVTranslateEngineRecord::fromJson(QByteArray(text))) << text;
  // A key of a later version is passed over; a numeric offset is the same moment in UTC.
  const auto later = KVTranslateEngineRecord::fromJson(
      R"({"engine":"system","osVersion":"6.1.0","appVersion":"1.2.3","decidedAt":"2026-01-02T04:04:05+01:00","x":1})");
  EXPECT_EQ(later, record);

  QTemporaryDir dir;
  Preferences preferences(dir.filePath(QStringLiteral("prefs.conf")));
  EXPECT_FALSE(KVTranslateEngineRecord::load(preferences));
  // A value of another type under the key must read as no record, just like the missing key above,
  // and the save that follows must replace it.
  preferences.setInteger(QString::fromLatin1(kTranslateEngineRecordKey), 7);
  EXPECT_FALSE(KVTranslateEngineRecord::load(preferences));
  KVTranslateEngineRecord::save(record, preferences);
  EXPECT_EQ(KVTranslateEngineRecord::load(preferences), record);
}

TEST(EngineRecord, SavedTargetLanguageIsTrimmedAndBlankIsNone) {
  QTemporaryDir dir;
  Preferences preferences(dir.filePath(QStringLiteral("prefs.conf")));
  const QString key = QString::fromLatin1(kScreenshotTargetLanguageKey);
  EXPECT_FALSE(savedScreenshotTargetLanguage(preferences));
  // Spaces in front and a line break behind cover both ends of the trimming.
  preferences.setString(key, QStringLiteral("  zh-TW\n"));
  EXPECT_EQ(savedScreenshotTargetLanguage(preferences), QStringLiteral("zh-TW"));
  // A value made up solely of whitespace trims to nothing and must come back as no language, not
  // as an empty string.
  preferences.setString(key, QStringLiteral(" \t\n "));
  EXPECT_FALSE(savedScreenshotTargetLanguage(preferences));
}

}  // namespace
}  // namespace kelvane
