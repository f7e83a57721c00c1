// Window chrome, the same for every window of the program: windows keep the desktop's own title bar
// and frame, on X11 and Wayland alike.
//   WindowConfigurator: gives the window that hosts a view its title, once the view sits in one.
//   WindowDragArea: a region that moves its window when dragged (the desktop's own move, so the
//     window manager's snapping and limits apply) and toggles maximised on a double click.
//   TransparentScroller: makes the scroll area around some content transparent, with scroll bars
//     that float over the content and show only while scrolling.
//   showCoveringDisplay: shows a frameless window that covers one display.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractScrollArea;
class QWindow;

namespace kelvane::ui {

class WindowConfigurator : public QObject {
  Q_OBJECT
 public:
  // Titles `view`'s window (the view itself when it is a window) from the event loop, and again
  // whenever the view moves to another window; a view that is gone by then changes nothing.
  WindowConfigurator(QWidget* view, QString title);
  // Titles the view's window now.
  void configure();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> view_;
  QString title_;
};

class WindowDragArea : public QWidget {
  Q_OBJECT
 public:
  explicit WindowDragArea(QWidget* parent = nullptr);

  // How a drag hands the window to the desktop; true when the desktop took it. The default asks
  // the window for a system move; tests observe the call here.
  using SystemMove = std::function<bool(QWindow*)>;
  void setSystemMove(SystemMove move) { systemMove_ = std::move(move); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  SystemMove systemMove_;
  bool pressed_ = false;
  bool moving_ = false;           // the drag moves the window itself (no system move here)
  bool toggleOnRelease_ = false;  // the second press of a double click
  QPoint pressGlobal_;
  QPoint windowOrigin_;
};

class TransparentScroller : public QObject {
  Q_OBJECT
 public:
  // Adjusts the scroll area enclosing `content` from the event loop; outside any scroll area it
  // does nothing.
  explicit TransparentScroller(QWidget* content);
  // Adjusts it now; returns the scroll area adjusted, or none.
  QAbstractScrollArea* configure();

 private:
  QPointer<QWidget> content_;
};

// Makes `area` transparent with floating scroll bars (what TransparentScroller does to its area).
void makeScrollAreaTransparent(QAbstractScrollArea* area);

// Shows and raises a window whose geometry is one display's whole rectangle (a capture overlay, a
// colour picker). On Wayland a client places no window of its own, so there it is a full-screen
// window on the output of the display under its middle, kept above the panels as far as the
// compositor allows; elsewhere it is shown where it is.
void showCoveringDisplay(QWidget* window);

}  // namespace kelvane::ui
