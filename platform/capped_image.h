// Decoding images that come from outside the program (files other programs hand us) with a cap:
// a picture of more than kMaxDecodedPixels pixels, or one that cannot be read, counts as not
// decodable. The size is checked from the header, before any pixel buffer exists.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <cstdint>
#include <expected>

namespace kelvane {

inline constexpr std::uint64_t kMaxDecodedPixels = 100'000'000;

// The decoded picture of the file at `path`; null when it cannot be read, is not an image or is
// larger than the cap. The format comes from the content, never from the name.
QImage decodeImageFileCapped(const QString& path);

// The same for bytes held in memory.
QImage decodeImageDataCapped(const QByteArray& data);

enum class KVDecodeError { unreadable, tooLarge };

struct KVDecodeOptions {
  // Longest side of the result; 0 keeps the full size. Never enlarges. JPEG scales while decoding.
  int maxSide = 0;
};

// The picture as a person should see it: the EXIF orientation applied (HEIF/AVIF are turned by
// libheif itself, once), an embedded colour profile converted to sRGB. Qt's readers, libheif for
// HEIC, HEIF and AVIF.
std::expected<QImage, KVDecodeError> decodeImageUpright(const QString& path, KVDecodeOptions options = {});

// The size of the picture `reader` would read, from its header: a top-down bitmap's height made
// positive (Qt gives it negative), a WebP file's canvas read from its own header.
QSize storedSize(QImageReader& reader);

// True when the file's header names a picture of more pixels than the cap (the pixels are not
// read); false when it is within the cap or has no header that a reader knows.
bool exceedsDecodeCap(const QString& path);

// True when the bytes start like a HEIF/AVIF file (an ftyp box of a HEIF brand).
bool looksLikeHeif(const QByteArray& head);

}  // namespace kelvane
