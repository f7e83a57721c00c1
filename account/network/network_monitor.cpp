#include "network_monitor.h"

#include <QNetworkInformation>

namespace kelvane {

KVNetworkMonitor::KVNetworkMonitor(QObject* parent) : QObject(parent) {}

bool KVNetworkMonitor::satisfied() const {
  std::lock_guard guard(lock_);
  return satisfied_;
}

bool KVNetworkMonitor::metered() const {
  std::lock_guard guard(lock_);
  return metered_;
}

void KVNetworkMonitor::pathUpdate(bool satisfied, bool metered) {
  {
    std::lock_guard guard(lock_);
    if (satisfied == satisfied_ && metered == metered_) return;
    satisfied_ = satisfied;
    metered_ = metered;
  }
  if (onChange) onChange(satisfied, metered);
}

void KVNetworkMonitor::start() {
  if (started_) return;
  started_ = true;
  if (!QNetworkInformation::loadDefaultBackend() || !QNetworkInformation::instance()) return;
  QNetworkInformation* information = QNetworkInformation::instance();
  connect(information, &QNetworkInformation::reachabilityChanged, this, &KVNetworkMonitor::readSystem);
  connect(information, &QNetworkInformation::isMeteredChanged, this, &KVNetworkMonitor::readSystem);
  readSystem();
}

void KVNetworkMonitor::readSystem() {
  const QNetworkInformation* information = QNetworkInformation::instance();
  if (!information) return;
  using Reachability = QNetworkInformation::Reachability;
  const Reachability reachability = information->reachability();
  // A backend that does not know yet says Unknown: that must not hold every transfer back.
  const bool usable = reachability == Reachability::Online || reachability == Reachability::Site ||
                      reachability == Reachability::Unknown;
  const bool metered = information->supports(QNetworkInformation::Feature::Metered) && information->isMetered();
  pathUpdate(usable, metered);
}

}  // namespace kelvane
