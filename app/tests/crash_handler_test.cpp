#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

#include "desktop_testing.h"
#include "locations.h"

namespace kelvane {
namespace {

struct CrashCase {
  const char* mode;
  int signal;           // how the process must end
  const char* heading;  // what follows "未捕获异常 "
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.mode; }

class CrashHandlerTest : public ::testing::TestWithParam<CrashCase> {};

// The probe dies 40 calls deep; the report keeps 24 frames of that stack.
TEST_P(CrashHandlerTest, LeavesTheEntryInTheDaysLogAndACrashFileThenDiesAsItWould) {
  const CrashCase& c = GetParam();
  test::TemporaryHome home;
  QProcess probe;
  probe.setProcessEnvironment(home.environment());
  probe.start(QString::fromUtf8(kelvane::test::location("KELVANE_CRASH_PROBE")),
              {QString::fromLatin1(c.mode), QStringLiteral("40")});
  ASSERT_TRUE(probe.waitForFinished(30000));
  EXPECT_EQ(probe.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(probe.exitCode(), c.signal);

  const QStringList logs = QDir(home.logFolder()).entryList({QStringLiteral("kelvane-*.log")}, QDir::Files);
  ASSERT_EQ(logs.size(), 1);
  const QString log = test::readText(home.logFolder() + QLatin1Char('/') + logs[0]);
  const QStringList crashes = QDir(home.logFolder() + QStringLiteral("/Crashes")).entryList(QDir::Files);
  ASSERT_EQ(crashes.size(), 1);
  const QString crash = test::readText(home.logFolder() + QStringLiteral("/Crashes/") + crashes[0]);

  QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  static const QRegularExpression entry(
      QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[ERROR\\] \\[crash\\] 未捕获异常 (.*)$"));
  const auto m = entry.match(lines[0]);
  ASSERT_TRUE(m.hasMatch()) << lines[0].toStdString();
  EXPECT_EQ(m.captured(1), QString::fromUtf8(c.heading));
  // The file name carries the entry's day.
  EXPECT_EQ(logs[0], QStringLiteral("kelvane-") + lines[0].left(10) + QStringLiteral(".log"));
  const QStringList frames = lines.mid(1);
  EXPECT_EQ(frames.size(), 24);
  EXPECT_GE(frames.filter(QStringLiteral("recurseThenDie")).size(), 15) << log.toStdString();

  EXPECT_TRUE(crash.startsWith(QStringLiteral("Kelvane probe\n")));
  EXPECT_TRUE(crash.endsWith(log)) << crash.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ways, CrashHandlerTest,
                         ::testing::Values(CrashCase{"throw", SIGABRT, "std::runtime_error: 探针抛出的异常"},
                                           CrashCase{"throw-other", SIGABRT,
                                                     "(anonymous namespace)::NotAStandardException: 无 reason"},
                                           CrashCase{"terminate", SIGABRT, "std::terminate: 无 reason"},
                                           CrashCase{"segv", SIGSEGV, "SIGSEGV: address 0x10"}),
                         [](const auto& param) {
                           std::string name = param.param.mode;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace kelvane
