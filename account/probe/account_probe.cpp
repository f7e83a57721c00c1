// kelvane-account-probe: one account request as the program makes it, for trying the transport by
// hand against kelvane-fake-api (not installed).
//   kelvane-account-probe [--base URL] METHOD PATH [BODY]
// Uses the API base preference (or --base, which it stores there first), keeps the API cookies in
// the Secret Service as the program does, sends the request and prints the status and the body,
// and a line when the reply announced a revoked session. Exit status 0 when a reply came.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "account_transport.h"
#include "api_cookie_jar.h"
#include "notification_hub.h"
#include "preferences.h"

using namespace kelvane;

namespace {

QCoro::Task<int> probe(QString method, QString path, std::optional<QByteArray> body) {
  const KVAccountReply reply = co_await accountSend(std::move(method), std::move(path), std::move(body));
  if (!reply) {
    std::printf("error: %s\n", reply.error().message().toUtf8().constData());
    co_return 1;
  }
  std::printf("status %d\n%s\n", reply->status, reply->body.constData());
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments().mid(1);
  if (arguments.size() >= 2 && arguments.first() == QLatin1String("--base")) {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"), arguments.at(1));
    arguments = arguments.mid(2);
  }
  if (arguments.size() < 2 || arguments.size() > 3) {
    std::fprintf(stderr, "usage: kelvane-account-probe [--base URL] METHOD PATH [BODY]\n");
    return 2;
  }
  NotificationHub::shared().observe(QString::fromLatin1(kSessionRevoked), &app, [](const QVariant&) {
    std::printf("notice: session revoked\n");
    std::fflush(stdout);
  });
  keepApiCookiesInSecretService();
  int status = 1;
  QTimer::singleShot(0, &app, [&] {
    [](int* out, QString method, QString path,
       std::optional<QByteArray> body) -> QCoro::Task<> {
      *out = co_await probe(std::move(method), std::move(path), std::move(body));
      // The revoked notice is delivered through the event loop; the cookies are written on their queue.
      QCoreApplication::processEvents();
      if (KVApiCookieJar* jar = apiCookieJar()) jar->flush();
      QCoreApplication::exit(*out);
    }(&status, arguments.at(0), arguments.at(1),
                                       arguments.size() == 3 ? std::optional<QByteArray>(arguments.at(2).toUtf8())
                                                             : std::nullopt);
  });
  app.exec();
  std::fflush(stdout);
  return status;
}
