/*
 * Turns the property map read from an image file into the facts and EXIF rows of the information
 * panel, and counts a colour histogram from a reduced copy of a picture. load() obtains the map
 * and hands it to fromProperties(), which passes values through typed accessors that yield nothing
 * or a default for a missing or mistyped entry. The EXIF rows are appended in display order there,
 * while basicEntries() builds its rows later from the stored fields. The histogram is independent
 * of all this and needs only a QImage. No state is kept between calls.
 */
#include "image_info.h"

#include <QPainter>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "image_properties.h"
#include "l10n.h"

namespace kelvane {

namespace {

// Fixed-point text of `value` with `decimals` digits, whatever the process locale says.
QString fixed(double value, int decimals) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // Text that does not fit the 64 characters makes to_chars fail: 1e70 would need 71 digits before
  // the point, so it reads "0".
  if (result.ec != std::errc{}) return QStringLiteral("0");
  return QString::fromLatin1(buffer, result.ptr - buffer);
}

bool isNumberType(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
  }
}

// Rejects NaN and infinity too, so asInteger() and the row formatting start from finite values.
std::optional<double> asNumber(const QVariant& value) {
  if (!isNumberType(value)) return std::nullopt;
  const double number = value.toDouble();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// A whole number within int's range; a fractional double is not an integer.
std::optional<int> asInteger(const QVariant& value) {
  const std::optional<double> number = asNumber(value);
  if (!number || std::trunc(*number) != *number) return std::nullopt;
  // Converting a double outside int's range is undefined, so the range test has to come before the
  // cast.
  if (*number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*number);
}

std::optional<QString> asText(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

// An absent or mistyped group becomes an empty map, so the lookups in it find nothing and need no
// branch of their own.
QVariantMap asMap(const QVariant& value) {
  return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap{};
}

// A missing key gives an invalid QVariant, which the type tests of the accessors turn down.
QVariant get(const QVariantMap& map, const char* key) { return map.value(QString::fromLatin1(key)); }

// Rounds halves away from zero and keeps the result within [low, high] before any integer
// conversion, so huge or non-finite values cannot overflow.
qint64 roundClamped(double value, qint64 low, qint64 high) {
  // NaN compares false with both bounds and would otherwise reach the integer cast.
  if (std::isnan(value)) return low;
  const double rounded = std::round(value);
  if (rounded <= static_cast<double>(low)) return low;
  if (rounded >= static_cast<double>(high)) return high;
  return static_cast<qint64>(rounded);
}

QString label(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

}  // namespace

void appendInfoEntry(const QString& labelText, const std::optional<QString>& value, QList<KVInfoEntry>& list) {
  if (!value) return;
  // all_of is true for an empty string, so that is dropped as well. A value that passes is stored
  // untrimmed.
  const bool blank = std::all_of(value->begin(), value->end(), [](QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
  });
  if (blank) return;
  list.push_back({labelText, *value});
}

QString formatExposureTime(double seconds) {
  // Below one second the reciprocal is rounded to a whole denominator: 0.004 gives "1/250 s" and
  // 0.3 gives 3.33, so "1/3 s". Callers pass a positive time.
  if (seconds >= 1) return fixed(seconds, 1) + QStringLiteral(" s");
  // Exposure times are stored as ratios of unsigned 32-bit integers, so the denominator is bounded.
  const qint64 n = roundClamped(1.0 / seconds, 0, 4'294'967'295LL);
  return QStringLiteral("1/") + QString::number(n) + QStringLiteral(" s");
}

std::optional<QString> formatGPSPosition(const QVariantMap& gps) {
  const std::optional<double> latitude = asNumber(get(gps, imageprop::gpsLatitude));
  const std::optional<double> longitude = asNumber(get(gps, imageprop::gpsLongitude));
  if (!latitude || !longitude) return std::nullopt;
  // A stored reference letter wins over the sign. Without one, the sign picks the letter, and the
  // number is printed without its sign: -33.8688 reads 33.8688°S.
  const QString latRef =
      asText(get(gps, imageprop::gpsLatitudeRef)).value_or(*latitude >= 0 ? QStringLiteral("N") : QStringLiteral("S"));
  const QString lonRef = asText(get(gps, imageprop::gpsLongitudeRef))
                             .value_or(*longitude >= 0 ? QStringLiteral("E") : QStringLiteral("W"));
  const QString degree(QChar(0x00B0));
  return fixed(std::abs(*latitude), 4) + degree + latRef + QStringLiteral(", ") + fixed(std::abs(*longitude), 4) +
         degree + lonRef;
}

QString formatViewerDuration(double seconds) {
  // A day of hours more than any real clip, so the text stays within reason.
  const qint64 t = roundClamped(seconds, 0, 1'000'000LL * 3600);
  auto two = [](qint64 v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
  // Rounding to whole seconds came before the split, so 59.6 becomes 60 and reads 1:00, never
  // 0:60. From 3600 on the hours are shown: 3723 reads 1:02:03.
  if (t < 3600) return QString::number((t % 3600) / 60) + QLatin1Char(':') + two(t % 60);
  return QString::number(t / 3600) + QLatin1Char(':') + two((t % 3600) / 60) + QLatin1Char(':') + two(t % 60);
}

KVViewerImageInfo KVViewerImageInfo::fromProperties(const QVariantMap& properties) {
  KVViewerImageInfo info;
  // A size of 0 stands for a width or height that is missing or not a whole number.
  info.pixelWidth = asInteger(get(properties, imageprop::pixelWidth)).value_or(0);
  info.pixelHeight = asInteger(get(properties, imageprop::pixelHeight)).value_or(0);
  const QVariant alpha = get(properties, imageprop::hasAlpha);
  // The type is tested first because toBool() would also accept numbers and text.
  info.hasAlpha = alpha.typeId() == QMetaType::Bool && alpha.toBool();
  info.bitDepth = asInteger(get(properties, imageprop::depth));
  info.colorModel = asText(get(properties, imageprop::colorModel));
  info.colorSpaceName = asText(get(properties, imageprop::profileName));

  const QVariantMap tiff = asMap(get(properties, imageprop::tiff));
  const QVariantMap exif = asMap(get(properties, imageprop::exif));
  const QVariantMap gps = asMap(get(properties, imageprop::gps));

  QList<KVInfoEntry>& rows = info.exif;
  std::optional<QString> date = asText(get(exif, imageprop::exifDateTimeOriginal));
  if (!date) date = asText(get(tiff, imageprop::tiffDateTime));
  appendInfoEntry(label("desktop.viewer.info.dateTaken"), date, rows);

  QStringList camera;
  for (const char* key : {imageprop::tiffMake, imageprop::tiffModel})
    if (const std::optional<QString> part = asText(get(tiff, key))) camera.push_back(*part);
  // Joining only the parts present leaves no stray space when make or model is missing; with
  // neither, the text is empty and no row appears.
  const QString joined = camera.join(QLatin1Char(' '));
  appendInfoEntry(label("desktop.viewer.info.camera"), joined.isEmpty() ? std::nullopt : std::optional(joined), rows);

  appendInfoEntry(label("desktop.viewer.info.lens"), asText(get(exif, imageprop::exifLensModel)), rows);
  if (const auto focal = asNumber(get(exif, imageprop::exifFocalLength)))
    appendInfoEntry(label("desktop.viewer.info.focalLength"), fixed(*focal, 0) + QStringLiteral(" mm"), rows);
  if (const auto aperture = asNumber(get(exif, imageprop::exifFNumber)))
    appendInfoEntry(label("desktop.viewer.info.aperture"), QStringLiteral("f/") + fixed(*aperture, 1), rows);
  // formatExposureTime() divides by the time, so zero and negative values are kept out here.
  if (const auto exposure = asNumber(get(exif, imageprop::exifExposureTime)); exposure && *exposure > 0)
    appendInfoEntry(label("desktop.viewer.info.shutter"), formatExposureTime(*exposure), rows);
  const QVariant iso = get(exif, imageprop::exifISOSpeedRatings);
  // The ratings arrive as a list, as putExif() stores them, and only the first is shown.
  if (iso.typeId() == QMetaType::QVariantList) {
    const QVariantList list = iso.toList();
    if (!list.isEmpty())
      if (const auto first = asInteger(list.front()))
        appendInfoEntry(label("desktop.viewer.info.iso"), QStringLiteral("ISO ") + QString::number(*first), rows);
  }
  appendInfoEntry(label("desktop.viewer.info.gps"), formatGPSPosition(gps), rows);
  return info;
}

std::optional<KVViewerImageInfo> KVViewerImageInfo::load(const QString& path) {
  const std::optional<QVariantMap> properties = readImageProperties(path);
  if (!properties) return std::nullopt;
  return fromProperties(*properties);
}

// The profile name and the EXIF rows are not included; they stay in colorSpaceName and exif.
QList<KVInfoEntry> KVViewerImageInfo::basicEntries() const {
  QList<KVInfoEntry> rows;
  rows.push_back({label("desktop.viewer.info.dimensions"),
                  QString::number(pixelWidth) + QStringLiteral(" \u00D7 ") + QString::number(pixelHeight)});
  if (bitDepth)
    rows.push_back(
        {label("desktop.viewer.info.bitDepth"),
         l10n::localizedString(QStringLiteral("desktop.viewer.info.bitsPerChannel"), {QString::number(*bitDepth)})});
  rows.push_back({label("desktop.viewer.info.alpha"),
                  label(hasAlpha ? "desktop.viewer.info.alphaYes" : "desktop.viewer.info.alphaNo")});
  if (colorModel) rows.push_back({label("desktop.viewer.info.colorModel"), *colorModel});
  return rows;
}

std::optional<KVHistogram> KVHistogram::compute(const QImage& image, int maxPixel) {
  const int w = image.width();
  const int h = image.height();
  if (w < 1 || h < 1) return std::nullopt;
  // With maxPixel 200, a 4000 × 1000 picture gets scale 0.05 and a 200 × 50 copy. The cap at 1.0
  // leaves smaller pictures at their size.
  const double scale = std::min(1.0, double(maxPixel) / double(std::max(w, h)));
  const int cw = std::max(1, static_cast<int>(w * scale));
  // A very flat picture would truncate to zero rows: 10000 × 10 at 200 gives 0.2, which is raised
  // to 1.
  const int ch = std::max(1, static_cast<int>(h * scale));

  QImage copy(cw, ch, QImage::Format_RGBA8888_Premultiplied);
  if (copy.isNull()) return std::nullopt;
  // A new QImage has uninitialised pixels, and the painter blends over what is there, so the copy
  // must be cleared first.
  copy.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixels are read.
    QPainter painter(&copy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, cw, ch), image);
  }

  KVHistogram histogram;
  for (int y = 0; y < ch; ++y) {
    const uchar* row = copy.constScanLine(y);
    for (int x = 0; x < cw; ++x) {
      // This format stores the bytes as R, G, B, A on every platform. Alpha is not counted, so
      // each channel's bins add up to cw × ch.
      ++histogram.r[row[4 * x]];
      ++histogram.g[row[4 * x + 1]];
      ++histogram.b[row[4 * x + 2]];
    }
  }
  return histogram;
}

// Empty means that no pixel was counted. A result of compute() has at least one, so this is the
// state of a default-made histogram.
bool KVHistogram::isEmpty() const {
  qint64 most = 0;
  for (const auto* list : {&r, &g, &b}) most = std::max(most, *std::max_element(list->begin(), list->end()));
  return most == 0;
}

}  // namespace kelvane
