#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "clock.h"
#include "desktop_testing.h"
#include "log.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

struct Entry {
  KVLogLevel level;
  std::string category;
  std::string message;
};

class RecordingSink : public LogSink {
 public:
  void write(KVLogLevel level, std::string_view category, std::string_view message) override {
    std::lock_guard guard(lock_);
    entries_.push_back({level, std::string(category), std::string(message)});
  }
  std::vector<Entry> entries() {
    std::lock_guard guard(lock_);
    return entries_;
  }

 private:
  std::mutex lock_;
  std::vector<Entry> entries_;
};

// A fixed time zone for the test (UTC+8, no daylight saving), so that local days differ from UTC days.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

WallTime localTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields)) + std::chrono::milliseconds(millisecond);
}

QStringList readLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

class LoggerTest : public ::testing::Test {
 protected:
  QString folder() const { return dir_.path() + QStringLiteral("/Logs"); }
  QString file(const char* day) const {
    return folder() + QStringLiteral("/kelvane-") + QLatin1String(day) + QStringLiteral(".log");
  }
  QStringList folderEntries() const { return QDir(folder()).entryList(QDir::Files, QDir::Name); }

  QTemporaryDir dir_;
  ScopedTimeZone zone_{"CST-8"};
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(LoggerTest, WritesOneLinePerEntryAndTheSameEntryToTheSink) {
  VirtualClock clock(localTime(2025, 3, 1, 14, 5, 9, 123));
  Logger logger([this] { return folder(); }, sink_, clock);
  logger.log(KVLogLevel::info, QStringLiteral("bundle=/usr/bin/kelvane translocated=false"), QStringLiteral("boot"));
  logger.log(KVLogLevel::debug, QStringLiteral("调试 a=1"), QStringLiteral("engine"));
  logger.log(KVLogLevel::warn, QStringLiteral("扩展未启用"), QStringLiteral("finder"));
  logger.log(KVLogLevel::error, QStringLiteral("第一行\n第二行"), QStringLiteral("crash"));
  logger.waitForQueuedLines();

  EXPECT_EQ(readLines(file("2025-03-01")),
            (QStringList{
                "2025-03-01 14:05:09.123 [INFO] [boot] bundle=/usr/bin/kelvane translocated=false",
                "2025-03-01 14:05:09.123 [DEBUG] [engine] 调试 a=1",
                "2025-03-01 14:05:09.123 [WARN] [finder] 扩展未启用",
                // A message's own line feeds continue without a prefix.
                "2025-03-01 14:05:09.123 [ERROR] [crash] 第一行",
                "第二行",
            }));
  const auto entries = sink_->entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].level, KVLogLevel::warn);
  EXPECT_EQ(entries[2].category, "finder");
  EXPECT_EQ(entries[2].message, "扩展未启用");
  EXPECT_EQ(entries[3].message, "第一行\n第二行");
}

TEST(JournalPriority, WarningsAreRecordedAsErrors) {
  EXPECT_EQ(journalPriority(KVLogLevel::debug), 7);
  EXPECT_EQ(journalPriority(KVLogLevel::info), 6);
  EXPECT_EQ(journalPriority(KVLogLevel::warn), 3);
  EXPECT_EQ(journalPriority(KVLogLevel::error), 3);
}

TEST_F(LoggerTest, TheFirstLineAfterLocalMidnightGoesToTheNewDaysFile) {
  // 23:59:59.900 in UTC+8 is 15:59 UTC: only the local day changes at the next step.
  VirtualClock clock(localTime(2025, 3, 1, 23, 59, 59, 900));
  Logger logger([this] { return folder(); }, sink_, clock);
  logger.log(KVLogLevel::info, QStringLiteral("before"), QStringLiteral("boot"));
  logger.waitForQueuedLines();
  clock.advance(200ms);
  logger.log(KVLogLevel::info, QStringLiteral("after"), QStringLiteral("boot"));
  logger.waitForQueuedLines();

  EXPECT_EQ(readLines(file("2025-03-01")), QStringList{"2025-03-01 23:59:59.900 [INFO] [boot] before"});
  EXPECT_EQ(readLines(file("2025-03-02")), QStringList{"2025-03-02 00:00:00.100 [INFO] [boot] after"});
}

TEST_F(LoggerTest, OnlyLogFilesOlderThanSevenDaysGoWhenTheClockIsEightDaysAhead) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  const QDateTime realNow = QDateTime::currentDateTime();
  const auto make = [this](const QString& name, const QDateTime& modified) {
    QFile f(folder() + QLatin1Char('/') + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old\n");
    f.flush();  // a later flush would set the time again
    ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
  };
  make(QStringLiteral("kelvane-2025-01-01.log"), realNow.addSecs(-3600));   // 8 days less an hour old then
  make(QStringLiteral("kelvane-recent.log"), realNow.addDays(2));           // 6 days old then
  make(QStringLiteral("notes.log"), realNow.addDays(-30));                  // not ours
  make(QStringLiteral("kelvane-2025-01-01.txt"), realNow.addDays(-30));     // not a log file
  make(QStringLiteral("kelvane-2025-01-01.log.gz"), realNow.addDays(-30));  // extension is gz
  make(QStringLiteral("kelvane.log"), realNow.addDays(-30));                // no "kelvane-" prefix

  VirtualClock clock(std::chrono::system_clock::now() + 8 * 24h);
  Logger logger([this] { return folder(); }, sink_, clock);
  logger.log(KVLogLevel::info, QStringLiteral("line"), QStringLiteral("boot"));
  logger.waitForQueuedLines();

  QStringList expected{QStringLiteral("kelvane-2025-01-01.log.gz"), QStringLiteral("kelvane-2025-01-01.txt"),
                       QStringLiteral("kelvane-recent.log"), QStringLiteral("kelvane.log"),
                       QStringLiteral("notes.log")};
  expected << QStringLiteral("kelvane-") +
                  QDateTime::currentDateTime().addDays(8).toString(QStringLiteral("yyyy-MM-dd")) +
                  QStringLiteral(".log");
  expected.sort();
  EXPECT_EQ(folderEntries(), expected);
}

TEST_F(LoggerTest, AnUnwritableFolderDropsFileLinesButNotSinkEntriesAndEveryLineRetries) {
  // A plain file where the folder should be: the folder cannot be made, whoever runs the test.
  {
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  VirtualClock clock(localTime(2025, 3, 1, 10, 0, 0, 0));
  Logger logger([this] { return folder(); }, sink_, clock);
  logger.log(KVLogLevel::info, QStringLiteral("lost 1"), QStringLiteral("boot"));
  logger.log(KVLogLevel::error, QStringLiteral("lost 2"), QStringLiteral("boot"));
  logger.waitForQueuedLines();
  EXPECT_EQ(sink_->entries().size(), 2u);

  ASSERT_TRUE(QFile::remove(folder()));
  logger.log(KVLogLevel::info, QStringLiteral("kept"), QStringLiteral("boot"));
  logger.waitForQueuedLines();
  EXPECT_EQ(readLines(file("2025-03-01")), QStringList{"2025-03-01 10:00:00.000 [INFO] [boot] kept"});
  EXPECT_EQ(sink_->entries().size(), 3u);
}

TEST_F(LoggerTest, EightThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  Logger logger([this] { return folder(); }, nullptr, Clock::system());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int n = 0; n < kLines; ++n)
        logger.log(KVLogLevel::info, QStringLiteral("t=%1 n=%2").arg(t).arg(n), QStringLiteral("diag"));
    });
  }
  for (auto& thread : threads) thread.join();
  logger.waitForQueuedLines();

  QStringList lines;
  for (const QString& name : folderEntries()) lines += readLines(folder() + QLatin1Char('/') + name);
  ASSERT_EQ(lines.size(), kThreads * kLines);
  static const QRegularExpression pattern(QStringLiteral("^\\S+ \\S+ \\[INFO\\] \\[diag\\] t=(\\d) n=(\\d+)$"));
  std::vector<int> next(kThreads, 0);
  for (const QString& line : lines) {
    const auto m = pattern.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    const int t = m.captured(1).toInt();
    ASSERT_EQ(m.captured(2).toInt(), next[t]) << "thread " << t;
    ++next[t];
  }
}

TEST_F(LoggerTest, LogSyncHasWrittenTheLineWhenItReturnsAndSkipsTheSink) {
  VirtualClock clock(localTime(2025, 3, 1, 10, 0, 0, 0));
  Logger logger([this] { return folder(); }, sink_, clock);
  logger.logSync(KVLogLevel::error, QStringLiteral("未捕获异常 x: 无 reason"), QStringLiteral("crash"));
  EXPECT_EQ(readLines(file("2025-03-01")),
            QStringList{"2025-03-01 10:00:00.000 [ERROR] [crash] 未捕获异常 x: 无 reason"});
  EXPECT_TRUE(sink_->entries().empty());
}

TEST(LogDirectory, FollowsXdgStateHome) {
  const QByteArray saved = qgetenv("XDG_STATE_HOME");
  const bool wasSet = qEnvironmentVariableIsSet("XDG_STATE_HOME");
  qputenv("XDG_STATE_HOME", "/tmp/state-here");
  EXPECT_EQ(defaultLogDirectory(), QStringLiteral("/tmp/state-here/Kelvane/Logs"));
  // Relative or empty values are ignored, as the base directory rules say.
  for (const char* ignored : {"relative/state", ""}) {
    qputenv("XDG_STATE_HOME", ignored);
    EXPECT_EQ(defaultLogDirectory(), QDir::homePath() + QStringLiteral("/.local/state/Kelvane/Logs"));
  }
  if (wasSet) {
    qputenv("XDG_STATE_HOME", saved);
  } else {
    qunsetenv("XDG_STATE_HOME");
  }
}

}  // namespace
}  // namespace kelvane
