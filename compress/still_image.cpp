/*
 * Decodes image bytes or a file into a QImage, choosing the decoder by content rather than by file
 * extension.
 */
#include "still_image.h"

#include <QFile>
#include <QFileInfo>

#include "capped_image.h"
#include "heic_path.h"

namespace kelvane {

namespace {

// Files larger than this are not read for a preview.
constexpr qint64 kMaxPreviewFileBytes = 1024ll * 1024 * 1024;

// Only the box type at bytes 4 to 7 is compared; the brand after it is not.
bool isHeifContainer(const QByteArray& bytes) { return bytes.size() >= 12 && bytes.mid(4, 4) == "ftyp"; }

}  // namespace

QImage decodeStillImage(const QByteArray& bytes) {
  if (!isHeifContainer(bytes)) return decodeImageDataCapped(bytes);
  const std::optional<KVBitmap> bitmap = decodeOrientedImage(bytes);
  if (!bitmap || !bitmap->isValid()) return {};
  // QImage only borrows the pixels, so copy() is needed for the result to outlive `bitmap`.
  return QImage(bitmap->rgba.data(), bitmap->width, bitmap->height, bitmap->width * 4, QImage::Format_RGBA8888).copy();
}

QImage decodeStillImageFile(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile() || info.size() > kMaxPreviewFileBytes) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return decodeStillImage(file.readAll());
}

}  // namespace kelvane
