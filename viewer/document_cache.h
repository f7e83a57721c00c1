// The process-wide cache of loaded viewer documents, shared by every viewer window and the
// filmstrip. It keeps the most recently used documents within a count (12) and a byte budget of
// decoded pixels, and loads the neighbours of the current entry ahead on a thread pool. Each key is
// loaded at most once at a time: asking for a document that is being loaded waits for that load.
// A load makes room before it decodes: the size it will take, read from the file's header, is set
// aside within the budget, so the cached documents and the decodes under way stay within it
// together. Safe to use from any thread; it never touches the user interface.
#pragma once

#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "viewer_document.h"

namespace kelvane {

// Why a document is asked for: to show it now, or ahead of being shown (neighbours, thumbnails).
// Room for a load ahead is never made by letting go of the shown document.
enum class KVDocumentUse { show, ahead };

class KVViewerDocumentCache {
 public:
  using Loader = std::function<std::optional<ViewerDocument>(const QUrl&)>;
  // The bytes a load of the URL is expected to take, from the file's header; 0 when unknown.
  using Estimator = std::function<std::uint64_t(const QUrl&)>;
  static constexpr int kCountLimit = 12;
  static constexpr std::uint64_t kByteBudget = 1ull << 30;

  // The instance every window shares; made on first use, never released.
  static KVViewerDocumentCache& shared();

  explicit KVViewerDocumentCache(Loader loader = &ViewerDocument::load, int countLimit = kCountLimit,
                                 std::uint64_t byteBudget = kByteBudget,
                                 Estimator estimator = &ViewerDocument::expectedByteCost);
  // Waits for the loads under way.
  ~KVViewerDocumentCache();
  KVViewerDocumentCache(const KVViewerDocumentCache&) = delete;
  KVViewerDocumentCache& operator=(const KVViewerDocumentCache&) = delete;

  // The cached document, or null; never loads.
  std::shared_ptr<const ViewerDocument> cachedDocument(const QUrl& url);
  // The document, loaded on the calling thread when it is neither cached nor being loaded (never
  // call it on the GUI thread); null when it cannot be loaded. Asked for to show, it becomes the
  // shown document.
  std::shared_ptr<const ViewerDocument> document(const QUrl& url, KVDocumentUse use = KVDocumentUse::show);
  // Starts a background load of each URL that is neither cached nor being loaded; returns at once.
  void preload(const QList<QUrl>& urls);
  // Marks the URL's document as the one shown (and, when cached, the most recently used), for a
  // window that found it elsewhere than through document().
  void setShown(const QUrl& url);

  // Blocks until every background load has finished (tests, benchmarks, shutdown).
  void waitForPreloads();
  int count() const;
  // Bytes of the cached documents.
  std::uint64_t bytes() const;
  // Bytes set aside for the loads under way.
  std::uint64_t reservedBytes() const;
  // True while a load of the URL is queued or under way.
  bool isPreloading(const QUrl& url) const;

 private:
  struct Entry {
    std::shared_ptr<const ViewerDocument> document;
    std::uint64_t bytes = 0;
    std::list<QString>::iterator recency;
  };
  enum class LoadState { queued, running };
  using Dropped = std::vector<std::shared_ptr<const ViewerDocument>>;

  // Loads `key` on this thread, its mark already set to running, and stores the result.
  std::shared_ptr<const ViewerDocument> load(const QUrl& url, const QString& key, KVDocumentUse use);
  // Lets go of the least recently used documents until the cached ones and the reserved bytes fit
  // the budget and the count fits its limit, sparing `kept` and, for a load ahead, the shown one.
  void evictLocked(const QString& kept, KVDocumentUse use, Dropped& dropped);

  Loader loader_;
  Estimator estimator_;
  const int countLimit_;
  const std::uint64_t byteBudget_;

  mutable std::mutex mutex_;  // guards everything below but the pool
  std::condition_variable loadEnded_;
  std::unordered_map<QString, Entry> entries_;
  std::list<QString> recency_;  // most recently used first
  std::uint64_t bytes_ = 0;
  std::uint64_t reserved_ = 0;
  std::unordered_map<QString, LoadState> loads_;
  QString shown_;

  QThreadPool pool_;
};

}  // namespace kelvane
