// The kernel as an installed program meets it: a program file in a bin folder of its own, with and
// without a kernel beside it, each run in a temporary home whose log is read afterwards. Slow: the
// second run stays for the idle minute that frees its model.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "kernel_testing.h"

namespace kelvane {
namespace {

class KernelShow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(install.filePath(QStringLiteral("bin"))));
    bin = QFileInfo(install.filePath(QStringLiteral("bin"))).canonicalFilePath();
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(test::location("KELVANE_TRANSLATE_PROBE")),
                            bin + QStringLiteral("/kelvane-translate-probe")));
  }

  struct Run {
    int exitCode;
    QString out;
  };
  Run run(const QStringList& arguments) {
    QProcess probe;
    probe.setProcessEnvironment(home.environment());
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(bin + QStringLiteral("/kelvane-translate-probe"), arguments);
    // The idle minute, and a loaded machine's slack; the bound only ends a hang.
    EXPECT_TRUE(probe.waitForFinished(300'000));
    return {probe.exitCode(), QString::fromUtf8(probe.readAllStandardOutput())};
  }

  QString translateLog() { return test::translateLines(test::readLogFiles(home.logFolder())); }

  test::TemporaryHome home;
  QTemporaryDir install;
  QString bin;
};

TEST_F(KernelShow, WithoutAKernelTheInstallSaysSoOnceAndWithTheTestKernelItTranslatesAndFreesTheModel) {
  const QString kernel = bin + QStringLiteral("/libkelvane_translator.so");
  const Run none = run({});
  EXPECT_EQ(none.exitCode, 3);
  const QString missing =
      QStringLiteral("未找到 libkelvane_translator.so（候选：[\"") + kernel + QStringLiteral("\"]）");
  EXPECT_EQ(none.out, QStringLiteral("kernel: none: ") + missing + QLatin1Char('\n'));
  EXPECT_EQ(translateLog().count(QStringLiteral("[WARN] [translate] 翻译内核不可用：") + missing +
                                 QStringLiteral("——本地引擎判不可用\n")),
            1);

  ASSERT_TRUE(QFile::copy(test::kernelBuild("KELVANE_TEST_TRANSLATOR"), kernel));
  const QString fixture = QString::fromUtf8(test::location("KVT_FIXTURES")) + QStringLiteral("/zh-Hans-en");
  const Run translated = run({QStringLiteral("zh-Hans-en"), fixture, QStringLiteral("你好 世界")});
  EXPECT_EQ(translated.exitCode, 0);
  const QString build = QStringLiteral("kelvane-test-translator 1 (test build, dictionary models)");
  EXPECT_EQ(translated.out, QStringLiteral("kernel: ") + build + QStringLiteral(" at ") + kernel +
                                QStringLiteral("\ntranslation: hello world\nloaded after the idle minute: 0\n"));
  const QString log = translateLog();
  EXPECT_EQ(log.count(QStringLiteral("[INFO] [translate] 翻译内核已加载：") + build + QStringLiteral("（") + kernel +
                      QStringLiteral("）\n")),
            1);
  EXPECT_EQ(log.count(QStringLiteral("[INFO] [translate] 翻译模型已加载：zh-Hans-en，耗时 ")), 1);
  EXPECT_EQ(log.count(QStringLiteral("[INFO] [translate] 翻译模型空闲 60 s 已释放：[\"zh-Hans-en\"]\n")), 1);
  // The first run's warning stands alone: the second found its kernel.
  EXPECT_EQ(log.count(QStringLiteral("翻译内核不可用")), 1);
}

}  // namespace
}  // namespace kelvane
