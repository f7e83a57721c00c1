// The program as an install holds it: `kelvane` and `kelvane-app` side by side in a bin folder,
// started on the X display of scripts/x11-session in a temporary home, first without a kernel,
// then with the test kernel copied beside the program file. Each launch then chooses the engine of
// screenshot translation, the local one, and keeps the choice in the preferences.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "desktop_testing.h"
#include "kernel_testing.h"
#include "preferences.h"

namespace kelvane {
namespace {

using test::waitUntil;

class KernelInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(install.filePath(QStringLiteral("bin"))));
    bin = QFileInfo(install.filePath(QStringLiteral("bin"))).canonicalFilePath();
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(test::location("KELVANE_PROGRAM")), bin + QStringLiteral("/kelvane")));
    const QFileInfo full(QString::fromUtf8(test::location("KELVANE_FULL_PROGRAM")));
    ASSERT_TRUE(QFile::copy(full.filePath(), bin + QStringLiteral("/kelvane-app")));
    // The program's own modules, which its self-check loads.
    for (const QFileInfo& module :
         QDir(full.path()).entryInfoList({QStringLiteral("kelvane-module-*.so")}, QDir::Files))
      ASSERT_TRUE(QFile::copy(module.filePath(), bin + QLatin1Char('/') + module.fileName()));
  }

  // Starts the install's launcher, waits until the launch has chosen the translation engine (after
  // asking for the kernel), and ends the program; answers the translation lines of this start's
  // log, without their time stamps.
  QString startAndStop() {
    const qsizetype before = test::readLogFiles(home.logFolder()).size();
    const auto startLog = [&] { return test::readLogFiles(home.logFolder()).mid(before); };
    QProcess program;
    program.setProcessEnvironment(home.environment());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(bin + QStringLiteral("/kelvane"), {});
    EXPECT_TRUE(program.waitForStarted(60'000));
    // The choice is the launch's last word on translation: once its line is there, the launch is
    // past the kernel too.
    EXPECT_TRUE(waitUntil([&] { return startLog().contains(QStringLiteral("[translate] 截图翻译引擎：")); }, 120'000))
        << startLog().toStdString();
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(60'000));
    return test::translateLines(startLog());
  }

  test::TemporaryHome home;
  QTemporaryDir install;
  QString bin;
};

TEST_F(KernelInstall, TheLaunchSaysOnceWhetherTheKernelBesideTheProgramOpens) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  const QString kernel = bin + QStringLiteral("/libkelvane_translator.so");
  const QString without = startAndStop();
  EXPECT_EQ(
      without.count(QStringLiteral("[WARN] [translate] 翻译内核不可用：未找到 libkelvane_translator.so（候选：[\"") +
                    kernel + QStringLiteral("\"]）——本地引擎判不可用\n")),
      1);
  EXPECT_EQ(without.count(QStringLiteral("[INFO] [translate] 截图翻译引擎：local（系统可用=false 本地内核=false）\n")),
            1);
  EXPECT_EQ(without.count(QLatin1Char('\n')), 2);

  ASSERT_TRUE(QFile::copy(test::kernelBuild("KELVANE_TEST_TRANSLATOR"), kernel));
  const QString with = startAndStop();
  const QString loaded = QStringLiteral(
                             "[INFO] [translate] 翻译内核已加载：kelvane-test-translator 1 (test build, dictionary "
                             "models)（") +
                         kernel + QStringLiteral("）\n");
  const QString chosen = QStringLiteral("[INFO] [translate] 截图翻译引擎：local（系统可用=false 本地内核=true）\n");
  EXPECT_EQ(with.count(loaded), 1) << with.toStdString();
  EXPECT_EQ(with.count(chosen), 1) << with.toStdString();
  EXPECT_LT(with.indexOf(loaded), with.indexOf(chosen)) << with.toStdString();

  // The choice as kept, read by jq: exactly its four keys, the local engine, whole seconds in UTC.
  const std::optional<QString> record = Preferences(home.at(QStringLiteral("config/Kelvane/Kelvane.conf")))
                                            .string(QStringLiteral("ai.kelvane.translate.engine.v1"));
  ASSERT_TRUE(record);
  QProcess jq;
  jq.start(
      QStringLiteral("jq"),
      {QStringLiteral("-e"),
       QStringLiteral("(keys == [\"appVersion\", \"decidedAt\", \"engine\", \"osVersion\"]) and "
                      ".engine == \"local\" and (.decidedAt | test(\"^[0-9]{4}-[0-9]{2}-[0-9]{2}T"
                      "[0-9]{2}:[0-9]{2}:[0-9]{2}Z$\")) and (.osVersion | test(\"^[0-9]+[.][0-9]+[.][0-9]+$\"))")});
  ASSERT_TRUE(jq.waitForStarted(10'000));
  jq.write(record->toUtf8());
  jq.closeWriteChannel();
  ASSERT_TRUE(jq.waitForFinished(30'000));
  EXPECT_EQ(jq.exitCode(), 0) << record->toStdString() << " " << jq.readAllStandardError().toStdString();
  EXPECT_EQ(jq.readAllStandardOutput().trimmed(), QByteArray("true"));

  // The self-check of an install or an update does not ask for the kernel: not even one that
  // cannot be opened fails it.
  ASSERT_TRUE(QFile::remove(kernel));
  QFile garbage(kernel);
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write("not a shared object\n");
  garbage.close();
  const qsizetype before = test::readLogFiles(home.logFolder()).size();
  QProcess check;
  check.setProcessEnvironment(home.environment());
  check.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  check.start(bin + QStringLiteral("/kelvane"), {QStringLiteral("--self-check")});
  ASSERT_TRUE(check.waitForFinished(120'000));
  EXPECT_EQ(check.exitCode(), 0);
  EXPECT_FALSE(check.readAllStandardOutput().trimmed().isEmpty());
  EXPECT_FALSE(test::readLogFiles(home.logFolder()).mid(before).contains(QStringLiteral("[translate]")));
}

}  // namespace
}  // namespace kelvane
