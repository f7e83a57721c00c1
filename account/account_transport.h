// The account client's way to the API server: the network module's send with the failures that
// keep a request from getting a reply turned into the account error `network`.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>

#include "account_error.h"
#include "api_send.h"

namespace kelvane {

using KVAccountReply = std::expected<KVHTTPResponse, KVAccountError>;

// The user's text for a failed request: an address that cannot be built, a time-out, or the
// network stack's own description.
KVAccountError accountNetworkError(const KVNetworkError& error);

// Every status is a reply; the base address is read once per request (apiBaseURL unless given).
QCoro::Task<KVAccountReply> accountSend(QString method, QString path, std::optional<QByteArray> body,
                                        KVHeaderList headers = {}, std::function<QUrl()> baseURL = apiBaseURL);

}  // namespace kelvane
