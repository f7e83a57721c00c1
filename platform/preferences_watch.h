// One signal for every change of a settings file: the setters of Preferences in this process (the
// notification they post) and rewrites by other processes (a file-system watch on the file and its
// folder, since an atomic rewrite replaces the file). The file-system report of this process's own
// write, and a rewrite that leaves the bytes as they were, report nothing, so that one change is
// reported once; another process writing the bytes this process wrote earlier is still reported.
#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

namespace kelvane {

class PreferencesWatch : public QObject {
  Q_OBJECT
 public:
  explicit PreferencesWatch(QString filePath, QObject* parent = nullptr);

  const QString& filePath() const { return filePath_; }

 signals:
  void changed();

 private:
  void fileMayHaveChanged();
  void rewatch();

  QString filePath_;
  QFileSystemWatcher watcher_;
  QByteArray lastSeen_;
  // The last of this process's writes that was taken into account.
  quint64 ownGeneration_ = 0;
};

}  // namespace kelvane
