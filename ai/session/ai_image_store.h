// What the cloud image service knows about the user's conversations, as the page draws it: the
// conversation list, the open conversation and its turns (each as the stored record and as the
// drawable state), with an offline copy of both in the disk cache. Sending a turn shows it at once
// under the placeholder key "__local__", creates it on the service, moves it to its own id and
// follows its event stream; each output is folded into the turn's state, the wallet and the
// reconnecting flag. GUI thread only; one changed() for every change. Operations never fail
// towards the caller: failures become published state (isOffline, lastSendFailure, a failed
// placeholder turn) or a false result.
//
// Flows hold the store through a QPointer and look their state up again after every wait. Output
// for a conversation that is no longer open is dropped: each subscription carries the id of the
// conversation it was started for, and refreshes check that the conversation is still open before
// they apply what they received or follow a turn.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ai_image_cache.h"
#include "ai_image_client.h"
#include "ai_sse_client.h"
#include "ai_turn_ui_state.h"
#include "ai_wallet_store.h"
#include "clock.h"

namespace kelvane {

// Starts following a turn's event stream: AISSEClient::stream's shape.
using AITurnStreamer = std::function<AISSEStreamHandle(const QString& turnId, const std::optional<QString>& lastEventId,
                                                       std::function<void(const AISSEStreamOutput&)> sink)>;
// The streamer over an event-stream client.
AITurnStreamer aiTurnStreamer(std::shared_ptr<const AISSEClient> client);

enum class AIStoreToast { reconnected, loginRequired };

// What the store sends as a turn.
struct AITurnDraft {
  AITurnMode mode = AITurnMode::chat;
  QString text;
  std::vector<AIRefInput> refs;
  std::optional<AITurnParams> params;
  std::optional<AITemplateInput> templateInput;
  std::optional<QString> againOf;
  std::optional<QString> vectorAck;
  bool operator==(const AITurnDraft&) const = default;
};

// The failure of the last send: the HTTP status (0 when none) and the error body.
struct AISendFailure {
  int status = 0;
  AIErrorBody body;
  // api: its status and body; network and decode: 0 and "generic" with the request id as errorRef.
  static AISendFailure from(const AIClientError& error);
  bool operator==(const AISendFailure&) const = default;
};

class AIImageStore : public QObject {
  Q_OBJECT
 public:
  static inline const QString kLocalKey = QStringLiteral("__local__");
  static constexpr qint64 kSessionPage = 30;
  static constexpr qint64 kTurnPage = 20;

  AIImageStore(AIImageClient client, AITurnStreamer streamer, AIImageCache& cache, AIWalletStore* wallet,
               const Clock& clock = Clock::system(), QObject* parent = nullptr);
  // Stops every stream.
  ~AIImageStore() override;

  const std::vector<AISessionInfo>& sessions() const { return sessions_; }
  const std::optional<QString>& sessionsCursor() const { return sessionsCursor_; }
  const std::optional<QString>& currentSessionId() const { return currentSessionId_; }
  const std::vector<QString>& turnOrder() const { return turnOrder_; }
  const std::map<QString, AITurnUIState>& turns() const { return turns_; }
  const std::map<QString, AITurnInfo>& turnInfos() const { return turnInfos_; }
  bool isReconnecting() const { return isReconnecting_; }
  const std::optional<AIStoreToast>& toast() const { return toast_; }
  bool isOffline() const { return isOffline_; }
  const std::optional<QString>& lastCreatedTurnId() const { return lastCreatedTurnId_; }
  const std::optional<AISendFailure>& lastSendFailure() const { return lastSendFailure_; }
  qint64 localGeneration() const { return localGeneration_; }
  AIImageCache& cache() const { return cache_; }
  // The turns that have a subscription (running, finished or not yet replaced).
  std::vector<QString> followedTurns() const;

  // The page shows the toast and clears it.
  void clearToast();

  // The 30 newest conversations; a network failure falls back to the cached list when none is
  // shown and marks the store offline; any other failure changes nothing.
  QCoro::Task<> loadSessions(std::optional<QString> query);
  // Stops every stream and opens the conversation (none: a new one) with its 20 newest turns, or
  // its cached turns when the request fails; live turns are then refreshed one after the other.
  QCoro::Task<> openSession(std::optional<QString> sessionId);
  QCoro::Task<> refreshTurn(QString turnId);
  // True when the service deleted it.
  QCoro::Task<bool> deleteSession(QString sessionId);
  // Puts a fetched image record in place of every slot image with its id.
  void updateImage(const AIImageInfo& image);
  // Sign-out: stops the streams, empties the list and the turns, the disk cache and the wallet.
  void reset();
  void cancelAllSubscriptions();
  // The cache belongs to the signed-in account: another account (or a first one) empties the store
  // and the cache.
  void adoptAccount(const QString& phoneMask);

  // True when the service created the turn; lastCreatedTurnId and lastSendFailure tell the rest.
  QCoro::Task<bool> send(AITurnDraft draft, QString locale);
  // Starts or restarts the turn's stream subscription.
  void follow(const QString& turnId, std::optional<QString> lastEventId);

  bool placeholderIsCurrent(qint64 generation) const;
  void removePlaceholder();
  void promotePlaceholder(const QString& turnId, AITurnUIState state);
  void handleStreamOutput(const AISSEStreamOutput& output, const QString& turnId);

 signals:
  void changed();

 private:
  struct Subscription {
    std::optional<AISSEStreamHandle> handle;
    std::shared_ptr<bool> cancelled;
  };
  friend struct AIImageStoreFlows;

  // Stops the streams and empties the list, the turns, the cache (through `clearCache`) and the wallet.
  void clearAccountState(const std::function<void()>& clearCache);
  void appendTurnKey(const QString& key);
  void updateReconnecting();

  AIImageClient client_;
  AITurnStreamer streamer_;
  AIImageCache& cache_;
  QPointer<AIWalletStore> wallet_;
  const Clock& clock_;

  std::vector<AISessionInfo> sessions_;
  std::optional<QString> sessionsCursor_;
  std::optional<QString> currentSessionId_;
  std::vector<QString> turnOrder_;
  std::map<QString, AITurnUIState> turns_;
  std::map<QString, AITurnInfo> turnInfos_;
  bool isReconnecting_ = false;
  std::optional<AIStoreToast> toast_;
  bool isOffline_ = false;
  std::optional<QString> lastCreatedTurnId_;
  std::optional<AISendFailure> lastSendFailure_;
  std::map<QString, Subscription> subscriptions_;
  qint64 localGeneration_ = 0;
};

// A stored turn's state ends it: "completed", "settled", "failed" or "canceled".
bool isEndedTurnState(const QString& state);

}  // namespace kelvane
