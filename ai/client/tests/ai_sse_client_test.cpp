// The event stream client over a transport whose connections follow a script (status, body
// pieces, then the end, a failure or silence), a monitor whose path the test switches, a back-off
// sleep that notes its delay and returns at once, and a watchdog in virtual time. Each case
// asserts the whole transcript of outputs and the requests that went out.
#include "ai_sse_client.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>

#include "fake_api_qt.h"
#include "file_environment.h"
#include "network_monitor.h"

namespace kelvane {
namespace {

// close() posts to QCoreApplication::instance() and a case calls processEvents(), so an
// application object has to exist while the cases run.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using namespace std::chrono_literals;
using State = AISSEConnectionState;

// One scripted connection: -1 as status fails to connect.
struct Script {
  int status = 200;
  std::vector<QByteArray> pieces;
  // What follows once the pieces are used up: end and fail answer the next read at once, while
  // silence leaves it suspended until close().
  enum class Then { end, fail, silence } then = Then::end;
};

// Hands out one piece per next() and then plays the script's ending. It has room for a single
// suspended reader, so a second next() must not start while one waits.
class ScriptedConnection final : public AISSEConnection {
 public:
  // pieces_ is filled from script_, not from the moved-from parameter; this relies on script_
  // being declared before pieces_.
  explicit ScriptedConnection(Script script)
      : script_(std::move(script)), pieces_(script_.pieces.begin(), script_.pieces.end()) {}
  int status() const override { return script_.status; }
  // The coroutine keeps a bare pointer to this connection, so the connection must outlive the
  // task.
  QCoro::Task<AISSEChunk> next() override { return nextOf(this); }
  // closed_ is set before the reader wakes, so pieces not yet read are dropped and the reader gets
  // an end.
  void close() override {
    closed_ = true;
    if (waiting_) {
      // Emptying waiting_ first means a second close() finds nothing to resume; resuming the same
      // handle twice would be undefined behaviour.
      const auto handle = std::exchange(waiting_, {});
      // The reader resumes from the event loop and not inside close(), so its code does not run in
      // the middle of the caller's.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
  }

 private:
  // Suspends without condition and leaves the reader's handle with the connection, where close()
  // picks it up.
  struct Park {
    ScriptedConnection* self;
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) { self->waiting_ = handle; }
    void await_resume() const {}
  };
  static QCoro::Task<AISSEChunk> nextOf(ScriptedConnection* self) {
    if (!self->closed_ && !self->pieces_.empty()) {
      AISSEChunk chunk{AISSEChunk::Kind::data, self->pieces_.front()};
      self->pieces_.pop_front();
      co_return chunk;
    }
    // close() is what wakes a silent read, and the code then falls through to the end chunk below.
    if (!self->closed_ && self->script_.then == Script::Then::silence) co_await Park{self};
    // A scripted failure counts only while the connection is open; after close() the answer is a
    // plain end.
    co_return AISSEChunk{
        self->script_.then == Script::Then::fail && !self->closed_ ? AISSEChunk::Kind::failed : AISSEChunk::Kind::end,
        {}};
  }

  Script script_;
  std::deque<QByteArray> pieces_;
  bool closed_ = false;
  std::coroutine_handle<> waiting_;
};

// A monitor over the real waiters whose path only the test changes.
class SwitchedMonitor final : public AINetworkMonitoring {
 public:
  explicit SwitchedMonitor(Scheduler& scheduler) : inner_(&system_, scheduler) {}
  // The system is not asked for its path: the state changes through set(), and the cases that
  // don't call it rely on a path that starts out usable.
  void start() override {}
  bool isSatisfied() const override { return inner_.isSatisfied(); }
  // Goes through the real waiter code, so timeouts run on the scheduler given to the constructor
  // and waiters() can show whether a cancelled wait has left.
  QCoro::Task<> wait(std::optional<std::chrono::milliseconds> timeout, bool flag, KVCancelToken token) override {
    return inner_.wait(timeout, flag, std::move(token));
  }
  void set(bool satisfied) { inner_.pathUpdate(satisfied); }
  std::size_t waiters() const { return inner_.waiterCount(); }

 private:
  KVNetworkMonitor system_;
  AINetworkMonitor inner_;
};

// The parameters are taken by value because a coroutine's frame keeps its own copies; references
// could dangle once the caller's lambda has returned.
QCoro::Task<std::unique_ptr<AISSEConnection>> openScripted(std::shared_ptr<std::deque<Script>> scripts,
                                                           std::shared_ptr<std::vector<AISSERequest>> requests,
                                                           AISSERequest request) {
  // Noted before the script is looked at, so attempts that fail to connect are counted among the
  // requests too.
  requests->push_back(std::move(request));
  // A client that connects more often than scripted gets a null connection, the same answer as for
  // status -1.
  if (scripts->empty()) co_return std::unique_ptr<AISSEConnection>();
  Script script = scripts->front();
  scripts->pop_front();
  if (script.status < 0) co_return std::unique_ptr<AISSEConnection>();
  co_return std::make_unique<ScriptedConnection>(std::move(script));
}

QCoro::Task<> noteSleep(std::shared_ptr<std::vector<double>> sleeps, double seconds) {
  sleeps->push_back(seconds);
  co_return;
}

// Builds one complete event block, ended by the empty line that dispatches it. A null id leaves
// the id line out, whereas "" writes an id line with an empty value, which clears the last id.
QByteArray frame(const char* name, const char* id, const char* data) {
  QByteArray bytes = "event: " + QByteArray(name) + "\n";
  if (id) bytes += "id: " + QByteArray(id) + "\n";
  return bytes + "data: " + QByteArray(data) + "\n\n";
}
const QByteArray kDelta = frame("text.delta", "6", R"({"turn_id": "t1", "seq": 6, "delta": "a"})");
const QByteArray kDelta7 = frame("text.delta", "7", R"({"turn_id": "t1", "seq": 7, "delta": "b"})");
const QByteArray kCompleted = frame("turn.completed", "9", R"({"turn_id": "t1", "seq": 9})");

// Everything one case needs. The stream's callback holds this and the options point at monitor and
// clock, so a harness must stay where it is and outlive its stream. The lists are shared so that
// the transport and sleep lambdas can hold them independently.
struct Harness {
  std::shared_ptr<std::deque<Script>> scripts = std::make_shared<std::deque<Script>>();
  std::shared_ptr<std::vector<AISSERequest>> requests = std::make_shared<std::vector<AISSERequest>>();
  std::shared_ptr<std::vector<double>> sleeps = std::make_shared<std::vector<double>>();
  // Declared before monitor, which takes a reference to it when constructed.
  VirtualClock clock{WallTime{} + 1000h};
  SwitchedMonitor monitor{clock};
  std::vector<AISSEStreamOutput> outputs;
  std::optional<AISSEStreamHandle> handle;

  AISSEClient client() {
    AISSEClient::Options options;
    options.transport.open = [scripts = scripts, requests = requests](AISSERequest request, KVCancelToken) {
      return openScripted(scripts, requests, std::move(request));
    };
    // The real makeRequest still sets the headers, so the checks on Last-Event-ID test the
    // client's own code; just the address is replaced by a fixed one.
    options.requestBuilder = [](const QString& turnId, const std::optional<QString>& lastEventId) {
      auto request = AISSEClient::makeRequest(turnId, lastEventId);
      if (request)
        request->url = QUrl(QStringLiteral("https://api.test/api/ai/turns/") + turnId + QStringLiteral("/events"));
      return request;
    };
    options.network = &monitor;
    options.backoffSleep = [sleeps = sleeps](double seconds, KVCancelToken) { return noteSleep(sleeps, seconds); };
    // Scheduler and clock are the same object, so one advance() moves both the timers and the time
    // they are compared with.
    options.scheduler = &clock;
    options.clock = &clock;
    return AISSEClient(std::move(options));
  }
  void follow(std::optional<QString> from = std::nullopt) {
    // The client is a temporary that is gone after this statement; the stream has to carry on
    // without it.
    handle = client().stream(QStringLiteral("t1"), from,
                             [this](const AISSEStreamOutput& output) { outputs.push_back(output); });
  }
  bool ended() const { return !outputs.empty() && std::holds_alternative<AISSEEndReason>(outputs.back()); }
  bool waitForEnd() {
    return test::waitUntil([&] { return ended(); }, 60000);
  }
  // The transcript without the events' payloads: states, event names and the end.
  std::vector<std::string> transcript() const {
    std::vector<std::string> lines;
    for (const auto& output : outputs) {
      if (const auto* event = std::get_if<AITurnEvent>(&output)) {
        lines.push_back("event " + event->name.toStdString() + (event->is<AIEvUnknown>() ? " (unknown)" : ""));
      } else if (const auto* state = std::get_if<State>(&output)) {
        switch (state->kind) {
          case State::Kind::connecting: lines.push_back("connecting"); break;
          case State::Kind::connected: lines.push_back("connected"); break;
          case State::Kind::resumed: lines.push_back("resumed"); break;
          case State::Kind::reconnecting:
            // QString::number prints a delay of 1.0 as "1", where std::to_string would give
            // "1.000000".
            lines.push_back("reconnecting(" + std::to_string(state->attempt) + ", " +
                            QString::number(state->delay).toStdString() + ", " +
                            (state->offline ? "offline" : "online") + ")");
        }
      } else {
        // Indexed by the enum's numeric value, so the names must stay in the order of
        // AISSEEndReason.
        const char* reasons[] = {"terminal", "unauthorized", "notFound", "cancelled"};
        lines.push_back(std::string("ended(") + reasons[static_cast<int>(std::get<AISSEEndReason>(output))] + ")");
      }
    }
    return lines;
  }
  // The index is not checked: a case must know that the request went out before asking. An absent
  // header gives nullopt, which differs from a header with an empty value.
  std::optional<QByteArray> lastEventIdOf(std::size_t request) const {
    for (const auto& [name, value] : (*requests)[request].headers)
      if (name == "Last-Event-ID") return value;
    return std::nullopt;
  }
};

using Lines = std::vector<std::string>;

TEST(AISSEClient, FailedAttemptsBackOffThenConnect) {
  Harness h;
  for (int i = 0; i < 3; ++i) h.scripts->push_back(Script{503, {}});
  h.scripts->push_back(Script{200, {kDelta + kCompleted}});
  h.follow();
  ASSERT_TRUE(h.waitForEnd());
  EXPECT_EQ(h.transcript(), (Lines{"connecting", "reconnecting(1, 1, online)", "reconnecting(2, 2, online)",
                                   "reconnecting(3, 4, online)", "connected", "event text.delta",
                                   "event turn.completed", "ended(terminal)"}));
  EXPECT_EQ(*h.sleeps, (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(h.requests->size(), 4u);

  // Six failures in a row: the last delay repeats.
  Harness six;
  // Even turns fail to connect and odd ones answer 500; both kinds advance the same back-off, 1,
  // 2, 4, 8, 15 and 15 again.
  for (int i = 0; i < 6; ++i) six.scripts->push_back(Script{i % 2 ? 500 : -1, {}});
  six.scripts->push_back(Script{404, {}});
  six.follow();
  ASSERT_TRUE(six.waitForEnd());
  EXPECT_EQ(*six.sleeps, (std::vector<double>{1, 2, 4, 8, 15, 15}));
  EXPECT_EQ(six.transcript().back(), "ended(notFound)");
}

TEST(AISSEClient, ALostConnectionResumesFromTheLastFrameId) {
  Harness h;
  const QByteArray ping = frame("ping", "8", R"({"t": 1})");
  const QByteArray noId = "event: text.delta\ndata: {\"delta\": \"c\"}\n\n";
  // The first connection simply ends after id 7 and a frame without id, so the second request must
  // carry 7.
  h.scripts->push_back(Script{200, {kDelta, kDelta7 + noId}});
  h.scripts->push_back(Script{200, {ping}, Script::Then::fail});
  h.scripts->push_back(Script{200, {frame("text.delta", "", R"({"delta": "d"})")}});
  // The delta after the completion must not show up in the transcript.
  h.scripts->push_back(Script{200, {kCompleted + kDelta}});
  h.follow();
  ASSERT_TRUE(h.waitForEnd());
  // Three connections are lost, yet the attempt is 1 with a delay of 1 each time: a connection
  // that got through starts the count over.
  EXPECT_EQ(h.transcript(),
            (Lines{"connecting", "connected", "event text.delta", "event text.delta", "event text.delta",
                   "reconnecting(1, 1, online)", "resumed", "connected", "reconnecting(1, 1, online)", "resumed",
                   "connected", "event text.delta", "reconnecting(1, 1, online)", "resumed", "connected",
                   "event turn.completed", "ended(terminal)"}));
  ASSERT_EQ(h.requests->size(), 4u);
  EXPECT_FALSE(h.lastEventIdOf(0));
  EXPECT_EQ(h.lastEventIdOf(1), std::optional<QByteArray>("7"));  // the frame without id changed nothing
  EXPECT_EQ(h.lastEventIdOf(2), std::optional<QByteArray>("8"));  // the ping's id, the ping unreported
  EXPECT_FALSE(h.lastEventIdOf(3));                               // an empty id: no header
}

TEST(AISSEClient, StatusesThatEndTheStream) {
  Harness unauthorized;
  unauthorized.scripts->push_back(Script{200, {kDelta}});
  unauthorized.scripts->push_back(Script{401, {}});
  // The caller's starting id goes out with the first request, before any frame has been read.
  unauthorized.follow(QStringLiteral("5"));
  ASSERT_TRUE(unauthorized.waitForEnd());
  EXPECT_EQ(unauthorized.transcript(), (Lines{"connecting", "connected", "event text.delta",
                                              "reconnecting(1, 1, online)", "ended(unauthorized)"}));
  EXPECT_EQ(unauthorized.lastEventIdOf(0), std::optional<QByteArray>("5"));

  Harness notFound;
  notFound.scripts->push_back(Script{404, {}});
  notFound.follow();
  ASSERT_TRUE(notFound.waitForEnd());
  EXPECT_EQ(notFound.transcript(), (Lines{"connecting", "ended(notFound)"}));
}

TEST(AISSEClient, TerminalEventsEndMidChunkAndUnknownOnesAreReported) {
  Harness h;
  // All three frames arrive in one chunk; the error is terminal, so the delta behind it is
  // discarded and no second request follows.
  h.scripts->push_back(
      Script{200, {frame("turn.begun", "1", "{}") + frame("turn.error", "2", R"({"code": "x"})") + kDelta}});
  h.follow();
  ASSERT_TRUE(h.waitForEnd());
  EXPECT_EQ(h.transcript(),
            (Lines{"connecting", "connected", "event turn.begun (unknown)", "event turn.error", "ended(terminal)"}));
  EXPECT_EQ(h.requests->size(), 1u);
}

TEST(AISSEClient, ASilentConnectionIsLeftAfterTheWatchdogInterval) {
  Harness h;
  h.scripts->push_back(Script{200, {kDelta}, Script::Then::silence});
  h.scripts->push_back(Script{200, {kCompleted}});
  h.follow();
  // Virtual time moves only after the frame has been reported, so the silence is measured from a
  // known moment.
  ASSERT_TRUE(test::waitUntil([&] { return h.transcript().size() == 3; }, 60000));
  h.clock.advance(45s);  // not more than 45 s yet
  // Lets queued work run, so that a connection given up too early would have a chance to show.
  QCoreApplication::processEvents();
  EXPECT_EQ(h.requests->size(), 1u);
  // The silence is now 46 s, past the limit that exactly 45 s did not exceed.
  h.clock.advance(1s);
  ASSERT_TRUE(h.waitForEnd());
  EXPECT_EQ(h.transcript(), (Lines{"connecting", "connected", "event text.delta", "reconnecting(1, 1, online)",
                                   "resumed", "connected", "event turn.completed", "ended(terminal)"}));
  EXPECT_EQ(h.lastEventIdOf(1), std::optional<QByteArray>("6"));
}

TEST(AISSEClient, OfflineStartsWaitAndLosingThePathReconnects) {
  Harness h;
  h.monitor.set(false);
  h.scripts->push_back(Script{200, {kDelta}, Script::Then::silence});
  h.scripts->push_back(Script{200, {kCompleted}});
  h.follow();
  // Checked without running the event loop: follow() itself gets as far as the wait for the path.
  // The delay is 0 because this is no back-off.
  EXPECT_EQ(h.transcript(), (Lines{"connecting", "reconnecting(1, 0, offline)"}));
  EXPECT_TRUE(h.requests->empty());
  h.monitor.set(true);
  ASSERT_TRUE(test::waitUntil([&] { return h.transcript().size() == 4; }, 60000));
  // The path goes while reading: the watchdog's next look ends the connection; still offline after
  // the back-off, the client waits for the path.
  h.monitor.set(false);
  h.clock.advance(1s);
  // Two outputs are added: reconnecting(1, 1, offline) for the lost connection, then
  // reconnecting(2, 0, offline) for the wait that follows the back-off.
  ASSERT_TRUE(test::waitUntil([&] { return h.transcript().size() == 6; }, 60000));
  EXPECT_EQ(h.monitor.waiters(), 1u);
  h.monitor.set(true);
  ASSERT_TRUE(h.waitForEnd());
  EXPECT_EQ(h.transcript(), (Lines{"connecting", "reconnecting(1, 0, offline)", "connected", "event text.delta",
                                   "reconnecting(1, 1, offline)", "reconnecting(2, 0, offline)", "resumed", "connected",
                                   "event turn.completed", "ended(terminal)"}));
}

TEST(AISSEClient, StoppingEndsAnyWaitPromptly) {
  Harness waitingForNetwork;
  waitingForNetwork.monitor.set(false);
  waitingForNetwork.follow();
  waitingForNetwork.handle->stop();
  ASSERT_TRUE(waitingForNetwork.waitForEnd());
  EXPECT_EQ(waitingForNetwork.transcript(), (Lines{"connecting", "reconnecting(1, 0, offline)", "ended(cancelled)"}));
  EXPECT_EQ(waitingForNetwork.monitor.waiters(), 0u);

  Harness reading;
  reading.scripts->push_back(Script{200, {kDelta}, Script::Then::silence});
  reading.follow();
  ASSERT_TRUE(test::waitUntil([&] { return reading.transcript().size() == 3; }, 60000));
  // The scripted read would stay silent for good, so the end can come from nothing but the stop.
  reading.handle->stop();
  ASSERT_TRUE(reading.waitForEnd());
  EXPECT_EQ(reading.transcript().back(), "ended(cancelled)");
  EXPECT_EQ(reading.clock.pendingCount(), 0u);  // the watchdog went with the connection
}

TEST(AISSEClient, AnEndlessLineEndsTheConnection) {
  Harness h;
  Script endless{200, {"data: "}};
  // 300 pieces of 4096 bytes make 1,228,800, above the 1 MiB line limit of 1,048,576; with the 6
  // bytes of "data: " the line passes it at piece 256.
  for (int i = 0; i < 300; ++i) endless.pieces.push_back(QByteArray(4096, 'x'));
  // With silence as the ending and a clock that stands still, neither the transport nor the
  // watchdog can account for the reconnect; the line's length must.
  endless.then = Script::Then::silence;
  h.scripts->push_back(endless);
  h.scripts->push_back(Script{200, {kCompleted}});
  h.follow();
  ASSERT_TRUE(h.waitForEnd());
  EXPECT_EQ(h.transcript(), (Lines{"connecting", "connected", "reconnecting(1, 1, online)", "resumed", "connected",
                                   "event turn.completed", "ended(terminal)"}));
}

TEST(AISSEClient, TheRequest) {
  test::programHome();
  // The space, slash and question mark must be escaped, or the slash would add a path segment and
  // the question mark would begin a query.
  const auto request = AISSEClient::makeRequest(QStringLiteral("t 1/?"), QStringLiteral("7"));
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->url.toString(QUrl::FullyEncoded).endsWith(QStringLiteral("/api/ai/turns/t%201%2F%3F/events")))
      << request->url.toString(QUrl::FullyEncoded).toStdString();
  EXPECT_EQ(request->headers, (QList<QPair<QByteArray, QByteArray>>{{"Accept", "text/event-stream"},
                                                                    {"Cache-Control", "no-cache"},
                                                                    {"X-Kelvane-AI-Features", "vector"},
                                                                    {"Last-Event-ID", "7"}}));
  // An id that is present but empty is treated like none: the three fixed headers remain and
  // Last-Event-ID is left out.
  EXPECT_EQ(AISSEClient::makeRequest(QStringLiteral("t1"), QString())->headers.size(), 3);
}

}  // namespace
}  // namespace kelvane
