#include "document_cache.h"

#include <QThread>

#include <vector>

namespace kelvane {

KVViewerDocumentCache& KVViewerDocumentCache::shared() {
  static auto* cache = new KVViewerDocumentCache();
  return *cache;
}

KVViewerDocumentCache::KVViewerDocumentCache(Loader loader, int countLimit, std::uint64_t byteBudget)
    : loader_(std::move(loader)), countLimit_(std::max(1, countLimit)), byteBudget_(byteBudget) {
  pool_.setObjectName(QStringLiteral("ai.kelvane.viewer.document.preload"));
  pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

KVViewerDocumentCache::~KVViewerDocumentCache() { pool_.waitForDone(); }

std::shared_ptr<const ViewerDocument> KVViewerDocumentCache::cachedDocument(const QUrl& url) {
  const QString key = standardizedPath(url);
  std::lock_guard lock(cacheMutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  recency_.splice(recency_.begin(), recency_, it->second.recency);
  return it->second.document;
}

std::shared_ptr<const ViewerDocument> KVViewerDocumentCache::document(const QUrl& url) {
  if (auto cached = cachedDocument(url)) return cached;
  std::optional<ViewerDocument> loaded = loader_(url);
  if (!loaded) return nullptr;
  auto document = std::make_shared<const ViewerDocument>(std::move(*loaded));
  store(standardizedPath(url), document);
  return document;
}

void KVViewerDocumentCache::preload(const QList<QUrl>& urls) {
  for (const QUrl& url : urls) {
    const QString key = standardizedPath(url);
    {
      std::lock_guard lock(cacheMutex_);
      if (entries_.contains(key)) continue;
    }
    {
      std::lock_guard lock(preloadMutex_);
      if (preloading_.contains(key)) continue;
      preloading_.insert(key);
    }
    pool_.start([this, url, key] {
      if (std::optional<ViewerDocument> loaded = loader_(url))
        store(key, std::make_shared<const ViewerDocument>(std::move(*loaded)));
      // Cleared on failure too, so the next preload naming the URL tries again.
      std::lock_guard lock(preloadMutex_);
      preloading_.remove(key);
    });
  }
}

void KVViewerDocumentCache::store(const QString& key, std::shared_ptr<const ViewerDocument> document) {
  const std::uint64_t cost = document->byteCost();
  // Documents let go are freed after the lock is released (declared before it, destroyed after):
  // freeing tens of megabytes under the lock, on a loading thread of low priority, held up the GUI
  // thread's lookups for as long as that thread waited for a processor.
  std::vector<std::shared_ptr<const ViewerDocument>> dropped;
  std::lock_guard lock(cacheMutex_);
  if (const auto it = entries_.find(key); it != entries_.end()) {
    bytes_ -= it->second.bytes;
    recency_.erase(it->second.recency);
    dropped.push_back(std::move(it->second.document));
    entries_.erase(it);
  }
  recency_.push_front(key);
  entries_.emplace(key, Entry{std::move(document), cost, recency_.begin()});
  bytes_ += cost;
  // The newest document stays even when it alone is over the budget.
  while (entries_.size() > 1 && (int(entries_.size()) > countLimit_ || bytes_ > byteBudget_)) {
    const QString oldest = recency_.back();
    recency_.pop_back();
    const auto it = entries_.find(oldest);
    bytes_ -= it->second.bytes;
    dropped.push_back(std::move(it->second.document));
    entries_.erase(it);
  }
}

void KVViewerDocumentCache::waitForPreloads() { pool_.waitForDone(); }

int KVViewerDocumentCache::count() const {
  std::lock_guard lock(cacheMutex_);
  return int(entries_.size());
}

std::uint64_t KVViewerDocumentCache::bytes() const {
  std::lock_guard lock(cacheMutex_);
  return bytes_;
}

bool KVViewerDocumentCache::isPreloading(const QUrl& url) const {
  std::lock_guard lock(preloadMutex_);
  return preloading_.contains(standardizedPath(url));
}

}  // namespace kelvane
