/*
 * Drives the cut-out page from a picture file to an editor and on to the clipboard or a saved PNG.
 * start() chains decoding, matting and finishRequest() through callbacks, and requestSeq_ tells a
 * late callback whether its request is still the current one. setStage() swaps the stage, the
 * source picture and the editor together and then brings the editor in line with the save panel.
 * presentSave() has to come before save(), because it renders the preview that save() writes.
 * Services holds the decoding, matting, timing, dialog, preference and encoding calls, so a caller
 * can supply others.
 */
#include "cutout_model.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocale>
#include <QMimeData>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent>

#include "decode_image_file.h"
#include "durable_file.h"
#include "editor_background.h"
#include "editor_composition.h"
#include "editor_model.h"
#include "file_dialogs.h"
#include "foreground_matte.h"
#include "l10n.h"
#include "log.h"
#include "save_outcome.h"
#include "save_result_card.h"
#include "screenshot_output.h"
#include "user_folders.h"

namespace kelvane::cutout {

namespace {

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

std::optional<QString> pickPictureWithDialog(QWidget* parent) {
  // The types the decoder reads, in the order the page lists them.
  const QString filter = text("desktop.cutout.open.filter") +
                         QStringLiteral(" (*.png *.jpg *.jpeg *.webp *.heic *.heif *.gif *.bmp *.tif *.tiff *.avif)");
  const QStringList paths = ui::chooseFiles(parent, {.title = text("desktop.cutout.open.title"),
                                                     .acceptText = text("desktop.cutout.open.accept"),
                                                     .nameFilter = filter,
                                                     .folder = user_folders::pictures()});
  if (paths.isEmpty()) return std::nullopt;
  // Only the first choice is used, since the page works on one picture at a time.
  return paths.constFirst();
}

}  // namespace

// The smallest rectangle holding every pixel whose alpha is not zero, or nothing for a null or
// fully transparent image. Visible pixels at (2, 1) and (5, 3) alone give x 2, y 1, width 4,
// height 3.
std::optional<QRect> alphaBounds(const QImage& image) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (argb.isNull()) return std::nullopt;
  // The minima start past the far edges and the maxima at -1, so the first visible pixel replaces
  // all four, and a maxX still at -1 means none was found.
  int minX = argb.width(), minY = argb.height(), maxX = -1, maxY = -1;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      if (qAlpha(row[x]) == 0) continue;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      // Rows are visited from top to bottom, so the latest one with a visible pixel is the lowest
      // so far and needs no comparison.
      maxY = y;
    }
  }
  if (maxX < 0) return std::nullopt;
  return QRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

QImage trimTransparentEdges(const QImage& image) {
  const auto bounds = alphaBounds(image);
  // The bounds lie inside the image, so an equal size means the same rectangle and nothing to cut.
  // A fully transparent image is also returned whole rather than as an empty one.
  if (!bounds || bounds->size() == image.size()) return image;
  const QImage cropped = image.copy(*bounds);
  return cropped.isNull() ? image : cropped;
}

QString cutoutFileName(const QDateTime& date) {
  QString stem = text("desktop.cutout.fileStem");
  // A slash in the translated stem would be read as a folder separator when the name is joined to
  // the directory.
  stem.replace(QLatin1Char('/'), QLatin1Char('_'));
  return QStringLiteral("Kelvane_") + stem + QLatin1Char('_') +
         QLocale::c().toString(date, QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".png");
}

CutoutModel::Services CutoutModel::Services::live() {
  Services s;
  s.segment = [](const QImage& image, std::shared_ptr<const KVMatteCancellation> token) {
    return kelvane::segment(image, std::move(token));
  };
  s.decode = [](const QString& path, QObject* context, std::function<void(Picture)> done) {
    decodeImageFile(path, std::nullopt, context, std::move(done));
  };
  s.after = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> job) {
    QTimer::singleShot(delay, context, std::move(job));
  };
  s.pickFile = &pickPictureWithDialog;
  s.preferences = [] { return Preferences::standard(); };
  s.now = [] { return QDateTime::currentDateTime(); };
  s.encode = [](const QImage& image, bool compress, QObject* context,
                std::function<void(std::optional<QByteArray>, bool, std::uint64_t)> done) {
    // The context owns the watcher and also bounds the connection, so if it is destroyed first,
    // done is not called.
    auto* watcher = new QFutureWatcher<KVScreenshotArtifact>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
      const KVScreenshotArtifact artifact = watcher->result();
      // Deleted later and not at once, because this code runs inside the watcher's own signal.
      watcher->deleteLater();
      // Empty data stands for a failed encoding: the uncompressed path below leaves it empty when
      // no PNG could be made.
      if (artifact.data.isEmpty()) return done(std::nullopt, false, 0);
      done(artifact.data, artifact.didCompress, artifact.originalBytes);
    });
    // The future is set after the connection is made, so even a run that ends immediately is
    // reported. The image is captured by value, so the worker does not depend on the caller's
    // variable.
    watcher->setFuture(QtConcurrent::run([image, compress] {
      if (!compress) {
        KVScreenshotArtifact plain;
        if (auto data = screenshotPngData(image)) {
          plain.data = *data;
          plain.originalBytes = plain.compressedBytes = static_cast<std::uint64_t>(data->size());
        }
        return plain;
      }
      return KVScreenshotArtifact::make(image, KVOutputFormat::png, ScreenshotOutputServices::live());
    }));
  };
  s.showResult = [](const QString& folder, const QString& name, const QString& path,
                    const ScreenshotSaveOutcome& outcome) {
    ScreenshotSaveResultController::shared().show(folder, name, path, outcome);
  };
  return s;
}

CutoutModel::CutoutModel(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

CutoutModel::~CutoutModel() {
  // The page is going away: the request in flight has nobody left to show its result to.
  if (cancellation_) cancellation_->cancel();
}

CutoutModel::Toast CutoutModel::makeToast(const char* titleKey, const char* hintKey, Toast::Kind kind) {
  Toast toast;
  toast.id = QUuid::createUuid();
  toast.title = text(titleKey);
  if (hintKey) toast.hint = text(hintKey);
  toast.kind = kind;
  return toast;
}

// Listeners of stageChanged() already see the new stage, source and editor. The interaction state
// is set last, so that a new editor also starts suspended if the save panel is showing.
void CutoutModel::setStage(Stage stage, Picture source, std::unique_ptr<CutoutEditorModel> editor) {
  // The old editor outlives the signal, so views can take down what shows it first.
  std::unique_ptr<CutoutEditorModel> old = std::move(editor_);
  stage_ = stage;
  source_ = std::move(source);
  editor_ = std::move(editor);
  emit stageChanged();
  old.reset();
  syncEditorInteraction();
}

void CutoutModel::setShowSave(bool show) {
  if (showSave_ == show) return;
  showSave_ = show;
  // Done before the signal, so a listener finds the editor already suspended or resumed.
  syncEditorInteraction();
  emit showSaveChanged();
}

void CutoutModel::setDragTargeted(bool targeted) {
  if (dragTargeted_ == targeted) return;
  dragTargeted_ = targeted;
  emit dragTargetedChanged();
}

// Taking a new number makes the callbacks of earlier requests stale. The stage is left alone until
// the picture is decoded, so a file that cannot be read costs the user a toast and not the current
// result.
void CutoutModel::start(const QString& path) {
  const int seq = ++requestSeq_;
  // The callbacks share the token, so it stays alive for them after cancellation_ has been reset.
  auto token = std::make_shared<KVMatteCancellation>();
  cancellation_ = token;
  services_.decode(path, this, [this, seq, token](Picture picture) {
    if (!picture) {
      if (seq == requestSeq_) {
        cancellation_.reset();
        showToast(makeToast("desktop.cutout.error.unsupported"));
      }
      return;
    }
    auto decoded = std::make_shared<QElapsedTimer>();
    decoded->start();
    // A request cancelled or overtaken during decoding must not put the page back into processing.
    if (seq == requestSeq_ && !token->isCancelled()) setStage(Stage::processing, picture, nullptr);
    auto* watcher = new QFutureWatcher<KVMatteResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, seq, token, picture, decoded] {
      const KVMatteResult result = watcher->result();
      watcher->deleteLater();
      // Holds its own copies, since the watcher and its future may be gone by the time a delayed
      // call runs.
      auto finish = [this, seq, picture, result] { finishRequest(seq, picture, result); };
      const auto elapsed = std::chrono::milliseconds(decoded->elapsed());
      // Keeps the processing stage up for at least kMinimumProcessing after decoding, so it
      // doesn't just flash by. A matte that took a quarter of that time waits for the other three
      // quarters; a cancelled one doesn't wait.
      if (!token->isCancelled() && elapsed < kMinimumProcessing)
        services_.after(kMinimumProcessing - elapsed, this, std::move(finish));
      else
        finish();
    });
    watcher->setFuture(services_.segment(*picture, token));
  });
}

void CutoutModel::finishRequest(int seq, const Picture& picture, const KVMatteResult& result) {
  // cancel(), reset() and a newer start() all change the number. The check precedes the reset
  // below, as a stale request would otherwise drop the token of the current one. Results of
  // requests ended by cancel() or reset() stop here too, those methods having set the stage
  // themselves.
  if (seq != requestSeq_) return;
  cancellation_.reset();
  if (const auto* success = std::get_if<KVMatteSuccess>(&result)) {
    auto editor = CutoutEditorModel::create(picture, success->image, monotonicSeconds(),
                                            std::make_shared<const CutoutBackgroundHistory>());
    // The editor was made from the source picture, so the model no longer keeps it in source_. A
    // null editor counts as a failed request.
    if (editor) return setStage(Stage::result, nullptr, std::move(editor));
    setStage(Stage::empty, nullptr, nullptr);
    showToast(makeToast("desktop.cutout.error.failed"));
  } else if (std::holds_alternative<KVMatteNoSubject>(result)) {
    setStage(Stage::empty, nullptr, nullptr);
    showToast(makeToast("desktop.cutout.empty.nosubject", "desktop.cutout.empty.nosubjectHint"));
  } else if (std::holds_alternative<KVMatteFailed>(result)) {
    setStage(Stage::empty, nullptr, nullptr);
    showToast(makeToast("desktop.cutout.error.failed"));
  }
}

// The token stops the matting, while the new number discards what a token cannot recall: a decode
// still under way or a result waiting out its minimum time.
void CutoutModel::cancel() {
  if (cancellation_) cancellation_->cancel();
  cancellation_.reset();
  ++requestSeq_;
  setStage(Stage::empty, nullptr, nullptr);
}

void CutoutModel::reset() {
  if (cancellation_) cancellation_->cancel();
  cancellation_.reset();
  ++requestSeq_;
  if (toast_) {
    toast_.reset();
    emit toastChanged();
  }
  // With a null preview save() does nothing, so an old result cannot be written after a reset.
  savePreview_ = QImage();
  setStage(Stage::empty, nullptr, nullptr);
}

void CutoutModel::pickFile() {
  if (auto path = services_.pickFile(dialogParent_)) start(*path);
}

// On a finished result every local file becomes a layer; in the other stages the first URL alone
// counts, and only if it is a local file. True means the drop held URLs, not that a picture was
// started.
bool CutoutModel::handleDrop(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return false;
  QStringList paths;
  for (const QUrl& url : urls)
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (stage_ == Stage::result) {
    if (!paths.isEmpty()) editor_->addImageLayers(paths);
  } else if (urls.first().isLocalFile()) {
    start(urls.first().toLocalFile());
  }
  return true;
}

void CutoutModel::showToast(Toast toast) {
  const QUuid id = toast.id;
  toast_ = std::move(toast);
  emit toastChanged();
  // The timer carries the toast's id. If a second toast replaces the first, the first one's timer
  // finds another id in hideToast() and leaves the new toast up for its full time.
  services_.after(kToastLifetime, this, [this, id] { hideToast(id); });
}

void CutoutModel::hideToast(const QUuid& id) {
  if (!toast_ || toast_->id != id) return;
  toast_.reset();
  emit toastChanged();
}

void CutoutModel::syncEditorInteraction() {
  if (stage_ == Stage::result && editor_) editor_->interactionSuspended = showSave_;
}

// --- Export

bool CutoutModel::trimTransparentPreference() const { return services_.preferences().boolean(kTrimKey).value_or(true); }

void CutoutModel::copyResult() {
  if (stage_ != Stage::result) return;
  const QImage flat = renderFlattened(*editor_);
  if (flat.isNull()) return showToast(makeToast("desktop.cutout.error.failed"));
  const bool transparent = editor_->background().kind == CutoutEditorBackground::Kind::transparent;
  // Trimming applies to a transparent background only; with any other the empty-looking margin is
  // part of the picture.
  const QImage image = transparent && trimTransparentPreference() ? trimTransparentEdges(flat) : flat;
  const auto png = screenshotPngData(image);
  if (!png) return;
  auto* data = new QMimeData;
  data->setData(QStringLiteral("image/png"), *png);
  // The clipboard takes ownership of the data, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(data);
  showToast(makeToast(transparent ? "desktop.cutout.action.copied" : "desktop.cutout.editor.action.copiedPng", nullptr,
                      Toast::Kind::success));
}

void CutoutModel::presentSave() {
  if (stage_ != Stage::result) return;
  const QImage flat = renderFlattened(*editor_);
  if (flat.isNull()) return showToast(makeToast("desktop.cutout.error.failed"));
  // The preview is what save() will write, and the background kind is stored with it so that both
  // describe the same moment.
  savePreview_ = flat;
  saveTransparent_ = editor_->background().kind == CutoutEditorBackground::Kind::transparent;
  setShowSave(true);
}

void CutoutModel::save(bool compress, bool trim, const QString& directory) {
  if (stage_ != Stage::result || savePreview_.isNull()) return;
  setShowSave(false);
  Preferences preferences = services_.preferences();
  // The choice is remembered only where it has an effect. Over an opaque background trimming is
  // forced off and the stored preference stays as it was.
  if (saveTransparent_)
    preferences.setBoolean(kTrimKey, trim);
  else
    trim = false;
  preferences.setString(kSaveFolderKey, directory);
  writeSave(trim ? trimTransparentEdges(savePreview_) : savePreview_, compress, directory);
}

void CutoutModel::writeSave(const QImage& image, bool compress, const QString& directory) {
  // Named before encoding starts, so the time in the name is that of the save and not of the end
  // of a slow compression.
  const QString fileName = cutoutFileName(services_.now());
  const QString folderName = QFileInfo(directory).fileName();
  // The encoding runs in the background; the write claims a free name when it lands, so a file
  // that appeared meanwhile is never replaced.
  services_.encode(image, compress, this,
                   [this, compress, directory, fileName, folderName](std::optional<QByteArray> data, bool compressed,
                                                                     std::uint64_t plainBytes) {
                     if (!data) {
                       showToast(makeToast("desktop.cutout.error.failed"));
                       // An empty path tells listeners that the save failed; each way out of this
                       // callback emits the signal once.
                       return emit saveFinished(QString());
                     }
                     const auto written = durable_file::write(
                         durable_file::Steps::live(), *data, directory + QLatin1Char('/') + fileName,
                         durable_file::Placement::claimFreeName, durable_file::freshAttributes(),
                         QStringLiteral(".kelvane-cutout-"));
                     if (!written) {
                       appLog(KVLogLevel::error,
                              QStringLiteral("抠图保存写入失败 — ") + durable_file::errorText(written.error().error),
                              QStringLiteral("cutout"));
                       showToast(makeToast("desktop.cutout.error.failed"));
                       return emit saveFinished(QString());
                     }
                     const auto bytes = static_cast<std::uint64_t>(data->size());
                     // Starts from "kept" and changes only for a clear case. With compression on,
                     // 500000 plain bytes and 300000 written give Saved; 500000 or more written
                     // stay OriginalKept. With compression off it is OriginalUserOff whatever the
                     // sizes.
                     ScreenshotSaveOutcome outcome{ScreenshotSaveOutcome::OriginalKept{bytes}};
                     if (!compress)
                       outcome.value = ScreenshotSaveOutcome::OriginalUserOff{bytes};
                     else if (compressed && bytes < plainBytes)
                       outcome.value = ScreenshotSaveOutcome::Saved{plainBytes, bytes};
                     // The name is taken from the path actually written, which differs from
                     // fileName when that name was already in use.
                     services_.showResult(folderName, QFileInfo(*written).fileName(), *written, outcome);
                     emit saveFinished(*written);
                   });
}

}  // namespace kelvane::cutout
