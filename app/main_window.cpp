#include "main_window.h"

#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "console_view.h"

namespace kelvane {

MainWindow::MainWindow(ConsoleView* console) : console_(console) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QStringLiteral("Kelvane"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(console_);
  setMinimumSize(kMinimumSize);
  resize(kInitialSize);
}

void MainWindow::bringForward() {
  if (!placed_) {
    placed_ = true;
    if (QScreen* screen = this->screen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

bool MainWindow::event(QEvent* event) {
  // An update request makes the window draw every widget it covers and hand the frame over.
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::UpdateRequest && !painted_ && isVisible()) {
    painted_ = true;
    emit firstFramePainted();
  }
  return handled;
}

}  // namespace kelvane
