#include "preferences_watch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "notification_hub.h"
#include "preferences.h"

namespace kelvane {

namespace {

QByteArray digestOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

}  // namespace

PreferencesWatch::PreferencesWatch(QString filePath, QObject* parent)
    : QObject(parent),
      filePath_(std::move(filePath)),
      lastSeen_(digestOf(filePath_)),
      ownGeneration_(lastOwnPreferencesWrite(filePath_).generation) {
  NotificationHub::shared().observe(QString::fromLatin1(kPreferencesDidChange), this, [this](const QVariant& payload) {
    if (payload.toString() != filePath_) return;
    lastSeen_ = digestOf(filePath_);
    ownGeneration_ = lastOwnPreferencesWrite(filePath_).generation;
    rewatch();
    emit changed();
  });
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &PreferencesWatch::fileMayHaveChanged);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &PreferencesWatch::fileMayHaveChanged);
  // The folder may not exist before the first write; the watch then starts with it.
  QDir().mkpath(QFileInfo(filePath_).absolutePath());
  rewatch();
}

void PreferencesWatch::rewatch() {
  const QString folder = QFileInfo(filePath_).absolutePath();
  if (!watcher_.directories().contains(folder)) watcher_.addPath(folder);
  if (QFileInfo::exists(filePath_) && !watcher_.files().contains(filePath_)) watcher_.addPath(filePath_);
}

void PreferencesWatch::fileMayHaveChanged() {
  rewatch();
  const QByteArray now = digestOf(filePath_);
  if (now == lastSeen_) return;
  lastSeen_ = now;
  // This process's own write is reported by its setter's notification, which may come later when
  // the setter ran on another thread.
  const OwnPreferencesWrite own = lastOwnPreferencesWrite(filePath_);
  if (now == own.digest && own.generation != ownGeneration_) {
    ownGeneration_ = own.generation;
    return;
  }
  emit changed();
}

}  // namespace kelvane
