/*
 * Runs one language preparation at a time for a host widget and reports its course as events.
 * setRequest configures a task host, which starts prepareRun with a session; that coroutine asks
 * the session to prepare, checks the result and sends the finished event. Beside it watchSheet
 * polls for the service's sheet and reports when it appears, goes, or has been gone long enough to
 * suggest a download. The two share one watch record, and its flags help to classify the outcome.
 */
#include "prepare_driver.h"

#include "translate_requests.h"

namespace kelvane {

// Held by shared pointer because the run and its watcher can end in either order. dismissedAt is
// set while a sheet seen earlier is gone, and reset if one returns; downloadObserved stays set for
// the rest of the run.
struct PrepareSheetWatch {
  bool sheetSeen = false;
  std::optional<WallTime> dismissedAt;
  bool downloadObserved = false;
  QSizeF presentedSize;  // the frame last reported for the attached sheet
};

// Lets the free coroutines below reach the driver's members. Callers check their guarded pointer
// first, as nothing here tests the driver for null.
struct PrepareRun {
  static void send(TranslatePrepareDriver* driver, const TranslatePrepareRequest& request,
                   const TranslatePrepareEvent& event) {
    if (driver->onEvent_) driver->onEvent_(request, event);
  }
  static int& watchers(TranslatePrepareDriver* driver) { return driver->watchers_; }
  static const std::optional<TranslatePrepareRequest>& active(TranslatePrepareDriver* driver) {
    return driver->active_;
  }
};

namespace {

using Kind = TranslatePrepareEvent::Kind;

// Fills what all kinds share; the caller adds the sheet size or the outcome where the kind has
// one.
TranslatePrepareEvent event(const TranslatePrepareRequest& request, Kind kind) {
  TranslatePrepareEvent made;
  made.request = request.id;
  made.kind = kind;
  return made;
}

// Polls the host's sheet until the run or the watcher is cancelled.
QCoro::Task<> watchSheet(QPointer<TranslatePrepareDriver> driver, std::shared_ptr<const TranslatePrepareServices> s,
                         std::shared_ptr<PrepareSheetWatch> watch, TranslatePrepareRequest request, TranslateCancel run,
                         TranslateCancel watcher) {
  if (!driver) co_return;
  // Counted from here to the loop's end, and every exit from the loop is a break, so the count is
  // lowered again unless the driver is gone.
  ++PrepareRun::watchers(driver);
  for (;;) {
    if (run->cancelled() || watcher->cancelled() || !driver) break;
    QWidget* host = driver->host();
    QWidget* sheet = host && s->sheets ? s->sheets->attachedSheet(host) : nullptr;
    if (sheet) {
      // A sheet's frame can still change while it is attached: the window manager adds its title
      // bar and borders only once it has mapped the window, which may be after the first look.
      // A changed frame is presented again, so that the host is fitted to the frame it ends with.
      const QSizeF size(sheet->frameGeometry().size());
      // Presents a sheet on its first sight, when it returns after a dismissal, and when its frame
      // has changed; an unchanged sheet sends nothing on later polls.
      if (!watch->sheetSeen || watch->dismissedAt || size != watch->presentedSize) {
        watch->sheetSeen = true;
        watch->dismissedAt.reset();
        watch->presentedSize = size;
        TranslatePrepareEvent presented = event(request, Kind::sheetPresented);
        presented.sheetSize = size;
        PrepareRun::send(driver, request, presented);
      }
    } else if (watch->sheetSeen && !watch->dismissedAt) {
      watch->dismissedAt = s->clock->now();
      PrepareRun::send(driver, request, event(request, Kind::sheetDismissed));
    }
    // Checked again because the handler that just received an event may have cancelled the run or
    // destroyed the driver.
    if (run->cancelled() || watcher->cancelled() || !driver) break;
    // The download is inferred, not reported by the service: the sheet has been gone for
    // kDownloadGuess while the run still goes on. A sheet that returns earlier resets the time,
    // and the flag limits the event to one per run.
    if (watch->dismissedAt && !watch->downloadObserved &&
        s->clock->now() - *watch->dismissedAt >= TranslatePrepareDriver::kDownloadGuess) {
      watch->downloadObserved = true;
      PrepareRun::send(driver, request, event(request, Kind::downloadStarted));
    }
    // Uses the shared services and not the driver, which may be gone by now; the loop's first
    // check then ends the watch.
    co_await afterDelay(*s->scheduler, TranslatePrepareDriver::kSheetPoll);
  }
  if (driver) --PrepareRun::watchers(driver);
}

// (ready, verifiable): a pair with a source is verified by the service's status, else by the
// session's readiness; without a source it cannot be verified.
QCoro::Task<std::pair<bool, bool>> verifyPrepared(std::shared_ptr<const TranslatePrepareServices> s,
                                                  std::shared_ptr<SystemTranslationSession> session,
                                                  TranslatePrepareRequest request) {
  if (!request.source) co_return std::pair{false, false};
  const KVTranslateLangStatus status = co_await pairStatus(*s->service, *request.source, request.target);
  if (status == KVTranslateLangStatus::installed) co_return std::pair{true, true};
  const bool ready = co_await session->isReady();
  co_return std::pair{ready, true};
}

// Each await can outlast the request or the driver, so cancellation is tested after each one. A
// cancelled run stops its watcher and sends no finished event.
QCoro::Task<> prepareRun(QPointer<TranslatePrepareDriver> driver, std::shared_ptr<const TranslatePrepareServices> s,
                         std::shared_ptr<SystemTranslationSession> session, TranslateCancel cancel) {
  if (!driver || !PrepareRun::active(driver)) co_return;
  // Copied, because active_ can change while this coroutine is suspended.
  const TranslatePrepareRequest request = *PrepareRun::active(driver);
  const auto log = [s](KVLogLevel level, const QString& message) {
    if (s->log) s->log(level, message);
  };
  const auto cancelled = [&] { return cancel->cancelled() || !driver; };
  log(KVLogLevel::info, QStringLiteral("准备翻译语言：prepare 开始 source=") +
                            (request.source ? request.source->minimalIdentifier() : QStringLiteral("nil")) +
                            QStringLiteral(" → ") + request.target.minimalIdentifier());
  auto watch = std::make_shared<PrepareSheetWatch>();
  auto watcher = std::make_shared<TranslateCancelToken>();
  // Not awaited, so it runs alongside the preparation. A QCoro task starts at once, which makes
  // the first look at the host happen before prepare is called.
  watchSheet(driver, s, watch, request, cancel, watcher);

  const std::expected<void, QString> prepared = co_await session->prepare(driver ? driver->host() : nullptr);
  if (cancelled()) {
    watcher->cancel();
    co_return;
  }
  // An error does not end the run: the languages may be installed all the same, and the check that
  // follows outweighs it.
  if (!prepared) {
    log(KVLogLevel::warn, QStringLiteral("准备翻译语言：prepare 抛错（结束后核验再归类）"));
    log(KVLogLevel::error, QStringLiteral("prepareTranslation 异常 — ") + prepared.error());
  }
  const auto [ready, verifiable] = co_await verifyPrepared(s, session, request);
  if (cancelled()) {
    watcher->cancel();
    co_return;
  }
  const TranslatePrepOutcome outcome =
      classifyPreparation(ready, verifiable, !prepared, watch->sheetSeen, watch->downloadObserved);
  const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
  log(KVLogLevel::info, QStringLiteral("准备翻译语言：结束 succeeded=") + flag(bool(prepared)) +
                            QStringLiteral(" sheetSeen=") + flag(watch->sheetSeen) +
                            QStringLiteral(" downloadObserved=") + flag(watch->downloadObserved) +
                            QStringLiteral(" ready=") + flag(ready) + QStringLiteral(" canVerify=") + flag(verifiable) +
                            QStringLiteral(" → ") + prepOutcomeName(outcome));
  // Stopped before the last event, so that no sheet or download event follows finished.
  watcher->cancel();
  TranslatePrepareEvent finished = event(request, Kind::finished);
  finished.outcome = outcome;
  PrepareRun::send(driver, request, finished);
}

}  // namespace

// Wires the driver to the system service and the shared scheduler, clock and sheet registry; log
// lines go to the screenshot category.
TranslatePrepareServices TranslatePrepareServices::live() {
  TranslatePrepareServices s;
  s.service = systemTranslationService();
  s.scheduler = &Scheduler::system();
  s.clock = &Clock::steady();
  s.sheets = &SheetRegistry::shared();
  s.log = [](KVLogLevel level, const QString& message) { appLog(level, message, QStringLiteral("screenshot")); };
  return s;
}

// Readiness outweighs an error. Otherwise the sheet decides: with a sheet seen, no download
// observed and an error, the result is cancelled; the same error after an observed download is
// failed.
TranslatePrepOutcome classifyPreparation(bool ready, bool verifiable, bool failed, bool sheetSeen,
                                         bool downloadObserved) {
  if (ready) return TranslatePrepOutcome::ready;
  if (!sheetSeen || downloadObserved) {
    if (failed) return TranslatePrepOutcome::failed;
    // Without a source language nothing can be checked, so a run that ended without an error is
    // taken as ready.
    return verifiable ? TranslatePrepOutcome::downloadingInBackground : TranslatePrepOutcome::ready;
  }
  // The sheet went without a presumed download, so an error here is read as the user's refusal.
  return failed ? TranslatePrepOutcome::cancelled : TranslatePrepOutcome::notFinished;
}

TranslatePrepareDriver::TranslatePrepareDriver(QWidget* host, TranslatePrepareServices services, OnEvent onEvent,
                                               QObject* parent)
    : QObject(parent),
      host_(host),
      services_(std::make_shared<const TranslatePrepareServices>(std::move(services))),
      onEvent_(std::move(onEvent)) {
  // The task's callback holds a guarded pointer and its own share of the services, so a suspended
  // run can still resume after the driver is destroyed.
  const QPointer<TranslatePrepareDriver> self(this);
  const std::shared_ptr<const TranslatePrepareServices> shared = services_;
  task_ = std::make_unique<TranslationTaskHost>(
      shared->service, [self, shared](std::shared_ptr<SystemTranslationSession> session, TranslateCancel cancel) {
        return prepareRun(self, shared, std::move(session), std::move(cancel));
      });
}

TranslatePrepareDriver::~TranslatePrepareDriver() = default;

// An empty request stops the task. A request equal to the active one changes nothing, so a
// repeated call does not restart the preparation.
void TranslatePrepareDriver::setRequest(const std::optional<TranslatePrepareRequest>& request) {
  if (!request) {
    active_.reset();
    task_->clear();
    return;
  }
  if (active_ == request) return;
  // Stored before the task is touched, because prepareRun reads its request from here when it
  // starts.
  active_ = request;
  const std::optional<KVTranslationConfig>& current = task_->configuration();
  // A new request for the same pair would give an equal configuration, so the current one is
  // invalidated instead of being set again.
  if (current && current->source == request->source && current->target == std::optional<KVLanguage>(request->target)) {
    task_->invalidate();
    return;
  }
  task_->setConfiguration(KVTranslationConfig{request->source, request->target});
}

}  // namespace kelvane
