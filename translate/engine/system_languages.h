// What the rest of screenshot translation learns about the system service: whether it is usable
// (the probe the engine choice runs), the default target language, and the service's languages with
// their readiness and, for one not ready, the partner of the pair to download.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "clock.h"
#include "language_identity.h"
#include "system_translation.h"

namespace kelvane {

enum class KVSystemTranslateProbe { available, unavailable, transient };

struct KVSystemTranslateLanguage {
  KVLanguage language;
  KVTranslateLangStatus status = KVTranslateLangStatus::needsDownload;
  std::optional<KVLanguage> pairTarget;
  QString id() const { return language.minimalIdentifier(); }
  bool operator==(const KVSystemTranslateLanguage&) const = default;
};

// The first of: the hint (when not empty), each preferred identifier, "en", that stands for one of
// the supported languages.
std::optional<KVLanguage> preferredSupportedLanguage(const std::optional<QString>& hint, const QStringList& preferred,
                                                     const QList<KVLanguage>& supported);

// Asks the service for its languages and answers through `done` exactly once, on the scheduler's
// thread: available when one of them matches a preferred language or English, unavailable when none
// does, transient when the list is empty or no answer came within `timeout`. The answer is given as
// soon as it is known; a late list is ignored, so a service that never answers costs the time-out
// and nothing more.
void probeSystemTranslation(std::shared_ptr<SystemTranslation> service, Scheduler& scheduler,
                            std::chrono::milliseconds timeout, QStringList preferred,
                            std::function<void(KVSystemTranslateProbe)> done);

// The saved hint's language, else a preferred one, else the first the service lists; none when it
// lists nothing.
QCoro::Task<std::optional<KVLanguage>> systemTranslateDefaultTarget(SystemTranslation& service,
                                                                    std::optional<QString> saved,
                                                                    QStringList preferred);

// One entry per language the service lists, in its order. A language is installed when it is the
// hub (the first candidate with an installed pair: the default target, English, then the list), when
// the hub's pair towards it is installed, or when a pair from an installed language to it is;
// every other one needs a download, with the first partner whose pair is not unsupported.
QCoro::Task<QList<KVSystemTranslateLanguage>> systemTranslateLanguages(SystemTranslation& service,
                                                                       std::optional<KVLanguage> defaultTarget);

}  // namespace kelvane
