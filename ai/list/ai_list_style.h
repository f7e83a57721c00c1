// What the conversation list's views share when they paint and label: the localised texts and
// the scheme they draw in.
#pragma once

#include <QString>
#include <QStringList>

#include "l10n.h"
#include "theme.h"

namespace kelvane::ailist {

inline QString text(const char* key, const QStringList& arguments = {}) {
  return arguments.isEmpty() ? l10n::localizedString(QString::fromLatin1(key))
                             : l10n::localizedString(QString::fromLatin1(key), arguments);
}

inline bool dark() { return ui::currentScheme() == ui::ColorScheme::dark; }

}  // namespace kelvane::ailist
