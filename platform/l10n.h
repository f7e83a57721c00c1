// Localisation: every user-visible text is a key looked up in the Chinese string table; the key
// itself is the fallback. Placeholders in the table are %1..%9, filled in one pass from a list of
// strings (numbers arrive already formatted). The interface language is fixed to Chinese.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kelvane::l10n {

// "zh": the language of the table and of every formatting locale.
QString appLanguageCode();

// The table text of `key` as it stands, or the key when the table lacks it.
QString localizedString(const QString& key);

// The table text of `key` with its placeholders filled, or the key when the table lacks it. When
// the number of arguments differs from the text's placeholders a warning is logged (once per
// key); a placeholder without an argument stays as it is.
QString localizedString(const QString& key, const QStringList& arguments);

// True when the table holds `key`.
bool hasKey(const QString& key);

// Number of distinct placeholders (%1..%9) in the table text of `key`; -1 when absent.
int placeholderCount(const QString& key);

// The stored app-language code ("ai.kelvane.appLanguage.v1"), trimmed; blank or missing is none.
// Shown in the settings; the lookup above does not depend on it.
std::optional<QString> loadAppLanguagePreference();

}  // namespace kelvane::l10n
