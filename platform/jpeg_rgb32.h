// A direct JPEG decode into 32-bit pixels for large photos: libjpeg writes each row straight into
// the picture's own buffer, with no intermediate row format, and scales in the DCT when a smaller
// picture is asked for. CMYK and YCCK pictures come out as CMYK ink values in the same 4 bytes a
// pixel, for the caller to convert with their profile.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelvane {

struct KVJpegRgb32 {
  // Format_RGB32, as stored (no EXIF orientation applied); for CMYK pictures the bytes of each
  // pixel are C, M, Y, K instead.
  QImage image;
  bool cmyk = false;
  bool inkInverted = false;  // CMYK stored with 255 for no ink (an Adobe marker says so)
  QSize storedSize;          // the size the file holds, before any DCT scaling
  QByteArray iccProfile;     // the embedded colour profile, empty when none
};

// Decodes `size` bytes at `data`. `minSide`, when above 0, lets the decoder scale down in the DCT
// as long as the longest side stays at least `minSide`. Nothing when the header is missing, the
// stored picture has more than `maxPixels` pixels, or libjpeg stops with an error.
std::optional<KVJpegRgb32> decodeJpegRgb32(const std::uint8_t* data, std::size_t size, int minSide,
                                           std::uint64_t maxPixels);

}  // namespace kelvane
