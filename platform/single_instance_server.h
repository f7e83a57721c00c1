// The running program's end of the single-instance channel: it takes the messages of later
// starts on the socket claimOrForward() made (see single_instance.h).
#pragma once

#include <QObject>

#include <sys/types.h>
#include <unistd.h>

#include "single_instance.h"

class QLocalServer;

namespace kelvane {

// Takes the messages of later starts on the primary's socket. Only connections from `allowedUser`
// are served; a message is answered once it is complete, broken or oversized ones are dropped.
class InstanceServer : public QObject {
  Q_OBJECT
 public:
  InstanceServer(const InstanceClaim& claim, QObject* parent = nullptr, uid_t allowedUser = ::geteuid());
  ~InstanceServer() override;
  bool isListening() const;

 signals:
  void messageReceived(const kelvane::InstanceMessage& message);

 private:
  void accept();
  QLocalServer* server_;
  uid_t allowedUser_;
};

}  // namespace kelvane
