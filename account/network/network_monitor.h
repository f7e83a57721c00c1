// Whether the network can be used, and whether it costs by the byte: the system's view through
// QNetworkInformation (reachability Online or Site, or a backend that cannot tell, counts as
// usable; isMetered), the one wrapper of it that the program's parts share. The backend is
// NetworkManager's when it runs, else one that tells reachability (glib's); without a backend the
// network counts as usable and unmetered. A program started by a test (KELVANE_TEST_HOST=1) asks the
// system only with KELVANE_TEST_SYSTEM_NETWORK=1, so that no test depends on the machine's network.
// Updates that change neither flag are dropped, so a listener hears only real changes.
#pragma once

#include <QObject>

#include <functional>
#include <mutex>

namespace kelvane {

class KVNetworkMonitor : public QObject {
  Q_OBJECT
 public:
  explicit KVNetworkMonitor(QObject* parent = nullptr);

  // Any thread.
  bool satisfied() const;
  bool metered() const;

  // Told the new pair after a change, outside the monitor's lock, on the thread of the update.
  std::function<void(bool satisfied, bool metered)> onChange;

  // Follows the system from now on (the application's thread, with an application object); a
  // second call does nothing. A monitor that is never started keeps what path updates tell it.
  void start();

  // One update of the path: replaces the pair and tells onChange when either value changed.
  void pathUpdate(bool satisfied, bool metered);

 private:
  void readSystem();

  mutable std::mutex lock_;
  bool satisfied_ = true;
  bool metered_ = false;
  bool started_ = false;
};

}  // namespace kelvane
