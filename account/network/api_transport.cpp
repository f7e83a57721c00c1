#include "api_transport.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <qcoro/qcorosignal.h>

#include <memory>

#include "api_cookie_jar.h"
#include "preferences.h"

namespace kelvane {

namespace {

constexpr int kMaxRedirects = 5;

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

}  // namespace

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QUrl builtInApiBaseURL() { return QUrl(QStringLiteral(KELVANE_API_BASE_URL)); }

QUrl apiBaseURL() {
  const std::optional<QString> stored = Preferences::standard().string(QStringLiteral("ai.kelvane.apiBaseURL.v1"));
  if (stored) {
    const QString trimmed = stored->trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!trimmed.isEmpty() && url.isValid() && isPermittedRequestUrl(url)) return url;
  }
  return builtInApiBaseURL();
}

std::optional<QUrl> apiURL(const QUrl& base, const QString& path) {
  QString relative = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
  QString text = base.toString(QUrl::FullyEncoded);
  if (!text.endsWith(QLatin1Char('/'))) text += QLatin1Char('/');
  const QUrl joined(text + QStringLiteral("api/") + relative, QUrl::StrictMode);
  if (!joined.isValid() || joined.scheme().isEmpty()) return std::nullopt;
  return joined;
}

bool isPermittedRequestUrl(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QUrl withQueryItems(QUrl url, const QList<QPair<QString, QString>>& items) {
  QByteArray query;
  for (const auto& [name, value] : items) {
    if (!query.isEmpty()) query += '&';
    query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
  }
  url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
  return url;
}

namespace {

thread_local std::unique_ptr<QNetworkAccessManager> threadManager;

// Ends every transfer still running on this thread's manager: each reply finishes as aborted, and
// the queued calls that hand the end to its awaiting coroutine are delivered at once (no event
// loop runs any more), so each goes on and frees what it holds instead of waiting forever. A reply
// that had already finished may still have its hand-over queued, so that is delivered too, and a
// coroutine that starts another transfer as it goes on has that one ended in the next round.
void abortRunningTransfers() {
  for (int round = 0; round < 8 && threadManager; ++round) {
    const QList<QNetworkReply*> replies = threadManager->findChildren<QNetworkReply*>();
    if (replies.isEmpty()) return;
    for (QNetworkReply* reply : replies)
      if (reply->isRunning()) reply->abort();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    if (std::ranges::none_of(threadManager->findChildren<QNetworkReply*>(),
                             [](QNetworkReply* reply) { return reply->isRunning(); }))
      return;
  }
}

// Run by the application object as it goes away, on its own thread.
void releaseMainThreadManager() { releaseThreadNetworkAccess(); }

}  // namespace

void releaseThreadNetworkAccess() {
  abortRunningTransfers();
  threadManager.reset();
}

QNetworkAccessManager& sharedNetworkAccess() {
  if (!threadManager) {
    threadManager = std::make_unique<QNetworkAccessManager>();
    threadManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // A request that is still running when the program quits ends as aborted then, not never.
    if (QCoreApplication* app = QCoreApplication::instance(); app && app->thread() == QThread::currentThread()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, threadManager.get(), &abortRunningTransfers);
      // The API server's cookies, shared by every client on this thread; kept in memory until the
      // program asks for them to be kept in the Secret Service.
      threadManager->setCookieJar(new KVApiCookieJar(std::nullopt, [] { return apiBaseURL().host(); }));
      qAddPostRoutine(&releaseMainThreadManager);
    }
  }
  return *threadManager;
}

void KVRequestCanceller::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  emit cancelled();
}

QCoro::Task<std::expected<KVGetReply, KVNetworkError>> httpGet(QUrl url, KVGetOptions options) {
  using Kind = KVNetworkError::Kind;
  QPointer<KVRequestCanceller> canceller = options.canceller;
  for (int hop = 0;; ++hop) {
    if (!isPermittedRequestUrl(url))
      co_return std::unexpected(
          KVNetworkError{Kind::refusedUrl, QStringLiteral("refused address ") + url.toString(), 0});
    if (canceller && canceller->isCancelled())
      co_return std::unexpected(KVNetworkError{Kind::cancelled, QStringLiteral("cancelled"), 0});

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(options.timeout.count()));
    for (const auto& [name, value] : options.headers) request.setRawHeader(name, value);
    if (!options.useCookies) {
      request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
      request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(sharedNetworkAccess().get(request),
                                                                   [](QNetworkReply* r) {
                                                                     r->disconnect();
                                                                     r->deleteLater();
                                                                   });
    struct Transfer {
      KVGetReply result;
      bool headersSeen = false;
      bool passOn = false;  // a 2xx body goes to onData
      std::optional<Kind> stoppedBy;
    };
    auto transfer = std::make_shared<Transfer>();
    QNetworkReply* r = reply.get();
    if (options.readBufferBytes > 0) r->setReadBufferSize(options.readBufferBytes);
    // The head is taken as soon as it arrives, before any of the body: a server that answers and
    // then stays silent has still answered.
    auto takeHead = [r, transfer, &options, &url] {
      if (transfer->headersSeen) return;
      const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      transfer->headersSeen = true;
      transfer->passOn = options.onData && status >= 200 && status < 300;
      transfer->result.contentRange = r->rawHeader("Content-Range");
      if (r->hasRawHeader("ETag")) transfer->result.etag = r->rawHeader("ETag");
      const bool final = !(isRedirectStatus(status) && r->hasRawHeader("Location"));
      if (!isRedirectStatus(status) && options.onLength) {
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        options.onLength(length.isValid() ? length.toLongLong() : -1);
      }
      if (final && options.onHeaders && r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        KVGetReply head = transfer->result;
        head.status = status;
        head.finalUrl = url;
        if (!options.onHeaders(head)) {
          transfer->stoppedBy = Kind::stopped;
          r->abort();
          return;
        }
      }
    };
    auto take = [r, transfer, &options, takeHead] {
      takeHead();
      if (transfer->stoppedBy) return;
      const QByteArray piece = r->readAll();
      if (piece.isEmpty()) return;
      transfer->result.received += piece.size();
      if (options.maxBodyBytes >= 0 && transfer->result.received > options.maxBodyBytes) {
        transfer->stoppedBy = Kind::tooLarge;
        r->abort();
        return;
      }
      if (transfer->passOn) {
        if (!options.onData(piece)) {
          transfer->stoppedBy = Kind::stopped;
          r->abort();
        }
      } else {
        transfer->result.body += piece;
      }
    };
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [r, takeHead] {
      if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) takeHead();
    });
    QObject::connect(r, &QNetworkReply::readyRead, r, take);
    if (canceller)
      QObject::connect(canceller.data(), &KVRequestCanceller::cancelled, r, [r, transfer] {
        if (!transfer->stoppedBy) transfer->stoppedBy = Kind::cancelled;
        r->abort();
      });

    co_await qCoro(r, &QNetworkReply::finished);
    take();

    const qint64 received = transfer->result.received;
    if (transfer->stoppedBy) {
      const Kind kind = *transfer->stoppedBy;
      const QString message = kind == Kind::tooLarge  ? QStringLiteral("body over %1 bytes").arg(options.maxBodyBytes)
                              : kind == Kind::stopped ? QStringLiteral("stopped by the receiver")
                                                      : QStringLiteral("cancelled");
      co_return std::unexpected(KVNetworkError{kind, message, received});
    }
    const QVariant statusValue = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) {
      // Qt reports its transfer time-out as a cancelled operation.
      const Kind kind = r->error() == QNetworkReply::OperationCanceledError ? Kind::timeout : Kind::transport;
      co_return std::unexpected(KVNetworkError{kind, r->errorString(), received});
    }
    const int status = statusValue.toInt();
    if (r->error() != QNetworkReply::NoError && r->error() < QNetworkReply::ContentAccessDenied && !(status >= 400)) {
      // The connection broke after the headers: a cut body is a failed transfer, not a reply.
      const Kind kind = r->error() == QNetworkReply::OperationCanceledError ? Kind::timeout : Kind::transport;
      co_return std::unexpected(KVNetworkError{kind, r->errorString(), received});
    }
    const QByteArray location = r->rawHeader("Location");
    if (isRedirectStatus(status) && !location.isEmpty()) {
      if (hop >= kMaxRedirects)
        co_return std::unexpected(KVNetworkError{Kind::tooManyRedirects, QStringLiteral("too many redirects"), 0});
      url = url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
      continue;
    }
    transfer->result.status = status;
    transfer->result.finalUrl = url;
    co_return transfer->result;
  }
}

}  // namespace kelvane
