// The full program's entry (`kelvane-app`, usually exec'd by the `kelvane` launcher with the same
// command line): hand the command line to a running Kelvane, or become it. The claim is made here
// again, so two starts racing past their launchers still end with one running program.
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "api_cookie_jar.h"
#include "app_delegate.h"
#include "compress_queue.h"
#include "leak_check.h"
#include "log.h"
#include "media_backend.h"
#include "move_to_applications.h"
#include "program_modules.h"
#include "relaunch.h"
#include "single_instance_server.h"
#include "termination.h"
#include "update_entry.h"

int main(int argc, char** argv) {
  using namespace kelvane;
  // The self-check (of an install or a staged update) also finds out whether every back-end module
  // beside the program loads into it.
  if (std::any_of(argv + 1, argv + argc, [](const char* a) { return std::strcmp(a, kSelfCheckFlag) == 0; })) {
    const auto modules =
        loadProgramModules(QString::fromLatin1(KELVANE_PROGRAM_MODULES).split(u',', Qt::SkipEmptyParts));
    if (!modules) {
      std::fprintf(stderr, "kelvane: module %s\n", modules.error().toLocal8Bit().constData());
      return 1;
    }
  }
  // Update entry flags: --self-check answers and ends; --relaunched-from waits for the old process.
  if (const std::optional<int> status = handleUpdateEntryFlags(argc, argv)) return *status;
  // A copy started by the move to ~/Applications waits for the program that started it to end.
  KVMoveToApplications::waitForStartingProcess();
  // A copy started by the scrolling capture's restart waits for the program that started it to end.
  waitAfterRelaunch(argc, argv);
  // Before any window-system connection, so that a second start returns at once.
  auto claim = claimOrForward(InstanceMessage::fromCommandLine(argc, argv));
  if (claim && claim->role == InstanceClaim::Role::forwarded) return 0;
  if (!claim && claim.error().runningProgramFound) {
    std::fprintf(stderr, "kelvane: %s\n", claim.error().message.toLocal8Bit().constData());
    return 1;
  }

  // The viewer plays videos through the FFmpeg back end unless the environment names another.
  preferFFmpegMediaBackend();
  QApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  // The program lives in the tray and keeps running without windows.
  QApplication::setQuitOnLastWindowClosed(false);
  // The API server's cookies (the signed-in session among them) outlive the program in the Secret
  // Service; requests wait until the kept ones are loaded.
  keepApiCookiesInSecretService();

  AppDelegate delegate;
  delegate.applicationWillFinishLaunching();

  std::unique_ptr<InstanceServer> server;
  if (claim) {
    server = std::make_unique<InstanceServer>(*claim);
    QObject::connect(server.get(), &InstanceServer::messageReceived, &delegate, &AppDelegate::handleInstanceMessage);
  } else {
    appLog(KVLogLevel::warn, QStringLiteral("单实例通道不可用，再次启动将打开新的进程 reason=") + claim.error().message,
           QStringLiteral("boot"));
  }
  quitOnTerminationSignals();

  // QApplication has taken its own options out of argv by now.
  const InstanceMessage launch = InstanceMessage::fromCommandLine(argc, argv);
  // The program's own links and files arrive before launching finishes, as a later start's do
  // after it.
  QTimer::singleShot(0, &delegate, [&delegate, launch] {
    delegate.handleInstanceMessage(launch);
    delegate.applicationDidFinishLaunching();
  });
  const int status = app.exec();
  appLog(KVLogLevel::info, QStringLiteral("退出 status=") + QString::number(status), QStringLiteral("boot"));
  // Work on the compression pool (a dropped picture being prepared, a compression) uses the engine
  // and objects that the exit below destroys: work not started is dropped, running work gets a few
  // seconds. If some still runs then, the process ends without destroying what it uses (the files
  // it writes are replaced only once complete, so nothing is lost).
  if (!finishPoolWork(compressQueue(), std::chrono::seconds(10))) {
    appLogSync(KVLogLevel::warn, QStringLiteral("退出时压缩任务仍在运行，直接结束"), QStringLiteral("boot"));
    std::_Exit(status);
  }
  return status;
}
