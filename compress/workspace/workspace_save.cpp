// Saving: every finished, unsaved result becomes a new file in the folder the user chose. Each
// name is claimed by the step that creates the file, so neither a second save nor another program
// writing into the folder at the same time can overwrite anything.
#include <QFileInfo>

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
    case KVConcreteFormat::png: break;
  }
  return QStringLiteral("png");
}

}  // namespace

QString savedFileName(const KVTaskResult& result, const QUrl& source) {
  const QFileInfo info(source.toLocalFile());
  const QString name = info.fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString base = dot > 0 ? name.left(dot) : name;
  return base + QLatin1Char('.') + extensionFor(result, source);
}

int WorkspaceViewModel::save(const QUrl& folder) {
  const KVSafeWriter writer(env_.writeSteps);
  const QString folderPath = folder.toLocalFile();
  int count = 0;
  const std::vector<KVFileTask*> tasks = tasks_;
  for (KVFileTask* task : tasks) {
    if (task->status() != KVTaskStatus::done || !task->result() || task->result()->writtenURL || !task->compressedData)
      continue;
    const QUrl wanted =
        QUrl::fromLocalFile(folderPath + QLatin1Char('/') + savedFileName(*task->result(), task->sourceURL));
    const auto written = writer.writeNew(*task->compressedData, wanted);
    if (!written) {
      // The result stays in memory; a retry compresses the source again.
      task->setError(KVEngineError::writeFailed(written.error().localizedMessage()));
      task->setStatus(KVTaskStatus::failed);
      continue;
    }
    KVTaskResult saved = *task->result();
    saved.writtenURL = written->writtenURL;
    saved.trashedOriginalURL.reset();
    task->compressedData.reset();
    task->setResult(saved);
    ++count;
  }
  return count;
}

}  // namespace kelvane
