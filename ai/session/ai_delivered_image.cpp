/*
 * Gets the bytes of a delivered image and hands them to the clipboard, and also sends reports and
 * opens the save dialog. imageData tries the record's address while it is valid, then the cached
 * copy of an expired one, then a freshly fetched record. Whichever way is taken, the bytes must
 * begin like a known image type before they are returned. Disk reads run on the thread pool and
 * are awaited, and the page is held by QPointer, since it can close during a wait.
 */
#include "ai_delivered_image.h"

#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "api_transport.h"
#include "capped_image.h"
#include "l10n.h"
#include "log.h"

namespace kelvane {

using l10n::localizedString;

namespace {

using Loaded = std::expected<AIImageBytes, AIClientError>;

// A local file is read at most up to this size: no delivered image comes near it.
constexpr qint64 kMaxLocalImageBytes = qint64{256} << 20;

void toast(AIImageViewModel& model, AIToast::Kind kind, const char* key) {
  model.pushToast(kind, localizedString(QString::fromLatin1(key)),
                  kind == AIToast::Kind::error ? AIImageViewModel::kToastLong : AIImageViewModel::kToastShort);
}

// A local file's address the program may read: only from a record it made itself.
std::optional<QString> localPath(const QString& url, AIImageRecordOrigin origin) {
  // The origin is tested before the address is even parsed, so a record from elsewhere gets no
  // local path, whatever its address says.
  if (origin != AIImageRecordOrigin::application || !url.startsWith(QLatin1String("file://"))) return std::nullopt;
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || !parsed.isLocalFile()) return std::nullopt;
  return parsed.toLocalFile();
}

// The record's address as the page may use it: a local file of the program's own, else an address
// the network may fetch; anything else counts as no address.
std::optional<QString> usableUrl(const std::optional<QString>& url, AIImageRecordOrigin origin) {
  if (!url || url->isEmpty()) return std::nullopt;
  // Local files are settled first; the rule for network requests applies only to what is left.
  if (localPath(*url, origin)) return url;
  const QUrl parsed(*url, QUrl::StrictMode);
  if (!parsed.isValid() || !isPermittedRequestUrl(parsed)) return std::nullopt;
  return url;
}

// A local file's bytes, or why they could not be read.
struct LocalRead {
  // When error is set, data is empty.
  QByteArray data;
  std::optional<QString> error;
};

LocalRead readLocalFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {{}, file.errorString()};
  // Asks for one byte more than the limit, which tells a file of exactly 256 MiB, still accepted,
  // from a larger one without reading the rest. A failed read yields no bytes and is turned away
  // later as not an image.
  QByteArray bytes = file.read(kMaxLocalImageBytes + 1);
  if (bytes.size() > kMaxLocalImageBytes) return {{}, QStringLiteral("file too large")};
  return {std::move(bytes), std::nullopt};
}

AIClientError notAnImage(const QString& where) {
  return AIClientError::decode(QStringLiteral("not an image: ") + where, std::nullopt);
}

// Keeps an address's parameters out of the log and of error texts.
QString withoutQuery(const QString& url) {
  QUrl parsed(url);
  parsed.setQuery(QString());
  parsed.setFragment(QString());
  return parsed.toString();
}

QCoro::Task<Loaded> readFromDisk(QString path) {
  // Runs on the thread pool, as reading up to 256 MiB here would hold up the GUI thread.
  QFuture<LocalRead> reading = QtConcurrent::run(readLocalFile, path);
  const LocalRead read = co_await reading;
  if (read.error)
    co_return std::unexpected(
        AIClientError::network(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + *read.error));
  if (!sniffImageType(read.data)) co_return std::unexpected(notAnImage(path));
  co_return AIImageBytes{read.data};
}

// Bytes the cache holds for an address are checked before anyone uses them: what is no image is
// dropped from the cache, so that the next attempt downloads again.
Loaded checked(AIImageCache& cache, const QString& url, Loaded loaded) {
  if (!loaded || sniffImageType(loaded->data)) return loaded;
  cache.remove(url);
  appLog(KVLogLevel::warn, QStringLiteral("AI 交付图内容不是图片，已从缓存移除：") + withoutQuery(url),
         QStringLiteral("aiimage"));
  return std::unexpected(notAnImage(withoutQuery(url)));
}

QCoro::Task<Loaded> loadAddress(QPointer<AIImageViewModel> model, QString url, AIImageRecordOrigin origin,
                                qint64 expiresAt) {
  if (const auto path = localPath(url, origin)) {
    QCoro::Task<Loaded> read = readFromDisk(*path);
    co_return co_await std::move(read);
  }
  // Also covers a page that closed while imageData was waiting for the fresh record.
  if (!model) co_return std::unexpected(AIClientError::network(QStringLiteral("page closed")));
  AIImageCache& cache = model->store().cache();
  QCoro::Task<Loaded> pending = cache.load(url, expiresAt, model->store().currentSessionId());
  Loaded loaded = co_await std::move(pending);
  co_return checked(cache, url, std::move(loaded));
}

}  // namespace

std::optional<QString> sniffImageType(const QByteArray& bytes) {
  if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return QStringLiteral("image/png");
  if (bytes.startsWith("\xff\xd8\xff")) return QStringLiteral("image/jpeg");
  // RIFF is a container that other formats use as well, so the form name at bytes 8 to 11 decides,
  // after the four-byte size; hence at least 12 bytes.
  if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return QStringLiteral("image/webp");
  if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) return QStringLiteral("image/gif");
  return std::nullopt;
}

QCoro::Task<std::expected<AIImageBytes, AIClientError>> imageData(QPointer<AIImageViewModel> model, AIImageInfo image,
                                                                  AIImageRecordOrigin origin) {
  if (!model) co_return std::unexpected(AIClientError::network(QStringLiteral("page closed")));
  const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(model->clock().now().time_since_epoch()).count();
  const std::optional<QString> url = usableUrl(image.url, origin);
  // An address without an expiry counts as valid. With an expiry of 1000, it is used at second 999
  // and no longer at 1000.
  if (url && (!image.urlExpiresAt || now < *image.urlExpiresAt)) {
    QCoro::Task<Loaded> loaded = loadAddress(model, *url, origin, image.expiresAt);
    co_return co_await std::move(loaded);
  }
  // An expired address cannot be fetched any more, but it still gives the name of its file in the
  // cache, which may spare a request to the service.
  if (url && !localPath(*url, origin)) {
    if (const std::optional<QString> name = AIImageCache::fileNameOfUrl(*url)) {
      AIImageCache* cache = &model->store().cache();
      QFuture<std::optional<QByteArray>> reading =
          QtConcurrent::run([cache, file = *name] { return cache->cachedData(file); });
      const std::optional<QByteArray> cached = co_await reading;
      if (!model) co_return std::unexpected(AIClientError::network(QStringLiteral("page closed")));
      if (cached) co_return checked(model->store().cache(), *url, Loaded(AIImageBytes{*cached}));
    }
  }
  // No address, an expired one without a cached copy: the record once more, for a fresh address.
  const AIImageClient client = model->client();
  AITask<AIImageDetail> fetching = client.image(image.imageId);
  const AIResult<AIImageDetail> fresh = co_await std::move(fetching);
  if (!fresh) co_return std::unexpected(fresh.error());
  const std::optional<QString> freshUrl = usableUrl(fresh->image.url, origin);
  // The failure takes the form of a service reply, HTTP 410 (Gone) with its error word, so callers
  // handle it as they do any other API error.
  if (!freshUrl) {
    AIErrorBody body;
    body.error = QStringLiteral("image_expired");
    co_return std::unexpected(AIClientError::api(410, std::move(body), std::nullopt));
  }
  // The fresh address gets a single attempt: if it fails, its error goes to the caller and no
  // further record is fetched.
  QCoro::Task<Loaded> loaded = loadAddress(model, *freshUrl, origin, fresh->image.expiresAt);
  co_return co_await std::move(loaded);
}

bool copyImageToPasteboard(const QByteArray& bytes, QClipboard& clipboard) {
  // Cleared before any check, so that after a failed copy a paste does not bring up older content
  // as if it were this image.
  clipboard.clear();
  const std::optional<QString> type = sniffImageType(bytes);
  if (!type) return false;
  const QImage decoded = decodeImageDataCapped(bytes);
  if (decoded.isNull()) return false;
  auto* mime = new QMimeData;
  // Offered twice: the original bytes under their own type, for programs that read that format,
  // and the decoded picture for those that take a plain image.
  mime->setData(*type, bytes);
  mime->setImageData(decoded);
  // The clipboard takes ownership of the data object, so it is not deleted here.
  clipboard.setMimeData(mime);
  // setMimeData reports no result, so the clipboard is read back, and only both forms being
  // present counts as copied.
  const QMimeData* placed = clipboard.mimeData();
  return placed && placed->hasFormat(*type) && placed->hasImage();
}

QCoro::Task<> copyImage(QPointer<AIImageViewModel> model, AIImageInfo image, QClipboard* clipboard,
                        AIImageRecordOrigin origin) {
  QCoro::Task<Loaded> loading = imageData(model, image, origin);
  const Loaded loaded = co_await std::move(loading);
  if (!model) co_return;
  if (!loaded) {
    appLog(KVLogLevel::warn, QStringLiteral("AI 复制图片失败：") + describe(loaded.error()), QStringLiteral("aiimage"));
    toast(*model, AIToast::Kind::error, "desktop.aiimage.toast.copyFailed");
    co_return;
  }
  // A clipboard passed in must live until the image has loaded. Without one the application's is
  // used, which exists only under a QGuiApplication; under a plain core application the copy ends
  // in the failure toast.
  QClipboard* target =
      clipboard
          ? clipboard
          : (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr);
  const bool copied = target && copyImageToPasteboard(loaded->data, *target);
  toast(*model, copied ? AIToast::Kind::success : AIToast::Kind::error,
        copied ? "desktop.aiimage.toast.copied" : "desktop.aiimage.toast.copyFailed");
}

QCoro::Task<bool> reportImage(QPointer<AIImageViewModel> model, QString imageId, QString reason, QString note) {
  if (!model) co_return false;
  // A note of nothing but spaces is sent as no note at all.
  const QString trimmed = note.trimmed();
  AIReportRequest request{std::move(reason), trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed)};
  const AIImageClient client = model->client();
  AITask<AIReportResponse> pending = client.report(std::move(imageId), std::move(request));
  const AIResult<AIReportResponse> reported = co_await std::move(pending);
  // If the page closed meanwhile the result is false, even where the service took the report.
  if (!model) co_return false;
  if (!reported) {
    // The dialog stays open after a failure, so the reason and note can be sent again.
    toast(*model, AIToast::Kind::error, "desktop.aiimage.toast.reportFailed");
    co_return false;
  }
  model->publish([](AIImageViewModel::Published& state) { state.modal.reset(); });
  toast(*model, AIToast::Kind::success, "desktop.aiimage.toast.reported");
  co_return true;
}

void presentSave(AIImageViewModel& model, const AIImageInfo& image) {
  // The conversation is noted now, so the dialog keeps the one the image was opened from even if
  // another is selected later.
  const std::optional<QString> sessionId = model.store().currentSessionId();
  // One publication closes the lightbox and opens the dialog, so no observer sees a state between
  // the two.
  model.publish([&](AIImageViewModel::Published& state) {
    state.lightbox.reset();
    state.modal = AIModal{AIModal::Save{image, sessionId}};
  });
}

}  // namespace kelvane
