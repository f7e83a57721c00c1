// The main window: the console view in a window with the desktop's own title bar, 1180 x 780 at
// first and never smaller than 940 x 600, centred on its screen. Closing it only hides it; the
// next request to show it brings back the same window with its state.
#pragma once

#include <QWidget>

namespace kelvane {

class ConsoleView;

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kInitialSize{1180, 780};
  static constexpr QSize kMinimumSize{940, 600};

  // Takes `console` as its content.
  explicit MainWindow(ConsoleView* console);
  ConsoleView* console() const { return console_; }

  // Shows it (centred the first time), raises it and asks for the keyboard focus.
  void bringForward();

 signals:
  // The first frame has been painted.
  void firstFramePainted();

 protected:
  bool event(QEvent* event) override;

 private:
  ConsoleView* console_;
  bool placed_ = false;
  bool painted_ = false;
};

}  // namespace kelvane
