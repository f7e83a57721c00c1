// One compressed pack file fetched into its partial file, resumed with a range request when an
// earlier attempt left one, with progress while bytes arrive. The transfer runs on a worker thread
// of its own through the network module; background downloads are paced to 4 MiB/s on average and
// refused on a metered network unless allowed. It verifies nothing and renames nothing: the caller
// checks the finished file against the catalog.
#pragma once

#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>

namespace kelvane {

class KVRequestCanceller;

struct LangPackDownloadRequest {
  QUrl url;
  QString partPath;          // <name>.gz.part in the store's downloads folder
  QString metaPath;          // <name>.gz.part.json beside it
  int64_t expectedSize = 0;  // the pack's compressed size; 0 or less: unknown
  bool background = false;   // not asked for by the user: paced, and kept off metered networks
  bool allowExpensive = false;
};

// The sidecar of a partial file: the address and the ETag of the response that filled it.
struct LangPackPartMeta {
  QString url;
  std::optional<QString> etag;
  bool operator==(const LangPackPartMeta&) const = default;
};

struct LangPackDownloadError {
  // sizeMismatch: the body ran past the catalog's size, so the transfer was stopped there.
  enum class Kind { network, server, notFound, http, io, cancelled, sizeMismatch };
  Kind kind = Kind::network;
  int status = 0;
  QString message;
  bool operator==(const LangPackDownloadError&) const = default;

  static LangPackDownloadError network(QString message) { return {Kind::network, 0, std::move(message)}; }
  static LangPackDownloadError io(QString message) { return {Kind::io, 0, std::move(message)}; }
  static LangPackDownloadError withStatus(Kind kind, int status) { return {kind, status, {}}; }
  static LangPackDownloadError of(Kind kind) { return {kind, 0, {}}; }

  QString description() const;
};

class LangPackDownloader {
 public:
  struct Settings {
    // No byte for this long ends the transfer; the whole download may take at most `total`.
    std::chrono::milliseconds idleTimeout{60000};
    std::chrono::milliseconds total{std::chrono::hours(6)};
    double backgroundBytesPerSecond = 4194304.0;
    // The manager's network monitor: whether the network in use is metered. None: not metered.
    std::function<bool()> networkIsMetered;
  };

  LangPackDownloader();
  explicit LangPackDownloader(Settings settings);
  ~LangPackDownloader();
  LangPackDownloader(const LangPackDownloader&) = delete;
  LangPackDownloader& operator=(const LangPackDownloader&) = delete;

  // Blocks until the partial file holds the whole body (or the server says it already does), or
  // the download fails; the partial file and its sidecar stay in every case. `progress` is told
  // the bytes in the partial file, the resumed part included, on the worker thread. One download
  // per instance at a time.
  std::expected<void, LangPackDownloadError> download(const LangPackDownloadRequest& request,
                                                      std::function<void(int64_t bytes)> progress = {});
  // Any thread: the running download, or the next one, ends with `cancelled`.
  void cancel();

 private:
  Settings settings_;
  std::atomic<bool> cancelled_{false};
  std::mutex lock_;                          // guards canceller_
  KVRequestCanceller* canceller_ = nullptr;  // lives on the worker thread while a transfer runs
};

// The first number of a Content-Range value ("bytes 1000-4999/5000" -> 1000); none when absent
// or unreadable.
std::optional<int64_t> contentRangeStart(const QByteArray& value);

}  // namespace kelvane
