// The language-pack manager: the one object that knows the catalog in use, the installed
// directions, one published state per language and the queue of download jobs, with the policies
// that start them (the start-up idle check, the daily refresh, network and offline-mode
// reactions). It lives on the application's thread; every delay runs on the injected Scheduler and
// Clock, every flow is a coroutine with a cancel token of its own. Another process holding the
// store's lock makes it read-only: it then writes no file at all and starts no job.
//
// The operations are grouped by concern in langpack_manager_*.cpp: start and policies (core),
// queries, state reconciliation, catalog refresh, and the job queue with the user's actions.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "cancel_token.h"
#include "clock.h"
#include "langpack_catalog.h"
#include "langpack_downloader.h"
#include "langpack_installer.h"
#include "langpack_store.h"
#include "langpack_verify.h"
#include "log.h"

namespace kelvane {

class KVNetworkMonitor;
class PreferencesWatch;

// The state of one language as the interface shows it. Only the fields of its kind are set; the
// others keep their defaults, so that equal states compare equal.
struct LangPackState {
  enum class Kind { waiting, downloading, interrupted, ready, notInstalled, verifying };
  enum class WaitReason { diskFull, pendingStart, metered, offline, queued, userPaused };
  enum class InterruptReason { network, server, checksum, corrupt, notFound, io };

  Kind kind = Kind::notInstalled;
  WaitReason waitReason = WaitReason::queued;
  int64_t needed = 0;  // waiting for disk space: the free bytes the download needs
  InterruptReason interruptReason = InterruptReason::network;
  std::optional<WallTime> retryAt;
  int64_t received = 0;
  int64_t total = 0;
  int64_t diskBytes = 0;  // ready
  bool operator==(const LangPackState&) const = default;

  static LangPackState waiting(WaitReason reason, int64_t received, int64_t total, int64_t needed = 0);
  static LangPackState downloading(int64_t received, int64_t total);
  static LangPackState interrupted(InterruptReason reason, std::optional<WallTime> retryAt, int64_t received,
                                   int64_t total);
  static LangPackState ready(int64_t diskBytes);
  static LangPackState notInstalled() { return {}; }
  static LangPackState verifying();
};

struct LangPackInfo {
  QString code;
  std::optional<QString> nameEn;
  QStringList directions;
  int64_t downloadBytes = 0;
  int64_t unpackedBytes = 0;
  bool operator==(const LangPackInfo&) const = default;
};

// The storage endpoint's pointer address: the preference "ai.kelvane.translate.langpackBaseURL.v1"
// when it is an https address (or http on the loopback interface), else the built-in host, with
// "/langpacks/v1/latest.json".
QUrl langPackPointerUrl();

class LangPackManager : public QObject {
  Q_OBJECT
 public:
  enum class Origin { user = 0, automatic = 1, upgrade = 2 };
  // None outside 0 to 2.
  static std::optional<Origin> originFromRaw(int raw);

  struct Job {
    QString code;
    Origin origin = Origin::user;
    bool meteredConfirmed = false;
    bool fromOverlay = false;
    WallTime enqueuedAt;
    bool operator==(const Job&) const = default;
  };

  enum class CatalogStatus { none, loading, ready, failed };

  struct DownloadPrecheck {
    enum class Kind { metered, diskFull, ok, offline, unlisted };
    Kind kind = Kind::ok;
    int64_t bytes = 0;  // metered: the download size; diskFull: the free bytes needed
    bool operator==(const DownloadPrecheck&) const = default;
  };

  // Why a job stopped, in the classes the retry policy tells apart. A download error carrying
  // `cancelled` is a cancellation, no failure.
  struct JobError {
    enum class Kind { noCandidate, download, install, io };
    Kind kind = Kind::io;
    QString text;  // noCandidate: the language or direction without a build; io: the message
    LangPackDownloadError downloadError;
    LangPackInstallError installError;
    QString packSha;  // install, and a download's: the pack concerned
    bool operator==(const JobError&) const = default;

    static JobError noCandidate(QString text);
    static JobError download(LangPackDownloadError error, QString packSha = {});
    static JobError install(LangPackInstallError error, QString packSha);
    static JobError io(QString text);
    static JobError cancelled();
    bool isCancelled() const;
    QString description() const;
  };
  // How a job's run ended: nothing on success.
  using JobOutcome = std::optional<JobError>;
  // Runs one job to its end, telling the manager its progress and the directions it installed. It
  // must end soon after `token` is cancelled. None: the manager's own runner (runJob).
  using JobRunner = std::function<QCoro::Task<JobOutcome>(QPointer<LangPackManager>, Job, KVCancelToken)>;

  // One file of a direction to install: copied from `reuse` (an installed file of the same digest)
  // when set, else unpacked from its pack in downloads/.
  struct FilePlan {
    LangPackCatalog::File file;
    std::optional<QString> reuse;
  };
  struct DirectionPlan {
    QString direction;
    LangPackCatalog::Build build;
    std::vector<FilePlan> files;
  };
  // renameat2(2) over two paths, answering 0 or the errno; tests put failures in its place.
  using RenameFunction = std::function<int(const QString& from, const QString& to, unsigned flags)>;

  struct Environment {
    const Clock* clock = &Clock::system();
    Scheduler* scheduler = &Scheduler::system();
    // The settings file read for the three preferences; empty: the user's.
    QString preferencesPath;
    // The network monitor to follow; none: one of the manager's own, started with the manager.
    KVNetworkMonitor* network = nullptr;
    QUrl pointerUrl;  // empty: langPackPointerUrl()
    LangPackSigningKeys signingKeys = catalogSigningKeys();
    std::function<QStringList()> preferredLanguages = systemPreferredLanguages;
    // Free bytes on the store's volume; none: the store's own answer.
    std::function<int64_t()> freeDiskBytes;
    // None: the manager's own (planning, downloads and installation).
    JobRunner runJob;
    // Where log lines go; none: the program's log, category "translate".
    std::function<void(KVLogLevel, const QString&)> log;
    std::chrono::milliseconds idleDelay{30000};
    std::chrono::milliseconds idleStep{15000};
    std::chrono::milliseconds idleMaxWait{300000};
    std::chrono::milliseconds refreshPeriod{86400000};
    std::chrono::milliseconds requestTimeout{15000};
    // None: the system's rename.
    RenameFunction renameForTesting;
    // Frees a loaded model of an installed folder before it is repaired; none: the local
    // translator's.
    std::function<void(const QString& folder)> evictModel;
  };

  LangPackManager(QString storeRoot, Environment environment, QObject* parent = nullptr);
  ~LangPackManager() override;

  // The process's manager over the user's store, made on first use.
  static LangPackManager& shared();

  // Published state.
  const std::optional<LangPackCatalog>& catalog() const { return catalog_; }
  CatalogStatus catalogStatus() const { return catalogStatus_; }
  const std::map<QString, LangPackState>& states() const { return states_; }
  const std::map<QString, LangPackStateFile::Direction>& installed() const { return installed_; }
  bool started() const { return started_; }
  bool readOnly() const { return readOnly_; }

  // Set before start: whether the foreground is busy (a compression runs); background work waits
  // while it is.
  std::function<bool()> foregroundBusy = [] { return false; };
  // Told when isBaseReady() changes.
  std::function<void()> onBaseReadinessChange;

  const LangPackStore& store() const { return *store_; }
  const QStringList& orderedCodes() const { return orderedCodes_; }
  const std::vector<Job>& jobs() const { return jobs_; }
  std::optional<Job> activeJob() const;
  const std::map<QString, Job>& interruptedJobs() const { return interruptedJobs_; }
  const std::map<QString, int>& attempts() const { return attempts_; }
  const std::set<QString>& paused() const { return paused_; }
  bool idleStarted() const { return idleStarted_; }
  bool refreshing() const { return refreshing_; }
  const std::optional<LangPackPointer>& pointer() const { return pointer_; }
  const std::optional<QByteArray>& pointerETag() const { return pointerETag_; }

  // --- core ---
  void start();
  QString baseLanguage() const;
  bool isBaseReady() const;
  std::set<QString> knownCodes() const;
  void rebuildOrderedCodes();
  bool noAutoDownloadOnMetered() const;
  bool offlineMode() const;
  void networkDidChange(bool satisfied, bool metered);
  void defaultsDidChange();
  void scheduleIdleCheck();
  void pumpQueue();

  // --- queries ---
  QStringList directions(const QString& code) const;
  bool isInstalled(const QString& direction) const;
  bool isReady(const QString& code) const;
  std::set<QString> readyCodes() const;
  std::set<QString> installedCodes() const;
  std::vector<LangPackCatalog::File> packFiles(const QString& code) const;
  LangPackInfo makeInfo(const LangPackCatalog::Language& language) const;
  std::vector<LangPackInfo> packInfos() const;
  std::optional<LangPackInfo> info(const QString& code) const;
  LangPackState state(const QString& code) const;
  int64_t diskBytes(const QString& code) const;
  int64_t installedDiskBytes() const;
  bool catalogUnavailable() const;
  int64_t downloadedBytes(const QString& code) const;
  DownloadPrecheck precheckDownload(const QString& code, bool meteredConfirmed) const;
  std::optional<LangPackState::WaitReason> waitReason(const Job& job, int64_t* needed = nullptr) const;

  // --- state reconciliation ---
  void recomputeStates();
  // Revocations, silent upgrades and the automatic download of the base language, after the idle
  // check, once a day and after each refresh.
  void reconcileBuilds();

  // --- catalog refresh ---
  void loadCachedCatalog();
  QCoro::Task<> refreshCatalog(std::chrono::seconds maxAge);
  QCoro::Task<> performCatalogRefresh();
  QCoro::Task<> refreshCatalogIfStale();

  // --- job queue and user actions ---
  static bool jobOrder(const Job& a, const Job& b);
  void enqueue(Job job);
  void preemptIfNeeded(const Job& job);
  void download(const QString& code, bool fromOverlay, bool meteredConfirmed);
  void startDownload(const QString& code);
  void pause(const QString& code);
  void resume(const QString& code);
  void retry(const QString& code);
  void resetRetry(const QString& code);
  void cancel(const QString& code);
  void removePartials(const QString& code);
  // The user's delete of a language. A read-only manager logs it and changes nothing.
  void deleteLanguage(const QString& code);
  void dropInstalledDirection(const QString& direction);
  void handleCorruptModel(const QString& direction);
  void reloadStateIfReadOnly();

  // --- job execution ---
  std::expected<std::vector<DirectionPlan>, JobError> planDirections(const QString& code) const;
  // Assembles one direction under staging/ and moves it into models/; any thread, no manager state.
  static std::expected<LangPackStateFile::Direction, JobError> installDirection(const DirectionPlan& plan,
                                                                                const LangPackStore& store,
                                                                                const RenameFunction& rename = {});
  // The same in two steps, so that a job places no direction before all of its directions are
  // assembled and verified: the staging folder holds the files and the manifest (and is removed
  // again when that fails), then it is moved into models/ (and removed when that fails).
  struct StagedDirection {
    QString direction;
    QString staging;
    LangPackStateFile::Direction record;  // without its installation time
  };
  static std::expected<StagedDirection, JobError> stageDirection(const DirectionPlan& plan, const LangPackStore& store);
  static std::expected<LangPackStateFile::Direction, JobError> placeDirection(const StagedDirection& staged,
                                                                              const LangPackStore& store,
                                                                              const RenameFunction& rename = {});
  static void discardStaged(const StagedDirection& staged);
  // The running job's state (not for an upgrade); `stamp` restarts the 0.2 s progress interval.
  void setJobState(const QString& code, const LangPackState& state, const Job& job, bool stamp);
  // --- for the job runner ---
  // The running job's progress (downloading or verifying); ignored for any other language.
  void publishRunningState(const QString& code, const LangPackState& state);
  // A direction the running job installed: kept in state.json and published.
  void recordInstalled(const QString& direction, const LangPackStateFile::Direction& entry);
  // The end of a run. An end of a job that is no longer the running one is ignored.
  void finishJob(const Job& job, std::uint64_t run, const JobOutcome& outcome);
  // Job runs that have not ended yet, a cancelled one that is still winding down included.
  int runsInFlight() const { return runsInFlight_; }

 signals:
  void catalogChanged();
  void catalogStatusChanged();
  void statesChanged();
  void installedChanged();
  void startedChanged();
  void readOnlyChanged();
  // A job of origin user or automatic installed its language.
  void readyEvent(const QString& code, bool fromOverlay);

 private:
  struct Active {
    Job job;
    KVCancelToken token;
    std::uint64_t run = 0;
  };

  void log(KVLogLevel level, const QString& message) const;
  QString text(const QString& key, const QStringList& arguments = {}) const;
  bool preference(const char* key, bool missing) const;
  void setPreference(const char* key, bool value);
  int64_t freeDiskBytes() const;
  void setCatalog(std::optional<LangPackCatalog> catalog);
  void setCatalogStatus(CatalogStatus status);
  void publishInstalled();
  // False when read-only or when the write failed (logged).
  bool saveStateFile();
  void cancelActive();
  void removeDirectionFolder(const QString& direction, const LangPackStateFile::Direction& entry);
  void startJob(const Job& job);
  QCoro::Task<> idleCheck(QPointer<LangPackManager> self, KVCancelToken token);
  QCoro::Task<> dailyLoop(QPointer<LangPackManager> self, KVCancelToken token);
  QCoro::Task<> runActive(QPointer<LangPackManager> self, Job job, KVCancelToken token, std::uint64_t run);
  QCoro::Task<> refreshThenPump(QPointer<LangPackManager> self);
  void refreshFailed(const QString& description);
  QCoro::Task<JobOutcome> runJob(QPointer<LangPackManager> self, Job job, KVCancelToken token, std::uint64_t run);
  QCoro::Task<std::optional<JobError>> downloadPackFile(QPointer<LangPackManager> self, LangPackCatalog::File file,
                                                        Job job, KVCancelToken token, int64_t done, int64_t total);
  QCoro::Task<> scheduleRetry(QPointer<LangPackManager> self, QString code, std::chrono::seconds delay,
                              KVCancelToken token);
  QCoro::Task<> refreshAfterNotFound(QPointer<LangPackManager> self);
  // Whether the running job, unless it is run `exceptRun`, needs this pack.
  bool activeJobUses(const QString& packSha, std::uint64_t exceptRun = 0) const;
  void removePackDownloads(const QString& packSha, std::uint64_t ownRun = 0);
  void keepUnchangedPointer(const LangPackPointer& pointer, const QByteArray& pointerBytes,
                            const std::optional<QByteArray>& tag);
  void publishCatalog(const LangPackPointer& pointer, const QByteArray& pointerBytes, const QByteArray& catalogBytes,
                      LangPackCatalog catalog, const std::optional<QByteArray>& tag);

  std::unique_ptr<LangPackStore> store_;
  Environment env_;
  QString preferencesPath_;
  std::unique_ptr<KVNetworkMonitor> ownNetwork_;
  KVNetworkMonitor* network_ = nullptr;
  PreferencesWatch* preferencesWatch_ = nullptr;

  std::optional<LangPackCatalog> catalog_;
  CatalogStatus catalogStatus_ = CatalogStatus::none;
  std::map<QString, LangPackState> states_;
  std::map<QString, LangPackStateFile::Direction> installed_;
  bool started_ = false;
  bool readOnly_ = false;

  QStringList orderedCodes_;
  LangPackStateFile stateFile_;
  std::optional<LangPackPointer> pointer_;
  std::optional<QByteArray> pointerETag_;
  std::optional<WallTime> lastCatalogFetch_;
  bool refreshing_ = false;
  std::vector<Job> jobs_;
  std::optional<Active> active_;
  std::uint64_t nextRun_ = 1;
  std::map<QString, Job> interruptedJobs_;
  std::map<QString, int> attempts_;
  std::map<QString, KVCancelToken> retryTimers_;
  std::set<QString> checksumRetried_, corruptRetried_, notFoundRetried_;
  std::set<QString> paused_;
  bool idleStarted_ = false;
  std::optional<KVCancelToken> idleToken_;
  std::optional<KVCancelToken> refreshToken_;
  // Cancelled when the manager goes, so that no flow waits on a timer after it.
  KVCancelToken lifetime_;
  bool lastOffline_ = false;
  bool lastBaseReady_ = false;
  int runsInFlight_ = 0;
  WallTime lastProgressPublish_{};
  // The packs of each job run by its run number, while it runs.
  std::map<std::uint64_t, std::set<QString>> runPacks_;
};

}  // namespace kelvane
