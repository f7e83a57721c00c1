// Saving: every finished, unsaved result becomes a new file in the folder the user chose. Each
// name is claimed by the step that creates the file, so neither a second save nor another program
// writing into the folder at the same time can overwrite anything.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include "l10n.h"
#include "log.h"
#include "workspace_model.h"

namespace kelvane {

namespace {

QString extensionFor(const KVTaskResult& result, const QUrl& source) {
  if (result.outputIsHeicPassthrough) {
    const QString suffix = QFileInfo(source.toLocalFile()).suffix().toLower();
    return suffix.isEmpty() ? QStringLiteral("heic") : suffix;
  }
  switch (result.outputFormat) {
    case KVConcreteFormat::jpeg: return QStringLiteral("jpg");
    case KVConcreteFormat::webp: return QStringLiteral("webp");
    case KVConcreteFormat::gif: return QStringLiteral("gif");
    case KVConcreteFormat::avif: return QStringLiteral("avif");
    case KVConcreteFormat::tiff: return QStringLiteral("tiff");
    case KVConcreteFormat::svg: return QStringLiteral("svg");
    case KVConcreteFormat::png: break;
  }
  return QStringLiteral("png");
}

// True when a new file can be made in `folder` (made first when missing), whatever its mode bits
// claim.
bool folderTakesFiles(const QString& folder) {
  if (!QDir().mkpath(folder)) return false;
  QTemporaryFile probe(folder + QStringLiteral("/.kelvane-save-XXXXXX"));
  return probe.open();
}

}  // namespace

QString savedFileName(const KVTaskResult& result, const QUrl& source) {
  const QFileInfo info(source.toLocalFile());
  const QString name = info.fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString base = dot > 0 ? name.left(dot) : name;
  return base + QLatin1Char('.') + extensionFor(result, source);
}

KVSaveOutcome WorkspaceViewModel::save(const QUrl& folder) {
  const KVSafeWriter writer(env_.writeSteps);
  const QString folderPath = folder.toLocalFile();
  KVSaveOutcome outcome;
  const std::vector<KVFileTask*> tasks = tasks_;
  for (KVFileTask* task : tasks) {
    if (task->status() != KVTaskStatus::done || !task->result() || task->result()->writtenURL || !task->compressedData)
      continue;
    const QUrl wanted =
        QUrl::fromLocalFile(folderPath + QLatin1Char('/') + savedFileName(*task->result(), task->sourceURL));
    const auto written = writer.writeNew(*task->compressedData, wanted);
    if (!written) {
      appLog(KVLogLevel::warn,
             QStringLiteral("save of %1 failed: %2").arg(wanted.toLocalFile(), written.error().localizedMessage()),
             QStringLiteral("workspace"));
      if (written.error().kind() == KVSafeWriteError::Case::guardBlocked) {
        // The bytes themselves are refused: the result is no good for any folder.
        task->setError(KVEngineError::writeFailed(written.error().localizedMessage()));
        task->setStatus(KVTaskStatus::failed);
      } else {
        ++outcome.unsaved;
      }
      continue;
    }
    KVTaskResult saved = *task->result();
    saved.writtenURL = written->writtenURL;
    saved.trashedOriginalURL.reset();
    task->compressedData.reset();
    task->setResult(saved);
    ++outcome.written;
  }
  if (outcome.unsaved > 0) {
    const QString name = QFileInfo(folderPath).fileName().isEmpty() ? folderPath : QFileInfo(folderPath).fileName();
    outcome.failure = folderTakesFiles(folderPath)
                          ? l10n::localizedString(QStringLiteral("desktop.workspace.saveSomeFailed"),
                                                  {QString::number(outcome.unsaved), name})
                          : l10n::localizedString(QStringLiteral("desktop.workspace.saveFolderUnwritable"), {name});
  }
  return outcome;
}

}  // namespace kelvane
