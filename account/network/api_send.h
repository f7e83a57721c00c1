// The JSON requests of the account and cloud image clients: a method and an API path below the
// server's base address, an optional body and extra headers, sent on this thread's shared access
// manager with the shared cookie jar. Every status comes back as a reply; only a request that could
// not be made, or whose transfer failed (connection, TLS, time-out, a cut body), is an error. A
// reply that says this device's session was revoked is logged and announced (kSessionRevoked).
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>

#include "api_transport.h"

namespace kelvane {

// The raw reply: status (-1 when it is not an HTTP reply), the body as received, and every header
// under its lower-cased name.
struct KVHTTPResponse {
  int status = -1;
  QByteArray body;
  std::map<QString, QString> headers;
  bool operator==(const KVHTTPResponse&) const = default;
};

using KVHeaderList = QList<QPair<QByteArray, QByteArray>>;
using KVSendResult = std::expected<KVHTTPResponse, KVNetworkError>;

// 120 s for a body over 1,000,000 bytes, else 20 s (no body included).
std::chrono::milliseconds sendTimeout(const std::optional<QByteArray>& body);

// The request as it goes out: the method's cache policy (a GET may use the cache, any other method
// loads from the network), the caller's headers, "Content-Type: application/json" for a body unless
// the caller named a content type in any letter case, cookies on, our own redirect handling.
QNetworkRequest apiRequest(const QString& method, const QUrl& url, const std::optional<QByteArray>& body,
                           const KVHeaderList& headers);

// The method a redirect proposes: 303 turns anything but HEAD into GET, 301 and 302 turn POST into
// GET, 307 and 308 keep it (as browsers and Qt would).
QString proposedRedirectMethod(int status, const QString& method);

// True for status 401 with a JSON object body whose "code" is the string "session_revoked".
bool isSessionRevoked(int status, const QByteArray& body);

struct KVSendOptions {
  // Overrides sendTimeout() (tests of stalled transfers).
  std::optional<std::chrono::milliseconds> timeout;
  // A reply body longer than this is abandoned while it arrives (error tooLarge); -1: no limit.
  qint64 maxBodyBytes = -1;
};

// Joins `baseURL()` (called once) and `path` with apiURL and sends. Redirects keeping the method
// are followed (at most five, to https or loopback http, never from https down to http, a 307 or
// 308 with the body again); one that would change the method or leave https is refused with a
// warning and its 3xx reply is returned.
QCoro::Task<KVSendResult> sendWithHeaders(QString method, QString path, std::optional<QByteArray> body,
                                          KVHeaderList headers, std::function<QUrl()> baseURL,
                                          KVSendOptions options = {});
QCoro::Task<KVSendResult> send(QString method, QString path, std::optional<QByteArray> body,
                               std::function<QUrl()> baseURL);

}  // namespace kelvane
