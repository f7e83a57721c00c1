// The small previews of the workspace's task cards: at most 80 pixels on the longer side, made
// from the full image (never from a thumbnail embedded in the file) with its orientation applied,
// off the GUI thread, and kept under the file's URL until the workspace is cleared. A file that
// gives no thumbnail (not an image, gone, over the decoding cap) stores nothing, so the next
// request tries again.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace kelvane {

// A least-recently-used store of images by URL with a count limit; safe from several threads.
class KVThumbnailStore {
 public:
  explicit KVThumbnailStore(std::size_t countLimit) : limit_(countLimit) {}

  // The stored image (and it becomes the most recently used); none when absent.
  std::optional<QImage> object(const QUrl& url);
  // Stores or replaces; beyond the limit the least recently used entries leave.
  void setObject(const QUrl& url, const QImage& image);
  bool contains(const QUrl& url) const;
  std::size_t count() const;
  std::size_t countLimit() const { return limit_; }
  // Bytes of pixel data held.
  std::size_t bytes() const;
  void removeAll();

 private:
  struct Entry {
    QUrl url;
    QImage image;
  };
  mutable std::mutex lock_;
  std::size_t limit_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<QString, std::list<Entry>::iterator> index_;
};

class KVThumbnailCache {
 public:
  static constexpr int kMaxPixelSize = 80;
  static constexpr std::size_t kCountLimit = 400;

  // The one instance, made on first use and never released.
  static KVThumbnailCache& shared();

  // Thumbnails are made on the "ai.kelvane.thumbnail" pool of `workers` threads.
  explicit KVThumbnailCache(int workers);
  ~KVThumbnailCache();

  // For a synchronous look-up before asking.
  KVThumbnailStore& cache() { return cache_; }

  // A stored thumbnail reaches `completion` at once, before this returns. Otherwise it is made on
  // the pool and `completion` runs later on the GUI thread with it, or with a null image when none
  // could be made; it is dropped when `context` is gone by then. Call on the GUI thread.
  void thumbnail(const QUrl& url, QObject* context, std::function<void(const QImage&)> completion);

  // Makes one thumbnail without touching the store: decoded at reduced size where the format
  // allows it, upright, at most `maxPixelSize` on its longer side; null when none can be made.
  static QImage makeThumbnail(const QUrl& url, int maxPixelSize);

  // Waits until every submitted thumbnail has been made; for tests and the benchmark.
  void waitForIdle();

  // Drops every stored thumbnail; those still being made are handed to their requests but not
  // stored. Call on the GUI thread.
  void clear();

 private:
  KVThumbnailStore cache_{kCountLimit};
  // Counts the clears; a thumbnail asked for before the last one is not stored. The lock keeps a
  // clear from falling between a finished thumbnail's check and its storing.
  struct Generation {
    std::mutex lock;
    std::uint64_t value = 0;
  };
  std::shared_ptr<Generation> generation_ = std::make_shared<Generation>();
  QThreadPool pool_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kelvane
