// kelvane-account-probe: account requests as the program makes them, for trying the transport and
// the account client by hand against kelvane-fake-api (not installed).
//   kelvane-account-probe [--base URL] METHOD PATH [BODY]   one raw request: status and body
//   kelvane-account-probe [--base URL] COMMAND [ARGUMENTS]  one account operation:
//     sms PHONE [CAPTCHA-ID ANSWER]   login PHONE CODE        me          profile
//     captcha                         wechat                  devices     revoke DEVICE-ID
//     email-code ADDRESS              email-login ADDRESS CODE
//   and, through the program's account session (its kept profile, token and cookies):
//     oauth google|github             email ADDRESS           logout
// `wechat` prints the ticket and its picture's address, then every new state of the ticket until
// the sign-in succeeds or the ticket expires. `oauth` opens the provider's start page with
// xdg-open (which follows BROWSER) and waits for the browser to come back to the loopback; `email`
// sends the code, prints the server's development code when it gives one, then reads the code
// from the standard input. Uses the API base preference (or --base, which it stores there first)
// and keeps the API cookies in the Secret Service as the program does, so a sign-in in one run
// holds for the next. Prints a line when a reply announced a revoked session, and after `me` and
// the session's commands a line with the session's state. Exit status 0 when the request got a
// reply (a raw one) or the operation succeeded.
#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "account_client.h"
#include "account_session.h"
#include "account_transport.h"
#include "api_cookie_jar.h"
#include "leak_check.h"
#include "notification_hub.h"
#include "preferences.h"
#include "session_token_store.h"

using namespace kelvane;

namespace {

void print(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

QString orDash(const std::optional<QString>& text) { return text.value_or(QString::fromUtf8("-")); }

QString userLine(const KVLoggedInUser& user) {
  return QString::fromUtf8("user %1: %2, nickname %3, avatar %4")
      .arg(user.id)
      .arg(user.phoneMask, orDash(user.nickname), orDash(user.avatar));
}

template <class T>
bool failed(const KVAccountResult<T>& result) {
  if (result) return false;
  // A request refused for want of a session names the server's status.
  const bool signedOut = result.error().kind == KVAccountError::Kind::unauthorized;
  print(QString::fromUtf8(signedOut ? "error: 401, " : "error: ") + result.error().message());
  return true;
}

// The session's state as the account screens read it.
QString sessionLine(const KVAccountSessionModel& session) {
  QString line = QString::fromUtf8("session: ");
  line += session.isSignedIn() ? QString::fromUtf8("signed in") : QString::fromUtf8("signed out");
  if (session.sessionRevoked()) line += QString::fromUtf8(", sessionRevoked");
  if (const auto& profile = session.account())
    line += QString::fromUtf8(", profile %1 (%2)").arg(profile->displayName(), profile->phoneMask);
  else
    line += QString::fromUtf8(", profile empty");
  if (const auto& message = session.loginMessage()) line += QString::fromUtf8(", message \"%1\"").arg(message->text);
  return line;
}

// The session's sign-in by e-mail: the code goes out, the user types the one they received.
QCoro::Task<int> emailSignIn(KVAccountSessionModel* session, QString address) {
  co_await session->sendEmailCode(address);
  if (!session->emailCodeSent()) co_return 1;
  print(QString::fromUtf8("code sent; dev code ") + session->devCode().value_or(QString::fromUtf8("-")));
  std::string typed;
  if (!std::getline(std::cin, typed)) co_return 1;
  co_await session->emailLogin(address, QString::fromStdString(typed).trimmed());
  co_return session->isSignedIn() ? 0 : 1;
}

// One command of the session; 2 for words it does not know, none for a command of the client.
QCoro::Task<std::optional<int>> sessionCommand(KVAccountSessionModel* session, QStringList words) {
  const QString name = words.takeFirst();
  if (name == QLatin1String("oauth") && words.size() == 1 &&
      (words[0] == QLatin1String("google") || words[0] == QLatin1String("github"))) {
    co_await session->startOAuth(words[0] == QLatin1String("google") ? KVOAuthProvider::google
                                                                     : KVOAuthProvider::github);
    co_return session->isSignedIn() ? 0 : 1;
  }
  if (name == QLatin1String("email") && words.size() == 1) co_return co_await emailSignIn(session, words[0]);
  if (name == QLatin1String("logout") && words.isEmpty()) {
    co_await session->logout();
    print(QString::fromUtf8("signed out"));
    co_return 0;
  }
  co_return std::nullopt;
}

QCoro::Task<int> raw(QString method, QString path, std::optional<QByteArray> body) {
  const KVAccountReply reply = co_await accountSend(std::move(method), std::move(path), std::move(body));
  if (!reply) {
    print(QString::fromUtf8("error: ") + reply.error().message());
    co_return 1;
  }
  print(QString::fromUtf8("status %1\n%2").arg(reply->status).arg(QString::fromUtf8(reply->body)));
  co_return 0;
}

QCoro::Task<int> wechat(KVAccountClient client) {
  const auto code = co_await client.wechatQrcode();
  if (failed(code)) co_return 1;
  print(QString::fromUtf8("ticket ") + code->ticket);
  print(QString::fromUtf8("picture ") + code->qrCodeURL);
  QString shown;
  QTimer tick;
  for (int round = 0; round < 2 * 300; ++round) {
    const auto state = co_await client.wechatCheck(code->ticket);
    if (failed(state)) co_return 1;
    QString now = QString::fromUtf8("expired");
    if (auto* success = std::get_if<KVWechatCheckResult::Success>(&state->state))
      now = QString::fromUtf8("success, account %1, ").arg(success->accountId) + userLine(success->user);
    else if (std::holds_alternative<KVWechatCheckResult::Pending>(state->state))
      now = QString::fromUtf8("pending");
    else if (std::holds_alternative<KVWechatCheckResult::Scanned>(state->state))
      now = QString::fromUtf8("scanned");
    if (now != shown) print(QString::fromUtf8("state ") + now);
    shown = now;
    if (now.startsWith(QLatin1String("success"))) co_return 0;
    if (now == QLatin1String("expired")) co_return 1;
    tick.start(500);
    co_await tick;
  }
  co_return 1;
}

QCoro::Task<int> devices(KVAccountClient client) {
  const auto list = co_await client.consoleDevices();
  if (failed(list)) co_return 1;
  print(QString::fromUtf8("%1 devices of at most %2").arg(list->devices.size()).arg(list->maxDevices));
  for (const KVDeviceInfo& device : list->devices)
    print(QString::fromUtf8("%1\t%2\t%3\t%4%5")
              .arg(device.id)
              .arg(orDash(device.deviceName), orDash(device.platform),
                   device.lastActive ? QDateTime::fromSecsSinceEpoch(*device.lastActive, Qt::UTC).toString(Qt::ISODate)
                                     : QString::fromUtf8("-"),
                   device.isCurrent ? QString::fromUtf8("\tthis device") : QString()));
  co_return 0;
}

QCoro::Task<int> sms(KVAccountTask<KVSmsSendResult> task) {
  const auto sent = co_await std::move(task);
  if (failed(sent)) co_return 1;
  print(QString::fromUtf8("code sent; next one after %1 s; dev code %2")
            .arg(sent->retryAfter)
            .arg(orDash(sent->devCode)));
  co_return 0;
}

std::optional<QString> argumentAt(const QStringList& words, qsizetype at) {
  return at < words.size() ? std::optional(words.at(at)) : std::nullopt;
}

// One operation by name; 2 for words it does not know.
QCoro::Task<int> command(QStringList words) {
  KVAccountClient client = KVAccountClient::live();
  const QString name = words.takeFirst();
  const auto arity = [&](qsizetype n) { return words.size() == n; };
  if (name == QLatin1String("sms") && (arity(1) || arity(3)))
    co_return co_await sms(client.sendSms(words[0], argumentAt(words, 1), argumentAt(words, 2)));
  if (name == QLatin1String("email-code") && arity(1)) co_return co_await sms(client.sendEmailCode(words[0]));
  if (name == QLatin1String("captcha") && arity(0)) {
    const auto challenge = co_await client.captcha();
    if (failed(challenge)) co_return 1;
    print(QString::fromUtf8("captcha ") + challenge->captchaId);
    co_return 0;
  }
  if (name == QLatin1String("login") && arity(2)) {
    const auto user = co_await client.login(words[0], words[1]);
    if (failed(user)) co_return 1;
    print(userLine(*user));
    co_return 0;
  }
  if (name == QLatin1String("me") && arity(0)) {
    const auto user = co_await client.me();
    if (failed(user)) co_return 1;
    print(userLine(*user));
    co_return 0;
  }
  if (name == QLatin1String("email-login") && arity(2)) {
    const auto signedIn = co_await client.emailLogin(words[0], words[1]);
    if (failed(signedIn)) co_return 1;
    print(QString::fromUtf8("signed in with a session token of %1 characters; ").arg(signedIn->sessionToken.size()) +
          userLine(signedIn->user));
    co_return 0;
  }
  if (name == QLatin1String("profile") && arity(0)) {
    const auto profile = co_await client.entitlement();
    if (failed(profile)) co_return 1;
    print(QString::fromUtf8("profile: %1, display name %2, avatar %3")
              .arg(profile->phoneMask, profile->displayName(), orDash(profile->avatar)));
    co_return 0;
  }
  if (name == QLatin1String("wechat") && arity(0)) co_return co_await wechat(client);
  if (name == QLatin1String("devices") && arity(0)) co_return co_await devices(client);
  if (name == QLatin1String("revoke") && arity(1)) {
    bool number = false;
    const qint64 id = words[0].toLongLong(&number);
    if (!number) co_return 2;
    const auto revoked = co_await client.revokeDevice(id);
    if (failed(revoked)) co_return 1;
    print(QString::fromUtf8("revoked device %1").arg(id));
    co_return 0;
  }
  co_return 2;
}

bool isMethod(const QString& word) { return !word.isEmpty() && word == word.toUpper() && word.at(0).isLetter(); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  QStringList arguments = app.arguments().mid(1);
  if (arguments.size() >= 2 && arguments.first() == QLatin1String("--base")) {
    Preferences::standard().setString(QString::fromUtf8("ai.kelvane.apiBaseURL.v1"), arguments.at(1));
    arguments = arguments.mid(2);
  }
  const bool rawRequest = !arguments.isEmpty() && isMethod(arguments.first());
  if (arguments.isEmpty() || (rawRequest && (arguments.size() < 2 || arguments.size() > 3))) {
    std::fprintf(stderr,
                 "usage: kelvane-account-probe [--base URL] METHOD PATH [BODY]\n"
                 "       kelvane-account-probe [--base URL] sms PHONE [CAPTCHA-ID ANSWER] | login PHONE CODE | me |\n"
                 "         profile | captcha | wechat | devices | revoke DEVICE-ID | email-code ADDRESS |\n"
                 "         email-login ADDRESS CODE | oauth google|github | email ADDRESS | logout\n");
    return 2;
  }
  NotificationHub::shared().observe(QString::fromLatin1(kSessionRevoked), &app,
                                    [](const QVariant&) { print(QString::fromUtf8("notice: session revoked")); });
  keepApiCookiesInSecretService();
  // The program's session over the live services, with a token store whose writes are awaited
  // before the end, and the browser opened by xdg-open as the desktop would (no display here).
  SecretServiceTokenStore tokens;
  KVAccountSessionServices services = KVAccountSessionServices::live();
  services.tokenStore = &tokens;
  services.openBrowser = [](const QUrl& address) {
    return QProcess::startDetached(QString::fromUtf8("xdg-open"), {address.toString(QUrl::FullyEncoded)});
  };
  KVAccountSessionModel session(std::move(services));
  int status = 1;
  // The raw request's body is made here: GCC 12 evaluates a conditional of temporaries inside a
  // coroutine wrongly.
  std::optional<QByteArray> body;
  if (rawRequest && arguments.size() == 3) body = arguments.at(2).toUtf8();
  const bool showsSession = !rawRequest && QStringList{QString::fromUtf8("me"), QString::fromUtf8("oauth"),
                                                       QString::fromUtf8("email"), QString::fromUtf8("logout")}
                                               .contains(arguments.first());
  QTimer::singleShot(0, &app, [&] {
    [](int* out, KVAccountSessionModel* model, QStringList words, bool isRaw,
       std::optional<QByteArray> rawBody) -> QCoro::Task<> {
      if (isRaw) {
        *out = co_await raw(words.at(0), words.at(1), std::move(rawBody));
      } else {
        std::optional<int> bySession = co_await sessionCommand(model, words);
        if (bySession)
          *out = *bySession;
        else
          *out = co_await command(std::move(words));
      }
      if (*out == 2) std::fprintf(stderr, "kelvane-account-probe: unknown command or wrong arguments\n");
      // The revoked notice is delivered through the event loop; the cookies are written on their queue.
      QCoreApplication::processEvents();
      if (KVApiCookieJar* jar = apiCookieJar()) jar->flush();
      QCoreApplication::exit(*out);
    }(&status, &session, arguments, rawRequest, body);
  });
  app.exec();
  tokens.flush();
  if (showsSession) print(sessionLine(session));
  std::fflush(stdout);
  return status;
}
