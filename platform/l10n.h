// Localisation: every user-visible text is a key looked up in the Chinese string table; the key
// itself is the fallback. Placeholders in the table are %1, %2, ... in argument order.
#pragma once

#include <QString>
#include <QStringList>

namespace kelvane::l10n {

// The table text of `key` with its placeholders filled, or the key when the table lacks it.
QString localizedString(const QString& key, const QStringList& arguments = {});

// True when the table holds `key`.
bool hasKey(const QString& key);

// Number of distinct placeholders (%1..%9) in the table text of `key`; -1 when absent.
int placeholderCount(const QString& key);

}  // namespace kelvane::l10n
