// The system engine's start against the scripted service: the entry of one candidate, the menu
// built from statuses asked all at once and sorted by the shown names, and a start whose overlay
// closed meanwhile leaving the next overlay's model alone; no languages close with the empty toast.
#include <QApplication>
#include <QCollator>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "clock.h"
#include "desktop_testing.h"
#include "fake_system_translation.h"
#include "l10n.h"
#include "system_start.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_system_start_test", [] { test::programHome(); });

using Status = KVTranslateLangStatus;

TEST(TranslateSystemStart, OneEntryPerCandidateTheTargetAlwaysListed) {
  const QList<KVLanguage> supported{KVLanguage(QStringLiteral("de")), KVLanguage(QStringLiteral("ja"))};
  const KVLanguage de(QStringLiteral("de")), ja(QStringLiteral("ja"));
  // A status of nullopt stands for a candidate whose status is not known.
  struct Row {
    KVLanguage language;
    std::optional<Status> status;
    bool listed;
    bool needsDownload;
  };
  // Only a definite unsupported drops a candidate: ja with no status is still listed, without the
  // download mark. The target is exempt, so de with unsupported keeps its entry, also unmarked.
  const Row rows[] = {
      {ja, Status::installed, true, false},    {ja, Status::needsDownload, true, true},
      {ja, Status::unsupported, false, false}, {ja, std::nullopt, true, false},
      {de, Status::unsupported, true, false},  // the target itself
  };
  for (const Row& row : rows) {
    const auto entry = menuEntry(row.language, row.status, de, supported, QStringLiteral("zh-Hans"));
    // Stops the test on a mismatch, so the entry is read below only when it exists and was
    // expected.
    ASSERT_EQ(entry.has_value(), row.listed) << row.language.identifier().toStdString();
    if (!entry) continue;
    EXPECT_EQ(entry->id, row.language.minimalIdentifier());
    EXPECT_EQ(entry->needsDownload, row.needsDownload);
    EXPECT_EQ(entry->displayName, translateDisplayName(row.language, supported, QStringLiteral("zh-Hans")));
  }
}

// The directory is declared before the preferences stored in it, and the clock before the service
// that keeps its address, so each outlives its user. The callbacks capture this, so a Rig must not
// move.
struct Rig {
  QTemporaryDir dir;
  Preferences preferences{dir.filePath(QStringLiteral("prefs.conf"))};
  VirtualClock clock{WallTime(std::chrono::hours(1000))};
  std::shared_ptr<test::FakeSystemTranslation> service;
  QStringList toasts;
  int closes = 0;
  // The model of the overlay that is open now. start() compares it by address only, so a model
  // that has already been destroyed can be asked about without being read.
  TranslateModel* current = nullptr;

  Rig() {
    // The service's own order is not the menu's.
    service = std::make_shared<test::FakeSystemTranslation>(
        QStringList{QStringLiteral("ja"), QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"),
                    QStringLiteral("ko")},
        &clock);
    service->textStatuses.insert(QStringLiteral("fr"), KVAvailabilityStatus::supported);
    service->textStatuses.insert(QStringLiteral("ko"), KVAvailabilityStatus::unsupported);
  }
  SystemStartServices services() {
    SystemStartServices s;
    s.service = service;
    s.savedTarget = [] { return std::optional<QString>(QStringLiteral("de")); };
    s.preferredLanguages = [] { return QStringList{QStringLiteral("zh-Hans")}; };
    s.displayLocale = [] { return QStringLiteral("zh-Hans"); };
    // The duration is checked here, so every toast of every test must last 3 seconds.
    s.toast = [this](const QString& message, QScreen*, double seconds) {
      EXPECT_EQ(seconds, 3.0);
      toasts << message;
    };
    return s;
  }
  std::unique_ptr<TranslateModel> model() {
    return std::make_unique<TranslateModel>(QImage(8, 8, QImage::Format_ARGB32), QSizeF(8, 8), nullptr,
                                            KVTranslateEngineChoice::system, preferences);
  }
  void start(TranslateModel* model) {
    startSystemTranslation(
        services(), model, QStringLiteral("你好"), [this](TranslateModel* asked) { return asked == current; },
        [this] { ++closes; });
  }
};

TEST(TranslateSystemStart, TheDefaultTargetIsSetAndTheMenuSortedByItsNames) {
  Rig rig;
  auto model = rig.model();
  model->setOcrResult(KVOCRResult{});
  rig.current = model.get();
  rig.start(model.get());
  // The supported list keeps all five languages, ko included; only the menu below is filtered by
  // status.
  EXPECT_EQ(model->supportedLanguages().size(), 5);
  EXPECT_EQ(model->targetLanguage(), KVLanguage(QStringLiteral("de")));
  EXPECT_EQ(model->phase(), TranslateModel::Phase::translating);
  // The default target is set on the model alone. Storing it would turn a default into a saved
  // choice.
  EXPECT_FALSE(rig.preferences.contains(QStringLiteral("ai.kelvane.screenshot.targetLang.v1")));
  QStringList ids, names;
  for (const KVTranslateMenuLang& entry : model->menuLanguages()) {
    // The star folds the download mark into the id, so one list checks both: fr* means French is
    // listed and needs a download.
    ids << entry.id + (entry.needsDownload ? QStringLiteral("*") : QString());
    names << entry.displayName;
  }
  // Korean cannot take the sample and is left out; French must be downloaded.
  EXPECT_EQ(ids.size(), 4);
  EXPECT_FALSE(ids.contains(QStringLiteral("ko")));
  EXPECT_TRUE(ids.contains(QStringLiteral("fr*")));
  // The expected order comes from the shown names and the same kind of collator, so no translated
  // name is written into the test.
  QStringList sorted = names;
  QCollator collator{QLocale(QStringLiteral("zh"))};
  collator.setNumericMode(true);
  std::sort(sorted.begin(), sorted.end(),
            [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  EXPECT_EQ(names, sorted);
  // The service lists ja first, so a menu that merely kept the service's order would fail here.
  EXPECT_NE(ids.front(), QStringLiteral("ja"));  // not in the service's order
}

TEST(TranslateSystemStart, AClosedOverlayLeavesTheNextModelAloneAndNoLanguagesCloseWithTheToast) {
  Rig rig;
  // The list arrives 100 ms later on the virtual clock, so start() returns with its work pending
  // and the overlay can change in between.
  rig.service->languagesDelay = std::chrono::milliseconds(100);
  auto first = rig.model();
  rig.current = first.get();
  rig.start(first.get());
  // The overlay closes and another opens before the list arrives.
  auto next = rig.model();
  rig.current = next.get();
  first.reset();
  // Goes past the 100 ms delay, so the late list does arrive and has to be dropped by the start
  // itself.
  rig.clock.advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(next->targetLanguage());
  EXPECT_TRUE(next->menuLanguages().isEmpty());
  EXPECT_TRUE(next->supportedLanguages().isEmpty());

  Rig empty;
  // This Rig has no delay, so the start reaches its end inside the call: one close, one toast and
  // no target set.
  empty.service->languages.clear();
  auto model = empty.model();
  empty.current = model.get();
  empty.start(model.get());
  EXPECT_EQ(empty.closes, 1);
  EXPECT_EQ(empty.toasts, QStringList{l10n::localizedString(QStringLiteral("desktop.screenshot.translate.empty"))});
  EXPECT_FALSE(model->targetLanguage());
}

}  // namespace
}  // namespace kelvane
