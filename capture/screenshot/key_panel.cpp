/*
 * Makes a focus-accepting top-level window even when given a parent, and on request shows, raises
 * and activates it before asking for focus.
 */
#include "key_panel.h"

#include <QWindow>

namespace kelvane {

KVKeyPanel::KVKeyPanel(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags | Qt::Window) {
  setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  setFocusPolicy(Qt::StrongFocus);
}

void KVKeyPanel::makeKeyAndOrderFront() {
  show();
  raise();
  activateWindow();
  if (QWindow* window = windowHandle()) window->requestActivate();
}

}  // namespace kelvane
