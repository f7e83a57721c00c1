/*
 * Compares and filters annotation items and moves the watermark, the beautify frame and the custom
 * colour between memory and the preferences. Settings are stored as small JSON strings: save goes
 * through encoded, and load through decoded, which accepts a value only when each expected key has
 * the right type. A load never fails; it falls back to defaults or, for the custom colour, to
 * none. Rules on ranges are applied on loading, so decoded by itself returns numbers just as they
 * were stored.
 */
#include "anno_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>

#include "anno_color.h"
#include "l10n.h"

namespace kelvane {

namespace {

bool same(double a, double b) { return a == b; }
bool same(QPointF a, QPointF b) { return a.x() == b.x() && a.y() == b.y(); }
// A rectangle dragged up and to the left equals the same area dragged the other way: (10, 10, -4,
// -4) normalises to (6, 6, 4, 4).
bool same(const QRectF& a, const QRectF& b) {
  const QRectF x = a.normalized(), y = b.normalized();
  return x.x() == y.x() && x.y() == y.y() && x.width() == y.width() && x.height() == y.height();
}

// One JSON scalar as Qt writes it compactly (strings escaped, doubles in their shortest form).
QByteArray jsonScalar(const QJsonValue& value) {
  // QJsonDocument takes an array or an object at its root, not a bare scalar, so the value is
  // wrapped in an array and the two brackets are cut off again.
  const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return wrapped.mid(1, wrapped.size() - 2);
}

// A small object with its keys in the order given (QJsonObject would sort them).
QByteArray jsonObject(std::initializer_list<std::pair<const char*, QJsonValue>> fields) {
  // Keys are written without escaping, so they must be plain literals, as they are in both encoded
  // methods. A frame gives {"radius":8,"shadow":0,"padding":12}.
  QByteArray out("{");
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += key;
    out += "\":";
    out += jsonScalar(value);
  }
  out += '}';
  return out;
}

std::optional<QJsonObject> parseObject(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

std::optional<double> numberField(const QJsonObject& object, const char* key) {
  const QJsonValue v = object.value(QLatin1String(key));
  // A missing key yields an undefined value, which is not a double either, so absent and mistyped
  // fields end the same way.
  if (!v.isDouble()) return std::nullopt;
  return v.toDouble();
}

// A whole number that fits the integer type; 1.5 or 1e300 do not decode as one.
std::optional<int> integerField(const QJsonObject& object, const char* key) {
  const auto n = numberField(object, key);
  // The range is checked before the cast, because converting a double that does not fit an int is
  // undefined.
  if (!n || std::trunc(*n) != *n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<QString> stringField(const QJsonObject& object, const char* key) {
  const QJsonValue v = object.value(QLatin1String(key));
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

std::optional<QByteArray> storedData(const Preferences& preferences, const QString& key) {
  const auto text = preferences.string(key);
  if (!text) return std::nullopt;
  return text->toUtf8();
}

}  // namespace

QString annoToolRawValue(KVAnnoTool tool) {
  switch (tool) {
    case KVAnnoTool::rect: return QStringLiteral("rect");
    case KVAnnoTool::ellipse: return QStringLiteral("ellipse");
    case KVAnnoTool::arrow: return QStringLiteral("arrow");
    case KVAnnoTool::pen: return QStringLiteral("pen");
    case KVAnnoTool::highlight: return QStringLiteral("highlight");
    case KVAnnoTool::text: return QStringLiteral("text");
    case KVAnnoTool::number: return QStringLiteral("number");
    case KVAnnoTool::mosaic: return QStringLiteral("mosaic");
  }
  // Reached only by a value outside the enumeration.
  return {};
}

std::optional<KVAnnoTool> annoToolFromRawValue(const QString& raw) {
  // Searches through annoToolRawValue, so the names are kept in one place and both directions
  // agree.
  for (KVAnnoTool tool : kAllAnnoTools)
    if (annoToolRawValue(tool) == raw) return tool;
  return std::nullopt;
}

bool KVAnnoItem::operator==(const KVAnnoItem& o) const {
  if (id != o.id || tool != o.tool || colorHex != o.colorHex || !same(lineWidth, o.lineWidth) || !same(rect, o.rect) ||
      !same(start, o.start) || !same(end, o.end))
    return false;
  // The sizes must match before the loop indexes both lists.
  if (points.size() != o.points.size()) return false;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (!same(points[i], o.points[i])) return false;
  if (!same(position, o.position) || text != o.text || !same(fontSize, o.fontSize) || !same(maxWidth, o.maxWidth) ||
      number != o.number || note != o.note)
    return false;
  // Presence is compared first; after that, a set noteOffset means the other one is set too and
  // both can be dereferenced.
  if (noteOffset.has_value() != o.noteOffset.has_value() || (noteOffset && !same(*noteOffset, *o.noteOffset)))
    return false;
  return same(mosaicBlock, o.mosaicBlock) && same(cornerRadius, o.cornerRadius) && textShadow == o.textShadow;
}

bool KVAnnoItem::isMeaningful() const {
  // Absolute sizes, because a rectangle drawn up or to the left has negative ones.
  const auto rectKept = [this] { return std::abs(rect.width()) >= 4 && std::abs(rect.height()) >= 4; };
  switch (tool) {
    case KVAnnoTool::rect:
    case KVAnnoTool::ellipse:
    case KVAnnoTool::highlight: return rectKept();
    // The straight length decides: a drag of 3 by 4 points has length 5 and is dropped, one of 6
    // by 0 is kept.
    case KVAnnoTool::arrow: return std::hypot(end.x() - start.x(), end.y() - start.y()) >= 6;
    case KVAnnoTool::pen: return points.size() >= 2;
    case KVAnnoTool::text: return !text.trimmed().isEmpty();
    case KVAnnoTool::number: return true;
    // A mosaic with points is a brush stroke and is kept at any size; without points it is a
    // rectangle and follows the rectangle rule.
    case KVAnnoTool::mosaic: return points.empty() ? rectKept() : true;
  }
  return false;
}

KVStyleKind styleKindForTool(KVAnnoTool tool) {
  switch (tool) {
    case KVAnnoTool::rect:
    case KVAnnoTool::ellipse:
    case KVAnnoTool::arrow:
    case KVAnnoTool::pen: return KVStyleKind::shape;
    case KVAnnoTool::highlight: return KVStyleKind::highlight;
    case KVAnnoTool::text: return KVStyleKind::text;
    case KVAnnoTool::number: return KVStyleKind::number;
    case KVAnnoTool::mosaic: return KVStyleKind::mosaic;
  }
  return KVStyleKind::shape;
}

const std::array<QString, 5>& annotationPalette() {
  static const std::array<QString, 5> palette = {QStringLiteral("#F1483C"), QStringLiteral("#FDB022"),
                                                 QStringLiteral("#27C28A"), QStringLiteral("#2767D6"),
                                                 QStringLiteral("#1B2532")};
  return palette;
}

const std::array<QString, 7>& watermarkPalette() {
  // Function-local statics are initialised once, safely across threads.
  static const std::array<QString, 7> palette = [] {
    std::array<QString, 7> p;
    p[0] = QStringLiteral("#8A94A6");
    // Shifts the five item colours to places 1 to 5. The fixed places 0 and 6 hold only as long as
    // that palette has five entries.
    for (std::size_t i = 0; i < annotationPalette().size(); ++i) p[i + 1] = annotationPalette()[i];
    p[6] = QStringLiteral("#FFFFFF");
    return p;
  }();
  return palette;
}

std::optional<QByteArray> KVWatermark::encoded() const {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(opacity)) return std::nullopt;
  return jsonObject({{"text", text}, {"colorHex", colorHex}, {"opacity", opacity}, {"sizeIndex", sizeIndex}});
}

std::optional<KVWatermark> KVWatermark::decoded(const QByteArray& json) {
  const auto object = parseObject(json);
  if (!object) return std::nullopt;
  const auto text = stringField(*object, "text");
  const auto color = stringField(*object, "colorHex");
  const auto opacity = numberField(*object, "opacity");
  const auto size = integerField(*object, "sizeIndex");
  if (!text || !color || !opacity || !size) return std::nullopt;
  return KVWatermark{*text, *color, *opacity, *size};
}

// Starts from the defaults and takes over the stored fields one by one. A stored value that does
// not decode is ignored as a whole.
KVWatermark KVWatermark::load(const Preferences& preferences) {
  const QString defaultText = l10n::localizedString(QStringLiteral("desktop.screenshot.watermark.defaultText"));
  KVWatermark result{defaultText, watermarkPalette()[0], 0.2, 1};
  const auto data = storedData(preferences, kWatermarkPreferenceKey);
  const auto stored = data ? decoded(*data) : std::nullopt;
  if (!stored) return result;
  result.colorHex = stored->colorHex;
  result.sizeIndex = stored->sizeIndex;
  // A stored 0.9 loads as 0.6 and a stored 0.01 as 0.05. The size index is taken as it is.
  result.opacity = std::min(std::max(stored->opacity, 0.05), 0.6);
  // A blank text gives way to the localized default; any other text is kept with its outer spaces.
  if (!stored->text.trimmed().isEmpty()) result.text = stored->text;
  return result;
}

void KVWatermark::save(Preferences preferences) const {
  // When nothing can be encoded, the value stored earlier stays in place.
  if (const auto json = encoded()) preferences.setString(kWatermarkPreferenceKey, QString::fromUtf8(*json));
}

std::optional<QByteArray> KVBeautify::encoded() const {
  if (!std::isfinite(radius) || !std::isfinite(shadow) || !std::isfinite(padding)) return std::nullopt;
  return jsonObject({{"radius", radius}, {"shadow", shadow}, {"padding", padding}});
}

std::optional<KVBeautify> KVBeautify::decoded(const QByteArray& json) {
  const auto object = parseObject(json);
  if (!object) return std::nullopt;
  const auto radius = numberField(*object, "radius");
  const auto shadow = numberField(*object, "shadow");
  const auto padding = numberField(*object, "padding");
  if (!radius || !shadow || !padding) return std::nullopt;
  return KVBeautify{*radius, *shadow, *padding};
}

KVBeautify KVBeautify::load(const Preferences& preferences) {
  const auto data = storedData(preferences, kBeautifyPreferenceKey);
  const auto stored = data ? decoded(*data) : std::nullopt;
  if (!stored) return {};
  // A frame saved with padding 12 comes back with its radius and shadow but with padding 0.
  return KVBeautify{stored->radius, stored->shadow, 0};
}

void KVBeautify::save(Preferences preferences) const {
  if (const auto json = encoded()) preferences.setString(kBeautifyPreferenceKey, QString::fromUtf8(*json));
}

std::optional<QString> loadCustomColor(const Preferences& preferences) {
  const auto stored = preferences.string(kCustomColorPreferenceKey);
  if (!stored) return std::nullopt;
  // Normalised on reading, so " f1483c " comes back as "#F1483C" and unusable text as none.
  return normalizeHex(*stored);
}

}  // namespace kelvane
