// Times every paint event of the widgets it watches (install it as their event filter).
#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>

#include <vector>

namespace kelvane::bench {

class PaintTimer : public QObject {
 public:
  std::vector<double> ms;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || busy_) return false;
    busy_ = true;
    QElapsedTimer clock;
    clock.start();
    watched->event(event);
    ms.push_back(clock.nsecsElapsed() / 1e6);
    busy_ = false;
    return true;
  }

 private:
  bool busy_ = false;
};

}  // namespace kelvane::bench
