// Image information of a raster file as the information panel shows it: pixel facts, the EXIF
// rows, and a colour histogram of a small copy of the picture.
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>

namespace kelvane {

// The property names the information is read under (see image_properties.h for who fills them).
namespace imageprop {
inline constexpr const char* pixelWidth = "PixelWidth";
inline constexpr const char* pixelHeight = "PixelHeight";
inline constexpr const char* hasAlpha = "HasAlpha";
inline constexpr const char* depth = "Depth";
inline constexpr const char* colorModel = "ColorModel";
inline constexpr const char* profileName = "ProfileName";
inline constexpr const char* orientation = "Orientation";
inline constexpr const char* tiff = "{TIFF}";
inline constexpr const char* exif = "{Exif}";
inline constexpr const char* gps = "{GPS}";
// {TIFF}
inline constexpr const char* tiffDateTime = "DateTime";
inline constexpr const char* tiffMake = "Make";
inline constexpr const char* tiffModel = "Model";
// {Exif}
inline constexpr const char* exifDateTimeOriginal = "DateTimeOriginal";
inline constexpr const char* exifLensModel = "LensModel";
inline constexpr const char* exifFocalLength = "FocalLength";
inline constexpr const char* exifFNumber = "FNumber";
inline constexpr const char* exifExposureTime = "ExposureTime";
inline constexpr const char* exifISOSpeedRatings = "ISOSpeedRatings";
// {GPS}: degrees as signed decimals, the reference letters as stored.
inline constexpr const char* gpsLatitude = "Latitude";
inline constexpr const char* gpsLatitudeRef = "LatitudeRef";
inline constexpr const char* gpsLongitude = "Longitude";
inline constexpr const char* gpsLongitudeRef = "LongitudeRef";
}  // namespace imageprop

// One label/value row; the label is already localised.
struct KVInfoEntry {
  QString label;
  QString value;
  bool operator==(const KVInfoEntry&) const = default;
};

struct KVViewerImageInfo {
  int pixelWidth = 0;  // as stored in the file, before any orientation
  int pixelHeight = 0;
  bool hasAlpha = false;
  std::optional<int> bitDepth;
  std::optional<QString> colorModel;
  std::optional<QString> colorSpaceName;
  QList<KVInfoEntry> exif;

  bool operator==(const KVViewerImageInfo&) const = default;

  // The information of the file's first image; none when it cannot be read as an image.
  static std::optional<KVViewerImageInfo> load(const QString& path);
  // Missing and mistyped properties fall back to the defaults; never fails.
  static KVViewerImageInfo fromProperties(const QVariantMap& properties);

  // Dimensions, bit depth (when known), alpha, colour model (when known).
  QList<KVInfoEntry> basicEntries() const;
};

struct KVHistogram {
  std::array<qint64, 256> r{};
  std::array<qint64, 256> g{};
  std::array<qint64, 256> b{};

  bool operator==(const KVHistogram&) const = default;

  // Counts a copy of `image` at most `maxPixel` on its longer side (never enlarged), drawn as
  // premultiplied RGBA: a transparent pixel counts in bin 0. None for an image without pixels.
  static std::optional<KVHistogram> compute(const QImage& image, int maxPixel);
  bool isEmpty() const;
};

// Appends a row unless the value is absent or only blanks (spaces and tabs).
void appendInfoEntry(const QString& label, const std::optional<QString>& value, QList<KVInfoEntry>& list);

// "2.5 s" from one second on, "1/250 s" below.
QString formatExposureTime(double seconds);
// "48.8584°N, 2.2945°E"; none without a numeric latitude and longitude.
std::optional<QString> formatGPSPosition(const QVariantMap& gps);
// "0:05", "12:34", "1:02:03"; negative durations read 0:00.
QString formatViewerDuration(double seconds);

}  // namespace kelvane
