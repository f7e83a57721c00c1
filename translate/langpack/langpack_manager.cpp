// The manager's start, its policies over time (idle check, daily loop), its reactions to the
// network and to preference changes, and the job pump.
#include "langpack_manager.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>

#include "api_transport.h"
#include "l10n.h"
#include "language_detector.h"
#include "natural_order.h"
#include "network_monitor.h"
#include "preferences.h"
#include "preferences_watch.h"

namespace kelvane {

namespace {

constexpr const char* kOfflineKey = "ai.kelvane.offlineMode.v1";
constexpr const char* kNoMeteredKey = "ai.kelvane.translate.noAutoDownloadOnMetered.v1";

QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

LangPackState LangPackState::waiting(WaitReason reason, int64_t received, int64_t total, int64_t needed) {
  LangPackState state;
  state.kind = Kind::waiting;
  state.waitReason = reason;
  state.needed = reason == WaitReason::diskFull ? needed : 0;
  state.received = received;
  state.total = total;
  return state;
}

LangPackState LangPackState::downloading(int64_t received, int64_t total) {
  LangPackState state;
  state.kind = Kind::downloading;
  state.received = received;
  state.total = total;
  return state;
}

LangPackState LangPackState::interrupted(InterruptReason reason, std::optional<WallTime> retryAt, int64_t received,
                                         int64_t total) {
  LangPackState state;
  state.kind = Kind::interrupted;
  state.interruptReason = reason;
  state.retryAt = retryAt;
  state.received = received;
  state.total = total;
  return state;
}

LangPackState LangPackState::ready(int64_t diskBytes) {
  LangPackState state;
  state.kind = Kind::ready;
  state.diskBytes = diskBytes;
  return state;
}

LangPackState LangPackState::verifying() {
  LangPackState state;
  state.kind = Kind::verifying;
  return state;
}

QUrl langPackPointerUrl() {
  QUrl base(QStringLiteral(KELVANE_LANGPACK_BASE_URL));
  const auto configured = Preferences::standard().string(QStringLiteral("ai.kelvane.translate.langpackBaseURL.v1"));
  if (configured) {
    const QUrl candidate(configured->trimmed());
    if (isPermittedRequestUrl(candidate)) base = candidate;
  }
  QString path = base.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  base.setPath(path + QStringLiteral("/langpacks/v1/latest.json"));
  base.setQuery(QString());
  base.setFragment(QString());
  return base;
}

std::optional<LangPackManager::Origin> LangPackManager::originFromRaw(int raw) {
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<Origin>(raw);
}

LangPackManager::LangPackManager(QString storeRoot, Environment environment, QObject* parent)
    : QObject(parent), store_(std::make_unique<LangPackStore>(std::move(storeRoot))), env_(std::move(environment)) {
  preferencesPath_ = env_.preferencesPath.isEmpty() ? Preferences::standard().filePath() : env_.preferencesPath;
  if (env_.network) {
    network_ = env_.network;
  } else {
    ownNetwork_ = std::make_unique<KVNetworkMonitor>();
    network_ = ownNetwork_.get();
  }
  if (env_.pointerUrl.isEmpty()) env_.pointerUrl = langPackPointerUrl();
  lastOffline_ = offlineMode();
  // A job's transfer and its installation run on the shared thread pool, which the application
  // waits for as it ends: the running job is cancelled as soon as the application quits, so that a
  // download does not hold the program open.
  if (QCoreApplication* application = QCoreApplication::instance())
    connect(application, &QCoreApplication::aboutToQuit, this, [this] {
      if (active_) active_->token.cancel();
    });
}

LangPackManager::~LangPackManager() {
  network_->onChange = nullptr;
  // Every flow resumes once, finds its token cancelled and ends; a job's end is ignored, so nothing
  // starts in its place.
  cancelActive();
  for (auto& [code, timer] : retryTimers_) timer.cancel();
  lifetime_.cancel();
}

LangPackManager& LangPackManager::shared() {
  static LangPackManager* manager = [] {
    Environment environment;
    // A program started by a test may shorten the start-up wait and trust the test's catalog key;
    // an ordinary run never reads these.
    if (qEnvironmentVariableIsSet("KELVANE_TEST_HOST")) {
      bool ok = false;
      const int idle = qEnvironmentVariableIntValue("KELVANE_LANGPACK_IDLE_SECONDS", &ok);
      if (ok && idle >= 0) environment.idleDelay = std::chrono::seconds(idle);
      const QString key = qEnvironmentVariable("KELVANE_LANGPACK_PUBLIC_KEY").trimmed();
      if (!key.isEmpty()) environment.signingKeys[QStringLiteral("lp-2026-1")] = key;
    }
    return new LangPackManager(LangPackStore::defaultRoot(), std::move(environment));
  }();
  return *manager;
}

std::optional<LangPackManager::Job> LangPackManager::activeJob() const {
  if (!active_) return std::nullopt;
  return active_->job;
}

void LangPackManager::log(KVLogLevel level, const QString& message) const {
  if (env_.log)
    env_.log(level, message);
  else
    appLog(level, message, QStringLiteral("translate"));
}

QString LangPackManager::text(const QString& key, const QStringList& arguments) const {
  return arguments.isEmpty() ? l10n::localizedString(key) : l10n::localizedString(key, arguments);
}

bool LangPackManager::preference(const char* key, bool missing) const {
  return Preferences(preferencesPath_).boolean(QLatin1String(key)).value_or(missing);
}

void LangPackManager::setPreference(const char* key, bool value) {
  Preferences(preferencesPath_).setBoolean(QLatin1String(key), value);
}

bool LangPackManager::offlineMode() const { return preference(kOfflineKey, false); }

bool LangPackManager::noAutoDownloadOnMetered() const { return preference(kNoMeteredKey, true); }

int64_t LangPackManager::freeDiskBytes() const {
  return env_.freeDiskBytes ? env_.freeDiskBytes() : store_->availableDiskBytes();
}

void LangPackManager::setCatalog(std::optional<LangPackCatalog> catalog) {
  catalog_ = std::move(catalog);
  rebuildOrderedCodes();
  emit catalogChanged();
}

void LangPackManager::setCatalogStatus(CatalogStatus status) {
  if (catalogStatus_ == status) return;
  catalogStatus_ = status;
  emit catalogStatusChanged();
}

void LangPackManager::publishInstalled() {
  if (installed_ == stateFile_.directions) return;
  installed_ = stateFile_.directions;
  emit installedChanged();
}

bool LangPackManager::saveStateFile() {
  if (readOnly_) return false;
  auto saved = store_->saveState(stateFile_);
  if (!saved) log(KVLogLevel::error, text(QStringLiteral("desktop.langpack.mgrStateWriteFailed"), {saved.error()}));
  return saved.has_value();
}

void LangPackManager::start() {
  if (started_) return;
  started_ = true;
  emit startedChanged();
  if (auto made = store_->ensureFolders(); !made)
    log(KVLogLevel::error, text(QStringLiteral("desktop.langpack.mgrFolderFailed"), {made.error()}));
  readOnly_ = !store_->tryLock();
  if (readOnly_) {
    emit readOnlyChanged();
    log(KVLogLevel::info, text(QStringLiteral("desktop.langpack.mgrReadOnly")));
  }
  const LangPackStateFile loaded = store_->loadState();
  stateFile_ = LangPackStateFile{1, loaded.catalogSerial, loaded.directions};
  publishInstalled();
  loadCachedCatalog();

  QPointer<LangPackManager> self(this);
  network_->onChange = [self](bool satisfied, bool metered) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, satisfied, metered] {
          if (self) self->networkDidChange(satisfied, metered);
        },
        Qt::QueuedConnection);
  };
  if (ownNetwork_) ownNetwork_->start();
  preferencesWatch_ = new PreferencesWatch(preferencesPath_, this);
  connect(preferencesWatch_, &PreferencesWatch::changed, this, &LangPackManager::defaultsDidChange,
          Qt::QueuedConnection);

  recomputeStates();
  scheduleIdleCheck();

  QStringList directions;
  for (const auto& [id, entry] : installed_) directions << QLatin1Char('"') + id + QLatin1Char('"');
  log(KVLogLevel::info, text(QStringLiteral("desktop.langpack.mgrStarted"),
                             {QLatin1Char('[') + directions.join(QStringLiteral(", ")) + QLatin1Char(']'),
                              baseLanguage(), yesNo(isBaseReady()), yesNo(readOnly_)}));
}

QString LangPackManager::baseLanguage() const {
  return LangPackCatalog::baseLanguage(catalog_, QStringLiteral("cn"), env_.preferredLanguages());
}

bool LangPackManager::isBaseReady() const { return started_ && isReady(baseLanguage()); }

std::set<QString> LangPackManager::knownCodes() const {
  std::set<QString> codes = installedCodes();
  if (catalog_)
    for (const auto& language : catalog_->languages) codes.insert(language.code);
  codes.insert(QStringLiteral("en"));
  return codes;
}

void LangPackManager::rebuildOrderedCodes() {
  orderedCodes_.clear();
  if (!catalog_) return;
  struct Entry {
    int64_t rank;
    QString name;
    QString code;
  };
  std::vector<Entry> entries;
  for (const auto& language : catalog_->languages) {
    if (language.code == QLatin1String("en")) continue;
    entries.push_back({language.rank.value_or(999),
                       languageDisplayName(language.code, l10n::appLanguageCode(), language.nameEn), language.code});
  }
  // Digits by value, case and accents not deciding (secondary strength), in the interface's locale.
  const KVNaturalOrder natural;
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (natural(a.name, b.name)) return true;
    if (natural(b.name, a.name)) return false;
    return a.code < b.code;
  });
  for (const Entry& entry : entries) orderedCodes_ << entry.code;
}

void LangPackManager::networkDidChange(bool satisfied, bool metered) {
  log(KVLogLevel::info, text(QStringLiteral("desktop.langpack.mgrNetwork"), {yesNo(satisfied), yesNo(metered)}));
  if (satisfied) {
    for (auto it = interruptedJobs_.begin(); it != interruptedJobs_.end();) {
      const LangPackState current = state(it->first);
      const bool transient = current.kind == LangPackState::Kind::interrupted &&
                             (current.interruptReason == LangPackState::InterruptReason::network ||
                              current.interruptReason == LangPackState::InterruptReason::server);
      if (!transient) {
        ++it;
        continue;
      }
      const QString code = it->first;
      attempts_.erase(code);
      if (auto timer = retryTimers_.find(code); timer != retryTimers_.end()) {
        timer->second.cancel();
        retryTimers_.erase(timer);
      }
      notFoundRetried_.erase(code);
      jobs_.push_back(it->second);
      it = interruptedJobs_.erase(it);
    }
  }
  // A lost network stops the running job at once and queues it again: it waits as offline and
  // resumes from its partial files when the network is back.
  const bool stop = !satisfied || (metered && noAutoDownloadOnMetered());
  if (stop && active_ && (!satisfied || !active_->job.meteredConfirmed)) {
    const Job job = active_->job;
    cancelActive();
    jobs_.push_back(job);
  }
  pumpQueue();
}

void LangPackManager::cancelActive() {
  if (!active_) return;
  const KVCancelToken token = active_->token;
  active_.reset();
  token.cancel();
}

void LangPackManager::defaultsDidChange() {
  const bool offline = offlineMode();
  if (offline == lastOffline_) {
    recomputeStates();
    return;
  }
  lastOffline_ = offline;
  log(KVLogLevel::info, text(offline ? QStringLiteral("desktop.langpack.mgrOfflineOn")
                                     : QStringLiteral("desktop.langpack.mgrOfflineOff")));
  if (offline && active_) {
    const Job job = active_->job;
    cancelActive();
    jobs_.push_back(job);
  } else if (!offline) {
    refreshThenPump(QPointer<LangPackManager>(this));
  }
  pumpQueue();
}

QCoro::Task<> LangPackManager::refreshThenPump(QPointer<LangPackManager> self) {
  co_await refreshCatalog(std::chrono::seconds(0));
  if (self) self->pumpQueue();
}

void LangPackManager::scheduleIdleCheck() {
  if (idleToken_) idleToken_->cancel();
  idleToken_ = KVCancelToken();
  idleCheck(QPointer<LangPackManager>(this), *idleToken_);
}

QCoro::Task<> LangPackManager::idleCheck(QPointer<LangPackManager> self, KVCancelToken token) {
  Scheduler& scheduler = *env_.scheduler;
  const KVCancelToken lifetime = lifetime_;
  const auto step = env_.idleStep;
  const auto maxWait = env_.idleMaxWait;
  lifetime.onCancel([token] { token.cancel(); });
  co_await kelvane::pause(scheduler, env_.idleDelay, token);
  if (token.cancelled() || !self) co_return;
  std::chrono::milliseconds waited{0};
  while (self && self->foregroundBusy() && waited < maxWait && !token.cancelled()) {
    co_await kelvane::pause(scheduler, step, token);
    if (token.cancelled()) co_return;
    waited += step;
  }
  if (!self || token.cancelled() || self->idleStarted_) co_return;
  self->idleStarted_ = true;
  self->log(KVLogLevel::info, self->text(QStringLiteral("desktop.langpack.mgrIdleStart")));
  co_await self->performCatalogRefresh();
  if (!self || token.cancelled()) co_return;
  self->reconcileBuilds();
  self->pumpQueue();
  if (self->refreshToken_) self->refreshToken_->cancel();
  self->refreshToken_ = KVCancelToken();
  lifetime.onCancel([refresh = *self->refreshToken_] { refresh.cancel(); });
  self->dailyLoop(self, *self->refreshToken_);
}

QCoro::Task<> LangPackManager::dailyLoop(QPointer<LangPackManager> self, KVCancelToken token) {
  Scheduler& scheduler = *env_.scheduler;
  const auto period = env_.refreshPeriod;
  while (!token.cancelled()) {
    co_await kelvane::pause(scheduler, period, token);
    if (token.cancelled() || !self) co_return;
    co_await self->performCatalogRefresh();
    if (token.cancelled() || !self) co_return;
    self->reconcileBuilds();
    self->pumpQueue();
  }
}

void LangPackManager::pumpQueue() {
  if (!started_ || readOnly_) return;
  if (active_ || !catalog_) {
    recomputeStates();
    return;
  }
  std::vector<Job> order = jobs_;
  std::stable_sort(order.begin(), order.end(), &LangPackManager::jobOrder);
  for (const Job& job : order) {
    if (waitReason(job)) continue;
    std::erase_if(jobs_, [&](const Job& queued) { return queued.code == job.code; });
    startJob(job);
    recomputeStates();
    return;
  }
  recomputeStates();
}

}  // namespace kelvane
