// The program's way onto the network: the API server's base address and a GET that keeps to the
// rules every request follows here. One QNetworkAccessManager per thread, HTTPS only (plain HTTP
// only to the loopback interface, where the tests' servers run), and redirects followed by our own
// code: GET only, to HTTPS (or loopback HTTP) addresses, at most five in a row.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace kelvane {

// The address the build was given (KELVANE_API_BASE_URL): scheme and host only.
QUrl builtInApiBaseURL();

// The string preference "ai.kelvane.apiBaseURL.v1", trimmed, when it is a URL with an https
// scheme, or http with a loopback host; otherwise the built-in address. Read on every call, so a
// changed preference applies to the next request. Never fails.
QUrl apiBaseURL();

// The base, "/" unless it ends with one, "api/" and the path without one leading "/". None when
// the joined text is no valid URL.
std::optional<QUrl> apiURL(const QUrl& base, const QString& path);

// 301, 302, 303, 307 and 308: the statuses whose Location our redirect handling looks at.
bool isRedirectStatus(int status);

// True for https URLs with a host, and for http URLs whose host is the loopback interface.
bool isPermittedRequestUrl(const QUrl& url);

// `url` with its query replaced by these items in this order. Names and values are percent-encoded
// outside the unreserved set (letters, digits, "-", ".", "_", "~"), so a value cannot add items.
QUrl withQueryItems(QUrl url, const QList<QPair<QString, QString>>& items);

// This thread's access manager, made on first use and kept for the thread's life. On the
// application's thread, quitting the application aborts the transfers still running, and the
// manager goes with the application object.
QNetworkAccessManager& sharedNetworkAccess();

// Ends the transfers still running on this thread's manager and frees the manager with its
// replies. A worker thread calls it as its last step, so that whoever waits for the thread finds
// nothing of its network work left; a later call to sharedNetworkAccess() makes a new manager.
void releaseThreadNetworkAccess();

// Stops a running request from another part of the program (the same thread).
class KVRequestCanceller : public QObject {
  Q_OBJECT
 public:
  void cancel();
  bool isCancelled() const { return cancelled_; }
 signals:
  void cancelled();

 private:
  bool cancelled_ = false;
};

struct KVGetReply;

struct KVGetOptions {
  std::chrono::milliseconds timeout{15000};
  // Off: the shared cookie jar neither adds cookies to the request nor keeps those of the reply.
  bool useCookies = true;
  // The body is refused (error tooLarge) once more than this many bytes arrived; -1: no limit.
  qint64 maxBodyBytes = -1;
  // Given each piece of a 2xx body as it arrives, instead of collecting it in the reply; false
  // stops the request (error stopped).
  std::function<bool(const QByteArray& piece)> onData;
  // Told the declared length (-1 when unknown) once the headers of the final reply are in.
  std::function<void(qint64 length)> onLength;
  KVRequestCanceller* canceller = nullptr;
  // Request headers sent with every hop, replacing Qt's own of the same name. "Accept-Encoding:
  // identity" keeps Qt from asking for a compressed body and inflating it behind our back.
  QList<QPair<QByteArray, QByteArray>> headers;
  // Told the final reply's status and headers once they are in, before any of its body; false
  // stops the request (error stopped).
  std::function<bool(const KVGetReply& head)> onHeaders;
  // Bytes Qt may hold unread before it stops reading the socket; 0: no limit. A receiver that
  // takes its time in onData then holds back the transfer instead of filling memory.
  qint64 readBufferBytes = 0;
};

struct KVGetReply {
  int status = -1;
  QByteArray body;  // empty when onData took it
  QUrl finalUrl;    // after redirects
  qint64 received = 0;
  QByteArray contentRange;         // the final reply's Content-Range header, empty when absent
  std::optional<QByteArray> etag;  // its ETag header
};

struct KVNetworkError {
  enum class Kind { refusedUrl, tooManyRedirects, transport, timeout, tooLarge, stopped, cancelled };
  Kind kind = Kind::transport;
  QString message;  // for the log, in English as the network stack reports it
  qint64 received = 0;
};

// One GET. Every status comes back as a reply; failures of the transfer and of the rules above
// come back as errors.
QCoro::Task<std::expected<KVGetReply, KVNetworkError>> httpGet(QUrl url, KVGetOptions options);

}  // namespace kelvane
