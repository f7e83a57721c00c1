// The updater: decides when to ask the API server for an update (launch, activation after 600 s,
// every 1800 s), turns the answer into a phase and the show-flags of the update surfaces under the
// silent, soft and force policies, keeps the user's choices, and runs the download rounds over the
// manifest's sources through its installing driver. All state lives on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include "clock.h"
#include "update_installing.h"
#include "update_manifest.h"

namespace kelvane {

struct KVUpdatePhase {
  enum class Kind {
    found,
    downloading,
    failedDownload,
    idle,
    checking,
    upToDate,
    verifying,
    readyToInstall,
    failedVerify,
    failedApplyReverted,
    // An update is offered, but this copy cannot replace itself (it does not run from the user
    // install): no download was started.
    selfUpdateUnavailable
  };
  Kind kind = Kind::idle;
  KVUpdateManifest manifest;   // found, selfUpdateUnavailable
  double progress = 0;         // downloading
  std::uint64_t received = 0;  // downloading, failedDownload
  std::uint64_t total = 0;     // downloading

  static KVUpdatePhase of(Kind kind) { return KVUpdatePhase{kind, {}, 0, 0, 0}; }
  static KVUpdatePhase found(const KVUpdateManifest& manifest) { return KVUpdatePhase{Kind::found, manifest, 0, 0, 0}; }
  static KVUpdatePhase downloading(double progress, std::uint64_t received, std::uint64_t total) {
    return KVUpdatePhase{Kind::downloading, {}, progress, received, total};
  }
  static KVUpdatePhase failedDownload(std::uint64_t received) {
    return KVUpdatePhase{Kind::failedDownload, {}, 0, received, 0};
  }
  static KVUpdatePhase selfUpdateUnavailable(const KVUpdateManifest& manifest) {
    return KVUpdatePhase{Kind::selfUpdateUnavailable, manifest, 0, 0, 0};
  }
  // "found(1.2.0)", "downloading(0.250,250/1000)", "failedDownload(0)", "idle", …
  QString logDescription() const;
  bool operator==(const KVUpdatePhase& other) const;
};

class KVUpdaterService : public QObject {
  Q_OBJECT
 public:
  // A missing driver is replaced by the program's own (UpdateFrameworkDriver). Reads the
  // preferences; starts no timer, observer or check.
  KVUpdaterService(KVUpdateFeed feed, QString channel, std::shared_ptr<KVUpdateInstalling> driver = nullptr,
                   const Clock& clock = Clock::system(), Scheduler& scheduler = Scheduler::system(),
                   QObject* parent = nullptr);
  ~KVUpdaterService() override;

  const KVUpdatePhase& phase() const { return phase_; }
  const std::optional<KVUpdateManifest>& manifest() const { return manifest_; }
  bool autoCheckEnabled() const { return autoCheckEnabled_; }
  bool offlineMode() const { return offlineMode_; }
  std::optional<WallTime> lastCheck() const { return lastCheck_; }
  bool showSilentReadyToast() const { return showSilentReadyToast_; }
  bool showSoftBanner() const { return showSoftBanner_; }
  bool showUpdateModal() const { return showUpdateModal_; }
  const std::optional<QString>& transientTip() const { return transientTip_; }
  const QList<QUrl>& pendingSources() const { return pendingSources_; }
  KVUpdateInstalling& driver() { return *driver_; }
  const KVUpdateInstalling& driver() const { return *driver_; }
  bool hasRecheckTimer() const { return recheckTimer_ != 0; }

  // Written by the views.
  void setAutoCheckEnabled(bool on);
  void setOfflineMode(bool on);
  void setShowSilentReadyToast(bool on);
  void setShowUpdateModal(bool on);
  void setTransientTip(std::optional<QString> tip);

  // Once, from the launch sequence: observes activation, arms the timer and checks unless offline
  // or automatic checks are off.
  void startupCheck();
  // The About pane's check button.
  void checkNow();
  QCoro::Task<> check(bool manual);

  void remindLater();
  void skipVersion();
  void updateNow();
  void retryDownload();
  void startDownload(bool silent);

  QString statusText() const;
  bool isForcedBlocking() const;

  // The triggers, public so that the activation observer and tests reach them.
  void recheckOnActivation();
  void recheckOnTimer();

 signals:
  void changed();

 private:
  void installActivationObserver();
  void rearmRecheckTimer();
  void scheduleRecheck();
  void haltForOffline();
  void recordCheck();
  void applyPolicy(const KVUpdateManifest& manifest, bool manual);
  void runDownloadRound(bool silent);
  void handleRoundProgress(const KVUpdateManifest& roundManifest, std::uint64_t received, std::uint64_t expected);
  void handleRoundVerifying();
  void handleRoundOutcome(const QString& version, bool silent, KVInstallOutcome outcome);
  void handleReady(bool silent);
  // This copy cannot replace itself: the phase says so, and no round runs.
  void refuseSelfUpdate(bool silent);
  void setPhase(KVUpdatePhase phase);
  void startCheckTask(bool manual);

  KVUpdateFeed feed_;
  QString channel_;
  std::shared_ptr<KVUpdateInstalling> driver_;
  const Clock& clock_;
  Scheduler& scheduler_;

  KVUpdatePhase phase_;
  std::optional<KVUpdateManifest> manifest_;
  bool autoCheckEnabled_;
  bool offlineMode_;
  std::optional<WallTime> lastCheck_;
  // When this run last asked the server, answered or not.
  std::optional<WallTime> lastAttempt_;
  bool showSilentReadyToast_ = false;
  bool showSoftBanner_ = false;
  bool showUpdateModal_ = false;
  std::optional<QString> transientTip_;
  std::optional<QString> toastedVersion_;
  QList<QUrl> pendingSources_;
  Scheduler::TaskId recheckTimer_ = 0;
  bool observingActivation_ = false;
};

}  // namespace kelvane
