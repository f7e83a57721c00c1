#include "image_buffer.h"

#include <sys/mman.h>

#include <climits>
#include <cstddef>
#include <cstdlib>

namespace kelvane {

QImage allocateImage(QSize size, QImage::Format format) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const int depth = QImage::toPixelFormat(format).bitsPerPixel();
  if (size.isEmpty() || depth <= 0) return {};
  // Rows padded to 4 bytes, as QImage lays them out itself.
  const std::size_t stride = (static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(depth) + 31) / 32 * 4;
  const std::size_t bytes = stride * static_cast<std::size_t>(size.height());
  if (bytes < 4 * kHugePage || stride > static_cast<std::size_t>(INT_MAX)) return QImage(size, format);
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, rounded);
  if (!memory) return {};
  madvise(memory, rounded, MADV_HUGEPAGE);  // a hint; without it the buffer works the same
  return QImage(static_cast<uchar*>(memory), size.width(), size.height(), static_cast<qsizetype>(stride), format,
                std::free, memory);
}

}  // namespace kelvane
