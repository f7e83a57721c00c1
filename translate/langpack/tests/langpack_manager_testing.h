// A language-pack manager on its own rig: a temporary store and settings file, a virtual clock
// that is also its scheduler, a network monitor fed by the test, the fake pack storage on a
// loopback server with a catalog signed by a key made for the test, the manager's log lines, and a
// job runner that holds each job until the test ends it (or the manager cancels it).
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "fake_langpack_storage.h"
#include "langpack_manager.h"
#include "langpack_testing.h"
#include "network_monitor.h"
#include "preferences.h"

namespace kelvane {

inline void PrintTo(const LangPackState& state, std::ostream* os) {
  *os << "{kind " << int(state.kind) << " wait " << int(state.waitReason) << " needed " << state.needed << " interrupt "
      << int(state.interruptReason) << " received " << state.received << " total " << state.total << " disk "
      << state.diskBytes << "}";
}

}  // namespace kelvane

namespace kelvane::test {

using Job = LangPackManager::Job;
using JobOutcome = LangPackManager::JobOutcome;
using Origin = LangPackManager::Origin;
using Kind = LangPackState::Kind;
using Reason = LangPackState::WaitReason;

inline QString hex64(const QString& seed) {
  return QString::fromLatin1(QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).toHex());
}

struct TestLanguage {
  QString code;
  QString nameEn;
  std::optional<int> rank;
  int64_t fileSize = 0;  // unpacked size of each direction's one model file
  int64_t packSize = 0;  // its compressed size
};

// The languages of the rig's catalogs: each with a to- and a from-English direction of one model
// file, "en" listed as the pivot without directions.
inline std::vector<TestLanguage> standardLanguages() {
  return {{QStringLiteral("zh-Hans"), QStringLiteral("Chinese (Simplified)"), 1, 3000, 300},
          {QStringLiteral("ja"), QStringLiteral("Japanese"), 2, 2000, 200},
          {QStringLiteral("de"), QStringLiteral("German"), std::nullopt, 1000, 100},
          {QStringLiteral("fr"), QStringLiteral("French"), std::nullopt, 1500, 150}};
}

inline QString fileDigest(const QString& direction) { return hex64(direction + QStringLiteral("/file")); }
inline QString packDigest(const QString& direction) { return hex64(direction + QStringLiteral("/pack")); }

inline QByteArray catalogBytes(qint64 serial, const std::vector<TestLanguage>& languages) {
  QJsonArray list;
  QJsonObject directions;
  for (const TestLanguage& language : languages) {
    QJsonObject entry{{QStringLiteral("code"), language.code}, {QStringLiteral("name_en"), language.nameEn}};
    const QStringList ids{language.code + QStringLiteral("-en"), QStringLiteral("en-") + language.code};
    entry[QStringLiteral("directions")] = QJsonArray::fromStringList(ids);
    if (language.rank) entry[QStringLiteral("rank")] = *language.rank;
    list.append(entry);
    for (const QString& id : ids) {
      // A model file of the language's sizes and an empty vocabulary: the sizes stay the model's.
      QJsonArray files;
      for (const QString& role : {QStringLiteral("model"), QStringLiteral("vocab")}) {
        const bool model = role == QLatin1String("model");
        const QJsonObject pack{{QStringLiteral("compression"), QStringLiteral("gzip")},
                               {QStringLiteral("path"), id + QLatin1Char('/') + role + QStringLiteral(".gz")},
                               {QStringLiteral("size"), qint64(model ? language.packSize : 0)},
                               {QStringLiteral("sha256"), packDigest(id + role)}};
        files.append(QJsonObject{{QStringLiteral("role"), role},
                                 {QStringLiteral("size"), qint64(model ? language.fileSize : 0)},
                                 {QStringLiteral("sha256"), fileDigest(id + role)},
                                 {QStringLiteral("pack"), pack}});
      }
      const QJsonObject build{{QStringLiteral("build"), QStringLiteral("1.0.0+b1")},
                              {QStringLiteral("format"), QStringLiteral("bergamot-intgemm8-alphas")},
                              {QStringLiteral("min_abi"), 1},
                              {QStringLiteral("files"), files}};
      directions[id] = QJsonArray{build};
    }
  }
  list.append(QJsonObject{{QStringLiteral("code"), QStringLiteral("en")},
                          {QStringLiteral("name_en"), QStringLiteral("English")},
                          {QStringLiteral("directions"), QJsonArray()}});
  return QJsonDocument(QJsonObject{{QStringLiteral("schema"), 1},
                                   {QStringLiteral("serial"), serial},
                                   {QStringLiteral("languages"), list},
                                   {QStringLiteral("directions"), directions}})
      .toJson(QJsonDocument::Compact);
}

// Holds each job until the test sets its outcome; the job looks once a virtual second. An installed
// job records its language's directions, with their folders, in the store.
class FakeJobRunner {
 public:
  std::vector<Job> started;
  std::vector<QString> cancelled;
  std::map<QString, JobOutcome> outcomes;

  LangPackManager::JobRunner runner(VirtualClock& clock) {
    return [this, &clock](QPointer<LangPackManager> manager, Job job, KVCancelToken token) {
      return run(this, &clock, manager, job, token);
    };
  }

  static void install(LangPackManager& manager, const QString& code) {
    for (const QString& direction : manager.directions(code)) {
      LangPackStateFile::Direction entry;
      entry.build = QStringLiteral("1.0.0+b1");
      entry.dir = QStringLiteral("models/") + direction + QStringLiteral("/b1");
      QDir().mkpath(manager.store().root() + QLatin1Char('/') + entry.dir);
      writeAll(manager.store().root() + QLatin1Char('/') + entry.dir + QStringLiteral("/model.intgemm.alphas.bin"),
               "model");
      entry.installedAt = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
      const auto info = manager.info(code);
      entry.diskSize = info ? info->unpackedBytes / 2 : 5;
      entry.files.push_back({QStringLiteral("model"), QStringLiteral("model.intgemm.alphas.bin"), entry.diskSize,
                             fileDigest(direction + QStringLiteral("model"))});
      manager.recordInstalled(direction, entry);
    }
  }

 private:
  static QCoro::Task<JobOutcome> run(FakeJobRunner* self, VirtualClock* clock, QPointer<LangPackManager> manager,
                                     Job job, KVCancelToken token) {
    self->started.push_back(job);
    while (true) {
      co_await kelvane::pause(*clock, std::chrono::seconds(1), token);
      if (token.cancelled()) {
        self->cancelled.push_back(job.code);
        co_return LangPackManager::JobError::cancelled();
      }
      const auto found = self->outcomes.find(job.code);
      if (found == self->outcomes.end()) continue;
      const JobOutcome outcome = found->second;
      self->outcomes.erase(found);
      if (!outcome && manager) install(*manager, job.code);
      co_return outcome;
    }
  }
};

inline JobOutcome installedOutcome() { return std::nullopt; }
// A failure that the retry policy counts with `reason` (checksum and notFound only from their
// second time on).
inline JobOutcome failedOutcome(LangPackState::InterruptReason reason) {
  using Error = LangPackManager::JobError;
  using DownloadKind = LangPackDownloadError::Kind;
  switch (reason) {
    case LangPackState::InterruptReason::network: return Error::download(LangPackDownloadError::network("reset"));
    case LangPackState::InterruptReason::server:
      return Error::download(LangPackDownloadError::withStatus(DownloadKind::server, 503));
    case LangPackState::InterruptReason::notFound:
      return Error::download(LangPackDownloadError::withStatus(DownloadKind::notFound, 404));
    case LangPackState::InterruptReason::checksum:
      return Error::install(LangPackInstallError::of(LangPackInstallError::Kind::packHashMismatch), hex64("pack"));
    case LangPackState::InterruptReason::corrupt:
    case LangPackState::InterruptReason::io: return Error::io(QStringLiteral("disk"));
  }
  return Error::io(QStringLiteral("disk"));
}

// Another process holding the lock file, as flock(1) does, until the object goes.
class LockHolder {
 public:
  explicit LockHolder(const QString& folder) {
    QDir().mkpath(folder);
    process_.setWorkingDirectory(folder);
    process_.start(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral(".lock"), QStringLiteral("-c"),
                                             QStringLiteral("echo held; read line")});
    held_ = process_.waitForStarted(60000) && process_.waitForReadyRead(60000) &&
            process_.readLine().trimmed() == QByteArray("held");
  }
  ~LockHolder() {
    process_.closeWriteChannel();
    process_.waitForFinished(60000);
  }
  bool held() const { return held_; }

 private:
  QProcess process_;
  bool held_ = false;
};

class ManagerRig {
 public:
  ManagerRig() : server_(std::make_unique<FakeApiServer>()), storage_(*server_) {}
  // A refresh under way ends first; then the manager goes (its jobs end as it cancels them), and the
  // server stops before the storage it serves from.
  ~ManagerRig() {
    if (manager) waitFor([&] { return !manager->refreshing(); });
    manager.reset();
    server_.reset();
  }

  QTemporaryDir home;
  VirtualClock clock{WallTime(std::chrono::seconds(1800000000))};
  KVNetworkMonitor network;
  TestSigningKey key;
  FakeJobRunner runner;
  int64_t freeBytes = std::numeric_limits<int64_t>::max() / 2;
  std::vector<std::pair<KVLogLevel, QString>> lines;
  std::unique_ptr<LangPackManager> manager;

  FakeApiServer& server() { return *server_; }
  FakeLangPackStorage& storage() { return storage_; }
  QString storeRoot() const { return home.filePath(QStringLiteral("Translate")); }
  QString preferencesPath() const { return home.filePath(QStringLiteral("config/Kelvane.conf")); }
  Preferences preferences() const { return Preferences(preferencesPath()); }
  QUrl pointerUrl() { return QUrl(QString::fromStdString(storage_.baseUrl()) + QStringLiteral("latest.json")); }

  LangPackManager::Environment environment() {
    LangPackManager::Environment env;
    env.clock = &clock;
    env.scheduler = &clock;
    env.preferencesPath = preferencesPath();
    env.network = &network;
    env.pointerUrl = pointerUrl();
    env.signingKeys = key.table();
    env.preferredLanguages = [] { return QStringList{QStringLiteral("zh-Hans")}; };
    env.freeDiskBytes = [this] { return freeBytes; };
    env.runJob = runner.runner(clock);
    env.log = [this](KVLogLevel level, const QString& message) { lines.emplace_back(level, message); };
    return env;
  }

  LangPackManager& make() { return make(environment()); }
  // A manager started over a store that holds the served catalog of serial 10 in its cache.
  LangPackManager& startCached() {
    cache(serve(10));
    LangPackManager& made = make();
    made.start();
    return made;
  }
  LangPackManager& make(LangPackManager::Environment env) {
    manager = std::make_unique<LangPackManager>(storeRoot(), std::move(env));
    return *manager;
  }

  // Serves a catalog of `languages` with this serial behind a pointer signed by the rig's key;
  // answers the pointer's bytes and the catalog's.
  std::pair<QByteArray, QByteArray> serve(qint64 serial,
                                          const std::vector<TestLanguage>& languages = standardLanguages(),
                                          const QString& catalogPath = {}) {
    const QByteArray catalog = catalogBytes(serial, languages);
    QJsonObject pointer = signedPointer(key, catalog, serial);
    const QString path = catalogPath.isEmpty() ? QStringLiteral("catalogs/%1.json").arg(serial) : catalogPath;
    pointer[QStringLiteral("catalog")] = path;
    const QByteArray pointerBytes = toJson(pointer);
    storage_.setFile(path.toStdString(), catalog.toStdString());
    storage_.setFile("latest.json", pointerBytes.toStdString());
    return {pointerBytes, catalog};
  }

  // Writes the served pair into the store's cache, as a refresh before this run left it.
  void cache(const std::pair<QByteArray, QByteArray>& served) {
    QDir().mkpath(storeRoot() + QStringLiteral("/catalog"));
    writeAll(storeRoot() + QStringLiteral("/catalog/latest.json"), served.first);
    writeAll(storeRoot() + QStringLiteral("/catalog/current.json"), served.second);
  }

  // The manager's log so far, a line each (for a failed check's message).
  std::string logText() const {
    std::string text;
    for (const auto& line : lines) text += line.second.toStdString() + '\n';
    return text;
  }

  bool logged(const QString& text) const {
    return std::ranges::any_of(lines, [&](const auto& line) { return line.second == text; });
  }
  int loggedCount(const QString& prefix) const {
    return static_cast<int>(
        std::ranges::count_if(lines, [&](const auto& line) { return line.second.startsWith(prefix); }));
  }

  // Runs the event loop until `condition` holds (at most a minute: it bounds a hang only).
  static bool waitFor(const std::function<bool()>& condition) { return waitUntil(condition, 60000); }

  // Moves virtual time on in steps of a second, letting queued work run between them.
  void advance(std::chrono::seconds span) {
    for (auto done = std::chrono::seconds(0); done < span; done += std::chrono::seconds(1)) {
      clock.advance(std::chrono::seconds(1));
      QCoreApplication::processEvents();
    }
  }

  // Runs the idle check: 30 virtual seconds, then waits for its refresh to end.
  void passIdleCheck() {
    advance(std::chrono::seconds(30));
    waitFor([&] { return manager->idleStarted() && !manager->refreshing(); });
  }

 private:
  std::unique_ptr<FakeApiServer> server_;
  FakeLangPackStorage storage_;
};

}  // namespace kelvane::test
