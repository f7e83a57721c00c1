#include "termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "log.h"

namespace kelvane {

namespace {

int wakePipe[2] = {-1, -1};

void onTerminationSignal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  (void)::write(wakePipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void quitOnTerminationSignals() {
  if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char byte = 0;
    while (::read(wakePipe[0], &byte, 1) == 1) {
    }
    appLog(KVLogLevel::info, QStringLiteral("收到结束信号 signal=") + QString::number(static_cast<unsigned char>(byte)),
           QStringLiteral("boot"));
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace kelvane
