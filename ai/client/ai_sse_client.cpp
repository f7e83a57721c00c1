/*
 * Follows one turn's event stream over as many connections as it takes. runStream is the outer
 * loop: it builds a request, opens a connection, hands it to readConnection and decides from the
 * outcome whether to end or to back off and retry. readConnection feeds chunks to the parser and
 * reports the decoded events, while a watchdog closes a silent or offline connection under it. The
 * live transport joins the callbacks of the GET to the awaiting reader through a shared LiveState.
 * All of it relies on running on one thread.
 */
#include "ai_sse_client.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <deque>

#include "ai_image_client.h"
#include "ai_sse_parser.h"
#include "api_transport.h"
#include "log.h"

namespace kelvane {

namespace {

using namespace std::chrono_literals;

// Negative input becomes 0 and fractions of a millisecond are cut off: 1.5 gives 1,500 ms, -2
// gives 0.
std::chrono::milliseconds milliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<qint64>(std::max(seconds, 0.0) * 1000.0));
}

// ---- The live transport ----

// What a connection and the GET that feeds it share: the body's chunks, the head, the end, and the
// one reader waiting for a change. The reader is resumed from the event loop, never from inside
// the network module's callbacks.
struct LiveState {
  static constexpr qsizetype kChunkBytes = 4096;

  std::deque<QByteArray> chunks;
  QByteArray pending;
  bool headSeen = false;
  int status = -1;
  bool finished = false;
  bool failed = false;
  // There is one slot, so only one coroutine may wait on a state at a time; a second would
  // overwrite the first handle.
  std::coroutine_handle<> waiting;
  KVRequestCanceller canceller;
  // Receiver of the queued resumes and of the one-hour timer; Qt drops whatever is still pending
  // for it when the state is destroyed.
  QObject context;

  // The handle is taken out before the resume is posted, so several changes in one burst resume
  // the reader once. With nobody waiting nothing is lost, because readers test the state before
  // they suspend.
  void notify() {
    if (!waiting) return;
    const std::coroutine_handle<> handle = std::exchange(waiting, {});
    QMetaObject::invokeMethod(
        &context, [handle] { handle.resume(); }, Qt::QueuedConnection);
  }
  // Cut at each line feed and at 4,096 bytes.
  void add(const QByteArray& piece) {
    // With 4,090 bytes pending and a piece of 10 without a line feed, room is 6: a full chunk of
    // 4,096 is queued and 4 bytes stay pending. The piece "a\nb" queues "a\n" and keeps "b".
    qsizetype at = 0;
    while (at < piece.size()) {
      const qsizetype room = kChunkBytes - pending.size();
      const qsizetype feed = piece.indexOf('\n', at);
      const qsizetype end = feed >= 0 && feed - at < room ? feed + 1 : std::min(piece.size(), at + room);
      pending.append(piece.constData() + at, end - at);
      at = end;
      if (pending.endsWith('\n') || pending.size() == kChunkBytes) chunks.push_back(std::exchange(pending, {}));
    }
  }
};

struct Change {
  LiveState* state;
  // Suspends unconditionally, so callers must check their condition first and again after waking,
  // in a loop.
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> handle) { state->waiting = handle; }
  void await_resume() const {}
};

// Started without being awaited. The coroutine's own shared_ptr keeps the state alive until the
// GET has finished, which the raw pointers in the callbacks and the canceller address depend on.
QCoro::Task<> runLive(std::shared_ptr<LiveState> state, AISSERequest request) {
  LiveState* raw = state.get();
  KVGetOptions options;
  options.timeout = 60s;
  options.headers = request.headers;
  options.canceller = &state->canceller;
  options.onHeaders = [raw](const KVGetReply& head) {
    raw->status = head.status;
    raw->headSeen = true;
    raw->notify();
    // Any other status ends the transfer here: its body is never read.
    return head.status == 200;
  };
  options.onData = [raw](const QByteArray& piece) {
    raw->add(piece);
    raw->notify();
    return true;
  };
  // No connection outlives an hour.
  QTimer::singleShot(3600s, &state->context, [canceller = &state->canceller] { canceller->cancel(); });
  auto getting = httpGet(request.url, std::move(options));
  const auto result = co_await std::move(getting);
  // The last bytes may lack a line feed; without this they would never reach the reader.
  if (!state->pending.isEmpty()) state->chunks.push_back(std::exchange(state->pending, {}));
  if (result && !state->headSeen) {
    state->status = result->status;
    state->headSeen = true;
  }
  using Kind = KVNetworkError::Kind;
  // A cancelled or stopped transfer counts as a plain end, and any other error as a failure. Both
  // flags must be set before notify(), since the woken reader decides by them.
  state->failed = !result && result.error().kind != Kind::cancelled && result.error().kind != Kind::stopped;
  state->finished = true;
  state->notify();
}

class LiveConnection final : public AISSEConnection {
 public:
  explicit LiveConnection(std::shared_ptr<LiveState> state) : state_(std::move(state)) {}
  // Dropping the connection also ends the GET; runLive holds its own reference to the state and
  // can still finish.
  ~LiveConnection() override { state_->canceller.cancel(); }
  int status() const override { return state_->status; }
  QCoro::Task<AISSEChunk> next() override { return nextOf(state_); }
  void close() override { state_->canceller.cancel(); }

 private:
  // Static and given its own shared_ptr, so a suspended read does not depend on the connection
  // object. Queued chunks are handed out before the end is reported, even when the transfer has
  // already finished.
  static QCoro::Task<AISSEChunk> nextOf(std::shared_ptr<LiveState> state) {
    while (state->chunks.empty() && !state->finished) co_await Change{state.get()};
    if (!state->chunks.empty()) {
      AISSEChunk chunk{AISSEChunk::Kind::data, std::move(state->chunks.front())};
      state->chunks.pop_front();
      co_return chunk;
    }
    co_return AISSEChunk{state->failed ? AISSEChunk::Kind::failed : AISSEChunk::Kind::end, {}};
  }

  std::shared_ptr<LiveState> state_;
};

QCoro::Task<std::unique_ptr<AISSEConnection>> openLive(AISSERequest request, KVCancelToken token) {
  auto state = std::make_shared<LiveState>();
  runLive(state, std::move(request));
  // Lets a cancel break off the wait for the head. It is forgotten once that wait is over, and
  // readConnection then registers a hook of its own.
  const std::uint64_t hook = token.onCancel([state] { state->canceller.cancel(); });
  while (!state->headSeen && !state->finished) co_await Change{state.get()};
  token.forget(hook);
  if (!state->headSeen || token.cancelled()) co_return std::unique_ptr<AISSEConnection>();
  co_return std::make_unique<LiveConnection>(std::move(state));
}

QCoro::Task<> sleepOnMonitor(AINetworkMonitoring* network, double seconds, KVCancelToken token) {
  network->start();
  auto waiting = network->wait(milliseconds(seconds), false, std::move(token));
  co_await std::move(waiting);
}

// ---- One stream ----

enum class ReadOutcome { terminal, eof, stalled, offline };

struct StreamRun {
  AISSEClient::Options options;
  QString turnId;
  // Begins as the caller's id and moves on with each frame that carries one, so it survives
  // reconnects.
  std::optional<QString> resumeId;
  std::function<void(const AISSEStreamOutput&)> sink;
  KVCancelToken token;
  std::optional<int> loggedStatus;

  void report(AISSEStreamOutput output) const { sink(output); }
  // By the default schedule attempt 1 waits 1 s, attempt 5 waits 15 s and attempt 9 also 15 s. The
  // schedule must not be empty; the AISSEClient constructor sees to that.
  double delayOf(int attempt) const {
    const auto& schedule = options.backoffSchedule;
    return schedule[static_cast<std::size_t>(std::clamp<int>(attempt, 1, static_cast<int>(schedule.size())) - 1)];
  }
};

// What the watchdog shares with the reader of one connection.
struct Watch {
  WallTime lastByteAt;
  // Why the watchdog closed the connection; the reader itself only sees the body end.
  std::optional<ReadOutcome> outcome;
  bool stopped = false;
  std::optional<Scheduler::TaskId> timer;
};

// Each tick schedules the next until the watch is stopped or has closed the connection. An
// unusable path is tested before silence, so offline wins when both hold. With 45 s allowed and a
// tick of 1 s, silence is noticed at the first tick past 45 s. The raw connection pointer is valid
// only because readConnection cancels the timer before it returns.
void scheduleWatch(std::shared_ptr<StreamRun> run, std::shared_ptr<Watch> watch, AISSEConnection* connection) {
  const auto tick = milliseconds(std::max(run->options.watchdogTick, 0.01));
  watch->timer = run->options.scheduler->schedule(tick, [run, watch, connection] {
    watch->timer.reset();
    if (watch->stopped) return;
    run->options.network->start();
    if (!run->options.network->isSatisfied())
      watch->outcome = ReadOutcome::offline;
    else if (run->options.clock->now() - watch->lastByteAt > milliseconds(run->options.watchdogInterval))
      watch->outcome = ReadOutcome::stalled;
    if (watch->outcome) {
      connection->close();
      return;
    }
    scheduleWatch(run, watch, connection);
  });
}

QCoro::Task<ReadOutcome> readConnection(std::shared_ptr<StreamRun> run, AISSEConnection* connection) {
  auto watch = std::make_shared<Watch>();
  watch->lastByteAt = run->options.clock->now();
  const std::uint64_t hook = run->token.onCancel([connection] { connection->close(); });
  scheduleWatch(run, watch, connection);

  AISSEParser parser;
  std::vector<AISSEOutput> outputs;
  ReadOutcome outcome = ReadOutcome::eof;
  bool done = false;
  while (!done) {
    auto reading = connection->next();
    AISSEChunk chunk = co_await std::move(reading);
    if (chunk.kind != AISSEChunk::Kind::data) break;
    // Any bytes count as a sign of life, including comments and pings that produce no output.
    watch->lastByteAt = run->options.clock->now();
    outputs.clear();
    parser.feed(chunk.bytes, outputs);
    for (const AISSEOutput& output : outputs) {
      const auto* frame = std::get_if<AISSEFrame>(&output);
      if (!frame) continue;  // retry hints are not used
      AITurnEvent event = AITurnEvent::decode(frame->event, frame->id, frame->data);
      // Taken before pings are skipped, so a ping with an id also moves the resume point.
      if (frame->id) run->resumeId = frame->id;
      if (event.is<AIEvPing>()) continue;
      if (event.is<AIEvUnknown>())
        appLog(KVLogLevel::warn, QStringLiteral("AI SSE 未识别事件：") + frame->event, QStringLiteral("aiimage"));
      // Must be asked before the event is moved into the report.
      const bool terminal = event.isTerminal();
      run->report(std::move(event));
      if (terminal) {
        outcome = ReadOutcome::terminal;
        done = true;
        // Whatever follows the terminal event in the same chunk is dropped.
        break;
      }
    }
    // Checked after the outputs, so events completed before the oversized one are still reported.
    // The outcome stays eof, which leads to a reconnect.
    if (!done && parser.overflowed()) {
      appLog(KVLogLevel::warn, QStringLiteral("AI SSE 一行或一个事件超过 1 MiB，断开后重连"),
             QStringLiteral("aiimage"));
      break;
    }
  }
  // The timer and the cancel hook both hold the raw connection pointer, so both must be gone
  // before the caller destroys the connection.
  watch->stopped = true;
  if (watch->timer) run->options.scheduler->cancel(*watch->timer);
  run->token.forget(hook);
  // A terminal event stands even if the watchdog fired as well; otherwise its reason replaces the
  // plain eof.
  if (outcome != ReadOutcome::terminal && watch->outcome) outcome = *watch->outcome;
  co_return outcome;
}

// Each way out reports exactly one end reason, as the last output. Cancellation is tested again
// after the waits, because a cancelled wait simply returns and would otherwise pass for a failed
// attempt or a finished delay.
QCoro::Task<> runStream(std::shared_ptr<StreamRun> run) {
  const AISSEClient::Options& o = run->options;
  const KVCancelToken token = run->token;
  run->report(AISSEConnectionState{});
  if (token.cancelled()) {
    run->report(AISSEEndReason::cancelled);
    co_return;
  }
  int attempt = 0;
  bool lostBefore = false;
  o.network->start();
  if (!o.network->isSatisfied()) {
    run->report(AISSEConnectionState::reconnecting(1, 0, true));
    auto waiting = o.network->wait(std::nullopt, true, token);
    co_await std::move(waiting);
    // The offline wait counts as attempt 1, so a first open that then fails is attempt 2 and waits
    // 2 s.
    attempt = 1;
  }
  for (;;) {
    if (token.cancelled()) {
      run->report(AISSEEndReason::cancelled);
      co_return;
    }
    // Built anew for each attempt so that it carries the latest resume id.
    const std::optional<AISSERequest> request = o.requestBuilder(run->turnId, run->resumeId);
    if (!request) {
      run->report(AISSEEndReason::notFound);
      co_return;
    }
    auto opening = o.transport.open(*request, token);
    std::unique_ptr<AISSEConnection> connection = co_await std::move(opening);
    const int status = connection ? connection->status() : -1;
    // Logs only changes, with 200 as the assumed start: 200, 503, 503, 200 logs the first 503 and
    // the last 200.
    if (connection && status != run->loggedStatus.value_or(200)) {
      appLog(KVLogLevel::info, QStringLiteral("AI SSE 状态码 %1").arg(status), QStringLiteral("aiimage"));
    }
    if (connection) run->loggedStatus = status;

    if (connection && status == 200) {
      // Reported only after an accepted connection was lost; failed opens before the first success
      // lead to connected alone.
      if (lostBefore && attempt > 0) run->report(AISSEConnectionState{AISSEConnectionState::Kind::resumed});
      run->report(AISSEConnectionState{AISSEConnectionState::Kind::connected});
      auto reading = readConnection(run, connection.get());
      const ReadOutcome outcome = co_await std::move(reading);
      connection->close();
      connection.reset();
      if (outcome == ReadOutcome::terminal) {
        run->report(AISSEEndReason::terminal);
        co_return;
      }
      lostBefore = true;
      if (token.cancelled()) {
        run->report(AISSEEndReason::cancelled);
        co_return;
      }
      // Three refused opens wait 1, 2 and 4 s; once a connection was accepted and lost, the wait
      // is 1 s again.
      attempt = 1;
      const double delay = run->delayOf(1);
      run->report(AISSEConnectionState::reconnecting(1, delay, outcome == ReadOutcome::offline));
      auto sleeping = o.backoffSleep(delay, token);
      co_await std::move(sleeping);
    } else {
      if (connection) {
        connection->close();
        connection.reset();
        // Only these two statuses are final; others, such as 500, are retried.
        if (status == 401 || status == 404) {
          run->report(status == 401 ? AISSEEndReason::unauthorized : AISSEEndReason::notFound);
          co_return;
        }
      }
      if (token.cancelled()) {
        run->report(AISSEEndReason::cancelled);
        co_return;
      }
      ++attempt;
      const double delay = run->delayOf(attempt);
      run->report(AISSEConnectionState::reconnecting(attempt, delay, false));
      auto sleeping = o.backoffSleep(delay, token);
      co_await std::move(sleeping);
    }
    if (token.cancelled()) {
      run->report(AISSEEndReason::cancelled);
      co_return;
    }
    o.network->start();
    if (!o.network->isSatisfied()) {
      // This wait has no delay but still counts: after a loss (attempt 1) it is attempt 2, and a
      // failed open after it waits 4 s as attempt 3.
      ++attempt;
      run->report(AISSEConnectionState::reconnecting(attempt, 0, true));
      auto waiting = o.network->wait(std::nullopt, true, token);
      co_await std::move(waiting);
    }
  }
}

}  // namespace

AISSETransport AISSETransport::live() { return AISSETransport{&openLive}; }

AISSEClient::AISSEClient() : AISSEClient(Options()) {}

// The network must be settled before the default back-off sleep, whose closure copies the pointer.
AISSEClient::AISSEClient(Options options) : options_(std::move(options)) {
  if (!options_.transport.open) options_.transport = AISSETransport::live();
  if (!options_.requestBuilder) options_.requestBuilder = &AISSEClient::makeRequest;
  if (!options_.network) options_.network = &AINetworkMonitor::shared();
  if (!options_.backoffSleep)
    options_.backoffSleep = [network = options_.network](double seconds, KVCancelToken token) {
      return sleepOnMonitor(network, seconds, std::move(token));
    };
  if (options_.backoffSchedule.empty()) options_.backoffSchedule = {1, 2, 4, 8, 15};
  if (!options_.scheduler) options_.scheduler = &Scheduler::system();
  if (!options_.clock) options_.clock = &Clock::steady();
}

std::optional<AISSERequest> AISSEClient::makeRequest(const QString& turnId, const std::optional<QString>& lastEventId) {
  return makeRequestAt(apiBaseURL(), turnId, lastEventId);
}

std::optional<AISSERequest> AISSEClient::makeRequestAt(const QUrl& base, const QString& turnId,
                                                       const std::optional<QString>& lastEventId) {
  // The id is escaped so that it stays one path segment. If no URL can be formed, the stream ends
  // with notFound.
  const std::optional<QUrl> url =
      apiURL(base, QStringLiteral("/ai/turns/") + escapePathSegment(turnId) + QStringLiteral("/events"));
  if (!url) return std::nullopt;
  AISSERequest request{*url, {}};
  request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("text/event-stream")});
  request.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")});
  request.headers.append({QByteArrayLiteral("X-Kelvane-AI-Features"), QByteArrayLiteral("vector")});
  if (lastEventId && !lastEventId->isEmpty())
    request.headers.append({QByteArrayLiteral("Last-Event-ID"), lastEventId->toUtf8()});
  return request;
}

AISSEStreamHandle AISSEClient::stream(const QString& turnId, const std::optional<QString>& lastEventId,
                                      std::function<void(const AISSEStreamOutput&)> sink) const {
  // The options are copied into the run, so a stream can outlive its client, but the network,
  // scheduler and clock behind the pointers must outlive the stream.
  auto run =
      std::make_shared<StreamRun>(StreamRun{options_, turnId, lastEventId, std::move(sink), KVCancelToken(), {}});
  AISSEStreamHandle handle(run->token);
  // The coroutine runs at once up to its first suspension, so the sink is already called before
  // stream() returns. The handle is made first because run is moved away here.
  runStream(std::move(run));
  return handle;
}

}  // namespace kelvane
