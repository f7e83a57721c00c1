// The cloud image service's request/reply endpoints as one record of operations. Every operation
// sends one request through the shared API transport (the session cookie comes from the shared
// cookie jar), with the header X-Kelvane-AI-Features: vector, and gives the decoded reply or an
// AIClientError: `api` for a refused status (the error body resolved through the catalogue),
// `network` when no reply arrived, `decode` for a successful reply that does not read as the
// operation's record. No operation retries, waits or caches. The turn event stream is elsewhere.
#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <map>
#include <optional>

#include "ai_catalog_records.h"
#include "ai_config_records.h"
#include "ai_consent_records.h"
#include "ai_error_catalog.h"
#include "ai_reference_preprocessor.h"
#include "ai_request_records.h"
#include "ai_turn_records.h"
#include "ai_vector_records.h"
#include "ai_wallet_records.h"
#include "api_send.h"

namespace kelvane {

struct AIClientError {
  enum class Kind { api, network, decode };
  Kind kind = Kind::network;
  // api: the status, the error body (its `error` the resolved code, its `errorRef` the request id)
  // and the retry-after seconds.
  int status = 0;
  AIErrorBody body;
  std::optional<qint64> retryAfter;
  // network and decode: the message; decode: the reply's request id.
  QString message;
  std::optional<QString> requestId;

  static AIClientError api(int status, AIErrorBody body, std::optional<qint64> retryAfter);
  static AIClientError network(QString message);
  static AIClientError decode(QString message, std::optional<QString> requestId);

  // api: the body's reference, decode: the request id, both trimmed and absent when blank;
  // network: absent.
  std::optional<QString> requestID() const;
  bool operator==(const AIClientError&) const = default;
};

// A log line's account of the error: "api <status> <code> (<request id>)", "network: ...", "decode: ...".
QString describe(const AIClientError& error);

template <class T>
using AIResult = std::expected<T, AIClientError>;
template <class T>
using AITask = QCoro::Task<AIResult<T>>;

// The transport: method, path below the API root (query included), optional body, extra headers.
using AISendWithHeaders =
    std::function<QCoro::Task<KVSendResult>(QString, QString, std::optional<QByteArray>, KVHeaderList)>;

// What the request step hands to decoding: status, body, headers under lower-case names.
using AIReply = KVHTTPResponse;

// A multipart/form-data body: text fields, then the file part and the closing line.
class AIMultipartForm {
 public:
  AIMultipartForm();  // a fresh boundary: "KelvaneAI-" and 32 upper-case hexadecimal digits
  explicit AIMultipartForm(QString boundary);
  const QString& boundary() const { return boundary_; }
  const QByteArray& body() const { return body_; }
  void addField(const QString& name, const QString& value);
  void addFile(const QString& name, const QString& fileName, const QString& contentType, const QByteArray& bytes);
  // The body followed by the closing line.
  QByteArray finished() const;
  // "multipart/form-data; boundary=" and the boundary.
  QByteArray contentType() const;

 private:
  QString boundary_;
  QByteArray body_;
};

struct AIImageClient {
  std::function<AITask<AIConfig>()> config;
  // None when the service answers 304 (the catalog of `entityTag` is still current).
  std::function<AITask<std::optional<AICatalog>>(QString locale, std::optional<QString> entityTag)> catalog;
  std::function<AITask<AIConsentResponse>(AIConsentRequest request)> consent;
  std::function<AITask<AIConsentResponse>(QString kind)> revokeConsent;
  std::function<AITask<AISessionList>(qint64 limit, std::optional<QString> cursor, std::optional<QString> search)>
      sessions;
  std::function<AITask<AITurnList>(QString sessionId, qint64 limit, std::optional<QString> cursor)> sessionTurns;
  std::function<AITask<AISessionInfo>(QString sessionId, QString title)> renameSession;
  // Any success status ends the call; the body is not read.
  std::function<AITask<void>(QString sessionId)> deleteSession;
  std::function<AITask<AIUploadResult>(QByteArray bytes, QString contentType, QString fileName,
                                       std::optional<QString> sessionId)>
      upload;
  std::function<AITask<AIUploadResult>(QByteArray bytes, QString fileName, std::optional<QString> sessionId)>
      vectorUpload;
  std::function<AITask<AIVectorPrecheckResponse>(AIRefInput ref)> vectorPrecheck;
  // A reply whose turn id is blank is a decode error ("empty turn_id").
  std::function<AITask<AICreateTurnResponse>(AICreateTurnRequest request)> createTurn;
  std::function<AITask<AITurnInfo>(QString turnId)> turn;
  std::function<AITask<AICancelResponse>(QString turnId)> cancelTurn;
  std::function<AITask<AIImageDetail>(QString imageId)> image;
  std::function<AITask<AIReportResponse>(QString imageId, AIReportRequest request)> report;
  std::function<AITask<AIWallet>()> wallet;
  std::function<AITask<AILedgerPage>(qint64 limit, std::optional<QString> cursor)> ledger;

  // The operations over `send`; `boundary` makes the multipart boundaries (a fresh random one for
  // every upload unless a test fixes it).
  static AIImageClient live(AISendWithHeaders send, std::function<QString()> boundary = {});
  // Over the shared transport at apiBaseURL, JSON replies capped at kMaxReplyBytes.
  static AIImageClient live();

  // The request step: the features header added, the transport's failure a network error, a
  // status other than 2xx and 304 an api error.
  static QCoro::Task<AIResult<AIReply>> perform(QString method, QString path, std::optional<QByteArray> body,
                                                KVHeaderList headers, AISendWithHeaders send);
};

// A reply body larger than this is abandoned while it arrives and reported as a decode error.
inline constexpr qint64 kMaxAIReplyBytes = 8 * 1024 * 1024;

// The typed decode of a successful reply: a failure is a decode error with the reply's
// x-request-id.
template <class T>
AIResult<T> decodeAIReply(const AIReply& reply) {
  auto decoded = aijson::decode<T>(reply.body);
  if (decoded) return std::move(*decoded);
  std::optional<QString> requestId;
  if (auto it = reply.headers.find(QStringLiteral("x-request-id")); it != reply.headers.end())
    if (const QString trimmed = it->second.trimmed(); !trimmed.isEmpty()) requestId = trimmed;
  return std::unexpected(AIClientError::decode(decoded.error().description(), requestId));
}

// The Retry-After header as whole seconds: an optional sign and digits, nothing else.
std::optional<qint64> parseRetryAfter(const QString& text);

// Percent-encoding of a path segment (an id: "/" escaped, and a value of dots alone, so that it stays
// one segment) and of a query value ("&=+?#" escaped).
QString escapePathSegment(const QString& value);
QString escapeQueryValue(const QString& value);

}  // namespace kelvane
