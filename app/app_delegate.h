// The application's delegate: made once by the program entry and kept for the whole process. It
// owns the long-lived models (the workspace model, the shell state, the updater, the watched
// folders, the file-manager task runner), the tray item and the windows of the shell, runs the
// launch sequence, and takes the requests that reach the program: kelvane: links, files to open,
// later starts, the tray menu's actions and the compress-selection hot key.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "clock.h"
#include "console_view.h"
#include "engine_bridge.h"
#include "file_selection.h"
#include "finder_extension_status.h"
#include "main_window.h"
#include "onboarding_view.h"
#include "single_instance.h"
#include "status_menu.h"
#include "task_archive.h"

class QAction;

namespace kelvane {

class AppShellState;
class AutoCompressManager;
class FinderTaskRunner;
class KVCapsuleViewModel;
class KVGlobalHotKey;
class KVUpdaterService;
class WindowCommands;
class WorkspaceViewModel;

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kRecentRequest{2000};
  static constexpr std::chrono::milliseconds kReopenDelay{300};
  static constexpr std::chrono::milliseconds kInitialWindowDelay{200};

  // A kelvane: link that did not come from our file-manager helper, as the user is asked about it.
  struct URLRequestSummary {
    QString action;     // compress, towebp or batch
    int itemCount = 0;  // the absolute local paths it names
    QStringList paths;  // the first few of them
  };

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
    // Opens viewable files in a viewer window; `compress` takes the viewer's compress targets.
    std::function<void(const QList<QUrl>& urls, std::function<void(const QList<QUrl>&)> compress)> openViewer;

    // The launch's collaborators, in the order the launch calls them; none uses the live one.
    bool testHost = qEnvironmentVariable("KELVANE_TEST_HOST") == QLatin1String("1");
    std::function<void()> moveCheck;
    std::function<void()> reconcileFileManagers;
    std::function<void()> applyLaunchAtLogin;
    std::function<std::unique_ptr<KVStatusItem>(KVStatusMenuActions)> makeStatusItem;
    std::function<KVEngineResult<void>()> engineCheck;
    KVRetentionSettings retention = KVRetentionSettings::live();
    std::function<void(int retentionDays)> purgeExpired;
    std::function<void(AutoCompressManager&)> startWatchedFolders;
    std::function<void()> registerHotKeys;
    // Asks whether the translation kernel beside the program opens; the outcome is logged once.
    std::function<void()> openTranslationKernel;
    // Chooses the engine of screenshot translation once per process (engine_choice.h).
    std::function<void()> decideTranslateEngine;
    std::function<void()> startupCheck;
    // The registry whose registrations refresh the tray menu; none is the shared one.
    KVGlobalHotKey* hotKeys = nullptr;
    // What the tray menu's capture items start and whether translation is available.
    std::function<void(KVCaptureMode, bool, int, std::optional<ScreenshotAction>)> startCapture;
    std::function<void()> startColorPick;
    std::function<bool()> translationAvailable;
    std::function<void()> quit;

    // The file-manager task runner's services; none makes the live ones.
    std::function<FinderTaskRunner*(QObject* parent, std::function<void(const std::shared_ptr<KVCapsuleViewModel>&)>)>
        makeTaskRunner;
    // Shows a progress capsule.
    std::function<void(const std::shared_ptr<KVCapsuleViewModel>&)> presentCapsule;
    // Asks the user about a link from outside; `answer` gets true to go ahead.
    std::function<void(const URLRequestSummary&, std::function<void(bool)> answer)> confirmURLRequest;
    // An information alert with one OK button; returns once dismissed.
    std::function<void(const QString& title, const QString& text)> showInfoAlert;
    // The files copied in the file manager.
    std::function<KVFileSelection::Result()> readSelection;
    std::function<void()> beep;
  };

  explicit AppDelegate(QObject* parent = nullptr);
  AppDelegate(Inputs inputs, QObject* parent = nullptr);
  ~AppDelegate() override;

  // The delegate of the running program, once launching has finished; none before and after.
  static AppDelegate* current();

  // Before the event loop: the crash handler, then the start-up banner.
  void applicationWillFinishLaunching();
  // Once the event loop runs and the program's own command line has been handled: the move check,
  // the file-manager reconciliation, launch at login, the tray item, the engine check, the task
  // runner's hooks, the purge of old originals, the watched folders, the global hot keys, the
  // updater's check, and 0.2 s later the first window.
  void applicationDidFinishLaunching();
  // A command line: the program's own (before launching finishes) or a later start's, handed over
  // by the single-instance channel. kelvane: links and files are requests; a later start with
  // nothing to open is a reopen.
  void handleInstanceMessage(const InstanceMessage& message);
  // A kelvane: link. One from our helper (over the user-only socket) runs at once; any other asks
  // the user first. Other schemes are ignored.
  void handleURL(const QUrl& url, bool fromHelper);
  // Files opened with the program; those the viewer cannot show are dropped.
  void openFiles(const QList<QUrl>& urls);
  void openViewer(const QList<QUrl>& urls);
  // The main window, the onboarding window, or nothing (a request came first).
  void chooseInitialWindow();

  // The tray item; made once.
  void installStatusItem();
  KVStatusItem* statusItem() const { return statusItem_.get(); }
  // Restores the originals of the newest run that can still be restored, and says how it went.
  void undoLast();
  // The compress-selection hot key: the files copied in the file manager are compressed in place.
  void compressFinderSelection();
  void showAutomationDeniedAlert();
  // The records list of the workspace, read again from the history.
  void reloadRecordList();
  // Deletes originals kept longer than the retention (a stored number of days of at least 1, else
  // 30).
  void purgeExpiredOriginals();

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

  // The one runner of file-manager requests and the compress-selection hot key, made on first use.
  FinderTaskRunner& taskRunner();

  bool didFinishLaunching() const { return didFinishLaunching_; }
  bool launchedViaURL() const { return launchedViaURL_; }
  bool launchedViaFileOpen() const { return launchedViaFileOpen_; }

  // What the confirmation shows of a link: none when it names no known action or no usable path.
  static std::optional<URLRequestSummary> summarizeURLRequest(const QUrl& url);

 private:
  bool recent(const std::optional<WallTime>& time) const;
  void showMainWindowIfHidden();
  void runURL(const QUrl& url);
  void presentCapsule(const std::shared_ptr<KVCapsuleViewModel>& capsule);

  Inputs inputs_;
  WindowCommands* commands_;
  std::unique_ptr<WorkspaceViewModel> viewModel_;
  std::unique_ptr<AppShellState> shell_;
  std::unique_ptr<KVUpdaterService> updater_;
  std::unique_ptr<AutoCompressManager> autoCompress_;
  FinderTaskRunner* taskRunner_ = nullptr;
  std::unique_ptr<KVStatusItem> statusItem_;
  bool didFinishLaunching_ = false;
  bool launchedViaURL_ = false;
  bool launchedViaFileOpen_ = false;
  QPointer<MainWindow> mainWindow_;
  QPointer<OnboardingWindow> onboardingWindow_;
  std::function<void()> onboardingFinish_;
  std::optional<QString> abiError_;
  std::optional<WallTime> lastURLHandledAt_;
  std::optional<WallTime> lastFileOpenAt_;
};

// What a command line asks for: kelvane: links, and files (plain paths, relative ones taken from the
// sender's working folder, and local file: URIs). Other schemes are dropped.
struct InstanceRequests {
  QList<QUrl> links;
  QList<QUrl> files;
};
InstanceRequests requestsOf(const InstanceMessage& message);

// One line for the log: kind, working folder and the arguments (bytes that are not UTF-8 shown
// replaced).
QString describeInstanceMessage(const InstanceMessage& message);

}  // namespace kelvane
