/*
 * Puts the overlay's questions to the system translation service and brings its answers into the
 * program's own terms. The status calls reduce an availability answer to a language status, and
 * translateUnits sends a capture's units as one batch, then uses the returned identifiers to find
 * the lines an answer belongs to. The service and session are held by reference across co_await,
 * so they must outlive the task; the other arguments are taken by value and live in the
 * coroutine's frame.
 */
#include "translate_requests.h"

#include "ocr_grouping.h"
#include "translation_units.h"

namespace kelvane {

QCoro::Task<std::optional<KVAvailabilityStatus>> installStatus(SystemTranslation& service, QString text,
                                                               KVLanguage target) {
  const std::expected<KVAvailabilityStatus, QString> answer = co_await service.status(text, target);
  // The error text is dropped here; callers learn just that the query failed, not why.
  if (!answer) co_return std::nullopt;
  co_return *answer;
}

QCoro::Task<std::optional<KVTranslateLangStatus>> langStatus(SystemTranslation& service, QString text,
                                                             KVLanguage target) {
  const std::optional<KVAvailabilityStatus> status = co_await installStatus(service, text, target);
  if (!status) co_return std::nullopt;
  co_return langStatusOf(*status);
}

QCoro::Task<KVTranslateLangStatus> pairStatus(SystemTranslation& service, KVLanguage source, KVLanguage target) {
  const KVAvailabilityStatus status = co_await service.status(source, target);
  co_return langStatusOf(status);
}

std::optional<KVLanguage> matchSupportedLanguage(const KVLanguage& language, const QList<KVLanguage>& supported) {
  if (!language.languageCode()) return std::nullopt;
  const QString& code = *language.languageCode();
  for (const KVLanguage& candidate : supported)
    if (candidate.maximalIdentifier() == language.maximalIdentifier()) return candidate;
  // Two missing scripts would compare equal and favour candidates without one, so a language
  // without a script skips to the match by code.
  if (language.script())
    for (const KVLanguage& candidate : supported)
      if (candidate.languageCode() == code && candidate.script() == language.script()) return candidate;
  // Script and region may differ in this last step: "pt-BR" can be answered by a listed "pt-PT".
  for (const KVLanguage& candidate : supported)
    if (candidate.languageCode() == code) return candidate;
  return std::nullopt;
}

std::optional<int> unitIndexOfClientIdentifier(const QString& identifier, int count) {
  // The identifiers come back from the service: only the exact form this program sends is taken,
  // and the number is built digit by digit, stopping before it could pass the unit count.
  if (identifier.size() < 2 || identifier.at(0) != QLatin1Char('u')) return std::nullopt;
  qint64 index = 0;
  for (qsizetype i = 1; i < identifier.size(); ++i) {
    const QChar c = identifier.at(i);
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    index = index * 10 + (c.unicode() - u'0');
    // Checked after each digit: with a count of 10, "u12" passes 1 and stops at 12. The index is
    // below count before the next multiplication, so it cannot overflow, and a count of 0 refuses
    // even "u0".
    if (index >= count) return std::nullopt;
  }
  return static_cast<int>(index);
}

QCoro::Task<std::expected<KVUnitTranslations, QString>> translateUnits(SystemTranslationSession& session,
                                                                       std::vector<std::vector<KVOCRLine>> units) {
  QList<KVTranslationRequest> requests;
  for (std::size_t i = 0; i < units.size(); ++i) {
    QStringList texts;
    for (const KVOCRLine& line : units[i]) texts << line.text;
    KVTranslationRequest request;
    request.sourceText = KVOCR::joinLines(texts);
    // The number is the unit's position, so "u2" leads back to units[2] whatever order the answers
    // come in.
    request.clientIdentifier = QLatin1String("u") + QString::number(i);
    requests.append(request);
  }
  const std::expected<QList<KVTranslationResponse>, QString> responses = co_await session.translate(requests);
  if (!responses) co_return std::unexpected(responses.error());
  KVUnitTranslations result;
  render::LineTranslations written;
  for (const KVTranslationResponse& response : *responses) {
    if (!response.clientIdentifier) continue;
    const std::optional<int> index = unitIndexOfClientIdentifier(*response.clientIdentifier, int(units.size()));
    if (!index) continue;
    const std::vector<KVOCRLine>& unit = units[std::size_t(*index)];
    // Counts answers rather than units: two answers naming the same unit add two.
    if (unit.size() >= 2) ++result.multiLineCount;
    render::assignUnitTranslation(response.targetText, unit, written);
  }
  // Units whose answer was missing or not recognised were never passed on for writing, so a
  // partial reply still succeeds with fewer lines.
  for (auto it = written.begin(); it != written.end(); ++it) result.byLine.insert(it->first, it->second);
  co_return result;
}

}  // namespace kelvane
