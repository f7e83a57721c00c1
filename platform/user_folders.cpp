#include "user_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace kelvane::user_folders {

QString downloads() {
  const QStringList found = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
  if (!found.isEmpty() && !found.first().isEmpty()) return found.first();
  return QDir::homePath() + QStringLiteral("/Downloads");
}

}  // namespace kelvane::user_folders
