// A file manager on a test's bus (org.freedesktop.FileManager1): records what it is asked to show,
// and refuses requests whose URIs contain `refuseContaining` when that is set.
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include <vector>

namespace kelvane::test {

class FakeFileManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  std::vector<QStringList> shown;
  QString refuseContaining;

 public slots:
  void ShowItems(const QStringList& uris, const QString& startupId);
};

}  // namespace kelvane::test
