/*
 * Loads a Chinese Qt catalogue and installs it in the running application; without an application
 * object, or when neither catalogue loads, it logs a warning and returns false.
 */
#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

#include "log.h"

namespace kelvane::l10n {

bool installQtTranslations(const QString& folder) {
  const QString where = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  QCoreApplication* app = QCoreApplication::instance();
  auto translator = std::make_unique<QTranslator>();
  // "qt_zh_CN" gathers the catalogues of every Qt module; the base module's alone covers the
  // standard dialogs.
  const bool loaded =
      translator->load(QStringLiteral("qt_zh_CN"), where) || translator->load(QStringLiteral("qtbase_zh_CN"), where);
  if (loaded && app != nullptr && QCoreApplication::installTranslator(translator.get())) {
    // installTranslator() does not take ownership, so the application becomes the parent;
    // otherwise the translator would be destroyed on return and its texts would go with it.
    translator.release()->setParent(app);
    appLog(KVLogLevel::info, QStringLiteral("已加载 Qt 自带的中文翻译 folder=") + where, QStringLiteral("l10n"));
    return true;
  }
  appLog(KVLogLevel::warn,
         QStringLiteral("Qt 自带的中文翻译未加载，标准对话框保持英文（需要 qt6-translations-l10n） folder=") + where,
         QStringLiteral("l10n"));
  return false;
}

}  // namespace kelvane::l10n
