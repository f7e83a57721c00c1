// The catalog in use: loaded from the store's cache at start, refreshed from the storage endpoint
// with a conditional pointer request, fetched only when the pointer names another catalog, verified
// before anything is cached or published. A failed refresh leaves the catalog, the pointer, the
// entity tag and the cache files as they were, so that the next refresh asks again.
#include <QFile>

#include "api_transport.h"
#include "langpack_downloader.h"
#include "langpack_manager.h"

namespace kelvane {

namespace {

// Empty only when the file cannot be opened; a file with no content gives an empty array, which is
// left for the decoder to judge.
std::optional<QByteArray> readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

KVGetOptions requestOptions(std::chrono::milliseconds timeout, qint64 maxBytes) {
  KVGetOptions options;
  options.timeout = timeout;
  options.useCookies = false;
  options.maxBodyBytes = maxBytes;
  return options;
}

// Upper limits for the reply bodies: 1 MiB for the pointer and 64 MiB for the catalog.
constexpr qint64 kPointerMaxBytes = 1 << 20;
constexpr qint64 kCatalogMaxBytes = 64 << 20;

QString transportText(const KVNetworkError& error) {
  return LangPackDownloadError::network(error.message).description();
}

QString statusText(int status) {
  return LangPackDownloadError::withStatus(LangPackDownloadError::Kind::http, status).description();
}

}  // namespace

// Both cached files must be present, and the catalog must verify against the pointer, before any
// member changes. The entity tag is not restored, so the first request after a start is
// unconditional.
void LangPackManager::loadCachedCatalog() {
  const QString folder = store_->catalogFolder();
  const auto pointerBytes = readFile(folder + QStringLiteral("/latest.json"));
  if (!pointerBytes) return;
  const auto catalogBytes = readFile(folder + QStringLiteral("/current.json"));
  if (!catalogBytes) return;
  auto decoded = decodeLangPackPointer(*pointerBytes);
  // A pointer that fails to decode puts its error into the same result, so one check below covers
  // both failures. No earlier serial is passed here, unlike in the refresh.
  std::expected<LangPackCatalog, LangPackVerifyError> verified =
      decoded ? verifyCatalog(*catalogBytes, *decoded, std::nullopt, env_.signingKeys)
              : std::unexpected(decoded.error());
  if (!verified) {
    log(KVLogLevel::warn, text(QStringLiteral("desktop.langpack.mgrCacheInvalid"), {verified.error().description()}));
    return;
  }
  pointer_ = *decoded;
  setCatalog(std::move(*verified));
  setCatalogStatus(CatalogStatus::ready);
}

// Skips the request while a loaded catalog is younger than maxAge: with 3600 seconds, a fetch 3000
// seconds ago is fresh enough and one exactly 3600 seconds ago is not. Without a catalog the age
// is not considered.
QCoro::Task<> LangPackManager::refreshCatalog(std::chrono::seconds maxAge) {
  QPointer<LangPackManager> self(this);
  if (catalog_ && lastCatalogFetch_) {
    const auto age = env_.clock->now() - *lastCatalogFetch_;
    // A fetch time ahead of the clock (the clock set back) says nothing about the age.
    if (age >= std::chrono::seconds(0) && age < maxAge) co_return;
  }
  co_await performCatalogRefresh();
  if (!self) co_return;
  // Runs after a failed refresh too, since the catalog already in use may still have work for the
  // queue.
  reconcileBuilds();
  pumpQueue();
}

QCoro::Task<> LangPackManager::refreshCatalogIfStale() { return refreshCatalog(std::chrono::seconds(3600)); }

// Common end of the failure paths. A catalog already loaded keeps the status ready, and
// refreshing_ is released so that a later refresh can run.
void LangPackManager::refreshFailed(const QString& description) {
  setCatalogStatus(catalog_ ? CatalogStatus::ready : CatalogStatus::failed);
  log(KVLogLevel::warn, text(QStringLiteral("desktop.langpack.mgrRefreshFailed"), {description}));
  recomputeStates();
  refreshing_ = false;
}

// The pointer names the catalog already in use, so only the pointer and its tag are renewed. On
// disk the new pointer bytes are written beside the cached catalog, and only if both files were
// there; a failed write does not fail the refresh.
void LangPackManager::keepUnchangedPointer(const LangPackPointer& pointer, const QByteArray& pointerBytes,
                                           const std::optional<QByteArray>& tag) {
  pointer_ = pointer;
  pointerETag_ = tag;
  if (!readOnly_) {
    const auto cachedPointer = readFile(store_->catalogFolder() + QStringLiteral("/latest.json"));
    const auto cachedCatalog = readFile(store_->catalogFolder() + QStringLiteral("/current.json"));
    if (cachedPointer && cachedCatalog) (void)store_->writeCatalog(pointerBytes, *cachedCatalog);
  }
  setCatalogStatus(CatalogStatus::ready);
  refreshing_ = false;
}

void LangPackManager::publishCatalog(const LangPackPointer& pointer, const QByteArray& pointerBytes,
                                     const QByteArray& catalogBytes, LangPackCatalog catalog,
                                     const std::optional<QByteArray>& tag) {
  // A read-only manager changes no file: the owner caches what it fetches itself.
  if (!readOnly_) {
    // The cache is written before any member changes, so a failed write leaves the old catalog,
    // pointer and tag in use together.
    if (auto written = store_->writeCatalog(pointerBytes, catalogBytes); !written) {
      refreshFailed(written.error());
      return;
    }
  }
  pointer_ = pointer;
  pointerETag_ = tag;
  setCatalog(std::move(catalog));
  setCatalogStatus(CatalogStatus::ready);
  // This serial is handed to verifyCatalog at the next refresh. It is read from catalog_ because
  // the parameter has been moved from.
  stateFile_.catalogSerial = catalog_->serial;
  saveStateFile();
  log(KVLogLevel::info, text(QStringLiteral("desktop.langpack.mgrCatalogUpdated"),
                             {QString::number(catalog_->serial), QString::number(catalog_->languages.size())}));
  recomputeStates();
  refreshing_ = false;
}

// One refresh at a time. After refreshing_ is set, each way out must clear it, here or through
// refreshFailed, keepUnchangedPointer or publishCatalog; a path that forgot would block later
// refreshes. The exits after a destroyed manager have nothing left to clear.
QCoro::Task<> LangPackManager::performCatalogRefresh() {
  if (!started_ || offlineMode() || refreshing_) co_return;
  refreshing_ = true;
  QPointer<LangPackManager> self(this);
  if (!catalog_) setCatalogStatus(CatalogStatus::loading);

  KVGetOptions pointerOptions = requestOptions(env_.requestTimeout, kPointerMaxBytes);
  // The tag is sent only while a catalog is loaded, because a 304 reply brings no body and would
  // leave nothing to use.
  if (pointerETag_ && catalog_) pointerOptions.headers.append(qMakePair(QByteArray("If-None-Match"), *pointerETag_));
  const QUrl pointerUrl = env_.pointerUrl;
  auto reply = co_await httpGet(pointerUrl, pointerOptions);
  if (!self) co_return;
  if (!reply) {
    refreshFailed(transportText(reply.error()));
    co_return;
  }
  // Set for any HTTP reply whatever its status, but not for a transport failure; refreshCatalog
  // measures the age from this moment.
  lastCatalogFetch_ = env_.clock->now();
  if (reply->status == 304) {
    setCatalogStatus(catalog_ ? CatalogStatus::ready : CatalogStatus::failed);
    refreshing_ = false;
    co_return;
  }
  if (reply->status != 200) {
    refreshFailed(statusText(reply->status));
    co_return;
  }
  auto decoded = decodeLangPackPointer(reply->body);
  if (!decoded) {
    refreshFailed(decoded.error().description());
    co_return;
  }
  // The tag is kept only once this pointer's catalog is in use: a tag stored before a failed
  // catalog would make the server answer 304 and hold the process on the old catalog.
  const std::optional<QByteArray> tag = reply->etag;
  const QByteArray pointerBytes = reply->body;
  // Serial and hash must both match the pointer in use, and the loaded catalog must carry that
  // serial, before the larger catalog request is skipped.
  if (pointer_ && catalog_ && decoded->serial == pointer_->serial &&
      decoded->catalogSha256 == pointer_->catalogSha256 && catalog_->serial == pointer_->serial) {
    keepUnchangedPointer(*decoded, pointerBytes, tag);
    co_return;
  }
  // A relative address is resolved against the pointer's own: a pointer at p/latest.json that
  // names c7.json leads to p/c7.json. An empty name is kept apart because resolving it would give
  // the pointer's address back.
  const QUrl catalogUrl = decoded->catalog.isEmpty() ? QUrl() : pointerUrl.resolved(QUrl(decoded->catalog));
  if (!catalogUrl.isValid() || catalogUrl.isEmpty()) {
    refreshFailed(
        LangPackVerifyError::malformed(text(QStringLiteral("desktop.langpack.mgrCatalogAddress"))).description());
    co_return;
  }
  auto catalogReply = co_await httpGet(catalogUrl, requestOptions(env_.requestTimeout, kCatalogMaxBytes));
  if (!self) co_return;
  if (!catalogReply) {
    refreshFailed(transportText(catalogReply.error()));
    co_return;
  }
  if (catalogReply->status != 200) {
    refreshFailed(statusText(catalogReply->status));
    co_return;
  }
  auto verified = verifyCatalog(catalogReply->body, *decoded, stateFile_.catalogSerial, env_.signingKeys);
  if (!verified) {
    refreshFailed(verified.error().description());
    co_return;
  }
  // The bytes passed on for the cache are the ones just verified, so loadCachedCatalog can check
  // them against the same pointer at the next start.
  publishCatalog(*decoded, pointerBytes, catalogReply->body, std::move(*verified), tag);
}

}  // namespace kelvane
