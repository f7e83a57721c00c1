/*
 * Checks compressed bytes, puts them on disk through the durable_file helpers and turns failures
 * into text for the user. Each write method makes the parent folder first, then reaches
 * commitFile, which picks the temporary name and wraps a failure. The Placement argument decides
 * whether an existing file is replaced or a free name is claimed, so the path that comes back, not
 * the one asked for, says where the bytes are. Between calls a writer holds only its steps_.
 */
#include "safe_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "byte_count.h"
#include "l10n.h"
#include "log.h"
#include "output_check.h"
#include "user_folders.h"

namespace kelvane {

namespace {

using durable_file::Placement;
using l10n::localizedString;

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

// Empty on any failure, not just a missing file: a path that may not be searched looks the same as
// one that is absent.
std::optional<struct stat> statOf(const QString& path, bool followLinks = true) {
  struct stat st {};
  const QByteArray native = nativePath(path);
  const int r = followLinks ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st);
  if (r != 0) return std::nullopt;
  return st;
}

// Looks at the entry itself, so a symbolic link whose target is gone still counts as a taken name.
bool existsAt(const QString& path) { return statOf(path, false).has_value(); }

// Two paths name the same file only when they reach the same inode on the same device.
bool sameFile(const QString& a, const QString& b) {
  const auto sa = statOf(a), sb = statOf(b);
  return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

// Cleaning folds "." and ".." parts and doubled slashes, so writeGuarded can compare two paths as
// text: "/a/./b.png" and "/a/b.png" come out equal.
std::optional<QString> localPath(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
  return QDir::cleanPath(url.toLocalFile());
}

KVSafeWriteError notLocal(const QUrl& url) {
  return KVSafeWriteError::writeFailed(
      localizedString(QStringLiteral("desktop.safe.errNotLocalFile"), {url.toDisplayString()}));
}

// The mode and owner of the regular file at `templatePath` (through links), else a plain create's mode.
durable_file::Attributes attributesFrom(const std::optional<QString>& templatePath) {
  if (templatePath) {
    if (auto found = durable_file::attributesOf(*templatePath, true)) return *found;
  }
  return durable_file::freshAttributes();
}

// Every output goes through a hidden ".kelvane-tmp-" file beside it, or the temporary name the
// caller chose (and noted down) for it.
KVSafeWriteResult<QString> commitFile(const KVWriteSteps& steps, const QByteArray& data, const QString& target,
                                      Placement placement, const durable_file::Attributes& attributes,
                                      const std::optional<QString>& temporaryName = std::nullopt) {
  // The temporary name is passed on as given, because a caller that noted it down must find the
  // file under exactly that name.
  auto written = temporaryName
                     ? durable_file::writeThrough(steps, data, target, placement, attributes, *temporaryName)
                     : durable_file::write(steps, data, target, placement, attributes, QStringLiteral(".kelvane-tmp-"));
  if (!written) return std::unexpected(KVSafeWriteError::durableWriteFailed(written.error()));
  return *written;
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

KVSafeWriteError KVSafeWriteError::durableWriteFailed(const durable_file::Failure& failure) {
  // The first value also serves a stage the switch does not list, so the key is never unset.
  const char* key = "desktop.safe.errTempWrite";
  switch (failure.stage) {
    case durable_file::Failure::Stage::temporaryFile: key = "desktop.safe.errTempWrite"; break;
    case durable_file::Failure::Stage::rename: key = "desktop.safe.errAtomicReplace"; break;
    case durable_file::Failure::Stage::folderSync: key = "desktop.safe.errFolderSync"; break;
  }
  return writeFailed(localizedString(QString::fromLatin1(key), {durable_file::errorText(failure.error)}));
}

QString KVSafeWriteError::localizedMessage() const {
  // A `pass` verdict has no text, so an error built around one reads as an empty string.
  if (case_ == Case::guardBlocked) return verdict_.localizedMessage().value_or(QString());
  return localizedString(QStringLiteral("desktop.safe.errWriteFailed"), {message_});
}

// --- the writer ---------------------------------------------------------------------------------

KVGuardVerdict KVSafeWriter::verdict(const QByteArray& data, std::uint64_t originalSize, bool checkSize) {
  // Decoding is tested first, so an output that is both unreadable and too large is reported as
  // undecodable.
  if (!output_check::decodesAsImage(data)) return KVGuardVerdict::rejectUndecodable();
  const auto outputSize = static_cast<std::uint64_t>(data.size());
  // Equal sizes pass: with an original of 1000 bytes, an output of 1000 is accepted and one of
  // 1001 is refused, carrying 1001 for the message.
  if (checkSize && originalSize < outputSize) return KVGuardVerdict::rejectSizeIncrease(outputSize);
  return KVGuardVerdict::pass();
}

// A URL that is not local comes back unchanged. So does the wanted one when every number up to
// kMaxNumberedNames is taken, so the answer can still name an existing file.
QUrl KVSafeWriter::uniqueURL(const QUrl& wanted) {
  const auto path = localPath(wanted);
  if (!path || !existsAt(*path)) return wanted;
  const QFileInfo info(*path);
  for (int n = 1; n <= durable_file::kMaxNumberedNames; ++n) {
    const QString candidate = info.path() + QLatin1Char('/') + durable_file::numberedFileName(info.fileName(), n);
    if (!existsAt(candidate)) return QUrl::fromLocalFile(candidate);
  }
  return wanted;
}

KVSafeWriteResult<void> KVSafeWriter::ensureParentDirectory(const QUrl& url) {
  const auto path = localPath(url);
  if (!path) return std::unexpected(notLocal(url));
  const QString parent = QFileInfo(*path).path();
  if (existsAt(parent)) return {};
  // mkpath answers only true or false, so the reason is taken from errno. Clearing it first keeps
  // an older error from being reported; EIO stands in when nothing was set.
  errno = 0;
  if (QDir().mkpath(parent)) return {};
  const int err = errno != 0 ? errno : EIO;
  return std::unexpected(KVSafeWriteError::writeFailed(
      localizedString(QStringLiteral("desktop.safe.errCreateFolder"), {parent, durable_file::errorText(err)})));
}

KVSafeWriteResult<void> KVSafeWriter::atomicWrite(const QByteArray& data, const QUrl& target) const {
  if (auto made = ensureParentDirectory(target); !made) return std::unexpected(made.error());
  // Cannot be empty here, as ensureParentDirectory has already refused a URL that is not local.
  const QString path = *localPath(target);
  auto written = commitFile(steps_, data, path, Placement::replace, attributesFrom(path));
  if (!written) return std::unexpected(written.error());
  return {};
}

KVSafeWriteResult<QUrl> KVSafeWriter::atomicWriteUnique(const QByteArray& data, const QUrl& wanted,
                                                        const std::optional<QString>& temporaryName) const {
  if (auto made = ensureParentDirectory(wanted); !made) return std::unexpected(made.error());
  // No original is involved, so the file gets the attributes of a plain create.
  auto written = commitFile(steps_, data, *localPath(wanted), Placement::claimFreeName, attributesFrom(std::nullopt),
                            temporaryName);
  if (!written) return std::unexpected(written.error());
  return QUrl::fromLocalFile(*written);
}

KVSafeWriteResult<KVWriteOutcome> KVSafeWriter::writeNew(const QByteArray& data, const QUrl& wanted,
                                                         const std::optional<QString>& temporaryName) const {
  if (auto made = ensureParentDirectory(wanted); !made) return std::unexpected(made.error());
  // atomicWriteUnique does not look at the bytes, so the check has to happen here. There is no
  // size test, since there is no original to compare with.
  if (!output_check::decodesAsImage(data))
    return std::unexpected(KVSafeWriteError::guardBlocked(KVGuardVerdict::rejectUndecodable()));
  auto written = atomicWriteUnique(data, wanted, temporaryName);
  if (!written) return std::unexpected(written.error());
  return KVWriteOutcome{*written, std::nullopt};
}

// Runs in a fixed order: resolve both paths, judge the bytes, make the folder, write, and last
// dispose of the original. The judging must stay ahead of ensureParentDirectory, or a refusal
// could leave a new folder behind.
KVSafeWriteResult<KVWriteOutcome> KVSafeWriter::writeGuarded(const QByteArray& data, const QUrl& original,
                                                             const QUrl& destination, bool checkSize,
                                                             KVOriginalDisposal disposal,
                                                             const std::optional<QString>& temporaryName) const {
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
  // The text comparison also covers an original that is missing, where sameFile answers false
  // because stat fails.
  const bool same = *originalPath == *destinationPath;
  KVSafeWriteResult<QString> written;
  // Two different spellings can still reach one file, through a link or in a folder that ignores
  // case. Such a write counts as a replacement, not as a conversion that needs a free name.
  if (same || sameFile(*destinationPath, *originalPath)) {
    written =
        commitFile(steps_, data, *destinationPath, Placement::replace, attributesFrom(*destinationPath), temporaryName);
  } else {
    // A conversion: the new file takes the original's mode and owner, and never replaces a file
    // that happens to carry the destination's name.
    written = commitFile(steps_, data, *destinationPath, Placement::claimFreeName, attributesFrom(*originalPath),
                         temporaryName);
  }
  if (!written) return std::unexpected(written.error());

  KVWriteOutcome outcome{QUrl::fromLocalFile(*written), std::nullopt};
  // Asked again after the write, against the path really written. Where "A.PNG" and "a.png" are
  // one file, removing the original would delete the output just made.
  if (same || !existsAt(*originalPath) || sameFile(*originalPath, *written)) return outcome;

  // The new file is durable on disk by now; only then does the original go.
  if (disposal == KVOriginalDisposal::moveToTrash) {
    // Qt's trash falls back to the current folder when it cannot set up the home trash, which it
    // cannot do while the data folder is missing; make sure that folder exists first.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QString trashed;
    // The tests run left to right, so the original is not touched unless the data folder is there.
    // An error here or from the unlink below does not undo the write: the new file stays, though
    // the caller gets no outcome naming it.
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome) || !QFile::moveToTrash(*originalPath, &trashed))
      return std::unexpected(KVSafeWriteError::writeFailed(
          localizedString(QStringLiteral("desktop.safe.errTrashOriginal"), {*originalPath})));
    // Qt fills in where the file ended up in the trash, which may be under a changed name.
    outcome.trashedOriginalURL = QUrl::fromLocalFile(trashed);
  } else if (::unlink(nativePath(*originalPath).constData()) != 0) {
    return std::unexpected(KVSafeWriteError::writeFailed(localizedString(
        QStringLiteral("desktop.safe.errRemoveOriginal"), {*originalPath, durable_file::errorText(errno)})));
  }
  return outcome;
}

QUrl KVOutputPlanner::defaultSaveDirectory() { return QUrl::fromLocalFile(user_folders::downloads()); }

QUrl KVOutputPlanner::readySaveDirectory(const QUrl& folder) {
  const QString path = QDir::cleanPath(folder.toLocalFile());
  // Both sides are cleaned, so a trailing slash on `folder` does not hide a match.
  if (!folder.isLocalFile() || path != QDir::cleanPath(user_folders::downloads()) || QFileInfo(path).isDir())
    return folder;
  if (!QDir().mkpath(path))
    appLog(KVLogLevel::warn, QStringLiteral("could not make the Downloads folder %1").arg(path),
           QStringLiteral("save"));
  return folder;
}

}  // namespace kelvane
