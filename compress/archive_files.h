// File operations of the archive of originals that never leave it: names read from the history
// or an older task file are checked before use, every folder below the Originals folder is
// entered without following symbolic links, and removal never follows them either.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <expected>
#include <optional>

namespace kelvane::archive_files {

// A task id names exactly one folder: not empty, not "." or "..", no '/' and no NUL.
bool isSafeTaskID(const QString& id);

// The components of a backup path relative to a task's folder, or none when it is empty,
// absolute, or holds an empty, "." or ".." component or a NUL.
std::optional<QStringList> safeRelativeComponents(const QString& relativePath);

// An error as the operating system reports it.
QString errnoText(int err);

// A backed-up file: its bytes and its permission bits.
struct ReadFile {
  QByteArray bytes;
  mode_t mode = 0600;
};

// Reads originals/taskID/relative when every step is a real folder and the end a regular file.
// Fails with an errno value (ENOENT when nothing is there, ELOOP for a symbolic link on the way).
std::expected<ReadFile, int> readInside(const QString& originals, const QString& taskID, const QStringList& relative);

// Copies the file at `sourcePath` to originals/taskID/relative, creating the folders on the way
// (0700) and replacing whatever was there; the copy keeps the source's permission bits and is
// synced before this answers, since it may soon be the only copy of the original, together with
// every folder from the support folder down to it.
std::expected<void, int> copyInside(const QString& sourcePath, const QString& originals, const QString& taskID,
                                    const QStringList& relative);

// Removes originals/taskID/relative (a file, a link or a whole folder), never following a link;
// with an empty `relative`, the task's whole folder. Missing items are not an error.
std::expected<void, int> removeInside(const QString& originals, const QString& taskID, const QStringList& relative);

// Removes the temporary files (".kelvane-tmp-") an interrupted copy left anywhere below
// originals/taskID; links are never followed.
void removeTemporaries(const QString& originals, const QString& taskID);

// Removes originals/taskID/folders... from the deepest up while they are empty, so a discarded
// last copy leaves no empty folders behind; a folder that still holds anything stays.
void removeEmptyFolders(const QString& originals, const QString& taskID, const QStringList& folders);

// Creates the folder and any missing parents; the last one gets `mode`. An existing folder is
// left as it is.
bool makeFolder(const QString& path, mode_t mode);

}  // namespace kelvane::archive_files
