/*
 * Works out how large a viewer window may be and keeps its frame on the screen. forFile measures
 * the file without showing it and hands the size to compute, which derives the content size and
 * its limits from the picture and the visible area. clampFrameInto is independent of both and only
 * moves a frame, never resizes it.
 */
#include "window_layout.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>

#include "capped_image.h"
#include "video_probe.h"
#include "viewer_document.h"
#include "viewer_sequence.h"

namespace kelvane {

namespace {

int roundedSide(double value) { return std::max(1, static_cast<int>(std::lround(value))); }

// One axis of clampFrameInto: the new origin.
int clampAxis(int origin, int size, int areaOrigin, int areaSize) {
  // The excess is split evenly: a size of 1200 on an area of 0 to 1000 starts at -100. Taking this
  // case first also keeps the upper bound below from falling under the lower one, which std::clamp
  // does not allow.
  if (size >= areaSize) return areaOrigin + (areaSize - size) / 2;
  return std::clamp(origin, areaOrigin, areaOrigin + areaSize - size);
}

}  // namespace

ViewerWindowLayout ViewerWindowLayout::compute(QSizeF image, QSizeF visible) {
  const double w = std::max(1.0, image.width());
  const double h = std::max(1.0, image.height());
  // The floor of 180 keeps the limits positive on a tiny visible area.
  const double maxW = std::max(visible.width() - 120, 180.0);
  const double maxH = std::max(visible.height() - 120, 180.0);
  const bool tall = h > 1.15 * w;
  // Capped by the maximum, so the minimum never exceeds it.
  const double minW = std::min(maxW, tall ? 360.0 : 640.0);
  const double minH = std::min(maxH, 640.0);
  QSizeF fitted(w, h);
  // The smaller ratio makes both sides fit: 4000 × 3000 in a 1920 × 1080 area has limits of 1800 ×
  // 960, ratios of 0.45 and 0.32, and becomes 1280 × 960.
  if (w > maxW || h > maxH) fitted = fitted * std::min(maxW / w, maxH / h);
  ViewerWindowLayout layout;
  layout.contentSize = QSize(roundedSide(std::min(maxW, std::max(fitted.width(), minW))),
                             roundedSide(std::min(maxH, std::max(fitted.height(), minH))));
  layout.minSize = QSize(roundedSide(minW), roundedSide(minH));
  layout.maxSize = QSize(roundedSide(maxW), roundedSide(maxH));
  layout.imageSize = QSizeF(w, h);
  return layout;
}

ViewerWindowLayout ViewerWindowLayout::forFile(const std::optional<QUrl>& url, QSizeF visible) {
  const std::optional<QSizeF> measured = url ? measureViewerFile(*url) : std::nullopt;
  return compute(measured.value_or(QSizeF(900, 640)), visible);
}

std::optional<QSizeF> measureViewerFile(const QUrl& url) {
  const std::optional<KVViewerMediaKind> kind = viewerMediaKind(viewerPathExtension(url));
  if (!kind) return std::nullopt;
  const QString path = url.toLocalFile();
  switch (*kind) {
    case KVViewerMediaKind::svg: {
      // Measured as it is drawn: an image reader would follow the file's links.
      const std::optional<QSize> size = ViewerDocument::svgSize(url);
      return size ? std::optional<QSizeF>(QSizeF(*size)) : std::nullopt;
    }
    case KVViewerMediaKind::rasterImage: {
      QImageReader reader(path);
      // This size does not yet count the file's orientation. The Rotate90 bit tested below is also
      // part of the 270° value, so both quarter turns swap the sides: 4000 × 3000 becomes 3000 ×
      // 4000.
      QSize size = storedSize(reader);
      if (size.width() <= 0 || size.height() <= 0) return std::nullopt;
      // The window shows the picture upright.
      if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
      return QSizeF(size);
    }
    case KVViewerMediaKind::video: {
      const std::optional<KVVideoFacts> facts = probeVideo(path, 1);
      if (!facts || facts->displaySize.isEmpty()) return std::nullopt;
      return QSizeF(facts->displaySize);
    }
  }
  return std::nullopt;
}

QRect clampFrameInto(QRect frame, QRect visible) {
  frame.moveTo(clampAxis(frame.x(), frame.width(), visible.x(), visible.width()),
               clampAxis(frame.y(), frame.height(), visible.y(), visible.height()));
  return frame;
}

}  // namespace kelvane
