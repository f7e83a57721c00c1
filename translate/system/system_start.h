// The system engine's start for one overlay, once the capture's text is recognised: the service's
// languages go into the model, the default target is set (which starts the overlay's translation)
// and the target-language menu is built, each language marked when the service still has to
// download it. Every step after a wait first checks that the overlay still shows this model.
#pragma once

#include <QList>
#include <QPointer>
#include <QScreen>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "system_translation.h"
#include "translate_model.h"

namespace kelvane {

struct SystemStartServices {
  std::shared_ptr<SystemTranslation> service;
  // The target the user last chose, the system's preferred languages, the interface language that
  // names the menu's languages.
  std::function<std::optional<QString>()> savedTarget;
  std::function<QStringList()> preferredLanguages;
  std::function<QString()> displayLocale;
  std::function<void(const QString& text, QScreen* screen, double seconds)> toast;

  static SystemStartServices live();
};

// `current`: whether the overlay still shows the model; `close` closes the overlay.
QCoro::Task<> startSystemTranslation(SystemStartServices services, QPointer<TranslateModel> model, QString sampleText,
                                     std::function<bool(TranslateModel*)> current, std::function<void()> close);

// One entry per supported language whose status allows it (the target always), the statuses asked
// all at once, sorted by the shown names in Chinese collation.
QCoro::Task<QList<KVTranslateMenuLang>> buildMenuLanguages(std::shared_ptr<SystemTranslation> service,
                                                           QString sampleText, KVLanguage target,
                                                           QList<KVLanguage> supported, QString displayLocale);

// The entry of one candidate: none when the service cannot translate the sample into it, unless it
// is the target; a candidate without an answer is listed as not needing a download.
std::optional<KVTranslateMenuLang> menuEntry(const KVLanguage& language,
                                             const std::optional<KVTranslateLangStatus>& status,
                                             const KVLanguage& target, const QList<KVLanguage>& supported,
                                             const QString& displayLocale);

}  // namespace kelvane
