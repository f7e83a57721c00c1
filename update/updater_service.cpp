/*
 * Runs the update cycle as a state machine on the GUI thread. A check fetches a manifest,
 * applyPolicy() turns it into a phase with banner or modal flags, and a download round hands one
 * source to the driver, whose callbacks report progress, verification and the outcome. Checks
 * start at launch, on activation, from a repeating timer or by the user. The phase, the manifest
 * and the list of pending sources carry state between these steps, and changed() tells observers
 * to read it again. Work that finishes later holds the service through a QPointer, since the
 * service may be gone by then.
 */
#include "updater_service.h"

#include <QGuiApplication>

#include "l10n.h"
#include "log.h"
#include "preferences.h"
#include "update_driver.h"

namespace kelvane {

namespace {

using Kind = KVUpdatePhase::Kind;
using namespace std::chrono_literals;

// The timer fires every 30 minutes; the 10-minute gap limits only checks started by activation.
constexpr auto kRecheckInterval = 1800s;
constexpr auto kActivationGap = 600s;

void log(KVLogLevel level, const QString& message) { appLog(level, message, QStringLiteral("update")); }
void info(const QString& message) { log(KVLogLevel::info, message); }
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Normally only the host reaches the log, without path or query. A URL with no host, such as a
// local file URL, is logged whole.
QString sourceName(const QUrl& url) { return url.host().isEmpty() ? url.toString() : url.host(); }

// Both conversions go through whole milliseconds since the Unix epoch, so a time stored and loaded
// again loses any finer part.
WallTime fromDateTime(const QDateTime& date) {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::milliseconds(date.toMSecsSinceEpoch())));
}

QDateTime toDateTime(WallTime time) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count(), Qt::UTC);
}

}  // namespace

// Within this member `Kind` is the outcome's own enum, which hides the file's alias for the phase
// kinds.
QString KVInstallOutcome::logName() const {
  switch (kind) {
    case Kind::downloadFailed: return QStringLiteral("downloadFailed(%1)").arg(received);
    case Kind::ready: return QStringLiteral("ready");
    case Kind::verifyFailed: return QStringLiteral("verifyFailed");
    case Kind::applyReverted: return QStringLiteral("applyReverted");
    case Kind::notInstallable: return QStringLiteral("notInstallable");
  }
  return {};
}

QString installOriginName(KVInstallOrigin origin) {
  switch (origin) {
    case KVInstallOrigin::userInstall: return QStringLiteral("userInstall");
    case KVInstallOrigin::packageManager: return QStringLiteral("packageManager");
    case KVInstallOrigin::buildTree: return QStringLiteral("buildTree");
    case KVInstallOrigin::elsewhere: return QStringLiteral("elsewhere");
  }
  return {};
}

QString KVUpdatePhase::logDescription() const {
  switch (kind) {
    case Kind::found: return QStringLiteral("found(") + manifest.version + QLatin1Char(')');
    case Kind::downloading:
      // Half of 100 bytes gives "downloading(0.500,50/100)".
      return QStringLiteral("downloading(%1,%2/%3)").arg(QString::number(progress, 'f', 3)).arg(received).arg(total);
    case Kind::failedDownload: return QStringLiteral("failedDownload(%1)").arg(received);
    case Kind::idle: return QStringLiteral("idle");
    case Kind::checking: return QStringLiteral("checking");
    case Kind::upToDate: return QStringLiteral("upToDate");
    case Kind::verifying: return QStringLiteral("verifying");
    case Kind::readyToInstall: return QStringLiteral("readyToInstall");
    case Kind::failedVerify: return QStringLiteral("failedVerify");
    case Kind::failedApplyReverted: return QStringLiteral("failedApplyReverted");
    case Kind::selfUpdateUnavailable:
      return QStringLiteral("selfUpdateUnavailable(") + manifest.version + QLatin1Char(')');
  }
  return {};
}

// Only the fields that belong to the kind are compared, so leftover values in the others don't
// make two phases differ. A new kind with data of its own needs a case here, or the default will
// call any two of them equal.
bool KVUpdatePhase::operator==(const KVUpdatePhase& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::found:
    case Kind::selfUpdateUnavailable: return manifest == other.manifest;
    case Kind::downloading: return progress == other.progress && received == other.received && total == other.total;
    case Kind::failedDownload: return received == other.received;
    default: return true;
  }
}

// Construction loads the preferences and the last check time but starts neither a check nor a
// timer; startupCheck() does that. Without a driver from the caller, the UpdateFrameworkDriver is
// used.
KVUpdaterService::KVUpdaterService(KVUpdateFeed feed, QString channel, std::shared_ptr<KVUpdateInstalling> driver,
                                   const Clock& clock, Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      feed_(std::move(feed)),
      channel_(std::move(channel)),
      driver_(driver ? std::move(driver) : std::make_shared<UpdateFrameworkDriver>()),
      clock_(clock),
      scheduler_(scheduler),
      autoCheckEnabled_(loadAutoCheckPreference()),
      offlineMode_(loadOfflineModePreference()) {
  if (auto last = loadLastUpdateCheck()) lastCheck_ = fromDateTime(*last);
}

KVUpdaterService::~KVUpdaterService() {
  if (recheckTimer_) scheduler_.cancel(recheckTimer_);
}

// Suits a change of phase alone. Methods that also change flags or the tip assign phase_ directly
// and emit once at the end, so observers don't see the new phase beside old flags.
void KVUpdaterService::setPhase(KVUpdatePhase phase) {
  phase_ = std::move(phase);
  emit changed();
}

void KVUpdaterService::setAutoCheckEnabled(bool on) {
  const bool old = autoCheckEnabled_;
  autoCheckEnabled_ = on;
  storeAutoCheckPreference(on);
  rearmRecheckTimer();
  emit changed();
  // Only a change from off to on checks at once; setting it on again merely restarts the 30
  // minutes. Other phases are left alone because a check would replace an offer or a result the
  // user may still be looking at.
  if (!old && on && !offlineMode_ && (phase_.kind == Kind::idle || phase_.kind == Kind::upToDate))
    startCheckTask(false);
}

// The flag is set before the timer is rearmed, because rearmRecheckTimer() reads it to decide
// whether to schedule. Going back online starts no check by itself; the next one comes from the
// timer, an activation or the user.
void KVUpdaterService::setOfflineMode(bool on) {
  offlineMode_ = on;
  storeOfflineModePreference(on);
  if (on) haltForOffline();
  rearmRecheckTimer();
  emit changed();
}

void KVUpdaterService::setShowSilentReadyToast(bool on) {
  showSilentReadyToast_ = on;
  emit changed();
}

void KVUpdaterService::setShowUpdateModal(bool on) {
  showUpdateModal_ = on;
  emit changed();
}

void KVUpdaterService::setTransientTip(std::optional<QString> tip) {
  transientTip_ = std::move(tip);
  emit changed();
}

void KVUpdaterService::startupCheck() {
  // Comes before the early returns so that activation is observed even when checks are off now; a
  // preference switched on later then works without another startup call.
  installActivationObserver();
  if (offlineMode_) {
    info(QStringLiteral("启动更新检查跳过：离线模式已开启"));
    return;
  }
  if (!autoCheckEnabled_) {
    info(QStringLiteral("启动更新检查跳过：自动检查已关闭"));
    return;
  }
  startCheckTask(false);
}

void KVUpdaterService::startCheckTask(bool manual) {
  // Fire and forget: the task runs on the GUI thread and holds the service through its frame only
  // while it exists (check() looks again after each wait).
  check(manual);
}

void KVUpdaterService::installActivationObserver() {
  // The flag keeps a second call from connecting twice, which would run two rechecks for each
  // activation. Without a GUI application object only the timer is armed.
  if (!observingActivation_ && qGuiApp) {
    observingActivation_ = true;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) recheckOnActivation();
    });
  }
  rearmRecheckTimer();
}

// Cancelling first keeps at most one timer pending, however often the preferences change. The id 0
// stands for no timer.
void KVUpdaterService::rearmRecheckTimer() {
  if (recheckTimer_) scheduler_.cancel(recheckTimer_);
  recheckTimer_ = 0;
  if (autoCheckEnabled_ && !offlineMode_) scheduleRecheck();
}

void KVUpdaterService::scheduleRecheck() {
  QPointer<KVUpdaterService> self(this);
  recheckTimer_ = scheduler_.schedule(kRecheckInterval, [self] {
    if (!self) return;
    // Scheduling the next run before the recheck replaces the id of the timer that has just fired,
    // and keeps the series going when recheckOnTimer() returns early.
    self->scheduleRecheck();  // repeating
    self->recheckOnTimer();
  });
}

void KVUpdaterService::recheckOnActivation() {
  // The activation connection stays in place when checks are switched off, so the preferences have
  // to be tested at each event.
  if (!autoCheckEnabled_ || offlineMode_) return;
  if (phase_.kind != Kind::idle && phase_.kind != Kind::upToDate) return;
  // A check that got no answer counts as well: the first window of a launch activates the program
  // moments after the launch's own check, whatever that check's outcome.
  std::optional<WallTime> last = lastCheck_;
  // The later of the two times counts. With an answered check at 10:00 and a failed one at 10:08,
  // an activation at 10:15 is 7 minutes after the attempt and is skipped, though the answered
  // check is 15 minutes old. The time loaded from the preferences takes part too, so the gap also
  // holds across a restart.
  if (lastAttempt_ && (!last || *lastAttempt_ > *last)) last = lastAttempt_;
  if (last && clock_.now() - *last < kActivationGap) {
    log(KVLogLevel::debug, QStringLiteral("App 激活复检跳过：距上次检查不足 600 秒"));
    return;
  }
  info(QStringLiteral("App 激活自动复检触发"));
  startCheckTask(false);
}

// Needs no gap test of its own, unlike activation. An update on offer, a failure or a ready
// package stays untouched until the user acts.
void KVUpdaterService::recheckOnTimer() {
  if (!autoCheckEnabled_ || offlineMode_) return;
  if (phase_.kind != Kind::idle && phase_.kind != Kind::upToDate) return;
  info(QStringLiteral("周期自动复检触发"));
  startCheckTask(false);
}

void KVUpdaterService::haltForOffline() {
  driver_->cancelRound();
  showSoftBanner_ = false;
  showUpdateModal_ = false;
  showSilentReadyToast_ = false;
  // A package that is ready needs no more network, so this phase survives going offline; whatever
  // else was going on falls back to idle.
  if (phase_.kind != Kind::readyToInstall) phase_ = KVUpdatePhase::of(Kind::idle);
  emit changed();
}

void KVUpdaterService::checkNow() {
  if (offlineMode_) {
    info(QStringLiteral("手动更新检查跳过：离线模式已开启"));
    return;
  }
  startCheckTask(true);
}

// Refuses to start while a check, a download or a verification is running, for manual checks as
// well. From the remaining phases it goes ahead, even from readyToInstall, and the earlier phase
// is kept so that a failed check can put it back.
QCoro::Task<> KVUpdaterService::check(bool manual) {
  const QString manualText = flag(manual);
  if (phase_.kind == Kind::checking) {
    info(QStringLiteral("更新检查跳过：已有检查进行中 manual=") + manualText);
    co_return;
  }
  if (phase_.kind == Kind::downloading) {
    info(QStringLiteral("更新检查跳过：下载进行中 manual=") + manualText);
    co_return;
  }
  if (phase_.kind == Kind::verifying) {
    info(QStringLiteral("更新检查跳过：校验进行中 manual=") + manualText);
    co_return;
  }
  const KVUpdatePhase previous = phase_;
  setPhase(KVUpdatePhase::of(Kind::checking));
  lastAttempt_ = clock_.now();
  const QString current = appVersionString();
  info(QStringLiteral("更新检查开始 manual=") + manualText + QStringLiteral(" platform=") +
       QString::fromLatin1(kUpdatePlatform) + QStringLiteral(" current=") + current + QStringLiteral(" channel=") +
       channel_);
  QPointer<KVUpdaterService> self(this);
  // The copy lives in the coroutine frame, so the callable stays alive if the service is destroyed
  // during the wait. After the wait no member may be used before the test of `self`.
  const KVUpdateFeed feed = feed_;
  const KVUpdateCheckResult result = co_await feed.check(current, channel_, appInstallIdentifier());
  if (!self) co_return;
  if (result) {
    const KVUpdateManifest& m = *result;
    // Only an answered check is recorded, including an answer that there is no update. A failed
    // one leaves just lastAttempt_, which is not stored.
    recordCheck();
    info(QStringLiteral("更新检查响应 has_update=") + flag(m.hasUpdate) + QStringLiteral(" version=") + m.version +
         QStringLiteral(" policy=") + updatePolicyRawValue(m.updatePolicy) + QStringLiteral(" forced=") +
         flag(m.isForced) + QStringLiteral(" size=") + QString::number(m.size));
    applyPolicy(m, manual);
    co_return;
  }
  KVUpdatePhase restored = previous;
  // The guards at the top already keep these kinds out of `previous`. Restoring one of them would
  // make every later check return early, so idle takes its place as a backstop.
  if (restored.kind == Kind::downloading || restored.kind == Kind::checking || restored.kind == Kind::verifying)
    restored = KVUpdatePhase::of(Kind::idle);
  const QString description = result.error().userText();
  log(KVLogLevel::error, QStringLiteral("更新检查失败 manual=") + manualText + QStringLiteral(" restored_phase=") +
                             restored.logDescription() + QStringLiteral(" \u2014 ") + description);
  phase_ = restored;
  // An automatic check fails without telling the user; only the log has its error.
  if (manual) transientTip_ = description;
  emit changed();
}

void KVUpdaterService::recordCheck() {
  const WallTime now = clock_.now();
  storeLastUpdateCheck(toDateTime(now));
  lastCheck_ = now;
}

// Decides in order: no update, forced, then the policy word. The forced flag wins over the policy,
// so a manifest that is both silent and forced opens the modal and downloads nothing until the
// user agrees. An update without a version counts as no update.
void KVUpdaterService::applyPolicy(const KVUpdateManifest& m, bool manual) {
  if (!m.hasUpdate || m.version.isEmpty()) {
    manifest_.reset();
    setPhase(KVUpdatePhase::of(Kind::upToDate));
    info(QStringLiteral("更新检查完成：当前已是最新 manual=") + flag(manual));
    return;
  }
  manifest_ = m;
  const QString policy = updatePolicyRawValue(m.updatePolicy);
  if (m.isForced) {
    phase_ = KVUpdatePhase::found(m);
    showSoftBanner_ = false;
    showUpdateModal_ = true;
    emit changed();
    info(QStringLiteral("发现强制更新 version=") + m.version + QStringLiteral(" policy=") + policy);
    return;
  }
  switch (m.updatePolicy) {
    case KVUpdatePolicy::silent:
      setPhase(KVUpdatePhase::found(m));
      info(QStringLiteral("发现 silent 更新，进入后台下载 version=") + m.version);
      // The manifest must be stored before this call, because startDownload() reads it from the
      // member. Success or failure stays out of the modal unless applying was reverted.
      startDownload(true);
      return;
    case KVUpdatePolicy::soft:
      // Only the soft policy looks at skipped versions, and it does so for manual checks too. The
      // match is on the exact text: with "2.1.0" skipped, a reply of "2.1.0" ends in idle while
      // "2.1.1" is offered.
      if (loadSkippedUpdateVersions().contains(m.version)) {
        setPhase(KVUpdatePhase::of(Kind::idle));
        info(QStringLiteral("发现更新但已跳过该版本 version=") + m.version);
        return;
      }
      phase_ = KVUpdatePhase::found(m);
      if (manual) {
        showUpdateModal_ = true;
        info(QStringLiteral("发现 soft 更新，手动检查直接展示弹窗 version=") + m.version);
      } else {
        showSoftBanner_ = true;
        info(QStringLiteral("发现 soft 更新，自动检查展示横幅 version=") + m.version);
      }
      emit changed();
      return;
    // Opens the modal like a forced update but doesn't count as blocking, since isForcedBlocking()
    // looks at the manifest's isForced and not at the policy.
    case KVUpdatePolicy::force:
      phase_ = KVUpdatePhase::found(m);
      showUpdateModal_ = true;
      emit changed();
      info(QStringLiteral("发现 force 策略更新 version=") + m.version);
      return;
  }
}

// Nothing is stored about the version, so the next check that returns it offers it again. The idle
// phase is what lets automatic rechecks resume.
void KVUpdaterService::remindLater() {
  showSoftBanner_ = false;
  showUpdateModal_ = false;
  phase_ = KVUpdatePhase::of(Kind::idle);
  transientTip_ = l10n::localizedString(QStringLiteral("desktop.updater.remindLaterTip"));
  emit changed();
}

// The stored version affects later soft offers only. The phase goes back to idle so that automatic
// rechecks go on and can find a newer version.
void KVUpdaterService::skipVersion() {
  if (!manifest_) return;
  addSkippedUpdateVersion(manifest_->version);
  showSoftBanner_ = false;
  showUpdateModal_ = false;
  phase_ = KVUpdatePhase::of(Kind::idle);
  transientTip_ =
      l10n::localizedString(QStringLiteral("desktop.updater.skippedTip"), {displayVersion(manifest_->version)});
  emit changed();
}

void KVUpdaterService::updateNow() {
  if (!manifest_) return;
  showSoftBanner_ = false;
  showUpdateModal_ = true;
  emit changed();
  startDownload(false);
}

// Starts over with the full list of sources, including those that failed before, because
// startDownload() rebuilds it.
void KVUpdaterService::retryDownload() {
  if (manifest_) startDownload(false);
}

void KVUpdaterService::startDownload(bool silent) {
  if (!manifest_) return;
  // Asked before any download, so an installation that can't replace itself doesn't fetch a
  // package in vain.
  if (!driver_->canInstallUpdates()) return refuseSelfUpdate(silent);
  pendingSources_ = manifest_->downloadSources();
  info(QStringLiteral("更新下载准备 version=") + manifest_->version + QStringLiteral(" sources=") +
       QString::number(pendingSources_.size()) + QStringLiteral(" silent=") + flag(silent));
  runDownloadRound(silent);
}

// One round tries one source, the first in the list. It stays there while the round runs;
// handleRoundOutcome() removes it after a failure if another is left.
void KVUpdaterService::runDownloadRound(bool silent) {
  if (!manifest_) return;
  const KVUpdateManifest m = *manifest_;
  // Reached only when the manifest had no usable URL, since a switch of source leaves at least one
  // in the list. Nothing was received, hence 0.
  if (pendingSources_.isEmpty()) {
    phase_ = KVUpdatePhase::failedDownload(0);
    if (!silent) showUpdateModal_ = true;
    emit changed();
    log(KVLogLevel::warn, QStringLiteral("更新下载失败：所有下载源耗尽 version=") + m.version);
    return;
  }
  const QUrl source = pendingSources_.first();
  setPhase(KVUpdatePhase::downloading(0, 0, m.size));
  info(QStringLiteral("更新下载开始 version=") + m.version + QStringLiteral(" source=") + sourceName(source) +
       QStringLiteral(" silent=") + flag(silent));
  QPointer<KVUpdaterService> self(this);
  // The callbacks carry their own copy of the manifest or version, so a round reports on the
  // update it was started for. `silent` travels with them and decides at the end whether the modal
  // opens.
  driver_->beginRound(
      m, source,
      [self, m](std::uint64_t received, std::uint64_t expected) {
        if (self) self->handleRoundProgress(m, received, expected);
      },
      [self] {
        if (self) self->handleRoundVerifying();
      },
      [self, version = m.version, silent](KVInstallOutcome outcome) {
        if (self) self->handleRoundOutcome(version, silent, outcome);
      });
}

void KVUpdaterService::handleRoundProgress(const KVUpdateManifest& roundManifest, std::uint64_t received,
                                           std::uint64_t expected) {
  // An expected size of 0 means unknown, and the manifest's size is used. With 30 bytes received,
  // 0 expected and a manifest size of 120, progress is 0.25; 130 bytes would be capped at 1.0. If
  // both sizes are 0, progress stays 0 and no division takes place.
  const std::uint64_t total = expected != 0 ? expected : roundManifest.size;
  const double progress = total == 0 ? 0.0 : std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
  setPhase(KVUpdatePhase::downloading(progress, received, total));
}

void KVUpdaterService::handleRoundVerifying() { setPhase(KVUpdatePhase::of(Kind::verifying)); }

void KVUpdaterService::handleRoundOutcome(const QString& version, bool silent, KVInstallOutcome outcome) {
  switch (outcome.kind) {
    case KVInstallOutcome::Kind::ready:
      info(QStringLiteral("更新已下载并校验完成 version=") + version + QStringLiteral(" silent=") + flag(silent));
      handleReady(silent);
      return;
    // A failed verification ends the attempt without trying a mirror; only a failed download moves
    // on to the next source.
    case KVInstallOutcome::Kind::verifyFailed:
      log(KVLogLevel::warn, QStringLiteral("更新校验失败 version=") + version);
      phase_ = KVUpdatePhase::of(Kind::failedVerify);
      if (!silent) showUpdateModal_ = true;
      emit changed();
      return;
    // Opens the modal even after a silent download, unlike the other failures.
    case KVInstallOutcome::Kind::applyReverted:
      log(KVLogLevel::warn, QStringLiteral("更新套用失败并已回退 version=") + version);
      phase_ = KVUpdatePhase::of(Kind::failedApplyReverted);
      showUpdateModal_ = true;
      emit changed();
      return;
    case KVInstallOutcome::Kind::notInstallable: refuseSelfUpdate(silent); return;
    case KVInstallOutcome::Kind::downloadFailed:
      // The list still holds the source that just failed, so more than one entry means a spare is
      // left. With three sources the sizes seen are 3, 2 and 1: two failures switch source and the
      // third is reported.
      if (pendingSources_.size() > 1) {
        log(KVLogLevel::warn, QStringLiteral("更新下载源失败，切换备用源 version=") + version +
                                  QStringLiteral(" received=") + QString::number(outcome.received));
        pendingSources_.removeFirst();
        runDownloadRound(silent);
        return;
      }
      log(KVLogLevel::warn, QStringLiteral("更新下载失败 version=") + version + QStringLiteral(" received=") +
                                QString::number(outcome.received));
      phase_ = KVUpdatePhase::failedDownload(outcome.received);
      if (!silent) showUpdateModal_ = true;
      emit changed();
      return;
  }
}

// Used both before a download and when the driver reports notInstallable after a round. The phase
// carries the manifest so that the status text can name the version the user has to install by
// other means.
void KVUpdaterService::refuseSelfUpdate(bool silent) {
  if (!manifest_) return;
  const KVInstallPlace place = driver_->installPlace();
  log(KVLogLevel::warn, QStringLiteral("本程序无法自行更新，未下载 version=") + manifest_->version +
                            QStringLiteral(" origin=") + installOriginName(place.origin) + QStringLiteral(" folder=") +
                            place.folder + QStringLiteral(" silent=") + flag(silent));
  phase_ = KVUpdatePhase::selfUpdateUnavailable(*manifest_);
  if (!silent) showUpdateModal_ = true;
  emit changed();
}

void KVUpdaterService::handleReady(bool silent) {
  phase_ = KVUpdatePhase::of(Kind::readyToInstall);
  if (silent) {
    // Each new version gets one toast. If a later check leads to another silent round for the same
    // version, the phase becomes ready again without a second toast.
    if (manifest_ && manifest_->version != toastedVersion_) {
      toastedVersion_ = manifest_->version;
      showSilentReadyToast_ = true;
      info(QStringLiteral("silent 更新就绪 toast 展示 version=") + manifest_->version);
    }
    showUpdateModal_ = false;
  } else {
    showUpdateModal_ = true;
    info(QStringLiteral("更新就绪，展示重启引导 version=") + (manifest_ ? manifest_->version : QString()));
  }
  emit changed();
}

QString KVUpdaterService::statusText() const {
  using l10n::localizedString;
  switch (phase_.kind) {
    case Kind::found:
      return localizedString(QStringLiteral("desktop.updater.statusFound"), {displayVersion(phase_.manifest.version)});
    case Kind::downloading:
    case Kind::verifying: return localizedString(QStringLiteral("desktop.updater.statusUpdating"));
    case Kind::failedDownload:
    case Kind::failedVerify:
    case Kind::failedApplyReverted: return localizedString(QStringLiteral("desktop.updater.statusLastIncomplete"));
    case Kind::idle:
    case Kind::upToDate: return localizedString(QStringLiteral("desktop.updater.statusUpToDate"));
    case Kind::checking: return localizedString(QStringLiteral("desktop.updater.statusChecking"));
    case Kind::readyToInstall:
      // This phase is built from its kind alone and brings no manifest, so the version comes from
      // the stored one; without it a text that names no version is used.
      if (manifest_)
        return localizedString(QStringLiteral("desktop.updater.statusReady"), {displayVersion(manifest_->version)});
      return localizedString(QStringLiteral("desktop.updater.statusReadyFallback"));
    case Kind::selfUpdateUnavailable:
      return localizedString(QStringLiteral("desktop.updater.statusSelfUpdateUnavailable"),
                             {displayVersion(phase_.manifest.version)});
  }
  return {};
}

// Needs a forced manifest. An open modal then blocks in any phase; with the modal closed, the
// phases from the offer through download and verification to the failures still block. A package
// that is ready to install doesn't block once the modal is closed, nor do idle, checking and
// upToDate.
bool KVUpdaterService::isForcedBlocking() const {
  if (!manifest_ || !manifest_->isForced) return false;
  if (showUpdateModal_) return true;
  switch (phase_.kind) {
    case Kind::found:
    case Kind::downloading:
    case Kind::failedDownload:
    case Kind::verifying:
    case Kind::failedVerify:
    case Kind::failedApplyReverted:
    case Kind::selfUpdateUnavailable: return true;
    default: return false;
  }
}

}  // namespace kelvane
