#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QThreadPool>

#include "capped_image.h"
#include "document_cache.h"
#include "file_manager.h"
#include "toast.h"
#include "viewer_state.h"

namespace kelvane {

namespace {

// Runs `work` on the GUI thread's event loop; dropped when the program is already shutting down.
void onGuiThread(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace

ViewerServices ViewerServices::live() {
  ViewerServices services;
  services.load = [](const QUrl& url, std::function<void(KVViewerLoaded)> done) {
    QThreadPool::globalInstance()->start([url, done = std::move(done)]() mutable {
      KVViewerLoaded loaded;
      loaded.document = KVViewerDocumentCache::shared().document(url);
      if (loaded.document && !loaded.document->image.isNull())
        loaded.picture = KVScaledPicture::make(loaded.document->image);
      onGuiThread([done = std::move(done), loaded = std::move(loaded)]() mutable { done(std::move(loaded)); });
    });
  };
  services.preload = [](const QList<QUrl>& urls) { KVViewerDocumentCache::shared().preload(urls); };
  services.scheduler = &Scheduler::system();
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
  // Compression, saving, frame export and translation of the viewed image are provided by their
  // own parts of the program; until they are given, the state reports them unavailable.
  return services;
}

}  // namespace kelvane
