/*
 * Sends account requests through the network module and rewords its failures as account errors. A
 * response is passed on without a look at its status, so judging that is left to the caller.
 */
#include "account_transport.h"

#include "l10n.h"

namespace kelvane {

KVAccountError accountNetworkError(const KVNetworkError& error) {
  switch (error.kind) {
    case KVNetworkError::Kind::refusedUrl:
      return KVAccountError::network(l10n::localizedString(QStringLiteral("desktop.acct.errInvalidUrl")));
    case KVNetworkError::Kind::timeout:
      return KVAccountError::network(l10n::localizedString(QStringLiteral("desktop.acct.errTimedOut")));
    // Kinds without a text of their own, including one added later, keep the network module's
    // description.
    default: return KVAccountError::network(error.message);
  }
}

QCoro::Task<KVAccountReply> accountSend(QString method, QString path, std::optional<QByteArray> body,
                                        KVHeaderList headers, std::function<QUrl()> baseURL) {
  KVSendResult result = co_await sendWithHeaders(std::move(method), std::move(path), std::move(body),
                                                 std::move(headers), std::move(baseURL));
  if (!result) co_return std::unexpected(accountNetworkError(result.error()));
  co_return std::move(*result);
}

}  // namespace kelvane
