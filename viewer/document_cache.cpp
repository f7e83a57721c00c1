#include "document_cache.h"

#include <QThread>

namespace kelvane {

KVViewerDocumentCache& KVViewerDocumentCache::shared() {
  static auto* cache = new KVViewerDocumentCache();
  return *cache;
}

KVViewerDocumentCache::KVViewerDocumentCache(Loader loader, int countLimit, std::uint64_t byteBudget,
                                             Estimator estimator)
    : loader_(std::move(loader)),
      estimator_(std::move(estimator)),
      countLimit_(std::max(1, countLimit)),
      byteBudget_(byteBudget) {
  pool_.setObjectName(QStringLiteral("ai.kelvane.viewer.document.preload"));
  pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

KVViewerDocumentCache::~KVViewerDocumentCache() { pool_.waitForDone(); }

std::shared_ptr<const ViewerDocument> KVViewerDocumentCache::cachedDocument(const QUrl& url) {
  const QString key = standardizedPath(url);
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  recency_.splice(recency_.begin(), recency_, it->second.recency);
  return it->second.document;
}

std::shared_ptr<const ViewerDocument> KVViewerDocumentCache::document(const QUrl& url, KVDocumentUse use) {
  const QString key = standardizedPath(url);
  {
    std::unique_lock lock(mutex_);
    if (use == KVDocumentUse::show) shown_ = key;
    for (;;) {
      if (const auto it = entries_.find(key); it != entries_.end()) {
        recency_.splice(recency_.begin(), recency_, it->second.recency);
        return it->second.document;
      }
      const auto load = loads_.find(key);
      if (load == loads_.end()) {
        loads_.emplace(key, LoadState::running);
        break;
      }
      // A preload still waiting for a thread is taken over (its task then does nothing); one under
      // way is waited for rather than decoding the same file a second time beside it. When the load
      // waited for fails, this call tries once more.
      if (load->second == LoadState::queued) {
        load->second = LoadState::running;
        break;
      }
      loadEnded_.wait(lock);
    }
  }
  return load(url, key, use);
}

void KVViewerDocumentCache::preload(const QList<QUrl>& urls) {
  for (const QUrl& url : urls) {
    const QString key = standardizedPath(url);
    {
      std::lock_guard lock(mutex_);
      if (entries_.contains(key) || loads_.contains(key)) continue;
      loads_.emplace(key, LoadState::queued);
    }
    pool_.start([this, url, key] {
      {
        std::lock_guard lock(mutex_);
        const auto it = loads_.find(key);
        if (it == loads_.end() || it->second != LoadState::queued) return;  // taken over by document()
        it->second = LoadState::running;
      }
      load(url, key, KVDocumentUse::ahead);
    });
  }
}

void KVViewerDocumentCache::setShown(const QUrl& url) {
  const QString key = standardizedPath(url);
  std::lock_guard lock(mutex_);
  shown_ = key;
  if (const auto it = entries_.find(key); it != entries_.end())
    recency_.splice(recency_.begin(), recency_, it->second.recency);
}

std::shared_ptr<const ViewerDocument> KVViewerDocumentCache::load(const QUrl& url, const QString& key,
                                                                  KVDocumentUse use) {
  // Documents let go are freed after the lock is released (declared before it, destroyed after):
  // freeing tens of megabytes under the lock, on a loading thread of low priority, held up the GUI
  // thread's lookups for as long as that thread waited for a processor.
  Dropped dropped;
  const std::uint64_t expected = estimator_ ? estimator_(url) : 0;
  {
    std::lock_guard lock(mutex_);
    reserved_ += expected;
    evictLocked(QString(), use, dropped);
  }
  dropped.clear();  // freed before the decode needs the memory

  std::shared_ptr<const ViewerDocument> document;
  const auto finish = [&] {
    {
      std::lock_guard lock(mutex_);
      reserved_ -= expected;
      if (document) {
        if (const auto it = entries_.find(key); it != entries_.end()) {  // never, as one load runs a key
          bytes_ -= it->second.bytes;
          recency_.erase(it->second.recency);
          dropped.push_back(std::move(it->second.document));
          entries_.erase(it);
        }
        const std::uint64_t cost = document->byteCost();
        recency_.push_front(key);
        entries_.emplace(key, Entry{document, cost, recency_.begin()});
        bytes_ += cost;
        // The newest document stays even when it alone is over the budget.
        evictLocked(key, use, dropped);
      }
      // Cleared on failure too, so the next request naming the URL tries again.
      loads_.erase(key);
    }
    loadEnded_.notify_all();
  };
  try {
    if (std::optional<ViewerDocument> loaded = loader_(url))
      document = std::make_shared<const ViewerDocument>(std::move(*loaded));
  } catch (...) {
    document.reset();
    finish();
    throw;
  }
  finish();
  return document;
}

void KVViewerDocumentCache::evictLocked(const QString& kept, KVDocumentUse use, Dropped& dropped) {
  const auto over = [&] { return int(entries_.size()) > countLimit_ || bytes_ + reserved_ > byteBudget_; };
  for (auto after = recency_.end(); after != recency_.begin() && over();) {
    const auto candidate = std::prev(after);
    if (*candidate == kept || (use == KVDocumentUse::ahead && *candidate == shown_)) {
      after = candidate;
      continue;
    }
    const auto it = entries_.find(*candidate);
    bytes_ -= it->second.bytes;
    dropped.push_back(std::move(it->second.document));
    entries_.erase(it);
    recency_.erase(candidate);  // `after` stays valid
  }
}

void KVViewerDocumentCache::waitForPreloads() { pool_.waitForDone(); }

int KVViewerDocumentCache::count() const {
  std::lock_guard lock(mutex_);
  return int(entries_.size());
}

std::uint64_t KVViewerDocumentCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::uint64_t KVViewerDocumentCache::reservedBytes() const {
  std::lock_guard lock(mutex_);
  return reserved_;
}

bool KVViewerDocumentCache::isPreloading(const QUrl& url) const {
  std::lock_guard lock(mutex_);
  return loads_.contains(standardizedPath(url));
}

}  // namespace kelvane
