/*
 * Turns image files into smaller ones in place, one at a time, and leaves a history entry for each
 * attempt that compressed or failed. scanFolder() lists the candidates first, then hands them one
 * by one to process(), which can equally be called for a single file. Once process() has put a run
 * on record, each way out must close it: record() for a success or a failure, abandonRun() when
 * the file is left as it was. The caller's ledger ties calls together, since a path whose size and
 * modification time match its entry is passed over.
 */
#include "auto_compress_processor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "file_task.h"
#include "heic_path.h"
#include "l10n.h"
#include "regular_file.h"
#include "unreadable_file.h"

namespace kelvane {

namespace {

using l10n::localizedString;

QString L(const char* key) { return localizedString(QString::fromLatin1(key)); }

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// The cleaned path is also the ledger key, so "/p/./a.jpg" and "/p/a.jpg" must come out as the
// same string.
QString pathOf(const QUrl& url) { return QDir::cleanPath(url.toLocalFile()); }

const QSet<QString>& temporaryExtensions() {
  static const QSet<QString> set{QStringLiteral("tmp"), QStringLiteral("crdownload"), QStringLiteral("download"),
                                 QStringLiteral("part"), QStringLiteral("partial")};
  return set;
}

// Regular files below `folder` in name order that `take` accepts (when given), hidden items and
// links passed over, at most `limit`.
std::vector<QString> candidatesBelow(const QString& folder, int limit,
                                     const std::function<bool(const QString&)>& take) {
  std::vector<QString> kept;
  std::vector<QString> todo{folder};
  while (!todo.empty() && static_cast<int>(kept.size()) < limit) {
    const QString dir = todo.back();
    todo.pop_back();
    DIR* listing = ::opendir(native(dir).constData());
    // A folder that cannot be opened is passed over, and the rest of the tree is still searched.
    if (!listing) continue;
    std::vector<std::pair<QString, unsigned char>> entries;
    while (const dirent* e = ::readdir(listing)) {
      if (e->d_name[0] == '.') continue;  // hidden, "." and ".."
      unsigned char type = e->d_type;
      const QString path = dir + QLatin1Char('/') + QFile::decodeName(e->d_name);
      // Some file systems don't report the type in the listing, so it is asked for here. Whatever
      // is neither a folder nor a regular file becomes DT_LNK, which both branches below pass
      // over.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(native(path).constData(), &st) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      entries.emplace_back(path, type);
    }
    ::closedir(listing);
    // readdir() promises no order; sorting makes a scan cut off by the limit choose the same files
    // each time.
    std::sort(entries.begin(), entries.end());
    // Pushed in reverse below: with subfolders a and b, b goes in first and a last, so a is popped
    // next. A folder's own files come before those of its subfolders.
    std::vector<QString> subfolders;
    for (const auto& [path, type] : entries) {
      if (type == DT_DIR) {
        subfolders.push_back(path);
      } else if (type == DT_REG && KVAutoCompressProcessor::isCandidate(QUrl::fromLocalFile(path)) &&
                 (!take || take(path))) {
        kept.push_back(path);
        if (static_cast<int>(kept.size()) >= limit) break;
      }
    }
    // Depth first, in name order.
    todo.insert(todo.end(), subfolders.rbegin(), subfolders.rend());
  }
  return kept;
}

}  // namespace

// Judges by the name alone, without touching the disk, so the path need not exist. Only the part
// after the last dot counts, in lower case: "a.JPG" is tested as "jpg", "a.jpg.part" as "part".
bool KVAutoCompressProcessor::isCandidate(const QUrl& file) {
  const QString name = QFileInfo(file.path()).fileName();
  for (const char* prefix : {".", "~$", "~", ".kelvane-tmp-", ".kelvane-restore-"}) {
    if (name.startsWith(QLatin1String(prefix))) return false;
  }
  const QString extension = QFileInfo(name).suffix().toLower();
  if (temporaryExtensions().contains(extension)) return false;
  return rasterExtensions().contains(extension);
}

// The error value is the errno of lstat(). The time is in seconds with a fraction: 100 s and
// 500,000,000 ns give 100.5.
std::expected<KVFingerprint, int> KVAutoCompressProcessor::fingerprint(const QUrl& file) {
  struct stat st {};
  if (::lstat(native(pathOf(file)).constData(), &st) != 0) return std::unexpected(errno);
  return KVFingerprint{static_cast<std::uint64_t>(st.st_size),
                       static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9};
}

bool KVAutoCompressProcessor::changedAfter(const QString& path, WallTime since) {
  struct stat st {};
  if (::lstat(native(path).constData(), &st) != 0) return false;
  const WallTime changed = WallTime(std::chrono::duration_cast<WallTime::duration>(
      std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
  // Strictly later: a file whose status changed exactly at `since` is not taken.
  return changed > since;
}

QString KVAutoCompressProcessor::makeRecordID() const {
  // Two runs must never share a backup folder: an id the history or the Originals folder already
  // knows is drawn again.
  return archive_.drawTaskID([this] {
    // The clock is read inside the callback, so a second draw gets a fresh time as well as fresh
    // UUID characters.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
    const QString stamp = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    return QStringLiteral("auto-") + stamp + QLatin1Char('-') +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(4);
  });
}

// Closes a run in the history. An empty `outputSize` means the file failed; `backup` is the copy's
// path within the archive, empty when none was made.
void KVAutoCompressProcessor::record(const QString& recordID, const QString& sourcePath, std::optional<QString> backup,
                                     std::uint64_t inputSize, std::optional<std::uint64_t> outputSize,
                                     std::optional<QString> note) const {
  // A failed file that is still as it was needs no copy.
  if (!outputSize && backup && archive_.discardBackupOfUnchanged(recordID, *backup, sourcePath)) backup.reset();
  KVArchivedFile file;
  file.sourcePath = sourcePath;
  file.backupRelPath = backup;
  file.inputSize = inputSize;
  // A failed file counts as unchanged in size, so the run shows no saving: 500 bytes in, 500 out.
  file.outputSize = outputSize.value_or(inputSize);
  file.status = outputSize ? KVArchivedFileStatus::done : KVArchivedFileStatus::failed;
  file.note = std::move(note);

  KVArchivedTask task;
  task.id = recordID;
  task.createdAt = clock_.now();
  task.kind = KVArchivedTaskKind::single;
  task.displayName = QFileInfo(sourcePath).fileName();
  task.totalInput = inputSize;
  task.totalOutput = file.outputSize;
  // Read after the copy may have been discarded above, so a run without a copy is never offered
  // for restoring.
  task.restorable = backup.has_value();
  task.source = KVHistorySource::manual;  // the archive stores its own source
  task.files.push_back(std::move(file));
  (void)archive_.record(task);  // without a history the file is still compressed
}

// Works through the file in an order that matters: cheap refusals, pending run, backup, read,
// compress, fresh look at the file, replace. Failures are not remembered in the ledger, so a later
// event or scan tries the file again.
KVAutoProcessOutcome KVAutoCompressProcessor::process(const QUrl& file, const QString& recordID,
                                                      KVProcessedLedger& ledger) const {
  if (!isCandidate(file)) return KVAutoProcessOutcome::ignored();
  const QString path = pathOf(file);
  const QUrl source = QUrl::fromLocalFile(path);
  const QString name = QFileInfo(path).fileName();

  // Gone, a folder, a link, a FIFO, a socket or a device: nothing to compress.
  struct stat st {};
  if (::lstat(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return KVAutoProcessOutcome::ignored();

  // This is the baseline for the whole run: it is compared with the ledger now and with the file
  // again just before replacing it.
  const auto fp = fingerprint(source);
  if (!fp) return KVAutoProcessOutcome::failed(L("desktop.auto.reasonReadAttrFailed"));
  if (ledger.lookup(path) == *fp) return KVAutoProcessOutcome::skipped(L("desktop.auto.reasonUnchanged"));

  // On record before the copy is made: a kill from here on leaves a pending run for the next start
  // to mend. Without a database the file goes untracked, as before.
  if (archive_.db()) {
    KVArchivedTask planned;
    planned.id = recordID;
    planned.createdAt = clock_.now();
    // Planned as failed with output equal to input, so a run that never completes claims no
    // saving.
    planned.displayName = name;
    planned.totalInput = planned.totalOutput = fp->size;
    planned.files.push_back(
        {path, name, fp->size, fp->size, KVArchivedFileStatus::failed, std::nullopt, std::nullopt, std::nullopt});
    if (!archive_.beginRun(planned)) return KVAutoProcessOutcome::failed(L("desktop.note.historyWriteFailed"));
  }

  // A file this user may not read, or an empty one, says so, as in every other window; nothing
  // is copied or changed.
  if (const auto cause = unreadableCause(path)) {
    const QString message = unreadableMessage(*cause);
    record(recordID, path, std::nullopt, fp->size, std::nullopt, message);
    return KVAutoProcessOutcome::failed(message);
  }

  // The copy is made before the file is read or replaced, and every later failure passes it to
  // record(), which decides whether it is still needed.
  const auto backup = archive_.backupOriginal(source, recordID, name);
  if (!backup) {
    record(recordID, path, std::nullopt, fp->size, std::nullopt, L("desktop.note.backupFailed"));
    return KVAutoProcessOutcome::failed(L("desktop.auto.reasonBackupFailed"));
  }

  const auto bytes = readRegularFile(path, std::numeric_limits<qint64>::max(), false);
  if (!bytes) {
    record(recordID, path, *backup, fp->size, std::nullopt, L("desktop.note.readFailed"));
    return KVAutoProcessOutcome::failed(L("desktop.auto.reasonReadFailed"));
  }

  KVCompressOptions options;
  options.qualityMode = KVQualityMode::smart();
  options.outputFormat = KVOutputFormat::keep;
  const KVRoutedCompression routed = compressRoutingHEIC(*bytes, source, options);
  if (const auto* engine = std::get_if<KVRoutedCompression::EngineFailed>(&routed.value)) {
    const QString message = engine->error.localizedMessage();
    record(recordID, path, *backup, fp->size, std::nullopt, message);
    return KVAutoProcessOutcome::failed(message);
  }
  if (std::holds_alternative<KVRoutedCompression::TranscodeFailed>(routed.value)) {
    record(recordID, path, *backup, fp->size, std::nullopt, L("desktop.note.heicReencodeFailed"));
    return KVAutoProcessOutcome::failed(L("desktop.auto.reasonHeicFailed"));
  }
  const auto& out = std::get<KVRoutedCompression::Output>(routed.value);

  // The writer's size check applies only when the format stays the same. The comparison with
  // `outputSize` below holds for either case: from 1000 bytes, an output of 1000 is refused and
  // 999 goes on.
  const bool checkSize = out.sameFormat;
  const KVGuardVerdict verdict = KVSafeWriter::verdict(out.data, fp->size, checkSize);
  if (!(verdict == KVGuardVerdict::pass()) || out.outputSize >= fp->size) {
    // Remembering the untouched file spares it another compression until its size or modification
    // time changes.
    ledger.remember(path, *fp);
    archive_.abandonRun(recordID);
    return KVAutoProcessOutcome::skipped(L("desktop.auto.noteAlreadyOptimal"));
  }

  // A writer that kept going while we compressed would lose what it writes next once the file is
  // replaced: only a file that is still as it was read is replaced. Its close brings it back.
  if (const auto now = fingerprint(source); !now || !(*now == *fp)) {
    // The ledger is deliberately not told here, so the next call takes the changed file up again.
    archive_.abandonRun(recordID);
    return KVAutoProcessOutcome::skipped(L("desktop.auto.reasonChangedDuringWork"));
  }

  const QFileInfo info(path);
  const QString extension = outputExtensionFor(out, info.suffix());
  // Cuts off the suffix and its dot: "/p/a.heic" becomes "/p/a", and with the extension "jpg" the
  // destination is "/p/a.jpg".
  const QString base = info.suffix().isEmpty() ? path : path.left(path.size() - info.suffix().size() - 1);
  const QUrl destination = QUrl::fromLocalFile(base + QLatin1Char('.') + extension);

  // Noted before the disk changes; the writer must use the very temporary name returned here, so
  // that the note matches what is on disk.
  const auto temporary = archive_.noteWrite(recordID, 0, destination.toLocalFile(), out.data);
  if (!temporary) {
    record(recordID, path, *backup, fp->size, std::nullopt, L("desktop.note.historyWriteFailed"));
    return KVAutoProcessOutcome::failed(temporary.error());
  }
  const auto written =
      writer_.writeGuarded(out.data, source, destination, checkSize, KVOriginalDisposal::remove, *temporary);
  if (!written) {
    const QString message = written.error().localizedMessage();
    record(recordID, path, *backup, fp->size, std::nullopt, message);
    return KVAutoProcessOutcome::failed(message);
  }

  // The result is remembered under its own path, which may have a new extension. Without this, the
  // event caused by this very write would have the result compressed again.
  if (const auto writtenFp = fingerprint(written->writtenURL)) ledger.remember(pathOf(written->writtenURL), *writtenFp);
  record(recordID, path, *backup, fp->size, out.outputSize, std::nullopt);
  // Cannot wrap below zero, as an output that is not smaller has already returned: 1000 in and 600
  // out gives 400.
  return KVAutoProcessOutcome::compressed(fp->size - out.outputSize);
}

// The list and `total` are fixed before the first file is processed, so files arriving during the
// scan are left out.
KVScanCounts KVAutoCompressProcessor::scanFolder(const QUrl& folder, KVProcessedLedger& ledger,
                                                 const std::function<void(int, int)>& progress, int limit,
                                                 const std::function<bool(const QString&)>& take) const {
  KVScanCounts counts;
  const std::vector<QString> files = candidatesBelow(pathOf(folder), limit, take);
  const int total = static_cast<int>(files.size());
  int processed = 0;
  for (const QString& path : files) {
    const KVAutoProcessOutcome outcome = process(QUrl::fromLocalFile(path), makeRecordID(), ledger);
    switch (outcome.kind) {
      case KVAutoProcessOutcome::Kind::compressed:
        ++counts.compressed;
        counts.savedBytes += outcome.savedBytes;
        break;
      case KVAutoProcessOutcome::Kind::skipped: ++counts.skipped; break;
      case KVAutoProcessOutcome::Kind::failed: ++counts.failed; break;
      // Goes straight to the next file, so `processed` can end below `total`: of 10 files with one
      // gone meanwhile, the last report is (9, 10).
      case KVAutoProcessOutcome::Kind::ignored: continue;
    }
    ++processed;
    if (progress) progress(processed, total);
  }
  return counts;
}

}  // namespace kelvane
