#include "durable_file.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvane::durable_file {

namespace {

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void removeQuietly(const QString& path) { ::unlink(nativePath(path).constData()); }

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

Steps Steps::live() {
  Steps steps;
  steps.writeAll = liveWriteAll;
  steps.syncFile = [](int fd) { return ::fsync(fd) == 0 ? 0 : errno; };
  steps.replace = [](const QString& from, const QString& to) {
    return ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0 ? 0 : errno;
  };
  steps.publish = livePublish;
  steps.syncFolder = liveSyncFolder;
  return steps;
}

std::optional<Attributes> attributesOf(const QString& path, bool followLinks) {
  struct stat st {};
  const QByteArray native = nativePath(path);
  const int r = followLinks ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st);
  if (r != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Attributes{static_cast<mode_t>(st.st_mode & 07777), std::pair{st.st_uid, st.st_gid}};
}

Attributes freshAttributes() {
  // The umask is read from /proc rather than with umask(2), which would change it for a moment
  // under every other thread.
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
  return {static_cast<mode_t>(0666 & ~mask), std::nullopt};
}

std::expected<QString, Failure> write(const Steps& steps, const QByteArray& data, const QString& target,
                                      Placement placement, const Attributes& attributes,
                                      const QString& temporaryPrefix) {
  return writeThrough(steps, data, target, placement, attributes,
                      temporaryPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

std::expected<QString, Failure> writeThrough(const Steps& steps, const QByteArray& data, const QString& target,
                                             Placement placement, const Attributes& attributes,
                                             const QString& temporaryName) {
  const QFileInfo info(target);
  const QString folder = info.path();
  auto fail = [](Failure::Stage stage, int err) { return std::unexpected(Failure{stage, err}); };
  if (temporaryName.isEmpty() || temporaryName.contains(QLatin1Char('/')) || temporaryName == QLatin1String(".") ||
      temporaryName == QLatin1String(".."))
    return fail(Failure::Stage::temporaryFile, EINVAL);
  const QString tmp = folder + QLatin1Char('/') + temporaryName;

  FdCloser fd(::open(nativePath(tmp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail(Failure::Stage::temporaryFile, errno);

  auto abandon = [&](int err) -> std::expected<QString, Failure> {
    if (fd.get() >= 0) ::close(fd.release());
    removeQuietly(tmp);
    return fail(Failure::Stage::temporaryFile, err);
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
      return fail(Failure::Stage::rename, err);
    }
    written = target;
  } else {
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
      const QString candidate = n == 0 ? target : folder + QLatin1Char('/') + numberedFileName(info.fileName(), n);
      const int err = steps.publish(tmp, candidate);
      if (err == EEXIST) continue;
      if (err != 0) {
        removeQuietly(tmp);
        return fail(Failure::Stage::rename, err);
      }
      written = candidate;
      break;
    }
    if (written.isEmpty()) {
      removeQuietly(tmp);
      return fail(Failure::Stage::rename, EEXIST);
    }
  }

  if (int err = steps.syncFolder(folder)) {
    // A file just created under a new name is withdrawn, so the failure leaves nothing behind; a
    // replaced file cannot be un-replaced.
    if (placement == Placement::claimFreeName) removeQuietly(written);
    return fail(Failure::Stage::folderSync, err);
  }
  return written;
}

QString numberedFileName(const QString& fileName, int n) {
  // A leading dot starts a hidden name, not an extension.
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  const QString suffix = QLatin1Char('-') + QString::number(n);
  if (dot <= 0) return fileName + suffix;
  return fileName.left(dot) + suffix + fileName.mid(dot);
}

QString errorText(int err) {
  char buffer[256];
  return QString::fromLocal8Bit(strerror_r(err, buffer, sizeof buffer));
}

}  // namespace kelvane::durable_file
