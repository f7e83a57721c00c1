/*
 * Checks the three lines logged at start, first as text built from a filled-in struct, then as the
 * entries that reach the log. The first test needs no application object, the second feeds small
 * os-release files to the name reader, and the last runs the whole path over a temporary home: the
 * banner is logged, the log read back, and its values compared with the preferences and the
 * running program.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "build_info.h"
#include "desktop_testing.h"
#include "preferences.h"
#include "startup_banner.h"

namespace kelvane {
namespace {

TEST(StartupBanner, LinesFromValuesWithDashesForWhatIsMissing) {
  StartupBannerInfo info;
  info.version = QStringLiteral("0.1.0");
  info.build = QStringLiteral("412.e520515");
  info.edition = QStringLiteral("cn");
  info.architecture = QStringLiteral("x86_64");
  info.executablePath = QStringLiteral("/usr/bin/kelvane");
  info.operatingSystem = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
  info.language = QStringLiteral("zh-CN");
  info.installId = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  EXPECT_EQ(
      startupBannerLines(info),
      (QStringList{
          QStringLiteral("──────── 启动 Kelvane 0.1.0(412.e520515) edition=cn arch=x86_64 ────────"),
          QStringLiteral("bundle=/usr/bin/kelvane translocated=false"),
          QStringLiteral("os=Debian GNU/Linux 12 (bookworm) lang=zh-CN 设备码=1b4e28ba-2fa1-11d2-883f-0016d3cca427")}));

  // Cleared values each become a dash while the layout stays, so an empty version and build give
  // "—(—)" rather than "()".
  info.version.clear();
  info.build.clear();
  info.language.clear();
  const QStringList bare = startupBannerLines(info);
  EXPECT_EQ(bare[0], QStringLiteral("──────── 启动 Kelvane —(—) edition=cn arch=x86_64 ────────"));
  EXPECT_TRUE(bare[2].contains(QStringLiteral(" lang=— ")));
}

TEST(StartupBanner, ReadsTheSystemNameFromOsRelease) {
  QTemporaryDir dir;
  // Each call truncates the same file, and the QFile closes as the lambda returns, so the text is
  // on disk before osReleaseName opens the path.
  const auto write = [&](const QByteArray& text) {
    QFile f(dir.filePath(QStringLiteral("os-release")));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    return f.fileName();
  };
  EXPECT_EQ(osReleaseName(write(
                "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n")),
            QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
  // With no PRETTY_NAME, NAME and VERSION_ID are joined by a space; single-quoted and bare values
  // both parse.
  EXPECT_EQ(osReleaseName(write("# comment\nNAME='Fedora Linux'\nVERSION_ID=40\n")), QStringLiteral("Fedora Linux 40"));
  EXPECT_EQ(osReleaseName(write("")), QString());
  EXPECT_EQ(osReleaseName(dir.filePath(QStringLiteral("missing"))), QString());
}

TEST(StartupBanner, LogsThreeBootLinesWithTheStoredInstallIdentifier) {
  testing::TemporaryHome home;
  home.apply();
  // QCoreApplication keeps references to argc and argv, so they are declared before it and outlive
  // it.
  int argc = 1;
  char name[] = "kelvane-banner-test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  logStartupBanner();
  const QString log = testing::loggedText(home);

  // Read after logging: an absent key becomes an empty string and fails the next check.
  const QString id = Preferences::standard().string(QStringLiteral("ai.kelvane.installId.v1")).value_or(QString());
  EXPECT_FALSE(id.isEmpty());
  const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  for (const QString& line : lines) EXPECT_TRUE(line.contains(QStringLiteral(" [INFO] [boot] "))) << line.toStdString();
  EXPECT_TRUE(lines[0].contains(QStringLiteral("启动 Kelvane %1(").arg(QString::fromUtf8(kelvaneVersion()))));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("bundle=") + QCoreApplication::applicationFilePath() +
                                QStringLiteral(" translocated=false")));
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" 设备码=") + id));
  const QString os = osReleaseName();
  // The name depends on the machine, so it is compared only where one is found.
  if (!os.isEmpty()) {
    EXPECT_TRUE(lines[2].contains(QStringLiteral("os=") + os + QStringLiteral(" lang=")));
  }
}

}  // namespace
}  // namespace kelvane
