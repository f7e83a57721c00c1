// The event stream of a running turn: GET /ai/turns/<id>/events followed until the turn ends. The
// client reconnects after failures (back-off 1, 2, 4, 8, 15 s, the last repeating; an accepted
// connection that is lost starts again at the first), resumes from the id of the last frame that
// carried one (Last-Event-ID), waits for the network while the path is unusable, and leaves a
// connection that stays silent longer than the watchdog allows. It reports, in order, the turn
// events, the connection states and last the reason the stream ended. A line or block over 1 MiB
// ends the connection like a lost one (with a warning), so an endless line cannot take the memory.
// Everything runs on the application's thread; the transport, the monitor, the back-off sleep, the
// scheduler of the watchdog and the clock can be replaced.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ai_network_monitor.h"
#include "ai_turn_events.h"
#include "cancel_token.h"
#include "clock.h"

namespace kelvane {

struct AISSERequest {
  QUrl url;
  QList<QPair<QByteArray, QByteArray>> headers;
  bool operator==(const AISSERequest&) const = default;
};

// One piece of a body: bytes, its end, or a failure (the body broke off).
struct AISSEChunk {
  enum class Kind { data, end, failed };
  Kind kind = Kind::end;
  QByteArray bytes;
};

// One opened connection.
class AISSEConnection {
 public:
  virtual ~AISSEConnection() = default;
  // The HTTP status; -1 when the reply was no HTTP reply.
  virtual int status() const = 0;
  // The next piece of the body.
  virtual QCoro::Task<AISSEChunk> next() = 0;
  // Ends the connection; a waiting next() returns the end soon after.
  virtual void close() = 0;
};

struct AISSETransport {
  // Opens a connection and waits for its head; none when it could not be connected or the token
  // was cancelled meanwhile.
  std::function<QCoro::Task<std::unique_ptr<AISSEConnection>>(AISSERequest request, KVCancelToken token)> open;

  // Through the network module's GET on this thread, so the shared cookie jar's session cookie
  // goes along: Qt's transfer time-out of 60 s between bytes, a cap of 3,600 s per connection,
  // and the body handed on in chunks that end at a line feed or at 4,096 bytes.
  static AISSETransport live();
};

struct AISSEConnectionState {
  enum class Kind { connecting, connected, resumed, reconnecting };
  Kind kind = Kind::connecting;
  // reconnecting only: the attempt about to be made, the wait before it (0 while waiting for the
  // network instead) and whether the path is unusable.
  int attempt = 0;
  double delay = 0;
  bool offline = false;

  static AISSEConnectionState reconnecting(int attempt, double delay, bool offline) {
    return {Kind::reconnecting, attempt, delay, offline};
  }
  bool operator==(const AISSEConnectionState&) const = default;
};

enum class AISSEEndReason { terminal, unauthorized, notFound, cancelled };

using AISSEStreamOutput = std::variant<AITurnEvent, AISSEConnectionState, AISSEEndReason>;

// Stops its stream: the stream then ends with `cancelled` promptly, whatever it waits for.
class AISSEStreamHandle {
 public:
  explicit AISSEStreamHandle(KVCancelToken token) : token_(std::move(token)) {}
  void stop() const { token_.cancel(); }

 private:
  KVCancelToken token_;
};

class AISSEClient {
 public:
  struct Options {
    AISSETransport transport;  // none: the live one
    // The request of one attempt; none ends the stream with notFound. None: makeRequest.
    std::function<std::optional<AISSERequest>(const QString& turnId, const std::optional<QString>& lastEventId)>
        requestBuilder;
    AINetworkMonitoring* network = nullptr;  // none: AINetworkMonitor::shared()
    // Waits out a back-off; none: a wait on the monitor (ended early by the path coming back).
    std::function<QCoro::Task<>(double seconds, KVCancelToken token)> backoffSleep;
    double watchdogInterval = 45;
    double watchdogTick = 1;
    std::vector<double> backoffSchedule{1, 2, 4, 8, 15};
    Scheduler* scheduler = nullptr;  // runs the watchdog; none: the system's
    const Clock* clock = nullptr;    // when bytes last arrived; none: the steady clock
  };

  AISSEClient();
  explicit AISSEClient(Options options);

  // GET <api>/ai/turns/<id>/events with Accept: text/event-stream, Cache-Control: no-cache, the
  // service's features header and Last-Event-ID when the id is present and not empty.
  static std::optional<AISSERequest> makeRequest(const QString& turnId, const std::optional<QString>& lastEventId);
  // The same below another API server's base address.
  static std::optional<AISSERequest> makeRequestAt(const QUrl& base, const QString& turnId,
                                                   const std::optional<QString>& lastEventId);

  // Starts following the turn and returns at once; `sink` gets every output on this thread, the
  // end reason last.
  AISSEStreamHandle stream(const QString& turnId, const std::optional<QString>& lastEventId,
                           std::function<void(const AISSEStreamOutput&)> sink) const;

 private:
  Options options_;
};

}  // namespace kelvane
