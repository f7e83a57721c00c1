#include "capped_image.h"

#include <QImageReader>

#include <mutex>

namespace kelvane {

QImage decodeImageFileCapped(const QString& path) {
  static std::once_flag raised;
  std::call_once(raised, [] {
    // Qt's own limit stops pictures well below the cap; raise it to what the cap needs at 8 bytes
    // a pixel, and no further.
    constexpr int limitMiB = static_cast<int>(kMaxDecodedPixels * 8 / (1024 * 1024)) + 1;
    if (QImageReader::allocationLimit() < limitMiB) QImageReader::setAllocationLimit(limitMiB);
  });
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return {};
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() ||
      static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) > kMaxDecodedPixels)
    return {};
  return reader.read();
}

}  // namespace kelvane
