#include "decode_image_file.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include "capped_image.h"

namespace kelvane::cutout {

Picture decodeImageFileNow(const QString& path, std::optional<int> maxPixel) {
  if (maxPixel && *maxPixel <= 0) {
    return nullptr;
  }
  auto decoded = decodeImageUpright(path, KVDecodeOptions{maxPixel.value_or(0)});
  if (!decoded || decoded->isNull()) {
    return nullptr;
  }
  return std::make_shared<const QImage>(decoded->convertToFormat(QImage::Format_RGBA8888_Premultiplied));
}

void decodeImageFile(const QString& path, std::optional<int> maxPixel, QObject* context,
                     std::function<void(Picture)> done) {
  // The watcher is the context's child: when the context goes, the watcher goes with it and the
  // picture is never delivered.
  auto* watcher = new QFutureWatcher<Picture>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
    watcher->deleteLater();
    if (done) {
      done(watcher->result());
    }
  });
  watcher->setFuture(QtConcurrent::run([path, maxPixel] { return decodeImageFileNow(path, maxPixel); }));
}

}  // namespace kelvane::cutout
