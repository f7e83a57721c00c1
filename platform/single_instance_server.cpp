#include "single_instance_server.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "log.h"

namespace kelvane {

namespace {

// A connection that does not finish its message in this time is dropped.
constexpr int kReadTimeoutMs = 10000;

}  // namespace

InstanceServer::InstanceServer(const InstanceClaim& claim, QObject* parent, uid_t allowedUser)
    : QObject(parent), server_(new QLocalServer(this)), allowedUser_(allowedUser) {
  // QLocalServer adopts the socket and removes its file when it closes.
  if (claim.role == InstanceClaim::Role::primary && claim.listeningSocket >= 0) server_->listen(claim.listeningSocket);
  connect(server_, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

InstanceServer::~InstanceServer() { server_->close(); }

bool InstanceServer::isListening() const { return server_->isListening(); }

void InstanceServer::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    const auto user = localPeerUser(static_cast<int>(socket->socketDescriptor()));
    if (user != allowedUser_) {
      appLog(KVLogLevel::warn,
             QStringLiteral("拒绝其他用户的连接 uid=") + (user ? QString::number(*user) : QStringLiteral("?")),
             QStringLiteral("boot"));
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto* buffer = new QByteArray();
    auto* timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, timeout] {
      buffer->append(socket->readAll());
      InstanceMessage message;
      qsizetype used = 0;
      switch (decodeInstanceMessage(*buffer, message, used)) {
        case InstanceDecode::needMore: return;
        case InstanceDecode::invalid:
          appLog(KVLogLevel::warn, QStringLiteral("丢弃无法识别的实例消息 bytes=") + QString::number(buffer->size()),
                 QStringLiteral("boot"));
          timeout->stop();
          socket->abort();
          return;
        case InstanceDecode::complete:
          timeout->stop();
          buffer->clear();
          socket->write(&kInstanceMessageAccepted, 1);
          socket->flush();
          socket->disconnectFromServer();
          emit messageReceived(message);
          return;
      }
    });
    timeout->start(kReadTimeoutMs);
  }
}

}  // namespace kelvane
