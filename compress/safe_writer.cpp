#include "safe_writer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QStandardPaths>
#include <QUuid>

#include <libheif/heif.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "l10n.h"

namespace kelvane {

namespace {

using l10n::localizedString;

// Outputs larger than this many pixels count as not decodable, like everywhere else in the
// application, so a hostile or broken output cannot make the check itself exhaust memory.
constexpr std::uint64_t kMaxCheckPixels = 100'000'000;
// Qt's reader refuses allocations above its limit; 8 bytes a pixel covers 16-bit RGBA images.
constexpr int kQtAllocationLimitMiB = static_cast<int>(kMaxCheckPixels * 8 / (1024 * 1024)) + 1;
constexpr int kMaxNumberedNames = 100'000;

QString errnoText(int err) {
  char buffer[256];
  return QString::fromLocal8Bit(strerror_r(err, buffer, sizeof buffer));
}

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

// Byte counts in binary units, as the file cards show them.
QString formatByteCount(std::uint64_t n) {
  static constexpr std::array<const char*, 4> units{"KB", "MB", "GB", "TB"};
  if (n < 1024) return QString::number(n) + QStringLiteral(" B");
  double value = static_cast<double>(n) / 1024.0;
  std::size_t unit = 0;
  for (std::uint64_t limit = 1024ULL * 1024; unit + 1 < units.size() && n >= limit; limit *= 1024) {
    value /= 1024.0;
    ++unit;
  }
  return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

KVSafeWriteError failure(const char* key, const QString& description) {
  return KVSafeWriteError::writeFailed(localizedString(QString::fromLatin1(key), {description}));
}
KVSafeWriteError tempWriteFailure(int err) { return failure("desktop.safe.errTempWrite", errnoText(err)); }
KVSafeWriteError replaceFailure(int err) { return failure("desktop.safe.errAtomicReplace", errnoText(err)); }

std::optional<struct stat> statOf(const QString& path, bool followLinks = true) {
  struct stat st {};
  const QByteArray native = nativePath(path);
  const int r = followLinks ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st);
  if (r != 0) return std::nullopt;
  return st;
}

bool existsAt(const QString& path) { return statOf(path, false).has_value(); }

// Two paths name the same file only when they reach the same inode on the same device.
bool sameFile(const QString& a, const QString& b) {
  const auto sa = statOf(a), sb = statOf(b);
  return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

// The mode a plain create would give: 0666 less the process's umask, read without changing it.
mode_t defaultFileMode() {
  mode_t mask = 022;
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (!line.startsWith("Umask:")) continue;
      bool ok = false;
      const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
      if (ok) mask = static_cast<mode_t>(value);
    }
  }
  return 0666 & ~mask;
}

std::optional<QString> localPath(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
  return QDir::cleanPath(url.toLocalFile());
}

KVSafeWriteError notLocal(const QUrl& url) {
  return KVSafeWriteError::writeFailed(
      localizedString(QStringLiteral("desktop.safe.errNotLocalFile"), {url.toDisplayString()}));
}

// --- the decode check ---------------------------------------------------------------------------

enum class Container { none, qt, heif };

struct Sniffed {
  Container container = Container::none;
  const char* qtFormat = nullptr;
};

// Only the containers the application ever writes are accepted, each read by the reader of that
// format: formats without a signature (TGA, WBMP) can never make stray bytes look like an image.
Sniffed sniff(const QByteArray& d) {
  using namespace std::string_view_literals;
  auto starts = [&](std::string_view magic, qsizetype at = 0) {
    const auto n = static_cast<qsizetype>(magic.size());
    return d.size() >= at + n && std::memcmp(d.constData() + at, magic.data(), magic.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n"sv)) return {Container::qt, "png"};
  if (starts("\xff\xd8\xff"sv)) return {Container::qt, "jpeg"};
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return {Container::qt, "gif"};
  if (starts("RIFF"sv) && starts("WEBP"sv, 8)) return {Container::qt, "webp"};
  if (starts("II*\0"sv) || starts("MM\0*"sv)) return {Container::qt, "tiff"};
  if (starts("BM"sv)) return {Container::qt, "bmp"};
  if (starts("ftyp"sv, 4)) return {Container::heif, nullptr};
  return {};
}

// Qt's JPEG and GIF readers fill in whatever a cut-short file lacks and still answer an image, and
// its PNG reader stops once it has the pixels, so a truncated output could pass for a whole one and
// replace an original. These formats must also reach their end: the EOI marker of a JPEG, the
// trailer of a GIF, the IEND chunk of a PNG.
bool pngReachesEnd(const QByteArray& d) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(d.constData());
  const auto n = static_cast<std::size_t>(d.size());
  std::size_t i = 8;     // after the signature
  while (n - i >= 12) {  // length, type, data, CRC
    const std::size_t length =
        (std::size_t{p[i]} << 24) | (std::size_t{p[i + 1]} << 16) | (std::size_t{p[i + 2]} << 8) | p[i + 3];
    if (length > n - i - 12) return false;
    if (std::memcmp(p + i + 4, "IEND", 4) == 0) return true;
    i += 12 + length;
  }
  return false;
}

bool jpegReachesEnd(const QByteArray& d) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(d.constData());
  const auto n = static_cast<std::size_t>(d.size());
  auto isRestart = [](std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; };
  std::size_t i = 2;  // after the start-of-image marker
  while (i + 1 < n) {
    if (p[i] != 0xFF) return false;
    const std::uint8_t marker = p[i + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++i;
      continue;
    }
    i += 2;
    if (marker == 0xD9) return true;
    if (marker == 0x01 || isRestart(marker)) continue;  // markers without a segment
    if (i + 2 > n) return false;
    const std::size_t length = (static_cast<std::size_t>(p[i]) << 8) | p[i + 1];
    if (length < 2 || length > n - i) return false;
    i += length;
    if (marker == 0xDA) {
      // Entropy-coded data runs to the next marker; FF 00 is a stuffed byte, FF D0..D7 a restart.
      while (i + 1 < n && !(p[i] == 0xFF && p[i + 1] != 0x00 && !isRestart(p[i + 1]))) ++i;
    }
  }
  return false;
}

bool gifReachesEnd(const QByteArray& d) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(d.constData());
  const auto n = static_cast<std::size_t>(d.size());
  if (n < 13) return false;
  std::size_t i = 13;  // header and logical screen descriptor
  if (p[10] & 0x80) i += std::size_t{3} << ((p[10] & 7) + 1);
  auto skipSubBlocks = [&] {
    while (i < n) {
      const std::size_t length = p[i++];
      if (length == 0) return true;
      i += length;
    }
    return false;
  };
  while (i < n) {
    const std::uint8_t block = p[i++];
    if (block == 0x3B) return true;
    if (block == 0x21) {  // extension: label, then sub-blocks
      if (++i > n || !skipSubBlocks()) return false;
    } else if (block == 0x2C) {  // image: descriptor, local colour table, LZW code size, sub-blocks
      if (n - i < 9) return false;
      const std::uint8_t flags = p[i + 8];
      i += 9;
      if (flags & 0x80) i += std::size_t{3} << ((flags & 7) + 1);
      if (++i > n || !skipSubBlocks()) return false;
    } else {
      return false;
    }
  }
  return false;
}

bool reachesEnd(const QByteArray& data, const char* format) {
  if (std::strcmp(format, "png") == 0) return pngReachesEnd(data);
  if (std::strcmp(format, "jpeg") == 0) return jpegReachesEnd(data);
  if (std::strcmp(format, "gif") == 0) return gifReachesEnd(data);
  return true;
}

bool qtDecodes(const QByteArray& data, const char* format) {
  static std::once_flag raised;
  std::call_once(raised, [] {
    if (QImageReader::allocationLimit() < kQtAllocationLimitMiB)
      QImageReader::setAllocationLimit(kQtAllocationLimitMiB);
  });
  QByteArray copy = data;  // QBuffer needs a non-const array; this is a shallow copy
  QBuffer buffer(&copy);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&buffer, format);
  reader.setDecideFormatFromContent(false);
  if (!reader.canRead()) return false;
  const QSize size = reader.size();
  if (size.isValid() &&
      static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) > kMaxCheckPixels)
    return false;
  return !reader.read().isNull();
}

struct HeifContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};

bool heifDecodes(const QByteArray& data) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { heif_init(nullptr); });
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
  if (heif_check_filetype(bytes, static_cast<int>(std::min<qsizetype>(data.size(), INT_MAX))) !=
      heif_filetype_yes_supported)
    return false;
  std::unique_ptr<heif_context, HeifContextFree> ctx(heif_context_alloc());
  if (!ctx) return false;
  if (heif_context_read_from_memory_without_copy(ctx.get(), data.constData(), static_cast<std::size_t>(data.size()),
                                                 nullptr)
          .code != heif_error_Ok)
    return false;
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok) return false;
  std::unique_ptr<heif_image_handle, HeifHandleFree> handle(rawHandle);
  const int w = heif_image_handle_get_width(handle.get());
  const int h = heif_image_handle_get_height(handle.get());
  if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxCheckPixels) return false;
  heif_image* rawImage = nullptr;
  const heif_error err =
      heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
  std::unique_ptr<heif_image, HeifImageFree> image(rawImage);
  return err.code == heif_error_Ok && image != nullptr;
}

bool decodesAsImage(const QByteArray& data) {
  const Sniffed s = sniff(data);
  switch (s.container) {
    case Container::qt: return reachesEnd(data, s.qtFormat) && qtDecodes(data, s.qtFormat);
    case Container::heif: return heifDecodes(data);
    case Container::none: break;
  }
  return false;
}

// --- the durable write --------------------------------------------------------------------------

struct FileAttributes {
  mode_t mode = 0600;
  std::optional<std::pair<uid_t, gid_t>> owner;
};

FileAttributes attributesFrom(const std::optional<QString>& templatePath) {
  if (templatePath) {
    if (auto st = statOf(*templatePath); st && S_ISREG(st->st_mode))
      return {static_cast<mode_t>(st->st_mode & 07777), std::pair{st->st_uid, st->st_gid}};
  }
  return {defaultFileMode(), std::nullopt};
}

enum class Placement { replace, claimFreeName };

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void removeQuietly(const QString& path) { ::unlink(nativePath(path).constData()); }

// Writes `data` to a temporary file beside `target` (created exclusively, 0600), gives it its final
// attributes, syncs it, then moves it into place and syncs the folder. Answers the path written.
KVSafeWriteResult<QString> commitFile(const KVWriteSteps& steps, const QByteArray& data, const QString& target,
                                      Placement placement, const FileAttributes& attributes) {
  const QFileInfo info(target);
  const QString folder = info.path();
  const QString tmp =
      folder + QStringLiteral("/.kelvane-tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

  FdCloser fd(::open(nativePath(tmp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(tempWriteFailure(errno));

  auto abandon = [&](int err) -> KVSafeWriteResult<QString> {
    if (fd.get() >= 0) ::close(fd.release());
    removeQuietly(tmp);
    return std::unexpected(tempWriteFailure(err));
  };

  if (int err = steps.writeAll(fd.get(), data.constData(), static_cast<std::size_t>(data.size()))) return abandon(err);
  // The owner first: changing it clears set-id bits, which the mode then restores.
  if (attributes.owner && ::fchown(fd.get(), attributes.owner->first, attributes.owner->second) != 0)
    (void)::fchown(fd.get(), static_cast<uid_t>(-1), attributes.owner->second);
  if (::fchmod(fd.get(), attributes.mode) != 0) return abandon(errno);
  if (int err = steps.syncFile(fd.get())) return abandon(err);
  if (::close(fd.release()) != 0) return abandon(errno);

  QString written;
  if (placement == Placement::replace) {
    if (int err = steps.replace(tmp, target)) {
      removeQuietly(tmp);
      return std::unexpected(replaceFailure(err));
    }
    written = target;
  } else {
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
      const QString candidate = n == 0 ? target : folder + QLatin1Char('/') + numberedFileName(info.fileName(), n);
      const int err = steps.publish(tmp, candidate);
      if (err == EEXIST) continue;
      if (err != 0) {
        removeQuietly(tmp);
        return std::unexpected(replaceFailure(err));
      }
      written = candidate;
      break;
    }
    if (written.isEmpty()) {
      removeQuietly(tmp);
      return std::unexpected(replaceFailure(EEXIST));
    }
  }

  if (int err = steps.syncFolder(folder)) {
    // A file we just created under a new name is withdrawn, so the failure leaves nothing behind;
    // a replaced file cannot be un-replaced, and the caller keeps the original all the same.
    if (placement == Placement::claimFreeName) removeQuietly(written);
    return std::unexpected(failure("desktop.safe.errFolderSync", errnoText(err)));
  }
  return written;
}

int liveWriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int livePublish(const QString& from, const QString& to) {
  const QByteArray f = nativePath(from), t = nativePath(to);
  if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // File systems without the no-replace rename: a hard link also fails when the name is taken.
  if (::link(f.constData(), t.constData()) != 0) return errno;
  ::unlink(f.constData());
  return 0;
}

int liveSyncFolder(const QString& folder) {
  FdCloser fd(::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

}  // namespace

// --- messages -----------------------------------------------------------------------------------

std::optional<QString> KVGuardVerdict::localizedMessage() const {
  switch (kind) {
    case Kind::pass: return std::nullopt;
    case Kind::rejectUndecodable: return localizedString(QStringLiteral("desktop.safe.errUndecodable"));
    case Kind::rejectSizeIncrease:
      return localizedString(QStringLiteral("desktop.safe.errLarger"), {formatByteCount(outputSize)});
  }
  return std::nullopt;
}

QString KVSafeWriteError::localizedMessage() const {
  if (case_ == Case::guardBlocked) return verdict_.localizedMessage().value_or(QString());
  return localizedString(QStringLiteral("desktop.safe.errWriteFailed"), {message_});
}

// --- steps --------------------------------------------------------------------------------------

KVWriteSteps KVWriteSteps::live() {
  KVWriteSteps steps;
  steps.writeAll = liveWriteAll;
  steps.syncFile = [](int fd) { return ::fsync(fd) == 0 ? 0 : errno; };
  steps.replace = [](const QString& from, const QString& to) {
    return ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0 ? 0 : errno;
  };
  steps.publish = livePublish;
  steps.syncFolder = liveSyncFolder;
  return steps;
}

// --- the writer ---------------------------------------------------------------------------------

QString numberedFileName(const QString& fileName, int n) {
  // A leading dot starts a hidden name, not an extension.
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  const QString suffix = QLatin1Char('-') + QString::number(n);
  if (dot <= 0) return fileName + suffix;
  return fileName.left(dot) + suffix + fileName.mid(dot);
}

KVGuardVerdict KVSafeWriter::verdict(const QByteArray& data, std::uint64_t originalSize, bool checkSize) {
  if (!decodesAsImage(data)) return KVGuardVerdict::rejectUndecodable();
  const auto outputSize = static_cast<std::uint64_t>(data.size());
  if (checkSize && originalSize < outputSize) return KVGuardVerdict::rejectSizeIncrease(outputSize);
  return KVGuardVerdict::pass();
}

QUrl KVSafeWriter::uniqueURL(const QUrl& wanted) {
  const auto path = localPath(wanted);
  if (!path || !existsAt(*path)) return wanted;
  const QFileInfo info(*path);
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const QString candidate = info.path() + QLatin1Char('/') + numberedFileName(info.fileName(), n);
    if (!existsAt(candidate)) return QUrl::fromLocalFile(candidate);
  }
  return wanted;
}

KVSafeWriteResult<void> KVSafeWriter::ensureParentDirectory(const QUrl& url) {
  const auto path = localPath(url);
  if (!path) return std::unexpected(notLocal(url));
  const QString parent = QFileInfo(*path).path();
  if (existsAt(parent)) return {};
  errno = 0;
  if (QDir().mkpath(parent)) return {};
  const int err = errno != 0 ? errno : EIO;
  return std::unexpected(KVSafeWriteError::writeFailed(
      localizedString(QStringLiteral("desktop.safe.errCreateFolder"), {parent, errnoText(err)})));
}

KVSafeWriteResult<void> KVSafeWriter::atomicWrite(const QByteArray& data, const QUrl& target) const {
  if (auto made = ensureParentDirectory(target); !made) return std::unexpected(made.error());
  const QString path = *localPath(target);
  auto written = commitFile(steps_, data, path, Placement::replace, attributesFrom(path));
  if (!written) return std::unexpected(written.error());
  return {};
}

KVSafeWriteResult<QUrl> KVSafeWriter::atomicWriteUnique(const QByteArray& data, const QUrl& wanted) const {
  if (auto made = ensureParentDirectory(wanted); !made) return std::unexpected(made.error());
  auto written = commitFile(steps_, data, *localPath(wanted), Placement::claimFreeName, attributesFrom(std::nullopt));
  if (!written) return std::unexpected(written.error());
  return QUrl::fromLocalFile(*written);
}

KVSafeWriteResult<KVWriteOutcome> KVSafeWriter::writeNew(const QByteArray& data, const QUrl& wanted) const {
  if (auto made = ensureParentDirectory(wanted); !made) return std::unexpected(made.error());
  if (!decodesAsImage(data))
    return std::unexpected(KVSafeWriteError::guardBlocked(KVGuardVerdict::rejectUndecodable()));
  auto written = atomicWriteUnique(data, wanted);
  if (!written) return std::unexpected(written.error());
  return KVWriteOutcome{*written, std::nullopt};
}

KVSafeWriteResult<KVWriteOutcome> KVSafeWriter::writeGuarded(const QByteArray& data, const QUrl& original,
                                                             const QUrl& destination, bool checkSize,
                                                             KVOriginalDisposal disposal) const {
  const auto originalPath = localPath(original);
  if (!originalPath) return std::unexpected(notLocal(original));
  const auto destinationPath = localPath(destination);
  if (!destinationPath) return std::unexpected(notLocal(destination));

  // An unreadable size reads as 0, so with `checkSize` every non-empty output is refused.
  const auto originalStat = statOf(*originalPath);
  const std::uint64_t originalSize = originalStat ? static_cast<std::uint64_t>(originalStat->st_size) : 0;
  const KVGuardVerdict v = verdict(data, originalSize, checkSize);
  if (!(v == KVGuardVerdict::pass())) return std::unexpected(KVSafeWriteError::guardBlocked(v));

  if (auto made = ensureParentDirectory(destination); !made) return std::unexpected(made.error());
  const bool same = *originalPath == *destinationPath;
  KVSafeWriteResult<QString> written;
  if (same || sameFile(*destinationPath, *originalPath)) {
    written = commitFile(steps_, data, *destinationPath, Placement::replace, attributesFrom(*destinationPath));
  } else {
    // A conversion: the new file takes the original's mode and owner, and never replaces a file
    // that happens to carry the destination's name.
    written = commitFile(steps_, data, *destinationPath, Placement::claimFreeName, attributesFrom(*originalPath));
  }
  if (!written) return std::unexpected(written.error());

  KVWriteOutcome outcome{QUrl::fromLocalFile(*written), std::nullopt};
  if (same || !existsAt(*originalPath) || sameFile(*originalPath, *written)) return outcome;

  // The new file is durable on disk by now; only then does the original go.
  if (disposal == KVOriginalDisposal::moveToTrash) {
    // Qt's trash falls back to the current folder when it cannot set up the home trash, which it
    // cannot do while the data folder is missing; make sure that folder exists first.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QString trashed;
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome) || !QFile::moveToTrash(*originalPath, &trashed))
      return std::unexpected(KVSafeWriteError::writeFailed(
          localizedString(QStringLiteral("desktop.safe.errTrashOriginal"), {*originalPath})));
    outcome.trashedOriginalURL = QUrl::fromLocalFile(trashed);
  } else if (::unlink(nativePath(*originalPath).constData()) != 0) {
    return std::unexpected(KVSafeWriteError::writeFailed(
        localizedString(QStringLiteral("desktop.safe.errRemoveOriginal"), {*originalPath, errnoText(errno)})));
  }
  return outcome;
}

QUrl KVOutputPlanner::defaultSaveDirectory() {
  const QStringList downloads = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
  if (!downloads.isEmpty() && !downloads.first().isEmpty()) return QUrl::fromLocalFile(downloads.first());
  return QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Downloads"));
}

}  // namespace kelvane
