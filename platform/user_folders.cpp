/*
 * Asks Qt for the folder at each call and builds a path under the home folder when Qt returns
 * none.
 */
#include "user_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace kelvane::user_folders {

namespace {

QString named(QStandardPaths::StandardLocation location, const QString& otherwise) {
  const QStringList found = QStandardPaths::standardLocations(location);
  // Qt lists locations by priority, so the first entry wins; an empty one counts as none.
  if (!found.isEmpty() && !found.first().isEmpty()) return found.first();
  return QDir::homePath() + QLatin1Char('/') + otherwise;
}

}  // namespace

QString downloads() { return named(QStandardPaths::DownloadLocation, QStringLiteral("Downloads")); }

QString pictures() { return named(QStandardPaths::PicturesLocation, QStringLiteral("Pictures")); }

}  // namespace kelvane::user_folders
