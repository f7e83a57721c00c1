// The work on one file of a file-manager request: back the original up when it will be replaced,
// compress it (or convert it to WebP), check the output and write it in place or into the save
// folder. Every outcome, failures included, comes back as the file's history record; nothing
// throws. Runs synchronously on the compression pool, several files at once.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

#include "directory_settings.h"
#include "engine_bridge.h"
#include "history_database.h"
#include "task_archive.h"

namespace kelvane {

// One file of a request: the image and the name of its backup inside the task's Originals folder.
struct PlannedFile {
  QUrl sourceURL;
  QString relPath;
  bool operator==(const PlannedFile&) const = default;
};

// Compresses the file in the format it has (or the engine's choice for sources it cannot write) and
// writes it by `saveMode`; with `convert`, hands the file to convertPlannedFileToWebP. A file that
// fails keeps no backup of an original that is still as it was. With an `ordinal` (the file's
// place in a run begun with KVTaskArchive::beginRun) its write is noted in the run before it
// happens, and a write that cannot be noted does not happen.
KVArchivedFile processPlannedFile(const PlannedFile& file, const QString& taskID, const KVCompressOptions& options,
                                  const KVTaskArchive& archive, KVRightClickSaveMode saveMode, const QUrl& saveFolder,
                                  bool convert, std::optional<int> ordinal = std::nullopt);

// Writes a WebP beside the source (under the first free name) and then removes the source; the
// backup is always made, and kept only when the source did not stay as it was. A WebP larger than
// its source is still written.
KVArchivedFile convertPlannedFileToWebP(const PlannedFile& file, const QString& taskID,
                                        const KVCompressOptions& options, const KVTaskArchive& archive,
                                        std::optional<int> ordinal = std::nullopt);

}  // namespace kelvane
