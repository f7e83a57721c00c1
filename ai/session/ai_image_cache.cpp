/*
 * Keeps delivered images and conversation records under one root folder: image files in img/
 * described by index.json, a turn file per conversation in sessions/, the conversation list in
 * sessions.json and the owner key in owner. A load answers from disk when it can; otherwise it
 * fetches, stores and trims by last access. Its disk work runs on pool threads, so index_ is
 * changed under lock_, and readIndex, sweep, removeEntry, trim and saveIndex expect the caller to
 * hold that lock. The constructor reads the index before sweeping, since the sweep deletes image
 * files the index does not name.
 */
#include "ai_image_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ftw.h>
#include <algorithm>
#include <cmath>

#include "ai_vector_files.h"
#include "api_transport.h"
#include "durable_file.h"
#include "text_units.h"

namespace kelvane {
namespace {

const QString kAllowed = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-");

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Unlinks a regular file; a link, a folder or anything else stays.
void unlinkRegular(const QString& path) {
  struct stat st {};
  const QByteArray name = native(path);
  if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(name.constData());
}

// Writes through a temporary file; answers whether the file is in place.
bool writeDurably(const QByteArray& data, const QString& target) {
  return durable_file::write(durable_file::Steps::live(), data, target, durable_file::Placement::replace,
                             durable_file::freshAttributes(), QLatin1String(AIImageCache::kTemporaryPrefix))
      .has_value();
}

std::optional<QByteArray> readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

int removeNode(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  // Zero tells nftw to go on, so one node that cannot be removed does not end the walk.
  return 0;
}

QJsonObject entryJson(const AIImageCache::Entry& entry) {
  QJsonObject object{{QLatin1String("bytes"), entry.bytes}, {QLatin1String("lastAccess"), entry.lastAccess}};
  if (entry.expiresAt) object.insert(QLatin1String("expiresAt"), *entry.expiresAt);
  if (entry.sessionId) object.insert(QLatin1String("sessionId"), *entry.sessionId);
  return object;
}

std::optional<qint64> wholeNumber(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  // JSON numbers arrive as doubles. Up to 9.0e15, just under 2^53, each whole number has an exact
  // double, so the cast loses nothing; 1.5 or 1e16 gives none.
  if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > 9.0e15) return std::nullopt;
  return static_cast<qint64>(number);
}

std::optional<AIImageCache::Entry> entryFrom(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  AIImageCache::Entry entry;
  const auto bytes = wholeNumber(object.value(QLatin1String("bytes")));
  if (!bytes || *bytes < 0) return std::nullopt;
  entry.bytes = *bytes;
  const QJsonValue access = object.value(QLatin1String("lastAccess"));
  if (!access.isDouble() || !std::isfinite(access.toDouble())) return std::nullopt;
  entry.lastAccess = access.toDouble();
  const QJsonValue expires = object.value(QLatin1String("expiresAt"));
  // A missing or null expiry is allowed, but one of the wrong kind, such as 12.5 or a string,
  // rejects the whole entry. readIndex then skips it and the sweep deletes its file.
  if (!expires.isUndefined() && !expires.isNull()) {
    entry.expiresAt = wholeNumber(expires);
    if (!entry.expiresAt) return std::nullopt;
  }
  const QJsonValue session = object.value(QLatin1String("sessionId"));
  if (session.isString())
    entry.sessionId = session.toString();
  else if (!session.isUndefined() && !session.isNull())
    return std::nullopt;
  return entry;
}

AIClientError failedStatus(int status) {
  AIErrorBody body;
  // Also reached for a 2xx reply with an empty body: a 200 without bytes becomes an api error of
  // status 200 with the code "generic".
  body.error = status == 404 ? QStringLiteral("not_found") : QStringLiteral("generic");
  return AIClientError::api(status, std::move(body), std::nullopt);
}

QCoro::Task<std::expected<AIFetchReply, AIClientError>> fetchLive(QUrl url, AIImageFetcher::Options options) {
  // The declared length is told before the head's check, which then stops an over-long body at once.
  auto tooLong = std::make_shared<bool>(false);
  // The 200 is reported only if the transfer fails as too large before a head has set the real
  // status.
  auto status = std::make_shared<int>(200);
  KVGetOptions get;
  get.timeout = options.timeout;
  get.maxBodyBytes = options.maxBodyBytes;
  get.onLength = [tooLong, limit = options.maxBodyBytes](qint64 length) { *tooLong = length > limit; };
  get.onHeaders = [tooLong, status](const KVGetReply& head) {
    *status = head.status;
    return !*tooLong;
  };
  const std::expected<KVGetReply, KVNetworkError> reply = co_await httpGet(std::move(url), std::move(get));
  if (reply) co_return AIFetchReply{reply->status, reply->body};
  // A stop counts as an over-long body only when the declared length set tooLong; other stops are
  // network errors. With a limit of 1000, a declared 1001 stops at the head, while 1000 passes.
  if (reply.error().kind == KVNetworkError::Kind::tooLarge ||
      (reply.error().kind == KVNetworkError::Kind::stopped && *tooLong)) {
    AIErrorBody body;
    body.error = QStringLiteral("generic");
    co_return std::unexpected(AIClientError::api(*status, std::move(body), std::nullopt));
  }
  co_return std::unexpected(AIClientError::network(reply.error().message));
}

}  // namespace

AIImageFetcher AIImageFetcher::live(Options options) {
  return {[options](QUrl url) { return fetchLive(std::move(url), options); }};
}

QString aiCacheOwnerKey(const QString& phoneMask) {
  return QString::fromLatin1(QCryptographicHash::hash(phoneMask.toUtf8(), QCryptographicHash::Sha256).toHex());
}

AIImageCache::AIImageCache(std::optional<QString> root, qint64 byteLimit, int sessionLimit, AIImageFetcher fetcher,
                           const Clock& clock)
    : root_(root ? *root : defaultRoot()),
      byteLimit_(byteLimit),
      sessionLimit_(sessionLimit),
      fetcher_(std::move(fetcher)),
      clock_(clock),
      sourceNames_(std::make_unique<AIVectorSourceNames>(
          root_ + QLatin1Char('/') + QLatin1String(AIVectorSourceNames::kFileName), AIVectorSourceNames::kLimit)) {
  makeFolders();
  std::lock_guard guard(lock_);
  readIndex();
  sweep();
}

AIImageCache& AIImageCache::shared() {
  static AIImageCache cache(std::nullopt, kSharedByteLimit, kSharedSessionLimit, AIImageFetcher::live());
  return cache;
}

QString AIImageCache::defaultRoot() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask. With it unset and HOME=/home/user
  // the root is /home/user/.local/share/Kelvane/AIImage; without HOME the temporary folder is the
  // base.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
    const QString home = qEnvironmentVariable("HOME");
    base = home.isEmpty() ? QDir::tempPath() : home + QStringLiteral("/.local/share");
  }
  return base + QStringLiteral("/Kelvane/AIImage");
}

QString AIImageCache::fileName(const QString& text) {
  QString kept;
  const std::vector<qsizetype> bounds = text::graphemeBoundaries(text);
  // Walks whole user-perceived characters, so a letter with a combining accent is more than one
  // unit long and is dropped, not reduced to the bare letter. "a b/c.png" becomes "abc.png".
  // Applying the function to its own result changes nothing, which readIndex relies on.
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const QStringView character = QStringView(text).sliced(bounds[i], bounds[i + 1] - bounds[i]);
    if (character.size() == 1 && kAllowed.contains(character[0])) kept += character[0];
  }
  // An empty name, or one that names the folder itself or its parent, is never a file of img/.
  if (kept.isEmpty() || kept == QLatin1String(".") || kept == QLatin1String("..")) return QStringLiteral("_");
  return kept;
}

std::optional<QString> AIImageCache::fileNameOfUrl(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (url.isEmpty() || !parsed.isValid() || !isPermittedRequestUrl(parsed)) return std::nullopt;
  // Only the last path segment counts, so the same path with a new signature in its query finds
  // the same file. "/a/cat%201.png?x=1" decodes to "cat 1.png" and is stored as "cat1.png"; a path
  // ending in a slash gives "_".
  const QString path = parsed.path(QUrl::FullyDecoded);
  return fileName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

QString AIImageCache::imagePath(const QString& name) const { return root_ + QStringLiteral("/img/") + name; }

QString AIImageCache::turnFilePath(const QString& sessionId) const {
  // The id passes through fileName, so an id such as "../x" gives "..x.json" inside sessions/.
  return root_ + QStringLiteral("/sessions/") + fileName(sessionId) + QStringLiteral(".json");
}

double AIImageCache::nowSeconds() const {
  return std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

bool AIImageCache::expired(const Entry& entry) const {
  // Compared in whole seconds and strictly: an entry with expiry 100 is still good throughout
  // second 100 and expired from 101. An entry without an expiry does not expire.
  const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
  return entry.expiresAt && *entry.expiresAt < now;
}

void AIImageCache::makeFolders() {
  QDir().mkpath(root_ + QStringLiteral("/img"));
  QDir().mkpath(root_ + QStringLiteral("/sessions"));
}

void AIImageCache::readIndex() {
  index_.clear();
  const auto bytes = readFile(root_ + QStringLiteral("/index.json"));
  if (!bytes) return;
  const QJsonDocument document = QJsonDocument::fromJson(*bytes);
  if (!document.isObject()) return;
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // A key that is not its own file name would reach outside img/ ("../x") or name another file.
    if (fileName(it.key()) != it.key()) continue;
    if (auto entry = entryFrom(it.value())) index_.emplace(it.key(), *entry);
  }
}

void AIImageCache::sweep() {
  const QString prefix = QLatin1String(kTemporaryPrefix);
  const QDir images(root_ + QStringLiteral("/img"));
  // Files in img/ that the index does not name go, leftover temporaries included; without an entry
  // they would be neither served nor counted by trim.
  for (const QString& name : images.entryList(QDir::Files | QDir::Hidden | QDir::System))
    if (!index_.contains(name)) unlinkRegular(images.filePath(name));
  // Here only names with the temporary prefix go, because the index, the session list and the turn
  // files live in these folders.
  for (const QString& folder : {root_, root_ + QStringLiteral("/sessions")}) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System))
      unlinkRegular(dir.filePath(name));
  }
}

QCoro::Task<std::expected<AIImageBytes, AIClientError>> AIImageCache::load(QString url, std::optional<qint64> expiresAt,
                                                                           std::optional<QString> sessionId) {
  const std::optional<QString> name = fileNameOfUrl(url);
  if (!name) co_return std::unexpected(AIClientError::network(QStringLiteral("bad url")));
  // Runs on a pool thread because cachedData takes the lock and reads the file, either of which
  // could block the awaiting thread. The cache must outlive the task, since the lambda holds this.
  QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([this, file = *name] { return cachedData(file); });
  const std::optional<QByteArray> cached = co_await reading;
  if (cached) co_return AIImageBytes{*cached};

  const std::expected<AIFetchReply, AIClientError> reply = co_await fetcher_.get(QUrl(url, QUrl::StrictMode));
  if (!reply) co_return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299 || reply->body.isEmpty())
    co_return std::unexpected(failedStatus(reply->status));
  QFuture<void> storing = QtConcurrent::run(
      [this, file = *name, body = reply->body, expiresAt, sessionId] { store(file, body, expiresAt, sessionId); });
  co_await storing;
  co_return AIImageBytes{reply->body};
}

void AIImageCache::store(const QString& name, const QByteArray& body, std::optional<qint64> expiresAt,
                         std::optional<QString> sessionId) {
  std::lock_guard guard(lock_);
  // When the write fails the index stays untouched, and load still returns the fetched bytes. The
  // lock covers file and index together, so cachedData does not meet one without the other.
  if (!writeDurably(body, imagePath(name))) return;
  // The fresh access time normally puts the new file last in line for trimming, yet a body larger
  // than byteLimit_ by itself is trimmed away again.
  index_[name] = Entry{body.size(), expiresAt, nowSeconds(), std::move(sessionId)};
  trim();
  saveIndex();
}

std::optional<QByteArray> AIImageCache::cachedData(const QString& name) {
  std::lock_guard guard(lock_);
  const auto it = index_.find(name);
  if (it == index_.end()) return std::nullopt;
  if (expired(it->second)) {
    // The file goes with the entry, so load fetches anew; index.json catches up at the next
    // saveIndex.
    removeEntry(name);
    return std::nullopt;
  }
  // Only a regular file is served: a link planted in img/ is not read through.
  struct stat st {};
  std::optional<QByteArray> bytes;
  if (::lstat(native(imagePath(name)).constData(), &st) == 0 && S_ISREG(st.st_mode)) bytes = readFile(imagePath(name));
  if (!bytes) {
    // Only the entry is dropped: whatever stands at the path could not be read as a regular file
    // and is left alone.
    index_.erase(it);
    return std::nullopt;
  }
  // Changes memory only; the new access time reaches index.json with the next saveIndex.
  it->second.lastAccess = nowSeconds();
  return bytes;
}

bool AIImageCache::isCached(const QString& url) {
  const std::optional<QString> name = fileNameOfUrl(url);
  if (!name) return false;
  std::lock_guard guard(lock_);
  const auto it = index_.find(*name);
  // This only looks: an expired entry counts as missing but is not removed, and the access time
  // stays.
  if (it == index_.end() || expired(it->second)) return false;
  struct stat st {};
  return ::lstat(native(imagePath(*name)).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void AIImageCache::remove(const QString& url) {
  const std::optional<QString> name = fileNameOfUrl(url);
  if (!name) return;
  std::lock_guard guard(lock_);
  removeEntry(*name);
  saveIndex();
}

void AIImageCache::removeEntry(const QString& name) {
  index_.erase(name);
  unlinkRegular(imagePath(name));
}

void AIImageCache::trim() {
  qint64 total = 0;
  for (const auto& [name, entry] : index_) total += entry.bytes;
  if (total <= byteLimit_) return;
  std::vector<std::pair<QString, Entry>> byAge(index_.begin(), index_.end());
  // Oldest access first, and the loop stops as soon as the rest fits. With a limit of 100 and
  // files of 60, 30 and 40 from oldest to newest, the total of 130 falls to 70 after the first
  // removal and the other two stay.
  std::ranges::stable_sort(byAge, {}, [](const auto& item) { return item.second.lastAccess; });
  for (const auto& [name, entry] : byAge) {
    if (total <= byteLimit_) break;
    removeEntry(name);
    total -= entry.bytes;
  }
}

void AIImageCache::saveIndex() {
  QJsonObject object;
  for (const auto& [name, entry] : index_) object.insert(name, entryJson(entry));
  (void)writeDurably(QJsonDocument(object).toJson(QJsonDocument::Compact), root_ + QStringLiteral("/index.json"));
}

void AIImageCache::saveSessions(std::vector<AISessionInfo> sessions) {
  std::ranges::stable_sort(sessions, std::greater<>(), &AISessionInfo::lastActiveAt);
  if (sessions.size() > static_cast<std::size_t>(std::max(sessionLimit_, 0)))
    sessions.resize(static_cast<std::size_t>(std::max(sessionLimit_, 0)));
  (void)writeDurably(aijson::encode(sessions), root_ + QStringLiteral("/sessions.json"));
  std::vector<QString> kept;
  for (const AISessionInfo& session : sessions) kept.push_back(fileName(session.sessionId));
  const QDir folder(root_ + QStringLiteral("/sessions"));
  for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    // Turn files are named by fileName of the id plus ".json", so the kept ids are compared in
    // that form. Files of conversations cut from the list are deleted.
    const QString stem = name.endsWith(QLatin1String(".json")) ? name.chopped(5) : name;
    if (std::ranges::find(kept, stem) == kept.end()) unlinkRegular(folder.filePath(name));
  }
}

void AIImageCache::saveTurns(const std::vector<AITurnInfo>& turns, const QString& sessionId) {
  (void)writeDurably(aijson::encode(turns), turnFilePath(sessionId));
}

void AIImageCache::removeSession(const QString& sessionId) {
  // Read first, because the turn file is deleted further down and it names the images and uploads
  // to remove.
  const std::vector<AITurnInfo> turns = cachedTurns(sessionId);
  {
    // The conversation's files: those stored for it, and the images its turns name (a file may
    // have been stored by a loader that did not know the conversation).
    std::lock_guard guard(lock_);
    std::vector<QString> names;
    for (const auto& [name, entry] : index_)
      if (entry.sessionId == sessionId) names.push_back(name);
    for (const AITurnInfo& turn : turns)
      for (const AISlotInfo& slot : turn.imageSlots)
        if (slot.image)
          for (const auto& url : {slot.image->url, slot.image->thumbUrl})
            if (const auto name = url ? fileNameOfUrl(*url) : std::nullopt) names.push_back(*name);
    for (const QString& name : names) removeEntry(name);
    saveIndex();
  }
  std::vector<QString> uploads;
  for (const AITurnInfo& turn : turns)
    for (const AIRefView& ref : turn.user.refs)
      if (ref.kind == QLatin1String("upload")) uploads.push_back(ref.id);
  // After the lock is released: the names have a lock of their own.
  sourceNames_->forget(uploads);
  unlinkRegular(turnFilePath(sessionId));
  std::vector<AISessionInfo> sessions = cachedSessions();
  std::erase_if(sessions, [&](const AISessionInfo& session) { return session.sessionId == sessionId; });
  (void)writeDurably(aijson::encode(sessions), root_ + QStringLiteral("/sessions.json"));
}

void AIImageCache::clearAll() {
  {
    std::lock_guard guard(lock_);
    index_.clear();
  }
  // Depth first, links removed as links and never followed.
  ::nftw(native(root_).constData(), removeNode, 16, FTW_DEPTH | FTW_PHYS);
  // The walk removes the root itself, so the folders are made anew for the writes that follow.
  makeFolders();
}

std::vector<AISessionInfo> AIImageCache::cachedSessions() const {
  const auto bytes = readFile(root_ + QStringLiteral("/sessions.json"));
  if (!bytes) return {};
  auto decoded = aijson::decode<std::vector<AISessionInfo>>(*bytes);
  return decoded ? std::move(*decoded) : std::vector<AISessionInfo>{};
}

std::vector<AITurnInfo> AIImageCache::cachedTurns(const QString& sessionId) const {
  const auto bytes = readFile(turnFilePath(sessionId));
  if (!bytes) return {};
  auto decoded = aijson::decode<std::vector<AITurnInfo>>(*bytes);
  return decoded ? std::move(*decoded) : std::vector<AITurnInfo>{};
}

bool AIImageCache::adoptOwner(const QString& ownerKey) {
  const QString path = root_ + QStringLiteral("/owner");
  const auto stored = readFile(path);
  // A missing or unreadable owner file counts as another owner, so a first run clears the folder
  // too.
  if (stored && QString::fromUtf8(*stored) == ownerKey) return false;
  // Clearing comes before writing the key, because it would delete the owner file as well. If the
  // program stops between the two, the next call finds no key and clears again.
  clearAll();
  (void)writeDurably(ownerKey.toUtf8(), path);
  return true;
}

QCoro::Task<> AIImageCache::prefetchVectorFiles(AIImageInfo image, std::optional<QString> sessionId) {
  if (!image.vector || image.status != QLatin1String("ready")) co_return;
  for (AIVectorFormat format : availableFormats(image.vector->formats)) {
    const QString url = vectorFile(image.vector->formats, format)->url;
    if (url.isEmpty() || isCached(url)) continue;
    const std::expected<AIImageBytes, AIClientError> loaded = co_await load(url, image.expiresAt, sessionId);
    // A failed download is tried again by a later fetch; bytes that are not what their format
    // says (an error page, another PDF version) leave the cache so that a later fetch does too.
    if (loaded && !vectorPayloadMatches(loaded->data, format)) remove(url);
  }
}

std::map<QString, AIImageCache::Entry> AIImageCache::indexSnapshot() const {
  // The caller gets a copy taken under the lock and can read it while loads go on.
  std::lock_guard guard(lock_);
  return index_;
}

}  // namespace kelvane
