// Which engine translates screenshots in this process. Decided once per launch: the system service
// when its probe finds it usable, the local engine otherwise; the decision is kept in the
// preferences so that a later launch whose probe gives no clear answer can fall back on it, and an
// unclear answer without a kept decision is asked again after 60 s and 300 s before the local engine
// is taken. Every applied decision is logged and announced as "ai.kelvane.translate.capabilityDidChange".
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "clock.h"
#include "preferences.h"
#include "system_languages.h"
#include "system_translation.h"
#include "translate_capability.h"

namespace kelvane {

inline constexpr const char* kTranslateEngineRecordKey = "ai.kelvane.translate.engine.v1";
inline constexpr const char* kScreenshotTargetLanguageKey = "ai.kelvane.screenshot.targetLang.v1";

// "system" or "local"; none for any other text.
QString engineChoiceText(KVTranslateEngineChoice choice);
std::optional<KVTranslateEngineChoice> engineChoiceFromText(const QString& text);

// The kept decision: a JSON object with exactly the keys engine, osVersion, appVersion and
// decidedAt (ISO 8601 in UTC, whole seconds, "Z"). Only the engine is ever acted on.
struct KVTranslateEngineRecord {
  KVTranslateEngineChoice engine = KVTranslateEngineChoice::local;
  QString osVersion;
  QString appVersion;
  QDateTime decidedAt;
  bool operator==(const KVTranslateEngineRecord&) const = default;

  QByteArray toJson() const;
  // None for anything but an object of the four keys with their types and a known engine.
  static std::optional<KVTranslateEngineRecord> fromJson(const QByteArray& json);
  static std::optional<KVTranslateEngineRecord> load(const Preferences& preferences);
  static void save(const KVTranslateEngineRecord& record, Preferences& preferences);
};

// The running system's version as major.minor.patch (the kernel's release, "6.1.0").
QString runningSystemVersion();

// The target language the user last chose for screenshot translation, trimmed; none when blank.
std::optional<QString> savedScreenshotTargetLanguage(const Preferences& preferences);

class TranslateEngineSelector {
 public:
  // What the decision reads and starts. The program's own is live(); tests build one over a
  // virtual clock, a preferences file of their own and a scripted service.
  struct Environment {
    std::shared_ptr<SystemTranslation> system;
    Scheduler* scheduler = nullptr;
    const Clock* clock = nullptr;
    Preferences preferences{QString()};
    std::function<QStringList()> preferredLanguages;
    // Whether the translation kernel plug-in opens (asked each time the local engine is applied).
    std::function<bool()> kernelLoaded;
    // Starts the language-pack manager with its readiness announcement.
    std::function<void()> startLanguagePacks;
    // What the manager tells about itself, for the capability.
    std::function<bool()> languagePacksStarted;
    std::function<bool()> baseLanguageReady;
    QString osVersion;
    QString appVersion;
    static Environment live();
  };

  static constexpr std::chrono::milliseconds kProbeTimeout{5000};

  explicit TranslateEngineSelector(Environment environment);
  ~TranslateEngineSelector();
  // The program's selector over the live environment.
  static TranslateEngineSelector& shared();

  // Starts the launch decision once; later calls do nothing. Interface thread.
  void startIfNeeded();
  // Probes (when the service is present) and applies, or schedules a retry.
  void decide();
  void apply(KVTranslateEngineChoice choice, bool persist);

  std::optional<KVTranslateEngineChoice> appliedTranslateEngine() const { return applied_; }
  bool systemTranslateAvailable() const { return systemAvailable_; }
  bool localTranslatorLoaded() const { return localLoaded_; }
  int transientFailures() const { return transientFailures_; }
  bool started() const { return started_; }
  bool retryPending() const { return retryTask_ != 0; }
  // The capability the overlay, the toolbar, the tray menu, the hot keys and the settings read.
  KVTranslateCapability capability() const;

 private:
  void decided(KVSystemTranslateProbe probe);

  Environment environment_;
  std::optional<KVTranslateEngineChoice> applied_;
  bool systemAvailable_ = false;
  bool localLoaded_ = false;
  int transientFailures_ = 0;
  Scheduler::TaskId retryTask_ = 0;
  bool started_ = false;
  // Answers that come back after the selector is gone find this expired.
  std::shared_ptr<TranslateEngineSelector*> self_;
};

}  // namespace kelvane
