// Durable file writes: the bytes go to a temporary file beside the target, which gets its final
// mode, is synced, and is then renamed into place before the folder is synced. A crash at any moment
// leaves either the old file or the complete new one, never a mix. A new name is claimed by the
// rename itself (RENAME_NOREPLACE), so an existing file is never overwritten by it.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <utility>

namespace kelvane::durable_file {

// The file-system steps of a write, one function each, so that tests can make any of them fail the
// way a full disk or a refusing file system would. Each answers 0 or an errno value.
struct Steps {
  std::function<int(int fd, const char* data, std::size_t size)> writeAll;
  std::function<int(int fd)> syncFile;
  // Renames `from` to `to`, replacing whatever is at `to`.
  std::function<int(const QString& from, const QString& to)> replace;
  // Renames `from` to `to` only when `to` is free; EEXIST when it is taken. Never overwrites.
  std::function<int(const QString& from, const QString& to)> publish;
  std::function<int(const QString& folder)> syncFolder;

  static Steps live();
};

// The permission bits and owner the written file is given.
struct Attributes {
  mode_t mode = 0600;
  std::optional<std::pair<uid_t, gid_t>> owner;
  bool operator==(const Attributes&) const = default;
};

// Those of the regular file at `path` (through a symbolic link when `followLinks`); none when no
// regular file is there.
std::optional<Attributes> attributesOf(const QString& path, bool followLinks);
// What a plain create would give: 0666 less the process's umask, no owner.
Attributes freshAttributes();

enum class Placement {
  replace,        // the target, replacing whatever is there
  claimFreeName,  // the target or its first free numbered sibling, never replacing anything
};

// Where a write stopped and the errno value it met there. Every failure removes the temporary file;
// a file placed under a new name is withdrawn again when the folder cannot be synced.
struct Failure {
  enum class Stage { temporaryFile, rename, folderSync };
  Stage stage;
  int error;
  bool operator==(const Failure&) const = default;
};

// Writes `data` through a temporary file named `temporaryPrefix` and a fresh upper-case UUID in the
// target's folder (created exclusively, 0600 while written), and answers the path written. The
// owner is set where permitted, the mode always.
std::expected<QString, Failure> write(const Steps& steps, const QByteArray& data, const QString& target,
                                      Placement placement, const Attributes& attributes,
                                      const QString& temporaryPrefix);
// The same through a temporary file of exactly this name (one path component) in the target's
// folder, so that a caller who noted the name beforehand can find a leftover after a crash.
std::expected<QString, Failure> writeThrough(const Steps& steps, const QByteArray& data, const QString& target,
                                             Placement placement, const Attributes& attributes,
                                             const QString& temporaryName);

// The numbered sibling n of a file name: photo.png -> photo-2.png, README -> README-2.
QString numberedFileName(const QString& fileName, int n);
// Numbered siblings tried before a name counts as unavailable.
inline constexpr int kMaxNumberedNames = 100'000;

// The operating system's text of an errno value.
QString errorText(int err);

}  // namespace kelvane::durable_file
