/*
 * Sends one API request and turns its outcome into a reply or a KVNetworkError. sendWithHeaders
 * checks the address, waits for the kept cookies, then loops once per hop: apiRequest builds the
 * request, the body gathers in a shared buffer, and the status decides whether to follow a
 * redirect or return. Qt's own redirect handling is switched off so that the loop can judge each
 * target. A revoked session is announced through NotificationHub, and the caller still receives
 * that 401 as a normal reply.
 */
#include "api_send.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <qcoro/qcorosignal.h>

#include <memory>

#include "api_cookie_jar.h"
#include "log.h"
#include "notification_hub.h"

namespace kelvane {

namespace {

constexpr int kMaxRedirects = 5;
constexpr qsizetype kLargeBody = 1000000;

// What a log line may show of an address: its path, never its query (tickets, install ids).
QString loggedPath(const QString& pathAndQuery) { return pathAndQuery.section(QLatin1Char('?'), 0, 0); }

KVHTTPResponse replyOf(QNetworkReply* reply, int status, QByteArray body) {
  KVHTTPResponse response;
  response.status = status;
  response.body = std::move(body);
  for (const auto& [name, value] : reply->rawHeaderPairs())
    response.headers[QString::fromLatin1(name).toLower()] = QString::fromUtf8(value);
  return response;
}

// `from` is the address first asked for, even when a later hop proposed the redirect, so the log
// line names the original request. Both addresses are cut to their paths.
void refuseRedirect(const QString& why, const QString& method, const QUrl& from, int status, const QString& newMethod,
                    const QUrl& to) {
  appLog(KVLogLevel::warn,
         why + method + QLatin1Char(' ') + from.path() + QStringLiteral(" → ") + QString::number(status) +
             QLatin1Char(' ') + newMethod + QLatin1Char(' ') + to.path(),
         QStringLiteral("network"));
}

}  // namespace

std::chrono::milliseconds sendTimeout(const std::optional<QByteArray>& body) {
  using namespace std::chrono_literals;
  return body && body->size() > kLargeBody ? 120s : 20s;
}

QNetworkRequest apiRequest(const QString& method, const QUrl& url, const std::optional<QByteArray>& body,
                           const KVHeaderList& headers) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Qt applies this to a stretch without any bytes moving, not to the whole transfer, so a slow
  // but steady upload may take longer.
  request.setTransferTimeout(static_cast<int>(sendTimeout(body).count()));
  if (method.toUpper() != QLatin1String("GET"))
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  bool namedType = false;
  for (const auto& [name, value] : headers) {
    request.setRawHeader(name, value);
    if (name.compare("Content-Type", Qt::CaseInsensitive) == 0) namedType = true;
  }
  // A body that is present but empty still counts as a body here and gets the JSON type; only
  // nullopt goes without.
  if (body && !namedType) request.setRawHeader("Content-Type", "application/json");
  return request;
}

QString proposedRedirectMethod(int status, const QString& method) {
  const QString upper = method.toUpper();
  if (status == 303) return upper == QLatin1String("HEAD") ? method : QStringLiteral("GET");
  if ((status == 301 || status == 302) && upper == QLatin1String("POST")) return QStringLiteral("GET");
  return method;
}

bool isSessionRevoked(int status, const QByteArray& body) {
  if (status != 401 || body.isEmpty()) return false;
  // Malformed JSON yields a null document, which is not an object, so a 401 with a broken body
  // stays an ordinary 401.
  const QJsonDocument document = QJsonDocument::fromJson(body);
  if (!document.isObject()) return false;
  const QJsonValue code = document.object().value(QLatin1String("code"));
  return code.isString() && code.toString() == QLatin1String("session_revoked");
}

// The parameters are taken by value because the coroutine suspends, and references to the caller's
// temporaries could dangle by the time it resumes.
QCoro::Task<KVSendResult> sendWithHeaders(QString method, QString path, std::optional<QByteArray> body,
                                          KVHeaderList headers, std::function<QUrl()> baseURL, KVSendOptions options) {
  using Kind = KVNetworkError::Kind;
  const std::optional<QUrl> joined = apiURL(baseURL(), path);
  if (!joined || !isPermittedRequestUrl(*joined))
    co_return std::unexpected(KVNetworkError{Kind::refusedUrl, QStringLiteral("refused address"), 0});
  // Without this wait, a request made right after launch could go out before the kept session
  // cookie is in the jar. A refused address has already returned without waiting.
  co_await apiCookiesLoaded();

  const QUrl first = *joined;
  QUrl url = first;
  for (int hop = 0;; ++hop) {
    QNetworkRequest request = apiRequest(method, url, body, headers);
    if (options.timeout) request.setTransferTimeout(static_cast<int>(options.timeout->count()));
    QNetworkAccessManager& manager = sharedNetworkAccess();
    QNetworkReply* started = method.toUpper() == QLatin1String("HEAD")
                                 ? manager.head(request)
                                 : manager.sendCustomRequest(request, method.toUtf8(), body.value_or(QByteArray()));
    // The coroutine may be resumed from inside the reply's own finished signal, so the reply must
    // not be deleted directly. Disconnecting first keeps late signals from reaching the lambda
    // below.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(started, [](QNetworkReply* r) {
      r->disconnect();
      r->deleteLater();
    });
    QNetworkReply* r = reply.get();
    auto received = std::make_shared<QByteArray>();
    auto overLimit = std::make_shared<bool>(false);
    const qint64 limit = options.maxBodyBytes;
    QObject::connect(r, &QNetworkReply::readyRead, r, [r, received, overLimit, limit] {
      *received += r->readAll();
      // With a limit of 10, a body of 10 bytes passes and the 11th byte aborts. The flag is set
      // before abort(), which itself emits finished and can resume the coroutine at once.
      if (limit >= 0 && received->size() > limit && !*overLimit) {
        *overLimit = true;
        r->abort();
      }
    });
    // A reply that has already finished will not emit the signal again, so awaiting it would hang.
    if (!r->isFinished()) co_await qCoro(r, &QNetworkReply::finished);
    *received += r->readAll();
    // Tested before the error, because our own abort() shows up as a cancelled operation and would
    // be reported as a time-out. The size is compared again for bytes that only the last read
    // picked up.
    if (*overLimit || (limit >= 0 && received->size() > limit))
      co_return std::unexpected(KVNetworkError{Kind::tooLarge, QStringLiteral("reply too large"), received->size()});

    const QVariant statusValue = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports its transfer time-out as a cancelled operation.
    const Kind failure = r->error() == QNetworkReply::OperationCanceledError ? Kind::timeout : Kind::transport;
    if (!statusValue.isValid()) co_return std::unexpected(KVNetworkError{failure, r->errorString(), received->size()});
    // An error of the connection after the headers (a stall, a cut body) is a failed transfer; an
    // error that only names the HTTP status is a reply.
    if (r->error() != QNetworkReply::NoError && r->error() < QNetworkReply::ContentAccessDenied)
      co_return std::unexpected(KVNetworkError{failure, r->errorString(), received->size()});
    // A 404 gets this far: Qt reports it as ContentNotFoundError (203), above ContentAccessDenied
    // (201), while a connection closed by the server is 2 and has returned above.
    const int status = statusValue.toInt();

    const QByteArray location = r->rawHeader("Location");
    // A redirect status without a Location has nowhere to go and is returned below as a plain
    // reply.
    if (isRedirectStatus(status) && !location.isEmpty()) {
      const QString newMethod = proposedRedirectMethod(status, method);
      const QUrl target = url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
      // A POST answered with 302 proposes GET, so it stops here and the caller gets the 302. Upper
      // case is compared because a 303 turns "get" into "GET", which is no change of method.
      if (newMethod.toUpper() != method.toUpper()) {
        refuseRedirect(QStringLiteral("拒绝改变方法的重定向："), method, first, status, newMethod, target);
        co_return replyOf(r, status, *received);
      }
      const bool leavesHttps = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
                               target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
      if (leavesHttps || !isPermittedRequestUrl(target)) {
        refuseRedirect(QStringLiteral("拒绝离开 HTTPS 的重定向："), method, first, status, newMethod, target);
        co_return replyOf(r, status, *received);
      }
      // hop starts at 0, so redirects are followed at hops 0 to 4 and the sixth request's redirect
      // is the error.
      if (hop >= kMaxRedirects)
        co_return std::unexpected(KVNetworkError{Kind::tooManyRedirects, QStringLiteral("too many redirects"), 0});
      url = target;
      continue;
    }

    KVHTTPResponse response = replyOf(r, status, *received);
    if (isSessionRevoked(response.status, response.body)) {
      appLog(KVLogLevel::warn,
             QStringLiteral("会话已被吊销（session_revoked）：") + method + QLatin1Char(' ') + loggedPath(path),
             QStringLiteral("account"));
      NotificationHub::shared().post(QString::fromLatin1(kSessionRevoked));
    }
    co_return response;
  }
}

// Uses the default options: the time-out from sendTimeout() and no limit on the reply's size.
QCoro::Task<KVSendResult> send(QString method, QString path, std::optional<QByteArray> body,
                               std::function<QUrl()> baseURL) {
  co_return co_await sendWithHeaders(std::move(method), std::move(path), std::move(body), {}, std::move(baseURL));
}

}  // namespace kelvane
