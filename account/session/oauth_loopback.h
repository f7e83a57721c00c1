// One browser sign-in attempt (Google or GitHub): a listener on 127.0.0.1 at a port the system
// chooses, the provider's start page on the API server opened in the default browser with a
// redirect back to that listener, and the wait for the browser to come back to "/cb" with an
// authorisation code. PKCE (a random verifier whose S256 challenge travels with the start request)
// and a random state protect the exchange. The listener, its connections and the time-out run on
// the GUI thread's event loop; waits use the injectable Scheduler.
//
// Safe forms: only a request with the right state can end the attempt (an "oauth_error" or a
// missing code included), so no other page or local process can end a pending sign-in; a
// connection is read up to its first CR LF (at most 65,536 bytes) and closed after 10 s without
// data; every connection goes when the attempt finishes. The start address, the verifier, codes
// and tokens are never logged, and nothing of the request is echoed into the page.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <expected>
#include <functional>
#include <map>
#include <optional>

#include "clock.h"

class QTcpServer;
class QTcpSocket;

namespace kelvane {

struct KVOAuthCallback {
  QString code;
  QString codeVerifier;
  bool operator==(const KVOAuthCallback&) const = default;
};

enum class KVOAuthProvider { google, github };

struct KVOAuthError {
  enum class Kind { providerError, listenerFailed, browserOpenFailed, timeout, canceled, stateMismatch };
  Kind kind = Kind::canceled;
  QString detail;  // providerError: the "oauth_error" value, or "missing_code"
  bool operator==(const KVOAuthError&) const = default;
  static KVOAuthError of(Kind kind) { return {kind, {}}; }
};

using KVOAuthResult = std::expected<KVOAuthCallback, KVOAuthError>;

namespace oauth {
// Standard Base64 with "+" as "-", "/" as "_" and no "=".
QString base64url(const QByteArray& bytes);
// `count` bytes from getrandom(2); none when the system cannot give them.
std::optional<QByteArray> secureRandomBytes(int count);
// The S256 challenge of a verifier: base64url of the SHA-256 digest of its UTF-8 bytes.
QString s256Challenge(const QString& verifier);
// The query of a request path: split at the first "?", pairs at "&", each cut once at "=" (leading
// "=" skipped), percent-decoded where that decodes, "+" kept; a later name replaces an earlier one.
std::map<QString, QString> parseQuery(const QString& path);
// Base (one trailing "/" dropped) + "/" prefix + "/auth/oauth/<provider>/start" with the query
// items mode, redirect_uri, state and code_challenge in this order; none when it does not parse.
std::optional<QUrl> startAddress(KVOAuthProvider provider, const QUrl& base, const QString& apiPrefix, quint16 port,
                                 const QString& state, const QString& challenge);
// The result page shown in the browser, and a complete 200 reply around a body.
QString page(const QString& title, const QString& message, bool ok);
QByteArray reply(const QByteArray& body);
}  // namespace oauth

class KVOAuthLoopback : public QObject {
  Q_OBJECT
 public:
  using Opener = std::function<bool(const QUrl&)>;
  // The verifier (64 random bytes), its challenge and the state (32 random bytes) are fixed here.
  KVOAuthLoopback(Scheduler& scheduler, Opener openBrowser, QObject* parent = nullptr);
  ~KVOAuthLoopback() override;

  const QString& codeVerifier() const { return codeVerifier_; }
  const QString& codeChallenge() const { return codeChallenge_; }
  const QString& state() const { return state_; }
  // The listener's port while it listens.
  std::optional<quint16> port() const;

  // Listens, opens the start page and waits for the result; returns exactly once.
  QCoro::Task<KVOAuthResult> start(KVOAuthProvider provider, QUrl baseURL, QString apiPrefix,
                                   std::chrono::milliseconds timeout);
  // Ends the attempt with `canceled`; any number of times, only the first finish counts.
  void cancel();

  // How long a connection may stay silent before its request line is complete.
  static constexpr std::chrono::milliseconds kIdleTimeout{10000};
  static constexpr int kMaxRequestBytes = 65536;

 private:
  struct Connection {
    QByteArray buffer;
    Scheduler::TaskId idle = 0;
  };
  // Suspends `start` until finish() has a result.
  struct Wait {
    KVOAuthLoopback* flow;
    bool await_ready() const { return flow->result_.has_value(); }
    void await_suspend(std::coroutine_handle<> waiting) { flow->waiting_ = waiting; }
    void await_resume() const {}
  };

  void accept();
  void readFrom(QTcpSocket* socket);
  void dropConnection(QTcpSocket* socket);
  // Answers one complete request line.
  void handleRequest(QTcpSocket* socket, const QString& text);
  void respond(QTcpSocket* socket, const QByteArray& body);
  void finish(KVOAuthResult result);
  void stopListening();

  Scheduler& scheduler_;
  Opener openBrowser_;
  QString codeVerifier_, codeChallenge_, state_;
  bool randomFailed_ = false;
  QTcpServer* listener_ = nullptr;
  std::map<QTcpSocket*, Connection> connections_;
  std::optional<Scheduler::TaskId> timeoutWork_;
  bool finished_ = false;
  std::optional<KVOAuthResult> result_;
  std::coroutine_handle<> waiting_;
};

}  // namespace kelvane
