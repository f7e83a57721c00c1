// The small questions screenshot translation asks the system service: the readiness of a pair (for
// an explicit source, or for a text whose source the service detects), the service's language that
// stands for a language, and one batch translation of a capture's units written back onto its
// recognised lines. Nothing is kept between calls.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <expected>
#include <optional>
#include <vector>

#include "language_identity.h"
#include "ocr_result.h"
#include "system_translation.h"

namespace kelvane {

// None when the query failed.
QCoro::Task<std::optional<KVAvailabilityStatus>> installStatus(SystemTranslation& service, QString text,
                                                               KVLanguage target);
QCoro::Task<std::optional<KVTranslateLangStatus>> langStatus(SystemTranslation& service, QString text,
                                                             KVLanguage target);
QCoro::Task<KVTranslateLangStatus> pairStatus(SystemTranslation& service, KVLanguage source, KVLanguage target);

// The element of `supported` that stands for `language`: the same maximal identifier, else the same
// code and script (when the language has a script), else the same code; the first in list order.
std::optional<KVLanguage> matchSupportedLanguage(const KVLanguage& language, const QList<KVLanguage>& supported);

// The unit index a response names: "u" and ASCII digits only, below `count`; none otherwise.
std::optional<int> unitIndexOfClientIdentifier(const QString& identifier, int count);

struct KVUnitTranslations {
  QHash<QUuid, QString> byLine;
  int multiLineCount = 0;  // answers matched to a unit of two or more lines
};

// One request per unit ("u<index>", the lines' texts joined), sent in one call; the answers are
// matched by identifier, in the order the session gives them. The session's error is passed on.
QCoro::Task<std::expected<KVUnitTranslations, QString>> translateUnits(SystemTranslationSession& session,
                                                                       std::vector<std::vector<KVOCRLine>> units);

}  // namespace kelvane
