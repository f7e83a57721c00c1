/*
 * Keeps the language packs' folder tree on disk: builds its paths, holds its process lock, writes
 * and reads the catalog cache and the state record, and measures and deletes files. The record
 * goes through encodeStateFile and back through decodeStateFile, which takes a document whole or
 * not at all. Decoding checks only form, so a direction's recorded folder must pass
 * installedFolder, which applies the same token rule as buildFolderToken, before its path is used.
 * The lock is separate from the file operations: none of them takes or checks it, so callers
 * obtain it with tryLock.
 */
#include "langpack_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <system_error>

#include "durable_file.h"
#include "l10n.h"
#include "langpack_catalog.h"
#include "langpack_installer.h"
#include "log.h"

namespace kelvane {

namespace {

const QString kCategory = QStringLiteral("translate");

// Strict on purpose: a fraction such as 1.5, a string such as "1" or a missing value gives none
// instead of being rounded or turned into 0.
std::optional<int64_t> exactInteger(const QJsonValue& value) {
  const QVariant variant = value.toVariant();
  if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
  return std::nullopt;
}

std::expected<void, QString> writeDurably(const QByteArray& data, const QString& target) {
  const auto written = durable_file::write(durable_file::Steps::live(), data, target, durable_file::Placement::replace,
                                           durable_file::Attributes{0644, std::nullopt}, QStringLiteral(".tmp-"));
  if (!written) return std::unexpected(durable_file::errorText(written.error().error));
  return {};
}

std::expected<void, QString> makeFolder(const QString& path) {
  std::error_code error;
  std::filesystem::create_directories(QFile::encodeName(path).toStdString(), error);
  if (error) return std::unexpected(QString::fromLocal8Bit(error.message()));
  // Catches a path that exists as something other than a folder. A link to a folder passes, since
  // isDir follows links.
  if (!QFileInfo(path).isDir()) return std::unexpected(durable_file::errorText(ENOTDIR));
  return {};
}

}  // namespace

// The pattern fixes the shape, because Qt::ISODate alone accepts other forms, and isValid then
// rejects impossible values: "2026-13-01T00:00:00Z" matches the pattern but has no month 13.
std::optional<QDateTime> parseIsoSeconds(const QString& text) {
  static const QRegularExpression form(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
  if (!form.match(text).hasMatch()) return std::nullopt;
  QDateTime date = QDateTime::fromString(text, Qt::ISODate);
  if (!date.isValid()) return std::nullopt;
  return date.toUTC();
}

QByteArray encodeStateFile(const LangPackStateFile& state) {
  QJsonObject directions;
  for (const auto& [id, direction] : state.directions) {
    QJsonArray files;
    for (const auto& file : direction.files)
      files.append(QJsonObject{{QStringLiteral("role"), file.role},
                               {QStringLiteral("name"), file.name},
                               {QStringLiteral("size"), QJsonValue(static_cast<qint64>(file.size))},
                               {QStringLiteral("sha256"), file.sha256}});
    // The conversion to UTC makes the date end in "Z". Without that, parseIsoSeconds would refuse
    // it on the next read and the whole record with it.
    directions.insert(id,
                      QJsonObject{{QStringLiteral("build"), direction.build},
                                  {QStringLiteral("dir"), direction.dir},
                                  {QStringLiteral("disk_size"), QJsonValue(static_cast<qint64>(direction.diskSize))},
                                  {QStringLiteral("installed_at"), direction.installedAt.toUTC().toString(Qt::ISODate)},
                                  {QStringLiteral("files"), files}});
  }
  QJsonObject top{{QStringLiteral("schema"), QJsonValue(static_cast<qint64>(state.schema))},
                  {QStringLiteral("directions"), directions}};
  // An absent serial is left out rather than written as 0, and the decoder reads a missing key as
  // none.
  if (state.catalogSerial)
    top.insert(QStringLiteral("catalog_serial"), QJsonValue(static_cast<qint64>(*state.catalogSerial)));
  return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

// One malformed direction or file entry makes the whole document unreadable; nothing is skipped or
// half loaded.
std::optional<LangPackStateFile> decodeStateFile(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  // Keys are matched in camel case, as every language-pack document is read.
  auto fields = [](const QJsonObject& object) {
    QJsonObject out;
    // Turns "installed_at" into "installedAt", for example. Only the keys of the given object
    // change, so nested objects need their own call.
    for (auto it = object.begin(); it != object.end(); ++it) out.insert(camelCaseKey(it.key()), *it);
    return out;
  };
  const QJsonObject top = fields(document.object());
  LangPackStateFile state;
  const auto schema = exactInteger(top.value(QStringLiteral("schema")));
  if (!schema || *schema != 1 || !top.value(QStringLiteral("directions")).isObject()) return std::nullopt;
  state.schema = *schema;
  // Missing and null both mean no serial, while a serial that is present but not an integer fails
  // the document.
  if (const QJsonValue serial = top.value(QStringLiteral("catalogSerial")); !serial.isUndefined() && !serial.isNull()) {
    state.catalogSerial = exactInteger(serial);
    if (!state.catalogSerial) return std::nullopt;
  }
  const QJsonObject directions = top.value(QStringLiteral("directions")).toObject();
  for (auto it = directions.begin(); it != directions.end(); ++it) {
    if (!it->isObject()) return std::nullopt;
    const QJsonObject d = fields(it->toObject());
    LangPackStateFile::Direction direction;
    const QJsonValue build = d.value(QStringLiteral("build")), dir = d.value(QStringLiteral("dir")),
                     installed = d.value(QStringLiteral("installedAt")), files = d.value(QStringLiteral("files"));
    const auto diskSize = exactInteger(d.value(QStringLiteral("diskSize")));
    if (!build.isString() || !dir.isString() || !installed.isString() || !files.isArray() || !diskSize)
      return std::nullopt;
    const auto date = parseIsoSeconds(installed.toString());
    if (!date) return std::nullopt;
    direction.build = build.toString();
    direction.dir = dir.toString();
    direction.diskSize = *diskSize;
    direction.installedAt = *date;
    for (const QJsonValue& item : files.toArray()) {
      if (!item.isObject()) return std::nullopt;
      const QJsonObject f = fields(item.toObject());
      const auto size = exactInteger(f.value(QStringLiteral("size")));
      const QJsonValue role = f.value(QStringLiteral("role")), name = f.value(QStringLiteral("name")),
                       sha = f.value(QStringLiteral("sha256"));
      if (!role.isString() || !name.isString() || !sha.isString() || !size) return std::nullopt;
      direction.files.push_back({role.toString(), name.toString(), *size, sha.toString()});
    }
    // The identifier comes from the raw object, not through fields, because renaming it would
    // change which direction the entry belongs to.
    state.directions.insert_or_assign(it.key(), std::move(direction));
  }
  return state;
}

// "1.0+x+ab-3" gives "ab3": only the part after the last "+" counts, and the hyphen is dropped.
// "1.0" and "1.0+--" leave no letters or digits, so both fall back to the digest.
QString buildFolderToken(const QString& build) {
  const qsizetype plus = build.lastIndexOf(QLatin1Char('+'));
  if (plus >= 0) {
    QString token;
    const QString tail = build.mid(plus + 1);
    for (qsizetype i = 0; i < tail.size(); ++i) {
      // Characters beyond the basic plane take two UTF-16 units. They are joined before the test,
      // and the index then skips the second half; testing the halves singly would drop such
      // letters.
      const char32_t c = tail.at(i).isHighSurrogate() && i + 1 < tail.size()
                             ? QChar::surrogateToUcs4(tail.at(i), tail.at(i + 1))
                             : tail.at(i).unicode();
      const qsizetype width = c > 0xFFFF ? 2 : 1;
      // Since only letters and digits pass, no slash or dot can reach the folder name.
      if (QChar::isLetterOrNumber(c)) token += tail.mid(i, width);
      i += width - 1;
    }
    if (!token.isEmpty()) return token;
  }
  return hexDigest(QCryptographicHash::hash(build.toUtf8(), QCryptographicHash::Sha256)).left(12);
}

LangPackStore::LangPackStore(QString root) : root_(std::move(root)) {}

LangPackStore::~LangPackStore() {
  // Closing the descriptor gives up the flock; the .lock file itself stays.
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString LangPackStore::defaultRoot() {
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative value is ignored like an empty one, as it would make the store depend on the
  // working directory.
  if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + QStringLiteral("/.local/share");
  return data + QStringLiteral("/Kelvane/Translate");
}

QString LangPackStore::catalogFolder() const { return root_ + QStringLiteral("/catalog"); }
QString LangPackStore::modelsFolder() const { return root_ + QStringLiteral("/models"); }
QString LangPackStore::stagingFolder() const { return root_ + QStringLiteral("/staging"); }
QString LangPackStore::downloadsFolder() const { return root_ + QStringLiteral("/downloads"); }
QString LangPackStore::statePath() const { return root_ + QStringLiteral("/state.json"); }

std::expected<void, QString> LangPackStore::ensureFolders() {
  for (const QString& folder : {root_, catalogFolder(), modelsFolder(), stagingFolder(), downloadsFolder()})
    if (auto made = makeFolder(folder); !made) return made;
  // Backup exclusion has no counterpart here.
  return {};
}

bool LangPackStore::tryLock() {
  // A failure here needs no handling of its own, because the open below then fails too.
  if (lockFd_ >= 0) return true;
  (void)makeFolder(root_);
  // O_CLOEXEC keeps a started program from inheriting the descriptor and holding the lock after
  // this process ends. O_NOFOLLOW makes the open fail when .lock is a symbolic link.
  const int fd = ::open(QFile::encodeName(root_ + QStringLiteral("/.lock")).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  // LOCK_NB answers at once instead of waiting for the other holder. A flock belongs to the opened
  // file, so a second open in this same process would also be refused, which is why a held lock
  // returns early above.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lockFd_ = fd;
  return true;
}

int64_t LangPackStore::availableDiskBytes() const {
  // statvfs needs an existing path, so before the store is created its parent folder stands in for
  // it.
  const QString target = QFileInfo::exists(root_) ? root_ : QFileInfo(root_).absolutePath();
  struct statvfs info {};
  if (::statvfs(QFile::encodeName(target).constData(), &info) != 0) return std::numeric_limits<int64_t>::max();
  // Blocks times block size, such as 1000 * 4096 = 4096000 bytes. The 128-bit product cannot
  // overflow and is capped before it is narrowed.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
  return bytes > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())
             ? std::numeric_limits<int64_t>::max()
             : static_cast<int64_t>(bytes);
}

std::expected<void, QString> LangPackStore::writeCatalog(const QByteArray& pointerData, const QByteArray& catalogData) {
  // Any failure ends the call at that step, so current.json is untouched unless latest.json was
  // written.
  if (auto made = makeFolder(catalogFolder()); !made) return made;
  if (auto written = writeDurably(pointerData, catalogFolder() + QStringLiteral("/latest.json")); !written)
    return written;
  return writeDurably(catalogData, catalogFolder() + QStringLiteral("/current.json"));
}

std::optional<QString> LangPackStore::partPath(const QString& name) const {
  if (!isPackDigestName(name)) return std::nullopt;
  return downloadsFolder() + QLatin1Char('/') + name + QStringLiteral(".gz.part");
}

std::optional<QString> LangPackStore::partMetaPath(const QString& name) const {
  if (!isPackDigestName(name)) return std::nullopt;
  return downloadsFolder() + QLatin1Char('/') + name + QStringLiteral(".gz.part.json");
}

std::optional<QString> LangPackStore::downloadPath(const QString& name) const {
  if (!isPackDigestName(name)) return std::nullopt;
  return downloadsFolder() + QLatin1Char('/') + name + QStringLiteral(".gz");
}

void LangPackStore::removePartials(const QString& name) {
  // For a name that is no digest all three paths are none, and nothing is deleted.
  for (const auto& path : {partPath(name), partMetaPath(name), downloadPath(name)})
    if (path) ::unlink(QFile::encodeName(*path).constData());
}

std::expected<void, QString> LangPackStore::saveState(const LangPackStateFile& state) {
  if (auto made = makeFolder(root_); !made) return made;
  return writeDurably(encodeStateFile(state), statePath());
}

LangPackStateFile LangPackStore::loadState() const {
  QFile file(statePath());
  // Any failure to open counts as a missing file and logs nothing; an empty file does open, fails
  // to decode and gets the warning.
  if (!file.open(QIODevice::ReadOnly)) return {};
  const std::optional<LangPackStateFile> state = decodeStateFile(file.readAll());
  if (state) return *state;
  appLog(KVLogLevel::warn, l10n::localizedString(QStringLiteral("desktop.langpack.stateUnreadable")), kCategory);
  return {};
}

// The text of the entry is checked first and the disk only afterwards, so a malformed "dir" is
// never looked up.
std::optional<QString> LangPackStore::installedFolder(const QString& direction,
                                                      const LangPackStateFile::Direction& entry) const {
  if (!isSafeDirectionId(direction)) return std::nullopt;
  const QString prefix = QStringLiteral("models/") + direction + QLatin1Char('/');
  if (!entry.dir.startsWith(prefix)) return std::nullopt;
  const QString token = entry.dir.mid(prefix.size());
  // Passing the token through buildFolderToken must return it unchanged. "ab/../c" comes back as
  // "abc" and is refused, as is a token with its own "+".
  if (token.isEmpty() || token != buildFolderToken(QStringLiteral("+") + token)) return std::nullopt;
  // The root may itself be reached through a link; resolving it first means only links below it
  // are refused.
  const QString canonicalRoot = QFileInfo(root_).canonicalFilePath();
  const QString folder = root_ + QLatin1Char('/') + entry.dir;
  const QFileInfo info(folder);
  if (canonicalRoot.isEmpty() || !info.isDir() || info.isSymLink()) return std::nullopt;
  // No link on the way either: the folder is where its name says.
  if (info.canonicalFilePath() != canonicalRoot + QLatin1Char('/') + entry.dir) return std::nullopt;
  return folder;
}

void LangPackStore::removeAll() {
  std::error_code ignored;
  for (const QString& folder : {modelsFolder(), stagingFolder(), downloadsFolder(), catalogFolder()})
    std::filesystem::remove_all(QFile::encodeName(folder).toStdString(), ignored);
  ::unlink(QFile::encodeName(statePath()).constData());
}

std::optional<int64_t> LangPackStore::fileSize(const QString& path) {
  struct stat info {};
  // Follows symbolic links, unlike directorySize, and gives none when the path cannot be examined.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
  return static_cast<int64_t>(info.st_size);
}

// Adds up file lengths, not allocated blocks. An unreadable start folder gives 0, and an error on
// the way ends the walk with the total so far.
int64_t LangPackStore::directorySize(const QString& path) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(QFile::encodeName(path).toStdString(), error);
  if (error) return 0;
  int64_t total = 0;
  for (const auto end = std::filesystem::recursive_directory_iterator(); it != end; it.increment(error)) {
    if (error) break;
    std::error_code statusError;
    // The link test comes first because is_regular_file follows links and would count the target's
    // size.
    if (it->is_symlink(statusError) || !it->is_regular_file(statusError)) continue;
    const auto size = it->file_size(statusError);
    if (!statusError) total += static_cast<int64_t>(size);
  }
  return total;
}

}  // namespace kelvane
