#include "app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include "auto_compress_manager.h"
#include "build_info.h"
#include "crash_handler.h"
#include "engine_bridge.h"
#include "global_hotkey.h"
#include "l10n.h"
#include "launch_at_login.h"
#include "log.h"
#include "main_window.h"
#include "move_to_applications.h"
#include "onboarding_view.h"
#include "shell_state.h"
#include "sidebar.h"
#include "startup_banner.h"
#include "updater_service.h"
#include "window_commands.h"
#include "workspace_model.h"

namespace kelvane {

namespace {

void showLiveEngineAlert(QWidget* window, const QString& message) {
  QMessageBox alert(window);
  alert.setIcon(QMessageBox::Critical);
  alert.setWindowTitle(QStringLiteral("Kelvane"));
  alert.setText(l10n::localizedString(QStringLiteral("desktop.engine.loadFailedTitle")));
  alert.setInformativeText(message);
  alert.addButton(l10n::localizedString(QStringLiteral("desktop.engine.quit")), QMessageBox::AcceptRole);
  alert.exec();
}

}  // namespace

AppDelegate::AppDelegate(QObject* parent) : AppDelegate(Inputs{}, parent) {}

AppDelegate::AppDelegate(Inputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), commands_(new WindowCommands(this)) {
  if (!inputs_.showEngineAlert) inputs_.showEngineAlert = showLiveEngineAlert;
  if (!inputs_.terminate) inputs_.terminate = [] { QCoreApplication::exit(1); };
  if (!inputs_.viewerCount) inputs_.viewerCount = [] { return 0; };
  // The workspace model first (it opens the history), then the shell state, then the updater.
  viewModel_ = inputs_.makeWorkspace ? inputs_.makeWorkspace()
                                     : std::make_unique<WorkspaceViewModel>(KVDirectorySettingsStore::live());
  shell_ = std::make_unique<AppShellState>();
  updater_ = std::make_unique<KVUpdaterService>(KVUpdateFeed::live(), QStringLiteral("stable"));
  // The settings' "show onboarding again".
  viewModel_->onShowOnboarding = [guard = QPointer<AppDelegate>(this)] {
    if (guard) guard->showOnboarding(false, 0);
  };
  connect(commands_->showMainWindow(), &QAction::triggered, this, &AppDelegate::showMainWindow);
}

AppDelegate::~AppDelegate() {
  // The windows go before the models they show.
  delete onboardingWindow_;
  delete mainWindow_;
}

void AppDelegate::applicationWillFinishLaunching() {
  installCrashHandler(
      logDirectory(),
      QStringLiteral("Kelvane %1(%2)").arg(QString::fromUtf8(kelvaneVersion()), QString::fromUtf8(kelvaneBuild())));
  logStartupBanner();
}

void AppDelegate::applicationDidFinishLaunching(const InstanceMessage& launch) {
  appLog(KVLogLevel::info, QStringLiteral("启动完成 ") + describeInstanceMessage(launch), QStringLiteral("boot"));
  // A start that only hands over a kelvane: link is not the moment to ask about moving; a move
  // that starts the moved copy ends this process.
  if (!launchedForUrl(launch) && KVMoveToApplications::offerMoveIfNeeded()) return;
  // Every launch, link launches included; it registers once per installation.
  applyLaunchAtLoginDefault();
  checkEngine();
  autoCompressManager().start();
  KVGlobalHotKey& hotKeys = KVGlobalHotKey::shared();
  hotKeys.registerAll();
  hotKeys.followTranslationCapability();
  // The updater's start-up check; its place in the launch order comes with the launch sequence.
  updater_->startupCheck();
  // Until the launch sequence chooses between onboarding and the main window, start on the main
  // window.
  showMainWindow();
}

void AppDelegate::checkEngine() {
  const KVEngineResult<void> check = checkEngineInterface();
  if (check) return;
  abiError_ = check.error().localizedMessage();
  appLog(KVLogLevel::error, QStringLiteral("引擎 ABI 校验失败（FFI 版本/符号不匹配）"), QStringLiteral("engine"));
}

void AppDelegate::handleInstanceMessage(const InstanceMessage& message) {
  appLog(KVLogLevel::info, QStringLiteral("收到再次启动的请求 ") + describeInstanceMessage(message),
         QStringLiteral("boot"));
  // Files and links are opened by the request handling of the launch sequence; a start with
  // nothing to open asks for the program's window.
  if (message.kind == InstanceMessage::Kind::arguments && message.arguments.empty())
    applicationShouldHandleReopen(hasVisibleWindows());
}

bool AppDelegate::hasVisibleWindows() const {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop) continue;
    if (window->isVisible() && !window->isMinimized()) return true;
  }
  return false;
}

bool AppDelegate::recent(const std::optional<WallTime>& time) const {
  return time && inputs_.clock->now() - *time < kRecentRequest;
}

void AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (hasVisibleWindows) {
    // The desktop does not bring a running program forward by itself: the window on show comes
    // to the front.
    if (mainWindow_ && mainWindow_->isVisible() && !mainWindow_->isMinimized()) mainWindow_->bringForward();
    return;
  }
  if (recent(lastURLHandledAt_) || recent(lastFileOpenAt_) || inputs_.viewerCount() > 0) return;
  inputs_.scheduler->schedule(kReopenDelay, [guard = QPointer<AppDelegate>(this)] {
    if (guard) guard->showMainWindowIfHidden();
  });
}

void AppDelegate::showMainWindowIfHidden() {
  if (recent(lastURLHandledAt_)) return;
  if (!mainWindow_ || !mainWindow_->isVisible() || mainWindow_->isMinimized()) showMainWindow();
}

void AppDelegate::showMainWindow() {
  if (mainWindow_) {
    mainWindow_->bringForward();
    return;
  }
  auto* console = new ConsoleView(*viewModel_, autoCompressManager(), updater_.get(), *shell_,
                                  AIImageFeatureGate::shared(), inputs_.console, inputs_.theme);
  mainWindow_ = new MainWindow(console);
  mainWindow_->bringForward();
  appLog(KVLogLevel::info, QStringLiteral("主窗口已显示"), QStringLiteral("boot"));
  if (abiError_) {
    inputs_.showEngineAlert(mainWindow_, *abiError_);
    inputs_.terminate();
  }
}

QAction* AppDelegate::showMainWindowAction() const { return commands_->showMainWindow(); }

void AppDelegate::showOnboarding(bool firstRun, int initialStep) {
  if (onboardingWindow_) {
    onboardingWindow_->show();
    onboardingWindow_->raise();
    onboardingWindow_->activateWindow();
    return;
  }
  onboardingFinish_ = [guard = QPointer<AppDelegate>(this), firstRun] {
    if (guard) guard->finishOnboarding(firstRun);
  };
  // The view leaves out the integration step when it is enabled and clamps the step.
  onboardingWindow_ =
      new OnboardingWindow(inputs_.finderStatus, initialStep, onboardingFinish_, inputs_.cardServices, inputs_.theme);
  if (QScreen* screen = onboardingWindow_->screen()) {
    const QRect area = screen->availableGeometry();
    onboardingWindow_->move(area.center() - QPoint(onboardingWindow_->width() / 2, onboardingWindow_->height() / 2));
  }
  onboardingWindow_->show();
  onboardingWindow_->raise();
  onboardingWindow_->activateWindow();
}

void AppDelegate::finishOnboarding(bool firstRun) {
  if (firstRun) inputs_.onboarding.markDone();
  onboardingFinish_ = nullptr;
  if (onboardingWindow_) {
    OnboardingWindow* window = onboardingWindow_;
    onboardingWindow_ = nullptr;
    window->hide();
    window->deleteLater();
  }
  showMainWindow();
}

void AppDelegate::openRecords() {
  // The window first: the console answers a request that arrives while it is there.
  showMainWindow();
  viewModel_->setPendingNavigation(KVConsoleNavigation::records);
}

AutoCompressManager& AppDelegate::autoCompressManager() {
  if (!autoCompress_)
    autoCompress_ = inputs_.makeAutoCompressManager
                        ? inputs_.makeAutoCompressManager()
                        : std::make_unique<AutoCompressManager>(KVWatchTaskStore::live(),
                                                                KVTaskArchive::live(KVHistorySource::automatic),
                                                                KVRetentionSettings::live(), true);
  return *autoCompress_;
}

bool launchedForUrl(const InstanceMessage& launch) {
  if (launch.kind == InstanceMessage::Kind::fileManagerRequest) return true;
  for (const QByteArray& argument : launch.arguments)
    if (argument.startsWith("kelvane:")) return true;
  return false;
}

QString describeInstanceMessage(const InstanceMessage& message) {
  QString text = message.kind == InstanceMessage::Kind::fileManagerRequest ? QStringLiteral("kind=fileManager")
                                                                           : QStringLiteral("kind=arguments");
  text += QStringLiteral(" cwd=") + QString::fromUtf8(message.workingDirectory);
  text += QStringLiteral(" count=") + QString::number(message.arguments.size());
  for (const QByteArray& argument : message.arguments) text += QStringLiteral(" arg=") + QString::fromUtf8(argument);
  return text;
}

}  // namespace kelvane
