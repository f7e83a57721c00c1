/*
 * Listens to the whole application's events for as long as the object lives and passes mouse
 * presses to a callback without consuming them.
 */
#include "app_press_watch.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace kelvane::ui {

AppPressWatch::AppPressWatch(std::function<void(QWindow*, QWidget*, QPoint)> onPress) : onPress_(std::move(onPress)) {
  qApp->installEventFilter(this);
}

AppPressWatch::~AppPressWatch() { qApp->removeEventFilter(this); }

bool AppPressWatch::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Qt delivers the second press of a double click as MouseButtonDblClick, not MouseButtonPress;
  // without it that press would go unreported.
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) return false;
  QWindow* window = nullptr;
  QWidget* topLevel = nullptr;
  if (watched->isWindowType()) {
    window = static_cast<QWindow*>(watched);
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->windowHandle() == window) topLevel = top;
  } else if (watched->isWidgetType()) {
    topLevel = static_cast<QWidget*>(watched)->window();
    // Null while the top-level has no native window yet, as with an event sent by code to a widget
    // never shown.
    window = topLevel->windowHandle();
  } else {
    return false;
  }
  onPress_(window, topLevel, static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
  return false;
}

}  // namespace kelvane::ui
