// The sheets of the system translation service: its window-modal dialogs attached to one of this
// program's windows (a dialog whose transient parent is the host). The service registers a sheet
// while it shows; the preparation driver and window ask which sheet hangs from a window. A sheet
// that is destroyed leaves the registry by itself. Main thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace kelvane {

class SheetRegistry {
 public:
  static SheetRegistry& shared();

  // `sheet` hangs from `host` until it is detached or destroyed; the newest attachment counts as
  // the attached sheet.
  void attach(QWidget* host, QWidget* sheet);
  void detach(QWidget* sheet);
  // The sheet now attached to `host` and shown, else null.
  QWidget* attachedSheet(const QWidget* host) const;
  // Every registered sheet of `host`, shown or not.
  QList<QWidget*> sheets(const QWidget* host) const;
  // The host a sheet hangs from, else null.
  QWidget* hostOf(const QWidget* sheet) const;

 private:
  struct Entry {
    QPointer<QWidget> host;
    QPointer<QWidget> sheet;
  };
  void prune() const;
  mutable std::vector<Entry> entries_;
};

}  // namespace kelvane
