// The one way the feedback and message services talk to the API server: a request on this
// thread's shared access manager and its cookie jar, with its own time-out. A redirect is never
// followed (the 3xx comes back as the status), addresses other than https (or http on the
// loopback interface) are refused, and an error text never carries the address's query or
// fragment, so no signed parameter reaches the log.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <optional>

namespace kelvane {

struct KVApiRequest {
  QUrl url;
  QByteArray method = "GET";
  std::optional<QByteArray> body;
  QByteArray contentType;  // sent only with a body
  std::chrono::milliseconds timeout{15000};
};

struct KVApiAnswer {
  int status = 0;
  QByteArray body;
};

// The failed transfer's description, for the log.
using KVApiTransferError = QString;

QCoro::Task<std::expected<KVApiAnswer, KVApiTransferError>> performApiRequest(KVApiRequest request);

// `text` with every form of `url` in it replaced by the address without query, fragment and user
// information.
QString withoutUrlSecrets(QString text, const QUrl& url);

}  // namespace kelvane
