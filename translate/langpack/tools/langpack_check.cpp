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
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "api_transport.h"
#include "langpack_catalog.h"
#include "langpack_downloader.h"
#include "langpack_installer.h"
#include "langpack_manager.h"
#include "langpack_store.h"
#include "langpack_verify.h"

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
    "       kelvane-langpack-check [--store FOLDER] [--public-key FILE] delete CODE");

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
  QString pointerUrl, storeRoot = LangPackStore::defaultRoot(), keyFile, code, deleted;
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
    else
      return fail(kUsage);
  }
  if (code.isEmpty() == deleted.isEmpty() || (!code.isEmpty() && pointerUrl.isEmpty())) return fail(kUsage);

  LangPackSigningKeys keys = catalogSigningKeys();
  if (!keyFile.isEmpty()) {
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read %1").arg(keyFile));
    keys[QStringLiteral("lp-2026-1")] = QString::fromLatin1(file.readAll().trimmed());
  }
  if (!deleted.isEmpty()) return deleteLanguage(storeRoot, keys, deleted);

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
