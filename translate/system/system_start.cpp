/*
 * Feeds a translation overlay's model from the system translation service in a fixed order:
 * supported languages, then the target, then the menu. The coroutine holds the model through a
 * guarded pointer and gives up quietly once that is null or the caller's check says no. Menu
 * building is split in two: a plain function decides on one language from its status, and a
 * coroutine gathers the statuses, filters through that function and sorts the result.
 */
#include "system_start.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

#include "engine_selector.h"
#include "l10n.h"
#include "preferences.h"
#include "system_languages.h"
#include "toast.h"
#include "translate_requests.h"

namespace kelvane {

SystemStartServices SystemStartServices::live() {
  SystemStartServices s;
  s.service = systemTranslationService();
  s.savedTarget = [] { return savedScreenshotTargetLanguage(Preferences::standard()); };
  s.preferredLanguages = [] { return preferredLanguageIdentifiers(); };
  s.displayLocale = [] { return l10n::appLanguageCode(); };
  s.toast = [](const QString& message, QScreen* screen, double seconds) {
    KVScreenshotToast::show(message, screen, seconds);
  };
  return s;
}

std::optional<KVTranslateMenuLang> menuEntry(const KVLanguage& language,
                                             const std::optional<KVTranslateLangStatus>& status,
                                             const KVLanguage& target, const QList<KVLanguage>& supported,
                                             const QString& displayLocale) {
  // An empty status never equals `unsupported`, so a language without an answer passes here and
  // gets `needsDownload` false below. The target is compared by minimal identifier and stays
  // listed even when unsupported.
  if (status == KVTranslateLangStatus::unsupported && language.minimalIdentifier() != target.minimalIdentifier())
    return std::nullopt;
  KVTranslateMenuLang entry;
  entry.id = language.minimalIdentifier();
  entry.language = language;
  entry.displayName = translateDisplayName(language, supported, displayLocale);
  entry.needsDownload = status == KVTranslateLangStatus::needsDownload;
  return entry;
}

// The parameters are taken by value so that the coroutine's frame owns them across each wait; the
// shared pointer keeps the service alive while the questions are out.
QCoro::Task<QList<KVTranslateMenuLang>> buildMenuLanguages(std::shared_ptr<SystemTranslation> service,
                                                           QString sampleText, KVLanguage target,
                                                           QList<KVLanguage> supported, QString displayLocale) {
  // Every question is started before the first answer is awaited.
  std::vector<QCoro::Task<std::optional<KVTranslateLangStatus>>> asked;
  asked.reserve(supported.size());
  for (const KVLanguage& language : supported) asked.push_back(langStatus(*service, sampleText, language));
  QList<KVTranslateMenuLang> entries;
  for (qsizetype i = 0; i < supported.size(); ++i) {
    // Awaited in list order, whichever answer comes first, so that index i pairs each status with
    // its own language.
    const std::optional<KVTranslateLangStatus> status = co_await std::move(asked[std::size_t(i)]);
    if (auto entry = menuEntry(supported[i], status, target, supported, displayLocale)) entries.append(*entry);
  }
  QCollator collator{QLocale(QStringLiteral("zh"))};
  // Digits compare as numbers, so a name with 2 sorts before the same name with 10. Names that
  // compare equal keep the service's order, because the sort is stable.
  collator.setNumericMode(true);
  std::stable_sort(entries.begin(), entries.end(), [&](const KVTranslateMenuLang& a, const KVTranslateMenuLang& b) {
    return collator.compare(a.displayName, b.displayName) < 0;
  });
  co_return entries;
}

QCoro::Task<> startSystemTranslation(SystemStartServices s, QPointer<TranslateModel> model, QString sampleText,
                                     std::function<bool(TranslateModel*)> current, std::function<void()> close) {
  // Evaluated anew at each call, since the model can be destroyed during a wait; an empty
  // `current` leaves only that pointer test.
  const auto isCurrent = [&] { return model && (!current || current(model)); };
  if (!isCurrent()) co_return;
  // Without a service there is nothing to translate with: the overlay closes without a message.
  if (!s.service || !s.service->present()) {
    if (close) close();
    co_return;
  }
  const QList<KVLanguage> supported = co_await s.service->supportedLanguages();
  if (!isCurrent()) co_return;
  model->setSupportedLanguages(supported);
  // Named first: GCC 12 mishandles temporaries in the expression of a co_await.
  std::optional<QString> saved = s.savedTarget ? s.savedTarget() : std::nullopt;
  QStringList preferred = s.preferredLanguages ? s.preferredLanguages() : QStringList();
  const std::optional<KVLanguage> target =
      co_await systemTranslateDefaultTarget(*s.service, std::move(saved), std::move(preferred));
  if (!isCurrent()) co_return;
  if (!target) {
    // Read before `close` runs, so that the toast does not depend on the model outliving the
    // overlay.
    QScreen* screen = model->screen();
    if (close) close();
    if (s.toast) s.toast(l10n::localizedString(QStringLiteral("desktop.screenshot.translate.empty")), screen, 3);
    co_return;
  }
  // Set before the menu's statuses are asked, so the translation need not wait for them.
  model->setTarget(*target, false);
  QString locale = s.displayLocale ? s.displayLocale() : l10n::appLanguageCode();
  const QList<KVTranslateMenuLang> menu =
      co_await buildMenuLanguages(s.service, sampleText, *target, supported, std::move(locale));
  if (!isCurrent()) co_return;
  model->setMenuLanguages(menu);
}

}  // namespace kelvane
