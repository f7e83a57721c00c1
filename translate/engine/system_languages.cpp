/*
 * Questions a SystemTranslation about its languages and pairs and condenses the answers into a
 * probe verdict, a default target and a list of languages with their readiness. The probe races
 * the service against a timer over one shared ProbeState, and the first to answer settles it. The
 * list takes three passes: find a hub with an installed pair, widen the installed set from there,
 * then seek a download partner for each language left over. Pairs are queried one after another,
 * each awaited before the next.
 */
#include "system_languages.h"

#include <QHash>
#include <QSet>

#include <algorithm>

#include "translate_requests.h"

namespace kelvane {
namespace {

// Held jointly by the timer callback and the runCheck coroutine. The scheduler is borrowed, so it
// must outlive a probe that is still unanswered.
struct ProbeState {
  std::function<void(KVSystemTranslateProbe)> done;
  Scheduler* scheduler = nullptr;
  // 0 means that no timer is waiting to be cancelled.
  Scheduler::TaskId timer = 0;
  bool answered = false;

  void answer(KVSystemTranslateProbe probe) {
    if (answered) return;
    // Set before the callback runs, so a second answer arriving from inside it is dropped.
    answered = true;
    if (timer) scheduler->cancel(timer);
    // Moved out first, so whatever the callback captured is released when this call ends, even if
    // a slow service keeps the coroutine and its state alive much longer.
    auto finish = std::move(done);
    done = nullptr;
    finish(probe);
  }
};

// Parameters are taken by value because the coroutine can outlive the call that started it; the
// frame itself keeps the service alive.
QCoro::Task<> runCheck(std::shared_ptr<SystemTranslation> service, QStringList preferred,
                       std::shared_ptr<ProbeState> state) {
  const QList<KVLanguage> languages = co_await service->supportedLanguages();
  // The time-out may have answered while the list was awaited.
  if (state->answered) co_return;
  if (languages.isEmpty()) {
    state->answer(KVSystemTranslateProbe::transient);
    co_return;
  }
  const bool matched = preferredSupportedLanguage(std::nullopt, preferred, languages).has_value();
  state->answer(matched ? KVSystemTranslateProbe::available : KVSystemTranslateProbe::unavailable);
}

// When the default target is itself English, the same language can appear twice here; the hub
// search filters repeats through its `seen` set.
QList<KVLanguage> preferredList(const std::optional<KVLanguage>& defaultTarget, const QList<KVLanguage>& supported) {
  QList<KVLanguage> preferred;
  if (defaultTarget)
    if (auto match = matchSupportedLanguage(*defaultTarget, supported)) preferred.append(*match);
  if (auto english = matchSupportedLanguage(KVLanguage(QStringLiteral("en")), supported)) preferred.append(*english);
  return preferred;
}

// QSet has no stable order. Sorting makes the order of queries, and with it the partner chosen,
// repeatable between runs.
QStringList sortedIdentifiers(const QSet<QString>& identifiers) {
  QStringList sorted(identifiers.begin(), identifiers.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

}  // namespace

std::optional<KVLanguage> preferredSupportedLanguage(const std::optional<QString>& hint, const QStringList& preferred,
                                                     const QList<KVLanguage>& supported) {
  QStringList codes;
  if (hint && !hint->isEmpty()) codes << *hint;
  // With no hint and a preferred list of "fr-FR", the codes tried are "fr-FR" and then "en". The
  // order of the codes decides, not the order of the supported list.
  codes << preferred << QStringLiteral("en");
  for (const QString& code : codes)
    if (auto match = matchSupportedLanguage(KVLanguage(code), supported)) return match;
  return std::nullopt;
}

void probeSystemTranslation(std::shared_ptr<SystemTranslation> service, Scheduler& scheduler,
                            std::chrono::milliseconds timeout, QStringList preferred,
                            std::function<void(KVSystemTranslateProbe)> done) {
  auto state = std::make_shared<ProbeState>();
  state->done = std::move(done);
  state->scheduler = &scheduler;
  // Scheduled before the check starts: a service that answers without suspending settles the probe
  // inside runCheck, and the timer must already be there to cancel.
  state->timer = scheduler.schedule(timeout, [state] {
    // The task is already running, so clearing its id keeps answer from cancelling it.
    state->timer = 0;
    state->answer(KVSystemTranslateProbe::transient);
  });
  // Runs until the service answers; its frame goes with it.
  runCheck(std::move(service), std::move(preferred), state);
}

// The service is held by reference across the await, so the caller must keep it alive until the
// task finishes.
QCoro::Task<std::optional<KVLanguage>> systemTranslateDefaultTarget(SystemTranslation& service,
                                                                    std::optional<QString> saved,
                                                                    QStringList preferred) {
  const QList<KVLanguage> supported = co_await service.supportedLanguages();
  if (supported.isEmpty()) co_return std::nullopt;
  std::optional<KVLanguage> match = preferredSupportedLanguage(saved, preferred, supported);
  if (match) co_return match;
  co_return supported.first();
}

QCoro::Task<QList<KVSystemTranslateLanguage>> systemTranslateLanguages(SystemTranslation& service,
                                                                       std::optional<KVLanguage> defaultTarget) {
  const QList<KVLanguage> supported = co_await service.supportedLanguages();
  QList<KVSystemTranslateLanguage> entries;
  if (supported.isEmpty()) co_return entries;

  // Leads from a minimal identifier back to a language; of entries sharing one, the first listed
  // is kept.
  QHash<QString, KVLanguage> index;
  for (const KVLanguage& language : supported)
    if (!index.contains(language.minimalIdentifier())) index.insert(language.minimalIdentifier(), language);

  QList<KVLanguage> hubs;
  QSet<QString> seen;
  const QList<KVLanguage> hubCandidates = preferredList(defaultTarget, supported) + supported;
  for (const KVLanguage& language : hubCandidates)
    if (!seen.contains(language.minimalIdentifier())) {
      seen.insert(language.minimalIdentifier());
      hubs.append(language);
    }

  QSet<QString> installed;
  QHash<QString, KVAvailabilityStatus> hubAnswers;
  // Asks for the pairs from this hub to every other listed language and stops at the first hub
  // with an installed pair. With three different languages and nothing installed, each hub costs
  // two queries before the next is tried.
  for (const KVLanguage& hub : hubs) {
    QHash<QString, KVAvailabilityStatus> answers;
    for (const KVLanguage& other : supported) {
      if (other.sameLanguage(hub)) continue;
      const KVAvailabilityStatus status = co_await service.status(hub, other);
      // A language listed twice keeps the answer for its later entry.
      answers.insert(other.minimalIdentifier(), status);
    }
    if (!answers.values().contains(KVAvailabilityStatus::installed)) continue;
    hubAnswers = answers;
    installed.insert(hub.minimalIdentifier());
    for (auto it = answers.cbegin(); it != answers.cend(); ++it)
      if (it.value() == KVAvailabilityStatus::installed) installed.insert(it.key());
    break;
  }

  // A language the hub cannot reach may still pair with another installed language.
  if (!installed.isEmpty())
    for (const KVLanguage& language : supported) {
      const QString id = language.minimalIdentifier();
      if (installed.contains(id)) continue;
      // Just the languages the hub reported as unsupported are looked at again. A missing answer
      // defaults to installed and is skipped by the same test.
      if (hubAnswers.value(id, KVAvailabilityStatus::installed) != KVAvailabilityStatus::unsupported) continue;
      // Taken afresh for each language, so one added to the set a moment ago can serve as a source
      // for those later in the list.
      const QStringList sources = sortedIdentifiers(installed);
      for (const QString& from : sources) {
        if (from == id || !index.contains(from)) continue;
        const KVLanguage source = index.value(from);
        const KVAvailabilityStatus status = co_await service.status(source, language);
        if (status == KVAvailabilityStatus::installed) {
          installed.insert(id);
          break;
        }
        if (status == KVAvailabilityStatus::supported) break;
      }
    }

  const QList<KVLanguage> partners = preferredList(defaultTarget, supported) + supported;
  for (const KVLanguage& language : supported) {
    KVSystemTranslateLanguage entry;
    entry.language = language;
    const QString id = language.minimalIdentifier();
    if (installed.contains(id)) {
      entry.status = KVTranslateLangStatus::installed;
      entries.append(entry);
      continue;
    }
    entry.status = KVTranslateLangStatus::needsDownload;
    // Installed partners are tried first. If none fits, the search goes on through the default
    // target, English and the service's list, and pairTarget stays empty when that fails too.
    const QStringList installedIds = sortedIdentifiers(installed);
    for (const QString& to : installedIds) {
      if (to == id || !index.contains(to)) continue;
      const KVLanguage partner = index.value(to);
      // This language is the source here, the reverse of the hub pass, where it was the target.
      const KVAvailabilityStatus status = co_await service.status(language, partner);
      // An installed or a supported pair will do; `other` is turned down just as unsupported is.
      if (status != KVAvailabilityStatus::unsupported && status != KVAvailabilityStatus::other) {
        entry.pairTarget = partner;
        break;
      }
    }
    if (!entry.pairTarget)
      for (const KVLanguage& candidate : partners) {
        if (candidate.sameLanguage(language)) continue;
        const KVAvailabilityStatus status = co_await service.status(language, candidate);
        if (status != KVAvailabilityStatus::unsupported && status != KVAvailabilityStatus::other) {
          entry.pairTarget = candidate;
          break;
        }
      }
    entries.append(entry);
  }
  co_return entries;
}

}  // namespace kelvane
