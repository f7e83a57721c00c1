#include "startup_banner.h"

#include <QFile>
#include <QLocale>
#include <QSysInfo>

#include "build_info.h"
#include "log.h"
#include "preferences.h"
#include "program_location.h"

namespace kelvane {

namespace {

const QString kDash = QStringLiteral("—");

QString orDash(const QString& s) { return s.isEmpty() ? kDash : s; }

// A value of an os-release line: the shell quoting it may carry taken off.
QString unquote(QString value) {
  if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))) &&
      value.endsWith(value[0]))
    value = value.mid(1, value.size() - 2);
  value.replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
  return value;
}

QString executableArchitecture() {
#if defined(__x86_64__)
  return QStringLiteral("x86_64");
#elif defined(__aarch64__)
  return QStringLiteral("arm64");
#else
  return QSysInfo::buildCpuArchitecture();
#endif
}

}  // namespace

QStringList startupBannerLines(const StartupBannerInfo& info) {
  const QString rule = QStringLiteral("────────");
  return {
      rule + QStringLiteral(" 启动 Kelvane ") + orDash(info.version) + QLatin1Char('(') + orDash(info.build) +
          QStringLiteral(") edition=") + info.edition + QStringLiteral(" arch=") + info.architecture +
          QLatin1Char(' ') + rule,
      QStringLiteral("bundle=") + info.executablePath + QStringLiteral(" translocated=") +
          (info.translocated ? QStringLiteral("true") : QStringLiteral("false")),
      QStringLiteral("os=") + orDash(info.operatingSystem) + QStringLiteral(" lang=") + orDash(info.language) +
          QStringLiteral(" 设备码=") + info.installId,
  };
}

QString osReleaseName(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QString pretty, name, version;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (line.startsWith(QLatin1Char('#')) || eq <= 0) continue;
    const QString key = line.left(eq);
    const QString value = unquote(line.mid(eq + 1));
    if (key == QLatin1String("PRETTY_NAME")) pretty = value;
    if (key == QLatin1String("NAME")) name = value;
    if (key == QLatin1String("VERSION_ID")) version = value;
  }
  if (!pretty.isEmpty()) return pretty;
  return (name + QLatin1Char(' ') + version).trimmed();
}

StartupBannerInfo currentStartupBannerInfo() {
  StartupBannerInfo info;
  info.version = QString::fromUtf8(kelvaneVersion());
  info.build = QString::fromUtf8(kelvaneBuild());
  info.edition = QStringLiteral("cn");
  info.architecture = executableArchitecture();
  info.executablePath = launcherProgramPath();
  // Nothing moves a program aside to run it here, as some systems do with downloaded ones.
  info.translocated = false;
  info.operatingSystem = osReleaseName();
  if (info.operatingSystem.isEmpty()) info.operatingSystem = QSysInfo::prettyProductName();
  info.language = QLocale::system().uiLanguages().value(0);
  info.installId = appInstallIdentifier();
  return info;
}

void logStartupBanner() {
  for (const QString& line : startupBannerLines(currentStartupBannerInfo()))
    appLog(KVLogLevel::info, line, QStringLiteral("boot"));
}

}  // namespace kelvane
