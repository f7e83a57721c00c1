// Colour values as the views write them: an sRGB hex text (optionally with an opacity), a white
// level, or one of three named colours, resolved to a QColor on the GUI thread. Hex texts are parsed
// once per distinct text and then served from one cache that lives as long as the process.
#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPointF>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvane::ui {

enum class KVNamedColorValue { white, black, clear };

struct KVColorValue {
  struct Hex {
    std::string text;
    bool operator==(const Hex&) const = default;
  };
  struct HexOpacity {
    std::string text;
    double opacity = 1.0;
    bool operator==(const HexOpacity&) const = default;
  };
  struct White {
    double level = 1.0;
    double opacity = 1.0;
    bool operator==(const White&) const = default;
  };
  struct Named {
    KVNamedColorValue name = KVNamedColorValue::black;
    bool operator==(const Named&) const = default;
  };
  struct NamedOpacity {
    KVNamedColorValue name = KVNamedColorValue::black;
    double opacity = 1.0;
    bool operator==(const NamedOpacity&) const = default;
  };

  std::variant<Hex, HexOpacity, White, Named, NamedOpacity> value;

  static KVColorValue hex(std::string_view text) { return {Hex{std::string(text)}}; }
  static KVColorValue hexOpacity(std::string_view text, double opacity) {
    return {HexOpacity{std::string(text), opacity}};
  }
  static KVColorValue white(double level, double opacity) { return {White{level, opacity}}; }
  static KVColorValue named(KVNamedColorValue name) { return {Named{name}}; }
  static KVColorValue namedOpacity(KVNamedColorValue name, double opacity) { return {NamedOpacity{name, opacity}}; }

  // The colour it stands for. GUI thread only (hex texts go through the cache).
  QColor color() const;

  bool operator==(const KVColorValue&) const = default;
};

// Parses a hex text; never fails. "#" is trimmed from both ends, the rest is scanned as an unsigned
// 64-bit hexadecimal number from its start (leading white space and a 0x prefix allowed, too large
// a value becomes all ones, no digits gives 0). A trimmed text of exactly 8 characters is read as
// RRGGBBAA, any other length as RRGGBB from the low 24 bits, so "FFF" is not white.
QColor parseHexColor(std::string_view text);

// parseHexColor through the process-wide cache, keyed by the text exactly as written (so "#abc"
// and "#ABC" are two entries). GUI thread only.
QColor cachedHexColor(std::string_view text);

// True when the cache already holds `text`; for tests.
bool hexCacheContains(std::string_view text);

struct KVGradientStopValue {
  KVColorValue color;
  double location = 0.0;
  bool operator==(const KVGradientStopValue&) const = default;
};

// The input of a linear gradient; points are fractions of the filled rectangle.
struct KVGradientValue {
  bool useLocations = false;  // false: the colours are spread evenly from 0 to 1
  std::vector<KVGradientStopValue> stops;
  QPointF startPoint;
  QPointF endPoint;
  bool operator==(const KVGradientValue&) const = default;
};

// A linear gradient in object coordinates, so one value fills any shape from its own bounds.
QLinearGradient tokenLinearGradient(const KVGradientValue& value);

enum class KVCloudAnchorKind { left, right, centered };

// Horizontal placement of a cloud: a distance from the left or right edge, or (centered) a margin
// from the centre line.
struct KVCloudAnchorValue {
  KVCloudAnchorKind kind = KVCloudAnchorKind::left;
  double distance = 0.0;
  bool operator==(const KVCloudAnchorValue&) const = default;
};

// One soft colour cloud of the drifting backgrounds; sizes and offsets in logical pixels.
struct KVCloudValue {
  double width = 0.0;
  double height = 0.0;
  KVCloudAnchorValue anchor;
  double top = 0.0;
  KVColorValue color;
  double opacityLight = 1.0;
  double opacityDark = 1.0;
  double stopRatio = 1.0;
  double ampX = 0.0;
  double ampY = 0.0;
  double scaleAmp = 0.0;
  double period = 1.0;
  double phase = 0.0;
  double opacityBase = 1.0;
  double opacityAmp = 0.0;
  double blur = 0.0;
  bool operator==(const KVCloudValue&) const = default;
};

}  // namespace kelvane::ui
