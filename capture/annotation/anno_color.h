// The small colour functions of annotations: user input to canonical "#RRGGBB", hue/saturation/
// brightness conversions for the custom colour panel, and "#RRGGBB" strings to drawing colours.
#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace kelvane {

// Trims white space and line breaks, then every "#" at both ends, upper-cases the rest; exactly six
// hexadecimal digits give "#" + them, anything else none.
std::optional<QString> normalizeHex(const QString& input);

struct KVHSB {
  double hue = 0;  // 0 <= hue < 1
  double saturation = 0;
  double brightness = 0;
};

// "#RRGGBB" in upper case. Only the hue's fractional part counts (hue 1 is hue 0); channels are
// capped at 1 and rounded half away from zero. A non-finite hue counts as 0 and a non-finite
// channel as 0, so nothing undefined reaches the integer conversion.
QString hsbToHex(double hue, double saturation, double brightness);
// The reverse, through normalizeHex (none in, none out). Ties of the largest channel go to red,
// then green.
std::optional<KVHSB> hexToHSB(const QString& hex);

// The sRGB colour of a colour string with `alpha`: "#" stripped from both ends, then read as a
// hexadecimal number after leading white space (an optional 0x; reading stops at the first
// non-digit; nothing readable is 0; overflow is all ones) and its low 24 bits taken as RRGGBB.
// Unreadable text therefore draws black.
QColor cgColorFromHex(const QString& hex, double alpha = 1);

// True when 0.2126 r + 0.7152 g + 0.0722 b of the colour exceeds 0.6.
bool isLightColor(const QString& hex);

}  // namespace kelvane
