// Saving a finished recording into the Downloads folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "durable_file.h"
#include "engine_bridge.h"
#include "log.h"
#include "recording_controller.h"
#include "screenshot_output.h"

namespace kelvane {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Renames `from` to `target` or its first free numbered sibling, never replacing a file.
std::expected<QString, int> claimName(const durable_file::Steps& steps, const QString& from, const QString& target) {
  const QFileInfo info(target);
  for (int n = 0; n <= durable_file::kMaxNumberedNames; ++n) {
    const QString candidate =
        n == 0 ? target : info.path() + QLatin1Char('/') + durable_file::numberedFileName(info.fileName(), n);
    const int err = steps.publish(from, candidate);
    if (err == EEXIST) continue;
    if (err != 0) return std::unexpected(err);
    return candidate;
  }
  return std::unexpected(EEXIST);
}

// Copies `source` into a new hidden file in `folder`, synced; answers its path.
std::expected<QString, int> hiddenCopy(const QString& source, const QString& folder) {
  const QString hidden = folder + QStringLiteral("/.kv_rec-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".part");
  const int in = ::open(native(source).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno);
  const int out = ::open(native(hidden).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return std::unexpected(err);
  }
  int err = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      err = errno;
      break;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, std::size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        err = errno;
        break;
      }
      done += put;
    }
    if (err) break;
  }
  if (!err) ::fchmod(out, durable_file::freshAttributes().mode);
  if (!err && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  if (err) {
    ::unlink(native(hidden).constData());
    return std::unexpected(err);
  }
  return hidden;
}

std::expected<QString, QString> moveRecording(const QString& source, const QString& target) {
  const durable_file::Steps steps = durable_file::Steps::live();
  const QString folder = QFileInfo(target).path();
  auto moved = claimName(steps, source, target);
  if (!moved && moved.error() == EXDEV) {
    // Another file system (the temporary folder is often a tmpfs): a complete, synced copy takes
    // the name, and only then does the original go.
    auto copy = hiddenCopy(source, folder);
    if (!copy) return std::unexpected(durable_file::errorText(copy.error()));
    moved = claimName(steps, *copy, target);
    if (!moved) {
      ::unlink(native(*copy).constData());
    } else {
      ::unlink(native(source).constData());
    }
  }
  if (!moved) return std::unexpected(durable_file::errorText(moved.error()));
  // The writer made the temporary file for this user only; in its folder it gets what any new
  // file of the user gets. A file the mode cannot be given stays private, which is no reason to fail.
  if (::chmod(native(*moved).constData(), durable_file::freshAttributes().mode) != 0)
    appLog(KVLogLevel::warn, QStringLiteral("录屏文件权限未能按 umask 设置 — ") + durable_file::errorText(errno),
           QStringLiteral("screenshot"));
  steps.syncFolder(folder);
  return *moved;
}

}  // namespace

QString recordingStem(const QDateTime& time) {
  return captureFileStem(QStringLiteral("desktop.record.fileStem"), time);
}

std::expected<QString, QString> saveRecording(const KVRecordResult& result, const QString& folder,
                                              const QString& stem) {
  // A missing Downloads folder is made: a GIF lives only in memory until it is written.
  if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
    return std::unexpected(QStringLiteral("无法使用文件夹 ") + folder);
  const QString target = folder + QLatin1Char('/') + stem +
                         (result.format == KVRecordFormat::gif ? QStringLiteral(".gif") : QStringLiteral(".mp4"));
  if (result.gifData) {
    const auto written = durable_file::write(durable_file::Steps::live(), *result.gifData, target,
                                             durable_file::Placement::claimFreeName, durable_file::freshAttributes(),
                                             QStringLiteral(".kv_rec-"));
    if (!written) return std::unexpected(durable_file::errorText(written.error().error));
    return *written;
  }
  if (result.mp4Path) return moveRecording(*result.mp4Path, target);
  return std::unexpected(KVEngineError::of(KVEngineError::Case::encode).localizedMessage());
}

}  // namespace kelvane
