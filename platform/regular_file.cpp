/*
 * Judges the opened descriptor rather than the path, so type check, size check and read concern
 * the same file even if the path is replaced meanwhile.
 */
#include "regular_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane {

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, bool followLinks) {
  // Opening without blocking lets a FIFO be refused instead of waiting for a writer.
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::nullopt;
  QFile f;
  // On success `f` owns the descriptor and closes it on every later return.
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  // A file of exactly `maxBytes` passes.
  if (f.size() > maxBytes) return std::nullopt;
  QByteArray data = f.readAll();
  if (f.error() != QFileDevice::NoError) return std::nullopt;
  return data;
}

}  // namespace kelvane
