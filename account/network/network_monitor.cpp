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
  // A test run must not depend on whether the machine running it has a network: a program started
  // by a test follows no backend (usable, unmetered) unless the test asks for the system's.
  if (qEnvironmentVariable("KELVANE_TEST_HOST") == QLatin1String("1") &&
      qEnvironmentVariable("KELVANE_TEST_SYSTEM_NETWORK") != QLatin1String("1"))
    return;
  // NetworkManager when it runs, else any backend that tells reachability (glib's, which also
  // works without NetworkManager); with none the network counts as usable.
  if (!QNetworkInformation::loadBackendByName(QStringLiteral("networkmanager")))
    QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
  if (!QNetworkInformation::instance()) return;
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
