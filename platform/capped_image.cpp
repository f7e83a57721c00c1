#include "capped_image.h"

#include <QBuffer>
#include <QImageReader>

#include <mutex>

namespace kelvane {

namespace {

QImage readCapped(QImageReader& reader) {
  static std::once_flag raised;
  std::call_once(raised, [] {
    // Qt's own limit stops pictures well below the cap; raise it to what the cap needs at 8 bytes
    // a pixel, and no further.
    constexpr int limitMiB = static_cast<int>(kMaxDecodedPixels * 8 / (1024 * 1024)) + 1;
    if (QImageReader::allocationLimit() < limitMiB) QImageReader::setAllocationLimit(limitMiB);
  });
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return {};
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() ||
      static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) > kMaxDecodedPixels)
    return {};
  return reader.read();
}

}  // namespace

QImage decodeImageFileCapped(const QString& path) {
  QImageReader reader(path);
  return readCapped(reader);
}

QImage decodeImageDataCapped(const QByteArray& data) {
  QByteArray copy = data;  // the buffer needs a non-const array; the bytes are shared, not copied
  QBuffer buffer(&copy);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  return readCapped(reader);
}

}  // namespace kelvane
