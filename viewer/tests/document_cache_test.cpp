// The shared document cache with a counting loader, and once with the real loaders.
#include <QTemporaryDir>
#include <QThread>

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

using test::waitUntil;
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

// A load makes room before it decodes: while the loader runs, the cached documents and the bytes
// it set aside fit the budget, and after each load the cache is within it. Loads on this thread and
// loads ahead on the pool alike; any two pictures fit, so sparing the shown one never overflows.
TEST(DocumentCache, MakesRoomBeforeDecoding) {
  constexpr std::uint64_t budget = 100'000;
  const std::map<QString, int> sides{{"/p/1.png", 100}, {"/p/2.png", 100}, {"/p/3.png", 110}, {"/p/4.png", 60},
                                     {"/p/5.png", 90},  {"/p/6.png", 111}, {"/p/7.png", 100}, {"/p/8.png", 80}};
  const auto cost = [&](const QUrl& url) {
    return std::uint64_t(sides.at(url.toLocalFile())) * sides.at(url.toLocalFile()) * 4;
  };
  CountingLoader loader;
  std::atomic<KVViewerDocumentCache*> owner{nullptr};
  std::mutex seenMutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> heldWhileDecoding;  // (cached bytes, this load's cost)
  KVViewerDocumentCache cache(
      [&](const QUrl& url) {
        {
          std::lock_guard lock(seenMutex);
          heldWhileDecoding.emplace_back(owner.load()->bytes(), cost(url));
        }
        loader.side_ = sides.at(url.toLocalFile());
        return loader(url);
      },
      12, budget, cost);
  owner = &cache;
  int step = 0;
  for (const auto& entry : sides) {
    const QString& path = entry.first;
    SCOPED_TRACE(path.toStdString());
    if (step++ % 2) {
      ASSERT_TRUE(cache.document(u(path)));
    } else {
      cache.preload({u(path)});
      cache.waitForPreloads();
      ASSERT_TRUE(cache.cachedDocument(u(path)));
    }
    EXPECT_LE(cache.bytes(), budget);
    EXPECT_EQ(cache.reservedBytes(), 0u);
  }
  ASSERT_EQ(heldWhileDecoding.size(), sides.size());
  for (const auto& [held, loading] : heldWhileDecoding)
    EXPECT_TRUE(held + loading <= budget || held == 0) << held << " cached while decoding " << loading;
}

// The shown document stays while loads ahead make room; a load to show, or a document marked
// shown later, moves that protection.
TEST(DocumentCache, ShownDocumentIsNeverLetGoForALoadAhead) {
  CountingLoader loader;
  loader.side_ = 100;  // 40,000 bytes a document: two fit
  KVViewerDocumentCache cache(through(loader), 12, 100'000);
  ASSERT_TRUE(cache.document(u("/p/shown.png")));
  for (const char* name : {"/p/a.png", "/p/b.png"}) {
    cache.preload({u(name)});
    cache.waitForPreloads();
  }
  ASSERT_TRUE(cache.document(u("/p/c.png"), KVDocumentUse::ahead));
  EXPECT_EQ(cache.count(), 2);
  EXPECT_FALSE(cache.cachedDocument(u("/p/b.png")));
  EXPECT_TRUE(cache.cachedDocument(u("/p/c.png")));
  EXPECT_TRUE(cache.cachedDocument(u("/p/shown.png")));
  EXPECT_EQ(loader.loads("/p/shown.png"), 1);

  // A window that found c elsewhere shows it: the next load ahead may let the old one go.
  cache.setShown(u("/p/c.png"));
  cache.preload({u("/p/d.png")});
  cache.waitForPreloads();
  EXPECT_FALSE(cache.cachedDocument(u("/p/shown.png")));
  EXPECT_TRUE(cache.cachedDocument(u("/p/c.png")));

  // A shown document over the room left: the load ahead is still made, and kept beside it.
  loader.side_ = 150;  // 90,000 bytes
  ASSERT_TRUE(cache.document(u("/p/wide.png")));
  loader.side_ = 100;
  cache.preload({u("/p/e.png")});
  cache.waitForPreloads();
  EXPECT_TRUE(cache.cachedDocument(u("/p/e.png")));
  EXPECT_TRUE(cache.cachedDocument(u("/p/wide.png")));
  EXPECT_EQ(cache.bytes(), 130'000u);  // the budget plus one picture at most
}

// Asking for a document whose preload is decoding waits for it instead of decoding the file a
// second time beside it; a preload still waiting for a thread is taken over at once.
TEST(DocumentCache, AskingForADocumentUnderWayLoadsItOnce) {
  CountingLoader loader;
  KVViewerDocumentCache cache(through(loader));
  loader.hold();
  cache.preload({u("/p/a.png")});
  ASSERT_TRUE(waitUntil([&] { return loader.loads("/p/a.png") == 1; }));
  std::atomic<bool> answered{false};
  std::shared_ptr<const ViewerDocument> got;
  std::thread asker([&] {
    got = cache.document(u("/p/a.png"));
    answered = true;
  });
  EXPECT_FALSE(waitUntil([&] { return answered.load(); }, 200));  // waiting for the preload
  loader.release();
  asker.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(loader.loads("/p/a.png"), 1);
  cache.waitForPreloads();

  // Every thread of the pool busy: the last preload waits in the queue, and asking for it loads it
  // on the asking thread while the others still hold theirs.
  loader.hold();
  const int threads = std::max(2, QThread::idealThreadCount());
  QList<QUrl> urls;
  for (int i = 0; i <= threads; ++i) urls.append(u(QStringLiteral("/p/q%1.png").arg(i)));
  cache.preload(urls);
  ASSERT_TRUE(waitUntil([&] {
    int started = 0;
    for (const QUrl& url : urls) started += loader.loads(url.toLocalFile());
    return started == threads;
  }));
  const QString last = urls.last().toLocalFile();
  EXPECT_EQ(loader.loads(last), 0);
  std::thread taker([&] { got = cache.document(urls.last()); });
  EXPECT_TRUE(waitUntil([&] { return loader.loads(last) == 1; }));
  loader.release();
  taker.join();
  cache.waitForPreloads();
  EXPECT_TRUE(got);
  for (const QUrl& url : urls) EXPECT_EQ(loader.loads(url.toLocalFile()), 1) << url.toLocalFile().toStdString();
  EXPECT_FALSE(cache.isPreloading(urls.last()));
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
  EXPECT_EQ(cache.reservedBytes(), 0u);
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
