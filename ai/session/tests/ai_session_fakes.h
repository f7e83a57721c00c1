// Stand-ins for the service that the session model's tests script: a client whose operations
// answer what the test set (a network error when nothing is set), note every call, and can be held
// until the test releases them; and a turn streamer that notes each stream started and lets the
// test tell its outputs one by one.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ai_account_profile.h"
#include "ai_image_cache.h"
#include "ai_image_client.h"
#include "ai_image_store.h"
#include "ai_sse_client.h"
#include "cancel_token.h"

namespace kelvane::test {

// A reply held back: awaiting it suspends until release(), which resumes the waiters from the
// event loop.
class Hold {
 public:
  Hold() = default;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // Waits through a pointer, so that no copy of the hold can take the waiter.
  struct Waiter {
    Hold* hold;
    bool await_ready() const { return hold->released_; }
    void await_suspend(std::coroutine_handle<> waiting) { hold->waiting_.push_back(waiting); }
    void await_resume() const {}
  };
  Waiter operator co_await() { return Waiter{this}; }
  void release() {
    released_ = true;
    for (auto waiting : std::exchange(waiting_, {}))
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
  }
  bool waiting() const { return !waiting_.empty(); }

 private:
  bool released_ = false;
  std::vector<std::coroutine_handle<>> waiting_;
};

template <class T>
QCoro::Task<AIResult<T>> heldReply(std::shared_ptr<Hold> hold, AIResult<T> answer) {
  if (hold) co_await *hold;
  co_return answer;
}

// A signed-in profile with a masked phone number.
inline KVAccountEntitlement signedInProfile(const QString& phoneMask = QStringLiteral("138****0001")) {
  KVAccountEntitlement profile;
  profile.phoneMask = phoneMask;
  return profile;
}

// The signed-in account as the test sets it; each set() is told as a change.
class FakeAccountProfile final : public AIAccountProfileSource {
 public:
  std::optional<KVAccountEntitlement> current = signedInProfile();
  std::optional<KVAccountEntitlement> profile() const override { return current; }
  void set(std::optional<KVAccountEntitlement> value) {
    current = std::move(value);
    emit profileChanged();
  }
};

// A consent the service took.
inline AIConsentResponse accepted() {
  AIConsentResponse reply;
  reply.ok = true;
  return reply;
}

inline AIClientError offline() { return AIClientError::network(QStringLiteral("The network is down")); }

inline AIClientError refused(int status, const QString& code, std::optional<QString> activeTurnId = std::nullopt) {
  AIErrorBody body;
  body.error = code;
  body.activeTurnId = std::move(activeTurnId);
  return AIClientError::api(status, std::move(body), std::nullopt);
}

inline QCoro::Task<std::expected<AIFetchReply, AIClientError>> offlineFetch(QUrl) {
  co_return std::unexpected(offline());
}
// A fetcher for caches whose tests download nothing.
inline AIImageFetcher offlineFetcher() { return AIImageFetcher{offlineFetch}; }

class FakeAIImageClient {
 public:
  struct Script {
    std::function<AIResult<AISessionList>(std::optional<QString> query)> sessions;
    std::function<AIResult<AITurnList>(QString sessionId)> sessionTurns;
    std::function<AIResult<AITurnInfo>(QString turnId)> turn;
    std::function<AIResult<void>(QString sessionId)> deleteSession;
    std::function<AIResult<AICreateTurnResponse>(const AICreateTurnRequest&)> createTurn;
    std::function<AIResult<AIConsentResponse>(const AIConsentRequest&)> consent;
    std::function<AIResult<AIConsentResponse>(QString kind)> revokeConsent;
    std::function<AIResult<AICancelResponse>(QString turnId)> cancelTurn;
    std::function<AIResult<std::optional<AICatalog>>(std::optional<QString> entityTag)> catalog;
    std::function<AIResult<AIUploadResult>(const QByteArray& bytes)> upload;
    std::vector<AIConsentRequest> consents;        // the consent requests, in order
    std::vector<std::optional<QString>> searches;  // the query of every sessions call, in order
    // "sessions", "turns s1", "turn t1", "create", "delete s1", "consent notice", "revoke cross_border",
    // "cancel t1", "catalog <tag or ->", "upload"
    std::vector<QString> calls;
    std::vector<AICreateTurnRequest> created;        // the create requests, in order
    std::map<QString, std::shared_ptr<Hold>> holds;  // by call text: the next such call waits
  };

  std::shared_ptr<Script> script = std::make_shared<Script>();

  // The next call with this text waits until the returned hold is released.
  std::shared_ptr<Hold> hold(const QString& call) {
    auto made = std::make_shared<Hold>();
    script->holds[call] = made;
    return made;
  }

  AIImageClient client() const {
    AIImageClient client;
    const std::shared_ptr<Script> s = script;
    client.sessions = [s](qint64, std::optional<QString>, std::optional<QString> query) {
      s->searches.push_back(query);
      return heldReply<AISessionList>(take(*s, QStringLiteral("sessions")),
                                      s->sessions ? s->sessions(query) : std::unexpected(offline()));
    };
    client.sessionTurns = [s](QString sessionId, qint64, std::optional<QString>) {
      return heldReply<AITurnList>(take(*s, QStringLiteral("turns ") + sessionId),
                                   s->sessionTurns ? s->sessionTurns(sessionId) : std::unexpected(offline()));
    };
    client.turn = [s](QString turnId) {
      return heldReply<AITurnInfo>(take(*s, QStringLiteral("turn ") + turnId),
                                   s->turn ? s->turn(turnId) : std::unexpected(offline()));
    };
    client.deleteSession = [s](QString sessionId) {
      return heldReply<void>(take(*s, QStringLiteral("delete ") + sessionId),
                             s->deleteSession ? s->deleteSession(sessionId) : std::unexpected(offline()));
    };
    client.createTurn = [s](AICreateTurnRequest request) {
      s->created.push_back(request);
      return heldReply<AICreateTurnResponse>(take(*s, QStringLiteral("create")),
                                             s->createTurn ? s->createTurn(request) : std::unexpected(offline()));
    };
    client.consent = [s](AIConsentRequest request) {
      s->consents.push_back(request);
      return heldReply<AIConsentResponse>(take(*s, QStringLiteral("consent ") + request.kind),
                                          s->consent ? s->consent(request) : AIResult<AIConsentResponse>(accepted()));
    };
    client.revokeConsent = [s](QString kind) {
      return heldReply<AIConsentResponse>(
          take(*s, QStringLiteral("revoke ") + kind),
          s->revokeConsent ? s->revokeConsent(kind) : AIResult<AIConsentResponse>(accepted()));
    };
    client.cancelTurn = [s](QString turnId) {
      return heldReply<AICancelResponse>(take(*s, QStringLiteral("cancel ") + turnId),
                                         s->cancelTurn ? s->cancelTurn(turnId) : std::unexpected(offline()));
    };
    client.catalog = [s](QString, std::optional<QString> entityTag) {
      return heldReply<std::optional<AICatalog>>(
          take(*s, QStringLiteral("catalog ") + entityTag.value_or(QStringLiteral("-"))),
          s->catalog ? s->catalog(entityTag) : std::unexpected(offline()));
    };
    client.upload = [s](QByteArray bytes, QString, QString, std::optional<QString>) {
      return heldReply<AIUploadResult>(take(*s, QStringLiteral("upload")),
                                       s->upload ? s->upload(bytes) : std::unexpected(offline()));
    };
    return client;
  }

  std::size_t count(const QString& call) const {
    return static_cast<std::size_t>(std::ranges::count(script->calls, call));
  }

 private:
  static std::shared_ptr<Hold> take(Script& s, const QString& call) {
    s.calls.push_back(call);
    const auto it = s.holds.find(call);
    if (it == s.holds.end()) return nullptr;
    auto held = it->second;
    s.holds.erase(it);
    return held;
  }
};

// Each stream the store starts, with the sink its outputs go to and whether it was stopped.
class ScriptedStreams {
 public:
  struct Stream {
    QString turnId;
    std::optional<QString> lastEventId;
    std::function<void(const AISSEStreamOutput&)> sink;
    KVCancelToken token;
  };

  AITurnStreamer streamer() {
    return [this](const QString& turnId, const std::optional<QString>& lastEventId,
                  std::function<void(const AISSEStreamOutput&)> sink) {
      started.push_back({turnId, lastEventId, std::move(sink), KVCancelToken()});
      return AISSEStreamHandle(started.back().token);
    };
  }
  // Tells the output to the stream's sink, stopped or not: the store must ignore a stopped one.
  void tell(std::size_t stream, const AISSEStreamOutput& output) { started.at(stream).sink(output); }
  std::vector<QString> turnIds() const {
    std::vector<QString> ids;
    for (const auto& stream : started) ids.push_back(stream.turnId);
    return ids;
  }

  std::vector<Stream> started;
};

}  // namespace kelvane::test
