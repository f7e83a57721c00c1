#include "file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "log.h"

namespace kelvane {

namespace {

// Long enough for a file manager that the bus has to start first.
constexpr int kShowItemsTimeoutMs = 10000;

}  // namespace

bool openFolderWithDesktop(const QString& folder) {
  for (const auto& [program, leading] : {std::pair{QStringLiteral("xdg-open"), QStringList{}},
                                         std::pair{QStringLiteral("gio"), QStringList{QStringLiteral("open")}}}) {
    if (QStandardPaths::findExecutable(program).isEmpty()) continue;
    if (QProcess::startDetached(program, leading + QStringList{folder})) return true;
  }
  return false;
}

void revealInFileManager(const QStringList& paths, std::function<void(RevealOutcome)> done, FolderOpener openFolder) {
  auto finish = [done](RevealOutcome outcome) {
    if (done) done(outcome);
  };
  if (paths.isEmpty()) {
    finish(RevealOutcome::failed);
    return;
  }
  auto fallBack = [paths, openFolder, finish] {
    const QString folder = QFileInfo(paths.first()).absolutePath();
    const bool opened = openFolder && openFolder(folder);
    if (!opened) appLog(KVLogLevel::warn, QStringLiteral("无法打开文件夹 folder=") + folder, QStringLiteral("diag"));
    finish(opened ? RevealOutcome::openedFolder : RevealOutcome::failed);
  };

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    fallBack();
    return;
  }
  QStringList uris;
  for (const QString& path : paths)
    uris << QString::fromLatin1(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded());
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, fallBack, finish] {
    watcher->deleteLater();
    if (watcher->isError()) {
      fallBack();
      return;
    }
    finish(RevealOutcome::shownInFileManager);
  });
}

}  // namespace kelvane
