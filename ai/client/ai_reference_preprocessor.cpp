/*
 * Turns image files into PNG or JPEG uploads of limited size, and reads the service's reply to
 * them. decode writes the bytes to a temporary file, has them decoded upright and returns tightly
 * packed straight-alpha pixels. encode (reference images) and prepareVectorSource (bitmaps to
 * vectorise) pass such pixels through checkPixels and runEngine, then check the format that came
 * back and the byte count. Nothing is retried at a smaller size: a result over the limit is an
 * error.
 */
#include "ai_reference_preprocessor.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryFile>

#include <algorithm>
#include <limits>

#include "capped_image.h"

namespace kelvane {

namespace AIReferencePreprocessor {

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kJpeg = QStringLiteral("image/jpeg");

// The decoder reads files: the bytes go into a private temporary file (owner-only) for the time
// of the decode.
std::expected<QImage, KVDecodeError> decodeBytes(const QByteArray& file, int maxSide) {
  // The file is deleted when this object goes out of scope, so decoding has to finish inside this
  // function. The flush matters because the decoder opens the file by name and would miss bytes
  // still held in the buffer.
  QTemporaryFile copy;
  if (!copy.open() || copy.write(file) != file.size() || !copy.flush())
    return std::unexpected(KVDecodeError::unreadable);
  return decodeImageUpright(copy.fileName(), KVDecodeOptions{maxSide});
}

// Width, height and buffer as the engine needs them; FFI_NULL otherwise.
std::optional<AIReferenceError> checkPixels(const RGBAImage& image) {
  const qint64 limit = std::numeric_limits<std::uint32_t>::max();
  // Dividing the buffer size avoids overflow in width * height * 4, and the earlier width test
  // keeps the divisor above zero. A 10 x 10 image needs 400 bytes: with 396, 396 / 4 / 10 gives 9,
  // which is less than 10, and it fails.
  if (image.width <= 0 || image.height <= 0 || image.width > limit || image.height > limit ||
      image.pixels.size() / 4 / image.width < image.height)
    return AIReferenceError::encodeFailed(QStringLiteral("FFI_NULL"));
  return std::nullopt;
}

// The engine's answer as a file: its error's code word, or ENG_ENCODE for no bytes; the format
// code is checked by the caller.
std::expected<KVEncodedPixels, AIReferenceError> runEngine(const RGBAImage& image, const kelvane_options& options,
                                                           const KVPixelEngine& engine) {
  // The row stride is exactly width * 4, so the pixels must have no padding between rows.
  auto encoded =
      engineEncodeRGBA(image.pixels, static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
                       static_cast<std::uint64_t>(image.width) * 4, options, engine);
  if (!encoded) return std::unexpected(AIReferenceError::encodeFailed(encoded.error().code()));
  if (encoded->data.isEmpty()) return std::unexpected(AIReferenceError::encodeFailed(QStringLiteral("ENG_ENCODE")));
  return std::move(*encoded);
}

}  // namespace

bool unpremultiply(QByteArray& pixels) {
  bool hasAlpha = false;
  auto* p = reinterpret_cast<unsigned char*>(pixels.data());
  const qsizetype count = pixels.size() / 4;
  for (qsizetype i = 0; i < count; ++i, p += 4) {
    const unsigned a = p[3];
    if (a == 255) continue;
    hasAlpha = true;
    // Adding a / 2 rounds to nearest: a stored 64 at alpha 128 gives (16320 + 64) / 128 = 128. A
    // channel larger than its alpha would pass 255 and is capped there; alpha 0 gives black
    // instead of a division by zero.
    for (int c = 0; c < 3; ++c)
      p[c] = a == 0 ? 0 : static_cast<unsigned char>(std::min(255u, (p[c] * 255u + a / 2) / a));
  }
  return hasAlpha;
}

std::optional<RGBAImage> decode(const QByteArray& file, qint64 maxEdge) {
  if (file.isEmpty()) return std::nullopt;
  // Clamped before the cast because the decoder's limit is an int; a maxEdge of 0 or less becomes
  // 1.
  const int limit = static_cast<int>(std::clamp<qint64>(maxEdge, 1, std::numeric_limits<int>::max()));
  auto decoded = decodeBytes(file, limit);
  if (!decoded || decoded->isNull()) return std::nullopt;
  // Drawn into premultiplied RGBA, then turned back to straight alpha by our own rule.
  const QImage drawn = decoded->convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  if (drawn.isNull() || drawn.width() <= 0 || drawn.height() <= 0) return std::nullopt;
  RGBAImage image;
  image.width = drawn.width();
  image.height = drawn.height();
  const qsizetype row = static_cast<qsizetype>(drawn.width()) * 4;
  image.pixels = QByteArray(row * drawn.height(), Qt::Uninitialized);
  // Copied row by row through constScanLine, so any bytes the QImage keeps beyond width * 4 are
  // left behind and the packed layout runEngine relies on holds.
  for (int y = 0; y < drawn.height(); ++y)
    std::copy_n(reinterpret_cast<const char*>(drawn.constScanLine(y)), row, image.pixels.data() + row * y);
  // Decided by the pixels, not the file's format: a PNG whose alpha is 255 throughout counts as
  // opaque, and encode then asks for a JPEG.
  image.hasAlpha = unpremultiply(image.pixels);
  return image;
}

std::expected<AIPreparedReference, AIReferenceError> encode(const RGBAImage& image, qint64 limitBytes,
                                                            const KVPixelEngine& engine) {
  if (auto bad = checkPixels(image)) return std::unexpected(*bad);
  const KVCompressOptions options{image.hasAlpha ? KVQualityMode::smart() : KVQualityMode::custom(90),
                                  image.hasAlpha ? KVOutputFormat::png : KVOutputFormat::jpeg};
  auto encoded = runEngine(image, options.engineRecord(), engine);
  if (!encoded) return std::unexpected(encoded.error());
  QString mime;
  // The MIME type follows the format the engine reports, not the one requested, so it matches the
  // bytes being sent.
  if (encoded->format == KELVANE_FORMAT_PNG)
    mime = kPng;
  else if (encoded->format == KELVANE_FORMAT_JPEG)
    mime = kJpeg;
  else
    return std::unexpected(AIReferenceError::encodeFailed(QStringLiteral("ENG_ENCODE")));
  // A file of exactly limitBytes passes.
  if (encoded->data.size() > limitBytes) return std::unexpected(AIReferenceError::tooLarge(limitBytes));
  return AIPreparedReference{std::move(encoded->data), mime, image.width, image.height, image.hasAlpha};
}

bool looksLikeSvg(const QByteArray& file) {
  // The 256 bytes include the byte-order mark and white space, so a tag after 300 spaces is not
  // found. The match is case-sensitive, and "<?xml" catches any XML document that opens with its
  // declaration, not just SVG.
  QByteArrayView head = QByteArrayView(file).first(std::min<qsizetype>(file.size(), 256));
  if (head.startsWith("\xEF\xBB\xBF")) head = head.sliced(3);
  while (!head.isEmpty() &&
         (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' || head.front() == '\n'))
    head = head.sliced(1);
  return head.startsWith("<svg") || head.startsWith("<?xml");
}

std::expected<AIVectorPreparedSource, AIVectorSourceError> prepareVectorSource(const QByteArray& file,
                                                                               const std::optional<QString>& fileName,
                                                                               qint64 maxEdge, qint64 limitBytes,
                                                                               const KVPixelEngine& engine) {
  if (fileName) {
    // Directories are dropped first so that a dot in a folder name is not taken for an extension.
    // "Logo.SVG" is refused here, while "logo.svg.png" has the extension "png" and moves on to the
    // content check. The name is the only thing that catches svgz, whose compressed bytes do not
    // begin with a tag.
    const QString name = QFileInfo(*fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (extension == QLatin1String("svg") || extension == QLatin1String("svgz"))
      return std::unexpected(AIVectorInputError::svgRejected);
  }
  if (looksLikeSvg(file)) return std::unexpected(AIVectorInputError::svgRejected);

  QBuffer buffer;
  buffer.setData(file);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // Used only for firstFrameOnly. A format the reader cannot open or count gives 0 or less, which
  // reports a single image and does not stop the decode below.
  const int images = reader.canRead() ? reader.imageCount() : 0;

  const auto image = decode(file, maxEdge);
  if (!image) return std::unexpected(AIReferenceError::undecodable());
  // Measured after scaling and on the longer side: 32 x 1 passes and 31 x 31 does not, and a
  // maxEdge of 16 makes even a large photo too small.
  if (std::max(image->width, image->height) < 32) return std::unexpected(AIVectorInputError::tooSmall);
  if (auto bad = checkPixels(*image)) return std::unexpected(*bad);

  kelvane_options options{};
  options.mode = KELVANE_MODE_LOSSLESS;
  options.output_format = KELVANE_OUTPUT_PNG;
  auto encoded = runEngine(*image, options, engine);
  if (!encoded) return std::unexpected(encoded.error());
  // A JPEG would be lossy, so it is refused with a code of its own; other formats that are not PNG
  // share the engine's general code.
  if (encoded->format == KELVANE_FORMAT_JPEG)
    return std::unexpected(AIReferenceError::encodeFailed(QStringLiteral("not_png")));
  if (encoded->format != KELVANE_FORMAT_PNG)
    return std::unexpected(AIReferenceError::encodeFailed(QStringLiteral("ENG_ENCODE")));
  if (encoded->data.size() > limitBytes) return std::unexpected(AIReferenceError::tooLarge(limitBytes));
  // The size is that of the scaled image being sent, not of the source file.
  return AIVectorPreparedSource{std::move(encoded->data), image->width, image->height, images > 1};
}

}  // namespace AIReferencePreprocessor

}  // namespace kelvane

namespace kelvane::aijson {

namespace {

// Fields are read in this order and the first failure ends the read. The last three may be missing
// or null, but a wrong type in them still fails the whole reply; when written, absent ones are
// left out.
const auto uploadResultFields = std::tuple{
    required("upload_id", &AIUploadResult::uploadId),
    required("width", &AIUploadResult::width),
    required("height", &AIUploadResult::height),
    required("bytes", &AIUploadResult::bytes),
    required("mime", &AIUploadResult::mime),
    optional("thumb_url", &AIUploadResult::thumbUrl),
    optional("expires_at", &AIUploadResult::expiresAt),
    optional("vector_check", &AIUploadResult::vectorCheck),
};

}  // namespace

// Placed outside the unnamed namespace because it defines members of a codec declared in the
// header, yet inside aijson so that readRecord, writeRecord and the table are found unqualified.
KELVANE_AI_RECORD_CODEC_BODY(AIUploadResult, uploadResultFields)

}  // namespace kelvane::aijson
