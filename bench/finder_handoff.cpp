// File-manager helper benchmark: how long kelvane-finder takes from its start until its request
// is in the hands of a running program (the program's own single-instance server, in this process),
// and until a program it had to start itself is up and listening with the request in its command
// line. Every run uses a private runtime folder, so no real session is disturbed.
//
//   kelvane-finder-handoff [runs]   (default 100 for the running case, a tenth of it for starts)
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "single_instance_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&samples](double q) { return samples[static_cast<std::size_t>(q * double(samples.size() - 1))]; };
  std::printf("%-44s runs %3zu  median %7.2f ms  p90 %7.2f ms  max %7.2f ms\n", what, samples.size(), at(0.5), at(0.9),
              samples.back());
}

pid_t spawn(const QByteArray& program, std::vector<QByteArray> arguments) {
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (QByteArray& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return ::posix_spawn(&pid, program.constData(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The process listening on `socketPath`, once it accepts a connection.
std::optional<pid_t> listenerOf(const QByteArray& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::optional<pid_t> pid;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) pid = peer.pid;
  }
  ::close(fd);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  QTemporaryDir home;
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
  qputenv("XDG_STATE_HOME", QFile::encodeName(home.path() + QStringLiteral("/state")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication app(argc, argv);
  const QByteArray helper = KELVANE_FINDER_PROGRAM;
  const QString image = home.path() + QStringLiteral("/photo 1.png");
  QFile(image).open(QIODevice::WriteOnly);

  // 1. A program runs: the server of the single-instance channel, in this process.
  {
    kelvane::InstanceChannelOptions options;
    options.folder = home.path() + QStringLiteral("/Kelvane");
    auto claim = kelvane::claimOrForward(kelvane::InstanceMessage{}, options);
    if (!claim || claim->role != kelvane::InstanceClaim::Role::primary) {
      std::fprintf(stderr, "cannot listen\n");
      return 1;
    }
    kelvane::InstanceServer server(*claim);
    int received = 0;
    QObject::connect(&server, &kelvane::InstanceServer::messageReceived, [&received] { ++received; });
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
      const int before = received;
      const auto start = Clock::now();
      const pid_t pid = spawn(helper, {"compress", QFile::encodeName(image)});
      while (received == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      samples.push_back(millis(Clock::now() - start));
      ::waitpid(pid, nullptr, 0);
    }
    report("helper start -> request at running program", samples);
  }

  // 2. None runs: the helper starts `kelvane` from its own folder with the request.
  const QString copyFolder = home.path() + QStringLiteral("/install");
  QDir().mkpath(copyFolder);
  const QByteArray helperCopy = QFile::encodeName(copyFolder + QStringLiteral("/kelvane-finder"));
  if (!QFile::copy(QString::fromLocal8Bit(helper), QFile::decodeName(helperCopy)) ||
      !QFile::link(QStringLiteral(KELVANE_PROGRAM), copyFolder + QStringLiteral("/kelvane"))) {
    std::fprintf(stderr, "cannot install a copy\n");
    return 1;
  }
  const QByteArray socketPath = QFile::encodeName(home.path() + QStringLiteral("/Kelvane/instance.sock"));
  std::vector<double> samples;
  for (int i = 0; i < std::max(1, runs / 10); ++i) {
    const auto start = Clock::now();
    const pid_t pid = spawn(helperCopy, {"compress", QFile::encodeName(image)});
    ::waitpid(pid, nullptr, 0);
    std::optional<pid_t> program;
    while (!(program = listenerOf(socketPath)) && Clock::now() - start < std::chrono::seconds(30)) ::usleep(200);
    if (!program) {
      std::fprintf(stderr, "the started program never listened\n");
      return 1;
    }
    samples.push_back(millis(Clock::now() - start));
    // The program we started, found by its socket, is ended by its id and waited for.
    ::kill(*program, SIGTERM);
    while (listenerOf(socketPath) || ::kill(*program, 0) == 0) ::usleep(1000);
  }
  report("helper start -> started program listening", samples);
  return 0;
}
