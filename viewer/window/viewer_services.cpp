#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>

#include "capped_image.h"
#include "compress_queue.h"
#include "directory_settings.h"
#include "document_cache.h"
#include "file_manager.h"
#include "safe_writer.h"
#include "toast.h"
#include "translate_capability.h"
#include "translate_controller.h"
#include "unreadable_file.h"
#include "viewer_compression.h"
#include "viewer_state.h"

namespace kelvane {

namespace {

// Runs `work` on the GUI thread's event loop; dropped when the program is already shutting down.
void onGuiThread(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// The few most recent documents with their drawing copies, so that moving to a preloaded
// neighbour finds both ready. Halving a 50 MP picture takes a moment; it is done once per document.
class DrawingCache {
 public:
  static constexpr int kLimit = 4;

  static DrawingCache& shared() {
    static auto* cache = new DrawingCache();
    return *cache;
  }

  std::optional<KVViewerLoaded> find(const QString& key) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first == key) {
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().second;
      }
    return std::nullopt;
  }

  void put(const QString& key, KVViewerLoaded loaded) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
    entries_.emplace_front(key, std::move(loaded));
    while (entries_.size() > kLimit) entries_.pop_back();
  }

  // True when this call claimed the key for a preload (none running for it yet).
  bool claim(const QString& key) {
    std::lock_guard lock(mutex_);
    return inFlight_.insert(key).second;
  }
  void release(const QString& key) {
    {
      std::lock_guard lock(mutex_);
      inFlight_.erase(key);
    }
    released_.notify_all();
  }
  // Waits (at most `limit`) until no preload is loading `key`, so that a load does not decode the
  // file a second time next to it.
  void waitForPreloadOf(const QString& key, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, limit, [&] { return !inFlight_.contains(key); });
  }

  QThreadPool& preloads() { return preloads_; }
  QThreadPool& loads() { return loads_; }

 private:
  DrawingCache() {
    preloads_.setObjectName(QStringLiteral("ai.kelvane.viewer.window.preload"));
    preloads_.setMaxThreadCount(2);
    loads_.setObjectName(QStringLiteral("ai.kelvane.viewer.window.load"));
    loads_.setMaxThreadCount(2);
  }
  std::condition_variable released_;
  std::mutex mutex_;
  std::list<std::pair<QString, KVViewerLoaded>> entries_;  // most recent first
  std::set<QString> inFlight_;
  QThreadPool preloads_;
  QThreadPool loads_;
};

// The document of `url` with its drawing copies, from the cache or made now ahead of being shown
// (away from the GUI thread).
KVViewerLoaded loadWithCopies(const QUrl& url) {
  const QString key = standardizedPath(url);
  if (std::optional<KVViewerLoaded> cached = DrawingCache::shared().find(key)) return *cached;
  KVViewerLoaded loaded;
  loaded.document = KVViewerDocumentCache::shared().document(url, KVDocumentUse::ahead);
  if (loaded.document && !loaded.document->image.isNull()) {
    loaded.picture = KVScaledPicture::make(loaded.document->image);
    DrawingCache::shared().put(key, loaded);
  }
  return loaded;
}

}  // namespace

void waitForViewerLoads() {
  DrawingCache::shared().loads().waitForDone();
  DrawingCache::shared().preloads().waitForDone();
  KVViewerDocumentCache::shared().waitForPreloads();
}

ViewerServices ViewerServices::live() {
  ViewerServices services;
  services.load = [](const QUrl& url, std::function<void(KVViewerLoaded)> done) {
    DrawingCache::shared().loads().start([url, done = std::move(done)] {
      const QString key = standardizedPath(url);
      // Before waiting: the neighbours' preloads never let go of the picture about to be shown.
      KVViewerDocumentCache::shared().setShown(url);
      DrawingCache::shared().waitForPreloadOf(key, std::chrono::seconds(30));
      if (std::optional<KVViewerLoaded> cached = DrawingCache::shared().find(key)) {
        onGuiThread([done, loaded = *cached] { done(loaded); });
        return;
      }
      // The document goes to the window first; its drawing copies follow.
      KVViewerLoaded loaded;
      loaded.document = KVViewerDocumentCache::shared().document(url);
      if (!loaded.document) loaded.failure = undecodableImageCause(url.toLocalFile());
      onGuiThread([done, loaded] { done(loaded); });
      if (!loaded.document || loaded.document->image.isNull()) return;
      loaded.picture = KVScaledPicture::make(loaded.document->image);
      DrawingCache::shared().put(key, loaded);
      onGuiThread([done, loaded] { done(loaded); });
    });
  };
  services.preload = [](const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
      const QString key = standardizedPath(url);
      if (DrawingCache::shared().find(key) || !DrawingCache::shared().claim(key)) continue;
      DrawingCache::shared().preloads().start([url, key] {
        loadWithCopies(url);
        DrawingCache::shared().release(key);
      });
    }
  };
  services.scheduler = &Scheduler::system();
  services.translationReady = [] { return screenshotTranslationAvailable(currentTranslateCapability()); };
  services.showTranslation = [](const QImage& image, QScreen* screen, const QRect& rect) {
    TranslateController::shared().show(image, screen, QRectF(rect));
  };
  services.toast = [](const QString& text, double seconds) { KVScreenshotToast::show(text, nullptr, seconds); };
  services.copyImage = [](const QImage& image) {
    auto* data = new QMimeData();
    data->setImageData(image);
    QGuiApplication::clipboard()->setMimeData(data);
  };
  services.copyFile = [](const QUrl& url) {
    auto* data = new QMimeData();
    data->setUrls({url});
    // File managers of the GNOME family paste files from this target.
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    QGuiApplication::clipboard()->setMimeData(data);
  };
  services.reveal = [](const QUrl& url) { revealInFileManager({url.toLocalFile()}); };
  services.readUpright = [](const QUrl& url) -> QImage {
    std::expected<QImage, KVDecodeError> image = decodeImageUpright(url.toLocalFile());
    return image ? *image : QImage();
  };
  services.compress = [](const QUrl& url, KVOutputFormat format, std::function<void(KVViewerCompressResult)> done) {
    viewerCompress(url, format, std::move(done));
  };
  services.preparePicture = [](const QByteArray& bytes,
                               std::function<void(std::shared_ptr<const KVScaledPicture>)> done) {
    compressQueue().start([bytes, done = std::move(done)] {
      const QImage decoded = QImage::fromData(bytes);
      std::shared_ptr<const KVScaledPicture> picture = decoded.isNull() ? nullptr : KVScaledPicture::make(decoded);
      onGuiThread([done, picture] { done(picture); });
    });
  };
  services.presentSaveAs = [](const KVViewerCompressResult& result) { viewerSaveAs(result); };
  services.exportFrame = [](const QImage& image, const QString& baseName) { viewerSaveImageAsPNG(image, baseName); };
  services.saveInto = [](const KVViewerCompressResult& result, const QUrl& folder) { viewerSave(result, folder); };
  services.chosenSaveFolder = []() -> std::optional<QUrl> {
    const std::optional<QUrl> folder = KVDirectorySettingsStore::live().loadSaveDirectory();
    if (!folder) return std::nullopt;
    return KVOutputPlanner::readySaveDirectory(*folder);
  };
  services.downloadsFolder = [] {
    return KVOutputPlanner::readySaveDirectory(KVOutputPlanner::defaultSaveDirectory());
  };
  services.releaseCopy = [](const QUrl& url) { removeViewerTempFile(url, viewerTempFolder()); };
  // Translation of the viewed image is provided by its own part of the program; until it is
  // given, the state reports it unavailable.
  return services;
}

}  // namespace kelvane
