// The program's log. Every entry goes to the systemd journal (identifier "kelvane", the category
// as a field) on the caller's thread, and as one line to a daily file, kelvane-yyyy-MM-dd.log in
// $XDG_STATE_HOME/Kelvane/Logs, written on the serial queue "ai.kelvane.log.io" so that callers
// never wait for the disk:
//   2025-03-01 14:05:09.123 [INFO] [boot] message
// The first line of a new local day closes the old file, deletes kelvane-*.log files untouched
// for more than 7 days and opens the new day's file; no timer is involved. The logger never fails:
// lines that cannot be written are dropped and every later line tries the file again.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <string_view>

#include "clock.h"
#include "serial_queue.h"

namespace kelvane {

enum class KVLogLevel : int { debug = 0, info = 1, warn = 2, error = 3 };

// "DEBUG", "INFO", "WARN", "ERROR".
const char* logLevelWord(KVLogLevel level);

// The other place entries go, besides the file. Called on the logging thread; must not block.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(KVLogLevel level, std::string_view category, std::string_view message) = 0;
};

// The systemd journal: SYSLOG_IDENTIFIER=kelvane, KELVANE_CATEGORY=<category>, the level's
// syslog priority. Without a journal (containers, CI) entries are lost there and nothing waits.
std::shared_ptr<LogSink> journalLogSink();
// The syslog priority of a level: 7, 6, 3, 3 (a warning is recorded at error priority).
int journalPriority(KVLogLevel level);

class Logger {
 public:
  // `folder` is asked once, on first write; `sink` may be null.
  Logger(std::function<QString()> folder, std::shared_ptr<LogSink> sink, const Clock& clock = Clock::system());
  ~Logger();

  // Journal entry now, file line queued; returns at once. Any thread.
  void log(KVLogLevel level, const QString& message, const QString& category);
  // The file line only, written and flushed to disk before returning. Any thread.
  void logSync(KVLogLevel level, const QString& message, const QString& category);

  // The queue every file write runs on.
  SerialQueue& queue() { return queue_; }
  QString folder();
  // Returns once every line queued before the call is written.
  void waitForQueuedLines();

  // Run on queue(): open (rotating when the day changed) today's file; flush it to disk; the
  // current time in the line format.
  void openDailyLogFile();
  void flushLogFile();
  QString timestampNow();

 private:
  void writeLine(KVLogLevel level, const QByteArray& category, const QByteArray& message);
  // `stamp` is `now` in the line format; its first ten characters are the day.
  void openDailyLogFileLocked(WallTime now, const QByteArray& stamp);
  void pruneOldLogs(WallTime now);

  std::function<QString()> folderSource_;
  std::shared_ptr<LogSink> sink_;
  const Clock& clock_;
  // Guards the file state: the queue and logSync may touch it at the same time.
  std::mutex fileLock_;
  std::optional<QString> folder_;
  int fd_ = -1;
  QByteArray fileDay_;
  SerialQueue queue_;
};

// $XDG_STATE_HOME/Kelvane/Logs, else ~/.local/state/Kelvane/Logs.
QString defaultLogDirectory();

// The program's logger over defaultLogDirectory() and the journal, created on first use.
Logger& sharedLogger();

// The logging calls of the whole program, on sharedLogger().
void appLog(KVLogLevel level, const QString& message, const QString& category);
void appLogSync(KVLogLevel level, const QString& message, const QString& category);
SerialQueue& logQueue();
QString logDirectory();

// The local time's offset from UTC, in seconds, when the last line was stamped (or at the first
// call). For writers that may not consult the time zone, such as the crash handler.
long logUtcOffsetSeconds();

}  // namespace kelvane
