// Presses of any pointer button in this program's own windows, reported before anything handles
// them: the window the press landed in, its top-level widget (null when it is no widget's) and the
// pointer's global position. A press reaches the window first, then its widgets: each delivery is
// reported, so a listener's reaction must bear repeating.
#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

class QWindow;
class QWidget;

namespace kelvane::ui {

class AppPressWatch : public QObject {
 public:
  explicit AppPressWatch(std::function<void(QWindow* window, QWidget* topLevel, QPoint global)> onPress);
  ~AppPressWatch() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(QWindow*, QWidget*, QPoint)> onPress_;
};

}  // namespace kelvane::ui
