/*
 * Finds the path to record for later starts, falling back to the running executable when no
 * executable launcher lies beside the full program.
 */
#include "program_location.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace kelvane {

QString launcherProgramPath() {
  const QString self = QCoreApplication::applicationFilePath();
  const QFileInfo info(self);
  if (info.fileName() != QLatin1String(kFullProgramName)) return self;
  const QString launcher = info.absolutePath() + QLatin1Char('/') + QLatin1String(kLauncherProgramName);
  return QFileInfo(launcher).isExecutable() ? launcher : self;
}

}  // namespace kelvane
