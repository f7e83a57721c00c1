/*
 * Encodes an image and delivers it either to the clipboard or into a new file. A save stores the
 * folder, fixes the time and cleans the path, then has encodeAndWrite do the slow work on the
 * compression queue and gives the resulting SaveWork to reportSave, which chooses between card and
 * toast. The artifact passed along holds the bytes with the format they really have, and the file
 * extension follows that format rather than the request. Engine trouble ends in a plain encoding,
 * not in a failed save.
 */
#include "screenshot_output.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLocale>
#include <QMimeData>

#include <exception>

#include "compress_queue.h"
#include "formatters.h"
#include "l10n.h"
#include "log.h"

namespace kelvane {

namespace {

const QString kPngMime = QStringLiteral("image/png");

void log(KVLogLevel level, const QString& message) { appLog(level, message, QStringLiteral("screenshot")); }

// A negative quality leaves the writer's own default in place, which is how PNG is written. A null
// image, a writer error and an empty result all come back as nullopt, so callers have one failure
// to test.
std::optional<QByteArray> encode(const QImage& image, const char* format, int quality) {
  if (image.isNull()) return std::nullopt;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (quality >= 0) writer.setQuality(quality);
  if (!writer.write(image) || bytes.isEmpty()) return std::nullopt;
  return bytes;
}

std::optional<QByteArray> jpegFor(const QImage& image, const ScreenshotOutputServices& services) {
  return services.encodeJpeg ? services.encodeJpeg(image) : screenshotJpegData(image);
}

// What the worker hands back to the GUI thread.
struct SaveWork {
  KVScreenshotArtifact artifact;
  bool encoded = false;
  // Starts out as a failure, so a SaveWork returned before the write can never pass for a saved
  // file.
  std::expected<QString, durable_file::Failure> written = std::unexpected(durable_file::Failure{});
};

}  // namespace

std::optional<QByteArray> screenshotPngData(const QImage& image) { return encode(image, "png", -1); }

std::optional<QByteArray> screenshotJpegData(const QImage& image, int quality) {
  return encode(image, "jpeg", quality);
}

QString captureFileStem(const QString& wordKey, const QDateTime& now) {
  QString word = l10n::localizedString(wordKey);
  // The table's word must not reach into another folder.
  word.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
  // The C locale keeps the digits plain ASCII whatever the user's language. The stamp is only
  // exact to the second, so two captures within one second get the same stem and the write has to
  // settle the clash.
  return QStringLiteral("Kelvane_") + word + QLatin1Char('_') +
         QLocale::c().toString(now, QStringLiteral("yyyyMMdd_HHmmss"));
}

QString screenshotFileName(bool png, const QDateTime& now) {
  return captureFileStem(QStringLiteral("desktop.screenshot.fileStem"), now) +
         (png ? QStringLiteral(".png") : QStringLiteral(".jpg"));
}

KVScreenshotArtifact KVScreenshotArtifact::make(const QImage& image, KVOutputFormat format,
                                                const ScreenshotOutputServices& services) {
  KVScreenshotArtifact artifact;
  artifact.image = image;
  // The PNG is made even when JPEG is wanted: it is the engine's input, the size the result is
  // measured against and the last fallback.
  const std::optional<QByteArray> png = screenshotPngData(image);
  if (!png) {
    log(KVLogLevel::error, QStringLiteral("截图位图 PNG 序列化失败"));
    // The data is still empty here, which encodeAndWrite reads as "not encoded" and reportSave
    // turns into the failure toast.
    return artifact;
  }
  artifact.originalBytes = static_cast<std::uint64_t>(png->size());

  KVCompressOptions options;
  options.qualityMode = KVQualityMode::smart();
  options.outputFormat = format;
  std::optional<KVCompressResult> result;
  QString failure;
  try {
    // With no engine set, an error value takes its place, so this case runs through the same
    // fallback as an engine that failed.
    KVEngineResult<KVCompressResult> answer = services.compress
                                                  ? services.compress(*png, options)
                                                  : std::unexpected(KVEngineError::of(KVEngineError::Case::unknown));
    // A success without bytes counts as an encoding error; otherwise an empty file could be saved
    // as a good one.
    if (answer && !answer->data.isEmpty())
      result = std::move(*answer);
    else
      failure = answer ? KVEngineError::of(KVEngineError::Case::encode).localizedMessage()
                       : answer.error().localizedMessage();
  } catch (const std::exception& e) {
    // Exceptions stop here and become a failure text, so an engine that throws costs the
    // compression but not the screenshot.
    failure = QString::fromUtf8(e.what());
  } catch (...) {
    failure = KVEngineError::of(KVEngineError::Case::unknown).localizedMessage();
  }

  const bool jpeg = format == KVOutputFormat::jpeg;
  if (result) {
    // With a PNG of 1000 bytes, an engine PNG of 999 is kept and one of 1000 is dropped for the
    // plain encoding. An engine JPEG is kept at either size.
    const auto size = static_cast<std::uint64_t>(result->data.size());
    // A PNG is kept only when the engine made it strictly smaller; a JPEG is what was asked for.
    if (jpeg || size < artifact.originalBytes) {
      artifact.data = std::move(result->data);
      artifact.format = result->format;
      artifact.compressedBytes = size;
      artifact.didCompress = true;
      return artifact;
    }
    // didCompress stays false on this path, so screenshotSaveOutcome reports the original as kept.
    artifact.data = *png;
    artifact.format = KVConcreteFormat::png;
    artifact.compressedBytes = artifact.originalBytes;
    return artifact;
  }

  log(KVLogLevel::warn, QStringLiteral("截图自动压缩失败，静默回退原图"));
  log(KVLogLevel::error, QStringLiteral("截图压缩异常 — ") + failure);
  // The plain JPEG is tried only when JPEG was asked for. A PNG request goes straight to the bytes
  // encoded at the start.
  std::optional<QByteArray> fallback = jpeg ? jpegFor(image, services) : std::nullopt;
  // The format always names the bytes: a JPEG that cannot be written falls back to the PNG.
  artifact.format = fallback ? KVConcreteFormat::jpeg : KVConcreteFormat::png;
  artifact.data = fallback ? *fallback : *png;
  artifact.compressedBytes = static_cast<std::uint64_t>(artifact.data.size());
  return artifact;
}

// didCompress alone does not prove a gain, because an engine JPEG sets it at any size, so the
// sizes are compared too: 1000 bytes down to 400 counts as saved.
ScreenshotSaveOutcome screenshotSaveOutcome(bool compress, const KVScreenshotArtifact& artifact) {
  const auto written = static_cast<std::uint64_t>(artifact.data.size());
  if (!compress) return ScreenshotSaveOutcome::originalUserOff(written);
  if (artifact.didCompress && artifact.compressedBytes < artifact.originalBytes)
    return ScreenshotSaveOutcome::saved(artifact.originalBytes, artifact.compressedBytes);
  return ScreenshotSaveOutcome::originalKept(written);
}

namespace {

// The worker's part of a save: encoding, compression and the write.
SaveWork encodeAndWrite(const ScreenshotSaveChoice& choice, const QImage& image,
                        const ScreenshotOutputServices& services, const QDateTime& now, const QString& folder) {
  SaveWork w;
  if (choice.compress) {
    w.artifact = KVScreenshotArtifact::make(image, choice.png ? KVOutputFormat::png : KVOutputFormat::jpeg, services);
  } else {
    // Without compression the engine is not called and originalBytes stays 0.
    // screenshotSaveOutcome must therefore test the compress choice before it looks at the sizes.
    const std::optional<QByteArray> data = choice.png ? screenshotPngData(image) : jpegFor(image, services);
    w.artifact.image = image;
    w.artifact.format = choice.png ? KVConcreteFormat::png : KVConcreteFormat::jpeg;
    w.artifact.data = data.value_or(QByteArray());
    w.artifact.compressedBytes = static_cast<std::uint64_t>(w.artifact.data.size());
  }
  w.encoded = !w.artifact.data.isEmpty();
  // Leaves before the write, so a failed encoding claims no name and creates no file.
  if (!w.encoded) return w;
  // The name is claimed by the write itself: a taken name moves on to "-1", "-2" and so on, and
  // nothing existing is ever replaced.
  const QString name = screenshotFileName(w.artifact.format == KVConcreteFormat::png, now);
  // The answer is the path really written, which may carry a number the requested name did not
  // have. Later steps must use it instead of building the path again.
  w.written = durable_file::write(services.fileSteps, w.artifact.data, folder + QLatin1Char('/') + name,
                                  durable_file::Placement::claimFreeName, durable_file::freshAttributes(),
                                  QStringLiteral(".kelvane-screenshot-"));
  return w;
}

// The GUI thread's part once the worker is done: the card, or the toast and the log line.
std::optional<QString> reportSave(const SaveWork& work, const ScreenshotSaveChoice& choice, const QString& folder,
                                  const ScreenshotOutputServices& services) {
  const QString failedText = l10n::localizedString(QStringLiteral("desktop.screenshot.toastSaveFailed"));
  // Tested before the write result, which holds only its default failure when nothing was encoded
  // and has no real error to log.
  if (!work.encoded) {
    if (services.toast) services.toast(failedText);
    return std::nullopt;
  }
  if (!work.written) {
    log(KVLogLevel::error, QStringLiteral("截图保存写入失败 — ") + durable_file::errorText(work.written.error().error));
    if (services.toast) services.toast(failedText);
    return std::nullopt;
  }
  // The card takes its file name from this path, so a "-1" added to avoid a clash is shown too.
  const QString path = *work.written;
  if (services.showResult)
    services.showResult(QFileInfo(folder).fileName(), QFileInfo(path).fileName(), path,
                        screenshotSaveOutcome(choice.compress, work.artifact));
  return path;
}

}  // namespace

// The parameters are taken by value because the coroutine is suspended while the worker runs;
// references could outlive the caller's objects.
QCoro::Task<std::optional<QString>> saveScreenshot(ScreenshotSaveChoice choice, QImage image,
                                                   ScreenshotOutputServices services) {
  // Stored first: the folder is offered again next time even when this write fails.
  if (services.preferences) services.preferences().setString(kScreenshotSaveDirKey, choice.directory);
  // Read before the work is queued, so the file name carries the time of the save and not the time
  // a busy queue got round to it.
  const QDateTime now = services.now ? services.now() : QDateTime::currentDateTime();
  // Cleaning drops a trailing slash: "/a/Pics/" becomes "/a/Pics". Without that,
  // QFileInfo(folder).fileName() would be empty and the card would show no folder name.
  const QString folder = QDir::cleanPath(choice.directory);
  // The slow part runs on the compression pool, so the interface stays live.
  auto work = [choice, image, services, now, folder] { return encodeAndWrite(choice, image, services, now, folder); };
  // The task holds its own copies of everything it needs. Reporting waits until it is done, since
  // it reads the artifact and the write result.
  const SaveWork done = co_await runOnCompressQueue(std::move(work));
  co_return reportSave(done, choice, folder, services);
}

bool copyScreenshotToClipboard(const QImage& image, const std::function<void(const QString&)>& toast) {
  const std::optional<QByteArray> png = screenshotPngData(image);
  QClipboard* clipboard = QGuiApplication::clipboard();
  bool taken = false;
  if (png && clipboard) {
    auto* mime = new QMimeData;
    mime->setData(kPngMime, *png);
    // The clipboard takes ownership of the mime object, so it must not be deleted here.
    clipboard->setMimeData(mime);
    // Taken when the clipboard now serves our bytes (on X11: we own the selection).
    const QMimeData* now = clipboard->mimeData();
    // The bytes are compared, not just the presence of a PNG, because an image left by another
    // program would otherwise pass as ours.
    taken = now && now->data(kPngMime) == *png;
  }
  if (taken) return true;
  // A missing clipboard is logged like one that refused the data; the other text is used only when
  // the PNG encoding failed.
  log(KVLogLevel::error,
      png ? QStringLiteral("截图复制失败：剪贴板未接收数据") : QStringLiteral("截图复制失败：PNG 编码失败"));
  if (toast) toast(l10n::localizedString(QStringLiteral("desktop.screenshot.toastCopyFailed")));
  return false;
}

void reportScreenshotRenderFailure(const std::function<void(const QString&)>& toast) {
  log(KVLogLevel::error, QStringLiteral("截图渲染失败：选区为空、尺寸无效或超出图像上限"));
  if (toast) toast(l10n::localizedString(QStringLiteral("desktop.screenshot.toastRenderFailed")));
}

}  // namespace kelvane
