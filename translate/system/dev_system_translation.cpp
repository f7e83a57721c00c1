// The developer build's system translation service (KELVANE_DEV_FAKE_SYSTEM_TRANSLATION): the
// tests' scripted service with its window-modal download sheet. Chinese and English are installed,
// German must be downloaded (the sheet's Download installs it three seconds later), Japanese cannot
// be translated into; a translation is the source text marked with its target.
#ifdef KELVANE_DEV_FAKE_SYSTEM_TRANSLATION

#include "dev_system_translation.h"

#include "fake_sheet.h"

namespace kelvane {

std::shared_ptr<SystemTranslation> makeDevelopmentSystemTranslation() {
  auto service = std::make_shared<test::FakeSystemTranslation>(
      QStringList{QStringLiteral("zh-Hans"), QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ja")},
      &Scheduler::system());
  service->otherPairs = KVAvailabilityStatus::supported;
  service->pairs.insert(QStringLiteral("zh>en"), KVAvailabilityStatus::installed);
  service->pairs.insert(QStringLiteral("en>zh"), KVAvailabilityStatus::installed);
  service->textStatuses.insert(QStringLiteral("de"), KVAvailabilityStatus::supported);
  service->textStatuses.insert(QStringLiteral("ja"), KVAvailabilityStatus::unsupported);
  service->sessionsReady = false;
  service->answer = [](const KVTranslationConfig& config, const QList<KVTranslationRequest>& requests) {
    const QString mark = config.target ? config.target->minimalIdentifier() : QStringLiteral("?");
    QList<KVTranslationResponse> responses;
    for (const KVTranslationRequest& request : requests)
      responses.append({request.clientIdentifier, QLatin1Char('[') + mark + QStringLiteral("] ") + request.sourceText});
    return test::FakeTranslationAnswer(responses);
  };
  const std::weak_ptr<test::FakeSystemTranslation> scripted = service;
  service->prepareWith = [scripted](QWidget* host, const KVTranslationConfig& config) {
    return test::showFakeSheet(host, config, scripted.lock(), &Scheduler::system(), std::chrono::milliseconds(3000));
  };
  return service;
}

}  // namespace kelvane

#endif
