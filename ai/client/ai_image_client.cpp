/*
 * Turns each service operation into one HTTP request, and the reply into a typed value or an
 * AIClientError. The live factory fills the record with lambdas that hold the transport; each
 * builds its path and body and starts a coroutine, directly or through a small helper. All of them
 * pass through AIImageClient::perform, which sends the request and sorts out failures, and then
 * through decodeAIReply where a body is expected. Ids and free text enter a path only through the
 * two escaping functions, and upload bodies are assembled by AIMultipartForm.
 */
#include "ai_image_client.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <cstring>

#include "account_transport.h"

namespace kelvane {

namespace {

const QByteArray kFeaturesHeader = QByteArrayLiteral("X-Kelvane-AI-Features");

// Absent, empty and whitespace-only texts all become none, so a blank request id is not passed on
// as a real one.
std::optional<QString> trimmedOrNone(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

std::optional<QString> headerOf(const AIReply& reply, const char* name) {
  // The map is keyed by lower-case names, so `name` must be given in lower case.
  const auto it = reply.headers.find(QString::fromLatin1(name));
  if (it == reply.headers.end()) return std::nullopt;
  return it->second;
}

// Bytes of `value` outside `allowed` (and every byte beyond ASCII) as %XX.
QString escaped(const QString& value, const char* allowed) {
  QString out;
  // Works on UTF-8 bytes, so "é" (C3 A9) becomes "%C3%A9". The percent sign is in neither allowed
  // set used here, so text that already looks encoded is encoded again and arrives as it was.
  for (const char byte : value.toUtf8()) {
    const auto c = static_cast<unsigned char>(byte);
    // strchr also finds the terminating zero of `allowed`, so a zero byte has to be ruled out
    // first; it comes out as %00.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       (c < 0x80 && c != 0 && std::strchr(allowed, c) != nullptr);
    if (plain)
      out += QLatin1Char(static_cast<char>(c));
    else
      out += QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
  }
  return out;
}

// A name inside the quotes of a Content-Disposition line: a quote, CR or LF cannot end the quoted
// text or the line.
QByteArray quotedName(const QString& name) {
  QByteArray out;
  // The name a"b.png becomes a%22b.png; other bytes, UTF-8 sequences included, stay as they are.
  for (const char c : name.toUtf8()) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

// A query item "&name=value" (or "?…" for the first) when the value is present and not empty.
QString queryItem(const char* name, const std::optional<QString>& value) {
  // The item begins with "&" in every case, so the path before it must already hold a query; the
  // callers here start theirs with "?limit=".
  if (!value || value->isEmpty()) return {};
  // Both values go in with one arg call: a second call would search the inserted text too, and
  // could take a percent escape in it for a place marker.
  return QStringLiteral("&%1=%2").arg(QLatin1String(name), escapeQueryValue(*value));
}

// The coroutines here take their parameters by value: the copies live in the coroutine frame and
// stay valid while the request is suspended, after the lambda that started it has returned.
template <class T>
QCoro::Task<AIResult<T>> call(AISendWithHeaders send, QString method, QString path, std::optional<QByteArray> body,
                              KVHeaderList headers) {
  AIResult<AIReply> reply = co_await AIImageClient::perform(std::move(method), std::move(path), std::move(body),
                                                            std::move(headers), std::move(send));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return decodeAIReply<T>(*reply);
}

template <class T>
QCoro::Task<AIResult<T>> fetch(AISendWithHeaders send, QString path) {
  co_return co_await call<T>(std::move(send), QStringLiteral("GET"), std::move(path), std::nullopt, {});
}

template <class T, class Body>
QCoro::Task<AIResult<T>> postJson(AISendWithHeaders send, QString method, QString path, Body body) {
  co_return co_await call<T>(std::move(send), std::move(method), std::move(path), aijson::encode(body), {});
}

QCoro::Task<AIResult<std::optional<AICatalog>>> fetchCatalog(AISendWithHeaders send, QString locale,
                                                             std::optional<QString> entityTag) {
  KVHeaderList headers;
  // The tag comes in without the quotes that If-None-Match requires, so v7 is sent as "v7".
  // Without a tag, or with an empty one, the request is unconditional.
  if (entityTag && !entityTag->isEmpty())
    headers.append({QByteArrayLiteral("If-None-Match"), '"' + entityTag->toUtf8() + '"'});
  AIResult<AIReply> reply = co_await AIImageClient::perform(
      QStringLiteral("GET"), QStringLiteral("/ai/catalog?locale=") + escapeQueryValue(locale), std::nullopt,
      std::move(headers), std::move(send));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Tested before decoding, because a 304 has no body that could be read as a catalogue; the
  // caller goes on with the one it holds.
  if (reply->status == 304) co_return std::optional<AICatalog>();
  AIResult<AICatalog> catalog = decodeAIReply<AICatalog>(*reply);
  if (!catalog) co_return std::unexpected(std::move(catalog.error()));
  co_return std::optional<AICatalog>(std::move(*catalog));
}

QCoro::Task<AIResult<void>> removeSession(AISendWithHeaders send, QString sessionId) {
  AIResult<AIReply> reply = co_await AIImageClient::perform(
      QStringLiteral("DELETE"), QStringLiteral("/ai/sessions/") + escapePathSegment(sessionId), std::nullopt, {},
      std::move(send));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return AIResult<void>{};
}

QCoro::Task<AIResult<AIUploadResult>> sendUpload(AISendWithHeaders send, QString boundary, QByteArray bytes,
                                                 QString contentType, QString fileName,
                                                 std::optional<QString> sessionId, bool forVector) {
  AIMultipartForm form(std::move(boundary));
  if (sessionId && !sessionId->isEmpty()) form.addField(QStringLiteral("session_id"), *sessionId);
  // Ordinary and vector uploads share one endpoint, and this field is what tells them apart.
  if (forVector) form.addField(QStringLiteral("purpose"), QStringLiteral("vectorize"));
  form.addFile(QStringLiteral("file"), fileName, contentType, bytes);
  // The header must name the very boundary that separates the parts, so both come from the same
  // form.
  KVHeaderList headers{{QByteArrayLiteral("Content-Type"), form.contentType()}};
  co_return co_await call<AIUploadResult>(std::move(send), QStringLiteral("POST"), QStringLiteral("/ai/uploads"),
                                          form.finished(), std::move(headers));
}

QCoro::Task<AIResult<AICreateTurnResponse>> sendCreateTurn(AISendWithHeaders send, AICreateTurnRequest request) {
  AIResult<AIReply> reply = co_await AIImageClient::perform(QStringLiteral("POST"), QStringLiteral("/ai/turns"),
                                                            aijson::encode(request), {}, std::move(send));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  AIResult<AICreateTurnResponse> created = decodeAIReply<AICreateTurnResponse>(*reply);
  // turn and cancelTurn build their paths from this id, so a blank one is refused here although
  // the record itself decoded.
  if (created && created->turnId.trimmed().isEmpty())
    co_return std::unexpected(
        AIClientError::decode(QStringLiteral("empty turn_id"), trimmedOrNone(headerOf(*reply, "x-request-id"))));
  co_return created;
}

// Id128 writes the UUID without braces or dashes, so the boundary can stand unquoted in the
// Content-Type. The payload is not searched for it; its randomness is what keeps the two from
// colliding.
QString freshBoundary() { return QStringLiteral("KelvaneAI-") + QUuid::createUuid().toString(QUuid::Id128).toUpper(); }

}  // namespace

// Stores the body as given; perform has resolved its code and request id before calling this.
AIClientError AIClientError::api(int status, AIErrorBody body, std::optional<qint64> retryAfter) {
  AIClientError e;
  e.kind = Kind::api;
  e.status = status;
  e.body = std::move(body);
  e.retryAfter = retryAfter;
  return e;
}

AIClientError AIClientError::network(QString message) {
  AIClientError e;
  e.kind = Kind::network;
  e.message = std::move(message);
  return e;
}

AIClientError AIClientError::decode(QString message, std::optional<QString> requestId) {
  AIClientError e;
  e.kind = Kind::decode;
  e.message = std::move(message);
  e.requestId = std::move(requestId);
  return e;
}

std::optional<QString> AIClientError::requestID() const {
  switch (kind) {
    // perform has already put the x-request-id header into errorRef when the body brought no
    // reference of its own.
    case Kind::api: return trimmedOrNone(body.errorRef);
    case Kind::network: return std::nullopt;
    case Kind::decode: return trimmedOrNone(requestId);
  }
  return std::nullopt;
}

std::optional<qint64> parseRetryAfter(const QString& text) {
  // HTTP also allows a date in this header; that does not match and gives none. "120" gives 120,
  // "-5" gives -5, and "1.5" gives none.
  static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
  if (!form.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 seconds = text.toLongLong(&ok);
  // Digits that do not fit 64 bits pass the pattern and are turned away here.
  if (!ok) return std::nullopt;
  return seconds;
}

QString escapePathSegment(const QString& value) {
  // The ids come from the service: a slash, or a segment of dots, would make the request name
  // another path of the API, so the id stays one segment.
  if (value == QLatin1String(".") || value == QLatin1String("..")) return QStringLiteral("%2E").repeated(value.size());
  // The set leaves out "/", "?", "#" and "%", so the id a/b?c becomes a%2Fb%3Fc and can neither
  // add a segment nor start a query.
  return escaped(value, "!$&'()*+,-.:=_~@");
}

// A plus is escaped because form-style query parsers read it as a space: "a+b c" becomes
// "a%2Bb%20c". A slash may stand, as it has no special meaning inside a query.
QString escapeQueryValue(const QString& value) { return escaped(value, "!$'()*,-./:;_~@"); }

AIMultipartForm::AIMultipartForm() : AIMultipartForm(freshBoundary()) {}

// The boundary is used unchecked: it must not occur in the content of a part and must be valid as
// an unquoted header parameter.
AIMultipartForm::AIMultipartForm(QString boundary) : boundary_(std::move(boundary)) {}

void AIMultipartForm::addField(const QString& name, const QString& value) {
  // Each part opens with its own delimiter line and ends with CRLF, so parts can be appended one
  // after another and the closing line can follow directly.
  body_ += "--" + boundary_.toUtf8() + "\r\n";
  body_ += "Content-Disposition: form-data; name=\"" + quotedName(name) + "\"\r\n\r\n";
  body_ += value.toUtf8() + "\r\n";
}

void AIMultipartForm::addFile(const QString& name, const QString& fileName, const QString& contentType,
                              const QByteArray& bytes) {
  body_ += "--" + boundary_.toUtf8() + "\r\n";
  body_ += "Content-Disposition: form-data; name=\"" + quotedName(name) + "\"; filename=\"" + quotedName(fileName) +
           "\"\r\n";
  // A content type is one line.
  QByteArray type = contentType.toUtf8();
  // A CR or LF would start another header line of the part or end its headers early, so each
  // becomes a space.
  type.replace('\r', ' ').replace('\n', ' ');
  body_ += "Content-Type: " + type + "\r\n\r\n";
  // The bytes go in without any encoding; only the next delimiter marks where they end.
  body_ += bytes + "\r\n";
}

// Builds a new array and leaves body_ open, so parts can still be added afterwards. With the
// boundary X the closing line is --X--.
QByteArray AIMultipartForm::finished() const { return body_ + "--" + boundary_.toUtf8() + "--\r\n"; }

QByteArray AIMultipartForm::contentType() const { return "multipart/form-data; boundary=" + boundary_.toUtf8(); }

QCoro::Task<AIResult<AIReply>> AIImageClient::perform(QString method, QString path, std::optional<QByteArray> body,
                                                      KVHeaderList headers, AISendWithHeaders send) {
  // A header of this name from the caller is removed first, so that it cannot stand beside the one
  // added here.
  headers.removeIf([](const auto& header) { return header.first == kFeaturesHeader; });
  headers.append({kFeaturesHeader, QByteArrayLiteral("vector")});
  KVSendResult sent = co_await send(std::move(method), std::move(path), std::move(body), std::move(headers));
  if (!sent) {
    // The service did answer in this case, so the failure is not reported as a network error.
    if (sent.error().kind == KVNetworkError::Kind::tooLarge)
      co_return std::unexpected(AIClientError::decode(
          QStringLiteral("reply longer than %1 bytes, abandoned").arg(kMaxAIReplyBytes), std::nullopt));
    co_return std::unexpected(AIClientError::network(accountNetworkError(sent.error()).message()));
  }
  AIReply reply = std::move(*sent);
  // 304 passes as a success for the sake of the conditional catalogue request; any other status
  // outside 2xx continues below as an api error.
  if ((reply.status >= 200 && reply.status <= 299) || reply.status == 304) co_return reply;

  // An error body that does not decode, such as an HTML page from a proxy, is no failure of its
  // own: sentBody stays empty and the code is then chosen from the status.
  auto decoded = aijson::decode<AIErrorBody>(reply.body);
  std::optional<AIErrorBody> sentBody;
  if (decoded) sentBody = std::move(*decoded);
  AIErrorBody errorBody = sentBody.value_or(AIErrorBody{});
  // Looked up from the body as sent, then written over whatever `error` held, so a body with an
  // empty code also ends up with one.
  errorBody.error = AIErrorSpec::lookup(reply.status, sentBody);
  std::optional<QString> requestId = sentBody ? trimmedOrNone(sentBody->errorRef) : std::nullopt;
  // The body's reference wins and the header is the fallback; a body with a blank reference and a
  // header of r-9 gives r-9.
  if (!requestId) requestId = trimmedOrNone(headerOf(reply, "x-request-id"));
  errorBody.errorRef = requestId;
  std::optional<qint64> retryAfter;
  // An unreadable value leaves the delay absent and does not change the error.
  if (auto header = headerOf(reply, "retry-after")) retryAfter = parseRetryAfter(*header);
  co_return std::unexpected(AIClientError::api(reply.status, std::move(errorBody), retryAfter));
}

AIImageClient AIImageClient::live(AISendWithHeaders send, std::function<QString()> boundary) {
  // The lambdas below keep the function, not a boundary made by it, and call it once per upload.
  if (!boundary) boundary = freshBoundary;
  AIImageClient c;
  // Each lambda holds its own copy of `send`, so the record can be copied and can outlive the
  // argument. Nothing is sent until an operation is called; the QCoro task then starts without
  // waiting to be awaited.
  c.config = [send] { return fetch<AIConfig>(send, QStringLiteral("/ai/config")); };
  c.catalog = [send](QString locale, std::optional<QString> tag) {
    return fetchCatalog(send, std::move(locale), std::move(tag));
  };
  c.consent = [send](AIConsentRequest request) {
    return postJson<AIConsentResponse>(send, QStringLiteral("POST"), QStringLiteral("/ai/consents"),
                                       std::move(request));
  };
  c.revokeConsent = [send](QString kind) {
    return call<AIConsentResponse>(send, QStringLiteral("DELETE"),
                                   QStringLiteral("/ai/consents/") + escapePathSegment(kind), std::nullopt, {});
  };
  c.sessions = [send](qint64 limit, std::optional<QString> cursor, std::optional<QString> search) {
    // A limit of 20 with the cursor c1 and no search gives /ai/sessions?limit=20&before=c1.
    return fetch<AISessionList>(send, QStringLiteral("/ai/sessions?limit=%1").arg(limit) + queryItem("before", cursor) +
                                          queryItem("q", search));
  };
  c.sessionTurns = [send](QString sessionId, qint64 limit, std::optional<QString> cursor) {
    // The number is filled into its own literal before the pieces are joined. If the whole path
    // went through arg, an escape such as %1F in the id would be taken for a place marker.
    return fetch<AITurnList>(send, QStringLiteral("/ai/sessions/") + escapePathSegment(sessionId) +
                                       QStringLiteral("/turns?limit=%1").arg(limit) + queryItem("before", cursor));
  };
  c.renameSession = [send](QString sessionId, QString title) {
    QJsonObject body{{QStringLiteral("title"), title}};
    return call<AISessionInfo>(send, QStringLiteral("PATCH"),
                               QStringLiteral("/ai/sessions/") + escapePathSegment(sessionId),
                               aijson::compactText(body), {});
  };
  c.deleteSession = [send](QString sessionId) { return removeSession(send, std::move(sessionId)); };
  c.upload = [send, boundary](QByteArray bytes, QString contentType, QString fileName,
                              std::optional<QString> sessionId) {
    return sendUpload(send, boundary(), std::move(bytes), std::move(contentType), std::move(fileName),
                      std::move(sessionId), false);
  };
  c.vectorUpload = [send, boundary](QByteArray bytes, QString fileName, std::optional<QString> sessionId) {
    // The type is fixed, so the caller must hand over PNG bytes; nothing here converts or checks
    // them.
    return sendUpload(send, boundary(), std::move(bytes), QStringLiteral("image/png"), std::move(fileName),
                      std::move(sessionId), true);
  };
  c.vectorPrecheck = [send](AIRefInput ref) {
    return postJson<AIVectorPrecheckResponse>(send, QStringLiteral("POST"), QStringLiteral("/ai/vector/precheck"),
                                              AIVectorPrecheckRequest{std::move(ref)});
  };
  c.createTurn = [send](AICreateTurnRequest request) { return sendCreateTurn(send, std::move(request)); };
  c.turn = [send](QString turnId) {
    return fetch<AITurnInfo>(send, QStringLiteral("/ai/turns/") + escapePathSegment(turnId));
  };
  c.cancelTurn = [send](QString turnId) {
    return call<AICancelResponse>(send, QStringLiteral("POST"),
                                  QStringLiteral("/ai/turns/") + escapePathSegment(turnId) + QStringLiteral("/cancel"),
                                  std::nullopt, {});
  };
  c.image = [send](QString imageId) {
    return fetch<AIImageDetail>(send, QStringLiteral("/ai/images/") + escapePathSegment(imageId));
  };
  c.report = [send](QString imageId, AIReportRequest request) {
    return postJson<AIReportResponse>(
        send, QStringLiteral("POST"),
        QStringLiteral("/ai/images/") + escapePathSegment(imageId) + QStringLiteral("/report"), std::move(request));
  };
  c.wallet = [send] { return fetch<AIWallet>(send, QStringLiteral("/ai/wallet")); };
  c.ledger = [send](qint64 limit, std::optional<QString> cursor) {
    return fetch<AILedgerPage>(send,
                               QStringLiteral("/ai/wallet/ledger?limit=%1").arg(limit) + queryItem("before", cursor));
  };
  return c;
}

AIImageClient AIImageClient::live() {
  return live([](QString method, QString path, std::optional<QByteArray> body, KVHeaderList headers) {
    KVSendOptions options;
    // The transport enforces this limit and reports an excess as tooLarge, which perform turns
    // into a decode error naming 8388608 bytes.
    options.maxBodyBytes = kMaxAIReplyBytes;
    return sendWithHeaders(std::move(method), std::move(path), std::move(body), std::move(headers), apiBaseURL,
                           options);
  });
}

QString describe(const AIClientError& error) {
  switch (error.kind) {
    case AIClientError::Kind::api:
      // The code is filled in after the status and the request id is joined on with plus, so a
      // percent sign in either is not read as a place marker.
      return QStringLiteral("api %1 %2").arg(error.status).arg(error.body.error) +
             (error.requestID() ? QStringLiteral(" (") + *error.requestID() + QLatin1Char(')') : QString());
    case AIClientError::Kind::network: return QStringLiteral("network: ") + error.message;
    case AIClientError::Kind::decode: return QStringLiteral("decode: ") + error.message;
  }
  // Reached only when `kind` holds a value outside the enumeration; a new kind needs its own case
  // above.
  return {};
}

}  // namespace kelvane
