#include "crash_handler.h"

#include <QDir>
#include <QFile>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <typeinfo>

#include "log.h"

namespace kelvane {

namespace {

// Everything below that runs in a signal handler uses only async-signal-safe calls: no locks, no
// allocation, no time-zone lookups. What it needs is prepared by installCrashHandler.

constexpr int kMaxFrames = 24;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

int logFolderFd = -1;
int crashFolderFd = -1;
char crashHeader[512];
// The thread that is reporting; a second thread that crashes meanwhile waits for it.
std::atomic<pid_t> reportingThread{0};
alignas(16) char alternateStack[64 * 1024];

// A fixed buffer filled without allocating.
class Text {
 public:
  void add(const char* s) {
    while (*s != '\0' && size_ + 1 < sizeof buffer_) buffer_[size_++] = *s++;
  }
  void addNumber(unsigned long long v, int width = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 24);
    while (n < width && n < 24) digits[n++] = '0';
    while (n > 0 && size_ + 1 < sizeof buffer_) buffer_[size_++] = digits[--n];
  }
  void addHex(std::uintptr_t v) {
    add("0x");
    char digits[2 * sizeof v];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v != 0);
    while (n > 0 && size_ + 1 < sizeof buffer_) buffer_[size_++] = digits[--n];
  }
  const char* c_str() {
    buffer_[size_] = '\0';
    return buffer_;
  }
  std::size_t size() const { return size_; }

 private:
  char buffer_[1024];
  std::size_t size_ = 0;
};

struct CivilTime {
  long long year;
  unsigned month, day, hour, minute, second, millisecond;
};

// Local time from the clock and the offset the logger last saw, by arithmetic alone
// (days-to-civil after Howard Hinnant's algorithm).
CivilTime localNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long local = static_cast<long long>(now.tv_sec) + logUtcOffsetSeconds();
  long long days = local / 86400;
  long long rest = local % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year,
          month,
          day,
          static_cast<unsigned>(rest / 3600),
          static_cast<unsigned>(rest / 60 % 60),
          static_cast<unsigned>(rest % 60),
          static_cast<unsigned>(now.tv_nsec / 1000000)};
}

void addDate(Text& t, const CivilTime& c) {
  t.addNumber(static_cast<unsigned long long>(c.year), 4);
  t.add("-");
  t.addNumber(c.month, 2);
  t.add("-");
  t.addNumber(c.day, 2);
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Writes the entry and the stack to the day's log file and to a new file in Crashes/. Returns only
// for the first thread to get here; any other waits for the process to end.
__attribute__((noinline)) void report(const char* name, const char* reason, int skipFrames) {
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t nobody = 0;
  if (!reportingThread.compare_exchange_strong(nobody, self) && nobody != self) {
    for (;;) ::pause();
  }

  void* frames[kMaxFrames + 8];
  const int captured = ::backtrace(frames, kMaxFrames + 8);
  const int first = captured > skipFrames ? skipFrames : captured;
  const int count = captured - first > kMaxFrames ? kMaxFrames : captured - first;

  const CivilTime now = localNow();
  Text entry;
  addDate(entry, now);
  entry.add(" ");
  entry.addNumber(now.hour, 2);
  entry.add(":");
  entry.addNumber(now.minute, 2);
  entry.add(":");
  entry.addNumber(now.second, 2);
  entry.add(".");
  entry.addNumber(now.millisecond, 3);
  entry.add(" [ERROR] [crash] 未捕获异常 ");
  entry.add(name);
  entry.add(": ");
  entry.add(reason != nullptr && reason[0] != '\0' ? reason : "无 reason");
  entry.add("\n");

  Text logName;
  logName.add("kelvane-");
  addDate(logName, now);
  logName.add(".log");
  Text crashName;
  crashName.add("crash-");
  addDate(crashName, now);
  crashName.add("-");
  crashName.addNumber(now.hour, 2);
  crashName.addNumber(now.minute, 2);
  crashName.addNumber(now.second, 2);
  crashName.add("-");
  crashName.addNumber(static_cast<unsigned long long>(::getpid()));
  crashName.add(".log");

  const int logFd =
      logFolderFd >= 0 ? ::openat(logFolderFd, logName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666) : -1;
  const int crashFd = crashFolderFd >= 0 ? ::openat(crashFolderFd, crashName.c_str(),
                                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)
                                         : -1;
  if (crashFd >= 0) writeAll(crashFd, crashHeader, std::strlen(crashHeader));
  for (const int fd : {logFd, crashFd}) {
    if (fd < 0) continue;
    writeAll(fd, entry.c_str(), entry.size());
    ::backtrace_symbols_fd(frames + first, count, fd);
    ::fsync(fd);
    ::close(fd);
  }
}

// Ends the process with the signal's default action (a core dump where the system keeps them).
[[noreturn]] void dieBy(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
  }
  return "signal";
}

__attribute__((noinline)) void onFatalSignal(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  // abort() from the terminate handler below: that thread has reported already.
  if (reportingThread.load() != static_cast<pid_t>(::syscall(SYS_gettid))) {
    Text reason;
    if (signal != SIGABRT && info != nullptr) {
      reason.add("address ");
      reason.addHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
    report(signalName(signal), reason.c_str(), 2);
  }
  errno = saved;
  dieBy(signal);
}

std::string demangled(const char* mangled) {
  int status = 0;
  char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = status == 0 && text != nullptr ? text : mangled;
  std::free(text);
  return out;
}

// Not a signal handler: it may allocate to find the exception's type and message.
__attribute__((noinline)) void handleUncaughtException() {
  std::string name = "std::terminate";
  std::string reason;
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      name = demangled(typeid(e).name());
      reason = e.what();
    } catch (...) {
      const std::type_info* type = abi::__cxa_current_exception_type();
      name = type != nullptr ? demangled(type->name()) : "unknown";
    }
  }
  report(name.c_str(), reason.c_str(), 2);
  std::abort();
}

int openFolder(const QString& path) {
  QDir().mkpath(path);
  return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

void installCrashHandler(const QString& logFolder, const QString& header) {
  logFolderFd = openFolder(logFolder);
  crashFolderFd = openFolder(logFolder + QStringLiteral("/Crashes"));
  const QByteArray headerText = header.toUtf8().left(sizeof crashHeader - 2) + '\n';
  std::memcpy(crashHeader, headerText.constData(), static_cast<std::size_t>(headerText.size()));
  crashHeader[headerText.size()] = '\0';
  (void)logUtcOffsetSeconds();

  // backtrace() loads its unwinder on first use, which must not happen inside a handler.
  void* warmUp[2];
  (void)::backtrace(warmUp, 2);

  // An overflowing stack leaves no room for the handler: give it its own.
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
  std::set_terminate(handleUncaughtException);
}

}  // namespace kelvane
