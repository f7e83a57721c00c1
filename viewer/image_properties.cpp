/*
 * Collects an image's stored size, pixel facts, EXIF fields and ICC profile name from its encoded
 * bytes into one map, keyed by the names in imageprop. readImageProperties() maps the file and
 * passes the bytes to readImagePropertiesFromData(), which sends HEIF data to libheif and
 * everything else through QImageReader, exiv2 and a header probe chosen by format. Both branches
 * use putExif() and profileName(), so their maps have the same shape. Metadata that cannot be
 * parsed is left out, and the pixel facts remain. The probes index the raw bytes themselves and
 * check each offset against the data size.
 */
#include "image_properties.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <lcms2.h>
#include <libheif/heif.h>
#include <exiv2/exiv2.hpp>

#include <cstring>
#include <memory>
#include <mutex>

#include "capped_image.h"
#include "image_info.h"

namespace kelvane {

namespace {

namespace P = imageprop;

QString key(const char* name) { return QString::fromLatin1(name); }

void quietExiv2() {
  // Concurrent callers wait here until the first has finished the setup, so this is called ahead
  // of each exiv2 parse.
  static std::once_flag once;
  std::call_once(once, [] {
    // exiv2 reports every oddity of a hostile file on stderr; we only want its answers. Its XMP
    // parser must be set up once before threads use it.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  });
}

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit. The bytes 00 00 00 0D give 13.
quint32 be32(const uchar* p) { return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3]; }
quint32 le32(const uchar* p) { return (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | p[0]; }

// An empty member means that the probe could not tell. Only when all three are empty does the
// caller ask qtFacts() instead.
struct PixelFacts {
  std::optional<int> depth;
  std::optional<QString> model;
  std::optional<bool> alpha;
};

// PNG: IHDR, and a tRNS chunk before the image data. A palette picture reports 8 bits (its
// entries are 8-bit RGB), whatever its index size.
PixelFacts pngFacts(const QByteArray& data) {
  PixelFacts facts;
  const auto* d = reinterpret_cast<const uchar*>(data.constData());
  // 33 bytes are the 8-byte signature and the whole IHDR chunk (length 4, type 4, data 13, CRC 4).
  // Bit depth and colour type follow width and height, at offsets 24 and 25.
  if (data.size() < 33 || std::memcmp(d + 12, "IHDR", 4) != 0) return facts;
  const int bitDepth = d[24];
  const int colourType = d[25];
  facts.depth = colourType == 3 ? 8 : bitDepth;
  facts.model = (colourType == 0 || colourType == 4) ? QStringLiteral("Gray") : QStringLiteral("RGB");
  // Types 4 and 6 have an alpha channel of their own, so the chunk walk is skipped for them.
  bool alpha = colourType == 4 || colourType == 6;
  qsizetype at = 8;
  while (!alpha && at + 8 <= data.size()) {
    const quint32 length = be32(d + at);
    if (std::memcmp(d + at + 4, "tRNS", 4) == 0) alpha = true;
    // tRNS has to precede the image data, so the search ends at IDAT. A length larger than the
    // whole data ends it too.
    if (std::memcmp(d + at + 4, "IDAT", 4) == 0 || length > quint32(data.size())) break;
    // The 12 bytes are length, type and CRC around the data: from IHDR at 8 with length 13 the
    // next chunk is at 33.
    at += 12 + qsizetype(length);
  }
  facts.alpha = alpha;
  return facts;
}

// JPEG: the frame header's precision and component count.
PixelFacts jpegFacts(const QByteArray& data) {
  PixelFacts facts;
  // Set before the walk, so a JPEG without a readable frame header still reports no alpha, while
  // depth and model stay empty.
  facts.alpha = false;
  const auto* d = reinterpret_cast<const uchar*>(data.constData());
  // The walk starts behind the two-byte start-of-image marker.
  qsizetype at = 2;
  while (at + 4 <= data.size() && d[at] == 0xFF) {
    const uchar marker = d[at + 1];
    // A marker may be preceded by extra 0xFF fill bytes; stepping one byte at a time finds its
    // real code.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const int length = (d[at + 2] << 8) | d[at + 3];
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditioning).
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && at + 10 <= data.size()) {
      // Behind marker and length come the precision at 4, height at 5, width at 7 and the
      // component count at 9, hence the 10 bytes required above.
      facts.depth = d[at + 4];
      const int components = d[at + 9];
      facts.model = components == 1   ? QStringLiteral("Gray")
                    : components == 4 ? QStringLiteral("CMYK")
                                      : QStringLiteral("RGB");
      return facts;
    }
    // After DA come the entropy-coded data, which cannot be walked as segments. A length counts
    // its own two bytes, so less than 2 is invalid.
    if (marker == 0xDA || length < 2) break;
    at += 2 + length;
  }
  return facts;
}

// GIF: 8-bit palette entries; alpha when the first picture declares a transparent colour.
PixelFacts gifFacts(const QByteArray& data) {
  // These values also stand for a file that is cut short or has no graphic control extension.
  PixelFacts facts{8, QStringLiteral("RGB"), false};
  const auto* d = reinterpret_cast<const uchar*>(data.constData());
  if (data.size() < 13) return facts;
  qsizetype at = 13;
  // The top bit announces a global colour table of 2^(n+1) entries of 3 bytes: n = 7 gives 256
  // entries, 768 bytes, so the blocks start at 781.
  if (d[10] & 0x80) at += 3 * (qsizetype(1) << ((d[10] & 0x07) + 1));
  while (at < data.size()) {
    if (d[at] == 0x2C || d[at] == 0x3B) break;  // first image, or the end
    if (d[at] != 0x21 || at + 2 >= data.size()) break;
    const uchar label = d[at + 1];
    qsizetype block = at + 2;
    // F9 labels the graphic control extension. Its first byte is the block size, and bit 0 of the
    // next is the transparency flag.
    if (label == 0xF9 && block + 2 < data.size() && d[block] >= 4) facts.alpha = (d[block + 1] & 0x01) != 0;
    while (block < data.size() && d[block] != 0) block += 1 + d[block];
    // The loop above hops over sub-blocks, each a size byte and that many bytes, up to the
    // zero-sized one; the next block starts behind it.
    at = block + 1;
  }
  return facts;
}

// WebP: the extended header's alpha flag, or the lossless header's alpha bit.
PixelFacts webpFacts(const QByteArray& data) {
  PixelFacts facts{8, QStringLiteral("RGB"), false};
  const auto* d = reinterpret_cast<const uchar*>(data.constData());
  // The furthest byte read below is at offset 24, so this one check covers both headers.
  if (data.size() < 30) return facts;
  if (std::memcmp(d + 12, "VP8X", 4) == 0) facts.alpha = (d[20] & 0x10) != 0;
  // Behind the 0x2F signature byte lie 14 bits of width and 14 of height, which puts the alpha bit
  // at 28.
  if (std::memcmp(d + 12, "VP8L", 4) == 0 && d[20] == 0x2F) facts.alpha = ((le32(d + 21) >> 28) & 1) != 0;
  return facts;
}

// Any other format Qt reads: what its header says the decoded picture will hold.
PixelFacts qtFacts(QImageReader& reader) {
  PixelFacts facts;
  const QImage::Format format = reader.imageFormat();
  if (format == QImage::Format_Invalid) return facts;
  // The single pixel only serves to ask Qt whether the format has an alpha channel.
  const QImage probe(1, 1, format);
  facts.alpha = probe.hasAlphaChannel();
  const bool sixteen = format == QImage::Format_Grayscale16 || format == QImage::Format_RGBX64 ||
                       format == QImage::Format_RGBA64 || format == QImage::Format_RGBA64_Premultiplied;
  facts.depth = sixteen ? 16 : format == QImage::Format_Mono || format == QImage::Format_MonoLSB ? 1 : 8;
  facts.model = (format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16) ? QStringLiteral("Gray")
                                                                                              : QStringLiteral("RGB");
  return facts;
}

// TIFF: the baseline tags, as exiv2 reads them with the rest of the directory.
PixelFacts tiffFacts(const Exiv2::ExifData& exif) {
  PixelFacts facts;
  auto number = [&](const char* name) -> std::optional<long> {
    const auto it = exif.findKey(Exiv2::ExifKey(name));
    // A tag can be present without values, and toLong(0) needs one.
    if (it == exif.end() || it->count() == 0) return std::nullopt;
    return it->toLong(0);
  };
  // Only the first sample's depth is taken: 8, 8, 8 reports 8.
  if (const auto bits = number("Exif.Image.BitsPerSample")) facts.depth = int(*bits);
  if (const auto photometric = number("Exif.Image.PhotometricInterpretation")) {
    // 0 and 1 are the two grey scales (white or black as zero), 5 is separated inks and 8 to 10
    // are the Lab encodings. The palette type, 3, falls to RGB and has its depth set to 8 below,
    // whatever its index size.
    switch (*photometric) {
      case 0:
      case 1: facts.model = QStringLiteral("Gray"); break;
      case 5: facts.model = QStringLiteral("CMYK"); break;
      case 8:
      case 9:
      case 10: facts.model = QStringLiteral("Lab"); break;
      default: facts.model = QStringLiteral("RGB"); break;
    }
    if (*photometric == 3) facts.depth = 8;
  }
  facts.alpha = exif.findKey(Exiv2::ExifKey("Exif.Image.ExtraSamples")) != exif.end();
  return facts;
}

// EXIF text can carry trailing NULs; left in, they would show up in the rows and spoil the
// comparison with a hemisphere letter.
QString exivText(const Exiv2::Exifdatum& datum) {
  std::string text = datum.toString();
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Element `i` of a rational value as a double; none for a zero denominator.
std::optional<double> rational(const Exiv2::Value& value, long i) {
  // A value with fewer elements than asked for gives none, which putCoordinate() relies on for
  // positions without minutes or seconds.
  if (i >= long(value.count())) return std::nullopt;
  if (const auto* unsignedValue = dynamic_cast<const Exiv2::URationalValue*>(&value)) {
    const Exiv2::URational r = unsignedValue->value_.at(size_t(i));
    if (r.second == 0) return std::nullopt;
    // Both sides are converted before dividing, since integer division would turn 1/250 into 0
    // instead of 0.004. A value that is not rational gives none.
    return double(r.first) / double(r.second);
  }
  if (const auto* signedValue = dynamic_cast<const Exiv2::RationalValue*>(&value)) {
    const Exiv2::Rational r = signedValue->value_.at(size_t(i));
    if (r.second == 0) return std::nullopt;
    return double(r.first) / double(r.second);
  }
  return std::nullopt;
}

// Stores nothing when the tag is absent or not ASCII, so readers of the map see a missing key and
// not an empty text.
void putText(QVariantMap& map, const char* name, const Exiv2::ExifData& exif, const char* exivKey) {
  const auto it = exif.findKey(Exiv2::ExifKey(exivKey));
  if (it != exif.end() && it->typeId() == Exiv2::asciiString) map.insert(key(name), exivText(*it));
}

void putRational(QVariantMap& map, const char* name, const Exiv2::ExifData& exif, const char* exivKey) {
  const auto it = exif.findKey(Exiv2::ExifKey(exivKey));
  if (it == exif.end()) return;
  if (const auto v = rational(it->value(), 0)) map.insert(key(name), *v);
}

// Degrees, minutes and seconds as a signed decimal (south and west negative).
void putCoordinate(QVariantMap& gps, const char* name, const char* refName, const Exiv2::ExifData& exif,
                   const char* exivKey, const char* exivRef, char negative) {
  const auto it = exif.findKey(Exiv2::ExifKey(exivKey));
  if (it == exif.end()) return;
  double degrees = 0;
  // Degrees are required; a missing or invalid minute or second ends the sum with what is there.
  // 48, 51 and 30.24 give 48 + 0.85 + 0.0084 = 48.8584.
  for (long i = 0; i < 3; ++i) {
    const auto part = rational(it->value(), i);
    if (!part) {
      if (i == 0) return;
      break;
    }
    degrees += *part / (i == 0 ? 1 : i == 1 ? 60 : 3600);
  }
  const auto ref = exif.findKey(Exiv2::ExifKey(exivRef));
  if (ref != exif.end() && ref->typeId() == Exiv2::asciiString) {
    const QString letter = exivText(*ref).trimmed();
    gps.insert(key(refName), letter);
    // The stored parts are unsigned, so the sign comes from the reference letter alone. Without a
    // reference the value stays positive.
    if (letter == QLatin1Char(negative)) degrees = -degrees;
  }
  gps.insert(key(name), degrees);
}

void putExif(QVariantMap& properties, const Exiv2::ExifData& exif) {
  QVariantMap tiff;
  putText(tiff, P::tiffDateTime, exif, "Exif.Image.DateTime");
  putText(tiff, P::tiffMake, exif, "Exif.Image.Make");
  putText(tiff, P::tiffModel, exif, "Exif.Image.Model");

  QVariantMap photo;
  putText(photo, P::exifDateTimeOriginal, exif, "Exif.Photo.DateTimeOriginal");
  putText(photo, P::exifLensModel, exif, "Exif.Photo.LensModel");
  putRational(photo, P::exifFocalLength, exif, "Exif.Photo.FocalLength");
  putRational(photo, P::exifFNumber, exif, "Exif.Photo.FNumber");
  putRational(photo, P::exifExposureTime, exif, "Exif.Photo.ExposureTime");
  const auto iso = exif.findKey(Exiv2::ExifKey("Exif.Photo.ISOSpeedRatings"));
  if (iso != exif.end() && iso->count() > 0) {
    QVariantList ratings;
    // The tag may hold several ratings, so all are kept as a list even when there is one.
    for (long i = 0; i < long(iso->count()); ++i) ratings.push_back(qlonglong(iso->toLong(i)));
    photo.insert(key(P::exifISOSpeedRatings), ratings);
  }

  QVariantMap gps;
  putCoordinate(gps, P::gpsLatitude, P::gpsLatitudeRef, exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef",
                'S');
  putCoordinate(gps, P::gpsLongitude, P::gpsLongitudeRef, exif, "Exif.GPSInfo.GPSLongitude",
                "Exif.GPSInfo.GPSLongitudeRef", 'W');

  const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (orientation != exif.end() && orientation->count() > 0) {
    const long value = orientation->toLong(0);
    // EXIF defines orientations 1 to 8 only; another value is treated as absent.
    if (value >= 1 && value <= 8) properties.insert(key(P::orientation), int(value));
  }
  // Empty groups are left out, so a group in the map holds at least one field.
  if (!tiff.isEmpty()) properties.insert(key(P::tiff), tiff);
  if (!photo.isEmpty()) properties.insert(key(P::exif), photo);
  if (!gps.isEmpty()) properties.insert(key(P::gps), gps);
}

// The description of an ICC profile, as lcms2 reads it.
std::optional<QString> profileName(const QByteArray& icc) {
  if (icc.isEmpty()) return std::nullopt;
  cmsHPROFILE profile = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
  if (!profile) return std::nullopt;
  char buffer[512] = {};
  const cmsUInt32Number length = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", buffer, sizeof buffer);
  // Closed before the length is tested, so both ways out release the profile.
  cmsCloseProfile(profile);
  if (length == 0) return std::nullopt;
  return QString::fromLatin1(buffer).trimmed();
}

struct Metadata {
  Exiv2::ExifData exif;
  QByteArray icc;
};

// exiv2 throws on malformed input (and may throw anything else): every failure is no metadata.
Metadata readWithExiv2(const QByteArray& data) {
  Metadata metadata;
  try {
    quietExiv2();
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data.constData()), long(data.size()));
    if (!image.get()) return metadata;
    image->readMetadata();
    metadata.exif = image->exifData();
    if (image->iccProfileDefined()) {
      const Exiv2::DataBuf* buffer = image->iccProfile();
      // Copies the bytes, because the buffer belongs to the exiv2 image, which is gone when this
      // function returns.
      metadata.icc = QByteArray(reinterpret_cast<const char*>(buffer->pData_), buffer->size_);
    }
    // With no profile from the container, the one in the TIFF directory's own tag is taken.
    if (metadata.icc.isEmpty()) {
      const auto it = metadata.exif.findKey(Exiv2::ExifKey("Exif.Image.InterColorProfile"));
      if (it != metadata.exif.end() && it->size() > 0) {
        metadata.icc.resize(qsizetype(it->size()));
        it->copy(reinterpret_cast<Exiv2::byte*>(metadata.icc.data()), Exiv2::invalidByteOrder);
      }
    }
  } catch (...) {
    // Returns a fresh object, so a throw halfway does not leave partly read metadata behind.
    return Metadata{};
  }
  return metadata;
}

// One deleter with two overloads serves both libheif pointer types.
struct HeifFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// HEIF/AVIF: libheif's header facts, the EXIF block and the profile; nothing is decoded.
std::optional<QVariantMap> heifProperties(const QByteArray& data) {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
  std::unique_ptr<heif_context, HeifFree> context(heif_context_alloc());
  // libheif keeps pointing into `data` instead of copying it, so the bytes must outlive the
  // context.
  if (!context ||
      heif_context_read_from_memory_without_copy(context.get(), data.constData(), size_t(data.size()), nullptr).code !=
          heif_error_Ok)
    return std::nullopt;
  heif_image_handle* raw = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) return std::nullopt;
  // Declared after the context, so it is released before it.
  std::unique_ptr<heif_image_handle, HeifFree> handle(raw);

  QVariantMap properties;
  // The stored size, before libheif turns the picture.
  properties.insert(key(P::pixelWidth), heif_image_handle_get_ispe_width(handle.get()));
  properties.insert(key(P::pixelHeight), heif_image_handle_get_ispe_height(handle.get()));
  properties.insert(key(P::hasAlpha), bool(heif_image_handle_has_alpha_channel(handle.get())));
  const int depth = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  // libheif reports a negative number when the depth is unknown; the key is then left out.
  if (depth > 0) properties.insert(key(P::depth), depth);
  properties.insert(key(P::colorModel), QStringLiteral("RGB"));

  heif_item_id exifId = 0;
  // Room for one ID is passed, so only the first EXIF block is used.
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &exifId, 1) == 1) {
    QByteArray block(qsizetype(heif_image_handle_get_metadata_size(handle.get(), exifId)), Qt::Uninitialized);
    if (block.size() > 4 && heif_image_handle_get_metadata(handle.get(), exifId, block.data()).code == heif_error_Ok) {
      // The block starts with the offset of the TIFF header behind it.
      const quint32 offset = be32(reinterpret_cast<const uchar*>(block.constData()));
      // The size test above keeps the subtraction from wrapping. An offset of 6, as with an "Exif"
      // prefix and two NULs, puts the TIFF header at byte 10 of the block.
      if (offset < quint32(block.size() - 4)) {
        // The pixel facts are already in the map and survive a throw from the parser.
        try {
          quietExiv2();
          Exiv2::ExifData exif;
          const QByteArray tiff = block.mid(4 + offset);
          Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.constData()),
                                    uint32_t(tiff.size()));
          putExif(properties, exif);
        } catch (...) {
        }
      }
    }
  }
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle.get());
  // Only these two types carry raw ICC data; the other kind describes the colours by code numbers
  // and has no profile to name.
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    QByteArray icc(qsizetype(heif_image_handle_get_raw_color_profile_size(handle.get())), Qt::Uninitialized);
    if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok)
      if (const auto name = profileName(icc)) properties.insert(key(P::profileName), *name);
  }
  // libheif turns the picture by its own boxes; an EXIF orientation must not turn it again.
  properties.remove(key(P::orientation));
  return properties;
}

}  // namespace

std::optional<QVariantMap> readImagePropertiesFromData(const QByteArray& data) {
  if (data.size() < 8) return std::nullopt;
  // The result of this branch is final: HEIF data that libheif rejects is not tried with Qt.
  if (looksLikeHeif(data.left(32))) return heifProperties(data);

  // The reader works on this buffer, which therefore has to be declared first and live longer.
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  if (!reader.canRead()) return std::nullopt;
  const QSize stored = storedSize(reader);
  if (!stored.isValid()) return std::nullopt;

  QVariantMap properties;
  properties.insert(key(P::pixelWidth), stored.width());
  properties.insert(key(P::pixelHeight), stored.height());

  // Read before the probes because the TIFF facts come from its tags.
  const Metadata metadata = readWithExiv2(data);
  const QByteArray format = reader.format();
  PixelFacts facts;
  if (format == "png") {
    facts = pngFacts(data);
  } else if (format == "jpeg") {
    facts = jpegFacts(data);
  } else if (format == "gif") {
    facts = gifFacts(data);
  } else if (format == "webp") {
    facts = webpFacts(data);
  } else if (format == "tiff") {
    facts = tiffFacts(metadata.exif);
  }
  // The JPEG, GIF, WebP and TIFF probes always fill in alpha, so this is reached by other formats
  // and by a PNG whose header was not recognised.
  if (!facts.depth && !facts.model && !facts.alpha) facts = qtFacts(reader);
  // The alpha key is always written, with false for unknown, whereas an unknown depth or model
  // leaves its key out.
  properties.insert(key(P::hasAlpha), facts.alpha.value_or(false));
  if (facts.depth) properties.insert(key(P::depth), *facts.depth);
  if (facts.model) properties.insert(key(P::colorModel), *facts.model);
  if (const auto name = profileName(metadata.icc)) properties.insert(key(P::profileName), *name);
  putExif(properties, metadata.exif);
  return properties;
}

std::optional<QVariantMap> readImageProperties(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Mapped, not read: only the headers and metadata segments are ever touched.
  const qint64 size = file.size();
  if (size <= 0) return std::nullopt;
  uchar* mapped = file.map(0, size);
  // Where the file cannot be mapped, its whole content is read instead.
  if (!mapped) return readImagePropertiesFromData(file.readAll());
  // The view does not own its bytes and is valid only while the mapping lasts.
  const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size));
  std::optional<QVariantMap> properties = readImagePropertiesFromData(view);
  // Unmapped only after parsing; the returned map holds numbers and texts of its own, none of
  // which point into the file.
  file.unmap(mapped);
  return properties;
}

}  // namespace kelvane
