// TranslatePrepareDriver: prepares one system language pair at a time in a host window. A request
// starts a run with a new session of the service, whose preparation may hang the service's
// download sheet from the host; the driver watches the sheet from outside and reports, each event
// with its request: the sheet presented (with its size), the sheet dismissed, the download started
// (the sheet stayed away 0.8 s while the preparation still ran; at most once a run), and at most
// one finished event with the outcome, after which the run sends nothing. A request replaced or
// cleared, or the driver destroyed, ends its run silently. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "clock.h"
#include "log.h"
#include "sheet_registry.h"
#include "system_translation.h"
#include "task_host.h"
#include "translate_controller.h"

namespace kelvane {

struct TranslatePrepareServices {
  std::shared_ptr<SystemTranslation> service;
  Scheduler* scheduler = nullptr;
  const Clock* clock = nullptr;
  SheetRegistry* sheets = nullptr;
  std::function<void(KVLogLevel, const QString&)> log;

  // The program's service, the system clock and scheduler, the shared sheets, the "screenshot" log.
  static TranslatePrepareServices live();
};

// The outcome of a run from the post-run check (ready, verifiable), whether the preparation
// failed, and what the watcher saw.
TranslatePrepOutcome classifyPreparation(bool ready, bool verifiable, bool failed, bool sheetSeen,
                                         bool downloadObserved);

class TranslatePrepareDriver : public QObject {
  Q_OBJECT
 public:
  using OnEvent = std::function<void(const TranslatePrepareRequest&, const TranslatePrepareEvent&)>;
  static constexpr std::chrono::milliseconds kSheetPoll{120};
  static constexpr std::chrono::milliseconds kDownloadGuess{800};

  TranslatePrepareDriver(QWidget* host, TranslatePrepareServices services, OnEvent onEvent, QObject* parent = nullptr);
  ~TranslatePrepareDriver() override;

  // Absent: idle. The active request again: nothing. A new request for the pair of the running
  // configuration runs it again with a new session; for another pair, with a new configuration.
  void setRequest(const std::optional<TranslatePrepareRequest>& request);
  const std::optional<TranslatePrepareRequest>& activeRequest() const { return active_; }
  QWidget* host() const { return host_; }
  int runCount() const { return task_->runCount(); }
  // Whether a sheet watcher is polling now.
  bool watching() const { return watchers_ > 0; }

 private:
  friend struct PrepareRun;
  QPointer<QWidget> host_;
  std::shared_ptr<const TranslatePrepareServices> services_;
  OnEvent onEvent_;
  std::unique_ptr<TranslationTaskHost> task_;
  std::optional<TranslatePrepareRequest> active_;
  int watchers_ = 0;
};

}  // namespace kelvane
