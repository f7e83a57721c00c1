// Our reader of a raster file's properties, under the names image_info.h lists: stored pixel size,
// depth, colour model and alpha from header probes (libheif for HEIF/AVIF, Qt's readers for the
// rest), the orientation, the TIFF, EXIF and GPS facts (exiv2) and the name of the embedded colour
// profile (lcms2). Files are outside input: every library call is guarded and nothing is decoded.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace kelvane {

// None when the file cannot be opened as an image.
std::optional<QVariantMap> readImageProperties(const QString& path);
// The same from bytes in memory.
std::optional<QVariantMap> readImagePropertiesFromData(const QByteArray& data);

}  // namespace kelvane
