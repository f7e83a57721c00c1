// Qt's own texts (the standard dialogs' buttons and labels) in the interface language, which is
// fixed to Chinese (l10n.h).
#pragma once

#include <QString>

namespace kelvane::l10n {

// Installs Qt's Chinese translations ("qt_zh_CN", else "qtbase_zh_CN") from `folder`, Qt's
// translations folder when empty, into the running application. True when installed; a missing or
// unreadable file is logged and leaves Qt's texts as they are.
bool installQtTranslations(const QString& folder = {});

}  // namespace kelvane::l10n
