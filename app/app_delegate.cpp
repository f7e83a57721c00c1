#include "app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

#include "account_session.h"
#include "auto_compress_manager.h"
#include "build_info.h"
#include "capsule_view_model.h"
#include "capsule_window_controller.h"
#include "crash_handler.h"
#include "engine_bridge.h"
#include "engine_choice.h"
#include "file_task.h"
#include "finder_registrar.h"
#include "finder_task_runner.h"
#include "global_hotkey.h"
#include "image_viewer_view.h"
#include "image_viewer_window_controller.h"
#include "l10n.h"
#include "langpack_manager.h"
#include "launch_at_login.h"
#include "local_translator.h"
#include "log.h"
#include "main_window.h"
#include "move_to_applications.h"
#include "notification_hub.h"
#include "onboarding_view.h"
#include "playback_views.h"
#include "program_modules.h"
#include "qt_translations.h"

#include "recording_controller.h"
#include "shell_state.h"
#include "sidebar.h"
#include "startup_banner.h"
#include "updater_service.h"
#include "viewer_cutout_views.h"
#include "viewer_sequence.h"
#include "viewer_tools.h"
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

void showLiveInfoAlert(const QString& title, const QString& text) {
  QMessageBox alert;
  alert.setIcon(QMessageBox::Information);
  alert.setWindowTitle(QStringLiteral("Kelvane"));
  alert.setText(title);
  alert.setInformativeText(text);
  alert.setTextFormat(Qt::PlainText);
  alert.addButton(l10n::localizedString(QStringLiteral("desktop.common.ok")), QMessageBox::AcceptRole);
  alert.exec();
}

// A back-end module that cannot be loaded (its feature then fails with its own error) is named
// once in a message that does not hold up the program.
void showModuleFailure(const QString& name, const QString& reason) {
  const char* feature = name == QLatin1String("video")   ? "desktop.modules.video"
                        : name == QLatin1String("mp4")   ? "desktop.modules.mp4"
                        : name == QLatin1String("matte") ? "desktop.modules.matte"
                        : name == QLatin1String("ocr")   ? "desktop.modules.ocr"
                                                         : nullptr;
  const QString label = feature != nullptr ? l10n::localizedString(QString::fromLatin1(feature)) : name;
  auto* box = new QMessageBox();
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QStringLiteral("Kelvane"));
  box->setTextFormat(Qt::PlainText);
  box->setText(l10n::localizedString(QStringLiteral("desktop.modules.loadFailedTitle")));
  box->setInformativeText(l10n::localizedString(QStringLiteral("desktop.modules.loadFailedText"), {label}) +
                          QStringLiteral("\n\n") + reason);
  box->addButton(l10n::localizedString(QStringLiteral("desktop.common.ok")), QMessageBox::AcceptRole);
  box->show();
}

// The paths a confirmation lists before it says "and N more".
constexpr int kShownPaths = 3;

void confirmLiveURLRequest(const AppDelegate::URLRequestSummary& summary, std::function<void(bool)> answer) {
  auto* box = new QMessageBox();
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("urlRequestConfirmation"));
  // Its title is the main window's: the role tells the two apart to the window manager and to tools.
  box->setWindowRole(QStringLiteral("urlRequestConfirmation"));
  box->setIcon(QMessageBox::Question);
  box->setWindowTitle(QStringLiteral("Kelvane"));
  box->setTextFormat(Qt::PlainText);
  const char* actionKey = summary.action == QLatin1String("towebp")  ? "desktop.urlRequest.action.towebp"
                          : summary.action == QLatin1String("batch") ? "desktop.urlRequest.action.batch"
                                                                     : "desktop.urlRequest.action.compress";
  const QString actionText = l10n::localizedString(QString::fromLatin1(actionKey));
  box->setText(l10n::localizedString(QStringLiteral("desktop.urlRequest.title"),
                                     {actionText, QString::number(summary.itemCount)}));
  QString details = summary.paths.join(QLatin1Char('\n'));
  if (summary.itemCount > summary.paths.size())
    details += QLatin1Char('\n') + l10n::localizedString(QStringLiteral("desktop.urlRequest.more"),
                                                         {QString::number(summary.itemCount - summary.paths.size())});
  box->setInformativeText(l10n::localizedString(QStringLiteral("desktop.urlRequest.body")) + QStringLiteral("\n\n") +
                          details);
  QPushButton* run =
      box->addButton(l10n::localizedString(QStringLiteral("desktop.urlRequest.run")), QMessageBox::AcceptRole);
  QPushButton* cancel =
      box->addButton(l10n::localizedString(QStringLiteral("desktop.common.cancel")), QMessageBox::RejectRole);
  run->setObjectName(QStringLiteral("run"));
  cancel->setObjectName(QStringLiteral("cancel"));
  // Nothing runs unless the user chooses to: Enter and Esc both cancel.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, run, answer = std::move(answer)] { answer(box->clickedButton() == run); });
  box->show();
  box->raise();
  box->activateWindow();
}

QPointer<AppDelegate>& currentDelegate() {
  static QPointer<AppDelegate> current;
  return current;
}

QString coldStartText(bool finished) { return finished ? QStringLiteral("false") : QStringLiteral("true"); }

}  // namespace

AppDelegate* AppDelegate::current() { return currentDelegate().data(); }

AppDelegate::AppDelegate(QObject* parent) : AppDelegate(Inputs{}, parent) {}

AppDelegate::AppDelegate(Inputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), commands_(new WindowCommands(this)) {
  if (!inputs_.showEngineAlert) inputs_.showEngineAlert = showLiveEngineAlert;
  if (!inputs_.terminate) inputs_.terminate = [] { QCoreApplication::exit(1); };
  if (!inputs_.viewerCount)
    inputs_.viewerCount = [] { return static_cast<int>(ImageViewerWindowController::openWindows().size()); };
  if (!inputs_.openViewer)
    inputs_.openViewer = [](const QList<QUrl>& urls, std::function<void(const QList<QUrl>&)> compress) {
      ImageViewerWindowController::open(urls, std::move(compress));
    };
  if (!inputs_.moveCheck) inputs_.moveCheck = [] { KVMoveToApplications::offerMoveIfNeeded(); };
  if (!inputs_.reconcileFileManagers)
    inputs_.reconcileFileManagers = [] { KVFinderSyncRegistrar::shared().reconcile(false); };
  if (!inputs_.applyLaunchAtLogin) inputs_.applyLaunchAtLogin = [] { applyLaunchAtLoginDefault(); };
  if (!inputs_.makeStatusItem)
    inputs_.makeStatusItem = [](KVStatusMenuActions actions) {
      return std::make_unique<KVStatusItem>(std::move(actions));
    };
  if (!inputs_.engineCheck) inputs_.engineCheck = checkEngineInterface;
  if (!inputs_.purgeExpired)
    inputs_.purgeExpired = [](int days) {
      const KVArchiveStore& store = KVArchiveStore::defaultStore();
      KVTaskArchive(store, KVHistoryDatabaseRegistry::shared().open(store), KVHistorySource::manual)
          .purgeExpired(days, std::chrono::system_clock::now());
    };
  if (!inputs_.startWatchedFolders) inputs_.startWatchedFolders = [](AutoCompressManager& manager) { manager.start(); };
  if (!inputs_.registerHotKeys)
    inputs_.registerHotKeys = [] {
      KVGlobalHotKey& hotKeys = KVGlobalHotKey::shared();
      hotKeys.hostTemporaryEscKeys();
      hotKeys.registerAll();
      hotKeys.followTranslationCapability();
    };
  if (!inputs_.openTranslationKernel)
    inputs_.openTranslationKernel = [] {
      // Off the GUI thread: opening a kernel maps a large library. The translator's queue is the
      // one that calls the kernel later.
      LocalTranslator::shared().queue().async([] { KVTranslatorLibrary::shared(); });
    };
  if (!inputs_.decideTranslateEngine)
    inputs_.decideTranslateEngine = [] {
      // The choice asks whether the kernel opens: it is opened on the translator's queue first (the
      // one that calls it later), so that the interface thread never waits for the library.
      LocalTranslator::shared().queue().async([] {
        KVTranslatorLibrary::shared();
        QMetaObject::invokeMethod(
            qApp, [] { decideTranslateEngine(); }, Qt::QueuedConnection);
      });
    };
  if (!inputs_.startupCheck) inputs_.startupCheck = [this] { updater_->startupCheck(); };
  if (!inputs_.startCapture || !inputs_.startColorPick || !inputs_.translationAvailable) {
    const KVHotKeyServices live = KVHotKeyServices::live();
    // The tray's and the hot key's recording entry opens the overlay; its record choice begins a
    // session on the recording controller.
    installRecording();
    if (!inputs_.startCapture) inputs_.startCapture = live.startScreenshot;
    if (!inputs_.startColorPick) inputs_.startColorPick = live.startColorPick;
    if (!inputs_.translationAvailable)
      inputs_.translationAvailable = [capability = live.translateCapability] {
        return screenshotTranslationAvailable(capability());
      };
  }
  if (!inputs_.quit) inputs_.quit = [] { QCoreApplication::quit(); };
  if (!inputs_.presentCapsule)
    inputs_.presentCapsule = [](const std::shared_ptr<KVCapsuleViewModel>& capsule) {
      CapsuleWindowController::shared().present(capsule);
    };
  if (!inputs_.confirmURLRequest) inputs_.confirmURLRequest = confirmLiveURLRequest;
  if (!inputs_.showInfoAlert) inputs_.showInfoAlert = showLiveInfoAlert;
  if (!inputs_.readSelection) inputs_.readSelection = [] { return finderSelectionURLs(); };
  if (!inputs_.beep) inputs_.beep = [] { QApplication::beep(); };
  // The workspace model first (it opens the history), then the shell state, then the updater.
  if (inputs_.makeWorkspace) {
    viewModel_ = inputs_.makeWorkspace();
  } else {
    // The one account session of the process, kept by the workspace model for its life.
    auto* session = new KVAccountSessionModel(KVAccountSessionServices::live());
    viewModel_ = std::make_unique<WorkspaceViewModel>(KVDirectorySettingsStore::live(), session);
    session->setParent(viewModel_.get());
  }
  shell_ = std::make_unique<AppShellState>();
  updater_ = std::make_unique<KVUpdaterService>(KVUpdateFeed::live(), QStringLiteral("stable"));
  // The settings' "show onboarding again".
  viewModel_->onShowOnboarding = [guard = QPointer<AppDelegate>(this)] {
    if (guard) guard->showOnboarding(false, 0);
  };
  connect(commands_->showMainWindow(), &QAction::triggered, this, &AppDelegate::showMainWindow);
}

AppDelegate::~AppDelegate() {
  if (currentDelegate() == this) currentDelegate() = nullptr;
  statusItem_.reset();
  // Questions about links still open go with the program; their answers would find it gone.
  if (qApp != nullptr)
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == QLatin1String("urlRequestConfirmation")) delete widget;
  // The windows go before the models they show.
  delete onboardingWindow_;
  delete mainWindow_;
}

void AppDelegate::applicationWillFinishLaunching() {
  installCrashHandler(
      logDirectory(),
      QStringLiteral("Kelvane %1(%2)").arg(QString::fromUtf8(kelvaneVersion()), QString::fromUtf8(kelvaneBuild())));
  logStartupBanner();
  // Qt's standard dialogs and buttons speak the interface's language too.
  l10n::installQtTranslations();
  // Modules are asked for on worker threads too; the message is shown on the interface thread.
  setProgramModuleFailureHandler([](const QString& name, const QString& reason) {
    QMetaObject::invokeMethod(
        qApp, [name, reason] { showModuleFailure(name, reason); }, Qt::QueuedConnection);
  });
  // The viewer's tools (colour pick, text recognition, annotation, background removal), its video
  // player and filmstrip; the cut-out row shows where the matting back end is available.
  ViewerHostedViews::installProgramViews(withViewerPlaybackViews(withCutoutSheet(viewerToolViews())),
                                         &viewerCutoutAvailable);
}

void AppDelegate::applicationDidFinishLaunching() {
  didFinishLaunching_ = true;
  currentDelegate() = this;
  appLog(KVLogLevel::info,
         QStringLiteral("启动完成 launchedViaURL=%1 launchedViaFileOpen=%2")
             .arg(launchedViaURL_ ? QStringLiteral("true") : QStringLiteral("false"),
                  launchedViaFileOpen_ ? QStringLiteral("true") : QStringLiteral("false")),
         QStringLiteral("boot"));
  if (!launchedViaURL_) {
    // A move starts the moved copy and ends this process.
    inputs_.moveCheck();
    // A link can arrive while the move dialog is open.
    if (!launchedViaURL_ && !inputs_.testHost) inputs_.reconcileFileManagers();
  }
  // Every launch, link launches included; it registers once per installation.
  inputs_.applyLaunchAtLogin();
  // A tray program: no window until one is asked for.
  installStatusItem();
  checkEngine();
  QPointer<AppDelegate> guard(this);
  taskRunner().onTaskFinished = [guard] {
    if (guard) guard->reloadRecordList();
  };
  viewModel_->onShowOnboarding = [guard] {
    if (guard) guard->showOnboarding(false, 0);
  };
  purgeExpiredOriginals();
  inputs_.startWatchedFolders(autoCompressManager());
  KVGlobalHotKey::onFinderCompress = [guard] {
    if (guard) guard->compressFinderSelection();
  };
  // Registered again whenever the translation capability changes.
  inputs_.registerHotKeys();
  // Once per process, now that the hot keys follow the capability: which engine translates
  // screenshots. The hot keys, the tray menu and the toolbar offer translation from its answer.
  inputs_.decideTranslateEngine();
  // The kept profile is fetched again once: an expired session signs the user out, a network
  // failure keeps the profile.
  if (auto* session = qobject_cast<KVAccountSessionModel*>(&viewModel_->accountSession())) session->restoreSession();
  // The language-pack manager exists from now on (the engine choice starts it when the local engine
  // applies); its background work waits while a compression runs.
  LangPackManager::shared().foregroundBusy = [guard] { return guard && guard->viewModel_->isRunning(); };
  // Whether the kernel opens is logged once, from the translator's queue.
  inputs_.openTranslationKernel();
  inputs_.startupCheck();
  inputs_.scheduler->schedule(kInitialWindowDelay, [guard] {
    if (guard) guard->chooseInitialWindow();
  });
}

void AppDelegate::chooseInitialWindow() {
  // A start by a request opens no window of its own, nor does a request just handled.
  if (launchedViaURL_ || launchedViaFileOpen_) return;
  if (recent(lastFileOpenAt_) || recent(lastURLHandledAt_)) return;
  const bool done = inputs_.onboarding.isDone();
  if (done && (!inputs_.finderStatus.hasExtension() || inputs_.finderStatus.isEnabled())) {
    showMainWindow();
    return;
  }
  showOnboarding(!done, done ? 2 : 0);
}

void AppDelegate::checkEngine() {
  const KVEngineResult<void> check = inputs_.engineCheck();
  if (check) return;
  abiError_ = check.error().localizedMessage();
  appLog(KVLogLevel::error,
         QStringLiteral("引擎 ABI 校验失败（FFI 版本/符号不匹配） — KVEngineError.") + check.error().code(),
         QStringLiteral("engine"));
}

void AppDelegate::purgeExpiredOriginals() { inputs_.purgeExpired(inputs_.retention.load()); }

void AppDelegate::handleInstanceMessage(const InstanceMessage& message) {
  appLog(KVLogLevel::info,
         (didFinishLaunching_ ? QStringLiteral("收到再次启动的请求 ") : QStringLiteral("启动参数 ")) +
             describeInstanceMessage(message),
         QStringLiteral("boot"));
  // A later start with nothing to open asks for the program's window.
  if (message.kind == InstanceMessage::Kind::arguments && message.arguments.empty()) {
    if (didFinishLaunching_) applicationShouldHandleReopen(hasVisibleWindows());
    return;
  }
  const InstanceRequests requests = requestsOf(message);
  const bool fromHelper = message.kind == InstanceMessage::Kind::fileManagerRequest;
  for (const QUrl& link : requests.links) handleURL(link, fromHelper);
  if (!requests.files.isEmpty()) openFiles(requests.files);
}

void AppDelegate::handleURL(const QUrl& url, bool fromHelper) {
  // The scheme is compared as written: anything else is not ours and leaves no trace.
  if (!url.isValid() || url.scheme() != QLatin1String("kelvane")) return;
  if (!didFinishLaunching_) launchedViaURL_ = true;
  lastURLHandledAt_ = inputs_.clock->now();
  const QString host = url.host();
  appLog(KVLogLevel::info,
         QStringLiteral("收到 URL 唤起 host=") + (host.isEmpty() ? QStringLiteral("—") : host) +
             QStringLiteral(" coldStart=") + coldStartText(didFinishLaunching_),
         QStringLiteral("finder"));
  if (fromHelper) {
    runURL(url);
    return;
  }
  // Any program or web page can open a link: nothing is touched before the user agrees.
  const std::optional<URLRequestSummary> summary = summarizeURLRequest(url);
  if (!summary) {
    appLog(KVLogLevel::warn,
           QStringLiteral("URL 未受理（无可处理项或未知动作）：") + QString::fromUtf8(url.toEncoded()),
           QStringLiteral("finder"));
    return;
  }
  inputs_.confirmURLRequest(*summary, [guard = QPointer<AppDelegate>(this), url](bool go) {
    if (!guard) return;
    appLog(KVLogLevel::info,
           QStringLiteral("外部 URL 请求 ") + (go ? QStringLiteral("已确认") : QStringLiteral("已取消")) +
               QStringLiteral(" host=") + url.host(),
           QStringLiteral("finder"));
    if (go) guard->runURL(url);
  });
}

void AppDelegate::runURL(const QUrl& url) {
  if (!taskRunner().handle(url))
    appLog(KVLogLevel::warn,
           QStringLiteral("URL 未受理（无可处理项或未知动作）：") + QString::fromUtf8(url.toEncoded()),
           QStringLiteral("finder"));
}

std::optional<AppDelegate::URLRequestSummary> AppDelegate::summarizeURLRequest(const QUrl& url) {
  const QString host = url.host();
  if (host != QLatin1String("compress") && host != QLatin1String("towebp") && host != QLatin1String("batch"))
    return std::nullopt;
  const QList<QUrl> items = FinderTaskRunner::requestItems(url);
  if (items.isEmpty()) return std::nullopt;
  URLRequestSummary summary{host, static_cast<int>(items.size()), {}};
  for (const QUrl& item : items.mid(0, kShownPaths)) summary.paths.push_back(item.toLocalFile());
  return summary;
}

void AppDelegate::openFiles(const QList<QUrl>& urls) {
  const QList<QUrl> viewable = KVViewerSequence::viewableURLs(urls);
  if (viewable.isEmpty()) return;
  if (!didFinishLaunching_) launchedViaFileOpen_ = true;
  lastFileOpenAt_ = inputs_.clock->now();
  appLog(KVLogLevel::info,
         QStringLiteral("打开媒体文件 count=") + QString::number(viewable.size()) + QStringLiteral(" coldStart=") +
             coldStartText(didFinishLaunching_),
         QStringLiteral("viewer"));
  openViewer(viewable);
}

void AppDelegate::openViewer(const QList<QUrl>& urls) {
  QPointer<AppDelegate> guard(this);
  // The viewer's compress action hands its targets to the workspace.
  inputs_.openViewer(urls, [guard](const QList<QUrl>& targets) {
    if (!guard) return;
    guard->viewModel_->add(std::vector<QUrl>(targets.begin(), targets.end()));
    guard->showMainWindow();
  });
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
  // The cloud image feature is offered as the service says: its gate fetches the configuration
  // now, on every sign-in and sign-out, and when the application becomes active again.
  KVAccountSession& session = viewModel_->accountSession();
  AIImageFeatureGate::shared().activate(&session, &KVAccountSession::changed,
                                        [&session] { return session.isSignedIn(); });
  auto* console = new ConsoleView(*viewModel_, autoCompressManager(), updater_.get(), *shell_,
                                  AIImageFeatureGate::shared(), inputs_.console, inputs_.theme);
  mainWindow_ = new MainWindow(console);
  // The start's end as a user sees it; the launch benchmark reads this line's time.
  connect(mainWindow_, &MainWindow::firstFramePainted, this,
          [] { appLog(KVLogLevel::info, QStringLiteral("主窗口首帧已绘制"), QStringLiteral("boot")); });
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

FinderTaskRunner& AppDelegate::taskRunner() {
  if (!taskRunner_) {
    auto present = [guard = QPointer<AppDelegate>(this)](const std::shared_ptr<KVCapsuleViewModel>& capsule) {
      if (guard) guard->presentCapsule(capsule);
    };
    taskRunner_ = inputs_.makeTaskRunner
                      ? inputs_.makeTaskRunner(this, std::move(present))
                      : new FinderTaskRunner(FinderTaskRunner::Services::live(), std::move(present), this);
  }
  return *taskRunner_;
}

void AppDelegate::presentCapsule(const std::shared_ptr<KVCapsuleViewModel>& capsule) {
  capsule->onViewRecord = [guard = QPointer<AppDelegate>(this)] {
    if (guard) guard->openRecords();
  };
  inputs_.presentCapsule(capsule);
}

void AppDelegate::reloadRecordList() {
  KVRecordStore& store = viewModel_->recordStore();
  store.setTasks(store.archive.db() ? store.archive.db()->allTasks() : std::vector<KVArchivedTask>{});
}

void AppDelegate::installStatusItem() {
  if (statusItem_) return;
  QPointer<AppDelegate> guard(this);
  const auto call = [guard](void (AppDelegate::*method)()) {
    return [guard, method] {
      if (guard) (guard.data()->*method)();
    };
  };
  KVStatusMenuActions actions;
  actions.showMainWindow = call(&AppDelegate::showMainWindow);
  actions.undoLast = call(&AppDelegate::undoLast);
  actions.openRecords = call(&AppDelegate::openRecords);
  actions.startCapture = inputs_.startCapture;
  actions.startColorPick = inputs_.startColorPick;
  actions.translationAvailable = inputs_.translationAvailable;
  actions.quit = inputs_.quit;
  statusItem_ = inputs_.makeStatusItem(std::move(actions));
  // The hints follow the hot keys, the translate item the translation capability.
  KVGlobalHotKey* hotKeys = inputs_.hotKeys ? inputs_.hotKeys : &KVGlobalHotKey::shared();
  connect(hotKeys, &KVGlobalHotKey::registrationFinished, statusItem_.get(), &KVStatusItem::rebuild);
  NotificationHub::shared().observe(QString::fromLatin1(kTranslateCapabilityDidChange), statusItem_.get(),
                                    [item = statusItem_.get()](const QVariant&) { item->rebuild(); });
}

void AppDelegate::undoLast() {
  // Read again first: a watched folder or the helper may have recorded a run since the list was
  // loaded.
  reloadRecordList();
  KVRecordStore& store = viewModel_->recordStore();
  const std::vector<KVArchivedTask>& tasks = store.tasks();
  const auto newest = std::find_if(tasks.begin(), tasks.end(), [](const KVArchivedTask& t) { return t.restorable; });
  const auto text = [](const char* key, const QStringList& arguments = {}) {
    return l10n::localizedString(QString::fromLatin1(key), arguments);
  };
  if (newest == tasks.end()) {
    inputs_.showInfoAlert(text("desktop.undo.nothingTitle"), text("desktop.undo.nothingText"));
    return;
  }
  const QString id = newest->id;
  const KVRestoreOutcome outcome = store.archive.restore(id);
  appLog(KVLogLevel::info,
         QStringLiteral("撤销上次压缩 id=%1 restored=%2 failed=%3")
             .arg(id, QString::number(outcome.restoredCount), QString::number(outcome.failedCount)),
         QStringLiteral("finder"));
  reloadRecordList();
  switch (outcome.kind) {
    case KVRestoreOutcome::Kind::noBackup:
      inputs_.showInfoAlert(text("desktop.undo.cantTitle"), text("desktop.undo.noBackupText"));
      return;
    case KVRestoreOutcome::Kind::expired:
      inputs_.showInfoAlert(text("desktop.undo.cantTitle"), text("desktop.undo.expiredText"));
      return;
    case KVRestoreOutcome::Kind::restored:
      if (outcome.failedCount == 0)
        inputs_.showInfoAlert(text("desktop.undo.doneTitle"),
                              text("desktop.undo.doneAll", {QString::number(outcome.restoredCount)}));
      else
        inputs_.showInfoAlert(text("desktop.undo.doneTitle"),
                              text("desktop.undo.donePartial",
                                   {QString::number(outcome.restoredCount), QString::number(outcome.failedCount)}));
      return;
  }
}

void AppDelegate::compressFinderSelection() {
  const KVFileSelection::Result selection = inputs_.readSelection();
  if (std::holds_alternative<KVFileSelection::Unreadable>(selection)) {
    showAutomationDeniedAlert();
    return;
  }
  if (std::holds_alternative<KVFileSelection::Failed>(selection)) {
    inputs_.beep();
    return;
  }
  QList<QUrl> images;
  QList<QUrl> folders;
  for (const QUrl& url : std::get<QList<QUrl>>(selection)) {
    const QFileInfo info(url.toLocalFile());
    // Files that are gone since they were copied are left out.
    if (!info.exists()) continue;
    if (info.isDir())
      folders.push_back(url);
    else if (rasterExtensions().contains(info.suffix().toLower()))
      images.push_back(url);
  }
  appLog(KVLogLevel::info,
         QStringLiteral("快捷键压缩选中项 images=%1 folders=%2").arg(images.size()).arg(folders.size()),
         QStringLiteral("finder"));
  // Images win: folders copied together with images are left alone.
  if (!images.isEmpty()) {
    taskRunner().compressImages(images);
    return;
  }
  if (!folders.isEmpty()) {
    taskRunner().compressFolders(folders);
    return;
  }
  auto capsule = std::make_shared<KVCapsuleViewModel>(
      l10n::localizedString(QStringLiteral("desktop.hotkey.compress.noSelection")), *inputs_.scheduler);
  capsule->finishEmpty();
  presentCapsule(capsule);
}

void AppDelegate::showAutomationDeniedAlert() {
  inputs_.showInfoAlert(l10n::localizedString(QStringLiteral("desktop.hotkey.compress.automationDeniedTitle")),
                        l10n::localizedString(QStringLiteral("desktop.hotkey.compress.automationDeniedBody")));
}

InstanceRequests requestsOf(const InstanceMessage& message) {
  static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
  InstanceRequests requests;
  const QString folder = QFile::decodeName(message.workingDirectory);
  for (const QByteArray& argument : message.arguments) {
    if (argument.isEmpty()) continue;
    const QString text = QFile::decodeName(argument);
    const QString resolved = QDir::isAbsolutePath(text) || folder.isEmpty() ? text : QDir(folder).filePath(text);
    // A name that merely looks like a link ("a:b.png") is a file when such a file is there.
    const QRegularExpressionMatch match = scheme.match(text);
    if (match.hasMatch() && !QFileInfo::exists(resolved)) {
      // The scheme as written: the parser would lower-case it, and only "kelvane" is ours.
      const QString written = match.captured(1);
      const QUrl url = QUrl::fromEncoded(argument, QUrl::StrictMode);
      if (written == QLatin1String("kelvane"))
        requests.links.push_back(url);
      else if (written.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0 && url.isLocalFile() &&
               QDir::isAbsolutePath(url.toLocalFile()))
        requests.files.push_back(QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile())));
      continue;
    }
    if (QDir::isAbsolutePath(resolved)) requests.files.push_back(QUrl::fromLocalFile(QDir::cleanPath(resolved)));
  }
  return requests;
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
