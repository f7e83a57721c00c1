/*
 * Opens the file, reads its type and size from the descriptor, and turns the cause found into a
 * string-table key. A picture gets the file-system check first, and its pixel count is asked about
 * only when that check finds nothing.
 */
#include "unreadable_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "capped_image.h"
#include "l10n.h"

namespace kelvane {

std::optional<KVUnreadableCause> unreadableCause(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // Opened, not merely looked up: only the open tells what this user may read.
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EACCES || errno == EPERM ? KVUnreadableCause::noPermission : KVUnreadableCause::missing;
  struct stat st {};
  // Asking the descriptor describes the very file that was opened, even if the path is replaced
  // meanwhile.
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  // Tested before the size: a directory opens read-only without error, and a FIFO's size of 0
  // would otherwise read as empty.
  if (!known || !S_ISREG(st.st_mode)) return KVUnreadableCause::damaged;
  if (st.st_size == 0) return KVUnreadableCause::empty;
  return std::nullopt;
}

KVUnreadableCause undecodableImageCause(const QString& path) {
  if (const auto cause = unreadableCause(path)) return *cause;
  return exceedsDecodeCap(path) ? KVUnreadableCause::tooLarge : KVUnreadableCause::damaged;
}

QString unreadableMessage(KVUnreadableCause cause) {
  // The preset key serves `damaged`, whose case leaves it alone.
  const char* key = "desktop.file.damaged";
  switch (cause) {
    case KVUnreadableCause::missing: key = "desktop.file.missing"; break;
    case KVUnreadableCause::noPermission: key = "desktop.file.noPermission"; break;
    case KVUnreadableCause::empty: key = "desktop.file.empty"; break;
    case KVUnreadableCause::tooLarge: key = "desktop.file.tooLarge"; break;
    case KVUnreadableCause::damaged: break;
  }
  return l10n::localizedString(QString::fromLatin1(key));
}

}  // namespace kelvane
