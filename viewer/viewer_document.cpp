#include "viewer_document.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

#include "capped_image.h"
#include "video_probe.h"
#include "viewer_animation.h"

namespace kelvane {

namespace {

QString localPath(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.path(); }

// Rounds halves away from zero, at least 1, within int.
int roundedAtLeastOne(double value) {
  if (!std::isfinite(value)) return 1;
  return static_cast<int>(std::clamp(std::round(value), 1.0, 1e9));
}

// An SVG is drawn at its own size, scaled down to stay within the decode cap.
QSize svgRasterSize(QSize intrinsic) {
  const double pixels = double(intrinsic.width()) * double(intrinsic.height());
  if (pixels <= double(kMaxDecodedPixels)) return intrinsic;
  const double scale = std::sqrt(double(kMaxDecodedPixels) / pixels);
  return QSize(std::max(1, int(intrinsic.width() * scale)), std::max(1, int(intrinsic.height() * scale)));
}

// SVG files larger than this are not drawn.
constexpr qint64 kMaxSvgFileBytes = 64ll << 20;

// The SVG file's markup with every reference to something outside it taken out: a link
// (href in any namespace) stays only when it points inside the document (#id) or holds its data
// (data:). Drawing follows nothing else: no path, device, pipe or address is ever opened. Comments
// and processing instructions go; a document type declaring entities is refused, as is a file that
// is not a regular file, is too large, is compressed or is not well formed.
std::optional<QByteArray> containedSvg(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile() || info.size() > kMaxSvgFileBytes) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.read(kMaxSvgFileBytes + 1);
  if (bytes.size() > kMaxSvgFileBytes || bytes.startsWith("\x1f\x8b")) return std::nullopt;
  QXmlStreamReader reader(bytes);
  QByteArray out;
  QXmlStreamWriter writer(&out);
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartDocument: writer.writeStartDocument(); break;
      case QXmlStreamReader::EndDocument: writer.writeEndDocument(); break;
      case QXmlStreamReader::DTD:
        if (!reader.entityDeclarations().isEmpty()) return std::nullopt;
        break;
      case QXmlStreamReader::StartElement:
        writer.writeStartElement(reader.qualifiedName().toString());
        for (const QXmlStreamNamespaceDeclaration& ns : reader.namespaceDeclarations())
          writer.writeAttribute(
              ns.prefix().isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + ns.prefix().toString(),
              ns.namespaceUri().toString());
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
          const QStringView value = attribute.value().trimmed();
          if (attribute.name() == u"href" && !value.startsWith(u'#') && !attribute.value().startsWith(u"data:"))
            continue;
          writer.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
        }
        break;
      case QXmlStreamReader::EndElement: writer.writeEndElement(); break;
      case QXmlStreamReader::Characters:
        if (reader.isCDATA())
          writer.writeCDATA(reader.text().toString());
        else
          writer.writeCharacters(reader.text().toString());
        break;
      case QXmlStreamReader::EntityReference: return std::nullopt;
      default: break;  // comments, processing instructions
    }
  }
  if (reader.hasError()) return std::nullopt;
  return out;
}

}  // namespace

std::uint64_t ViewerDocument::fileSizeOf(const QUrl& url) {
  const QFileInfo info(localPath(url));
  return info.exists() && info.size() > 0 ? static_cast<std::uint64_t>(info.size()) : 0;
}

std::uint64_t ViewerDocument::byteCost() const {
  std::uint64_t bytes = static_cast<std::uint64_t>(std::max<qsizetype>(0, image.sizeInBytes()));
  if (animation) bytes += animation->byteBudget();
  return bytes;
}

std::optional<QSize> ViewerDocument::svgSize(const QUrl& url) {
  const std::optional<QByteArray> markup = containedSvg(localPath(url));
  if (!markup) return std::nullopt;
  const QSize size = QSvgRenderer(*markup).defaultSize();
  if (size.width() <= 0 || size.height() <= 0) return std::nullopt;
  return size;
}

std::uint64_t ViewerDocument::expectedByteCost(const QUrl& url) {
  const std::optional<KVViewerMediaKind> kind = viewerMediaKind(viewerPathExtension(url));
  if (!kind) return 0;
  if (*kind == KVViewerMediaKind::video) return std::uint64_t(kVideoPosterMaxSide) * kVideoPosterMaxSide * 4;
  if (*kind == KVViewerMediaKind::svg) {
    const std::optional<QSize> size = svgSize(url);
    if (!size) return 0;
    const QSize raster = svgRasterSize(*size);
    return std::uint64_t(raster.width()) * std::uint64_t(raster.height()) * 4;
  }
  QImageReader reader(localPath(url));
  reader.setDecideFormatFromContent(true);
  const QSize size = storedSize(reader);
  if (size.width() <= 0 || size.height() <= 0) return 0;
  if (std::uint64_t(size.width()) * std::uint64_t(size.height()) > kMaxDecodedPixels) return 0;
  // JPEGs and WebP files are decoded into 32-bit pixels (Qt's WebP reader would make a picture of
  // the whole canvas to say so), other pictures into the reader's own format.
  const QByteArray container = reader.format();
  const QImage::Format format =
      container == "jpeg" || container == "webp" ? QImage::Format_Invalid : reader.imageFormat();
  const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
  // Rows are padded to whole 32-bit words, as in QImage.
  const std::uint64_t rowBytes = (std::uint64_t(size.width()) * std::uint64_t(bits) + 31) / 32 * 4;
  return rowBytes * std::uint64_t(size.height());
}

std::optional<ViewerDocument> ViewerDocument::load(const QUrl& url) {
  const std::optional<KVViewerMediaKind> kind = viewerMediaKind(viewerPathExtension(url));
  if (!kind) return std::nullopt;
  switch (*kind) {
    case KVViewerMediaKind::rasterImage: return loadRaster(url);
    case KVViewerMediaKind::svg: return loadSVG(url);
    case KVViewerMediaKind::video: return loadVideo(url);
  }
  return std::nullopt;
}

std::optional<ViewerDocument> ViewerDocument::loadRaster(const QUrl& url) {
  const QString path = localPath(url);
  // An animation's still picture is its first frame as the animation reads it: a large canvas is
  // then decoded once, not once more by a still picture's reader. Only the container is read
  // beyond it; the other frames are decoded as they are shown.
  QImage firstFrame;
  std::shared_ptr<KVViewerAnimation> animation = KVViewerAnimation::open(path, &firstFrame);
  std::expected<QImage, KVDecodeError> decoded =
      firstFrame.isNull() ? decodeImageUpright(path) : std::expected<QImage, KVDecodeError>(std::move(firstFrame));
  if (!decoded) return std::nullopt;

  ViewerDocument document;
  document.url = url;
  document.mediaKind = KVViewerMediaKind::rasterImage;
  document.image = std::move(*decoded);
  document.uprightWidth = document.image.width();
  document.uprightHeight = document.image.height();
  document.fileSize = fileSizeOf(url);
  document.info = KVViewerImageInfo::load(path);
  document.pixelWidth = document.info ? document.info->pixelWidth : document.image.width();
  document.pixelHeight = document.info ? document.info->pixelHeight : document.image.height();

  // The histogram counts a small copy: sampled down to twice its side first, which costs nothing
  // next to a smooth reduction of the whole picture, then reduced smoothly.
  QImage thumbnail = document.image;
  const int longest = std::max(thumbnail.width(), thumbnail.height());
  if (longest > 2 * kHistogramThumbnailSide)
    thumbnail = thumbnail.scaled(2 * kHistogramThumbnailSide, 2 * kHistogramThumbnailSide, Qt::KeepAspectRatio,
                                 Qt::FastTransformation);
  if (longest > kHistogramThumbnailSide)
    thumbnail = thumbnail.scaled(kHistogramThumbnailSide, kHistogramThumbnailSide, Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation);
  if (!thumbnail.isNull()) document.histogram = KVHistogram::compute(thumbnail, kHistogramCountSide);

  document.animation = std::move(animation);
  document.format = inputFormatFromUrl(url);
  return document;
}

std::optional<ViewerDocument> ViewerDocument::loadSVG(const QUrl& url) {
  const std::optional<QByteArray> markup = containedSvg(localPath(url));
  if (!markup) return std::nullopt;
  QSvgRenderer renderer(*markup);
  if (!renderer.isValid()) return std::nullopt;
  const QSizeF intrinsic = renderer.defaultSize();
  ViewerDocument document;
  document.url = url;
  document.mediaKind = KVViewerMediaKind::svg;
  document.pixelWidth = roundedAtLeastOne(intrinsic.width());
  document.pixelHeight = roundedAtLeastOne(intrinsic.height());
  document.uprightWidth = document.pixelWidth;
  document.uprightHeight = document.pixelHeight;
  const QSize raster = svgRasterSize(QSize(document.pixelWidth, document.pixelHeight));
  QImage image(raster, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return std::nullopt;
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(raster)));
  }
  document.image = std::move(image);
  document.fileSize = fileSizeOf(url);
  return document;
}

std::optional<ViewerDocument> ViewerDocument::loadVideo(const QUrl& url) {
  std::optional<KVVideoFacts> facts = probeVideo(localPath(url), kVideoPosterMaxSide);
  if (!facts) return std::nullopt;
  ViewerDocument document;
  document.url = url;
  document.mediaKind = KVViewerMediaKind::video;
  document.pixelWidth = facts->displaySize.width();
  document.pixelHeight = facts->displaySize.height();
  document.uprightWidth = document.pixelWidth;
  document.uprightHeight = document.pixelHeight;
  document.image =
      facts->poster.isNull() ? placeholderImage(document.pixelWidth, document.pixelHeight) : std::move(facts->poster);
  document.fileSize = fileSizeOf(url);
  document.videoDuration = facts->duration;
  return document;
}

QImage ViewerDocument::placeholderImage(int width, int height) {
  // Bounded like any decoded picture, so a header claiming a huge video size cannot make a huge canvas.
  const QSize canvas = svgRasterSize(QSize(std::max(160, width), std::max(120, height)));
  QImage image(canvas, QImage::Format_RGB32);
  if (image.isNull()) return image;
  image.fill(QColor(0xEC, 0xEC, 0xEC));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(0.68);
  // The play symbol: a filled rounded frame with a play triangle cut out of it.
  const double side = 0.28 * std::min(canvas.width(), canvas.height());
  const QRectF square((canvas.width() - side) / 2, (canvas.height() - side) / 2, side, side);
  const QRectF frame = square.adjusted(0, side * 0.14, 0, -side * 0.14);
  QPainterPath symbol;
  symbol.addRoundedRect(frame, side * 0.12, side * 0.12);
  QPainterPath triangle;
  const QPointF c = frame.center();
  const double t = frame.height() * 0.22;
  triangle.moveTo(c.x() - t * 0.8, c.y() - t);
  triangle.lineTo(c.x() + t * 1.1, c.y());
  triangle.lineTo(c.x() - t * 0.8, c.y() + t);
  triangle.closeSubpath();
  painter.fillPath(symbol.subtracted(triangle), QColor(0x5B, 0x6B, 0x82));
  return image;
}

}  // namespace kelvane
