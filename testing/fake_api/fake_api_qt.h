// Qt-side helpers for tests that talk to FakeApiServer: trusting its certificate and running a
// coroutine to its end.
#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <memory>

#include "desktop_testing.h"
#include "fake_api_server.h"

namespace kelvane::test {

// The Qt application (QCoreApplication or QGuiApplication) of a test program, over the program's
// temporary home. Register it with KELVANE_FILE_ENVIRONMENT in each test file that uses it.
template <class Application>
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    programHome();
    static int argc = 1;
    static char name[] = "kelvane_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<Application>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<Application> app_;
};

// Adds the certificate to the CAs this process trusts for TLS.
inline bool trustCertificate(const TlsFiles& files) {
  const auto certificates = QSslCertificate::fromPath(QString::fromStdString(files.certificate));
  if (certificates.isEmpty()) return false;
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.addCaCertificates(certificates);
  QSslConfiguration::setDefaultConfiguration(config);
  return true;
}

// One HTTPS server with a trusted loopback certificate, made on first use for the whole program.
inline FakeApiServer* sharedHttpsServer() {
  static QTemporaryDir folder;
  static std::unique_ptr<FakeApiServer> server = [] {
    auto files = makeLoopbackCertificate(folder.path().toStdString());
    if (!files || !trustCertificate(*files)) return std::unique_ptr<FakeApiServer>();
    return std::make_unique<FakeApiServer>(files);
  }();
  return server && server->running() ? server.get() : nullptr;
}

template <class T>
T finish(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

}  // namespace kelvane::test
