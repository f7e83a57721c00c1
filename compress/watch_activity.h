// Whether watched folders are active right now: the sidebar shows a pulsing dot while they are.
#pragma once

#include <QObject>

namespace kelvane {

class WatchActivity : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual bool isActive() const = 0;
 signals:
  void activeChanged(bool active);
};

}  // namespace kelvane
