/*
 * Sends one request and returns either the HTTP status with the whole body or a text describing
 * the failure. The address is checked before anything is sent, then the coroutine waits for the
 * reply and sorts the outcome. Error statuses such as 404 or 500 are answers for the caller to
 * judge, not failures.
 */
#include "feedback_transport.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcorosignal.h>

#include <memory>

#include "api_transport.h"

namespace kelvane {

QString withoutUrlSecrets(QString text, const QUrl& url) {
  const QUrl plain = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
  const QString shown = plain.toString(QUrl::FullyEncoded);
  for (const QString& form : {url.toString(QUrl::FullyEncoded), url.toString(), url.toDisplayString(),
                              url.toString(QUrl::PrettyDecoded | QUrl::RemoveUserInfo)})
    if (!form.isEmpty()) text.replace(form, shown);
  // Whatever else still carries the query (a form of the address Qt made itself).
  if (url.hasQuery()) {
    for (const QString& query : {url.query(QUrl::FullyEncoded), url.query(QUrl::PrettyDecoded)})
      if (!query.isEmpty()) text.replace(query, QStringLiteral("…"));
  }
  if (url.hasFragment() && !url.fragment().isEmpty()) text.replace(url.fragment(), QStringLiteral("…"));
  return text;
}

QCoro::Task<std::expected<KVApiAnswer, KVApiTransferError>> performApiRequest(KVApiRequest request) {
  if (!isPermittedRequestUrl(request.url))
    co_return std::unexpected(QStringLiteral("refused address ") +
                              withoutUrlSecrets(request.url.toString(QUrl::FullyEncoded), request.url));
  QNetworkRequest network(request.url);
  network.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  network.setTransferTimeout(static_cast<int>(request.timeout.count()));
  if (request.body) network.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
  // Deletion is deferred because the coroutine may resume inside the reply's own finished signal.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
      sharedNetworkAccess().sendCustomRequest(network, request.method, request.body.value_or(QByteArray())),
      [](QNetworkReply* r) {
        r->disconnect();
        r->deleteLater();
      });
  QNetworkReply* r = reply.get();
  // Awaiting a signal that has already fired would never resume.
  if (!r->isFinished()) co_await qCoro(r, &QNetworkReply::finished);
  const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // No status: the transfer failed. An answer that is no HTTP at all ends the same way here (the
  // HTTP stack sees a closed connection), so it too is a failed transfer.
  if (!status.isValid()) co_return std::unexpected(withoutUrlSecrets(r->errorString(), request.url));
  const QByteArray body = r->readAll();
  const QNetworkReply::NetworkError error = r->error();
  // Codes below ContentAccessDenied are connection and proxy errors. A 200 whose connection broke
  // midway has a partial body and fails here, while a 404 carries a content error and is returned
  // as an answer.
  if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied && status.toInt() < 400)
    co_return std::unexpected(withoutUrlSecrets(r->errorString(), request.url));
  co_return KVApiAnswer{status.toInt(), body};
}

}  // namespace kelvane
