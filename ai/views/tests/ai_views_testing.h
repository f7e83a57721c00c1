// What the page root's tests share: a spy on the presses that reach a widget.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace kelvane::test {

// Counts the presses that reach a widget.
class PressSpy : public QObject {
 public:
  explicit PressSpy(QWidget* watched) { watched->installEventFilter(this); }
  int presses = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++presses;
    return false;
  }
};

}  // namespace kelvane::test
