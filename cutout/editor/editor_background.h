// What lies behind the subject: a flat colour, a two-colour gradient at an angle, a picture, or
// nothing. Colours are opaque sRGB; two colours are equal when every component differs by less
// than 0.002.
#pragma once

#include <QColor>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPointF>
#include <QString>

#include <array>
#include <optional>
#include <utility>

#include "editor_types.h"

namespace kelvane::cutout {

struct CutoutRGBColor {
  double r = 0;
  double g = 0;
  double b = 0;

  // Hexadecimal text such as "#4E9BF8": hashes at both ends are dropped, the rest is read as one
  // hexadecimal number (leading blanks and "0x" allowed, stopping at the first non-digit) whose
  // low 24 bits are the colour. Text without digits reads as black.
  static CutoutRGBColor fromHex(const QString& text);
  // A colour picked in the interface, in sRGB; white when it is not a valid colour.
  static CutoutRGBColor fromColor(const QColor& colour);
  QColor toColor() const;

  QJsonObject toJson() const;
  // None when a key is missing or not a number.
  static std::optional<CutoutRGBColor> fromJson(const QJsonObject& object);

  bool operator==(const CutoutRGBColor& other) const;
};

// Angle in degrees: 0 runs from bottom to top, 90 from left to right, clockwise.
struct CutoutGradientValue {
  CutoutRGBColor start;
  CutoutRGBColor end;
  double angle = 0;

  // The gradient line's ends in unit coordinates of the filled rectangle (y downwards).
  std::pair<QPointF, QPointF> unitPoints() const;
  // A fill for `rect` along unitPoints().
  QLinearGradient linearGradient(const QRectF& rect) const;

  QJsonObject toJson() const;
  static std::optional<CutoutGradientValue> fromJson(const QJsonObject& object);
  // The compact JSON text, and reading it back (none for malformed text).
  QByteArray toJsonText() const;
  static std::optional<CutoutGradientValue> fromJsonText(const QByteArray& text);

  bool operator==(const CutoutGradientValue& other) const;
};

enum class CutoutGradientPreset { brand = 0, violet = 1, sunset = 2, midnight = 3 };
inline constexpr std::array<CutoutGradientPreset, 4> kAllGradientPresets = {
    CutoutGradientPreset::brand, CutoutGradientPreset::violet, CutoutGradientPreset::sunset,
    CutoutGradientPreset::midnight};
CutoutGradientValue gradientPresetValue(CutoutGradientPreset preset);
std::optional<CutoutGradientPreset> gradientPresetFromRaw(int raw);

struct CutoutEditorBackground {
  enum class Kind { color, gradient, image, transparent };
  Kind kind = Kind::transparent;
  CutoutRGBColor color;
  CutoutGradientValue gradient;
  Picture image;

  static CutoutEditorBackground transparent() { return {}; }
  static CutoutEditorBackground ofColor(CutoutRGBColor c) { return {Kind::color, c, {}, {}}; }
  static CutoutEditorBackground ofGradient(CutoutGradientValue g) { return {Kind::gradient, {}, g, {}}; }
  static CutoutEditorBackground ofImage(Picture p) { return {Kind::image, {}, {}, std::move(p)}; }

  // Same kind and payload; pictures by identity.
  bool operator==(const CutoutEditorBackground& other) const;
};

}  // namespace kelvane::cutout
