/*
 * Compresses the picture shown in the viewer on a background queue, keeps private temporary copies
 * for playback, and writes results or single frames to disk. A request enters through
 * viewerCompress, is worked out by viewerCompressNow, and comes back as a KVViewerCompressResult
 * on the application's thread. Failures in compression fall back to the original bytes instead of
 * reporting an error to the caller. The save functions take that result, write it through
 * KVSafeWriter, and report through the callbacks in ViewerSaveReport. The engine, the HEIC step,
 * the temporary folder and the reports are replaceable callbacks, with live() supplying the real
 * ones. The list of open save dialogs is shared static state without a lock.
 */
#include "viewer_compression.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "compress_queue.h"
#include "file_task.h"
#include "heic_path.h"
#include "l10n.h"
#include "log.h"
#include "output_check.h"
#include "private_folder.h"
#include "safe_writer.h"
#include "save_result_card.h"
#include "toast.h"

namespace kelvane {

namespace {

constexpr double kSaveFailedSeconds = 3.0;
const QString kCategory = QStringLiteral("viewer");
// Marks the files that belong to the viewer. Removal and clearing match on this prefix, so a
// change here leaves copies with the old prefix behind.
const QString kTempPrefix = QStringLiteral("cmp-");

QString lowerSuffix(const QUrl& url) { return QFileInfo(url.toLocalFile()).suffix().toLower(); }

// Uses the recognised format's name, or else the upper-cased suffix, so an unrecognised "scan.abc"
// is labelled "ABC" and a file without a suffix gets an empty label.
QString inputLabel(const QUrl& url) {
  if (const std::optional<KVInputFormat> format = inputFormatFromUrl(url)) return rawValue(*format);
  return lowerSuffix(url).toUpper();
}

// Fills in just the format of a routed output, so the extension comes from the same routine that
// names other outputs.
QString extensionOf(KVConcreteFormat format) {
  KVRoutedCompression::Output output;
  output.format = format;
  return outputExtensionFor(output, {});
}

// The original bytes stand as the result.
KVViewerCompressResult keptOriginal(const QUrl& url, const QByteArray& source) {
  KVViewerCompressResult result;
  result.inputSize = result.outputSize = static_cast<std::uint64_t>(source.size());
  result.compressedData = source;
  const QString suffix = lowerSuffix(url);
  result.outputExtension = suffix.isEmpty() ? QStringLiteral("png") : suffix;
  result.outputFormatLabel = inputLabel(url);
  result.sourceURL = url;
  return result;
}

// Animated sources get a copy of the result on disk so that the comparison can play it.
void attachTemporaryCopy(KVViewerCompressResult& result, const ViewerCompressWork& work) {
  const QString suffix = lowerSuffix(result.sourceURL);
  if (suffix != QLatin1String("gif") && suffix != QLatin1String("webp")) return;
  const QString folder = work.tempFolder ? work.tempFolder() : QString();
  if (folder.isEmpty()) return;
  result.compressedURL = writeViewerTempFile(result.compressedData, result.outputExtension, folder);
}

QString saveFailedText() { return l10n::localizedString(QStringLiteral("desktop.viewer.toast.saveFailed")); }

void reportFailure(const ViewerSaveReport& report, const QString& logLine) {
  if (report.toast) report.toast(saveFailedText(), kSaveFailedSeconds);
  appLog(KVLogLevel::error, logLine, kCategory);
}

// Takes the written URL apart for the card: "/home/u/Pics/a.png" gives "Pics", "a.png" and the
// full path.
void showCard(const KVViewerCompressResult& result, const QUrl& written, const ViewerSaveReport& report) {
  if (!report.card) return;
  const QFileInfo info(written.toLocalFile());
  report.card(info.dir().dirName(), info.fileName(), info.absoluteFilePath(), viewerSaveOutcome(result));
}

// QPointer turns null by itself when a dialog deletes itself on close, so entries can go stale but
// don't dangle. viewerSaveDialogs drops the stale ones.
QList<QPointer<QFileDialog>>& dialogs() {
  static QList<QPointer<QFileDialog>> open;
  return open;
}

// A save dialog of our own look (the same under every desktop), deleted when it closes.
QFileDialog* makeSaveDialog(QWidget* parent, const QString& title, const QString& proposedName) {
  auto* dialog = new QFileDialog(parent, title);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setWindowModality(Qt::NonModal);
  dialog->setDirectory(KVOutputPlanner::defaultSaveDirectory().toLocalFile());
  dialog->selectFile(proposedName);
  dialogs().append(dialog);
  return dialog;
}

// Returns nothing for an empty selection or a non-local URL, and the callers then write nothing.
std::optional<QUrl> chosenURL(QFileDialog* dialog) {
  const QList<QUrl> urls = dialog->selectedUrls();
  if (urls.isEmpty() || !urls.first().isLocalFile()) return std::nullopt;
  return urls.first();
}

}  // namespace

// --- compression --------------------------------------------------------------------------------

ViewerCompressWork ViewerCompressWork::live() {
  ViewerCompressWork work;
  work.engine = [](const QByteArray& source, const KVCompressOptions& options) {
    return engineCompress(source, options);
  };
  work.heicReencode = viewerHEICReencode;
  work.tempFolder = [] { return viewerTempFolder(); };
  return work;
}

// Searches for a quality that meets the similarity threshold first. If the search gives nothing,
// the picture is decoded with its orientation applied and encoded once at a fixed quality. That
// fallback may be larger than the source, so the caller compares sizes.
std::optional<QByteArray> viewerHEICReencode(const QByteArray& source) {
  if (std::optional<KVHEICSearchResult> found = searchHEICQuality(
          source, heic::kSearchRounds, heic::kSimilarityThreshold, heic::kSearchLow, heic::kSearchHigh))
    return found->data;
  if (std::optional<KVBitmap> decoded = decodeOrientedImage(source))
    return encodeHEIC(*decoded, heic::kFallbackQuality);
  return std::nullopt;
}

// Runs synchronously and blocks for the whole read and encode. Empty callbacks in work are
// tolerated: no HEIC step keeps the original, no engine counts as unsupported, and no folder means
// no temporary copy.
KVViewerCompressResult viewerCompressNow(const QUrl& url, KVOutputFormat format, const ViewerCompressWork& work) {
  QFile file(url.toLocalFile());
  if (!file.open(QIODevice::ReadOnly)) {
    KVViewerCompressResult result = keptOriginal(url, {});
    // With no bytes read, the size comes from the file's metadata, and compressedData stays empty.
    // viewerWriteChosen relies on that emptiness to refuse the write.
    result.inputSize = result.outputSize = static_cast<std::uint64_t>(std::max<qint64>(0, QFileInfo(file).size()));
    return result;
  }
  const QByteArray source = file.readAll();
  file.close();

  if (isHEICPassthrough(url, format)) {
    const std::optional<QByteArray> output = work.heicReencode ? work.heicReencode(source) : std::nullopt;
    // Output that is missing, empty or not decodable as an image is dropped in favour of the
    // source.
    if (!output || output->isEmpty() || !output_check::decodesAsImage(*output)) return keptOriginal(url, source);
    KVViewerCompressResult result;
    result.inputSize = static_cast<std::uint64_t>(source.size());
    // Strictly smaller is required: 1000 bytes re-encoded to 1000 keeps the source, 999 takes the
    // new data.
    result.didCompress = output->size() < source.size();
    result.compressedData = result.didCompress ? *output : source;
    result.outputSize = static_cast<std::uint64_t>(result.compressedData.size());
    // The source's own suffix is kept, since the container doesn't change on this path.
    const QString suffix = lowerSuffix(url);
    result.outputExtension = suffix.isEmpty() ? QStringLiteral("heic") : suffix;
    result.outputFormatLabel = QStringLiteral("HEIC");
    result.sourceURL = url;
    attachTemporaryCopy(result, work);
    return result;
  }

  KVCompressOptions options;
  options.qualityMode = KVQualityMode::smart();
  options.outputFormat = format;
  const KVEngineResult<KVCompressResult> compressed =
      work.engine ? work.engine(source, options) : std::unexpected(KVEngineError::of(KVEngineError::Case::unsupported));
  if (!compressed) {
    appLog(KVLogLevel::warn, QStringLiteral("预览器压缩失败，静默保留原图"), kCategory);
    appLog(KVLogLevel::error, QStringLiteral("预览器压缩异常 — ") + compressed.error().localizedMessage(), kCategory);
    return keptOriginal(url, source);
  }
  if (compressed->data.isEmpty() || !output_check::decodesAsImage(compressed->data)) return keptOriginal(url, source);

  KVViewerCompressResult result;
  result.inputSize = static_cast<std::uint64_t>(source.size());
  result.sourceURL = url;
  const bool notSmaller = compressed->data.size() >= source.size();
  // Size decides only when the container stays the same. A 100 KB file re-encoded to 120 KB in its
  // own container keeps the source bytes, but a conversion to another container is kept at 120 KB,
  // because the source bytes would not match the new extension.
  if (sameContainer(inputFormatFromUrl(url), compressed->format) && notSmaller) {
    result.compressedData = source;
    result.didCompress = false;
  } else {
    result.compressedData = compressed->data;
    result.perceptualScore = compressed->perceptualScore;
    result.didCompress = true;
  }
  result.outputSize = static_cast<std::uint64_t>(result.compressedData.size());
  result.outputExtension = extensionOf(compressed->format);
  result.outputFormatLabel = displayName(compressed->format);
  attachTemporaryCopy(result, work);
  return result;
}

// Takes its arguments by value into the job, so the caller need not keep them alive. The job may
// outlast the window that asked for it, so done must cope with that itself.
void viewerCompress(const QUrl& url, KVOutputFormat format, std::function<void(KVViewerCompressResult)> done,
                    ViewerCompressWork work) {
  compressQueue().start([url, format, done = std::move(done), work = std::move(work)] {
    KVViewerCompressResult result = viewerCompressNow(url, format, work);
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no thread to deliver to, so the result is dropped and
    // done is not called.
    if (!app) return;
    // The queued call, with app as its context, moves done from the worker to the application's
    // thread, where widgets may be touched.
    QMetaObject::invokeMethod(
        app, [done, result = std::move(result)] { done(result); }, Qt::QueuedConnection);
  });
}

// --- temporary copies ---------------------------------------------------------------------------

QString viewerTempFolder() {
  const QString runtime = userRuntimeFolder() + QStringLiteral("/kelvane-viewer");
  if (ensurePrivateFolder(runtime)) return runtime;
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (!cache.isEmpty()) {
    const QString folder = cache + QStringLiteral("/kelvane/viewer-copies");
    if (ensurePrivateFolder(folder)) return folder;
  }
  appLog(KVLogLevel::error, QStringLiteral("预览器临时文件夹不可用"), kCategory);
  return {};
}

// Creates a new file with a random name and returns its URL, or nothing if the folder, the open, a
// write or the close fails. Empty data yields an empty file.
std::optional<QUrl> writeViewerTempFile(const QByteArray& data, const QString& ext, const QString& folder) {
  if (folder.isEmpty() || !ensurePrivateFolder(folder)) return std::nullopt;
  const QString name =
      kTempPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.') + ext;
  const QString path = QDir(folder).filePath(name);
  const QByteArray native = QFile::encodeName(path);
  // O_EXCL and O_NOFOLLOW make the open fail if anything, even a symbolic link, already has this
  // name, and mode 0600 limits access to the owner.
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  qsizetype written = 0;
  // One write may take just part of the data, so the loop continues from the offset: after 4096 of
  // 10000 bytes it asks for the remaining 5904. An interrupted call is retried, and other errors
  // end the loop short.
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += n;
  }
  const bool closed = ::close(fd) == 0;
  // A failed close can be the first sign of a lost write, so it counts as failure too, and the
  // partial file is removed.
  if (written != data.size() || !closed) {
    ::unlink(native.constData());
    return std::nullopt;
  }
  return QUrl::fromLocalFile(path);
}

// Deletes a file only if it lies directly in the given folder and carries the viewer's prefix, so
// passing the URL of a user's picture does no harm. Cleaning both paths lets "/a/b/" match "/a/b".
void removeViewerTempFile(const QUrl& url, const QString& folder) {
  if (folder.isEmpty() || !url.isLocalFile()) return;
  const QFileInfo info(url.toLocalFile());
  if (QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(QFileInfo(folder).absoluteFilePath())) return;
  if (!info.fileName().startsWith(kTempPrefix)) return;
  ::unlink(QFile::encodeName(info.absoluteFilePath()).constData());
}

void clearViewerTempFolder(const QString& folder) {
  if (folder.isEmpty() || !ensurePrivateFolder(folder)) return;
  const QDir dir(folder);
  // QDir::System brings in dangling links and other special entries that QDir::Files alone would
  // skip. Unlinking a link removes the link, not its target.
  for (const QString& name : dir.entryList({kTempPrefix + QLatin1Char('*')}, QDir::Files | QDir::System | QDir::Hidden))
    ::unlink(QFile::encodeName(dir.filePath(name)).constData());
}

// --- saving -------------------------------------------------------------------------------------

ViewerSaveReport ViewerSaveReport::live() {
  ViewerSaveReport report;
  report.toast = [](const QString& text, double seconds) { KVScreenshotToast::show(text, nullptr, seconds); };
  report.card = [](const QString& directoryName, const QString& fileName, const QString& path,
                   const ScreenshotSaveOutcome& outcome) {
    ScreenshotSaveResultController::shared().show(directoryName, fileName, path, outcome);
  };
  return report;
}

// Drops just the last suffix: "trip.day1.png" with output extension "webp" becomes
// "trip.day1.webp".
QString viewerProposedName(const KVViewerCompressResult& result) {
  return QFileInfo(result.sourceURL.toLocalFile()).completeBaseName() + QLatin1Char('.') + result.outputExtension;
}

ScreenshotSaveOutcome viewerSaveOutcome(const KVViewerCompressResult& result) {
  // didCompress is also true for a conversion that grew the file, so the saved percentage is
  // checked before a saving is announced.
  if (result.didCompress && result.savedPercent() > 0)
    return ScreenshotSaveOutcome::saved(result.inputSize, result.outputSize);
  return ScreenshotSaveOutcome::originalKept(result.inputSize);
}

// Saves into the folder without asking. The parent folder is made first, and the lambda joins both
// steps into one result, so either failure is reported in the same way.
bool viewerSave(const KVViewerCompressResult& result, const QUrl& folder, const ViewerSaveReport& report) {
  const QUrl wanted = QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(viewerProposedName(result)));
  KVSafeWriteResult<KVWriteOutcome> written = [&]() -> KVSafeWriteResult<KVWriteOutcome> {
    if (KVSafeWriteResult<void> folderMade = KVSafeWriter::ensureParentDirectory(wanted); !folderMade)
      return std::unexpected(folderMade.error());
    return KVSafeWriter().writeNew(result.compressedData, wanted);
  }();
  if (!written) {
    reportFailure(report, QStringLiteral("预览器落盘失败 — ") + written.error().localizedMessage());
    return false;
  }
  // The card shows the URL the writer returned, not the wanted one, so it names the file that was
  // really written.
  showCard(result, written->writtenURL, report);
  return true;
}

bool viewerWriteChosen(const KVViewerCompressResult& result, const QUrl& target, const ViewerSaveReport& report) {
  // A file that could not be read has no bytes: never let it replace the user's chosen file.
  if (result.compressedData.isEmpty() || !output_check::decodesAsImage(result.compressedData)) {
    reportFailure(report, QStringLiteral("预览器另存失败 — ") +
                              KVSafeWriteError::guardBlocked(KVGuardVerdict::rejectUndecodable()).localizedMessage());
    return false;
  }
  if (KVSafeWriteResult<void> written = KVSafeWriter().atomicWrite(result.compressedData, target); !written) {
    reportFailure(report, QStringLiteral("预览器另存失败 — ") + written.error().localizedMessage());
    return false;
  }
  showCard(result, target, report);
  return true;
}

// Success shows no card here, since a single frame has no sizes to compare. Failure is reported as
// for the other saves.
bool viewerWritePNG(const QByteArray& png, const QUrl& target, const ViewerSaveReport& report) {
  if (KVSafeWriteResult<void> written = KVSafeWriter().atomicWrite(png, target); !written) {
    reportFailure(report, QStringLiteral("预览器帧导出失败 — ") + written.error().localizedMessage());
    return false;
  }
  return true;
}

void viewerSaveAs(const KVViewerCompressResult& result, QWidget* parent) {
  QFileDialog* dialog = makeSaveDialog(parent, l10n::localizedString(QStringLiteral("desktop.viewer.dock.saveAs")),
                                       viewerProposedName(result));
  // The result is captured by copy, since the dialog stays open after this function returns. Using
  // the dialog as context ends the connection along with it.
  QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog, result] {
    if (const std::optional<QUrl> url = chosenURL(dialog)) viewerWriteChosen(result, *url);
  });
  dialog->open();
}

void viewerSaveImageAsPNG(const QImage& image, const QString& baseName, QWidget* parent) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // Encoding comes before the dialog, so a null image or a failed encode is reported at once,
  // without first asking for a file name.
  if (image.isNull() || !image.save(&buffer, "PNG")) {
    reportFailure(ViewerSaveReport::live(), QStringLiteral("预览器帧编码失败"));
    return;
  }
  QFileDialog* dialog = makeSaveDialog(parent, {}, baseName + QStringLiteral(".png"));
  QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog, png] {
    if (const std::optional<QUrl> url = chosenURL(dialog)) viewerWritePNG(png, *url);
  });
  dialog->open();
}

// Returns the dialogs that still exist and clears out entries whose dialog has been deleted, which
// keeps the shared list from growing.
QList<QWidget*> viewerSaveDialogs() {
  QList<QWidget*> open;
  for (const QPointer<QFileDialog>& dialog : dialogs())
    if (dialog) open.append(dialog);
  dialogs().removeIf([](const QPointer<QFileDialog>& dialog) { return dialog.isNull(); });
  return open;
}

}  // namespace kelvane
