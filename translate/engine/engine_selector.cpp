/*
 * Decides once per launch whether the system translation service or the local engine translates
 * screenshots. A decision runs from startIfNeeded through decide and its asynchronous probe to
 * decided, which either calls apply or schedules another decide. apply updates the state that
 * capability() reports, saves the choice when the probe gave a clear answer, starts the language
 * packs if the local kernel loads, and announces the change last. The saved record is a small JSON
 * object in the preferences, read strictly, and it is consulted only when a probe ends in a
 * transient failure.
 */
#include "engine_selector.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

#include "kernel_library.h"
#include "langpack_catalog.h"
#include "langpack_manager.h"
#include "language_identity.h"
#include "log.h"
#include "notification_hub.h"

namespace kelvane {
namespace {

const QString kEngineKey = QStringLiteral("engine");
const QString kOsVersionKey = QStringLiteral("osVersion");
const QString kAppVersionKey = QStringLiteral("appVersion");
const QString kDecidedAtKey = QStringLiteral("decidedAt");

// Whole seconds in UTC with a "Z", both ways.
QString internetDateTime(const QDateTime& time) {
  // The Z in the format is literal text, so the conversion to UTC has to come first: 08:00:00 at
  // +08:00 is written as 00:00:00Z.
  return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// An internet date-time with whole seconds: "Z" or a numeric offset, as ISO 8601 decoders take it.
std::optional<QDateTime> parseInternetDateTime(const QString& text) {
  // Fractions of a second and times without a zone are turned away here, before Qt's parser sees
  // them.
  static const QRegularExpression form(
      QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
  if (!form.match(text).hasMatch()) return std::nullopt;
  // The pattern checks only the shape; a month of 13 passes it and is caught by the validity test
  // below.
  const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
  if (!time.isValid()) return std::nullopt;
  return time.toUTC();
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A delay in seconds as a double is written by default: 60.0, 300.0.
QString secondsText(double seconds) {
  // Seventeen digits keep a double exact, but 'g' prints 60.0 as "60", so ".0" is added when there
  // is neither a point nor an exponent.
  QString text = QString::number(seconds, 'g', 17);
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
  return text;
}

}  // namespace

QString engineChoiceText(KVTranslateEngineChoice choice) {
  return choice == KVTranslateEngineChoice::system ? QStringLiteral("system") : QStringLiteral("local");
}

// Must stay the exact inverse of engineChoiceText, or records already saved stop loading. Case and
// surrounding spaces count.
std::optional<KVTranslateEngineChoice> engineChoiceFromText(const QString& text) {
  if (text == QLatin1String("system")) return KVTranslateEngineChoice::system;
  if (text == QLatin1String("local")) return KVTranslateEngineChoice::local;
  return std::nullopt;
}

QByteArray KVTranslateEngineRecord::toJson() const {
  QJsonObject object;
  object.insert(kEngineKey, engineChoiceText(engine));
  object.insert(kOsVersionKey, osVersion);
  object.insert(kAppVersionKey, appVersion);
  object.insert(kDecidedAtKey, internetDateTime(decidedAt));
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<KVTranslateEngineRecord> KVTranslateEngineRecord::fromJson(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  // Keys a later version may add are passed over; the four must be there with their types.
  const QJsonObject object = document.object();
  // An absent key yields an undefined value, which is not a string, so this one test covers both
  // missing keys and wrong types.
  for (const QString& key : {kEngineKey, kOsVersionKey, kAppVersionKey, kDecidedAtKey})
    if (!object.value(key).isString()) return std::nullopt;
  const std::optional<KVTranslateEngineChoice> engine = engineChoiceFromText(object.value(kEngineKey).toString());
  const std::optional<QDateTime> decidedAt = parseInternetDateTime(object.value(kDecidedAtKey).toString());
  if (!engine || !decidedAt) return std::nullopt;
  return KVTranslateEngineRecord{*engine, object.value(kOsVersionKey).toString(),
                                 object.value(kAppVersionKey).toString(), *decidedAt};
}

std::optional<KVTranslateEngineRecord> KVTranslateEngineRecord::load(const Preferences& preferences) {
  const std::optional<QString> stored = preferences.string(QString::fromLatin1(kTranslateEngineRecordKey));
  if (!stored) return std::nullopt;
  // Damaged text gives none, so callers treat it just like a record that was never saved.
  return fromJson(stored->toUtf8());
}

void KVTranslateEngineRecord::save(const KVTranslateEngineRecord& record, Preferences& preferences) {
  preferences.setString(QString::fromLatin1(kTranslateEngineRecordKey), QString::fromUtf8(record.toJson()));
}

QString runningSystemVersion() {
  // Only the leading numbers count: "6.1.0-18-amd64" gives 6.1.0 and "6.1" gives 6.1.0. If nothing
  // matches, each capture is empty and the result is 0.0.0.
  static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
  const QRegularExpressionMatch match = numbers.match(QSysInfo::kernelVersion());
  QStringList parts;
  for (int i = 1; i <= 3; ++i) {
    const QString part = match.captured(i);
    parts << (part.isEmpty() ? QStringLiteral("0") : QString::number(part.toLongLong()));
  }
  return parts.join(QLatin1Char('.'));
}

std::optional<QString> savedScreenshotTargetLanguage(const Preferences& preferences) {
  const std::optional<QString> stored = preferences.string(QString::fromLatin1(kScreenshotTargetLanguageKey));
  if (!stored) return std::nullopt;
  const QString trimmed = stored->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// The versions are read once, here, while the function members are asked anew at each call, so
// they follow later changes in the kernel library and the language packs.
TranslateEngineSelector::Environment TranslateEngineSelector::Environment::live() {
  Environment environment;
  environment.system = systemTranslationService();
  environment.scheduler = &Scheduler::system();
  environment.clock = &Clock::system();
  environment.preferences = Preferences::standard();
  environment.preferredLanguages = preferredLanguageIdentifiers;
  environment.kernelLoaded = [] { return KVTranslatorLibrary::shared() != nullptr; };
  environment.startLanguagePacks = [] {
    // Whether the base pack is ready is part of the capability: its changes are announced too.
    LangPackManager& packs = LangPackManager::shared();
    // Set before start() so that a readiness change during the start is announced as well.
    packs.onBaseReadinessChange = [] {
      NotificationHub::shared().post(QString::fromLatin1(kTranslateCapabilityDidChange));
    };
    packs.start();
  };
  environment.languagePacksStarted = [] { return LangPackManager::shared().started(); };
  environment.baseLanguageReady = [] {
    const LangPackManager& packs = LangPackManager::shared();
    return packs.isReady(packs.baseLanguage());
  };
  environment.osVersion = runningSystemVersion();
  environment.appVersion = currentAppShortVersion();
  return environment;
}

TranslateEngineSelector::TranslateEngineSelector(Environment environment)
    : environment_(std::move(environment)), self_(std::make_shared<TranslateEngineSelector*>(this)) {}

TranslateEngineSelector::~TranslateEngineSelector() {
  // Cancels a waiting retry; a probe still under way is covered by self_, whose weak copies expire
  // with the selector.
  if (retryTask_) environment_.scheduler->cancel(retryTask_);
}

namespace {
// The program's selector once made; never destroyed, since answers and retries may still arrive
// while the program quits.
TranslateEngineSelector* sharedSelector = nullptr;
}  // namespace

TranslateEngineSelector& TranslateEngineSelector::shared() {
  if (!sharedSelector) sharedSelector = new TranslateEngineSelector(Environment::live());
  return *sharedSelector;
}

void TranslateEngineSelector::startIfNeeded() {
  // The flag is set before decide(), which can apply and post its notification before it returns;
  // a listener that calls back in then finds the work already started.
  if (started_) return;
  started_ = true;
  // From now on the capability every reader asks for is the program's decision.
  if (this == sharedSelector) currentTranslateCapability = [] { return shared().capability(); };
  decide();
}

void TranslateEngineSelector::decide() {
  // The service is absent on this system: the local engine is taken at once and kept, no probe.
  if (!environment_.system->present()) {
    apply(KVTranslateEngineChoice::local, true);
    return;
  }
  // The callback holds only a weak reference, so an answer that arrives after the selector is
  // destroyed is dropped.
  std::weak_ptr<TranslateEngineSelector*> self = self_;
  probeSystemTranslation(environment_.system, *environment_.scheduler, kProbeTimeout, environment_.preferredLanguages(),
                         [self](KVSystemTranslateProbe probe) {
                           if (auto selector = self.lock()) (*selector)->decided(probe);
                         });
}

void TranslateEngineSelector::decided(KVSystemTranslateProbe probe) {
  // Counted before the delay is chosen, so the first failure reads as 1. The count is never reset.
  if (probe == KVSystemTranslateProbe::transient) ++transientFailures_;
  const std::optional<KVTranslateEngineRecord> record = KVTranslateEngineRecord::load(environment_.preferences);
  switch (probe) {
    case KVSystemTranslateProbe::available:
      systemAvailable_ = true;
      apply(KVTranslateEngineChoice::system, true);
      return;
    case KVSystemTranslateProbe::unavailable: apply(KVTranslateEngineChoice::local, true); return;
    case KVSystemTranslateProbe::transient: break;
  }
  // An unclear probe falls back on the earlier decision at once, without retrying. A kept system
  // choice also marks the service as available, though this probe did not confirm it. Nothing is
  // saved, so the record keeps its original versions and time.
  if (record) {
    if (record->engine == KVTranslateEngineChoice::system) systemAvailable_ = true;
    apply(record->engine, false);
    return;
  }
  // With no record, failure 1 waits 60 s, failure 2 waits 300 s and failure 3 lands here. The
  // choice is not saved because no probe confirmed it; a later launch with unclear answers goes
  // through the retries again.
  if (transientFailures_ >= 3) {
    apply(KVTranslateEngineChoice::local, false);
    return;
  }
  const double delay = transientFailures_ == 1 ? 60.0 : 300.0;
  appLog(KVLogLevel::warn,
         QStringLiteral("截图翻译引擎：系统翻译探测暂时性失败（第 %1 次），%2 s 后重探")
             .arg(transientFailures_)
             .arg(secondsText(delay)),
         QStringLiteral("translate"));
  // decide() is public and may run while a retry is waiting; cancelling first keeps at most one
  // pending.
  if (retryTask_) environment_.scheduler->cancel(retryTask_);
  std::weak_ptr<TranslateEngineSelector*> self = self_;
  // The task clears its own id before deciding again, so retryPending() turns false and a task
  // that has already run is not cancelled later.
  retryTask_ = environment_.scheduler->schedule(std::chrono::milliseconds(qint64(delay * 1000)), [self] {
    if (auto selector = self.lock()) {
      (*selector)->retryTask_ = 0;
      (*selector)->decide();
    }
  });
}

void TranslateEngineSelector::apply(KVTranslateEngineChoice choice, bool persist) {
  applied_ = choice;
  if (persist) {
    // The record keeps whole seconds.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(environment_.clock->now().time_since_epoch()).count(),
        Qt::UTC);
    KVTranslateEngineRecord::save(KVTranslateEngineRecord{choice, environment_.osVersion, environment_.appVersion, now},
                                  environment_.preferences);
  }
  if (choice == KVTranslateEngineChoice::local) {
    // If the kernel does not load, the choice still stands as local, but the packs are not started
    // and capability() reports the translator as not loaded.
    localLoaded_ = environment_.kernelLoaded();
    if (localLoaded_) environment_.startLanguagePacks();
  }
  appLog(KVLogLevel::info,
         QStringLiteral("截图翻译引擎：%1（系统可用=%2 本地内核=%3）")
             .arg(engineChoiceText(choice), flag(systemAvailable_), flag(localLoaded_)),
         QStringLiteral("translate"));
  // Posted last, since listeners may read capability() straight away and need the fields above
  // already updated.
  NotificationHub::shared().post(QString::fromLatin1(kTranslateCapabilityDidChange));
}

KVTranslateCapability TranslateEngineSelector::capability() const {
  KVTranslateCapability capability;
  capability.choice = applied_;
  capability.systemTranslationAvailable = systemAvailable_;
  capability.localTranslatorLoaded = localLoaded_;
  // Each answer depends on the one before: the pack manager is not asked anything until the kernel
  // has loaded, nor about its base language until it has started.
  capability.languagePacksStarted = localLoaded_ && environment_.languagePacksStarted();
  capability.baseLanguageReady = capability.languagePacksStarted && environment_.baseLanguageReady();
  return capability;
}

}  // namespace kelvane
