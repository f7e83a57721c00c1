/*
 * Compresses one planned file, or converts it to WebP, and reports the outcome as a
 * KVArchivedFile, so failures come back as records with a note. Both ways keep the same order:
 * check that the source can be read, back it up if it is to be replaced, compress, judge the
 * output, note the write in the archive, then write. The FileRecord made at the start carries the
 * path, size and backup that the outcome reports. The entry points at the end settle the backup of
 * a file that did not end as done.
 */
#include "finder_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <variant>

#include "heic_path.h"
#include "l10n.h"
#include "regular_file.h"
#include "safe_writer.h"
#include "unreadable_file.h"

namespace kelvane {

namespace {

QString L(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// What the file ended with; failures and skips keep the input size as their output size.
struct FileRecord {
  QString path;
  std::uint64_t inputSize = 0;
  std::optional<QString> backup;

  // `written` is where the output landed and `output` its bytes: recorded when that is not the
  // source itself, so that a restore can take the output away again.
  KVArchivedFile done(const QUrl& written, const QByteArray& output, std::optional<QString> note = std::nullopt) const {
    KVArchivedFile file{path,
                        backup,
                        inputSize,
                        static_cast<std::uint64_t>(output.size()),
                        KVArchivedFileStatus::done,
                        std::move(note),
                        std::nullopt,
                        std::nullopt};
    const QString writtenPath = QDir::cleanPath(written.toLocalFile());
    // Both paths are cleaned, so comparing their text is enough. "/p/a.jpg" written over itself
    // records no output path; "/p/a.heic" written as "/p/a.jpg" records the new path and its
    // digest.
    if (writtenPath != path) {
      file.outputPath = writtenPath;
      file.outputDigest = KVTaskArchive::outputDigest(output);
    }
    return file;
  }
  KVArchivedFile failed(const QString& note) const {
    return {path, backup, inputSize, inputSize, KVArchivedFileStatus::failed, note, std::nullopt, std::nullopt};
  }
  KVArchivedFile skipped(const QString& note) const {
    return {path, backup, inputSize, inputSize, KVArchivedFileStatus::skipped, note, std::nullopt, std::nullopt};
  }
};

FileRecord startRecord(const PlannedFile& file) {
  FileRecord record;
  record.path = QDir::cleanPath(file.sourceURL.toLocalFile());
  const QFileInfo info(record.path);
  // A missing file keeps size 0. This size, taken before compression, is the one the later checks
  // use and the record reports.
  if (info.exists()) record.inputSize = static_cast<std::uint64_t>(info.size());
  return record;
}

// The failure record of a file that cannot be read at all, before anything is done to it.
std::optional<KVArchivedFile> unreadable(const FileRecord& record) {
  if (const auto cause = unreadableCause(record.path)) return record.failed(unreadableMessage(*cause));
  return std::nullopt;
}

std::optional<QByteArray> readSource(const QString& path) {
  return readRegularFile(path, std::numeric_limits<qint64>::max(), true);
}

// The source's path without its last extension, the base of every output name.
QString pathWithoutSuffix(const QString& path) {
  const QString suffix = QFileInfo(path).suffix();
  // The extra 1 is the dot: "/p/a.b.jpg" has 10 characters and the suffix "jpg", so the first 6
  // remain, "/p/a.b".
  return suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
}

// Reads and compresses the source; a failure comes back as the file's record, a failed HEIC step
// with `heicFailureKey` as its note.
std::variant<KVRoutedCompression::Output, KVArchivedFile> compressSource(const FileRecord& record,
                                                                         const KVCompressOptions& options,
                                                                         const char* heicFailureKey) {
  const auto bytes = readSource(record.path);
  if (!bytes) return record.failed(L("desktop.note.readFailed"));
  // The routed value is an engine failure, a failed HEIC step or an output. The final std::get
  // relies on both failures having returned already.
  KVRoutedCompression routed = compressRoutingHEIC(*bytes, QUrl::fromLocalFile(record.path), options);
  if (const auto* engine = std::get_if<KVRoutedCompression::EngineFailed>(&routed.value))
    return record.failed(engine->error.localizedMessage());
  if (std::holds_alternative<KVRoutedCompression::TranscodeFailed>(routed.value))
    return record.failed(L(heicFailureKey));
  return std::get<KVRoutedCompression::Output>(std::move(routed.value));
}

// The temporary name to write through once the write is noted in the run (none untracked), or
// the file's failure record when it cannot be noted.
std::variant<std::optional<QString>, KVArchivedFile> noteWrite(const KVTaskArchive& archive, const QString& taskID,
                                                               std::optional<int> ordinal, const FileRecord& record,
                                                               const QString& destination, const QByteArray& data) {
  // Without an ordinal this succeeds with an empty optional, and the write goes ahead untracked. A
  // failed note becomes the file's failure, so the callers stop before calling the writer.
  if (!ordinal) return std::optional<QString>();
  auto noted = archive.noteWrite(taskID, *ordinal, destination, data);
  if (!noted) return record.failed(L("desktop.note.historyWriteFailed"));
  return *noted;
}

QString writeErrorNote(const KVSafeWriteError& error) {
  const QString message = error.localizedMessage();
  return message.isEmpty() ? L("desktop.note.writeFailed") : message;
}

// A file that failed keeps no copy of an original that is still there as it was.
KVArchivedFile keepBackupOnlyIfReplaced(KVArchivedFile file, const QString& taskID, const KVTaskArchive& archive) {
  // The discard is part of the condition: it runs only for a file that is not done and has a
  // backup, and the record forgets the backup only if the archive reports success. Otherwise the
  // path stays in the record, so the copy can still be found.
  if (file.status != KVArchivedFileStatus::done && file.backupRelPath &&
      archive.discardBackupOfUnchanged(taskID, *file.backupRelPath, file.sourcePath))
    file.backupRelPath.reset();
  return file;
}

// Writes the compressed file in place of the source or into saveFolder. Only the in-place mode
// takes a backup; any other mode goes through writeNew.
KVArchivedFile compressPlannedFile(const PlannedFile& file, const QString& taskID, const KVCompressOptions& options,
                                   const KVTaskArchive& archive, KVRightClickSaveMode saveMode, const QUrl& saveFolder,
                                   std::optional<int> ordinal) {
  FileRecord record = startRecord(file);
  const QUrl source = QUrl::fromLocalFile(record.path);
  const bool inPlace = saveMode == KVRightClickSaveMode::overwriteInPlace;
  if (auto failure = unreadable(record)) return std::move(*failure);

  if (inPlace) {
    // Taken before the source is read or compressed; without a backup the file fails here, with
    // the source untouched.
    const auto backup = archive.backupOriginal(source, taskID, file.relPath);
    if (!backup) return record.failed(L("desktop.note.backupFailed"));
    record.backup = *backup;
  }
  // Removes the copy and the record's reference together, so a skipped record does not point at a
  // discarded backup. Failure returns below leave this to keepBackupOnlyIfReplaced.
  const auto dropBackup = [&] {
    if (record.backup) archive.discardBackup(taskID, *record.backup);
    record.backup.reset();
  };

  auto compressed = compressSource(record, options, "desktop.note.heicReencodeFailed");
  if (auto* failure = std::get_if<KVArchivedFile>(&compressed)) return std::move(*failure);
  const auto& out = std::get<KVRoutedCompression::Output>(compressed);

  const KVGuardVerdict verdict = KVSafeWriter::verdict(out.data, record.inputSize, out.sameFormat);
  if (!(verdict == KVGuardVerdict::pass())) {
    dropBackup();
    return record.skipped(verdict.localizedMessage().value_or(L("desktop.safe.errUndecodable")));
  }

  const QString extension = outputExtensionFor(out, QFileInfo(record.path).suffix());
  const KVSafeWriter writer(archive.writeSteps());
  KVSafeWriteResult<KVWriteOutcome> written;
  if (!inPlace) {
    // Keeps the source's base name and adds the extension chosen for the output: "/p/a.b.heic"
    // with "jpg" becomes "a.b.jpg" in the save folder.
    const QString name = QFileInfo(pathWithoutSuffix(record.path)).fileName() + QLatin1Char('.') + extension;
    const QString folder = QDir::cleanPath(saveFolder.toLocalFile());
    const QString destination = folder + QLatin1Char('/') + name;
    auto temporary = noteWrite(archive, taskID, ordinal, record, destination, out.data);
    if (auto* failure = std::get_if<KVArchivedFile>(&temporary)) return std::move(*failure);
    written = writer.writeNew(out.data, QUrl::fromLocalFile(destination), std::get<0>(temporary));
  } else {
    // Equal counts as no gain: 500 bytes in and 500 out keeps the original. A changed format is
    // exempt from this test, and so is the save-folder branch above, which relies on the verdict
    // alone.
    if (out.sameFormat && out.outputSize >= record.inputSize) {
      dropBackup();
      return record.skipped(L("desktop.note.skippedKeptOriginal"));
    }
    // The same format keeps the source path exactly, so "a.JPEG" is not renamed; a changed format
    // is written beside it under the new extension.
    const QUrl destination =
        out.sameFormat ? source : QUrl::fromLocalFile(pathWithoutSuffix(record.path) + QLatin1Char('.') + extension);
    auto temporary = noteWrite(archive, taskID, ordinal, record, destination.toLocalFile(), out.data);
    if (auto* failure = std::get_if<KVArchivedFile>(&temporary)) return std::move(*failure);
    written = writer.writeGuarded(out.data, source, destination, out.sameFormat, KVOriginalDisposal::remove,
                                  std::get<0>(temporary));
  }
  if (!written) return record.failed(writeErrorNote(written.error()));
  // Records where the writer says the output landed, not the destination asked for.
  return record.done(written->writtenURL, out.data);
}

// Writes a .webp beside the source and then deletes the source, so a backup must succeed first.
// The options must already ask for WebP: the name ends in .webp whatever format the output has.
KVArchivedFile convertToWebP(const PlannedFile& file, const QString& taskID, const KVCompressOptions& options,
                             const KVTaskArchive& archive, std::optional<int> ordinal) {
  FileRecord record = startRecord(file);
  const QUrl source = QUrl::fromLocalFile(record.path);
  if (auto failure = unreadable(record)) return std::move(*failure);

  const auto backup = archive.backupOriginal(source, taskID, file.relPath);
  if (!backup) return record.failed(L("desktop.note.backupFailed"));
  record.backup = *backup;

  auto compressed = compressSource(record, options, "desktop.note.transcodeFailed");
  if (auto* failure = std::get_if<KVArchivedFile>(&compressed)) return std::move(*failure);
  const auto& out = std::get<KVRoutedCompression::Output>(compressed);

  // No size check: the user asked for WebP, so a larger WebP is still what they want.
  if (!(KVSafeWriter::verdict(out.data, record.inputSize, false) == KVGuardVerdict::pass())) {
    archive.discardBackup(taskID, *record.backup);
    record.backup.reset();
    return record.skipped(L("desktop.safe.errUndecodable"));
  }

  const QString destination = pathWithoutSuffix(record.path) + QStringLiteral(".webp");
  auto temporary = noteWrite(archive, taskID, ordinal, record, destination, out.data);
  if (auto* failure = std::get_if<KVArchivedFile>(&temporary)) return std::move(*failure);
  const auto written =
      KVSafeWriter(archive.writeSteps()).writeNew(out.data, QUrl::fromLocalFile(destination), std::get<0>(temporary));
  if (!written) return record.failed(writeErrorNote(written.error()));

  // The source goes only once its WebP is on disk; the backup is the way back.
  const QFileInfo sourceInfo(record.path);
  // The link test catches a link whose target is gone, for which exists() is false. A failed
  // delete still counts as done, with a note, because the WebP is written; a source that has
  // already gone needs no note.
  if ((sourceInfo.exists() || sourceInfo.isSymLink()) && !QFile::remove(record.path))
    return record.done(written->writtenURL, out.data, L("desktop.note.webpDeleteFailed"));
  return record.done(written->writtenURL, out.data);
}

}  // namespace

KVArchivedFile processPlannedFile(const PlannedFile& file, const QString& taskID, const KVCompressOptions& options,
                                  const KVTaskArchive& archive, KVRightClickSaveMode saveMode, const QUrl& saveFolder,
                                  bool convert, std::optional<int> ordinal) {
  // Save mode and folder play no part in a conversion. The called function settles the backup
  // itself, so its result is returned as it is.
  if (convert) return convertPlannedFileToWebP(file, taskID, options, archive, ordinal);
  return keepBackupOnlyIfReplaced(compressPlannedFile(file, taskID, options, archive, saveMode, saveFolder, ordinal),
                                  taskID, archive);
}

KVArchivedFile convertPlannedFileToWebP(const PlannedFile& file, const QString& taskID,
                                        const KVCompressOptions& options, const KVTaskArchive& archive,
                                        std::optional<int> ordinal) {
  return keepBackupOnlyIfReplaced(convertToWebP(file, taskID, options, archive, ordinal), taskID, archive);
}

}  // namespace kelvane
