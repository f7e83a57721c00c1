// The seam to an operating-system translation service: whether one exists, its languages, the
// readiness of a language pair, and sessions that prepare a pair and translate batches. Linux has no
// such service and nothing in the distribution stands in for it, so the program runs with
// AbsentSystemTranslation; the screenshot engine choice then takes the local engine at once.
#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <memory>
#include <optional>

#include "language_identity.h"

class QWidget;

namespace kelvane {

// The service's answer for a language pair. `other` stands for any answer a newer service adds.
enum class KVAvailabilityStatus { installed, supported, unsupported, other };

// The program's three-way form of a pair's readiness.
enum class KVTranslateLangStatus { installed, needsDownload, unsupported };

// installed → installed, supported → needsDownload, anything else → unsupported.
KVTranslateLangStatus langStatusOf(KVAvailabilityStatus status);

struct KVTranslationRequest {
  QString sourceText;
  QString clientIdentifier;
};

struct KVTranslationResponse {
  std::optional<QString> clientIdentifier;
  QString targetText;
};

// What a session translates between; a source left out is detected by the service.
struct KVTranslationConfig {
  std::optional<KVLanguage> source;
  std::optional<KVLanguage> target;
};

class SystemTranslationSession {
 public:
  virtual ~SystemTranslationSession() = default;
  // All requests in one call; the answers may come in any order. An error text when the service
  // failed.
  virtual QCoro::Task<std::expected<QList<KVTranslationResponse>, QString>> translate(
      QList<KVTranslationRequest> requests) = 0;
  // Asks the service to make the pair ready, hosting its own download sheet on the window.
  virtual QCoro::Task<std::expected<void, QString>> prepare(QWidget* hostWindow) = 0;
  virtual QCoro::Task<bool> isReady() = 0;
};

class SystemTranslation {
 public:
  virtual ~SystemTranslation() = default;
  virtual bool present() const = 0;
  // The service's languages in its own order, possibly empty.
  virtual QCoro::Task<QList<KVLanguage>> supportedLanguages() = 0;
  // A pair's readiness; never fails.
  virtual QCoro::Task<KVAvailabilityStatus> status(KVLanguage from, KVLanguage to) = 0;
  // The readiness of translating the text (its language detected by the service) into `to`; an
  // error text when the query failed.
  virtual QCoro::Task<std::expected<KVAvailabilityStatus, QString>> status(QString forText, KVLanguage to) = 0;
  virtual std::unique_ptr<SystemTranslationSession> makeSession(const KVTranslationConfig& config) = 0;
  // Opens the service's translation settings, else its language settings; false when neither opened.
  virtual bool openSettings() = 0;
};

// No service: not present, no languages, every pair unsupported, sessions that fail, no settings.
class AbsentSystemTranslation final : public SystemTranslation {
 public:
  bool present() const override { return false; }
  QCoro::Task<QList<KVLanguage>> supportedLanguages() override;
  QCoro::Task<KVAvailabilityStatus> status(KVLanguage from, KVLanguage to) override;
  QCoro::Task<std::expected<KVAvailabilityStatus, QString>> status(QString forText, KVLanguage to) override;
  std::unique_ptr<SystemTranslationSession> makeSession(const KVTranslationConfig& config) override;
  bool openSettings() override { return false; }
};

// The service of this program: the absent one (in a developer build with the scripted service, the
// one installed below).
std::shared_ptr<SystemTranslation> systemTranslationService();

#ifdef KELVANE_DEV_FAKE_SYSTEM_TRANSLATION
// Developer builds only (the CMake option of that name, refused in release configurations): the
// service the program uses from now on. Called once at launch, before anything asks for it.
void installDevelopmentSystemTranslation(std::shared_ptr<SystemTranslation> service);
#endif

}  // namespace kelvane
