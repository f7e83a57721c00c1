// The page's view model for tests of its rules: a scripted client (or one the test gives), a gate
// whose configuration the test sets, a wallet filled as a reload brings it, a temporary cache and a
// virtual clock, with helpers to open a conversation and change the draft; and screenshots of a
// window in both schemes and a pointer moved over a widget.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPalette>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ai_image_view_model.h"
#include "ai_session_fakes.h"
#include "desktop_testing.h"
#include "fake_ai_api.h"
#include "fake_api_qt.h"
#include "l10n.h"
#include "preferences.h"
#include "theme.h"

namespace kelvane::test {

using namespace std::chrono_literals;

// The configuration the gate fetches: what the test set (none: a network failure), each fetch
// counted, and held while the test holds it.
struct ConfigService {
  std::optional<AIConfig> value;
  int fetches = 0;
  std::shared_ptr<Hold> hold;
};

inline QCoro::Task<AIResult<AIConfig>> answerConfig(std::shared_ptr<ConfigService> service) {
  ++service->fetches;
  if (auto held = std::exchange(service->hold, nullptr)) co_await *held;
  // A copy: the task's promise takes its value by moving.
  if (service->value) co_return AIResult<AIConfig>(*service->value);
  co_return std::unexpected(offline());
}

inline QString text(const char* key, const QStringList& arguments = {}) {
  return arguments.isEmpty() ? l10n::localizedString(QString::fromLatin1(key))
                             : l10n::localizedString(QString::fromLatin1(key), arguments);
}

// Moves the pointer over `at` in `widget`'s coordinates, once the X server has moved it.
inline bool moveTo(QWidget* widget, QPoint at) {
  const QPoint global = widget->mapToGlobal(at);
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

// Lets the event loop deliver what is queued (the view model's subscriptions, finished replies).
inline void settle() {
  for (int spin = 0; spin < 50; ++spin) QCoreApplication::processEvents();
}

inline AITemplate templateOf(qint64 id, const QString& kind) {
  AITemplate made;
  made.id = id;
  made.slug = QStringLiteral("t%1").arg(id);
  made.name = QStringLiteral("Template %1").arg(id);
  made.kind = kind;
  return made;
}

inline AIComposerRef readyRef() {
  AIComposerRef ref;
  ref.id = QUuid::createUuid();
  ref.status = AIComposerRef::Status::ready;
  ref.input = AIRefInput{AIRefKind::upload, QStringLiteral("u")};
  return ref;
}

// Saves what `window` shows in the light scheme and then in the dark one, over the chat column's
// background of each, as build/screenshots/<topic>/x11-<name>-<light|dark>.png; light stays pinned.
inline void shotsInBothSchemes(QWidget& window, const QString& topic, const QString& name) {
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    ui::ThemeWatcher::shared().pinScheme(scheme);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window,
                     scheme == ui::ColorScheme::dark ? QColor(0x13, 0x1A, 0x24) : QColor(0xFF, 0xFF, 0xFF));
    window.setPalette(palette);
    QCoreApplication::processEvents();
    window.repaint();
    EXPECT_TRUE(saveWindowScreenshot(
        &window, topic, QStringLiteral("x11-%1-%2").arg(name, scheme == ui::ColorScheme::dark ? "dark" : "light")));
  }
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
}

// Counts a running stream for as long as the stream keeps its sink.
class StreamCount {
 public:
  explicit StreamCount(std::shared_ptr<int> live) : live_(std::move(live)) { ++*live_; }
  StreamCount(const StreamCount&) = delete;
  StreamCount& operator=(const StreamCount&) = delete;
  ~StreamCount() { --*live_; }

 private:
  std::shared_ptr<int> live_;
};

struct Page {
  Page() = default;
  explicit Page(AIImageClient service) : base(std::move(service)) {}

  // The streams started through countedStreamer that have not ended yet.
  std::shared_ptr<int> liveStreams = std::make_shared<int>(0);

  QTemporaryDir folder;
  VirtualClock clock{WallTime{} + 1000h};
  FakeAIImageClient fake;
  ScriptedStreams streams;
  std::shared_ptr<ConfigService> configService = std::make_shared<ConfigService>();
  std::shared_ptr<AIWallet> walletReply = std::make_shared<AIWallet>();
  AIImageClient base = fake.client();
  AIImageCache cache{folder.path() + QStringLiteral("/AIImage"), 1 << 20, 50, offlineFetcher(), clock};
  AIImageFeatureGate gate{gateClient(), clock};
  FakeAccountProfile account;
  std::unique_ptr<AIImageViewModel> model = make();

  AIImageClient gateClient() const {
    AIImageClient client;
    client.config = [c = configService] { return answerConfig(c); };
    return client;
  }
  std::unique_ptr<AIImageViewModel> make(const std::function<void(AIImageViewModel::Parts&)>& adjust = {}) {
    AIImageViewModel::Parts parts;
    parts.gate = &gate;
    parts.client = base;
    parts.client.wallet = [w = walletReply]() -> AITask<AIWallet> { co_return AIResult<AIWallet>(*w); };
    parts.cache = &cache;
    parts.streamer = streams.streamer();
    parts.clock = &clock;
    parts.scheduler = &clock;
    parts.account = &account;
    if (adjust) adjust(parts);
    return std::make_unique<AIImageViewModel>(std::move(parts));
  }
  // The streamer over a live event-stream client, its streams counted while they run.
  AITurnStreamer countedStreamer(AISSEClient::Options options) const {
    AITurnStreamer inner = aiTurnStreamer(std::make_shared<const AISSEClient>(std::move(options)));
    return [inner, live = liveStreams](const QString& turnId, const std::optional<QString>& lastEventId,
                                       std::function<void(const AISSEStreamOutput&)> sink) {
      auto running = std::make_shared<StreamCount>(live);
      return inner(turnId, lastEventId,
                   [sink = std::move(sink), running](const AISSEStreamOutput& output) { sink(output); });
    };
  }
  // Stops the store's streams and lets each one end. A stopped stream ends once the event loop has
  // let its request go; one still waiting when the program exits is reported as a leak.
  void endStreams() {
    model->store().cancelAllSubscriptions();
    EXPECT_TRUE(waitUntil([&] { return *liveStreams == 0; })) << *liveStreams << " streams still running";
  }
  // The view model made again with its parts changed by `adjust`.
  void remake(const std::function<void(AIImageViewModel::Parts&)>& adjust) {
    model.reset();
    model = make(adjust);
  }
  void configure(std::optional<AIConfig> value) {
    configService->value = std::move(value);
    gate.refetch(true);
    for (int spin = 0; spin < 100 && (gate.inFlight() || gate.config() != configService->value); ++spin)
      QCoreApplication::processEvents();
    ASSERT_TRUE(gate.config() == configService->value);
  }
  // Opens conversation s1 with these stored turns (newest first, as the service lists them).
  void open(std::vector<AITurnInfo> newestFirst) {
    fake.script->sessionTurns = [newestFirst](QString) -> AIResult<AITurnList> {
      return AITurnList{newestFirst, std::nullopt};
    };
    fake.script->turn = [newestFirst](QString id) -> AIResult<AITurnInfo> {
      for (const auto& turn : newestFirst)
        if (turn.turnId == id) return turn;
      return std::unexpected(offline());
    };
    finish(model->store().openSession(QStringLiteral("s1")));
  }
  // The wallet as a reload brings it.
  void fillWallet(AIBalance balance, std::optional<AIPrices> prices) {
    *walletReply = AIWallet{std::move(balance), std::move(prices)};
    finish(model->wallet().refresh());
  }
  void compose(const std::function<void(AIComposerDraft&)>& change) {
    model->publish([&](AIImageViewModel::Published& state) { change(state.composer); });
  }
};

inline AIConfig configWithPrices(std::vector<AITierPrice> tiers, std::optional<qint64> extra) {
  AIConfig config;
  config.enabled = true;
  config.tiers = std::move(tiers);
  config.extraRefPoints = extra;
  return config;
}

// The fake cloud image service, which the program's live client reaches.
struct FakeService {
  FakeApiServer server;
  FakeAIApi api{server};
  FakeService() {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
  }
};

// A page whose client is the live one over the fake service.
struct LivePage : FakeService, Page {
  LivePage() : Page(AIImageClient::live()) {}
};

}  // namespace kelvane::test
