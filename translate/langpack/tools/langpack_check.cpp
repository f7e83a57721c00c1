// kelvane-langpack-check: one language's packs fetched, verified and unpacked into a store, as the
// pack manager will do it, for trying the storage endpoint by hand.
//   kelvane-langpack-check --pointer URL [--store FOLDER] [--public-key FILE] fetch CODE
// reads the pointer, verifies its catalog (with the key of FILE, base64 DER, in place of the
// built-in one), downloads each pack of CODE's directions with resumption, checks its digest,
// unpacks it with its size and digest checks into staging, and only then moves the direction into
// models/ and records it in state.json. It prints one line per installed file in sha256sum's form
// ("<digest>  <path below the store>"), or what stopped it, and exits 1 then.
//   kelvane-langpack-check [--store FOLDER] [--public-key FILE] delete CODE
// deletes CODE's installed directions through the pack manager, as the settings do. While another
// process (the running program) manages the store, the manager is read-only: the tool says so,
// changes nothing and exits 1.
//
// The next three drive the pack manager itself, as the settings pane does, and print one line per
// change of a language's state ("de downloading 1048576/5242880"); the manager's log lines go to
// standard error. The pointer is --pointer URL, else the program's own address.
//   kelvane-langpack-check [--pointer URL] [--store FOLDER] [--public-key FILE] download CODE
//   kelvane-langpack-check [--pointer URL] [--store FOLDER] [--public-key FILE] retry CODE
// refresh the catalog, ask for CODE as the user does (download, or retry after an interruption)
// and wait: exit 0 once CODE is ready, 1 when it is interrupted (the line says why and when the
// manager would retry), or when the request cannot be made (not listed, offline, read-only).
//   kelvane-langpack-check [--store FOLDER] [--public-key FILE] status
// prints the catalog in use, every language with its state and size, and the installed directions
// with their build and folder, as this process's manager sees them.
//   kelvane-langpack-check [--pointer URL] [--store FOLDER] [--public-key FILE] [--idle SECONDS] watch
// runs the manager as the program does, its start-up idle check after SECONDS (30 when not given):
// the catalog refresh, revocations, silent upgrades and the base language's download, and prints
// every state change until that work is done and no job is queued or running.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "api_transport.h"
#include "langpack_catalog.h"
#include "langpack_downloader.h"
#include "langpack_installer.h"
#include "langpack_manager.h"
#include "langpack_store.h"
#include "langpack_verify.h"
#include "leak_check.h"

using namespace kelvane;

namespace {

int fail(const QString& message) {
  std::fprintf(stderr, "kelvane-langpack-check: %s\n", qPrintable(message));
  return 1;
}

std::optional<QByteArray> fetch(const QUrl& url, QString* error) {
  KVGetOptions options;
  options.useCookies = false;
  options.maxBodyBytes = 8 << 20;
  auto reply = QCoro::waitFor(httpGet(url, options));
  if (!reply) {
    *error = reply.error().message;
    return std::nullopt;
  }
  if (reply->status != 200) {
    *error = QStringLiteral("HTTP %1 for %2").arg(reply->status).arg(url.toString());
    return std::nullopt;
  }
  return reply->body;
}

const QString kUsage = QStringLiteral(
    "usage: kelvane-langpack-check --pointer URL [--store FOLDER] [--public-key FILE] fetch CODE\n"
    "       kelvane-langpack-check [--store FOLDER] [--public-key FILE] delete CODE\n"
    "       kelvane-langpack-check [--pointer URL] [--store FOLDER] [--public-key FILE] download|retry CODE\n"
    "       kelvane-langpack-check [--store FOLDER] [--public-key FILE] status\n"
    "       kelvane-langpack-check [--pointer URL] [--store FOLDER] [--public-key FILE] [--idle SECONDS] watch");

void printLine(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

QString isoTime(WallTime moment) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

// One language's state as a line: the case, then what the pane shows with it.
QString stateText(const QString& code, const LangPackState& state) {
  using Kind = LangPackState::Kind;
  static const char* const waitReasons[] = {"diskFull", "pendingStart", "metered", "offline", "queued", "userPaused"};
  static const char* const interruptReasons[] = {"network", "server", "checksum", "corrupt", "notFound", "io"};
  const QString bytes = QStringLiteral("%1/%2").arg(state.received).arg(state.total);
  switch (state.kind) {
    case Kind::waiting:
      return QStringLiteral("%1 waiting %2 %3").arg(code, QLatin1String(waitReasons[int(state.waitReason)]), bytes);
    case Kind::downloading: return QStringLiteral("%1 downloading %2").arg(code, bytes);
    case Kind::interrupted:
      return QStringLiteral("%1 interrupted %2 %3 %4")
          .arg(code, QLatin1String(interruptReasons[int(state.interruptReason)]), bytes,
               state.retryAt ? QStringLiteral("retry at ") + isoTime(*state.retryAt)
                             : QStringLiteral("no automatic retry"));
    case Kind::ready: return QStringLiteral("%1 ready %2 bytes on disk").arg(code).arg(state.diskBytes);
    case Kind::notInstalled: return QStringLiteral("%1 notInstalled").arg(code);
    case Kind::verifying: return QStringLiteral("%1 verifying").arg(code);
  }
  return code;
}

LangPackManager::Environment managerEnvironment(const LangPackSigningKeys& keys, const QString& pointerUrl) {
  LangPackManager::Environment environment;
  environment.signingKeys = keys;
  if (!pointerUrl.isEmpty()) environment.pointerUrl = QUrl(pointerUrl);
  environment.log = [](KVLogLevel, const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    std::fflush(stderr);
  };
  return environment;
}

// Prints a line for every language whose state changed since the last call (`code` alone when
// set); a language that leaves the table reads as notInstalled.
class StatePrinter {
 public:
  StatePrinter(const LangPackManager& manager, QString code) : manager_(manager), code_(std::move(code)) {}
  void print() {
    std::set<QString> codes;
    for (const auto& [code, state] : manager_.states()) codes.insert(code);
    for (const auto& [code, state] : printed_) codes.insert(code);
    for (const QString& code : codes) {
      if (!code_.isEmpty() && code != code_) continue;
      const LangPackState state = manager_.state(code);
      const auto found = printed_.find(code);
      if (found != printed_.end() && found->second == state) continue;
      printed_[code] = state;
      printLine(stateText(code, state));
    }
  }

 private:
  const LangPackManager& manager_;
  QString code_;
  std::map<QString, LangPackState> printed_;
};

// download and retry: the user's request for one language, followed to its end.
int requestLanguage(const QString& storeRoot, const LangPackSigningKeys& keys, const QString& pointerUrl,
                    const QString& code, bool retry) {
  LangPackManager manager(storeRoot, managerEnvironment(keys, pointerUrl));
  manager.start();
  if (manager.readOnly())
    return fail(QStringLiteral("read-only: another process manages %1; nothing was asked for").arg(storeRoot));
  QCoro::waitFor(manager.performCatalogRefresh());
  if (!manager.catalog()) return fail(QStringLiteral("no catalog: nothing to download from"));
  switch (manager.precheckDownload(code, true).kind) {
    case LangPackManager::DownloadPrecheck::Kind::unlisted:
      return fail(QStringLiteral("the catalog has no language %1").arg(code));
    case LangPackManager::DownloadPrecheck::Kind::offline: return fail(QStringLiteral("offline mode is on"));
    case LangPackManager::DownloadPrecheck::Kind::diskFull:
      return fail(QStringLiteral("not enough free disk space for %1").arg(code));
    default: break;
  }
  StatePrinter printer(manager, code);
  QEventLoop loop;
  int status = -1;
  const auto look = [&] {
    printer.print();
    if (status >= 0) return;
    const LangPackState state = manager.state(code);
    const bool running = manager.activeJob() && manager.activeJob()->code == code;
    if (state.kind == LangPackState::Kind::ready && !running)
      status = 0;
    else if (state.kind == LangPackState::Kind::interrupted && !running)
      status = 1;
    if (status >= 0) QTimer::singleShot(0, &loop, [&] { loop.quit(); });
  };
  QObject::connect(&manager, &LangPackManager::statesChanged, &loop, look);
  QObject::connect(&manager, &LangPackManager::installedChanged, &loop, look);
  if (retry)
    manager.retry(code);
  else
    manager.download(code, false, true);
  look();
  if (status < 0) loop.exec();
  return status;
}

int printStatus(const QString& storeRoot, const LangPackSigningKeys& keys) {
  LangPackManager manager(storeRoot, managerEnvironment(keys, {}));
  manager.start();
  if (manager.readOnly()) printLine(QStringLiteral("read-only: another process manages %1").arg(storeRoot));
  if (const auto& catalog = manager.catalog())
    printLine(QStringLiteral("catalog serial %1, %2 languages").arg(catalog->serial).arg(catalog->languages.size()));
  else
    printLine(QStringLiteral("no catalog"));
  for (const LangPackInfo& info : manager.packInfos())
    printLine(
        stateText(info.code, manager.state(info.code)) +
        QStringLiteral(" (download %1 bytes, %2 bytes unpacked)").arg(info.downloadBytes).arg(info.unpackedBytes));
  for (const auto& [direction, entry] : manager.installed())
    printLine(QStringLiteral("installed %1 build %2 in %3").arg(direction, entry.build, entry.dir));
  return 0;
}

int watch(const QString& storeRoot, const LangPackSigningKeys& keys, const QString& pointerUrl, int idleSeconds) {
  LangPackManager::Environment environment = managerEnvironment(keys, pointerUrl);
  if (idleSeconds >= 0) environment.idleDelay = std::chrono::seconds(idleSeconds);
  LangPackManager manager(storeRoot, std::move(environment));
  StatePrinter printer(manager, {});
  QEventLoop loop;
  QObject::connect(&manager, &LangPackManager::statesChanged, &loop, [&] { printer.print(); });
  QObject::connect(&manager, &LangPackManager::installedChanged, &loop, [&] {
    for (const auto& [direction, entry] : manager.installed())
      printLine(QStringLiteral("installed %1 build %2").arg(direction, entry.build));
  });
  manager.start();
  if (manager.readOnly())
    return fail(QStringLiteral("read-only: another process manages %1; nothing would run").arg(storeRoot));
  printer.print();
  // Done once the idle work ran and nothing is refreshing, queued, running or still installing.
  QTimer settled;
  QObject::connect(&settled, &QTimer::timeout, &loop, [&] {
    if (manager.idleStarted() && !manager.refreshing() && !manager.activeJob() && manager.jobs().empty() &&
        manager.runsInFlight() == 0)
      loop.quit();
  });
  settled.start(100);
  loop.exec();
  printer.print();
  return 0;
}

int deleteLanguage(const QString& storeRoot, const LangPackSigningKeys& keys, const QString& code) {
  LangPackManager::Environment environment;
  environment.signingKeys = keys;
  // Nothing may run a job here; the log lines go to the terminal.
  environment.log = [](KVLogLevel, const QString& message) { std::fprintf(stderr, "%s\n", qPrintable(message)); };
  LangPackManager manager(storeRoot, environment);
  manager.start();
  if (manager.readOnly())
    return fail(QStringLiteral("read-only: another process manages %1; nothing was deleted").arg(storeRoot));
  const QStringList directions = manager.directions(code);
  const bool installed =
      std::ranges::any_of(directions, [&](const QString& direction) { return manager.isInstalled(direction); });
  if (!installed) return fail(QStringLiteral("%1 is not installed in %2").arg(code, storeRoot));
  manager.deleteLanguage(code);
  std::printf("deleted %s\n", qPrintable(code));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  QString pointerUrl, storeRoot = LangPackStore::defaultRoot(), keyFile, code, deleted, command, requested;
  int idleSeconds = -1;
  const QStringList arguments = app.arguments().mid(1);
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (a == QStringLiteral("--pointer") && hasValue)
      pointerUrl = arguments[++i];
    else if (a == QStringLiteral("--store") && hasValue)
      storeRoot = arguments[++i];
    else if (a == QStringLiteral("--public-key") && hasValue)
      keyFile = arguments[++i];
    else if (a == QStringLiteral("fetch") && hasValue)
      code = arguments[++i];
    else if (a == QStringLiteral("delete") && hasValue)
      deleted = arguments[++i];
    else if ((a == QStringLiteral("download") || a == QStringLiteral("retry")) && hasValue && command.isEmpty()) {
      command = a;
      requested = arguments[++i];
    } else if ((a == QStringLiteral("status") || a == QStringLiteral("watch")) && command.isEmpty())
      command = a;
    else if (a == QStringLiteral("--idle") && hasValue) {
      bool ok = false;
      idleSeconds = arguments[++i].toInt(&ok);
      if (!ok || idleSeconds < 0) return fail(kUsage);
    } else
      return fail(kUsage);
  }
  const int commands = int(!code.isEmpty()) + int(!deleted.isEmpty()) + int(!command.isEmpty());
  if (commands != 1 || (!code.isEmpty() && pointerUrl.isEmpty())) return fail(kUsage);

  LangPackSigningKeys keys = catalogSigningKeys();
  if (!keyFile.isEmpty()) {
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read %1").arg(keyFile));
    keys[QStringLiteral("lp-2026-1")] = QString::fromLatin1(file.readAll().trimmed());
  }
  if (!deleted.isEmpty()) return deleteLanguage(storeRoot, keys, deleted);
  if (command == QStringLiteral("download") || command == QStringLiteral("retry"))
    return requestLanguage(storeRoot, keys, pointerUrl, requested, command == QStringLiteral("retry"));
  if (command == QStringLiteral("status")) return printStatus(storeRoot, keys);
  if (command == QStringLiteral("watch")) return watch(storeRoot, keys, pointerUrl, idleSeconds);

  LangPackStore store(storeRoot);
  if (auto made = store.ensureFolders(); !made) return fail(made.error());
  if (!store.tryLock()) return fail(QStringLiteral("another process manages %1").arg(storeRoot));
  LangPackStateFile state = store.loadState();

  QString error;
  const QUrl pointerAddress(pointerUrl);
  const auto pointerBytes = fetch(pointerAddress, &error);
  if (!pointerBytes) return fail(error);
  const auto pointer = decodeLangPackPointer(*pointerBytes);
  if (!pointer) return fail(pointer.error().description());
  const QUrl catalogAddress = pointerAddress.resolved(QUrl(pointer->catalog));
  const auto catalogBytes = fetch(catalogAddress, &error);
  if (!catalogBytes) return fail(error);
  const auto catalog = verifyCatalog(*catalogBytes, *pointer, state.catalogSerial, keys);
  if (!catalog) return fail(catalog.error().description());
  if (auto written = store.writeCatalog(*pointerBytes, *catalogBytes); !written) return fail(written.error());
  state.catalogSerial = catalog->serial;

  const auto language = std::ranges::find(catalog->languages, code, &LangPackCatalog::Language::code);
  if (language == catalog->languages.end()) return fail(QStringLiteral("the catalog has no language %1").arg(code));
  if (pointer->fileBases.isEmpty()) return fail(QStringLiteral("the pointer names no file base"));
  const QUrl fileBase = pointerAddress.resolved(QUrl(pointer->fileBases.first()));

  for (const QString& direction : language->directions) {
    if (!isSafeDirectionId(direction)) return fail(QStringLiteral("rejected direction id \"%1\"").arg(direction));
    const auto build = catalog->usableBuild(direction);
    if (!build) return fail(QStringLiteral("no usable build for %1").arg(direction));
    const QString token = buildFolderToken(build->build);
    const QString staging =
        store.stagingFolder() + QLatin1Char('/') + direction + QLatin1Char('-') + token + QStringLiteral(".tmp");
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(staging).toStdString(), ignored);
    if (!QDir().mkpath(staging)) return fail(QStringLiteral("cannot make %1").arg(staging));

    LangPackStateFile::Direction entry{
        build->build, QStringLiteral("models/%1/%2").arg(direction, token), 0, QDateTime::currentDateTimeUtc(), {}};
    entry.installedAt.setTime(
        QTime(entry.installedAt.time().hour(), entry.installedAt.time().minute(), entry.installedAt.time().second()));
    for (const LangPackCatalog::File& file : build->files) {
      const QString name = file.pack.sha256.toLower();
      const auto part = store.partPath(name), meta = store.partMetaPath(name), done = store.downloadPath(name);
      if (!part || !meta || !done) return fail(QStringLiteral("rejected pack name \"%1\"").arg(file.pack.sha256));
      const auto url = packUrl(fileBase, file.pack.path);
      if (!url) return fail(QStringLiteral("rejected pack path \"%1\"").arg(file.pack.path));
      LangPackDownloader downloader;
      if (auto got = downloader.download({*url, *part, *meta, file.pack.size, false, true}); !got)
        return fail(got.error().description());
      if (!QFile::remove(*done) && QFile::exists(*done)) return fail(QStringLiteral("cannot replace %1").arg(*done));
      if (!QFile::rename(*part, *done)) return fail(QStringLiteral("cannot move %1").arg(*part));
      QFile::remove(*meta);
      const auto digest = sha256Hex(*done);
      if (!digest) return fail(digest.error().description());
      if (*digest != name) {
        store.removePartials(name);
        return fail(QStringLiteral("hash mismatch: %1")
                        .arg(LangPackInstallError::of(LangPackInstallError::Kind::packHashMismatch).description()));
      }
      const QString installedName = modelFileNames().at(file.role);
      if (auto unpacked = gunzipVerify(*done, staging + QLatin1Char('/') + installedName, file.sha256, file.size);
          !unpacked)
        return fail(QStringLiteral("unpacking %1: %2").arg(installedName, unpacked.error().description()));
      store.removePartials(name);
      entry.files.push_back({file.role, installedName, file.size, file.sha256.toLower()});
      entry.diskSize += file.size;
    }
    const QString target = store.root() + QLatin1Char('/') + entry.dir;
    QDir().mkpath(QFileInfo(target).absolutePath());
    std::filesystem::remove_all(QFile::encodeName(target).toStdString(), ignored);
    if (!QDir().rename(staging, target)) return fail(QStringLiteral("cannot move %1 into place").arg(staging));
    for (const auto& installed : entry.files)
      std::printf("%s  %s/%s\n", qPrintable(installed.sha256), qPrintable(entry.dir), qPrintable(installed.name));
    state.directions[direction] = entry;
  }
  if (auto saved = store.saveState(state); !saved) return fail(saved.error());
  return 0;
}
