// Decoding images that come from outside the program (files other programs hand us) with a cap:
// a picture of more than kMaxDecodedPixels pixels, or one Qt cannot read, counts as not decodable.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>

namespace kelvane {

inline constexpr std::uint64_t kMaxDecodedPixels = 100'000'000;

// The decoded picture of the file at `path`; null when it cannot be read, is not an image or is
// larger than the cap. The format comes from the content, never from the name.
QImage decodeImageFileCapped(const QString& path);

// The same for bytes held in memory.
QImage decodeImageDataCapped(const QByteArray& data);

}  // namespace kelvane
