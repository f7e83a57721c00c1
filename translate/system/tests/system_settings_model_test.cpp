// The settings model of the system service's languages against the scripted service on a virtual
// clock: the order of the rows and a refresh that merges without re-sorting, a download's request
// and every event's effect on the row (the request cleared before the activity is written), polling
// from 2 s after the first watched row until every watched row is installed, the re-read when the
// program comes to the front, and stop().
#include <QApplication>
#include <QCollator>
#include <QLocale>

#include <gtest/gtest.h>

#include "clock.h"
#include "desktop_testing.h"
#include "fake_system_translation.h"
#include "system_settings_model.h"
#include "translate_model.h"

namespace kelvane {
namespace {

// The initializer runs during static initialization, so the environment is registered before any
// test body needs qApp.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_system_settings_model_test", [] { test::programHome(); });

using Activity = SystemTranslateSettingsModel::RowActivity;
using Kind = TranslatePrepareEvent::Kind;
using Outcome = TranslatePrepOutcome;
using std::chrono::milliseconds;

// One model wired to one scripted service and one virtual clock. The clock is declared before the
// service and the model, so it is destroyed after both, and the service keeps its address. The
// lambdas handed to the model capture this, so a Rig must stay where it was built.
struct Rig {
  VirtualClock clock{WallTime(std::chrono::hours(1000))};
  std::shared_ptr<test::FakeSystemTranslation> service;
  QString saved = QStringLiteral("de");
  QStringList logs;
  std::unique_ptr<SystemTranslateSettingsModel> model;

  Rig() {
    service = std::make_shared<test::FakeSystemTranslation>(
        QStringList{QStringLiteral("ja"), QStringLiteral("fr"), QStringLiteral("en"), QStringLiteral("de"),
                    QStringLiteral("ko"), QStringLiteral("it")},
        &clock);
    // A pair that is not in the map answers supported, which is why ja starts as needsDownload.
    // The four pairs below cover en and fr in both directions with de, so those rows start as
    // installed.
    service->otherPairs = KVAvailabilityStatus::supported;
    for (const char* pair : {"de>en", "de>fr", "en>de", "fr>de"})
      service->pairs.insert(QString::fromLatin1(pair), KVAvailabilityStatus::installed);
    SystemTranslateSettingsModel::Services s;
    s.service = service;
    s.scheduler = &clock;
    // Reads the field at each call rather than copying it now, so a test may change saved between
    // building the Rig and load(), as the English case does.
    s.savedTarget = [this] { return std::optional<QString>(saved); };
    s.preferredLanguages = [] { return QStringList{QStringLiteral("zh-Hans")}; };
    s.displayLocale = [] { return QStringLiteral("zh-Hans"); };
    s.log = [this](KVLogLevel, const QString& message) { logs << message; };
    model = std::make_unique<SystemTranslateSettingsModel>(std::move(s));
  }
  ~Rig() {
    // The polling ends at its next pass once the model is gone.
    model.reset();
    // With passes 2 s apart, 5 s is enough for a waiting one to come due. The clock and the
    // service are still alive here, since members are destroyed only after this body.
    clock.advance(milliseconds(5000));
  }
  void load() {
    model->load();
    // The clock is not advanced, so this also shows that the scripted load completes inside the
    // call. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_FALSE(model->loading());
  }
  QStringList ids() const {
    QStringList found;
    for (const KVSystemTranslateLanguage& row : model->rows()) found << row.id();
    return found;
  }
  // Returns a copy of the row as it is now, so a test must ask again after a refresh. An unknown
  // id records a failure and yields a default row, which lets the test run on.
  KVSystemTranslateLanguage row(const char* id) const {
    for (const KVSystemTranslateLanguage& row : model->rows())
      if (row.id() == QString::fromLatin1(id)) return row;
    ADD_FAILURE() << id;
    return {};
  }
  // Changes the service's answer only; the model shows it after its next refresh, polling pass or
  // activation. The single direction from de is enough for the row to read installed.
  void install(const char* language) {
    service->pairs.insert(QStringLiteral("de>") + QString::fromLatin1(language), KVAvailabilityStatus::installed);
  }
  // Takes the id from the live request, so it may be called only while the model has one. The
  // default outcome matters for finished alone: the table below passes failed with the sheet
  // events and the row still stays confirming.
  TranslatePrepareEvent event(Kind kind, Outcome outcome = Outcome::failed) const {
    return TranslatePrepareEvent{model->request()->id, kind, QSizeF(400, 300), outcome};
  }
};

TEST(SystemTranslateSettingsModel, RowsGoDefaultTargetFirstThenEnglishThenByNameAndRefreshKeepsTheirOrder) {
  Rig rig;
  EXPECT_TRUE(rig.model->loading());
  rig.load();
  const QStringList ids = rig.ids();
  ASSERT_EQ(ids.size(), 6);
  EXPECT_EQ(ids.mid(0, 2), (QStringList{QStringLiteral("de"), QStringLiteral("en")}));
  QStringList names;
  // The expected order is computed from the shown names with a Chinese collator instead of being
  // written out. The sort starts from the model's own order and is stable, so names that compare
  // equal cannot fail the check.
  for (const KVSystemTranslateLanguage& row : rig.model->rows().mid(2))
    names << translateDisplayName(row.language, {}, QStringLiteral("zh-Hans"));
  QStringList sorted = names;
  QCollator collator{QLocale(QStringLiteral("zh"))};
  collator.setNumericMode(true);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  EXPECT_EQ(names, sorted);
  EXPECT_EQ(rig.row("fr").status, KVTranslateLangStatus::installed);
  EXPECT_EQ(rig.row("ja").status, KVTranslateLangStatus::needsDownload);
  // Without a partner language a row cannot be downloaded; startDownload turns such a row to
  // failed.
  EXPECT_TRUE(rig.row("ja").pairTarget);

  // A refresh takes the fresh states in place: the order stays, a row the service dropped stays,
  // and a language it added is not listed.
  rig.install("ja");
  rig.service->languages.removeAll(KVLanguage(QStringLiteral("it")));
  rig.service->languages.prepend(KVLanguage(QStringLiteral("pt")));
  rig.model->refresh();
  EXPECT_EQ(rig.ids(), ids);
  EXPECT_EQ(rig.row("ja").status, KVTranslateLangStatus::installed);

  // English first when it is the default target.
  Rig english;
  english.saved = QStringLiteral("en");
  english.load();
  EXPECT_EQ(english.ids().front(), QStringLiteral("en"));
  // As the default target, en takes group 0, and de, no longer the target, falls to group 2 with
  // the other languages.
  EXPECT_EQ(english.model->sortGroup(KVLanguage(QStringLiteral("en"))), 0);
  EXPECT_EQ(english.model->sortGroup(KVLanguage(QStringLiteral("de"))), 2);
}

TEST(SystemTranslateSettingsModel, EveryEventOfTheRequestMovesItsRowAsTheTableSays) {
  // One case: the event sent to a confirming row, then the expected activity, whether the request
  // survives, and whether the row is watched. The outcome counts only when the kind is finished.
  struct Row {
    Kind kind;
    Outcome outcome;
    Activity activity;
    bool requestKept;
    bool watched;
  };
  // Every finished event ends the request, whatever its outcome. Watching is separate from the
  // activity: notFinished leaves the row idle yet watched, so an installation that completes later
  // is still noticed, while cancelled leaves it idle and unwatched.
  const Row rows[] = {
      {Kind::sheetPresented, Outcome::failed, Activity::confirming, true, false},
      {Kind::sheetDismissed, Outcome::failed, Activity::confirming, true, false},
      {Kind::downloadStarted, Outcome::failed, Activity::downloading, true, true},
      {Kind::finished, Outcome::ready, Activity::idle, false, false},
      {Kind::finished, Outcome::downloadingInBackground, Activity::downloading, false, true},
      {Kind::finished, Outcome::notFinished, Activity::idle, false, true},
      {Kind::finished, Outcome::cancelled, Activity::idle, false, false},
      {Kind::finished, Outcome::failed, Activity::failed, false, false},
  };
  for (const Row& row : rows) {
    // A fresh Rig for each case keeps a watched row or a running poll of one case out of the next.
    Rig rig;
    rig.load();
    rig.model->startDownload(rig.row("ja"));
    ASSERT_TRUE(rig.model->isBusy());
    EXPECT_EQ(rig.model->activity(QStringLiteral("ja")), Activity::confirming);
    EXPECT_EQ(rig.model->request()->source, KVLanguage(QStringLiteral("ja")));
    EXPECT_EQ(rig.model->request()->target, rig.row("ja").pairTarget);
    EXPECT_EQ(rig.logs.back(),
              QStringLiteral("设置·翻译：用系统下载 ja（配对 %1）").arg(rig.row("ja").pairTarget->minimalIdentifier()));
    // An event of another request changes nothing.
    const TranslatePrepareRequest current = *rig.model->request();
    // The copy differs by its id alone, and its event is a finished one that would clear the
    // request and fail the row if it were accepted. Staying busy shows that the id is compared.
    TranslatePrepareRequest other = current;
    other.id = QUuid::createUuid();
    rig.model->handle(other, TranslatePrepareEvent{other.id, Kind::finished, {}, Outcome::failed});
    EXPECT_TRUE(rig.model->isBusy());

    // When a finished request writes the row, the request is already gone.
    bool requestGoneFirst = true;
    // Connected after startDownload, so the change to confirming is not seen. The slot runs inside
    // handle(), which is the only moment when a request cleared too late would still show as busy.
    QObject::connect(rig.model.get(), &SystemTranslateSettingsModel::activityChanged, [&] {
      if (row.kind == Kind::finished && rig.model->isBusy()) requestGoneFirst = false;
    });
    rig.model->handle(current, rig.event(row.kind, row.outcome));
    const std::string name = std::to_string(int(row.kind)) + "/" + std::to_string(int(row.outcome));
    EXPECT_EQ(rig.model->activity(QStringLiteral("ja")), row.activity) << name;
    EXPECT_EQ(rig.model->isBusy(), row.requestKept) << name;
    EXPECT_EQ(rig.model->requestRowID().has_value(), row.requestKept) << name;
    EXPECT_EQ(rig.model->watching().contains(QStringLiteral("ja")), row.watched) << name;
    EXPECT_EQ(rig.model->polling(), row.watched) << name;
    EXPECT_TRUE(requestGoneFirst) << name;
  }
}

TEST(SystemTranslateSettingsModel, OneRequestAtATimeAndARowWithoutAPartnerFails) {
  Rig rig;
  rig.load();
  rig.model->startDownload(rig.row("ja"));
  const QUuid first = rig.model->request()->id;
  // The second start is dropped, not queued and not failed: the request keeps its id and ko stays
  // idle.
  rig.model->startDownload(rig.row("ko"));
  EXPECT_EQ(rig.model->request()->id, first);
  EXPECT_EQ(rig.model->activity(QStringLiteral("ko")), Activity::idle);

  Rig lone;
  lone.load();
  KVSystemTranslateLanguage row = lone.row("ko");
  // Only the test's copy loses its partner; the model's own row keeps it. The failure therefore
  // shows that startDownload judges the row it is given.
  row.pairTarget.reset();
  lone.model->startDownload(row);
  EXPECT_EQ(lone.model->activity(QStringLiteral("ko")), Activity::failed);
  EXPECT_FALSE(lone.model->isBusy());
}

TEST(SystemTranslateSettingsModel, PollingRefreshesEveryTwoSecondsUntilTheWatchedRowsAreInstalled) {
  Rig rig;
  rig.load();
  rig.model->startDownload(rig.row("ja"));
  rig.model->handle(*rig.model->request(), rig.event(Kind::downloadStarted));
  ASSERT_TRUE(rig.model->polling());
  // The number of questions put to the service stands for refreshes: it grows when a pass runs and
  // stays still between passes.
  const int asked = rig.service->questions.size();
  rig.clock.advance(milliseconds(1999));
  EXPECT_EQ(rig.service->questions.size(), asked);
  // Completes exactly 2000 ms, so the first pass comes neither at the start of the watch nor
  // before its full interval.
  rig.clock.advance(milliseconds(1));
  const int afterFirst = rig.service->questions.size();
  EXPECT_GT(afterFirst, asked);
  rig.clock.advance(milliseconds(2000));
  EXPECT_GT(rig.service->questions.size(), afterFirst);
  EXPECT_EQ(rig.model->activity(QStringLiteral("ja")), Activity::downloading);

  // Installed: the next refresh turns the row idle and unwatched, and the pass after it ends.
  rig.install("ja");
  rig.clock.advance(milliseconds(2000));
  EXPECT_EQ(rig.model->activity(QStringLiteral("ja")), Activity::idle);
  EXPECT_TRUE(rig.model->watching().isEmpty());
  // The pass at 6 s found ja installed and emptied the watch list, but the loop is already waiting
  // for its next turn. The pass at 8 s finds nothing watched and ends without asking again.
  EXPECT_TRUE(rig.model->polling());
  rig.clock.advance(milliseconds(2000));
  EXPECT_FALSE(rig.model->polling());
  const int last = rig.service->questions.size();
  rig.clock.advance(milliseconds(10000));
  EXPECT_EQ(rig.service->questions.size(), last);
  // No timer may be left on the clock, or an ended poll would still wake up later.
  EXPECT_EQ(rig.clock.pendingCount(), 0u);
}

TEST(SystemTranslateSettingsModel, ComingToTheFrontReReadsTheStatesOnceTheRowsAreLoaded) {
  Rig rig;
  // Before the first load there is nothing to re-read.
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(rig.service->questions.isEmpty());
  rig.load();
  // The language was installed while another program was in front.
  rig.install("ja");
  // Makes sure the model's state is stale before the signals, as otherwise the final check would
  // prove nothing.
  ASSERT_EQ(rig.row("ja").status, KVTranslateLangStatus::needsDownload);
  const int asked = rig.service->questions.size();
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(rig.service->questions.size(), asked);
  EXPECT_EQ(rig.row("ja").status, KVTranslateLangStatus::needsDownload);
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_GT(rig.service->questions.size(), asked);
  EXPECT_EQ(rig.row("ja").status, KVTranslateLangStatus::installed);
}

TEST(SystemTranslateSettingsModel, StopEndsTheRequestAndThePollingAndKeepsDownloadsAndFailures) {
  Rig rig;
  rig.load();
  // Brings three rows to three states before stop(): ko failed, it downloading in the background,
  // ja still confirming. The first two requests must finish before the next starts, because a
  // start during a request is ignored.
  rig.model->startDownload(rig.row("ko"));
  rig.model->handle(*rig.model->request(), rig.event(Kind::finished, Outcome::failed));
  rig.model->startDownload(rig.row("it"));
  rig.model->handle(*rig.model->request(), rig.event(Kind::finished, Outcome::downloadingInBackground));
  rig.model->startDownload(rig.row("ja"));
  ASSERT_EQ(rig.model->activity(QStringLiteral("ja")), Activity::confirming);
  // The polling here is due to it, since a row that is only confirming is not watched.
  ASSERT_TRUE(rig.model->polling());
  rig.model->stop();
  EXPECT_FALSE(rig.model->isBusy());
  EXPECT_FALSE(rig.model->requestRowID());
  EXPECT_FALSE(rig.model->polling());
  // Only the row whose request was cut off returns to idle; the states of ko and it do not depend
  // on an open request.
  EXPECT_EQ(rig.model->activity(QStringLiteral("ja")), Activity::idle);
  EXPECT_EQ(rig.model->activity(QStringLiteral("it")), Activity::downloading);
  EXPECT_EQ(rig.model->activity(QStringLiteral("ko")), Activity::failed);
  // Still watched although the polling has ended, so watch() below has to restart the polling for
  // a row that is already in the set.
  EXPECT_TRUE(rig.model->watching().contains(QStringLiteral("it")));
  const int asked = rig.service->questions.size();
  // Three polling intervals, enough to expose a pass that survived stop().
  rig.clock.advance(milliseconds(6000));
  EXPECT_EQ(rig.service->questions.size(), asked);
  // A later watch polls again.
  rig.model->watch(QStringLiteral("it"));
  EXPECT_TRUE(rig.model->polling());
  EXPECT_FALSE(SystemTranslateSettingsModel::systemVersionText().isEmpty());
}

}  // namespace
}  // namespace kelvane
