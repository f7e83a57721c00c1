#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "desktop_testing.h"
#include "launch_at_login.h"
#include "preferences.h"

namespace kelvane {
namespace {

class LaunchAtLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.apply();
    place_.autostartFolder = home_.at(QStringLiteral("config/autostart"));
    place_.systemFolders = {home_.at(QStringLiteral("etc/xdg/autostart"))};
    place_.program = QStringLiteral("/opt/kelvane/bin/kelvane");
  }
  QString entry() const { return place_.autostartFolder + QStringLiteral("/kelvane.desktop"); }
  QString entryText() const { return test::readText(entry()); }

  test::TemporaryHome home_;
  LaunchAtLoginPlace place_;
};

TEST_F(LaunchAtLogin, EnablingWritesOneValidEntryOnceAndDisablingRemovesIt) {
  KELVANE_REQUIRE_TOOLS("desktop-file-validate");
  EXPECT_FALSE(launchAtLoginEnabled(place_));
  ASSERT_TRUE(setLaunchAtLogin(true, place_));
  EXPECT_TRUE(launchAtLoginEnabled(place_));
  EXPECT_EQ(entryText(), QStringLiteral("[Desktop Entry]\nType=Application\nName=Kelvane\n"
                                        "Exec=\"/opt/kelvane/bin/kelvane\"\nIcon=kelvane\nTerminal=false\n"));
  QProcess validate;
  validate.start(QStringLiteral("desktop-file-validate"), {entry()});
  ASSERT_TRUE(validate.waitForFinished(10000));
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

  // Already on: the file is left as it is.
  QFile file(entry());
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("# kept\n");
  file.close();
  ASSERT_TRUE(setLaunchAtLogin(true, place_));
  EXPECT_TRUE(entryText().endsWith(QStringLiteral("# kept\n")));

  ASSERT_TRUE(setLaunchAtLogin(false, place_));
  EXPECT_FALSE(QFileInfo::exists(entry()));
  EXPECT_TRUE(setLaunchAtLogin(false, place_));
}

TEST_F(LaunchAtLogin, EntriesSwitchedOffByTheDesktopCountAsOff) {
  ASSERT_TRUE(QDir().mkpath(place_.autostartFolder));
  struct Case {
    const char* extra;
    bool enabled;
  } cases[] = {
      {"", true},
      {"[Desktop Action x]\nHidden=true\n", true},
      {"Hidden=false\n", true},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"X-GNOME-Autostart-enabled=true\n", true},
      {"Hidden=true\n", false},
  };
  for (const Case& c : cases) {
    QFile file(entry());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray("[Desktop Entry]\nType=Application\nName=Kelvane\nExec=kelvane\n") + c.extra);
    file.close();
    EXPECT_EQ(launchAtLoginEnabled(place_), c.enabled) << c.extra;
  }
  // A hidden entry is switched on by writing ours over it.
  ASSERT_TRUE(setLaunchAtLogin(true, place_));
  EXPECT_TRUE(launchAtLoginEnabled(place_));
  EXPECT_FALSE(entryText().contains(QStringLiteral("Hidden")));
}

TEST_F(LaunchAtLogin, DisablingHidesASystemEntryOfTheSameName) {
  ASSERT_TRUE(QDir().mkpath(place_.systemFolders.first()));
  QFile system(place_.systemFolders.first() + QStringLiteral("/kelvane.desktop"));
  ASSERT_TRUE(system.open(QIODevice::WriteOnly));
  system.write("[Desktop Entry]\nType=Application\nName=Kelvane\nExec=kelvane\n");
  system.close();
  ASSERT_TRUE(setLaunchAtLogin(true, place_));
  ASSERT_TRUE(setLaunchAtLogin(false, place_));
  ASSERT_TRUE(QFileInfo::exists(entry()));
  EXPECT_TRUE(entryText().contains(QStringLiteral("\nHidden=true\n")));
  EXPECT_FALSE(launchAtLoginEnabled(place_));
}

TEST_F(LaunchAtLogin, TheExecLineStartsAProgramWhosePathHoldsQuotesAndDollars) {
  KELVANE_REQUIRE_TOOLS("gio");
  const QString folder = home_.at(QStringLiteral("dir with \"quotes\" `ticks` $HOME \\back"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString marker = home_.at(QStringLiteral("started"));
  place_.program = folder + QStringLiteral("/my kelvane");
  QFile stub(place_.program);
  ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
  stub.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$0\" > '%1'\n").arg(marker).toUtf8());
  stub.close();
  stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ASSERT_TRUE(setLaunchAtLogin(true, place_));

  QProcess gio;
  gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), entry()});
  ASSERT_TRUE(gio.waitForFinished(10000));
  EXPECT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
  ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(marker).size() > 0; }, 10000));
  EXPECT_EQ(test::readText(marker).trimmed(), place_.program);
}

TEST_F(LaunchAtLogin, RefusesWhatNoEntryCanHoldOrNoFolderTakes) {
  place_.program = QStringLiteral("/opt/kelvane\n[Desktop Entry]\nExec=rm -rf ~/bin");
  EXPECT_FALSE(setLaunchAtLogin(true, place_));
  EXPECT_FALSE(QFileInfo::exists(entry()));
  place_.program = QStringLiteral("/a\rb");
  EXPECT_FALSE(setLaunchAtLogin(true, place_));

  // A folder nothing can be written into, even by root: a file stands where the folder belongs.
  place_.program = QStringLiteral("/opt/kelvane/bin/kelvane");
  place_.autostartFolder = home_.at(QStringLiteral("blocked/autostart"));
  QFile blocker(home_.at(QStringLiteral("blocked")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(setLaunchAtLogin(true, place_));

  // The once-only flag is set although the entry could not be written.
  applyLaunchAtLoginDefault(place_);
  EXPECT_EQ(Preferences::standard().boolean(QStringLiteral("ai.kelvane.launchAtLogin.defaultApplied.v1")), true);
  EXPECT_FALSE(launchAtLoginEnabled(place_));
}

TEST_F(LaunchAtLogin, TheDefaultIsAppliedOnTheFirstLaunchOnly) {
  applyLaunchAtLoginDefault(place_);
  EXPECT_EQ(Preferences::standard().boolean(QStringLiteral("ai.kelvane.launchAtLogin.defaultApplied.v1")), true);
  EXPECT_TRUE(launchAtLoginEnabled(place_));
  // The user switches it off; the next launch leaves that alone.
  ASSERT_TRUE(setLaunchAtLogin(false, place_));
  applyLaunchAtLoginDefault(place_);
  EXPECT_FALSE(launchAtLoginEnabled(place_));
}

}  // namespace
}  // namespace kelvane
