// The shared document cache with a counting loader, and once with the real loaders.
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "document_cache.h"
#include "viewer_testing.h"

namespace kelvane {
namespace {

using viewer::testing::fileURL;

// Counts loads per path; can hold every load until released, and fails the paths named "bad".
class CountingLoader {
 public:
  std::optional<ViewerDocument> operator()(const QUrl& url) {
    {
      std::unique_lock lock(mutex_);
      ++loads_[url.toLocalFile()];
      released_.wait(lock, [&] { return open_; });
    }
    if (url.fileName().startsWith("bad")) return std::nullopt;
    ViewerDocument document;
    document.url = url;
    document.image = QImage(side_, side_, QImage::Format_RGB32);  // side² × 4 bytes
    return document;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }
  int loads(const QString& path) {
    std::lock_guard lock(mutex_);
    return loads_[path];
  }
  int side_ = 16;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = true;
  std::map<QString, int> loads_;
};

KVViewerDocumentCache::Loader through(CountingLoader& loader) {
  return [&loader](const QUrl& url) { return loader(url); };
}

QUrl u(const QString& path) { return QUrl::fromLocalFile(path); }

TEST(DocumentCache, TwoPreloadsLoadEachURLOnce) {
  CountingLoader loader;
  KVViewerDocumentCache cache(through(loader));
  loader.hold();
  const QList<QUrl> urls{u("/p/a.png"), u("/p/b.png")};
  cache.preload(urls);
  cache.preload(urls);
  // The same file through "..": the same key, still in flight.
  cache.preload({u("/p/x/../a.png")});
  EXPECT_TRUE(cache.isPreloading(u("/p/a.png")));
  EXPECT_FALSE(cache.cachedDocument(u("/p/a.png")));
  loader.release();
  cache.waitForPreloads();
  EXPECT_EQ(loader.loads("/p/a.png"), 1);
  EXPECT_EQ(loader.loads("/p/b.png"), 1);
  EXPECT_FALSE(cache.isPreloading(u("/p/a.png")));
  // Cached now: found under another spelling, never loaded again.
  ASSERT_TRUE(cache.cachedDocument(u("/p/x/../a.png")));
  cache.preload(urls);
  cache.waitForPreloads();
  EXPECT_EQ(loader.loads("/p/a.png"), 1);
  EXPECT_TRUE(cache.document(u("/p/b.png")));
  EXPECT_EQ(loader.loads("/p/b.png"), 1);
  // A lookup never loads.
  EXPECT_FALSE(cache.cachedDocument(u("/p/never.png")));
  EXPECT_EQ(loader.loads("/p/never.png"), 0);
}

TEST(DocumentCache, FailedPreloadClearsItsMark) {
  CountingLoader loader;
  KVViewerDocumentCache cache(through(loader));
  cache.preload({u("/p/bad.png")});
  cache.waitForPreloads();
  EXPECT_FALSE(cache.isPreloading(u("/p/bad.png")));
  EXPECT_FALSE(cache.cachedDocument(u("/p/bad.png")));
  cache.preload({u("/p/bad.png")});
  cache.waitForPreloads();
  EXPECT_EQ(loader.loads("/p/bad.png"), 2);
  EXPECT_FALSE(cache.document(u("/p/bad.png")));
  EXPECT_EQ(cache.count(), 0);
}

TEST(DocumentCache, EvictsLeastRecentlyUsedByCount) {
  CountingLoader loader;
  KVViewerDocumentCache cache(through(loader), 3);
  for (const char* name : {"/p/1.png", "/p/2.png", "/p/3.png"}) ASSERT_TRUE(cache.document(u(name)));
  ASSERT_TRUE(cache.cachedDocument(u("/p/1.png")));  // 1 is now the most recent
  ASSERT_TRUE(cache.document(u("/p/4.png")));
  EXPECT_EQ(cache.count(), 3);
  EXPECT_FALSE(cache.cachedDocument(u("/p/2.png")));
  EXPECT_TRUE(cache.cachedDocument(u("/p/1.png")));
  // A dropped document is simply loaded again.
  ASSERT_TRUE(cache.document(u("/p/2.png")));
  EXPECT_EQ(loader.loads("/p/2.png"), 2);
}

TEST(DocumentCache, EvictsByBytes) {
  CountingLoader loader;
  loader.side_ = 100;  // 40,000 bytes a document
  KVViewerDocumentCache cache(through(loader), 12, 100'000);
  for (const char* name : {"/p/1.png", "/p/2.png", "/p/3.png"}) ASSERT_TRUE(cache.document(u(name)));
  EXPECT_EQ(cache.count(), 2);
  EXPECT_EQ(cache.bytes(), 80'000u);
  EXPECT_FALSE(cache.cachedDocument(u("/p/1.png")));
  // One document over the whole budget is still kept, alone.
  loader.side_ = 400;
  ASSERT_TRUE(cache.document(u("/p/big.png")));
  EXPECT_EQ(cache.count(), 1);
  EXPECT_TRUE(cache.cachedDocument(u("/p/big.png")));
}

// An evicted document is freed after the cache's lock is released: freeing its pixels, another
// thread's lookup goes through at once (freed under the lock, it would wait until the freeing ends).
TEST(DocumentCache, EvictedDocumentsAreFreedOutsideTheLock) {
  struct Freeing {
    std::atomic<KVViewerDocumentCache*> cache{nullptr};
    std::atomic<int> freed{0};
    std::atomic<int> lookupsThrough{0};
  } freeing;
  KVViewerDocumentCache cache(
      [&freeing](const QUrl& url) -> std::optional<ViewerDocument> {
        ViewerDocument document;
        document.url = url;
        auto* pixels = new uchar[16 * 16 * 4]();
        document.image = QImage(
            pixels, 16, 16, QImage::Format_RGB32,
            [](void* info) {
              auto* state = static_cast<std::pair<Freeing*, uchar*>*>(info);
              KVViewerDocumentCache* owner = state->first->cache;
              if (!owner) {  // the cache itself going away
                delete[] state->second;
                delete state;
                return;
              }
              auto done = std::make_shared<std::atomic<bool>>(false);
              std::thread lookup([owner, done] {
                (void)owner->cachedDocument(QUrl::fromLocalFile("/p/none.png"));
                *done = true;
              });
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
              while (!*done && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              if (*done) {
                ++state->first->lookupsThrough;
                lookup.join();
              } else {
                lookup.detach();  // stuck behind the lock: the test fails below
              }
              ++state->first->freed;
              delete[] state->second;
              delete state;
            },
            new std::pair<Freeing*, uchar*>(&freeing, pixels));
        return document;
      },
      1);
  freeing.cache = &cache;
  ASSERT_TRUE(cache.document(u("/p/1.png")));
  ASSERT_TRUE(cache.document(u("/p/2.png")));  // 1 is dropped and freed
  EXPECT_EQ(freeing.freed, 1);
  EXPECT_EQ(freeing.lookupsThrough, 1);
  EXPECT_EQ(cache.count(), 1);
  freeing.cache = nullptr;
}

// Many threads looking up, loading and preloading overlapping keys (run under the asan preset too).
TEST(DocumentCache, ConcurrentUse) {
  CountingLoader loader;
  KVViewerDocumentCache cache(through(loader), 5);
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const QUrl url = u(QStringLiteral("/p/%1.png").arg((i * 7 + t) % 9));
        switch ((i + t) % 3) {
          case 0:
            if (!cache.document(url)) ++missing;
            break;
          case 1: cache.preload({url, u(QStringLiteral("/p/%1.png").arg(i % 9))}); break;
          default:
            if (auto document = cache.cachedDocument(url)) {
              EXPECT_EQ(document->url, url);
            }
        }
      }
    });
  for (auto& thread : threads) thread.join();
  cache.waitForPreloads();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_LE(cache.count(), 5);
  EXPECT_EQ(cache.bytes(), std::uint64_t(cache.count()) * 16 * 16 * 4);
}

TEST(DocumentCache, RealFilesThroughTheSharedInstance) {
  QTemporaryDir dir;
  ASSERT_TRUE(viewer::testing::halves(30, 20).save(dir.filePath("a.png")));
  ASSERT_TRUE(viewer::testing::writeBytes(dir.filePath("b.png"), "not a picture"));
  KVViewerDocumentCache& cache = KVViewerDocumentCache::shared();
  EXPECT_EQ(&cache, &KVViewerDocumentCache::shared());
  cache.preload({fileURL(dir.filePath("a.png")), fileURL(dir.filePath("b.png"))});
  cache.waitForPreloads();
  const auto document = cache.cachedDocument(fileURL(dir.filePath("sub/../a.png")));
  ASSERT_TRUE(document);
  EXPECT_EQ(document->image.size(), QSize(30, 20));
  EXPECT_FALSE(cache.cachedDocument(fileURL(dir.filePath("b.png"))));
  EXPECT_FALSE(cache.isPreloading(fileURL(dir.filePath("b.png"))));
}

}  // namespace
}  // namespace kelvane
