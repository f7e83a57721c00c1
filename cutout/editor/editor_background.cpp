/*
 * Converts the editor's background values between hexadecimal text, Qt colours, JSON and a Qt
 * gradient fill, and compares them. A gradient is built on two colours, so its reading, writing
 * and comparison go through the colour's own. The JSON readers give nothing rather than a partly
 * filled value when a part is missing or has the wrong type. A background compares only the
 * payload its kind selects.
 */
#include "editor_background.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace kelvane::cutout {

namespace {

// About half of one 8-bit step (1/255 is roughly 0.0039), so neighbouring 8-bit values stay
// distinct while small rounding differences are forgiven.
constexpr double kColourTolerance = 0.002;

// Not transitive: 0 matches 0.0015 and 0.0015 matches 0.003, but 0 does not match 0.003. A NaN
// matches nothing, not even itself.
bool close(double a, double b) { return std::abs(a - b) < kColourTolerance; }

int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

std::optional<double> number(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isDouble()) {
    return std::nullopt;
  }
  return value.toDouble();
}

}  // namespace

CutoutRGBColor CutoutRGBColor::fromHex(const QString& text) {
  qsizetype first = 0, last = text.size();
  while (first < last && text[first] == QLatin1Char('#')) ++first;
  while (last > first && text[last - 1] == QLatin1Char('#')) --last;
  // Blanks are skipped after the hashes, so "# 4E9BF8" gives a colour, while in " #4E9BF8" the
  // hash stops the scan and the result is black.
  qsizetype at = first;
  while (at < last && text[at].isSpace()) ++at;
  if (at + 2 < last && text[at] == QLatin1Char('0') &&
      (text[at + 1] == QLatin1Char('x') || text[at + 1] == QLatin1Char('X')) && hexDigit(text[at + 2]) >= 0) {
    at += 2;
  }
  // Saturates on overflow, as a 64-bit scanner does.
  uint64_t value = 0;
  for (; at < last && hexDigit(text[at]) >= 0; ++at) {
    // Sixteen significant digits still fit. A seventeenth sets all bits, and the value then stays
    // there, so such text reads as white.
    if (value > (std::numeric_limits<uint64_t>::max() >> 4)) {
      value = std::numeric_limits<uint64_t>::max();
    } else {
      value = (value << 4) | uint64_t(hexDigit(text[at]));
    }
  }
  // "#4E9BF8" gives 78/255, 155/255 and 248/255. Short forms are not expanded: "#FFF" is 0x000FFF,
  // that is red 0, green 15/255 and blue 1.
  return {double((value >> 16) & 0xFF) / 255, double((value >> 8) & 0xFF) / 255, double(value & 0xFF) / 255};
}

CutoutRGBColor CutoutRGBColor::fromColor(const QColor& colour) {
  if (!colour.isValid()) {
    return {1, 1, 1};
  }
  const QColor rgb = colour.toRgb();
  return {rgb.redF(), rgb.greenF(), rgb.blueF()};
}

QColor CutoutRGBColor::toColor() const { return QColor::fromRgbF(float(r), float(g), float(b)); }

QJsonObject CutoutRGBColor::toJson() const { return {{"r", r}, {"g", g}, {"b", b}}; }

std::optional<CutoutRGBColor> CutoutRGBColor::fromJson(const QJsonObject& object) {
  const auto r = number(object, "r"), g = number(object, "g"), b = number(object, "b");
  if (!r || !g || !b) {
    return std::nullopt;
  }
  return CutoutRGBColor{*r, *g, *b};
}

bool CutoutRGBColor::operator==(const CutoutRGBColor& o) const {
  return close(r, o.r) && close(g, o.g) && close(b, o.b);
}

// k is half the extent of the unit square along the gradient's direction, so the line is just long
// enough for the outermost corners to get the pure end colours. At 0 degrees k is 0.5 and the line
// runs from (0.5, 1) to (0.5, 0); at 135 degrees it runs from (0, 0) to (1, 1).
std::pair<QPointF, QPointF> CutoutGradientValue::unitPoints() const {
  const double a = angle * M_PI / 180;
  const double s = std::sin(a), c = std::cos(a);
  const double k = (std::abs(c) + std::abs(s)) * 0.5;
  return {QPointF(0.5 - s * k, 0.5 + c * k), QPointF(0.5 + s * k, 0.5 - c * k)};
}

// Each axis is scaled on its own, so the angle holds in unit space: at 135 degrees a 200 by 100
// rectangle is crossed from corner to corner, not at a true 45-degree slope.
QLinearGradient CutoutGradientValue::linearGradient(const QRectF& rect) const {
  const auto [from, to] = unitPoints();
  const auto place = [&rect](QPointF unit) {
    return QPointF(rect.left() + unit.x() * rect.width(), rect.top() + unit.y() * rect.height());
  };
  QLinearGradient fill(place(from), place(to));
  fill.setColorAt(0, start.toColor());
  fill.setColorAt(1, end.toColor());
  return fill;
}

QJsonObject CutoutGradientValue::toJson() const {
  return {{"start", start.toJson()}, {"end", end.toJson()}, {"angle", angle}};
}

std::optional<CutoutGradientValue> CutoutGradientValue::fromJson(const QJsonObject& object) {
  const QJsonValue s = object.value(QLatin1String("start")), e = object.value(QLatin1String("end"));
  const auto startColour = s.isObject() ? CutoutRGBColor::fromJson(s.toObject()) : std::nullopt;
  const auto endColour = e.isObject() ? CutoutRGBColor::fromJson(e.toObject()) : std::nullopt;
  const auto degrees = number(object, "angle");
  if (!startColour || !endColour || !degrees) {
    return std::nullopt;
  }
  return CutoutGradientValue{*startColour, *endColour, *degrees};
}

QByteArray CutoutGradientValue::toJsonText() const { return QJsonDocument(toJson()).toJson(QJsonDocument::Compact); }

std::optional<CutoutGradientValue> CutoutGradientValue::fromJsonText(const QByteArray& text) {
  const QJsonDocument document = QJsonDocument::fromJson(text);
  // One test covers malformed text, which parses to a null document, and valid JSON whose top
  // level is an array.
  if (!document.isObject()) {
    return std::nullopt;
  }
  return fromJson(document.object());
}

// The angle is compared exactly, so 0 and 360 degrees differ although they fill alike.
bool CutoutGradientValue::operator==(const CutoutGradientValue& o) const {
  return start == o.start && end == o.end && angle == o.angle;
}

CutoutGradientValue gradientPresetValue(CutoutGradientPreset preset) {
  const auto make = [](const char* from, const char* to) {
    return CutoutGradientValue{CutoutRGBColor::fromHex(QLatin1String(from)), CutoutRGBColor::fromHex(QLatin1String(to)),
                               135};
  };
  switch (preset) {
    case CutoutGradientPreset::brand: return make("#4E9BF8", "#26C0D2");
    case CutoutGradientPreset::violet: return make("#8B5CF6", "#D946EF");
    case CutoutGradientPreset::sunset: return make("#FF9A5A", "#FF5E7E");
    case CutoutGradientPreset::midnight: return make("#243B55", "#141E30");
  }
  return make("#4E9BF8", "#26C0D2");
}

// The limits mirror the enumerators' explicit values 0 to 3; a preset added to the enum needs the
// upper one raised, or its raw value is refused.
std::optional<CutoutGradientPreset> gradientPresetFromRaw(int raw) {
  if (raw < 0 || raw > 3) {
    return std::nullopt;
  }
  return CutoutGradientPreset(raw);
}

// Payloads of the other kinds are ignored: two transparent backgrounds are equal whatever colour
// or picture they still carry.
bool CutoutEditorBackground::operator==(const CutoutEditorBackground& o) const {
  if (kind != o.kind) {
    return false;
  }
  switch (kind) {
    case Kind::color: return color == o.color;
    case Kind::gradient: return gradient == o.gradient;
    case Kind::image: return image == o.image;
    case Kind::transparent: return true;
  }
  return false;
}

}  // namespace kelvane::cutout
