// A scripted system translation service for the engine tests: its languages (answered at once, after
// a delay on the test's scheduler, or never), its pair statuses, failing text queries, and a
// session whose answers the test writes. Every pair question is counted. Lives in the test tree
// only; the program always runs with the absent service.
#pragma once

#include <QHash>
#include <QStringList>

#include <coroutine>
#include <functional>

#include "clock.h"
#include "scheduler_delay.h"
#include "system_translation.h"

namespace kelvane::test {

inline SchedulerDelay after(Scheduler* scheduler, std::chrono::milliseconds delay) {
  return afterDelay(*scheduler, delay);
}

// A batch answer: the responses, or the service's error text.
using FakeTranslationAnswer = std::expected<QList<KVTranslationResponse>, QString>;

class FakeSystemTranslationSession final : public SystemTranslationSession {
 public:
  std::function<FakeTranslationAnswer(const QList<KVTranslationRequest>&)> answer;
  // Set: the answer waits on the test's scheduler that long.
  Scheduler* scheduler = nullptr;
  std::chrono::milliseconds answerDelay{0};
  // The preparation of the pair, with the host window (returns at once, without error, when unset),
  // and the readiness it reports afterwards.
  std::function<QCoro::Task<std::expected<void, QString>>(QWidget*)> prepareWith;
  bool ready = true;
  QList<QList<KVTranslationRequest>> calls;
  KVTranslationConfig config;

  QCoro::Task<std::expected<QList<KVTranslationResponse>, QString>> translate(
      QList<KVTranslationRequest> requests) override {
    calls.append(requests);
    if (scheduler && answerDelay.count() > 0) co_await after(scheduler, answerDelay);
    if (!answer) co_return std::unexpected(QStringLiteral("no answer scripted"));
    co_return answer(requests);
  }
  QCoro::Task<std::expected<void, QString>> prepare(QWidget* host) override {
    if (!prepareWith) co_return std::expected<void, QString>();
    co_return co_await prepareWith(host);
  }
  QCoro::Task<bool> isReady() override { co_return ready; }
};

class FakeSystemTranslation final : public SystemTranslation {
 public:
  explicit FakeSystemTranslation(QStringList identifiers = {}, Scheduler* scheduler = nullptr) : scheduler_(scheduler) {
    for (const QString& identifier : identifiers) languages.append(KVLanguage(identifier));
  }

  QList<KVLanguage> languages;
  // Zero: the list comes at once; otherwise after this long on the scheduler.
  std::chrono::milliseconds languagesDelay{0};
  // Pair answers by "from>to" (minimal identifiers); anything else gets `otherPairs`.
  QHash<QString, KVAvailabilityStatus> pairs;
  KVAvailabilityStatus otherPairs = KVAvailabilityStatus::supported;
  // Pair answers come on a later turn of the scheduler, as a service's would, instead of at once.
  bool pairsOnLaterTurn = false;
  // Text queries fail with this text when set.
  std::optional<QString> textQueryError;
  KVAvailabilityStatus textStatus = KVAvailabilityStatus::installed;
  // Text answers by target (minimal identifier), before `textStatus`.
  QHash<QString, KVAvailabilityStatus> textStatuses;

  bool isPresent = true;
  int languageCalls = 0;
  QStringList questions;  // "from>to" in the order asked

  bool present() const override { return isPresent; }

  QCoro::Task<QList<KVLanguage>> supportedLanguages() override {
    ++languageCalls;
    if (languagesDelay.count() > 0) co_await after(scheduler_, languagesDelay);
    // A copy: GCC 12 moves from a member named in co_return, which would empty the list.
    QList<KVLanguage> listed = languages;
    co_return listed;
  }

  QCoro::Task<KVAvailabilityStatus> status(KVLanguage from, KVLanguage to) override {
    const QString key = from.minimalIdentifier() + QLatin1Char('>') + to.minimalIdentifier();
    questions.append(key);
    if (pairsOnLaterTurn) co_await after(scheduler_, std::chrono::milliseconds(0));
    co_return pairs.value(key, otherPairs);
  }

  QCoro::Task<std::expected<KVAvailabilityStatus, QString>> status(QString, KVLanguage to) override {
    ++textQueries;
    if (textQueryError) co_return std::unexpected(*textQueryError);
    if (auto found = textStatuses.constFind(to.minimalIdentifier()); found != textStatuses.constEnd()) co_return *found;
    co_return textStatus;
  }

  // What each new session answers and how it prepares; every configuration asked for, in order.
  std::function<FakeTranslationAnswer(const KVTranslationConfig&, const QList<KVTranslationRequest>&)> answer;
  std::chrono::milliseconds answerDelay{0};
  std::function<QCoro::Task<std::expected<void, QString>>(QWidget*, const KVTranslationConfig&)> prepareWith;
  bool sessionsReady = true;
  QList<KVTranslationConfig> configs;
  int textQueries = 0;
  int settingsOpened = 0;

  std::unique_ptr<SystemTranslationSession> makeSession(const KVTranslationConfig& config) override {
    configs.append(config);
    auto session = std::make_unique<FakeSystemTranslationSession>();
    session->config = config;
    session->scheduler = scheduler_;
    session->answerDelay = answerDelay;
    session->ready = sessionsReady;
    if (answer)
      session->answer = [answer = answer, config](const QList<KVTranslationRequest>& requests) {
        return answer(config, requests);
      };
    if (prepareWith)
      session->prepareWith = [prepare = prepareWith, config](QWidget* host) { return prepare(host, config); };
    return session;
  }
  bool openSettings() override {
    ++settingsOpened;
    return false;
  }

 private:
  Scheduler* scheduler_;
};

}  // namespace kelvane::test
