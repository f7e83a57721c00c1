#include "archive_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "durable_file.h"

namespace kelvane::archive_files {

namespace {

// Deeper trees than this are not made by any caller; the limit keeps a hostile tree from
// exhausting the stack of the recursive removal.
constexpr int kMaxDepth = 128;
// How often a copy makes its folders again when a discard of another copy removed them meanwhile.
constexpr int kFolderAttempts = 8;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

QByteArray native(const QString& name) { return QFile::encodeName(name); }

int lastError() { return errno != 0 ? errno : EIO; }

// The Originals folder itself; its last component must not be a link either.
std::expected<Fd, int> openOriginals(const QString& originals) {
  Fd fd(::open(native(originals).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(lastError());
  return fd;
}

// Enters one folder below `parent`, creating it first when asked. A link is never entered.
std::expected<Fd, int> enter(int parent, const QString& name, bool create) {
  const QByteArray n = native(name);
  if (create && ::mkdirat(parent, n.constData(), 0700) != 0 && errno != EEXIST) return std::unexpected(lastError());
  Fd fd(::openat(parent, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(lastError());
  return fd;
}

// Walks originals/taskID/folders..., answering every folder on the way, Originals first.
std::expected<std::vector<Fd>, int> walkChain(const QString& originals, const QString& taskID,
                                              const QStringList& folders, bool create) {
  auto fd = openOriginals(originals);
  if (!fd) return std::unexpected(fd.error());
  std::vector<Fd> chain;
  chain.push_back(std::move(*fd));
  for (const QString& name : QStringList{taskID} + folders) {
    auto next = enter(chain.back().get(), name, create);
    if (!next) return std::unexpected(next.error());
    chain.push_back(std::move(*next));
  }
  return chain;
}

// Walks originals/taskID/folders..., answering the last folder.
std::expected<Fd, int> walk(const QString& originals, const QString& taskID, const QStringList& folders, bool create) {
  auto chain = walkChain(originals, taskID, folders, create);
  if (!chain) return std::unexpected(chain.error());
  return std::move(chain->back());
}

// Removes one entry of `parent`: a file or link is unlinked, a folder emptied (entry by entry,
// never through a link) and removed. A missing entry counts as removed.
int removeEntry(int parent, const QByteArray& name, int depth) {
  struct stat st {};
  if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : lastError();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT) return lastError();
    return 0;
  }
  if (depth >= kMaxDepth) return ELOOP;
  Fd fd(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return lastError();
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return lastError();
  fd.release();  // the stream owns it now
  std::vector<QByteArray> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  int first = 0;
  for (const QByteArray& child : names) {
    const int err = removeEntry(::dirfd(dir), child, depth + 1);
    if (first == 0) first = err;
  }
  ::closedir(dir);
  if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) first = lastError();
  return first;
}

// Removes the writer's leftover temporary files (".kelvane-tmp-") anywhere below the open folder.
void removeTemporariesBelow(int folder, int depth) {
  if (depth >= kMaxDepth) return;
  const int copy = ::dup(folder);
  if (copy < 0) return;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return;
  }
  std::vector<std::pair<QByteArray, bool>> entries;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.emplace_back(entry->d_name, S_ISDIR(st.st_mode));
  }
  ::closedir(dir);
  for (const auto& [name, isFolder] : entries) {
    if (name.startsWith(".kelvane-tmp-")) {
      (void)removeEntry(folder, name, depth + 1);
    } else if (isFolder) {
      Fd child(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.valid()) removeTemporariesBelow(child.get(), depth + 1);
    }
  }
}

int copyAll(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return lastError();
      }
      done += w;
    }
  }
}

}  // namespace

bool isSafeTaskID(const QString& id) {
  return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..") && !id.contains(QLatin1Char('/')) &&
         !id.contains(QChar(0));
}

std::optional<QStringList> safeRelativeComponents(const QString& relativePath) {
  if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/')) || relativePath.contains(QChar(0)))
    return std::nullopt;
  const QStringList parts = relativePath.split(QLatin1Char('/'));
  for (const QString& part : parts) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return std::nullopt;
  }
  return parts;
}

QString errnoText(int err) { return durable_file::errorText(err); }

std::expected<ReadFile, int> readInside(const QString& originals, const QString& taskID, const QStringList& relative) {
  if (relative.isEmpty()) return std::unexpected(EINVAL);
  auto parent = walk(originals, taskID, relative.mid(0, relative.size() - 1), false);
  if (!parent) return std::unexpected(parent.error());
  // Non-blocking, so that a planted pipe cannot hang the restore; it is refused below anyway.
  Fd fd(::openat(parent->get(), native(relative.last()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(lastError());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(lastError());
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  ReadFile out;
  out.mode = static_cast<mode_t>(st.st_mode & 07777);
  out.bytes.reserve(static_cast<qsizetype>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(lastError());
    }
    if (n == 0) break;
    out.bytes.append(buffer, static_cast<qsizetype>(n));
  }
  return out;
}

std::expected<void, int> copyInside(const QString& sourcePath, const QString& originals, const QString& taskID,
                                    const QStringList& relative) {
  if (relative.isEmpty()) return std::unexpected(EINVAL);
  // Non-blocking, so that a pipe under an image's name cannot hang the backup; only a regular file
  // is copied, and it is read with ordinary blocking reads.
  Fd source(::open(native(sourcePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!source.valid()) return std::unexpected(lastError());
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) return std::unexpected(lastError());
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  const int flags = ::fcntl(source.get(), F_GETFL);
  if (flags < 0 || ::fcntl(source.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(lastError());

  if (!makeFolder(originals, 0700)) return std::unexpected(lastError());

  // The copy is written under a temporary name and moved over any earlier copy only when complete.
  // Another file's discarded copy takes the task's folders with it while they are empty, as they
  // are between being made here and holding this temporary file: a folder that went away on the way
  // (ENOENT) is made again. Once the temporary file is in it, the folder is no longer empty and stays.
  const QByteArray name = native(relative.last());
  const QByteArray tmp = ".kelvane-tmp-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
  std::expected<std::vector<Fd>, int> chain;
  Fd out;
  for (int attempt = 1;; ++attempt) {
    chain = walkChain(originals, taskID, relative.mid(0, relative.size() - 1), true);
    int err = chain ? 0 : chain.error();
    if (chain) {
      out = Fd(
          ::openat(chain->back().get(), tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (out.valid()) break;
      err = lastError();
    }
    if (err != ENOENT || attempt == kFolderAttempts) return std::unexpected(err);
  }
  const Fd* parent = &chain->back();
  int err = copyAll(source.get(), out.get());
  if (err == 0 && ::fchmod(out.get(), static_cast<mode_t>(st.st_mode & 07777)) != 0) err = lastError();
  if (err == 0 && ::fsync(out.get()) != 0) err = lastError();
  if (::close(out.release()) != 0 && err == 0) err = lastError();
  if (err == 0) {
    // A folder in the way would make the rename fail; a file or link there is simply replaced.
    struct stat existing {};
    if (::fstatat(parent->get(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode))
      err = removeEntry(parent->get(), name, 0);
  }
  if (err == 0 && ::renameat(parent->get(), tmp.constData(), parent->get(), name.constData()) != 0) err = lastError();
  if (err != 0) {
    ::unlinkat(parent->get(), tmp.constData(), 0);
    return std::unexpected(err);
  }
  // The copy is named in its folder, and every folder on the way in its own parent, down from
  // the support folder: after a power cut the copy is there whenever the replace that follows is.
  for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
    if (::fsync(it->get()) != 0) return std::unexpected(lastError());
  }
  Fd support(::open(native(QFileInfo(originals).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!support.valid() || ::fsync(support.get()) != 0) return std::unexpected(lastError());
  return {};
}

std::expected<void, int> removeInside(const QString& originals, const QString& taskID, const QStringList& relative) {
  int err = 0;
  if (relative.isEmpty()) {
    auto fd = openOriginals(originals);
    if (!fd) return fd.error() == ENOENT ? std::expected<void, int>{} : std::unexpected(fd.error());
    err = removeEntry(fd->get(), native(taskID), 0);
  } else {
    auto parent = walk(originals, taskID, relative.mid(0, relative.size() - 1), false);
    if (!parent) return parent.error() == ENOENT ? std::expected<void, int>{} : std::unexpected(parent.error());
    err = removeEntry(parent->get(), native(relative.last()), 0);
  }
  if (err != 0) return std::unexpected(err);
  return {};
}

void removeTemporaries(const QString& originals, const QString& taskID) {
  auto task = walk(originals, taskID, {}, false);
  if (task) removeTemporariesBelow(task->get(), 0);
}

void removeEmptyFolders(const QString& originals, const QString& taskID, const QStringList& folders) {
  auto base = openOriginals(originals);
  if (!base) return;
  const QStringList names = QStringList{taskID} + folders;
  // holders[k] is the open folder that holds names[k].
  std::vector<Fd> holders;
  holders.push_back(std::move(*base));
  for (qsizetype i = 0; i + 1 < names.size(); ++i) {
    auto next = enter(holders.back().get(), names[i], false);
    if (!next) break;
    holders.push_back(std::move(*next));
  }
  // Removing a folder succeeds only when it is empty, and never removes what a link points to.
  for (auto k = static_cast<qsizetype>(holders.size()) - 1; k >= 0; --k) {
    if (::unlinkat(holders[static_cast<std::size_t>(k)].get(), native(names[k]).constData(), AT_REMOVEDIR) != 0) break;
  }
}

bool makeFolder(const QString& path, mode_t mode) {
  const QString parent = QFileInfo(path).path();
  if (!QFileInfo::exists(parent) && !QDir().mkpath(parent)) return false;
  errno = 0;
  if (::mkdir(native(path).constData(), mode) == 0) return true;
  if (errno != EEXIST) return false;
  return QFileInfo(path).isDir();
}

}  // namespace kelvane::archive_files
