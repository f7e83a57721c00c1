/*
 * Keeps one on/off answer for the cloud image feature by turning several triggers into
 * configuration fetches. Activation, account changes and application activations all meet in
 * refetch, which starts a coroutine that waits for the client and hands the outcome to
 * finishFetch; that stores the configuration, publishes it and derives the enabled flag. One flag
 * keeps requests from overlapping, and a second remembers a forced request made meanwhile.
 */
#include "ai_feature_gate.h"

#include <QGuiApplication>
#include <QTimer>

#include "log.h"

namespace kelvane {

namespace {

constexpr std::chrono::seconds kActivationInterval{600};

}  // namespace

// The fetch task: holds the client, and the gate only weakly.
struct AIFeatureGateFetch {
  static QCoro::Task<> run(QPointer<AIImageFeatureGate> gate, AIImageClient client) {
    AIResult<AIConfig> fetched = co_await client.config();
    std::optional<AIConfig> value;
    if (fetched)
      value = std::move(*fetched);
    else
      appLog(KVLogLevel::warn, QStringLiteral("AI 生图配置拉取失败，按关闭处理：") + describe(fetched.error()),
             QStringLiteral("aiimage"));
    // The gate may have been destroyed while the request was suspended.
    if (!gate) co_return;
    gate->finishFetch(std::move(value));
  }
};

AIImageFeatureGate::AIImageFeatureGate(std::optional<AIImageClient> client, const Clock& clock, QObject* parent)
    : QObject(parent), client_(std::move(client)), clock_(clock) {}

AIImageFeatureGate& AIImageFeatureGate::shared() {
  static AIImageFeatureGate* gate = new AIImageFeatureGate;
  return *gate;
}

bool AIImageFeatureGate::begin(std::function<bool()> signedIn) {
  if (activated_) return false;
  activated_ = true;
  signedIn_ = std::move(signedIn);
  // The baseline for accountChanged, which ignores a signal that brings the same state; without a
  // function the state reads as signed out.
  lastSignedIn_ = signedIn_ && signedIn_();
  refetch(true);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) applicationBecameActive();
    });
  return true;
}

void AIImageFeatureGate::activate() { begin({}); }

void AIImageFeatureGate::accountChanged() {
  const bool now = signedIn_ && signedIn_();
  if (now == lastSignedIn_) return;
  lastSignedIn_ = now;
  QTimer::singleShot(0, this, [this] { refetch(true); });
}

void AIImageFeatureGate::applicationBecameActive() {
  QTimer::singleShot(0, this, [this] { refetch(false); });
}

void AIImageFeatureGate::refetch(bool force) {
  if (force) {
    if (inFlight_) {
      // However many forced calls arrive during one fetch, they leave a single follow-up.
      refetchAfterInFlight_ = true;
      return;
    }
  } else {
    // A clock set back counts as too soon.
    if (lastFetchAt_ && clock_.now() - *lastFetchAt_ < kActivationInterval) return;
    if (inFlight_) return;
  }
  if (!client_) client_ = AIImageClient::live();
  // Set before the start, since a QCoro task runs at once up to its first suspension and could
  // reach finishFetch inside this call.
  inFlight_ = true;
  AIFeatureGateFetch::run(QPointer<AIImageFeatureGate>(this), *client_);
}

void AIImageFeatureGate::finishFetch(std::optional<AIConfig> value) {
  inFlight_ = false;
  if (refetchAfterInFlight_) {
    refetchAfterInFlight_ = false;
    refetch(true);
    return;
  }
  config_ = std::move(value);
  emit configChanged();
  setEnabled(config_ && config_->enabled);
  lastFetchAt_ = clock_.now();
}

void AIImageFeatureGate::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  emit enabledChanged(enabled);
}

}  // namespace kelvane
