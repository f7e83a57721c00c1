// Qt-side helpers for tests that talk to FakeApiServer: trusting its certificate and running a
// coroutine to its end.
#pragma once

#include <QProcess>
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

// The body as jq prints it, keys sorted and compact: an independent reading of what went out.
inline std::string jqCanonical(const std::string& body) {
  QProcess jq;
  jq.start(QStringLiteral("jq"), {QStringLiteral("-cS"), QStringLiteral(".")});
  jq.write(QByteArray::fromStdString(body));
  jq.closeWriteChannel();
  if (!jq.waitForFinished(60000) || jq.exitCode() != 0) return "jq failed on: " + body;
  return jq.readAllStandardOutput().trimmed().toStdString();
}

// The value of a request's header, its name compared without regard to case.
inline std::optional<std::string> requestHeader(const FakeRequest& request, const char* name) {
  for (const auto& [key, value] : request.headers)
    if (QString::fromStdString(key).compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return value;
  return std::nullopt;
}

template <class T>
T finish(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

}  // namespace kelvane::test
