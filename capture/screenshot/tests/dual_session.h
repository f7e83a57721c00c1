// Tests that need two monitors run their own program again on the two-output X server of
// scripts/x11-dual-session (DUMMY0 1920×1080 at the left, DUMMY1 3840×2160 to its right): once for
// each ratio of the second display, the first staying at 1 (KELVANE_SECOND_RATIO tells the inner
// run).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <initializer_list>

#include "desktop_testing.h"
#include "locations.h"

namespace kelvane::test {

// The outer run: the inner one under each ratio of the second display, which must pass its one
// test.
inline void runOnDualSession(const char* innerVariable, std::initializer_list<const char*> ratios = {"1", "2"}) {
  KELVANE_REQUIRE_TOOLS("Xorg", "xrandr", "openbox", "xdotool", "dbus-run-session");
  KELVANE_REQUIRE(QFileInfo::exists(QStringLiteral("/usr/lib/xorg/modules/drivers/dummy_drv.so"))
                      ? std::string()
                      : std::string("xserver-xorg-video-dummy"));
  for (const char* ratio : ratios) {
    SCOPED_TRACE(ratio);
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(innerVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("KELVANE_SECOND_RATIO"), QString::fromLatin1(ratio));
    env.insert(QStringLiteral("QT_SCREEN_SCALE_FACTORS"), QStringLiteral("DUMMY0=1;DUMMY1=%1").arg(ratio));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(
        QString::fromUtf8(kelvane::test::location("KELVANE_SOURCE_DIR")) + QStringLiteral("/scripts/x11-dual-session"),
        {QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(inner.waitForFinished(120000));
    const QString out = QString::fromUtf8(inner.readAll());
    EXPECT_EQ(inner.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
  }
}

// main() of such a test: the suites matching `innerFilter` run inside the dual session (with a
// QApplication), those of `outerFilter` in the test run.
inline int dualSessionMain(int argc, char** argv, const char* innerVariable, const char* innerFilter,
                           const char* outerFilter) {
  const bool inner = qEnvironmentVariableIsSet(innerVariable);
  ::testing::GTEST_FLAG(filter) = inner ? innerFilter : outerFilter;
  ::testing::InitGoogleTest(&argc, argv);
  if (!inner || ::testing::GTEST_FLAG(list_tests)) {
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace kelvane::test
