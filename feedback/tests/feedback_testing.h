// What the feedback tests share: a Qt application over the program's temporary home, a fake API
// server of the test's own with the feedback and message endpoints, the API base address pointed
// at it, and a loopback server that answers with something that is no HTTP.
#pragma once

#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

#include "api_transport.h"
#include "fake_api_qt.h"
#include "fake_feedback_api.h"
#include "file_environment.h"
#include "preferences.h"

namespace kelvane::test {

const bool kFeedbackApplication = KELVANE_FILE_ENVIRONMENT(new ApplicationEnvironment<QGuiApplication>);

inline void pointApiAt(const QString& base) {
  Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"), base);
}

class FeedbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<FakeApiServer>();
    ASSERT_TRUE(server_->running());
    api_ = std::make_unique<FakeFeedbackApi>(*server_);
    pointApiAt(QString::fromStdString(server_->baseUrl()));
  }
  void TearDown() override {
    Preferences::standard().remove(QStringLiteral("ai.kelvane.apiBaseURL.v1"));
    // Closes the kept-alive connections, so the server stops without waiting for them.
    sharedNetworkAccess().clearConnectionCache();
  }

  std::unique_ptr<FakeApiServer> server_;
  std::unique_ptr<FakeFeedbackApi> api_;
};

// Answers every connection with a line that is no HTTP and closes it.
class NotHttpServer : public QObject {
 public:
  NotHttpServer() {
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          socket->readAll();
          socket->write("SSH-2.0-OpenSSH_9.2\r\nthis is not http\r\n\r\n");
          socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

 private:
  QTcpServer server_;
};

// A loopback address where nothing listens.
inline QString closedPortUrl() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost);
  const quint16 port = probe.serverPort();
  probe.close();
  return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

}  // namespace kelvane::test
