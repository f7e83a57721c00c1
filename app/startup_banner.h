// The three lines the program logs when it starts (level info, category "boot"):
//   ──────── 启动 Kelvane 0.1.0(412.e520515) edition=cn arch=x86_64 ────────
//   bundle=/usr/bin/kelvane translocated=false
//   os=Debian GNU/Linux 12 (bookworm) lang=zh-CN 设备码=<install id>
#pragma once

#include <QString>
#include <QStringList>

namespace kelvane {

struct StartupBannerInfo {
  QString version;  // empty shows as an em dash
  QString build;    // likewise
  QString edition;
  QString architecture;
  QString executablePath;
  bool translocated = false;
  QString operatingSystem;
  QString language;  // empty shows as an em dash
  QString installId;
};

QStringList startupBannerLines(const StartupBannerInfo& info);

// The running program's values; asks for the install id, making one on first use.
StartupBannerInfo currentStartupBannerInfo();

// The system's name from an os-release file: PRETTY_NAME, else NAME and VERSION_ID; empty when the
// file says nothing.
QString osReleaseName(const QString& path = QStringLiteral("/etc/os-release"));

void logStartupBanner();

}  // namespace kelvane
