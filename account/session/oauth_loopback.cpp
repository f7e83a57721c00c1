/*
 * Runs one browser sign-in attempt: it listens on a loopback port, sends the user to the server's
 * start address and waits for the browser to bring back a code. start() suspends until finish()
 * has stored the first outcome, whether callback, error, time-out or cancel; later ones are
 * ignored. A request passes from accept() through readFrom() to handleRequest(), which answers the
 * browser before it may end the attempt. connections_ holds a socket only while its request is
 * being read, so finish() can abort what is there without cutting off a reply.
 */
#include "oauth_loopback.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <sys/random.h>

#include <cerrno>

#include "l10n.h"

namespace kelvane {

namespace oauth {

// The URL alphabet without padding needs no escaping in a query. 32 bytes become 43 characters, 64
// bytes become 86.
QString base64url(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// getrandom() may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
// on until the array is full. Any other error gives nullopt, never a partly filled array.
std::optional<QByteArray> secureRandomBytes(int count) {
  QByteArray bytes(count, Qt::Uninitialized);
  qsizetype filled = 0;
  while (filled < count) {
    const ssize_t got = getrandom(bytes.data() + filled, static_cast<size_t>(count - filled), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += got;
  }
  return bytes;
}

// The hash is taken over the verifier's text, not over the random bytes behind it, because the
// text is what the server receives later and hashes for comparison.
QString s256Challenge(const QString& verifier) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(verifier.toUtf8());
  return base64url(hash.result());
}

namespace {

QString decoded(const QString& piece) {
  // A piece that is not valid percent-encoded UTF-8 is used as it stands.
  const QByteArray bytes = QByteArray::fromPercentEncoding(piece.toUtf8());
  // The conversion happens on assignment to the QString, so hasError() has to be asked after it.
  // "%C3%A9" becomes "é", while "%FF" is not UTF-8 and stays "%FF".
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(bytes);
  return utf8.hasError() ? piece : text;
}

const char* providerWord(KVOAuthProvider provider) { return provider == KVOAuthProvider::google ? "google" : "github"; }

}  // namespace

// Splits first and decodes afterwards, so an encoded "&" or "=" stays part of its value.
// "/cb?code=a%3Db&&=state=x" gives code "a=b" and state "x". A name without "=" gets an empty
// value, and of duplicates the last one wins.
std::map<QString, QString> parseQuery(const QString& path) {
  std::map<QString, QString> items;
  const qsizetype mark = path.indexOf(QLatin1Char('?'));
  if (mark < 0) return items;
  for (const QString& pair : path.mid(mark + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    qsizetype start = 0;
    while (start < pair.size() && pair[start] == QLatin1Char('=')) ++start;
    // A pair of "=" signs only has no name: skipped.
    if (start == pair.size()) continue;
    // The search starts behind the leading "=" signs and stops at the first one after the name, so
    // "a=b=c" gives the value "b=c".
    const qsizetype cut = pair.indexOf(QLatin1Char('='), start);
    const QString name = pair.mid(start, cut < 0 ? -1 : cut - start);
    const QString value = cut < 0 ? QString() : pair.mid(cut + 1);
    items[decoded(name)] = decoded(value);
  }
  return items;
}

std::optional<QUrl> startAddress(KVOAuthProvider provider, const QUrl& base, const QString& apiPrefix, quint16 port,
                                 const QString& state, const QString& challenge) {
  QString address = base.toString(QUrl::FullyEncoded);
  // Avoids a double slash: a base ending in "/" with the prefix "api" leads to the path
  // "/api/auth/oauth/google/start".
  if (address.endsWith(QLatin1Char('/'))) address.chop(1);
  if (!apiPrefix.isEmpty()) address += QLatin1Char('/') + apiPrefix;
  address += QStringLiteral("/auth/oauth/%1/start").arg(QLatin1String(providerWord(provider)));
  QUrl url(address, QUrl::StrictMode);
  // A base without scheme or host can still parse as a relative URL, which a browser could not
  // open.
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
  const QString redirect = QStringLiteral("http://127.0.0.1:%1/cb").arg(port);
  // Encoded by hand: QUrlQuery would leave "&" and "=" of a value alone only to misread them.
  const auto item = [](const char* name, const QString& value) {
    return QLatin1String(name) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value, ":/"));
  };
  url.setQuery(item("mode", QStringLiteral("desktop")) + QLatin1Char('&') + item("redirect_uri", redirect) +
                   QLatin1Char('&') + item("state", state) + QLatin1Char('&') + item("code_challenge", challenge),
               QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

// Both texts are inserted as markup, so callers pass localised strings, as resultPage() does. The
// arg() call with several arguments replaces in one pass, so a "%1" inside a text is not expanded
// again.
QString page(const QString& title, const QString& message, bool ok) {
  return QStringLiteral(
             "<!doctype html><html><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Kelvane</title><style>"
             "body{margin:0;font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif;background:#f6f8fb;"
             "color:#1b2532;display:flex;align-items:center;justify-content:center;height:100vh}"
             ".card{background:#fff;border-radius:20px;padding:40px 48px;text-align:center;"
             "box-shadow:0 12px 40px rgba(27,37,50,.08);max-width:360px}"
             ".mark{width:56px;height:56px;border-radius:50%;background:%1;color:#fff;font-size:28px;"
             "line-height:56px;margin:0 auto 20px}"
             "h1{font-size:20px;margin:0 0 8px}p{font-size:14px;color:#5b6878;margin:0}"
             "</style></head><body><div class=\"card\"><div class=\"mark\">%2</div><h1>%3</h1><p>%4</p></div></body>"
             "</html>")
      .arg(ok ? QStringLiteral("#2563eb") : QStringLiteral("#dc2626"),
           ok ? QStringLiteral("\u2713") : QStringLiteral("\u2715"), title, message);
}

// The length counts bytes, so the body must already be encoded as UTF-8. An empty body makes a
// valid reply of length 0.
QByteArray reply(const QByteArray& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace oauth

namespace {

QByteArray resultPage(bool ok) {
  const QString title = l10n::localizedString(QStringLiteral("desktop.login.browserPageTitle"));
  const QString message = l10n::localizedString(ok ? QStringLiteral("desktop.login.browserPageBody")
                                                   : QStringLiteral("desktop.login.browserPageError"));
  return oauth::page(title, message, ok).toUtf8();
}

}  // namespace

KVOAuthLoopback::KVOAuthLoopback(Scheduler& scheduler, Opener openBrowser, QObject* parent)
    : QObject(parent), scheduler_(scheduler), openBrowser_(std::move(openBrowser)) {
  const std::optional<QByteArray> verifier = oauth::secureRandomBytes(64);
  const std::optional<QByteArray> state = oauth::secureRandomBytes(32);
  // Without secure random bytes there is no attempt: start() fails before it listens.
  randomFailed_ = !verifier || !state;
  if (randomFailed_) return;
  codeVerifier_ = oauth::base64url(*verifier);
  codeChallenge_ = oauth::s256Challenge(codeVerifier_);
  state_ = oauth::base64url(*state);
}

KVOAuthLoopback::~KVOAuthLoopback() {
  if (timeoutWork_) scheduler_.cancel(*timeoutWork_);
  for (auto& [socket, connection] : connections_) scheduler_.cancel(connection.idle);
  // A start() still waiting ends now rather than never.
  if (waiting_) {
    // An outcome that finish() stored but whose resume has not run yet is kept; only a missing one
    // becomes canceled. The resume happens here because start() reads result_ afterwards, which
    // must still exist.
    if (!result_) result_ = std::unexpected(KVOAuthError::of(KVOAuthError::Kind::canceled));
    std::exchange(waiting_, nullptr).resume();
  }
}

std::optional<quint16> KVOAuthLoopback::port() const {
  if (!listener_ || !listener_->isListening()) return std::nullopt;
  return listener_->serverPort();
}

QCoro::Task<KVOAuthResult> KVOAuthLoopback::start(KVOAuthProvider provider, QUrl baseURL, QString apiPrefix,
                                                  std::chrono::milliseconds timeout) {
  using OAuthKind = KVOAuthError::Kind;
  // True after an earlier attempt and also when cancel() came before start().
  if (finished_) co_return std::unexpected(KVOAuthError::of(OAuthKind::canceled));
  if (randomFailed_) co_return std::unexpected(KVOAuthError::of(OAuthKind::listenerFailed));
  // 127.0.0.1 only, a port of the system's choosing, no shared port.
  listener_ = new QTcpServer(this);
  if (!listener_->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
    stopListening();
    co_return std::unexpected(KVOAuthError::of(OAuthKind::listenerFailed));
  }
  connect(listener_, &QTcpServer::newConnection, this, &KVOAuthLoopback::accept);
  const std::optional<QUrl> address =
      oauth::startAddress(provider, baseURL, apiPrefix, listener_->serverPort(), state_, codeChallenge_);
  if (!address) {
    stopListening();
    co_return std::unexpected(KVOAuthError::of(OAuthKind::browserOpenFailed));
  }
  // The time-out covers the user's whole time in the browser.
  QPointer<KVOAuthLoopback> self(this);
  // Scheduled before the browser opens, so that a failed opening goes through finish(), which
  // cancels it again.
  timeoutWork_ = scheduler_.schedule(timeout, [self] {
    if (self) self->finish(std::unexpected(KVOAuthError::of(KVOAuthError::Kind::timeout)));
  });
  // On failure finish() runs before anything waits: it schedules no resume, and result_ is already
  // filled when the wait below is reached.
  if (!openBrowser_ || !openBrowser_(*address)) finish(std::unexpected(KVOAuthError::of(OAuthKind::browserOpenFailed)));
  co_await Wait{this};
  co_return *result_;
}

void KVOAuthLoopback::cancel() { finish(std::unexpected(KVOAuthError::of(KVOAuthError::Kind::canceled))); }

// The first outcome wins. A cancel, the time-out and a callback can meet, and only one may set
// result_ and wake start().
void KVOAuthLoopback::finish(KVOAuthResult result) {
  if (finished_) return;
  finished_ = true;
  if (timeoutWork_) scheduler_.cancel(*timeoutWork_);
  timeoutWork_.reset();
  stopListening();
  result_ = std::move(result);
  // Resumed from the event loop, never inside the socket handler or the caller of cancel().
  if (waiting_)
    QTimer::singleShot(0, this, [this] {
      // Tested again because the wait may have ended in between. The handle is taken out before
      // the resume, so it cannot be resumed twice.
      if (waiting_) std::exchange(waiting_, nullptr).resume();
    });
}

void KVOAuthLoopback::stopListening() {
  if (listener_) {
    listener_->close();
    listener_->deleteLater();
    listener_ = nullptr;
  }
  // Every connection goes; one being answered closes once its reply is out.
  auto open = std::move(connections_);
  // Emptied before the first abort(): that can emit disconnected at once, and dropConnection()
  // must then find nothing to erase while this loop runs.
  connections_.clear();
  for (auto& [socket, connection] : open) {
    scheduler_.cancel(connection.idle);
    socket->abort();
    socket->deleteLater();
  }
}

void KVOAuthLoopback::accept() {
  // One newConnection signal may stand for several sockets. listener_ is tested each round because
  // readFrom() below can finish the attempt and clear it.
  while (listener_ && listener_->hasPendingConnections()) {
    QTcpSocket* socket = listener_->nextPendingConnection();
    if (!socket) break;
    // The socket starts as a child of the server and would be deleted with it in stopListening(),
    // even while its reply is still going out.
    socket->setParent(this);
    if (finished_) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    Connection& connection = connections_[socket];
    QPointer<QTcpSocket> weak(socket);
    QPointer<KVOAuthLoopback> self(this);
    connection.idle = scheduler_.schedule(kIdleTimeout, [self, weak] {
      if (self && weak) self->dropConnection(weak);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropConnection(socket); });
    // Data may have arrived before readyRead was connected, and no signal would follow for it. The
    // call can erase the entry, so the reference above must not be used after it.
    if (socket->bytesAvailable() > 0) readFrom(socket);
  }
}

// May be called twice for one socket: abort() can emit disconnected, which leads back here. The
// entry is erased first, so the second call returns at once. A socket being answered has no entry
// and is left alone.
void KVOAuthLoopback::dropConnection(QTcpSocket* socket) {
  auto found = connections_.find(socket);
  if (found == connections_.end()) return;
  scheduler_.cancel(found->second.idle);
  connections_.erase(found);
  socket->abort();
  socket->deleteLater();
}

void KVOAuthLoopback::readFrom(QTcpSocket* socket) {
  auto found = connections_.find(socket);
  if (found == connections_.end()) return;
  Connection& connection = found->second;
  // Reads no more than the room left, so the buffer never grows past kMaxRequestBytes.
  connection.buffer += socket->read(kMaxRequestBytes - connection.buffer.size());
  // The request line is enough; the headers are not waited for. A full buffer without a line end
  // is processed as it is.
  const qsizetype lineEnd = connection.buffer.indexOf("\r\n");
  if (lineEnd < 0 && connection.buffer.size() < kMaxRequestBytes) {
    // Still silent for 10 s from now, and it goes.
    scheduler_.cancel(connection.idle);
    QPointer<QTcpSocket> weak(socket);
    QPointer<KVOAuthLoopback> self(this);
    connection.idle = scheduler_.schedule(kIdleTimeout, [self, weak] {
      if (self && weak) self->dropConnection(weak);
    });
    return;
  }
  const QByteArray request = std::move(connection.buffer);
  scheduler_.cancel(connection.idle);
  // The entry goes before the request is handled: finish() aborts whatever is still in
  // connections_, and this socket has yet to send its reply.
  connections_.erase(found);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(request);
  if (utf8.hasError()) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  handleRequest(socket, text);
}

void KVOAuthLoopback::handleRequest(QTcpSocket* socket, const QString& text) {
  const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  // For "GET /cb?code=x&state=y HTTP/1.1" the second word is the path with its query.
  const QStringList words = lines.isEmpty() ? QStringList() : lines.first().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.size() < 2) {
    respond(socket, resultPage(false));
    return;
  }
  const QString& path = words[1];
  // The browser's icon request and anything else not for us.
  if (!path.startsWith(QStringLiteral("/cb"))) {
    respond(socket, QByteArray());
    return;
  }
  const std::map<QString, QString> query = oauth::parseQuery(path);
  const auto item = [&](const char* name) -> std::optional<QString> {
    auto found = query.find(QLatin1String(name));
    if (found == query.end()) return std::nullopt;
    return found->second;
  };
  // The state first: without ours, nothing in the request may end the attempt.
  if (item("state") != state_) {
    // A missing state compares unequal too. The browser gets the error page, and the attempt goes
    // on waiting for the right request.
    respond(socket, resultPage(false));
    return;
  }
  using OAuthKind = KVOAuthError::Kind;
  // Looked at before the code, so a request carrying both counts as a failure.
  if (const auto error = item("oauth_error")) {
    respond(socket, resultPage(false));
    finish(std::unexpected(KVOAuthError{OAuthKind::providerError, *error}));
    return;
  }
  const std::optional<QString> code = item("code");
  if (!code || code->isEmpty()) {
    respond(socket, resultPage(false));
    finish(std::unexpected(KVOAuthError{OAuthKind::providerError, QStringLiteral("missing_code")}));
    return;
  }
  // Answered before finish(), which closes the listener. The page confirms only that the code
  // arrived; the token exchange comes later, in the caller.
  respond(socket, resultPage(true));
  finish(KVOAuthCallback{*code, codeVerifier_});
}

// From here the socket looks after itself: it is in no table, has no idle timer and deletes itself
// once disconnected.
void KVOAuthLoopback::respond(QTcpSocket* socket, const QByteArray& body) {
  // The reply goes out whole, then the connection closes (disconnectFromHost waits for the bytes).
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  socket->write(oauth::reply(body));
  socket->disconnectFromHost();
}

}  // namespace kelvane
