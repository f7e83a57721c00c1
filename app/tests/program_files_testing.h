// Running the program's files in the app tests: a program's run to its end, and the libraries a
// file names in its dynamic section.
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace kelvane::test {

struct Finished {
  int status = -1;
  QString out;
  QString err;
};

// The program's exit status and output; status -1 when it crashed or ran past `timeoutMs`.
inline Finished runToEnd(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                         int timeoutMs = 30000) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromLocal8Bit(process.readAllStandardOutput()),
          QString::fromLocal8Bit(process.readAllStandardError())};
}

// The libraries a file names in its dynamic section, read with readelf (not the loader).
inline QStringList neededLibraries(const QString& file) {
  const Finished dynamic = runToEnd(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
  QStringList names;
  static const QRegularExpression needed(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
  for (auto it = needed.globalMatch(dynamic.out); it.hasNext();) names << it.next().captured(1);
  return names;
}

}  // namespace kelvane::test
