// The application's delegate: made once by the program entry and kept for the whole process. It
// owns the long-lived models (the workspace model, the shell state, the updater) and the two
// windows of the shell, the main window and the onboarding window, and runs the launch sequence;
// for now that is the crash handler, the start-up banner, the move check, launch at login, the
// engine check, the window commands, the global hot keys and the requests of later starts.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "clock.h"
#include "console_view.h"
#include "finder_extension_status.h"
#include "main_window.h"
#include "onboarding_view.h"
#include "single_instance.h"

class QAction;

namespace kelvane {

class AppShellState;
class AutoCompressManager;
class KVUpdaterService;
class WindowCommands;
class WorkspaceViewModel;

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kRecentRequest{2000};
  static constexpr std::chrono::milliseconds kReopenDelay{300};

  // What the delegate acts through; tests replace the clock, probes, dialogs and the models.
  struct Inputs {
    const Clock* clock = &Clock::system();
    Scheduler* scheduler = &Scheduler::system();
    KVFinderExtensionStatus finderStatus = KVFinderExtensionStatus::live();
    KVOnboardingState onboarding = KVOnboardingState::live();
    FinderCardServices cardServices = FinderCardServices::live();
    ConsoleServices console;
    ui::ThemeWatcher* theme = nullptr;
    // The engine alert over the main window; answers once the user has dismissed it.
    std::function<void(QWidget* window, const QString& message)> showEngineAlert;
    // Ends the program after the engine alert.
    std::function<void()> terminate;
    // The workspace model; none makes the live one.
    std::function<std::unique_ptr<WorkspaceViewModel>()> makeWorkspace;
    // The watched folders' manager; none makes the live one.
    std::function<std::unique_ptr<AutoCompressManager>()> makeAutoCompressManager;
    // How many viewer windows are open.
    std::function<int()> viewerCount;
  };

  explicit AppDelegate(QObject* parent = nullptr);
  AppDelegate(Inputs inputs, QObject* parent = nullptr);
  ~AppDelegate() override;

  // Before the event loop: the crash handler, then the start-up banner.
  void applicationWillFinishLaunching();
  // Once the event loop runs, with the program's own command line: the move check, launch at
  // login, the engine check, the watched folders, the global hot keys, the updater's check and
  // the main window.
  void applicationDidFinishLaunching(const InstanceMessage& launch);
  // The command line of a later start, handed over by the single-instance channel. A start with
  // nothing to open is a reopen.
  void handleInstanceMessage(const InstanceMessage& message);

  // Brings the main window forward, making it when needed; the first one shows the engine alert
  // when the engine check failed.
  void showMainWindow();
  QAction* showMainWindowAction() const;
  // Brings the onboarding window forward, making it when needed (a later call's arguments are
  // ignored while one is open).
  void showOnboarding(bool firstRun, int initialStep);
  // The onboarding's finish: marks it done after a first run, closes it, shows the main window.
  void finishOnboarding(bool firstRun);
  // The user started the program again; `hasVisibleWindows` as the desktop shows ours.
  void applicationShouldHandleReopen(bool hasVisibleWindows);
  // Whether one of our windows is on screen (not hidden, not minimised).
  bool hasVisibleWindows() const;
  // Opens the records: the settings on the recycle-bin tab.
  void openRecords();

  // When the last URL or file-open request arrived.
  void noteURLHandled() { lastURLHandledAt_ = inputs_.clock->now(); }
  void noteFileOpened() { lastFileOpenAt_ = inputs_.clock->now(); }

  // The engine check's message when it failed.
  const std::optional<QString>& abiError() const { return abiError_; }
  void setAbiError(std::optional<QString> error) { abiError_ = std::move(error); }
  // Runs the engine check and keeps its message.
  void checkEngine();

  MainWindow* mainWindow() const { return mainWindow_; }
  OnboardingWindow* onboardingWindow() const { return onboardingWindow_; }
  WorkspaceViewModel& viewModel() { return *viewModel_; }
  AppShellState& shell() { return *shell_; }

  // The one manager of watched folders, made on first use over the saved list, the history of
  // automatic runs and the retention setting.
  AutoCompressManager& autoCompressManager();

  // The one updater (channel "stable"), made with the delegate.
  KVUpdaterService& updater() { return *updater_; }

 private:
  bool recent(const std::optional<WallTime>& time) const;
  void showMainWindowIfHidden();

  Inputs inputs_;
  WindowCommands* commands_;
  std::unique_ptr<WorkspaceViewModel> viewModel_;
  std::unique_ptr<AppShellState> shell_;
  std::unique_ptr<KVUpdaterService> updater_;
  std::unique_ptr<AutoCompressManager> autoCompress_;
  QPointer<MainWindow> mainWindow_;
  QPointer<OnboardingWindow> onboardingWindow_;
  std::function<void()> onboardingFinish_;
  std::optional<QString> abiError_;
  std::optional<WallTime> lastURLHandledAt_;
  std::optional<WallTime> lastFileOpenAt_;
};

// Whether the program was started to handle a kelvane: link or a file-manager request.
bool launchedForUrl(const InstanceMessage& launch);

// One line for the log: kind, working folder and the arguments (bytes that are not UTF-8 shown
// replaced).
QString describeInstanceMessage(const InstanceMessage& message);

}  // namespace kelvane
