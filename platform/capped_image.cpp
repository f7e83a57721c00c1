#include "capped_image.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QTransform>
#include <QtEndian>

#include <lcms2.h>
#include <libheif/heif.h>
#include <zlib.h>

#include <memory>
#include <mutex>
#include <optional>

#include "image_buffer.h"
#include "jpeg_rgb32.h"

namespace kelvane {

namespace {

void raiseQtAllocationLimit() {
  static std::once_flag raised;
  std::call_once(raised, [] {
    // Qt's own limit stops pictures well below the cap; raise it to what the cap needs at 8 bytes
    // a pixel, and no further.
    constexpr int limitMiB = static_cast<int>(kMaxDecodedPixels * 8 / (1024 * 1024)) + 1;
    if (QImageReader::allocationLimit() < limitMiB) QImageReader::setAllocationLimit(limitMiB);
  });
}

bool overCap(qint64 width, qint64 height) {
  return width <= 0 || height <= 0 ||
         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxDecodedPixels;
}

QSize fitted(QSize size, int maxSide) {
  if (maxSide <= 0 || std::max(size.width(), size.height()) <= maxSide) return size;
  return size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// Profiles that QColorSpace cannot read (lookup-table profiles): converted through lcms2.
QImage convertWithLcms(const QImage& image, const QByteArray& icc) {
  cmsHPROFILE source = cmsOpenProfileFromMem(icc.constData(), static_cast<cmsUInt32Number>(icc.size()));
  if (!source) return image;
  if (cmsGetColorSpace(source) != cmsSigRgbData) {
    cmsCloseProfile(source);
    return image;
  }
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  cmsHTRANSFORM transform =
      cmsCreateTransform(source, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
  if (transform) {
    for (int y = 0; y < rgba.height(); ++y)
      cmsDoTransform(transform, rgba.scanLine(y), rgba.scanLine(y), static_cast<cmsUInt32Number>(rgba.width()));
    cmsDeleteTransform(transform);
  }
  cmsCloseProfile(srgb);
  cmsCloseProfile(source);
  if (!transform) return image;
  rgba.setColorSpace(QColorSpace::SRgb);
  return rgba;
}

QImage toSrgb(QImage image, const QByteArray& rawProfile) {
  const QColorSpace space = image.colorSpace();
  if (space.isValid()) {
    if (space != QColorSpace(QColorSpace::SRgb)) image.convertToColorSpace(QColorSpace::SRgb);
    return image;
  }
  if (!rawProfile.isEmpty()) {
    const QColorSpace parsed = QColorSpace::fromIccProfile(rawProfile);
    if (parsed.isValid()) {
      image.setColorSpace(parsed);
      if (parsed != QColorSpace(QColorSpace::SRgb)) image.convertToColorSpace(QColorSpace::SRgb);
      return image;
    }
    return convertWithLcms(image, rawProfile);
  }
  return image;
}

constexpr qint64 kMaxProfileBytes = 16 << 20;

// The ICC profile of a JPEG's APP2 markers, for profiles Qt did not take.
QByteArray jpegIccProfile(QFile& file) {
  const QByteArray head = file.read(1 << 20);
  if (head.size() < 4 || uchar(head[0]) != 0xFF || uchar(head[1]) != 0xD8) return {};
  QByteArray profile;
  qsizetype at = 2;
  while (at + 4 <= head.size()) {
    if (uchar(head[at]) != 0xFF) break;
    const uchar marker = uchar(head[at + 1]);
    if (marker == 0xDA || marker == 0xD9) break;
    const int length = (uchar(head[at + 2]) << 8) | uchar(head[at + 3]);
    if (length < 2 || at + 2 + length > head.size()) break;
    const QByteArray body = head.mid(at + 4, length - 2);
    if (marker == 0xE2 && body.startsWith(QByteArrayLiteral("ICC_PROFILE\0")) && body.size() > 14)
      profile += body.mid(14);
    at += 2 + length;
  }
  return profile;
}

// A zlib stream inflated, or nothing when it is broken or would pass the profile size limit.
QByteArray inflateProfile(const QByteArray& packed) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return {};
  QByteArray out;
  char chunk[64 * 1024];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
  stream.avail_in = static_cast<uInt>(packed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
    if (out.size() > kMaxProfileBytes || (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)) {
      status = Z_DATA_ERROR;
      break;
    }
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : QByteArray{};
}

// The profile of a PNG's iCCP chunk (which comes before the pixel data).
QByteArray pngIccProfile(QFile& file) {
  if (file.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8)) return {};
  for (;;) {
    const QByteArray header = file.read(8);
    if (header.size() != 8) return {};
    const qint64 length = qFromBigEndian<quint32>(header.constData());
    const QByteArray type = header.mid(4);
    if (type == "IDAT" || type == "IEND" || length > 0x7FFFFFFF) return {};
    if (type == "iCCP") {
      if (length > kMaxProfileBytes) return {};
      const QByteArray body = file.read(length);
      const qsizetype name = body.indexOf('\0');
      // A name of 1 to 79 bytes, then compression method 0 (zlib).
      if (body.size() != length || name < 1 || name > 79 || name + 2 > body.size() || body[name + 1] != 0) return {};
      return inflateProfile(body.mid(name + 2));
    }
    if (!file.seek(file.pos() + length + 4)) return {};
  }
}

// The profile of a WebP's ICCP chunk.
QByteArray webpIccProfile(QFile& file) {
  const QByteArray header = file.read(12);
  if (header.size() != 12 || !header.startsWith("RIFF") || header.mid(8) != "WEBP") return {};
  for (int chunks = 0; chunks < 64; ++chunks) {
    const QByteArray chunk = file.read(8);
    if (chunk.size() != 8) return {};
    const qint64 size = qFromLittleEndian<quint32>(chunk.constData() + 4);
    if (chunk.startsWith("ICCP")) {
      if (size > kMaxProfileBytes) return {};
      const QByteArray profile = file.read(size);
      return profile.size() == size ? profile : QByteArray{};
    }
    if (!file.seek(file.pos() + size + (size & 1))) return {};
  }
  return {};
}

// The profile of a TIFF's first directory (tag 34675).
QByteArray tiffIccProfile(QFile& file) {
  const QByteArray header = file.read(8);
  if (header.size() != 8) return {};
  const bool little = header.startsWith("II*");
  if (!little && !header.startsWith(QByteArray("MM\0*", 4))) return {};
  const auto u16 = [little](const char* p) {
    return little ? qFromLittleEndian<quint16>(p) : qFromBigEndian<quint16>(p);
  };
  const auto u32 = [little](const char* p) {
    return little ? qFromLittleEndian<quint32>(p) : qFromBigEndian<quint32>(p);
  };
  if (!file.seek(u32(header.constData() + 4))) return {};
  const QByteArray countBytes = file.read(2);
  if (countBytes.size() != 2) return {};
  const QByteArray entries = file.read(qint64(u16(countBytes.constData())) * 12);
  for (qsizetype at = 0; at + 12 <= entries.size(); at += 12) {
    const char* entry = entries.constData() + at;
    if (u16(entry) != 34675) continue;
    const quint16 type = u16(entry + 2);
    const qint64 count = u32(entry + 4);
    if ((type != 7 && type != 1) || count > kMaxProfileBytes) return {};
    if (count <= 4) return QByteArray(entry + 8, qsizetype(count));
    if (!file.seek(u32(entry + 8))) return {};
    const QByteArray profile = file.read(count);
    return profile.size() == count ? profile : QByteArray{};
  }
  return {};
}

// The embedded ICC profile of a file of the given format (as Qt's reader names it), for when Qt
// did not take the profile (lookup-table profiles); empty when there is none or it cannot be read.
QByteArray embeddedIccProfile(const QString& path, const QByteArray& format) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  if (format == "jpeg") return jpegIccProfile(file);
  if (format == "png") return pngIccProfile(file);
  if (format == "webp") return webpIccProfile(file);
  if (format == "tiff") return tiffIccProfile(file);
  return {};
}

struct HeifFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
  void operator()(heif_image* i) const { heif_image_release(i); }
};

struct HeifPrimary {
  std::unique_ptr<heif_context, HeifFree> context;
  std::unique_ptr<heif_image_handle, HeifFree> handle;
};

// The file's container and its primary picture, nothing decoded yet. libheif refuses a picture
// over its own size limit while reading the container: that picture is too large, not damaged.
// A primary picture within libheif's limit but over our cap is too large as well.
std::expected<HeifPrimary, KVDecodeError> openHeifPrimary(const QString& path) {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
  HeifPrimary heif{std::unique_ptr<heif_context, HeifFree>(heif_context_alloc()), nullptr};
  if (!heif.context) return std::unexpected(KVDecodeError::unreadable);
  const QByteArray file = QFile::encodeName(path);
  const heif_error read = heif_context_read_from_file(heif.context.get(), file.constData(), nullptr);
  if (read.code != heif_error_Ok)
    return std::unexpected(read.subcode == heif_suberror_Security_limit_exceeded ? KVDecodeError::tooLarge
                                                                                 : KVDecodeError::unreadable);
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(heif.context.get(), &rawHandle).code != heif_error_Ok)
    return std::unexpected(KVDecodeError::unreadable);
  heif.handle.reset(rawHandle);
  // The displayed size, after libheif's own rotation and mirroring.
  const int width = heif_image_handle_get_width(heif.handle.get());
  const int height = heif_image_handle_get_height(heif.handle.get());
  if (width <= 0 || height <= 0) return std::unexpected(KVDecodeError::unreadable);
  if (overCap(width, height)) return std::unexpected(KVDecodeError::tooLarge);
  return heif;
}

std::expected<QImage, KVDecodeError> decodeHeif(const QString& path, KVDecodeOptions options) {
  auto opened = openHeifPrimary(path);
  if (!opened) return std::unexpected(opened.error());
  const std::unique_ptr<heif_image_handle, HeifFree>& handle = opened->handle;

  heif_image* rawImage = nullptr;
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
      heif_error_Ok)
    return std::unexpected(KVDecodeError::unreadable);
  std::unique_ptr<heif_image, HeifFree> decoded(rawImage);
  int stride = 0;
  const uint8_t* pixels = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  const int w = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  if (!pixels || w <= 0 || h <= 0) return std::unexpected(KVDecodeError::unreadable);
  QImage image = QImage(pixels, w, h, stride, QImage::Format_RGBA8888).copy();
  if (image.isNull()) return std::unexpected(KVDecodeError::unreadable);
  if (!heif_image_handle_has_alpha_channel(handle.get())) image = image.convertToFormat(QImage::Format_RGBX8888);

  QByteArray profile;
  if (heif_image_handle_get_color_profile_type(handle.get()) != heif_color_profile_type_not_present &&
      heif_image_handle_get_color_profile_type(handle.get()) != heif_color_profile_type_nclx) {
    profile.resize(static_cast<qsizetype>(heif_image_handle_get_raw_color_profile_size(handle.get())));
    if (heif_image_handle_get_raw_color_profile(handle.get(), profile.data()).code != heif_error_Ok) profile.clear();
  }
  image = toSrgb(std::move(image), profile);
  const QSize target = fitted(image.size(), options.maxSide);
  if (target != image.size()) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

// CMYK ink values (4 bytes a pixel, in place) to sRGB: through the file's CMYK profile with lcms2,
// else with the plain formula Qt's reader uses.
void cmykToSrgb(QImage& image, const QByteArray& icc, bool inkInverted) {
  cmsHPROFILE source =
      icc.isEmpty() ? nullptr : cmsOpenProfileFromMem(icc.constData(), static_cast<cmsUInt32Number>(icc.size()));
  cmsHTRANSFORM transform = nullptr;
  if (source && cmsGetColorSpace(source) == cmsSigCmykData) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    constexpr cmsUInt32Number output = TYPE_BGRA_8;
#else
    constexpr cmsUInt32Number output = TYPE_ARGB_8;
#endif
    transform = cmsCreateTransform(source, inkInverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb, output,
                                   INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(srgb);
  }
  if (source) cmsCloseProfile(source);
  const int width = image.width();
  for (int y = 0; y < image.height(); ++y) {
    uchar* ink = image.scanLine(y);
    auto* pixel = reinterpret_cast<QRgb*>(ink);
    if (transform) {
      cmsDoTransform(transform, ink, ink, static_cast<cmsUInt32Number>(width));
      for (int x = 0; x < width; ++x) pixel[x] |= 0xFF000000u;  // lcms leaves the fourth byte alone
      continue;
    }
    for (int x = 0; x < width; ++x) {
      int c = ink[4 * x], m = ink[4 * x + 1], yellow = ink[4 * x + 2], k = ink[4 * x + 3];
      if (!inkInverted) c = 255 - c, m = 255 - m, yellow = 255 - yellow, k = 255 - k;
      pixel[x] = qRgb(k * c / 255, k * m / 255, k * yellow / 255);
    }
  }
  if (transform) cmsDeleteTransform(transform);
  image.setColorSpace(QColorSpace::SRgb);
}

// Turns a picture as Qt's readers do for an EXIF orientation: mirrored first, then turned.
QImage transformed(QImage image, QImageIOHandler::Transformations how) {
  if (how == QImageIOHandler::TransformationNone) return image;
  if (how == QImageIOHandler::TransformationRotate270) return image.transformed(QTransform().rotate(270));
  image = std::move(image).mirrored(how.testFlag(QImageIOHandler::TransformationMirror),
                                    how.testFlag(QImageIOHandler::TransformationFlip));
  if (how.testFlag(QImageIOHandler::TransformationRotate90)) image = image.transformed(QTransform().rotate(90));
  return image;
}

// JPEGs decoded straight into 32-bit pixels (several times faster than Qt's reader for large
// photos); nothing when libjpeg fails, and Qt's reader has its turn.
std::optional<QImage> decodeJpegUpright(const QString& path, KVDecodeOptions options) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() <= 0) return std::nullopt;
  const uchar* bytes = file.map(0, file.size());
  if (!bytes) return std::nullopt;
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  const QImageIOHandler::Transformations how = reader.transformation();  // from the header alone

  // The scale is chosen from the stored size; the longest side is the same once the picture is turned.
  std::optional<KVJpegRgb32> decoded =
      decodeJpegRgb32(bytes, static_cast<std::size_t>(file.size()), options.maxSide, kMaxDecodedPixels);
  if (!decoded) return std::nullopt;
  QImage image = std::move(decoded->image);
  if (decoded->cmyk)
    cmykToSrgb(image, decoded->iccProfile, decoded->inkInverted);
  else
    image = toSrgb(std::move(image), decoded->iccProfile);
  const QSize target = fitted(decoded->storedSize, options.maxSide);
  if (target != image.size()) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return transformed(std::move(image), how);
}

}  // namespace

bool looksLikeHeif(const QByteArray& head) {
  if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
  static const char* const brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"};
  const QByteArray brand = head.mid(8, 4);
  for (const char* b : brands)
    if (brand == b) return true;
  return false;
}

namespace {

// A WebP file's canvas from its first chunk (the extended header, or a simple file's lossy or
// lossless bitstream header); none when the bytes do not hold one.
std::optional<QSize> webpHeaderSize(const QByteArray& head) {
  const auto* d = reinterpret_cast<const uchar*>(head.constData());
  if (head.size() < 30 || !head.startsWith("RIFF") || head.mid(8, 4) != "WEBP") return std::nullopt;
  const QByteArray chunk = head.mid(12, 4);
  if (chunk == "VP8X") {
    const int width = 1 + (d[24] | d[25] << 8 | d[26] << 16);
    const int height = 1 + (d[27] | d[28] << 8 | d[29] << 16);
    return QSize(width, height);
  }
  // The lossless header: a signature byte, then 14 bits of width - 1 and 14 of height - 1.
  if (chunk == "VP8L" && d[20] == 0x2F) {
    const quint32 bits = qFromLittleEndian<quint32>(d + 21);
    return QSize(1 + int(bits & 0x3FFF), 1 + int((bits >> 14) & 0x3FFF));
  }
  // The lossy key frame: a start code at 23, then 14-bit width and height.
  if (chunk == "VP8 " && d[23] == 0x9D && d[24] == 0x01 && d[25] == 0x2A) {
    return QSize(qFromLittleEndian<quint16>(d + 26) & 0x3FFF, qFromLittleEndian<quint16>(d + 28) & 0x3FFF);
  }
  return std::nullopt;
}

}  // namespace

QSize storedSize(QImageReader& reader) {
  // Qt's WebP reader makes and clears a picture of the whole canvas to answer with its size: tens
  // of megabytes for a large animation, each time a size is asked for. The header says it.
  if (QIODevice* device = reader.device(); device && reader.format() == "webp" && device->isOpen())
    if (const std::optional<QSize> size = webpHeaderSize(device->peek(30)); size && !size->isEmpty()) return *size;
  const QSize size = reader.size();
  if (size.width() > 0 && size.height() < 0) return {size.width(), -size.height()};
  return size;
}

namespace {

QImage readCapped(QImageReader& reader) {
  raiseQtAllocationLimit();
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return {};
  const QSize size = storedSize(reader);
  if (!size.isValid() || overCap(size.width(), size.height())) return {};
  return reader.read();
}

}  // namespace

bool exceedsDecodeCap(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const bool heif = looksLikeHeif(file.read(32));
  file.close();
  // Qt has no reader for HEIC, HEIF and AVIF: libheif reads their header.
  if (heif) {
    const auto opened = openHeifPrimary(path);
    return !opened && opened.error() == KVDecodeError::tooLarge;
  }
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return false;
  const QSize size = storedSize(reader);
  return size.isValid() && overCap(size.width(), size.height());
}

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

std::expected<QImage, KVDecodeError> decodeImageUpright(const QString& path, KVDecodeOptions options) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::unexpected(KVDecodeError::unreadable);
  const QByteArray head = file.read(32);
  file.close();
  if (looksLikeHeif(head)) return decodeHeif(path, options);
  if (head.startsWith("\xFF\xD8\xFF"))
    if (std::optional<QImage> jpeg = decodeJpegUpright(path, options)) return std::move(*jpeg);

  raiseQtAllocationLimit();
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return std::unexpected(KVDecodeError::unreadable);
  const QSize stored = storedSize(reader);
  if (!stored.isValid()) return std::unexpected(KVDecodeError::unreadable);
  if (overCap(stored.width(), stored.height())) return std::unexpected(KVDecodeError::tooLarge);
  // The scaled size is of the stored picture; the longest side is the same once it is turned.
  const QSize target = fitted(stored, options.maxSide);
  if (target != stored) reader.setScaledSize(target);
  reader.setAutoTransform(true);
  // Readers that decode into a picture of the right size and format take the one given (in huge
  // pages when it is large) instead of making their own.
  // The reader forgets the format once it has read.
  const QByteArray format = reader.format();
  QImage image;
  if (target == stored && reader.imageFormat() != QImage::Format_Invalid)
    image = allocateImage(stored, reader.imageFormat());
  if (!reader.read(&image) || image.isNull()) return std::unexpected(KVDecodeError::unreadable);
  const QByteArray profile = image.colorSpace().isValid() ? QByteArray{} : embeddedIccProfile(path, format);
  return toSrgb(std::move(image), profile);
}

}  // namespace kelvane
