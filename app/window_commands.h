// The commands every window of the program carries: for now "show the main window" on Ctrl+0.
// Windows made later get them as they are first shown.
#pragma once

#include <QObject>

class QAction;

namespace kelvane {

class WindowCommands : public QObject {
  Q_OBJECT
 public:
  explicit WindowCommands(QObject* parent = nullptr);
  ~WindowCommands() override;

  QAction* showMainWindow() const { return showMainWindow_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* showMainWindow_;
};

}  // namespace kelvane
