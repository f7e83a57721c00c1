/*
 * Holds the choices behind the save sheet and carries out the save. Changes to the format, the
 * folder, the cached set or the saving flag emit changed, which is how the sheet learns of them.
 * save() copies the choices, fetches the bytes, has writeVectorFile check, clean and write them on
 * a pool thread, and remembers the format once the file is on disk. As the sheet can close at any
 * wait, the coroutine works from its copies and checks its guarded pointer before touching the
 * model again.
 */
#include "ai_vector_save_dialog_model.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "ai_safe_svg.h"
#include "ai_vector_files.h"
#include "ai_vector_flow.h"
#include "engine_bridge.h"
#include "log.h"
#include "preferences.h"

namespace kelvane {

// Hooks left empty in options fall back to the shared services, so a caller can replace just one
// of them.
AIVectorSaveDialogModel::AIVectorSaveDialogModel(AIImageInfo image, std::optional<AIVectorFormat> preselected,
                                                 std::optional<QString> sourceName, AIVectorSaveOptions options,
                                                 QObject* parent)
    : QObject(parent),
      image_(std::move(image)),
      sourceName_(std::move(sourceName)),
      directory_(aiSaveStartDirectory()),
      zone_(std::move(options.zone)),
      chooseFolder_(options.chooseFolder ? std::move(options.chooseFolder) : AISaveServices::shared().chooseFolder),
      writeSteps_(options.writeSteps ? std::move(*options.writeSteps) : AISaveServices::shared().writeSteps) {
  if (image_.vector) available_ = availableFormats(image_.vector->formats);
  // A preselected format counts only if the result offers it. With svg and pdf on offer, for
  // instance, a preselected png is passed over and the stored preference is tried against the same
  // list.
  if (preselected && std::ranges::find(available_, *preselected) != available_.end())
    format_ = *preselected;
  else
    format_ = vectorFormatIfAvailable(loadVectorFormatPreference(Preferences::standard()), available_);
}

// Without a turn key there is no source name, and vectorFileName has to build the name without
// one.
AIVectorSaveDialogModel* AIVectorSaveDialogModel::make(const AIImageInfo& image, AIImageViewModel& page,
                                                       const std::optional<QString>& turnKey,
                                                       AIVectorSaveOptions options, QObject* parent) {
  const std::optional<AIVectorFormat> preselected = page.vectorController().takePreselect(image.imageId);
  const std::optional<QString> name = turnKey ? vectorSourceName(page, *turnKey) : std::nullopt;
  return new AIVectorSaveDialogModel(image, preselected, name, std::move(options), parent);
}

std::optional<AIVectorFile> AIVectorSaveDialogModel::selectedFile() const {
  if (!image_.vector) return std::nullopt;
  return vectorFile(image_.vector->formats, format_);
}

// This only looks for a free name and reserves nothing. The save starts again from the plain name,
// so the final one may differ if the folder changes in between.
QString AIVectorSaveDialogModel::previewFileName(const QDateTime& now) const {
  const QString name = vectorFileName(sourceName_, format_, now, zone_);
  const QUrl free = KVSafeWriter::uniqueURL(QUrl::fromLocalFile(QDir(directory_).filePath(name)));
  return QFileInfo(free.toLocalFile()).fileName();
}

// Choosing the current format or one not on offer does nothing and emits no signal.
void AIVectorSaveDialogModel::select(AIVectorFormat format) {
  if (format == format_ || std::ranges::find(available_, format) == available_.end()) return;
  format_ = format;
  emit changed();
}

// Online each format passes; offline only one in cached_ does. The string is a localisation key
// that the caller has to resolve.
std::pair<bool, std::optional<QString>> AIVectorSaveDialogModel::downloadCheck(bool offline) const {
  if (offline && !cached_.contains(format_))
    return {false, QStringLiteral("desktop.aiimage.vector.save.offlineUncached")};
  return {true, std::nullopt};
}

void AIVectorSaveDialogModel::setCached(std::set<AIVectorFormat> cached) {
  cached_ = std::move(cached);
  emit changed();
}

// The answer may arrive after the sheet has closed, hence the guard. Picking the same folder again
// emits nothing.
void AIVectorSaveDialogModel::chooseDirectory(QWidget* over) {
  chooseSaveFolder(chooseFolder_, over, directory_, QPointer<QObject>(this),
                   [self = QPointer(this)](const QString& path) {
                     if (!self || self->directory_ == path) return;
                     self->directory_ = path;
                     emit self->changed();
                   });
}

// Runs on a pool thread, so everything it needs comes in as arguments and it reads no member.
// Nothing is written to the target until the checks and the cleaning have succeeded; the error is
// a localised message.
std::expected<QUrl, QString> AIVectorSaveDialogModel::writeVectorFile(const QByteArray& bytes, AIVectorFormat format,
                                                                      const QString& name, const QString& directory,
                                                                      const KVWriteSteps& steps) {
  const QUrl target = QUrl::fromLocalFile(QDir(directory).filePath(name));
  if (auto made = KVSafeWriter::ensureParentDirectory(target); !made)
    return std::unexpected(made.error().localizedMessage());
  const auto refused = [] {
    return KVSafeWriteError::guardBlocked(KVGuardVerdict::rejectUndecodable()).localizedMessage();
  };
  if (!vectorPayloadMatches(bytes, format)) return std::unexpected(refused());
  // Formats other than svg are written byte for byte as fetched.
  QByteArray written = bytes;
  if (format == AIVectorFormat::svg) {
    // What reaches the disk holds no script and no reference outside the file: the engine's
    // optimiser first (the service's document when it refuses it), then the sanitiser.
    const KVEngineResult<QByteArray> optimised = engineOptimizeSvg(bytes);
    // Unlike a refusal by the optimiser, an error here ends the save.
    auto cleaned = safeVectorSvg(optimised ? *optimised : bytes);
    if (!cleaned) return std::unexpected(describe(cleaned.error()));
    written = *cleaned;
  }
  auto url = KVSafeWriter(steps).atomicWriteUnique(written, target);
  if (!url) return std::unexpected(url.error().localizedMessage());
  return *url;
}

QCoro::Task<AIVectorSaveResult> AIVectorSaveDialogModel::save(QPointer<AIVectorSaveDialogModel> self,
                                                              QPointer<AIImageViewModel> page) {
  if (!self || !page) co_return AIVectorSaveResult::failed();
  // Set before the first wait, so that a second press already finds the save running.
  self->saving_ = true;
  emit self->changed();
  // Copied now, so that choosing another format or folder during the fetch does not affect this
  // save.
  const AIVectorFormat format = self->format_;
  const QString directory = self->directory_;
  const AIImageInfo image = self->image_;
  const std::optional<QString> sourceName = self->sourceName_;
  const QTimeZone zone = self->zone_;
  const KVWriteSteps steps = self->writeSteps_;
  // The time is taken before the fetch, so a slow download does not shift the time used for the
  // name.
  const QDateTime now = aiSaveNow(page);
  // Each exit after this point must go through finish, or the sheet would stay in its loading
  // state. If the model has gone, the result is still handed back.
  const auto finish = [&self](AIVectorSaveResult result) {
    if (self) {
      self->saving_ = false;
      emit self->changed();
    }
    return result;
  };
  QCoro::Task<AIVectorFetchOutcome> fetching = fetchVectorFile(page, image, format);
  const AIVectorFetchOutcome fetched = co_await std::move(fetching);
  if (fetched.kind == AIVectorFetchOutcome::Case::failed) co_return finish(AIVectorSaveResult::failed());
  if (fetched.kind == AIVectorFetchOutcome::Case::broken) co_return finish(AIVectorSaveResult::broken());
  const QString name = vectorFileName(sourceName, format, now, zone);
  const QByteArray bytes = fetched.data;
  // The lambda captures copies, since the write may go on after the model is destroyed.
  QFuture<std::expected<QUrl, QString>> writing = QtConcurrent::run(
      QThreadPool::globalInstance(),
      [bytes, format, name, directory, steps] { return writeVectorFile(bytes, format, name, directory, steps); });
  const std::expected<QUrl, QString> written = co_await writing;
  // The detailed message goes to the log only; the caller learns just that writing failed.
  if (!written) {
    appLog(KVLogLevel::warn, QStringLiteral("AI 矢量文件写入失败：") + written.error(), QStringLiteral("aiimage"));
    co_return finish(AIVectorSaveResult::writeFailed());
  }
  // Reached only after a successful write, so a failed save leaves the stored preference as it
  // was.
  Preferences preferences = Preferences::standard();
  saveVectorFormatPreference(preferences, format);
  // Measured on disk because cleaning can change the length: an svg fetched as 10,000 bytes and
  // cleaned to 9,000 is reported as 9,000.
  const qint64 size = QFileInfo(written->toLocalFile()).size();
  co_return finish(AIVectorSaveResult::saved(*written, size));
}

}  // namespace kelvane
