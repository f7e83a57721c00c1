// A frameless floating panel that takes typing (text fields, Return, Esc) even while another
// program is the active one: it accepts the focus, and makeKeyAndOrderFront asks the window
// manager to give it the focus. Level and look are set by whoever makes the panel.
#pragma once

#include <QWidget>

namespace kelvane {

class KVKeyPanel : public QWidget {
 public:
  explicit KVKeyPanel(QWidget* parent = nullptr,
                      Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

  // Shows the panel above the others and makes it the window that receives the keys.
  void makeKeyAndOrderFront();
};

}  // namespace kelvane
