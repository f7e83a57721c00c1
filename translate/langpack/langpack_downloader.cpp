/*
 * Fetches one file over HTTP into a partial file, continuing where an earlier attempt stopped.
 * download() blocks its caller while a worker thread drives one Transfer: run() looks at what is
 * on disk and sends the request, accept() judges the headers and take() stores the body. These
 * callbacks can only return true or false, so they leave the outcome in failure_ or
 * finishAfterCancel_, which run() reads once the request has ended. cancel() reaches the worker
 * through cancelled_ and, under lock_, canceller_.
 */
#include "langpack_downloader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <thread>

#include "api_transport.h"
#include "durable_file.h"
#include "file_handle.h"
#include "l10n.h"

namespace kelvane {

QString LangPackDownloadError::description() const {
  using l10n::localizedString;
  switch (kind) {
    case Kind::network: return localizedString(QStringLiteral("desktop.langpack.errNetwork"), {message});
    case Kind::server: return localizedString(QStringLiteral("desktop.langpack.errServer"), {QString::number(status)});
    case Kind::notFound:
      return localizedString(QStringLiteral("desktop.langpack.errNotFound"), {QString::number(status)});
    case Kind::http: return localizedString(QStringLiteral("desktop.langpack.errHttp"), {QString::number(status)});
    case Kind::io: return localizedString(QStringLiteral("desktop.langpack.errDownloadIo"), {message});
    case Kind::cancelled: return localizedString(QStringLiteral("desktop.langpack.errCancelled"));
    case Kind::sizeMismatch: return localizedString(QStringLiteral("desktop.langpack.errDownloadSize"));
  }
  return {};
}

std::optional<int64_t> contentRangeStart(const QByteArray& value) {
  const QList<QByteArray> pieces = value.split(' ');
  QByteArray last;
  for (const QByteArray& piece : pieces)
    if (!piece.isEmpty()) last = piece;
  if (last.isEmpty()) return std::nullopt;
  QByteArray first;
  for (const QByteArray& piece : last.split('-'))
    if (!piece.isEmpty()) {
      first = piece;
      break;
    }
  if (first.isEmpty()) return std::nullopt;
  int64_t start = 0;
  const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), start);
  if (error != std::errc() || end != first.data() + first.size()) return std::nullopt;
  return start;
}

namespace {

std::optional<LangPackPartMeta> readSidecar(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // A malformed sidecar, or one cut off by the size cap, parses to a null document whose object is
  // empty, so the check for "url" turns it into none.
  const QJsonDocument document = QJsonDocument::fromJson(file.read(64 * 1024));
  const QJsonObject object = document.object();
  if (!object.value(QStringLiteral("url")).isString()) return std::nullopt;
  LangPackPartMeta meta{object.value(QStringLiteral("url")).toString(), std::nullopt};
  if (object.value(QStringLiteral("etag")).isString()) meta.etag = object.value(QStringLiteral("etag")).toString();
  return meta;
}

void writeSidecar(const QString& path, const LangPackPartMeta& meta) {
  QJsonObject object{{QStringLiteral("url"), meta.url}};
  if (meta.etag) object.insert(QStringLiteral("etag"), *meta.etag);
  // A sidecar that cannot be written only means the next attempt sends no If-Range.
  (void)durable_file::write(durable_file::Steps::live(), QJsonDocument(object).toJson(QJsonDocument::Compact), path,
                            durable_file::Placement::replace, durable_file::Attributes{0644, std::nullopt},
                            QStringLiteral(".tmp-"));
}

// One transfer, run on the worker thread with its own event loop.
class Transfer {
 public:
  // The request and settings are held by reference and must outlive the transfer; download() sees
  // to that by waiting for the worker.
  Transfer(const LangPackDownloadRequest& request, const LangPackDownloader::Settings& settings,
           std::function<void(int64_t)> progress, KVRequestCanceller& canceller)
      : request_(request), settings_(settings), progress_(std::move(progress)), canceller_(canceller) {}

  QCoro::Task<std::expected<void, LangPackDownloadError>> run() {
    using Kind = LangPackDownloadError::Kind;
    std::optional<LangPackPartMeta> meta = readSidecar(request_.metaPath);
    const QByteArray part = QFile::encodeName(request_.partPath);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link or folder in the part's place is refused,
    // not written through. Any lstat failure counts as no file, and the O_EXCL open below catches
    // a name that is taken after all.
    const bool exists = ::lstat(part.constData(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode))
      co_return std::unexpected(LangPackDownloadError::io(durable_file::errorText(EEXIST)));
    // Without its partial file, the sidecar's ETag describes bytes that are gone.
    if (!exists) {
      meta.reset();
      ::unlink(QFile::encodeName(request_.metaPath).constData());
    }
    offset_ = exists ? static_cast<int64_t>(info.st_size) : 0;
    // 5000 bytes on disk with an expectedSize of 5000 succeed here without a request, even where
    // the metered check below would refuse one.
    if (request_.expectedSize > 0 && offset_ >= request_.expectedSize) {
      if (progress_) progress_(offset_);
      co_return std::expected<void, LangPackDownloadError>{};
    }
    if (request_.background && !request_.allowExpensive && settings_.networkIsMetered && settings_.networkIsMetered())
      co_return std::unexpected(
          LangPackDownloadError::network(l10n::localizedString(QStringLiteral("desktop.langpack.meteredRefused"))));
    if (!exists) {
      // Creating the empty file before the request lets an unwritable folder fail without any
      // network use.
      const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) co_return std::unexpected(LangPackDownloadError::io(durable_file::errorText(errno)));
      ::close(fd);
    }

    KVGetOptions options;
    options.timeout = settings_.idleTimeout;
    options.useCookies = false;
    options.canceller = &canceller_;
    options.readBufferBytes = 1 << 20;
    // The bytes on the wire are the gzip file itself, never a transport encoding of it.
    options.headers.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")});
    // With 1000 bytes on disk this asks for "bytes=1000-". If-Range tells the server to honour
    // that only while the ETag still matches and to send the whole file with 200 otherwise, so
    // that two versions are not joined in one part.
    if (offset_ > 0) {
      options.headers.append({QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(offset_) + '-'});
      if (meta && meta->etag) options.headers.append({QByteArrayLiteral("If-Range"), meta->etag->toUtf8()});
    }
    options.onHeaders = [this](const KVGetReply& head) { return accept(head); };
    options.onData = [this](const QByteArray& piece) { return take(piece); };

    QTimer deadline;
    deadline.setSingleShot(true);
    // The failure is recorded before cancelling; otherwise run() would report the stopped request
    // as a cancellation and not as a timeout.
    QObject::connect(&deadline, &QTimer::timeout, &canceller_, [this] {
      if (!failure_) failure_ = LangPackDownloadError::network(QStringLiteral("timeout"));
      canceller_.cancel();
    });
    deadline.start(settings_.total);
    windowStart_.start();

    auto reply = co_await httpGet(request_.url, std::move(options));
    deadline.stop();
    if (handle_) {
      handle_->flush();
      handle_.reset();
    }
    // Both are checked before the reply, so a 416 counts as success and a recorded failure keeps
    // its cause, whatever httpGet() returned for the stopped request.
    if (finishAfterCancel_) co_return std::expected<void, LangPackDownloadError>{};
    if (failure_) co_return std::unexpected(*failure_);
    if (!reply) {
      if (reply.error().kind == KVNetworkError::Kind::cancelled)
        co_return std::unexpected(LangPackDownloadError::of(Kind::cancelled));
      co_return std::unexpected(LangPackDownloadError::network(reply.error().message));
    }
    co_return std::expected<void, LangPackDownloadError>{};
  }

 private:
  // Keeps the first failure, as later ones may merely follow from it. The false it returns is what
  // stops the transfer when a callback passes it on.
  bool fail(LangPackDownloadError error) {
    if (!failure_) failure_ = std::move(error);
    return false;
  }

  // The partial file, open for writing at its start; false with the failure recorded.
  bool open() {
    auto handle = fileHandleForWriting(request_.partPath);
    if (!handle) return fail(LangPackDownloadError::io(QString::fromStdString(handle.error().message())));
    handle_ = std::move(*handle);
    return true;
  }

  // Starts the body over at byte 0.
  bool restart() {
    if (!open()) return false;
    // Emptying matters when the new body is shorter: 300 bytes written over an old 1000 would
    // leave 700 stale ones behind them.
    if (!handle_->resize(0) || !handle_->seek(0)) return fail(LangPackDownloadError::io(handle_->errorString()));
    offset_ = 0;
    return true;
  }

  // Decides by status where the body goes. Error answers and 416 return before the file or the
  // sidecar is touched, so the next attempt can still resume from both.
  bool accept(const KVGetReply& head) {
    using Kind = LangPackDownloadError::Kind;
    const int status = head.status;
    if (status == 200) {
      if (!restart()) return false;
    } else if (status == 206) {
      if (contentRangeStart(head.contentRange) == offset_) {
        if (!open()) return false;
        // open() leaves the position at the start, while the continued bytes belong behind the
        // existing ones.
        if (!handle_->seek(handle_->size())) return fail(LangPackDownloadError::io(handle_->errorString()));
      } else if (!restart()) {
        return false;
      }
    } else if (status == 403 || status == 404) {
      return fail(LangPackDownloadError::withStatus(Kind::notFound, status));
    } else if (status == 416) {
      // The range asked for starts at or past the end of the server's file, so nothing is left to
      // fetch: the request is stopped, and run() reports success.
      finishAfterCancel_ = true;
      return false;
    } else {
      return fail(
          LangPackDownloadError::withStatus(status >= 500 && status <= 599 ? Kind::server : Kind::http, status));
    }
    LangPackPartMeta meta{request_.url.toString(QUrl::FullyEncoded), std::nullopt};
    if (head.etag) meta.etag = QString::fromUtf8(*head.etag);
    // Written before the body arrives, so that a transfer broken off later can resume with the
    // ETag of this response.
    writeSidecar(request_.metaPath, meta);
    return true;
  }

  bool take(const QByteArray& piece) {
    if (!handle_) return true;
    // More than the catalog's size is never a pack of ours: stop before it fills the disk.
    if (request_.expectedSize > 0 && offset_ + piece.size() > request_.expectedSize)
      return fail(LangPackDownloadError::of(LangPackDownloadError::Kind::sizeMismatch));
    // Written through at once, so that a full disk shows here and not at some later flush.
    if (handle_->write(piece) != piece.size() || !handle_->flush())
      return fail(LangPackDownloadError::io(handle_->errorString()));
    offset_ += piece.size();
    double pause = 0;
    if (request_.background) {
      windowBytes_ += piece.size();
      // The time the bytes should have taken, less the time that has passed: 8 MiB after 1.5 s at
      // 4 MiB/s gives 2.0 - 1.5 = 0.5 s of sleep. After a slow stretch the result is negative and
      // later pieces may catch up.
      pause = static_cast<double>(windowBytes_) / settings_.backgroundBytesPerSecond -
              static_cast<double>(windowStart_.nsecsElapsed()) / 1e9;
      // The sleep blocks the event loop that delivers a queued cancel and the deadline, so it is
      // kept short; the rest of the pause is still owed at the next piece.
      pause = std::min(pause, 2.0);
    }
    if (progress_) progress_(offset_);
    // Holding the worker back holds the transfer back: Qt stops reading once its buffer is full.
    if (pause > 0.005) std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    return !canceller_.isCancelled();
  }

  const LangPackDownloadRequest& request_;
  const LangPackDownloader::Settings& settings_;
  std::function<void(int64_t)> progress_;
  KVRequestCanceller& canceller_;
  std::unique_ptr<QFile> handle_;
  int64_t offset_ = 0;
  // Bytes received by this transfer alone; the resumed part is left out of the pacing.
  int64_t windowBytes_ = 0;
  QElapsedTimer windowStart_;
  std::optional<LangPackDownloadError> failure_;
  bool finishAfterCancel_ = false;
};

}  // namespace

LangPackDownloader::LangPackDownloader() : LangPackDownloader(Settings{}) {}

LangPackDownloader::LangPackDownloader(Settings settings) : settings_(std::move(settings)) {}

LangPackDownloader::~LangPackDownloader() = default;

void LangPackDownloader::cancel() {
  // Set before canceller_ is read, while the worker publishes canceller_ before it tests the flag,
  // so one side notices the other in either order. Nothing clears the flag: a cancelled instance
  // ends later downloads as well.
  cancelled_ = true;
  // Held while the call is queued, so that the worker cannot withdraw and destroy the canceller in
  // between.
  std::lock_guard guard(lock_);
  // The canceller belongs to the worker's thread: it is reached by a call queued there.
  if (canceller_) QMetaObject::invokeMethod(canceller_, &KVRequestCanceller::cancel, Qt::QueuedConnection);
}

std::expected<void, LangPackDownloadError> LangPackDownloader::download(const LangPackDownloadRequest& request,
                                                                        std::function<void(int64_t)> progress) {
  std::expected<void, LangPackDownloadError> result =
      std::unexpected(LangPackDownloadError::of(LangPackDownloadError::Kind::cancelled));
  // The lambda works on this frame's variables by reference, which holds because wait() does not
  // return before the thread has ended.
  std::unique_ptr<QThread> worker(QThread::create([&] {
    KVRequestCanceller canceller;
    {
      std::lock_guard guard(lock_);
      canceller_ = &canceller;
    }
    // A cancellation that came before the canceller existed still counts.
    if (!cancelled_) {
      Transfer transfer(request, settings_, std::move(progress), canceller);
      // QThread::create() gives the thread no event loop; waitFor() runs one until the coroutine
      // ends, and timers, network replies and a queued cancel depend on it.
      result = QCoro::waitFor(transfer.run());
    }
    {
      std::lock_guard guard(lock_);
      canceller_ = nullptr;
    }
    // Calls queued for the canceller after it was taken away find nothing: drop them with it.
    QCoreApplication::removePostedEvents(&canceller);
    // The thread's access manager and the replies it still holds are freed here, before the
    // thread ends: its thread-local storage is only cleared after wait() below has returned.
    releaseThreadNetworkAccess();
  }));
  worker->start();
  worker->wait();
  return result;
}

}  // namespace kelvane
