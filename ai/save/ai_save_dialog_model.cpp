/*
 * Runs the way from delivered bytes to a written file. load() fetches the bytes, recompute() has
 * them turned into the payload of the current choice on the compression queue, and save() writes
 * that payload from the same queue. The coroutines are static and take a QPointer, which they test
 * again after a wait, because the dialogue may be gone by then. Changes of state are announced
 * through changed(), and the choices of format and compression are stored as they are made.
 */
#include "ai_save_dialog_model.h"

#include <QDir>

#include "ai_delivered_image.h"
#include "compress_queue.h"
#include "preferences.h"

namespace kelvane {

namespace {

// A stored choice wins over the delivered format; a stored text that does not parse counts as
// none. Without one, JPEG stays JPEG and every other source starts as PNG.
AISaveTarget startTarget(AIDeliverableFormat source) {
  if (const auto stored = Preferences::standard().string(QString::fromLatin1(kSaveFormatKey)))
    if (const auto parsed = saveTargetFromRaw(*stored)) return *parsed;
  return source == AIDeliverableFormat::jpeg ? AISaveTarget::jpeg : AISaveTarget::png;
}

}  // namespace

// target_ is computed from source_, so source_ has to be declared before it in the class: members
// are initialised in that order, not in the list's.
AISaveDialogModel::AISaveDialogModel(AIImageInfo image, Options options, QObject* parent)
    : QObject(parent),
      image_(std::move(image)),
      source_(deliverableFormat(image_.format)),
      target_(startTarget(source_)),
      compress_(aiSaveCompressPreference()),
      directory_(aiSaveStartDirectory()),
      stamp_(std::move(options.stamp)),
      zone_(std::move(options.zone)),
      chooseFolder_(options.chooseFolder ? std::move(options.chooseFolder) : AISaveServices::shared().chooseFolder),
      writeSteps_(options.writeSteps ? std::move(*options.writeSteps) : AISaveServices::shared().writeSteps),
      engine_(options.engine ? *options.engine : AISaveServices::shared().engine) {}

QString AISaveDialogModel::choiceKey(AISaveTarget target, bool compress) {
  return rawValue(target) + QLatin1Char('|') + (compress ? QStringLiteral("true") : QStringLiteral("false"));
}

QCoro::Task<> AISaveDialogModel::load(QPointer<AISaveDialogModel> self, QPointer<AIImageViewModel> page) {
  if (!self) co_return;
  if (!page) {
    self->loadFailed_ = true;
    emit self->changed();
    co_return;
  }
  const auto bytes = co_await imageData(page, self->image_);
  if (!self) co_return;
  if (!bytes) {
    self->loadFailed_ = true;
    emit self->changed();
    co_return;
  }
  self->original_ = bytes->data;
  emit self->changed();
  self->recompute();
}

void AISaveDialogModel::recompute() {
  if (!original_) return;
  const QString key = choiceKey(target_, compress_);
  // A cached choice is shown without touching a computation still running for another choice; that
  // one may finish and fill the cache.
  if (const auto kept = cache_.find(key); kept != cache_.end()) {
    preview_ = kept->second;
    emit changed();
    return;
  }
  // Only the newest computation counts. Going from PNG to WebP and back to PNG before either has
  // returned starts three: the first two are marked and their payloads dropped.
  if (computeTask_) computeTask_->store(true);
  preview_.reset();
  computeTask_ = std::make_shared<std::atomic_bool>(false);
  ++computationsStarted_;
  ++inFlight_;
  emit changed();
  // The Task object may be dropped here: the coroutine goes on by itself and reports through self.
  QCoro::Task<> task = compute(QPointer(this), computeTask_, *original_, source_, target_, compress_, key, engine_);
  Q_UNUSED(task);
}

QCoro::Task<> AISaveDialogModel::compute(QPointer<AISaveDialogModel> self, std::shared_ptr<std::atomic_bool> cancelled,
                                         QByteArray bytes, AIDeliverableFormat source, AISaveTarget target,
                                         bool compress, QString key, AISaveEngine engine) {
  // The work and its task are made before the wait: a temporary inside the awaited expression
  // would be destroyed twice.
  auto work = [bytes, source, target, compress, engine] {
    return aiSavePayload(bytes, source, target, compress, engine);
  };
  QCoro::Task<AISavePayload> pending = runOnCompressQueue(std::move(work));
  AISavePayload payload = co_await std::move(pending);
  if (!self) co_return;
  --self->inFlight_;
  if (cancelled->load()) {
    emit self->changed();
    co_return;
  }
  if (self->computeTask_ == cancelled) self->computeTask_.reset();
  self->cache_[key] = payload;
  // The choice may have moved on to a cached one without cancelling this run, so the key is
  // compared before the payload becomes the preview.
  if (choiceKey(self->target_, self->compress_) == key) self->preview_ = std::move(payload);
  emit self->changed();
}

void AISaveDialogModel::setTarget(AISaveTarget target) {
  if (target == target_) return;
  target_ = target;
  Preferences::standard().setString(QString::fromLatin1(kSaveFormatKey), rawValue(target));
  // Needed besides recompute(), which returns without a signal while the bytes are not loaded.
  emit changed();
  recompute();
}

void AISaveDialogModel::setCompress(bool compress) {
  compress_ = compress;
  Preferences::standard().setBoolean(QString::fromLatin1(kSaveCompressKey), compress);
  emit changed();
  recompute();
}

QString AISaveDialogModel::fileName() const {
  const KVConcreteFormat format = preview_ ? preview_->format : savePlan(source_, target_, compress_).format;
  return aiSaveFileName(stamp_, saveExtension(format), zone_);
}

void AISaveDialogModel::setDirectory(const QString& path) {
  if (path == directory_) return;
  directory_ = path;
  emit changed();
}

void AISaveDialogModel::chooseDirectory(QWidget* over) {
  chooseSaveFolder(chooseFolder_, over, directory_, QPointer<QObject>(this),
                   [self = QPointer(this)](const QString& path) {
                     if (self) self->setDirectory(path);
                   });
}

QCoro::Task<std::expected<AISaveOutcome, AISaveError>> AISaveDialogModel::save(QPointer<AISaveDialogModel> self) {
  if (!self) co_return std::unexpected(AISaveError(AIClientError::network(QStringLiteral("deliverable not loaded"))));
  if (!self->original_)
    co_return std::unexpected(AISaveError(AIClientError::network(QStringLiteral("deliverable not loaded"))));
  self->saving_ = true;
  emit self->changed();
  // The state is copied before the wait, so the queued work touches no member and a choice changed
  // meanwhile does not alter this file.
  const std::optional<AISavePayload> shown = self->preview_;
  const QByteArray original = *self->original_;
  const AIDeliverableFormat source = self->source_;
  const AISaveTarget target = self->target_;
  const bool compress = self->compress_;
  const QString directory = self->directory_;
  const QDateTime stamp = self->stamp_;
  const QTimeZone zone = self->zone_;
  const KVWriteSteps steps = self->writeSteps_;
  const AISaveEngine engine = self->engine_;
  auto work = [=]() -> std::expected<AISaveOutcome, KVSafeWriteError> {
    // Saving before the preview is ready makes the payload inside this same job; that payload is
    // not added to the cache.
    const AISavePayload payload = shown ? *shown : aiSavePayload(original, source, target, compress, engine);
    const QString name = aiSaveFileName(stamp, saveExtension(payload.format), zone);
    const QUrl wanted = QUrl::fromLocalFile(QDir(directory).filePath(name));
    auto outcome = KVSafeWriter(steps).writeNew(payload.data, wanted);
    if (!outcome) return std::unexpected(outcome.error());
    return AISaveOutcome{.url = outcome->writtenURL,
                         .format = payload.format,
                         .originalBytes = original.size(),
                         .savedBytes = payload.data.size(),
                         .hasXMP = payload.hasXMP,
                         .fellBack = payload.fellBack};
  };
  QCoro::Task<std::expected<AISaveOutcome, KVSafeWriteError>> pending = runOnCompressQueue(std::move(work));
  auto written = co_await std::move(pending);
  // The work runs to its end even if the dialogue is gone by now; only the flag needs the model.
  // It is cleared after a failure as well, and the result goes to the caller either way.
  if (self) {
    self->saving_ = false;
    emit self->changed();
  }
  if (!written) co_return std::unexpected(AISaveError(written.error()));
  co_return *written;
}

}  // namespace kelvane
