// The pure rules behind the local engine's overlay controls: the name shown for a language, the
// result hint, the language-pack bar's figures and the language menu's lists. Each reads the
// session and the packs as they are now and keeps nothing.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "local_langpacks.h"
#include "local_session.h"

namespace kelvane::local_rules {

// The language's name in the interface language, else the catalog's English name, else the code.
QString displayName(const QString& code, const TranslateLangPacks& packs);
// The names of `codes`, in order, joined with the list separator text.
QString joinedNames(const QStringList& codes, const TranslateLangPacks& packs);
// The sum of the catalog's download sizes of `codes`; a code the catalog lacks adds nothing.
int64_t downloadBytes(const QStringList& codes, const TranslateLangPacks& packs);

struct Hint {
  QString text;
  std::optional<QString> link;
  bool operator==(const Hint&) const = default;
};
// The hint under a finished local translation: the followed download's progress or interruption,
// else the partially missing languages that still lack a pack with a link to fetch them.
std::optional<Hint> localResultHint(const TranslateLocalSession& session, const TranslateLangPacks& packs);

// The language-pack bar. The download size of the session's missing languages.
int64_t missingDownloadBytes(const TranslateLocalSession& session, const TranslateLangPacks& packs);
// The first missing language, in order, whose download is waiting, running, interrupted or being
// verified, with its phase.
std::optional<std::pair<QString, TranslateLocalDownloadPhase>> activeMissingDownload(
    const TranslateLocalSession& session, const TranslateLangPacks& packs);
// Whether a ready language other than the target and the single source exists.
bool hasOtherReadyLanguage(const TranslateLocalSession& session, const TranslateLangPacks& packs);
// The bar's hint line.
QString packBarHintText(const TranslateLocalSession& session, const TranslateLangPacks& packs);

// The language menu. The downloaded section: the base language, "en", the catalog's ready
// languages, then a ready target the catalog does not list.
QStringList downloadedCodes(const TranslateLocalSession& session, const TranslateLangPacks& packs);
// The downloadable section: catalog languages with a direction missing ("en" only while nothing is
// installed).
std::vector<LangPackInfo> availablePacks(const TranslateLangPacks& packs);
// The followed download while it is queued, running or being verified.
std::optional<QString> activeDownloadCode(const TranslateLocalSession& session, const TranslateLangPacks& packs);
// The height of the downloadable list: 30 a row, 70 more with a notice, at most 178.
int availableListHeight(int count, bool withNotice);

}  // namespace kelvane::local_rules
