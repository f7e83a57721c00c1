// The application's delegate: made once by the program entry and kept for the whole process. It
// owns the long-lived models and services and runs the launch sequence; for now that is the crash
// handler, the start-up banner, the window commands, the global hot keys and the requests of
// later starts.
#pragma once

#include <QObject>

#include <memory>

#include "single_instance.h"

class QAction;

namespace kelvane {

class WindowCommands;
class AutoCompressManager;
class KVUpdaterService;

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(QObject* parent = nullptr);
  ~AppDelegate() override;

  // Before the event loop: the crash handler, then the start-up banner.
  void applicationWillFinishLaunching();
  // Once the event loop runs, with the program's own command line: starts watching the watched
  // folders, registers the global hot keys and keeps them in step with the translation capability.
  void applicationDidFinishLaunching(const InstanceMessage& launch);
  // The command line of a later start, handed over by the single-instance channel.
  void handleInstanceMessage(const InstanceMessage& message);

  // Brings the main window forward, making it when needed.
  void showMainWindow();
  QAction* showMainWindowAction() const;

  // The one manager of watched folders, made on first use over the saved list, the history of
  // automatic runs and the retention setting.
  AutoCompressManager& autoCompressManager();

  // The one updater (channel "stable"), made with the delegate.
  KVUpdaterService& updater() { return *updater_; }

 private:
  WindowCommands* commands_;
  std::unique_ptr<AutoCompressManager> autoCompress_;
  std::unique_ptr<KVUpdaterService> updater_;
};

// Whether the program was started to handle a kelvane: link or a file-manager request.
bool launchedForUrl(const InstanceMessage& launch);

// One line for the log: kind, working folder and the arguments (bytes that are not UTF-8 shown
// replaced).
QString describeInstanceMessage(const InstanceMessage& message);

}  // namespace kelvane
