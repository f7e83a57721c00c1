/*
 * Makes a folder private to the current user and picks where runtime files go.
 * ensurePrivateFolder() creates what is missing, then checks the result with lstat(), because an
 * existing path also passes creation whatever it is or whoever owns it.
 */
#include "private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvane {

namespace {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Makes `path` and any missing folders above it; those it makes are private to this user.
bool makeFolders(const QByteArray& path) {
  // Starting at index 1 skips the leading slash: for /a/b/c the loop makes /a and /a/b, and the
  // last call makes /a/b/c.
  for (qsizetype slash = path.indexOf('/', 1); slash != -1; slash = path.indexOf('/', slash + 1)) {
    if (::mkdir(path.left(slash).constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::expected<void, QString> ensurePrivateFolder(const QString& folder) {
  const QByteArray path = QFile::encodeName(QFileInfo(folder).absoluteFilePath());
  if (!makeFolders(path))
    return std::unexpected(QStringLiteral("无法创建文件夹 ") + folder + QStringLiteral(": ") + errnoText(errno));
  struct stat st;
  // lstat() does not follow a link, so a link to a folder fails the next check.
  if (::lstat(path.constData(), &st) != 0) return std::unexpected(folder + QStringLiteral(": ") + errnoText(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(QStringLiteral("不是文件夹: ") + folder);
  if (st.st_uid != ::geteuid()) return std::unexpected(QStringLiteral("文件夹属于其他用户: ") + folder);
  if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
    return std::unexpected(QStringLiteral("无法设置文件夹权限 ") + folder + QStringLiteral(": ") + errnoText(errno));
  return {};
}

QString userRuntimeFolder() {
  const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
  // A relative value is ignored like an unset one.
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime;
  return QDir::tempPath() + QStringLiteral("/kelvane-runtime-") + QString::number(::geteuid());
}

}  // namespace kelvane
