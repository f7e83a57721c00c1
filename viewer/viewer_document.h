// One viewer entry loaded and ready to show: the decoded picture (or a video's poster) with the
// facts the window, the information panel and the compression actions need. Loading is
// synchronous, keeps no state and may run on any thread but the GUI thread.
#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

#include "file_task.h"
#include "image_info.h"
#include "viewer_sequence.h"

namespace kelvane {

class KVViewerAnimation;

struct ViewerDocument {
  QUrl url;
  KVViewerMediaKind mediaKind = KVViewerMediaKind::rasterImage;
  QImage image;  // upright, in sRGB
  // The size the information panel reports: for a raster file the stored size, before its
  // orientation is applied.
  int pixelWidth = 0;
  int pixelHeight = 0;
  // The size as shown (orientation applied): what windows, the canvas and the tools measure.
  int uprightWidth = 0;
  int uprightHeight = 0;
  std::uint64_t fileSize = 0;
  std::optional<KVInputFormat> format;
  std::optional<KVViewerImageInfo> info;
  std::optional<KVHistogram> histogram;
  // An animated GIF or WebP: its frames, decoded as they are shown; `image` is its first frame.
  std::shared_ptr<const KVViewerAnimation> animation;
  std::optional<double> videoDuration;

  // Picks the loader by the extension; an extension of no kind gives none without opening the file.
  static std::optional<ViewerDocument> load(const QUrl& url);
  static std::optional<ViewerDocument> loadRaster(const QUrl& url);
  static std::optional<ViewerDocument> loadSVG(const QUrl& url);
  static std::optional<ViewerDocument> loadVideo(const QUrl& url);

  // 0 when the size cannot be read.
  static std::uint64_t fileSizeOf(const QUrl& url);
  // An SVG file's own size, read as loadSVG reads it (following no link); none when it cannot be
  // drawn. An image reader would follow the file's links to measure it.
  static std::optional<QSize> svgSize(const QUrl& url);
  // A canvas of at least 160 × 120 in the window colour with a play symbol at 0.28 of its shorter side.
  static QImage placeholderImage(int width, int height);

  // Bytes of decoded pixels the document holds (its picture, and the most its animation holds).
  std::uint64_t byteCost() const;
  // The bytes of the picture a load of the URL will make, from the file's header alone (no pixel
  // is decoded): 0 when the header cannot be read or the picture would be refused. An animation
  // counts one frame; a video its poster at its largest.
  static std::uint64_t expectedByteCost(const QUrl& url);
};

// The longest side of a video's poster, and the most pixels an SVG is drawn at.
inline constexpr int kVideoPosterMaxSide = 960;
inline constexpr int kHistogramThumbnailSide = 512;
inline constexpr int kHistogramCountSide = 256;

}  // namespace kelvane
