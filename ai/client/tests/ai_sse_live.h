// A turn's event stream followed over the network module against the fake cloud image service on
// 127.0.0.1 (the API base address from the preferences), with a back-off that returns at once and a
// path that counts as usable; what the stream reported, by kind.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "ai_network_monitor.h"
#include "ai_sse_client.h"
#include "clock.h"
#include "fake_ai_api.h"
#include "fake_ai_events.h"
#include "fake_api_qt.h"
#include "network_monitor.h"
#include "preferences.h"

namespace kelvane::test {

// The real waiters over a path that stays usable (the system is never asked).
class UsablePath final : public AINetworkMonitoring {
 public:
  void start() override {}
  bool isSatisfied() const override { return true; }
  QCoro::Task<> wait(std::optional<std::chrono::milliseconds> timeout, bool flag, KVCancelToken token) override {
    return monitor_.wait(timeout, flag, std::move(token));
  }

 private:
  KVNetworkMonitor system_;
  AINetworkMonitor monitor_{&system_};
};

inline QCoro::Task<> noWait() { co_return; }

struct Live {
  FakeApiServer server;
  FakeAIEvents events{server};  // before the service, whose route takes all of /api/ai/
  FakeAIApi service{server};
  UsablePath path;
  std::vector<AISSEStreamOutput> outputs;

  Live() {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
    events.setTurn("t1", FakeAIEvents::normalTurn("t1"));
  }
  // Starts following t1; a virtual clock, when given, runs the watchdog.
  void start(VirtualClock* clock = nullptr) {
    AISSEClient::Options options;
    options.network = &path;
    options.backoffSleep = [](double, KVCancelToken) { return noWait(); };
    if (clock) {
      options.clock = clock;
      options.scheduler = clock;
    }
    const AISSEClient client(std::move(options));
    client.stream(QStringLiteral("t1"), std::nullopt,
                  [this](const AISSEStreamOutput& output) { outputs.push_back(output); });
  }
  bool ended() {
    return waitUntil([&] { return !outputs.empty() && std::holds_alternative<AISSEEndReason>(outputs.back()); }, 60000);
  }
  bool follow() {
    start();
    return ended();
  }
  std::vector<AISSEConnectionState> states() const {
    std::vector<AISSEConnectionState> found;
    for (const auto& output : outputs)
      if (const auto* state = std::get_if<AISSEConnectionState>(&output)) found.push_back(*state);
    return found;
  }
  std::vector<std::string> eventIds() const {
    std::vector<std::string> ids;
    for (const auto& output : outputs)
      if (const auto* event = std::get_if<AITurnEvent>(&output))
        ids.push_back(event->is<AIEvUnknown>() ? "unknown" : event->id.value_or(QString()).toStdString());
    return ids;
  }
  int reconnects() const {
    int count = 0;
    for (const auto& output : outputs)
      if (const auto* state = std::get_if<AISSEConnectionState>(&output))
        count += state->kind == AISSEConnectionState::Kind::reconnecting;
    return count;
  }
  AISSEEndReason end() const { return std::get<AISSEEndReason>(outputs.back()); }
  std::vector<FakeRequest> streamRequests() const {
    std::vector<FakeRequest> found;
    for (const auto& request : server.requests())
      if (request.path == "/api/ai/turns/t1/events") found.push_back(request);
    return found;
  }
};

using Ids = std::vector<std::string>;

}  // namespace kelvane::test
