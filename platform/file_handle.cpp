#include "file_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane {

std::expected<std::unique_ptr<QFile>, std::error_code> fileHandleForWriting(const QString& path) {
  // No O_CREAT and no O_TRUNC; QFile::open(WriteOnly) by name would truncate.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  auto file = std::make_unique<QFile>();
  if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return std::unexpected(std::make_error_code(std::errc::io_error));
  }
  return file;
}

}  // namespace kelvane
