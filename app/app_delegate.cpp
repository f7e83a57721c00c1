#include "app_delegate.h"

#include <QAction>

#include "auto_compress_manager.h"
#include "build_info.h"
#include "crash_handler.h"
#include "global_hotkey.h"
#include "log.h"
#include "move_to_applications.h"
#include "startup_banner.h"
#include "updater_service.h"
#include "window_commands.h"

namespace kelvane {

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent),
      commands_(new WindowCommands(this)),
      updater_(std::make_unique<KVUpdaterService>(KVUpdateFeed::live(), QStringLiteral("stable"))) {
  connect(commands_->showMainWindow(), &QAction::triggered, this, &AppDelegate::showMainWindow);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationWillFinishLaunching() {
  installCrashHandler(
      logDirectory(),
      QStringLiteral("Kelvane %1(%2)").arg(QString::fromUtf8(kelvaneVersion()), QString::fromUtf8(kelvaneBuild())));
  logStartupBanner();
}

void AppDelegate::applicationDidFinishLaunching(const InstanceMessage& launch) {
  appLog(KVLogLevel::info, QStringLiteral("启动完成 ") + describeInstanceMessage(launch), QStringLiteral("boot"));
  // A start that only hands over a kelvane: link is not the moment to ask about moving.
  if (!launchedForUrl(launch) && KVMoveToApplications::offerMoveIfNeeded()) return;
  autoCompressManager().start();
  KVGlobalHotKey& hotKeys = KVGlobalHotKey::shared();
  hotKeys.registerAll();
  hotKeys.followTranslationCapability();
  // The updater's start-up check; its place in the launch order comes with the launch sequence.
  updater_->startupCheck();
}

void AppDelegate::handleInstanceMessage(const InstanceMessage& message) {
  appLog(KVLogLevel::info, QStringLiteral("收到再次启动的请求 ") + describeInstanceMessage(message),
         QStringLiteral("boot"));
}

void AppDelegate::showMainWindow() {
  // The main window arrives with the workspace; until then the command is only recorded.
  appLog(KVLogLevel::info, QStringLiteral("请求显示主窗口 shown=false"), QStringLiteral("boot"));
}

QAction* AppDelegate::showMainWindowAction() const { return commands_->showMainWindow(); }

AutoCompressManager& AppDelegate::autoCompressManager() {
  if (!autoCompress_)
    autoCompress_ = std::make_unique<AutoCompressManager>(
        KVWatchTaskStore::live(), KVTaskArchive::live(KVHistorySource::automatic), KVRetentionSettings::live(), true);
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
