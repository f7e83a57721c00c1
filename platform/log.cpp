#include "log.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kelvane {

namespace {

// Local calendar fields of a time.
struct LocalTime {
  std::tm fields{};
  int millisecond = 0;
};

constexpr std::chrono::seconds kLogRetention{604800};  // 7 days

std::atomic<long> lastUtcOffset{LONG_MIN};

// Local calendar fields of `time`; also remembers the offset for logUtcOffsetSeconds().
LocalTime localTime(WallTime time) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  // Floor division, so that times before 1970 still give a millisecond in 0..999.
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  int millisecond = static_cast<int>(ms % 1000);
  if (millisecond < 0) {
    millisecond += 1000;
    --seconds;
  }
  LocalTime out;
  localtime_r(&seconds, &out.fields);
  out.millisecond = millisecond;
  lastUtcOffset.store(out.fields.tm_gmtoff, std::memory_order_relaxed);
  return out;
}

QByteArray timestamp(const LocalTime& t) {
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.fields.tm_year + 1900, t.fields.tm_mon + 1,
                t.fields.tm_mday, t.fields.tm_hour, t.fields.tm_min, t.fields.tm_sec, t.millisecond);
  return QByteArray(text);
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a failed write drops the rest of the line
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool isLogFileName(const char* name) {
  const std::size_t length = std::strlen(name);
  if (std::strncmp(name, "kelvane-", 8) != 0) return false;
  // The extension is what follows the last full stop, and it must be exactly "log".
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr && dot >= name + 8 && std::strcmp(dot, ".log") == 0 && length > 4;
}

}  // namespace

const char* logLevelWord(KVLogLevel level) {
  switch (level) {
    case KVLogLevel::debug: return "DEBUG";
    case KVLogLevel::info: return "INFO";
    case KVLogLevel::warn: return "WARN";
    case KVLogLevel::error: return "ERROR";
  }
  return "INFO";
}

Logger::Logger(std::function<QString()> folder, std::shared_ptr<LogSink> sink, const Clock& clock)
    : folderSource_(std::move(folder)), sink_(std::move(sink)), clock_(clock), queue_("ai.kelvane.log.io") {}

Logger::~Logger() {
  waitForQueuedLines();
  std::lock_guard guard(fileLock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Logger::log(KVLogLevel level, const QString& message, const QString& category) {
  QByteArray text = message.toUtf8();
  QByteArray word = category.toUtf8();
  if (sink_)
    sink_->write(level, std::string_view(word.constData(), word.size()),
                 std::string_view(text.constData(), text.size()));
  queue_.async([this, level, word = std::move(word), text = std::move(text)] { writeLine(level, word, text); });
}

void Logger::logSync(KVLogLevel level, const QString& message, const QString& category) {
  const QByteArray text = message.toUtf8();
  const QByteArray word = category.toUtf8();
  writeLine(level, word, text);
  flushLogFile();
}

QString Logger::folder() {
  std::lock_guard guard(fileLock_);
  if (!folder_) folder_ = folderSource_();
  return *folder_;
}

void Logger::waitForQueuedLines() {
  queue_.sync([] {});
}

void Logger::openDailyLogFile() {
  std::lock_guard guard(fileLock_);
  const WallTime when = clock_.now();
  openDailyLogFileLocked(when, timestamp(localTime(when)));
}

void Logger::flushLogFile() {
  std::lock_guard guard(fileLock_);
  if (fd_ >= 0) (void)::fdatasync(fd_);
}

QString Logger::timestampNow() { return QString::fromLatin1(timestamp(localTime(clock_.now()))); }

void Logger::writeLine(KVLogLevel level, const QByteArray& category, const QByteArray& message) {
  std::lock_guard guard(fileLock_);
  // The time is taken when the line is written, not when it was asked for.
  const WallTime when = clock_.now();
  const QByteArray stamp = timestamp(localTime(when));
  openDailyLogFileLocked(when, stamp);
  if (fd_ < 0) return;
  QByteArray line;
  line.reserve(message.size() + category.size() + 40);
  line += stamp;
  line += " [";
  line += logLevelWord(level);
  line += "] [";
  line += category;
  line += "] ";
  line += message;
  line += '\n';
  writeAll(fd_, line.constData(), static_cast<std::size_t>(line.size()));
}

void Logger::openDailyLogFileLocked(WallTime now, const QByteArray& stamp) {
  const QByteArrayView day = QByteArrayView(stamp).first(10);
  if (fd_ >= 0 && fileDay_ == day) return;
  if (!folder_) folder_ = folderSource_();
  QDir().mkpath(*folder_);
  pruneOldLogs(now);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const QByteArray path = QFile::encodeName(*folder_) + "/kelvane-" + day.toByteArray() + ".log";
  fd_ = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  fileDay_ = day.toByteArray();
}

void Logger::pruneOldLogs(WallTime now) {
  const QByteArray path = QFile::encodeName(*folder_);
  DIR* dir = ::opendir(path.constData());
  if (dir == nullptr) return;
  const std::time_t cutoff = std::chrono::system_clock::to_time_t(now - kLogRetention);
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!isLogFileName(entry->d_name)) continue;
    struct stat info;
    // No date to go by: keep the file.
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (info.st_mtim.tv_sec < cutoff) (void)::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(dir);
}

QString defaultLogDirectory() {
  QString state = QFile::decodeName(qgetenv("XDG_STATE_HOME"));
  // A relative XDG folder is not honoured: it would depend on where the program was started.
  if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
  return state + QStringLiteral("/Kelvane/Logs");
}

Logger& sharedLogger() {
  // Never destroyed, so that code running during exit can still log; what is queued when the
  // program exits is written first.
  static Logger* logger = [] {
    auto* made = new Logger([] { return defaultLogDirectory(); }, journalLogSink());
    std::atexit([] { sharedLogger().waitForQueuedLines(); });
    return made;
  }();
  return *logger;
}

void appLog(KVLogLevel level, const QString& message, const QString& category) {
  sharedLogger().log(level, message, category);
}

void appLogSync(KVLogLevel level, const QString& message, const QString& category) {
  sharedLogger().logSync(level, message, category);
}

SerialQueue& logQueue() { return sharedLogger().queue(); }

QString logDirectory() { return sharedLogger().folder(); }

long logUtcOffsetSeconds() {
  long offset = lastUtcOffset.load(std::memory_order_relaxed);
  if (offset == LONG_MIN) offset = localTime(std::chrono::system_clock::now()).fields.tm_gmtoff;
  return offset;
}

}  // namespace kelvane
