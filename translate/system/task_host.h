// TranslationTaskHost: runs an action with a fresh session of the system translation service for
// each configuration it is given, from the event loop. Setting, replacing or invalidating the configuration cancels the
// running action and starts a new one with a new session; clearing it only cancels; destroying the
// host cancels too. An action sees its cancellation through the token it is handed, at the checks
// it makes itself. Main thread only.
#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "clock.h"
#include "scheduler_delay.h"
#include "system_translation.h"

namespace kelvane {

// Shared between a run and its host; once cancelled it stays so.
class TranslateCancelToken {
 public:
  bool cancelled() const { return cancelled_; }
  void cancel() { cancelled_ = true; }

 private:
  bool cancelled_ = false;
};
using TranslateCancel = std::shared_ptr<TranslateCancelToken>;

class TranslationTaskHost : public QObject {
  Q_OBJECT
 public:
  using Action = std::function<QCoro::Task<>(std::shared_ptr<SystemTranslationSession>, TranslateCancel)>;

  TranslationTaskHost(std::shared_ptr<SystemTranslation> service, Action action, QObject* parent = nullptr);
  ~TranslationTaskHost() override;

  const std::optional<KVTranslationConfig>& configuration() const { return configuration_; }
  // A new run for a present configuration, after the running one is cancelled.
  void setConfiguration(std::optional<KVTranslationConfig> configuration);
  // The same configuration run again with a new session; nothing without one.
  void invalidate();
  // Cancels the running action, if any, and forgets the configuration.
  void clear() { setConfiguration(std::nullopt); }
  // Runs asked for so far (one replaced before the event loop began it included).
  int runCount() const { return runs_; }

 private:
  void restart();

  std::shared_ptr<SystemTranslation> service_;
  Action action_;
  std::optional<KVTranslationConfig> configuration_;
  TranslateCancel running_;
  int runs_ = 0;
};

}  // namespace kelvane
