// A scripted system translation service for the engine tests: its languages (answered at once, after
// a delay on the test's scheduler, or never), its pair statuses, failing text queries, and a
// session whose answers the test writes. Every pair question is counted. Lives in the test tree
// only; the program always runs with the absent service.
#pragma once

#include <QHash>
#include <QStringList>

#include <coroutine>

#include "clock.h"
#include "system_translation.h"

namespace kelvane::test {

// `co_await after(scheduler, delay)`: resumes on the scheduler when the delay has passed.
struct SchedulerDelay {
  Scheduler* scheduler;
  std::chrono::milliseconds delay;
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> waiting) const {
    scheduler->schedule(delay, [waiting] { waiting.resume(); });
  }
  void await_resume() const {}
};

inline SchedulerDelay after(Scheduler* scheduler, std::chrono::milliseconds delay) {
  return SchedulerDelay{scheduler, delay};
}

class FakeSystemTranslationSession final : public SystemTranslationSession {
 public:
  std::function<std::expected<QList<KVTranslationResponse>, QString>(const QList<KVTranslationRequest>&)> answer;
  QList<QList<KVTranslationRequest>> calls;

  QCoro::Task<std::expected<QList<KVTranslationResponse>, QString>> translate(
      QList<KVTranslationRequest> requests) override {
    calls.append(requests);
    co_return answer(requests);
  }
  QCoro::Task<std::expected<void, QString>> prepare(QWidget*) override { co_return std::expected<void, QString>(); }
  QCoro::Task<bool> isReady() override { co_return true; }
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
  // Text queries fail with this text when set.
  std::optional<QString> textQueryError;
  KVAvailabilityStatus textStatus = KVAvailabilityStatus::installed;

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
    co_return pairs.value(key, otherPairs);
  }

  QCoro::Task<std::expected<KVAvailabilityStatus, QString>> status(QString, KVLanguage) override {
    if (textQueryError) co_return std::unexpected(*textQueryError);
    co_return textStatus;
  }

  std::unique_ptr<SystemTranslationSession> makeSession(const KVTranslationConfig&) override {
    return std::make_unique<FakeSystemTranslationSession>();
  }
  bool openSettings() override { return false; }

 private:
  Scheduler* scheduler_;
};

}  // namespace kelvane::test
