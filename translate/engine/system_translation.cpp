/*
 * Implements the service used when the system offers none, and holds the one instance that the
 * program shares. The absent service's coroutines finish without awaiting anything, so callers
 * follow the same path as with a real service but get their answer at once. Its sessions can be
 * created like others and report the absence only when used, as an error text.
 */
#include "system_translation.h"

namespace kelvane {
namespace {

const char kAbsentText[] = "系统翻译服务不存在";

class AbsentSession final : public SystemTranslationSession {
 public:
  QCoro::Task<std::expected<QList<KVTranslationResponse>, QString>> translate(QList<KVTranslationRequest>) override {
    co_return std::unexpected(QString::fromUtf8(kAbsentText));
  }
  QCoro::Task<std::expected<void, QString>> prepare(QWidget*) override {
    co_return std::unexpected(QString::fromUtf8(kAbsentText));
  }
  QCoro::Task<bool> isReady() override { co_return false; }
};

}  // namespace

KVTranslateLangStatus langStatusOf(KVAvailabilityStatus status) {
  switch (status) {
    case KVAvailabilityStatus::installed: return KVTranslateLangStatus::installed;
    case KVAvailabilityStatus::supported: return KVTranslateLangStatus::needsDownload;
    // Catches `other` along with unsupported.
    default: return KVTranslateLangStatus::unsupported;
  }
}

QCoro::Task<QList<KVLanguage>> AbsentSystemTranslation::supportedLanguages() { co_return QList<KVLanguage>(); }

QCoro::Task<KVAvailabilityStatus> AbsentSystemTranslation::status(KVLanguage, KVLanguage) {
  co_return KVAvailabilityStatus::unsupported;
}

QCoro::Task<std::expected<KVAvailabilityStatus, QString>> AbsentSystemTranslation::status(QString, KVLanguage) {
  co_return KVAvailabilityStatus::unsupported;
}

std::unique_ptr<SystemTranslationSession> AbsentSystemTranslation::makeSession(const KVTranslationConfig&) {
  return std::make_unique<AbsentSession>();
}

namespace {

// Returns a reference so that the developer build can replace the pointer in place. The static is
// created on first use, whichever caller comes first.
std::shared_ptr<SystemTranslation>& programService() {
  static std::shared_ptr<SystemTranslation> service = std::make_shared<AbsentSystemTranslation>();
  return service;
}

}  // namespace

std::shared_ptr<SystemTranslation> systemTranslationService() { return programService(); }

#ifdef KELVANE_DEV_FAKE_SYSTEM_TRANSLATION
void installDevelopmentSystemTranslation(std::shared_ptr<SystemTranslation> service) {
  // A null service is ignored, which keeps the shared pointer non-null. Copies handed out earlier
  // still point to the previous service.
  if (service) programService() = std::move(service);
}
#endif

}  // namespace kelvane
