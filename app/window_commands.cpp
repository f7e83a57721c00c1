/*
 * Puts one shared action on the program's windows by filtering the application's events and adding
 * it to a window as that window is shown.
 */
#include "window_commands.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "l10n.h"

namespace kelvane {

WindowCommands::WindowCommands(QObject* parent) : QObject(parent), showMainWindow_(new QAction(this)) {
  showMainWindow_->setText(l10n::localizedString(QStringLiteral("desktop.menu.showMainWindow")));
  showMainWindow_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
  showMainWindow_->setShortcutContext(Qt::WindowShortcut);
  qApp->installEventFilter(this);
}

WindowCommands::~WindowCommands() {
  // qApp is null once the application object is gone, and then there is no filter left to remove.
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool WindowCommands::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    // Menus, tool tips and other pop-ups are not windows of their own.
    const Qt::WindowType type = widget->windowType();
    // A window gets a Show event each time it is shown again, so one that already has the action
    // is left alone.
    if (widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen &&
        !widget->actions().contains(showMainWindow_))
      widget->addAction(showMainWindow_);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kelvane
