// The process-wide cache of loaded viewer documents, shared by every viewer window and the
// filmstrip. It keeps the most recently used documents within a count (12) and a byte budget of
// decoded pixels, and loads the neighbours of the current entry ahead on a thread pool, each key
// at most once at a time. Safe to use from any thread; it never touches the user interface.
#pragma once

#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "viewer_document.h"

namespace kelvane {

class KVViewerDocumentCache {
 public:
  using Loader = std::function<std::optional<ViewerDocument>(const QUrl&)>;
  static constexpr int kCountLimit = 12;
  static constexpr std::uint64_t kByteBudget = 1ull << 30;

  // The instance every window shares; made on first use, never released.
  static KVViewerDocumentCache& shared();

  explicit KVViewerDocumentCache(Loader loader = &ViewerDocument::load, int countLimit = kCountLimit,
                                 std::uint64_t byteBudget = kByteBudget);
  // Waits for the loads under way.
  ~KVViewerDocumentCache();
  KVViewerDocumentCache(const KVViewerDocumentCache&) = delete;
  KVViewerDocumentCache& operator=(const KVViewerDocumentCache&) = delete;

  // The cached document, or null; never loads.
  std::shared_ptr<const ViewerDocument> cachedDocument(const QUrl& url);
  // The document, loaded on the calling thread when it is not cached (never call it on the GUI
  // thread); null when it cannot be loaded.
  std::shared_ptr<const ViewerDocument> document(const QUrl& url);
  // Starts a background load of each URL that is neither cached nor already loading; returns at once.
  void preload(const QList<QUrl>& urls);

  // Blocks until every background load has finished (tests, benchmarks, shutdown).
  void waitForPreloads();
  int count() const;
  std::uint64_t bytes() const;
  bool isPreloading(const QUrl& url) const;

 private:
  struct Entry {
    std::shared_ptr<const ViewerDocument> document;
    std::uint64_t bytes = 0;
    std::list<QString>::iterator recency;
  };
  void store(const QString& key, std::shared_ptr<const ViewerDocument> document);

  Loader loader_;
  const int countLimit_;
  const std::uint64_t byteBudget_;

  mutable std::mutex cacheMutex_;  // guards entries_, recency_ and bytes_
  std::unordered_map<QString, Entry> entries_;
  std::list<QString> recency_;  // most recently used first
  std::uint64_t bytes_ = 0;

  mutable std::mutex preloadMutex_;  // guards preloading_
  QSet<QString> preloading_;

  QThreadPool pool_;
};

}  // namespace kelvane
