// Whether the cloud image feature is offered at all: the service decides, through the `enabled`
// flag of its configuration. The gate fetches that configuration when the main window first shows
// (activate), again on every sign-in and sign-out, and again when the application becomes active
// (at most once every 600 seconds for that trigger); overlapping requests are coalesced. It fails
// closed: a failed fetch switches the feature off until a later fetch succeeds. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

#include "ai_config_records.h"
#include "ai_image_client.h"
#include "clock.h"

namespace kelvane {

class AIImageFeatureGate : public QObject {
  Q_OBJECT
 public:
  // The client fetches the configuration (the live client over the shared transport, made on the
  // first fetch, when none is given); the clock times the 600-second rule.
  explicit AIImageFeatureGate(std::optional<AIImageClient> client = std::nullopt, const Clock& clock = Clock::steady(),
                              QObject* parent = nullptr);
  // The one gate of the program, made on first use without a client.
  static AIImageFeatureGate& shared();

  // The last configuration fetched; none before the first success and after a failure.
  const std::optional<AIConfig>& config() const { return config_; }
  // True exactly when the configuration is present and enabled.
  bool isEnabled() const { return enabled_; }
  // A fetch runs (a forced one chained after it included); configChanged() tells its end.
  bool inFlight() const { return inFlight_; }

  // Starts the gate once (later calls do nothing): a forced fetch now, a forced fetch whenever
  // `changed` of `source` brings a different signed-in state than the one before (the state at
  // activation is not a change), and an unforced one whenever the application becomes active.
  template <class Source>
  void activate(Source* source, void (Source::*changed)(), std::function<bool()> signedIn) {
    if (!begin(std::move(signedIn))) return;
    connect(source, changed, this, &AIImageFeatureGate::accountChanged);
  }
  // Without an account source: only the activation fetch and application activations.
  void activate();

  // force: a fetch now, or right after the running one (whose result is then dropped). Unforced: a
  // fetch only when none runs and 600 seconds have passed since the last one ended.
  void refetch(bool force);

  // Publishes a state without fetching, for views shown before any service answers (tests of
  // those views); the configuration is left as it is.
  void setEnabled(bool enabled);

 public slots:
  // The application became active: an unforced refetch.
  void applicationBecameActive();

 signals:
  // Told on every applied fetch, also when the value did not change.
  void configChanged();
  void enabledChanged(bool enabled);

 private:
  bool begin(std::function<bool()> signedIn);
  void accountChanged();
  void finishFetch(std::optional<AIConfig> value);
  friend struct AIFeatureGateFetch;

  std::optional<AIImageClient> client_;
  const Clock& clock_;
  std::optional<AIConfig> config_;
  bool enabled_ = false;
  std::optional<WallTime> lastFetchAt_;
  bool inFlight_ = false;
  bool refetchAfterInFlight_ = false;
  bool activated_ = false;
  std::function<bool()> signedIn_;
  bool lastSignedIn_ = false;
};

}  // namespace kelvane
